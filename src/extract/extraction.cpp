#include "extract/extraction.h"

#include <cstring>

#include "app/report.h"
#include "archive/archive_reader.h"
#include "archive/volume.h"
#include "decode/lz_decoder.h"
#include "extract/output_file.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/streams.h"
#include "platform/text.h"
#include "ui/catalogue.h"
#include "ui/ui.h"

namespace {

const WChar* wide_or_null(const WChar* w) { return (w && *w) ? w : nullptr; }

constexpr uint64_t kPresizeMinimum = 65536;

// The wide counterpart of is_valid_local_name: a wide path that would not pass it (a
// colon past the drive, which names a stream; a wildcard; a control character) is not
// used, so the narrow name decides.
bool is_valid_local_wide_name(const WChar* name) {
  if (!name[0]) return false;
  for (size_t i = 0; name[i]; i++) {
    WChar c = name[i];
    if (c < 0x20) return false;
    if (c == ':' && i >= 1) return false;
    if (c == '?' || c == '*' || c == '<' || c == '>' || c == '|' || c == '"') return false;
  }
  return true;
}

void set_entry_times(const ExtractionJob& job, const FileHeader& h, const TimeStamp** m, const TimeStamp** c,
                     const TimeStamp** a) {
  *m = (job.set_mtime && h.mtime.present()) ? &h.mtime : nullptr;
  *c = (job.set_ctime && h.ctime.present()) ? &h.ctime : nullptr;
  *a = (job.set_atime && h.atime.present()) ? &h.atime : nullptr;
}

// Reports what applying a sub-block to the file just extracted (named narrow) found.
// The sub-block the reader is on, for the platform layer to apply.
class ReaderSubBlock final : public SubBlockSource {
 public:
  explicit ReaderSubBlock(ArchiveReader& reader) : reader_(reader) {}
  const char* name() const override { return reader_.sub.name; }
  const GrowArray<uint8_t>& header_data() const override { return reader_.sub.block_data; }
  bool read_data(GrowArray<uint8_t>* memory, DiskFile* file) override {
    return reader_.read_sub_block_data(memory, file);
  }

 private:
  ArchiveReader& reader_;
};

void report_sub_block(const ArchiveReader& reader, const char* narrow, SubBlockOutcome outcome) {
  switch (outcome) {
    case SubBlockOutcome::kDone:
      break;
    case SubBlockOutcome::kSecurityNotSet:
      report(reader.narrow_name, message_text(996), reader.narrow_name, narrow);
      raise_exit_code(kExitWarning);
      break;
    case SubBlockOutcome::kBadStreamName:
      raise_exit_code(kExitCrc);
      break;
  }
}

// Handles a block that is not a file. Returns false to end the archive.
bool handle_other_block(ExtractionJob& job, ExtractionRun& run, ArchiveReader& reader) {
  switch (reader.current_type) {
    case kBlockStopMark:
    case kBlockStopMark2:
      run.stop_at_next_file = true;
      reader.skip_block();
      return true;
    case kBlockSub:
      if (std::strcmp(reader.sub.name, "AV") == 0) run.stop_at_next_file = true;
      if (run.output_done) {
        ReaderSubBlock block(reader);
        SubBlockOutcome outcome =
            apply_sub_block(block, job.restore_ntfs_data, run.output_path, wide_or_null(run.output_path_w));
        report_sub_block(reader, run.output_path, outcome);
      }
      reader.skip_block();
      return true;
    case kBlockEnd:
      if (!(reader.end.block_flags & kEndNextVolume)) return false;
      if (!next_volume(reader, nullptr, job.command[0])) {
        raise_exit_code(kExitWarning);
        return false;
      }
      run.stop_at_next_file = false;
      reader.seek(reader.block_start, SeekOrigin::begin);
      return true;
    default:
      reader.skip_block();
      return true;
  }
}

bool extract_file_entry(ExtractionJob& job, ExtractionRun& run, ArchiveReader& reader);

// A file cannot take a name that is empty or ends in "." or "..": such a name is the
// destination or one of its folders.
bool names_a_folder(const char* name) {
  const char* last = name_part(name);
  return !*last || std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0;
}

}  // namespace

ExtractionRun::ExtractionRun() { decoder = new LzDecoder(this); }

