// Fuzz target for the archive header reader: the input is an archive (after one mode
// byte), read block by block as the extraction and the listing read it: the signature
// search, the main header, file and sub-block headers with their names and times, the
// comment's data, encrypted headers with a known password. Each header moves the
// reader forward, so the walk ends within one block per seven bytes.
//
// Mode byte: bit 0 a password is known ("fuzz"), bit 1 damaged headers are tolerated.
#include <cstring>
#include <string>

#include "archive/archive_reader.h"
#include "extract/extraction.h"
#include "fuzz_support.h"
#include "platform/memory.h"

namespace {

struct Walk {
  std::string path;
  bool password;
  bool tolerate;
  size_t size;
};

void walk(void* context) {
  Walk& w = *static_cast<Walk*>(context);
  ExtractionJob job;
  if (w.password) std::strcpy(job.password, "fuzz");
  ArchiveReader reader(&job);
  if (!reader.open(w.path.c_str(), nullptr)) return;
  if (!reader.check_archive(w.tolerate)) return;
  size_t blocks = 0;
  int64_t last = -1;
  while (reader.read_header() == HeaderOutcome::kRead) {
    if (reader.block_start <= last) fuzz::fail("a header did not move the reader forward");
    last = reader.block_start;
    if (++blocks > w.size / 7 + 2) fuzz::fail("more headers than the archive can hold");
    if (reader.current_type == kBlockSub && std::strcmp(reader.sub.name, "CMT") == 0) {
      GrowArray<uint8_t> comment;
      reader.read_sub_block_data(&comment, nullptr);
      if (comment.count > reader.sub.size_lo) fuzz::fail("comment longer than its declared size");
    }
    if (reader.current_type == kBlockFile) {
      (void)reader.is_folder();
      reader.normalize_attributes();
    }
    if (reader.current_type == kBlockEnd) break;
    reader.skip_block();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const std::string path = fuzz::scratch_folder() + "/headers.kez";
  fuzz::write_file(path, data + 1, size - 1);
  fuzz::reset_run_state();
  Walk w{path, (data[0] & 1) != 0, (data[0] & 2) != 0, size};
  fuzz::runs_to_fatal_exit(walk, &w);
  return 0;
}
