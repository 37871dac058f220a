// kez extract / kez test: the module's extraction run through the console.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/report.h"
#include "archive/archive_reader.h"
#include "extract/extraction.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "platform/text.h"
#include "tools/kez/kez.h"
#include "tools/kez/progress.h"
#include "ui/catalogue.h"
#include "ui/console/console_hooks.h"

namespace {

const char kExtractUsage[] =
    "usage: kez extract [--password P] [-C DIR | --output DIR] ARCHIVE\n"
    "       kez test [--password P] ARCHIVE\n"
    "\n"
    "extract writes every entry of ARCHIVE (an archive or an installer made by kez sfx)\n"
    "into DIR (default: the current folder); test decodes every entry and checks it\n"
    "without writing anything. The exit status is the module's exit code: 0 success,\n"
    "1 warning, 2 fatal error, 3 CRC error or damaged data, 5 write error, 6 open error,\n"
    "8 out of memory, 9 create error, 255 user break.\n"
    "\n"
    "options:\n"
    "  -p, --password P       password for encrypted entries\n"
    "  -C, --output DIR       destination folder (created when missing; extract only)\n"
    "  --overwrite            replace files that exist without asking (extract only)\n"
    "  --skip                 keep files that exist without asking (extract only)\n"
    "  -q, --quiet            no line per entry and no progress line, only errors (test\n"
    "                         shows no line per entry by default)\n"
    "  -v, --verbose          a line per entry (the default of extract)\n"
    "  -h, --help             show this help\n"
    "\n"
    "Without --overwrite or --skip a file that exists is asked about on the terminal (or\n"
    "through the answers file QUILLO_ANSWERS); with nobody to ask, the run ends with 255.\n"
    "Input that is no archive ends with 2, damaged headers with 3.\n";

// The reason appended to the module's error lines about files (cannot open, create,
// read, write): the system's error of the failed operation.
void file_error_reason(const char* line, char* suffix, int size) {
  // Messages whose text starts with the file-error wording. Only the part before %s is compared,
  // so the file name in the line does not matter.
  static const int kFileMessages[] = {109, 110, 111, 116, 117};
  bool about_a_file = false;
  for (int id : kFileMessages) {
    const char* text = message_text(id);
    const char* hole = std::strstr(text, "%s");
    size_t prefix = hole ? static_cast<size_t>(hole - text) : std::strlen(text);
    // A message starting with %s has an empty prefix that would match every line, so it is
    // skipped.
    if (prefix && std::strncmp(line, text, prefix) == 0) about_a_file = true;
  }
  uint32_t error = last_system_error();
  // Lines about anything else, or with no recorded system error, get nothing appended, and suffix
  // stays as the caller left it.
  if (!about_a_file || error == 0) return;
  const char* reason = error == kErrorFileNotFound      ? "no such file or directory"
                       : error == kErrorPathNotFound    ? "no such folder"
                       : error == kErrorAccessDenied    ? "permission denied"
                       : error == kErrorDiskFull        ? "no space left on device"
                       : error == kErrorFilenameTooLong ? "file name too long"
                       : error == kErrorAlreadyExists   ? "it exists"
                       : error == kErrorDirectory       ? "not a folder"
                                                        : nullptr;
  std::string text;
  if (reason) {
    text = reason;
  } else if (error > 0x10000u) {
    text = reason_text(std::strerror(static_cast<int>(error - 0x10000u)));
  } else {
    text = "system error " + std::to_string(error);
  }
  // snprintf cuts the suffix to size and always terminates it.
  std::snprintf(suffix, static_cast<size_t>(size), ": %s", text.c_str());
}

// Files and their bytes in an archive, from its headers (for the closing summary).
bool archive_totals(const char* narrow, const WChar* wide, uint64_t& files, uint64_t& bytes) {
  // A reader of its own, separate from the extraction's, reading the headers once more after the
  // run.
  ArchiveReader reader;
  if (!reader.open(narrow, wide) || !reader.check_archive(false)) return false;
  files = bytes = 0;
  // Stops at the end block or at the first header that cannot be read. Folders and entries flagged
  // kFileSplitBefore are left out of both counts.
  while (reader.read_header() == HeaderOutcome::kRead && reader.current_type != kBlockEnd) {
    if (reader.current_type == kBlockFile && !reader.is_folder() && !(reader.file.block_flags & kFileSplitBefore)) {
      files++;
      bytes += reader.file.unpacked_size;
    }
    reader.skip_block();
  }
  return true;
}

// The hook lambdas capture nothing and reach the progress line through this pointer, which is set
// only around run_extraction.
ProgressLine* active_progress = nullptr;

int run(bool testing, const Args& args) {
  std::string password, output, archive;
  bool have_archive = false;
  bool quiet = false;
  // test starts quiet about entries and extract does not; a later -q or -v overrides either. The
  // error-suffix hook stays installed for the run.
  console_quiet = testing;
  console_error_suffix = file_error_reason;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    // Takes the next argument as the option's value and moves i past it; false when the option
    // comes last.
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) {
        print_error(a + " needs a value");
        return false;
      }
      into = args[++i];
      return true;
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kExtractUsage, stdout);
      return 0;
    } else if (a == "--quiet" || a == "-q") {
      console_quiet = true;
      quiet = true;
    } else if (a == "--verbose" || a == "-v") {
      console_quiet = false;
    } else if (!testing && (a == "--overwrite" || a == "--skip")) {
      // The answers of the replace prompt for every file, as the script's Overwrite sets them.
      run_state.overwrite_all = a == "--overwrite";
      run_state.skip_all_existing = a == "--skip";
    } else if (a == "--password" || a == "-p") {
      if (!value(password)) return 2;
    } else if (a.rfind("--password=", 0) == 0) {
      // 11 is the length of "--password="; an empty value leaves no password set.
      password = a.substr(11);
    } else if (!testing && (a == "--output" || a == "-C")) {
      if (!value(output)) return 2;
    } else if (!testing && a.rfind("--output=", 0) == 0) {
      // 9 is the length of "--output=".
      output = a.substr(9);
    } else if (a.size() > 1 && a[0] == '-') {
      print_error("unknown option " + a + std::string(" (try kez ") + (testing ? "test" : "extract") + " --help)");
      return 2;
    } else if (have_archive) {
      print_error("only one archive can be given");
      return 2;
    } else {
      archive = a;
      have_archive = true;
    }
  }
  if (!have_archive) {
    print_error(std::string("no archive given (try kez ") + (testing ? "test" : "extract") + " --help)");
    return 2;
  }
  // The password goes into run_state in the system's code page; failure is reported as not fitting
  // 127 bytes.
  if (!password.empty() && !password_to_ansi(password, run_state.password)) {
    print_error("the password does not fit 127 bytes in the system's code page");
    return 2;
  }

  static char narrow[kPathSize];
  static WChar wide[kPathSize];
  core_names(archive, narrow, wide);
  // check_input returns a nonzero exit code when the run should stop before extracting.
  if (int problem = check_input(archive, narrow, wide)) return problem;

  ExtractionJob job;
  // The command letter T makes the run a test; without it the job keeps its own command.
  if (testing) copy_bounded(job.command, "T", sizeof(job.command));
  // The mask * selects every entry of the archive.
  add_name(job.include_masks, "*", nullptr);
  add_name(job.archive_names, narrow, wide);
  if (!output.empty()) {
    // A trailing separator marks the destination as a folder, and both forms get backslashes:
    // out/dir becomes out\dir\.
    if (output.back() != '/' && output.back() != '\\') output += '\\';
    core_names(output, job.destination, job.destination_wide);
    slashes_to_backslashes(job.destination, nullptr, kPathSize);
    for (WChar* w = job.destination_wide; *w; w++)
      if (*w == '/') *w = '\\';
    create_all_folders(job.destination, job.destination_wide, false);
  }
  ProgressLine progress(testing ? "testing" : "extracting", 0, quiet);
  active_progress = &progress;
  // The total is set on every report before the update, so a total that changes during the run is
  // followed.
  console_progress_hook = [](uint64_t total, uint64_t done) {
    active_progress->set_total(total);
    active_progress->update(done);
  };
  // Clears the progress line before the module prints a line of its own, so the two never share a
  // terminal line.
  console_line_hook = [] { active_progress->clear(); };
  run_extraction(job);
  std::fflush(stderr);
  // The hooks are removed before active_progress is reset, so neither ever calls through a null
  // pointer.
  console_progress_hook = nullptr;
  console_line_hook = nullptr;
  int code = exit_code();
  // A warning caused by damaged headers becomes the CRC/damaged-data code 3, as the usage states.
  if (code == kExitWarning && headers_damaged(narrow, wide)) code = kExitCrc;
  if (progress.shown()) {
    uint64_t files = 0, bytes = 0;
    std::string summary = testing ? "tested" : "extracted";
    // Totals are read only after a clean run. packed is the archive file's size, 0 when it cannot
    // be opened again.
    if (code == 0 && archive_totals(narrow, wide, files, bytes)) {
      DiskFile f;
      int64_t packed = f.open(narrow, wide) ? f.length() : 0;
      summary += " " + std::to_string(files) + (files == 1 ? " file, " : " files, ") + byte_text(bytes) + " from " +
                 byte_text(static_cast<uint64_t>(packed)) + " (" + ratio_text(bytes, static_cast<uint64_t>(packed)) +
                 ")";
    } else {
      summary += " with errors";
    }
    progress.finish(summary + " in " + duration_text(progress.seconds()));
  }
  active_progress = nullptr;
  // The intact line is printed even with --quiet, and only for a test that ended with 0.
  if (testing && code == 0) std::printf("kez: every entry of %s is intact\n", archive.c_str());
  return code;
}

}  // namespace

int command_extract(const Args& args) { return run(false, args); }
int command_test(const Args& args) { return run(true, args); }