ExtractionRun::~ExtractionRun() { delete decoder; }

int is_selected(ExtractionJob& job, const FileHeader& header, bool* exact) {
  if (exact) *exact = false;
  if (std::strlen(header.name) >= kPathSize || wide_length(header.name_wide) >= kPathSize) return 0;
  rewind_names(job.include_masks);
  const char* mask;
  const WChar* wide;
  int number = 0;
  while (next_name(job.include_masks, &mask, &wide)) {
    number++;
    if (mask_matches(mask, header.name, 4)) {
      if (exact) *exact = compare_names(mask, header.name) == 0;
      return number;
    }
  }
  return 0;
}

void start_extraction(const char* module_path) {
  ExtractionJob job;
  add_name(job.include_masks, "*", nullptr);
  add_name(job.archive_names, module_path, nullptr);
  run_extraction(job);
}

void run_extraction(ExtractionJob& job) {
  reset_exit_status();
  ExtractionRun* run = new ExtractionRun;
  run->decoder->set_window();
  run_job(job, *run);
  delete run;
}

void run_job(ExtractionJob& job, ExtractionRun& run) {
  const char* name;
  const WChar* wide;
  rewind_names(job.archive_names);
  while (next_name(job.archive_names, &name, &wide)) {
    DiskFile f;
    if (f.open(name, wide)) run.total_size += static_cast<uint64_t>(f.length());
  }
  rewind_names(job.archive_names);
  while (next_name(job.archive_names, &name, &wide)) {
    char saved_password[kPasswordSize];
    copy_bounded(saved_password, job.password, sizeof(saved_password));
    extract_archive(job, run, name, wide);
    copy_bounded(job.password, saved_password, sizeof(job.password));
    DiskFile f;
    if (f.open(name, wide)) run.done_size += static_cast<uint64_t>(f.length());
  }
  if (run.files_done == 0) {
    if (!run.password_refused) report(run.archive_name, message_text(835), run.archive_name);
    raise_exit_code(kExitWarning);
  }
}

void extract_archive(ExtractionJob& job, ExtractionRun& run, const char* name, const WChar* wide) {
  copy_bounded(run.archive_name, name, sizeof(run.archive_name));
  run.archive_name_w[0] = 0;
  if (wide) wide_copy_bounded(run.archive_name_w, wide, kPathSize - 1), run.archive_name_w[kPathSize - 1] = 0;

  ArchiveReader* reader = new ArchiveReader(&job);
  reader->password_source = prompt_header_password;
  reader->password_context = reader;
  if (!reader->open_or_report(name, wide)) {
    raise_exit_code(kExitOpen);
    delete reader;
    return;
  }
  if (!reader->check_archive(true)) {
    if (has_extension(name, "kez")) raise_exit_code(kExitWarning);
    delete reader;
    return;
  }
  run.archive_size = static_cast<uint64_t>(reader->length());
  run.reset_counters();
  run.packed_left = 0;
  if (job.password[0]) {
    copy_bounded(run.run_password, job.password, sizeof(run.run_password));
    run.run_password_set = true;
  } else {
    run.run_password[0] = 0;
    run.run_password_set = false;
  }
  run.continues = false;
  run.volume_missing = false;
  run.volume_command = job.command[0];
  run.output_done = false;
  run.stop_at_next_file = false;
  run.source = reader;
  run.sink = nullptr;

  while (extract_entry(job, run, *reader, reader->read_header())) {
  }
  run.source = nullptr;
  run.sink = nullptr;
  delete reader;
}

bool prompt_header_password(void* reader, const char* archive_name, char* password, int size) {
  if (ask_password(2, archive_name, password, size)) return true;
  static_cast<ArchiveReader*>(reader)->close();
  fatal_error(kExitUserBreak);
}

bool extract_entry(ExtractionJob& job, ExtractionRun& run, ArchiveReader& reader, HeaderOutcome outcome) {
  if (outcome != HeaderOutcome::kRead) {
    if (!run.continues) return false;
    if (!next_volume(reader, &run, job.command[0])) {
      raise_exit_code(kExitWarning);
      return false;
    }
    run.stop_at_next_file = false;
  }
  if (reader.current_type != kBlockFile) return handle_other_block(job, run, reader);
  return extract_file_entry(job, run, reader);
}

