// Fuzz target for whole-archive extraction into a scratch folder: the input is a set of
// up to three volumes, extracted by the extraction run as `kez extract` runs it. What
// must hold: nothing is written outside the destination (every file-system call of the
// platform layer is checked, and the scratch folder holds nothing else afterwards), no
// file is longer than the largest size an entry declares, and the run stays within the
// memory bound.
//
// Input: byte 0 = bits 0-1 number of volumes - 1 (3 counts as 1), bit 2 a password is
// given ("fuzz"); then for each volume but the last its length (2 bytes, little-endian);
// then the volumes' bytes.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/volume.h"
#include "extract/extraction.h"
#include "fuzz_support.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "ui/console/console_hooks.h"

namespace {

struct Run {
  std::string first, destination;
  std::vector<std::string> volumes;
  bool password;
  uint64_t largest_declared;
  std::string reading;
  bool as_extraction;
};

// The largest unpacked size any file header of one volume declares. The walk goes from
// block to block as a listing does or, with as_extraction, as the extraction does: it
// reads on right behind the header of a folder it creates (a folder has no data), which
// a damaged packed size makes another place than the next block.
void largest_declared(void* context) {
  Run& r = *static_cast<Run*>(context);
  ExtractionJob job;
  if (r.password) std::strcpy(job.password, "fuzz");
  ArchiveReader reader(&job);
  if (!reader.open(r.reading.c_str(), nullptr) || !reader.check_archive(true)) return;
  for (int n = 0; n < 100000 && reader.read_header() == HeaderOutcome::kRead; n++) {
    if (reader.current_type == kBlockFile && reader.file.unpacked_size > r.largest_declared)
      r.largest_declared = reader.file.unpacked_size;
    if (reader.current_type == kBlockEnd) break;
    const FileHeader& h = reader.file;
    if (r.as_extraction && reader.current_type == kBlockFile && !reader.is_volume_label() && reader.is_folder() &&
        (reader.is_solid || (!(h.block_flags & kFileSplitBefore) && can_extract(h.method, h.method_version)))) {
      reader.seek(reader.next_block - static_cast<int64_t>(h.packed_size), SeekOrigin::begin);
      continue;
    }
    reader.skip_block();
  }
}

void extract(void* context) {
  Run& r = *static_cast<Run*>(context);
  ExtractionJob job;
  if (r.password) std::strcpy(job.password, "fuzz");
  add_name(job.include_masks, "*", nullptr);
  char name[kPathSize];
  copy_bounded(name, r.first.c_str(), sizeof(name));
  slashes_to_backslashes(name, nullptr, kPathSize);
  add_name(job.archive_names, name, nullptr);
  copy_bounded(job.destination, (r.destination + "/").c_str(), sizeof(job.destination));
  slashes_to_backslashes(job.destination, nullptr, kPathSize);
  fuzz::guard_writes_below(r.destination);
  run_extraction(job);
  fuzz::guard_writes_below("");
}

void check_sizes(const std::string& folder, uint64_t largest) {
  fuzz::for_each_entry(
      folder,
      [](void* c, const std::string& path, bool is_folder) {
        struct stat st;
        if (is_folder || lstat(path.c_str(), &st) != 0) return;
        if (static_cast<uint64_t>(st.st_size) > *static_cast<uint64_t*>(c))
          fuzz::fail("a file longer than any entry declares");
      },
      &largest);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Prompts (password, next volume, overwrite) are answered from an empty list: refused.
  static const std::string answers = fuzz::scratch_folder() + "/answers";
  fuzz::write_file(answers, nullptr, 0);
  setenv("QUILLO_ANSWERS", answers.c_str(), 1);
  console_quiet = true;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const std::string root = fuzz::scratch_folder() + "/x";
  mkdir(root.c_str(), 0700);
  static const std::string volumes = root + "/a", destination = root + "/d";
  fuzz::empty_folder(root);
  mkdir(volumes.c_str(), 0700);
  mkdir(destination.c_str(), 0700);

  size_t count = (data[0] & 3) == 3 ? 1 : (data[0] & 3) + 1u;
  size_t at = 1;
  std::vector<size_t> lengths;
  for (size_t k = 0; k + 1 < count; k++) {
    if (at + 2 > size) return 0;
    lengths.push_back(static_cast<size_t>(data[at] | data[at + 1] << 8));
    at += 2;
  }
  // The volumes under both naming schemes of a set.
  char old_name[kPathSize], new_name[kPathSize];
  std::string first = volumes + "/set.part1.kez";
  std::vector<std::string> written{first};
  std::strcpy(old_name, first.c_str());
  std::strcpy(new_name, first.c_str());
  for (size_t k = 0; k < count; k++) {
    size_t n = k < lengths.size() ? lengths[k] : size - at;
    if (n > size - at) n = size - at;
    if (k == 0) {
      fuzz::write_file(first, data + at, n);
    } else {
      next_volume_name(old_name, true);
      next_volume_name(new_name, false);
      fuzz::write_file(old_name, data + at, n);
      if (std::strcmp(old_name, new_name) != 0 && std::strncmp(new_name, volumes.c_str(), volumes.size()) == 0)
        fuzz::write_file(new_name, data + at, n);
      written.push_back(old_name);
    }
    at += n;
  }

  Run r{first, destination, written, (data[0] & 4) != 0, 0, {}, false};
  for (const std::string& v : written) {
    r.reading = v;
    for (bool as_extraction : {false, true}) {
      r.as_extraction = as_extraction;
      fuzz::reset_run_state();
      fuzz::runs_to_fatal_exit(largest_declared, &r);
    }
  }
  fuzz::reset_run_state();
  if (fuzz::runs_to_fatal_exit(extract, &r)) fuzz::guard_writes_below("");
  fuzz::check_tree(root, volumes, destination);
  check_sizes(destination, r.largest_declared);
  return 0;
}