namespace {

// What the steps of one file entry share.
struct EntryWork {
  char working[kPathSize] = {};  // the name the entry is extracted under: safe and relative
  bool unicode = false;          // the header carries a Unicode name
  bool testing = false;          // command T: every entry is decoded and checked, nothing written
  int matched = 0;               // the number of the include mask that selects the entry, 0 none
  bool solid_skip = false;       // decoded only to carry the solid stream on to later entries
  bool extract_data = false;     // the entry's data is decoded
  bool path_fits = false;        // the output path fits its buffer uncut
};

// Sets the entry's working name (its Unicode name where that is a valid local name, made
// safe and relative) and the include mask that selects it.
void name_entry(ExtractionJob& job, FileHeader& h, EntryWork& w) {
  oem_to_ansi(h.name, h.name);
  copy_bounded(w.working, h.name, sizeof(w.working));
  w.matched = is_selected(job, h, nullptr);

  w.unicode = (h.block_flags & kFileUnicode) && h.name_wide[0];
  if (w.unicode) {
    char converted[kPathSize];
    if (wide_to_ansi(h.name_wide, converted, sizeof(converted)) && is_valid_local_name(converted))
      copy_bounded(w.working, converted, sizeof(w.working));
  }
  char safe[kPathSize];
  make_safe_relative(w.working, safe);
  make_system_safe(safe);
  copy_bounded(w.working, safe, sizeof(w.working));
}

// Asks for the password of an encrypted entry when the run has none yet; false when the
// user refuses (logged: the run ends).
bool ensure_entry_password(ExtractionRun& run, const FileHeader& h, const EntryWork& w) {
  if (!(h.block_flags & kFileEncrypted) || run.run_password[0]) return true;
  if (!ask_password(1, w.working, run.run_password, sizeof(run.run_password))) {
    log_error(message_text(115), w.working);
    run.password_refused = true;
    return false;
  }
  run.run_password_set = true;
  return true;
}

// Sets the run's output path (destination plus working name), its wide form where the
// Unicode name gives a valid one that fits, and whether the narrow path fits uncut.
void build_output_path(const ExtractionJob& job, ExtractionRun& run, const FileHeader& h, EntryWork& w) {
  // A path cut at the end of its buffer would name another file, or a folder above the
  // one the entry belongs in: such an entry cannot be created.
  w.path_fits = std::strlen(job.destination) + std::strlen(w.working) < sizeof(run.output_path);
  copy_bounded(run.output_path, job.destination, sizeof(run.output_path));
  append_bounded(run.output_path, w.working, sizeof(run.output_path));
  run.output_path_w[0] = 0;
  if (!w.unicode) return;
  WChar cleaned[kPathSize];
  make_safe_relative(h.name_wide, cleaned);
  make_system_safe(cleaned);
  if (!is_valid_local_wide_name(cleaned)) return;
  WChar dest[kPathSize];
  if (job.destination_wide[0]) wide_copy(dest, job.destination_wide);
  else if (!ansi_to_wide(job.destination, dest, kPathSize)) dest[0] = 0;
  if (wide_length(dest) + wide_length(cleaned) < kPathSize) {
    wide_copy(run.output_path_w, dest);
    wide_append(run.output_path_w, cleaned);
  }
}

// Leaves the data of an entry whose method this decoder does not support undecoded,
// with message 108 and a warning.
void check_method(const FileHeader& h, EntryWork& w) {
  if (can_extract(h.method, h.method_version)) return;
  log_error(message_text(108), w.working);
  w.extract_data = false;
  raise_exit_code(kExitWarning);
}

// Creates the folder of a folder entry (a file in its way goes under the overwrite
// policy) and sets its times; a folder that is only tested or skipped is left alone.
void extract_folder_entry(ExtractionJob& job, ExtractionRun& run, const FileHeader& h, EntryWork& w) {
  if (!w.extract_data || w.solid_skip) return;
  run.files_done++;
  if (w.testing) return;
  const WChar* wide = wide_or_null(run.output_path_w);
  bool folder_there = false;
  if (!w.path_fits) {
    log_error(message_text(111), run.output_path);
    raise_exit_code(kExitCreate);
  } else if (create_folder(run.output_path, wide, h.host_attributes) == 0) {
    run.output_done = true;
  } else {
    uint32_t attributes = get_attributes(run.output_path, wide);
    folder_there = attributes != kInvalidAttributes;
    if (folder_there && !is_folder_attributes(attributes)) {
      bool skipped = false;
      create_output_file(job, nullptr, run.output_path, h.dos_mtime, static_cast<int64_t>(h.unpacked_size), &skipped,
                         run.output_path_w);
      wide = wide_or_null(run.output_path_w);
      folder_there = false;
    }
    // A folder that is there already (the usual case: an archive lists a folder after
    // its contents) would only fail again: its parents exist and it cannot be created.
    if (folder_there) {
      run.output_done = true;
    } else {
      create_all_folders(run.output_path, wide, true);
      if (create_folder(run.output_path, wide, h.host_attributes) == 0) {
        run.output_done = true;
      } else {
        log_error(message_text(111), run.output_path);
        raise_exit_code(kExitCreate);
      }
    }
  }
  if (run.output_done) {
    const TimeStamp *m, *c, *a;
    set_entry_times(job, h, &m, &c, &a);
    if (folder_there) set_folder_attributes_and_times(run.output_path, wide, h.host_attributes, m, c, a);
    else set_times_by_name(run.output_path, m, c, a);
  }
}

// Creates out for an entry whose data is to be written; a failure is logged (110, exit 9)
// and, for a name the system cannot take, tried once more under the repaired name.
// extract_data is cleared when no file was made.
void open_output(ExtractionJob& job, ExtractionRun& run, const FileHeader& h, DiskFile& out, EntryWork& w) {
  if (!w.extract_data || w.testing) return;
  bool skipped = false;
  const int64_t size = static_cast<int64_t>(h.unpacked_size);
  if (!w.path_fits || names_a_folder(w.working)) {
    w.extract_data = false;
    log_error(message_text(110), run.output_path);
    raise_exit_code(kExitCreate);
    // The empty path (an empty name, no destination) is no valid name either: its try
    // under the repaired name would fail the same way.
    if (w.path_fits && !is_valid_local_name(run.output_path)) {
      log_error(message_text(1110));
      log_error(message_text(110), run.output_path);
    }
    return;
  }
  if (create_output_file(job, &out, run.output_path, h.dos_mtime, size, &skipped, run.output_path_w)) return;
  w.extract_data = false;
  if (skipped) return;
  log_error(message_text(110), run.output_path);
  raise_exit_code(kExitCreate);
  if (is_valid_local_name(run.output_path)) return;
  log_error(message_text(1110));
  replace_invalid_chars(run.output_path, true);
  create_all_folders(run.output_path, nullptr, true);
  run.output_path_w[0] = 0;
  if (create_output_file(job, &out, run.output_path, h.dos_mtime, size, &skipped, nullptr))
    w.extract_data = true;
  else
    log_error(message_text(110), run.output_path);
}

// Runs the entry's packed data through the pipe (decrypted, copied or decoded) into out,
// or into nothing while testing or carrying a solid stream on; ends with the reader at
// the next block. A device as output ends the process with a write error.
void decode_entry_data(const ExtractionJob& job, ExtractionRun& run, ArchiveReader& reader, DiskFile& out,
                       const EntryWork& w) {
  const FileHeader& h = reader.file;
  if (!w.solid_skip) {
    if (!w.testing && out.is_device()) {
      log_error(message_text(1030));
      report_write_error(run.output_path);
    }
    run.files_done++;
  }
  run.files_seen++;
  run.reset_counters();
  bool encrypted = (h.block_flags & kFileEncrypted) != 0;
  run.set_decryption(encrypted ? h.method_version : 0, run.run_password,
                     (h.block_flags & kFileSalt) ? h.salt : nullptr, h.method_version >= 36);
  run.packed_left = h.packed_size;
  run.set_ends(&reader, nullptr);
  run.sink = (w.solid_skip || w.testing) ? nullptr : &out;
  run.suppress_output = w.solid_skip || w.testing;
  run.suppress_crc = w.solid_skip;
  // Reserving the final length keeps large files in one piece; small ones gain nothing
  // from the extra calls.
  if (!w.solid_skip && !w.testing && !reader.broken_header && h.unpacked_size >= kPresizeMinimum &&
      h.packed_size * 2048 > h.unpacked_size &&
      (h.unpacked_size < 100000000 || static_cast<uint64_t>(reader.length()) > h.packed_size))
    out.presize(static_cast<int64_t>(h.unpacked_size));
  out.delete_if_unfinished = !job.keep_broken;

  if (!(h.block_flags & kFileSplitBefore)) {
    if (h.method == kMethodStored) {
      run.copy_stored(h.unpacked_size);
    } else {
      run.decoder->expected_size = static_cast<int64_t>(h.unpacked_size);
      run.decoder->decode_file(h.method_version, (h.block_flags & kFileSolid) != 0);
    }
  }
  if (reader.is_open()) reader.seek(reader.next_block, SeekOrigin::begin);
}

// Checks the decoded entry's CRC (113, or 112 when encrypted, exit 3) and, when it holds,
// gives the written file its times and attributes and closes it; a short file is cut
// back to what was written.
void complete_output(const ExtractionJob& job, ExtractionRun& run, const FileHeader& h, DiskFile& out,
                     const EntryWork& w) {
  if (w.solid_skip) return;
  // A presized file that received less than its header promised is cut back to what
  // was written, so that no zero tail passes for data.
  if (!w.testing && run.unpacked_written < h.unpacked_size) out.truncate_here();
  if (run.unpacked_crc != ~h.data_crc) {
    log_error(message_text((h.block_flags & kFileEncrypted) ? 112 : 113), w.working);
    raise_exit_code(kExitCrc);
  } else if (!w.testing) {
    const TimeStamp *m, *c, *a;
    set_entry_times(job, h, &m, &c, &a);
    out.finish(m, c, a, h.host_attributes);
    run.output_done = true;
  }
}

// Extracts, tests or decodes past the data of a file (not folder) entry. An output file
// that is not finished is closed, and deleted unless broken files are kept, on return.
void extract_file_data(ExtractionJob& job, ExtractionRun& run, ArchiveReader& reader, EntryWork& w) {
  const FileHeader& h = reader.file;
  DiskFile out;
  open_output(job, run, h, out, w);
  // A solid stream needs every entry decoded, written or not.
  if (!w.extract_data && reader.is_solid) {
    w.solid_skip = true;
    w.extract_data = true;
  }
  if (!w.extract_data) return;
  decode_entry_data(job, run, reader, out, w);
  complete_output(job, run, h, out, w);
  run.sink = nullptr;
}

// Counts a selected entry and moves the reader past data that was not decoded; false
// ends the archive (a missing volume, with a warning, or a closed reader).
bool finish_entry(ExtractionRun& run, ArchiveReader& reader, const EntryWork& w) {
  if (w.matched) run.files_matched++;
  // A volume that could not be found ends the archive with a warning, as it does between
  // entries; an entry only decoded for a solid stream has no CRC check that would tell.
  if (run.volume_missing) raise_exit_code(kExitWarning);
  if (run.volume_missing || !reader.is_open()) return false;
  if (!w.extract_data && !reader.is_solid) reader.skip_block();
  return true;
}

bool extract_file_entry(ExtractionJob& job, ExtractionRun& run, ArchiveReader& reader) {
  FileHeader& h = reader.file;
  EntryWork w;
  w.testing = job.command[0] == 'T';
  run.output_done = false;
  if (run.stop_at_next_file) return false;

  name_entry(job, h, w);
  if (reader.is_volume_label()) {
    reader.skip_block();
    return true;
  }
  if (h.block_flags & kFileVersion) w.matched = 0;

  reader.normalize_attributes();
  run.continues = (h.block_flags & kFileSplitAfter) != 0;
  reader.seek(reader.next_block - static_cast<int64_t>(h.packed_size), SeekOrigin::begin);

  if (!w.matched) {
    if (!reader.is_solid) return finish_entry(run, reader, w);
    w.solid_skip = true;
  }
  if (!progress_line(w.working, w.solid_skip)) return false;
  if (!ensure_entry_password(run, h, w)) return false;
  build_output_path(job, run, h, w);

  w.extract_data = !w.solid_skip && !(h.block_flags & kFileSplitBefore);
  check_method(h, w);

  if (reader.is_folder()) extract_folder_entry(job, run, h, w);
  else extract_file_data(job, run, reader, w);
  return finish_entry(run, reader, w);
}

}  // namespace
