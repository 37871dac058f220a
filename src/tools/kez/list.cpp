// kez list: every block of an archive, read by the module's own reader. The archive may
// sit behind a module (an executable with the archive appended).
#include <cinttypes>
#include <cstring>
#include <string>

#include "app/report.h"
#include "app/run_state.h"
#include "archive/archive_reader.h"
#include "extract/extraction.h"
#include "platform/text.h"
#include "tools/kez/kez.h"

namespace {

// Printed by -h or --help; the exit statuses it names come from check_input and from the final
// warning check in command_list.
const char kListUsage[] =
    "usage: kez list [-p PASSWORD] [-v] [--json] ARCHIVE\n"
    "\n"
    "Shows the archive flags and, for every block, its kind, unpacked and packed size,\n"
    "method, version, attributes, modification time, flags and name. An archive with\n"
    "encrypted headers needs its password (-p, --password; asked for when not given).\n"
    "\n"
    "options:\n"
    "  -v, --verbose          also the CRC-32 of every entry's data\n"
    "  --json                 one JSON object: the archive's flags and every entry with\n"
    "                         name, sizes, CRC-32, method, times, attributes and flags\n"
    "\n"
    "Exit status: 0, 2 when the file holds no archive, 3 when its headers are damaged.\n";

// A lone '-' stands for no flags; json_words turns it back into an empty array.
std::string flag_words(const std::string& words) { return words.empty() ? "-" : words; }

// Builds a comma-separated word list, appending each word that is on, with commas only between
// words: solid and then encrypted give "solid,encrypted".
void add_word(std::string& words, bool on, const char* word) {
  if (!on) return;
  if (!words.empty()) words += ',';
  words += word;
}

std::string archive_flags(uint16_t f) {
  std::string w;
  add_word(w, f & kMainVolume, "volume");
  add_word(w, f & kMainComment, "old-comment");
  add_word(w, f & kMainSolid, "solid");
  add_word(w, f & kMainNewNumbering, "new-numbering");
  add_word(w, f & kMainEncryptedHeaders, "encrypted-headers");
  add_word(w, f & kMainFirstVolume, "first-volume");
  return flag_words(w);
}

std::string entry_flags(const FileHeader& h, bool is_file) {
  uint16_t f = h.block_flags;
  std::string w;
  // An entry counts as a folder only when every bit of kFileFolderMask is set, and solid is then
  // not reported; the file or folder word is given only for file blocks, not sub blocks.
  bool folder = (f & kFileFolderMask) == kFileFolderMask;
  if (is_file) add_word(w, true, folder ? "folder" : "file");
  add_word(w, !folder && (f & kFileSolid), "solid");
  add_word(w, f & kFileEncrypted, "encrypted");
  add_word(w, f & kFileSplitBefore, "continued-from-previous");
  add_word(w, f & kFileSplitAfter, "continued-in-next");
  add_word(w, f & kFileUnicode, "unicode");
  add_word(w, f & kFileLarge, "64-bit");
  return flag_words(w);
}

std::string method_name(uint8_t method) {
  if (method == kMethodStored) return "stored";
  // Codes from kMethodFastest to kMethodBest print as lz- followed by their distance from
  // kMethodStored; any other code prints in hex.
  if (method >= kMethodFastest && method <= kMethodBest) return "lz-" + std::to_string(method - kMethodStored);
  char b[16];
  std::snprintf(b, sizeof(b), "0x%02X", method);
  return b;
}

std::string time_text(const TimeStamp& t) {
  if (!t.present()) return "-";
  char b[48];
  // The fraction prints as seven digits taken from remainder; a missing time prints '-'.
  std::snprintf(b, sizeof(b), "%04u-%02u-%02u %02u:%02u:%02u.%07u", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.remainder);
  return b;
}

// Names for display: the Unicode form when there is one, else the OEM name; '/' between
// components.
std::string display_name(const FileHeader& h) {
  std::string name;
  // A non-empty wide name wins; otherwise the OEM name goes to ANSI and then to wide, and if that
  // last step fails the ANSI bytes are shown unchanged.
  if (h.name_wide[0]) {
    name = wide_to_utf8_string(h.name_wide);
  } else {
    char ansi[kPathSize];
    oem_to_ansi(h.name, ansi);
    WChar wide[kPathSize];
    if (ansi_to_wide(ansi, wide, kPathSize)) name = wide_to_utf8_string(wide);
    else name = ansi;
  }
  // Backslashes in stored names are shown as '/'.
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

void print_entry(const char* kind, const FileHeader& h, bool is_file, bool verbose) {
  // The columns match the heading printed by command_list; the CRC column appears only with -v,
  // just before the name.
  std::printf("%-6s %14" PRIu64 " %14" PRIu64 " %-7s %3u 0x%08X %-27s %-18s ", kind, h.unpacked_size, h.packed_size,
              method_name(h.method).c_str(), h.method_version, h.host_attributes, time_text(h.mtime).c_str(),
              entry_flags(h, is_file).c_str());
  if (verbose) std::printf("%08X ", h.data_crc);
  std::printf("%s\n", display_name(h).c_str());
}

// JSON output: one object for the archive, entries in the order of the blocks.
std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof(b), "\\u%04x", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string json_words(const std::string& words) {
  std::string out = "[";
  size_t start = 0;
  // Splits a flag_words result at its commas: "-" yields [] and "solid,unicode" yields ["solid",
  // "unicode"].
  while (words != "-" && start < words.size()) {
    size_t comma = words.find(',', start);
    if (comma == std::string::npos) comma = words.size();
    if (out.size() > 1) out += ", ";
    out += json_text(words.substr(start, comma - start));
    start = comma + 1;
  }
  return out + "]";
}

// Same layout as time_text, but quoted and with a T between date and time; a missing time becomes
// JSON null.
std::string json_time(const TimeStamp& t) {
  if (!t.present()) return "null";
  char b[48];
  std::snprintf(b, sizeof(b), "\"%04u-%02u-%02uT%02u:%02u:%02u.%07u\"", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.remainder);
  return b;
}

// first leaves out the comma that separates this object from the one before it.
void print_json_entry(bool first, const char* kind, const FileHeader& h, bool is_file) {
  char crc[16];
  std::snprintf(crc, sizeof(crc), "%08x", h.data_crc);
  std::printf("%s\n    {\"kind\": %s, \"name\": %s, \"size\": %" PRIu64 ", \"packed\": %" PRIu64
              ", \"crc32\": \"%s\", \"method\": %s, \"version\": %u, \"host_os\": %u, \"attributes\": %u, "
              "\"mtime\": %s, \"ctime\": %s, \"atime\": %s, \"flags\": %s}",
              first ? "" : ",", json_text(kind).c_str(), json_text(display_name(h)).c_str(), h.unpacked_size,
              h.packed_size, crc, json_text(method_name(h.method)).c_str(), h.method_version, h.origin_os,
              h.host_attributes, json_time(h.mtime).c_str(), json_time(h.ctime).c_str(), json_time(h.atime).c_str(),
              json_words(entry_flags(h, is_file)).c_str());
}

}  // namespace

// Parses the options and checks the input, then walks the headers with the module's reader,
// printing either one JSON object or a table. The exit status comes from exit_code and is raised
// to kExitCrc when the headers are damaged.
int command_list(const Args& args) {
  std::string archive, password;
  bool verbose = false, json = false;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kListUsage, stdout);
      return 0;
    }
    if (a == "-v" || a == "--verbose") {
      verbose = true;
      continue;
    }
    if (a == "--json") {
      json = true;
      continue;
    }
    if (a == "-p" || a == "--password" || a.rfind("--password=", 0) == 0) {
      // For --password=abc, a[1] is '-' and the size exceeds 10, so the text after the
      // 11-character prefix is taken; -p and --password take the next argument instead and fail
      // when none is left; "--password=" alone yields an empty password, which password_to_ansi
      // rejects.
      if (a[1] == '-' && a.size() > 10) {
        password = a.substr(11);
      } else if (i + 1 < args.size()) {
        password = args[++i];
      } else {
        print_error("option " + a + " needs a value");
        return 2;
      }
      if (!password_to_ansi(password, run_state.password)) {
        print_error("the password is empty or does not fit 127 bytes in the system's code page");
        return 2;
      }
      continue;
    }
    // A lone '-' is not treated as an option and counts as the archive name.
    if (a.size() > 1 && a[0] == '-') {
      print_error("unknown option " + a + " (try kez list --help)");
      return 2;
    }
    // Only one archive per run; a second name is an error.
    if (!archive.empty()) {
      print_error("give one archive to list");
      return 2;
    }
    archive = a;
  }
  if (archive.empty()) {
    print_error("no archive given (kez list ARCHIVE)");
    return 2;
  }

  static char narrow[kPathSize];
  static WChar wide[kPathSize];
  core_names(archive, narrow, wide);
  // Starts the run's warning state clean, since the final status comes from exit_code.
  reset_exit_status();
  // An input that cannot be opened gets the same status as one that holds no archive (kExitFatal).
  if (int problem = check_input(archive, narrow, wide)) return problem == kExitOpen ? kExitFatal : problem;
  ArchiveReader reader;
  // Encrypted headers without -p are asked for through prompt_header_password, which receives the
  // reader as its context.
  reader.password_source = prompt_header_password;
  reader.password_context = &reader;
  // Opened again, this time with the password prompt attached, because the reader inside
  // check_input was local to its quiet run.
  if (!reader.open(narrow, wide) || !reader.check_archive(false)) {
    print_error(archive + ": the archive header is damaged");
    return kExitCrc;
  }

  uint64_t files = 0, folders = 0, total = 0;
  bool ended = false;
  if (json) {
    // The entries array stays open until the loop ends; the totals follow it, so they count only
    // the blocks before the end block.
    std::printf("{\n  \"archive\": %s,\n  \"offset\": %" PRId64 ",\n  \"flags\": %s,\n  \"flags_value\": %u,\n"
                "  \"starts_mid_set\": %s,\n  \"entries\": [",
                json_text(archive).c_str(), reader.archive_offset,
                json_words(archive_flags(reader.main.block_flags)).c_str(), reader.main.block_flags,
                reader.starts_mid_set ? "true" : "false");
    bool first = true;
    // Reading stops at the end block or at the first header that read_header does not return as
    // kRead, so a cut archive leaves ended false.
    while (reader.read_header() == HeaderOutcome::kRead) {
      if (reader.current_type == kBlockEnd) {
        ended = true;
        std::printf("%s\n    {\"kind\": \"end\", \"flags_value\": %u, \"next_volume\": %s}", first ? "" : ",",
                    reader.end.block_flags, (reader.end.block_flags & kEndNextVolume) ? "true" : "false");
        break;
      }
      if (reader.current_type == kBlockFile || reader.current_type == kBlockSub) {
        bool file = reader.current_type == kBlockFile;
        // Sub blocks are printed but not counted; only file blocks add to the file or folder
        // totals, and only files add bytes.
        const char* kind = !file ? "sub" : reader.is_folder() ? "folder" : "file";
        print_json_entry(first, kind, file ? reader.file : reader.sub, file);
        first = false;
        if (file && reader.is_folder()) {
          folders++;
        } else if (file) {
          files++;
          total += reader.file.unpacked_size;
        }
      }
      reader.skip_block();
    }
    std::printf("\n  ],\n  \"files\": %" PRIu64 ",\n  \"folders\": %" PRIu64 ",\n  \"bytes\": %" PRIu64 "\n}\n",
                files, folders, total);
    std::fflush(stdout);
    int code = exit_code();
    // A warning becomes kExitCrc when a header was broken or the end block never came; other
    // statuses pass unchanged.
    if (code == kExitWarning && (reader.broken_header || !ended)) code = kExitCrc;
    return code;
  }

  std::printf("Archive: %s\n", archive.c_str());
  std::printf("Signature at offset %" PRId64 "\n", reader.archive_offset);
  std::printf("Archive flags: 0x%04X %s\n", reader.main.block_flags, archive_flags(reader.main.block_flags).c_str());
  if (reader.starts_mid_set) std::printf("Starts inside a volume set\n");
  std::printf("\n%-6s %14s %14s %-7s %3s %-10s %-27s %-18s %s%s\n", "Kind", "Size", "Packed", "Method", "Ver",
              "Attributes", "Modified", "Flags", verbose ? "CRC32    " : "", "Name");

  // The same walk as the JSON branch: it stops at the end block or at the first header read_header
  // does not return as kRead.
  while (reader.read_header() == HeaderOutcome::kRead) {
    switch (reader.current_type) {
      case kBlockFile:
        print_entry(reader.is_folder() ? "folder" : "file", reader.file, true, verbose);
        if (reader.is_folder()) folders++;
        else {
          files++;
          total += reader.file.unpacked_size;
        }
        break;
      case kBlockSub:
        print_entry("sub", reader.sub, false, verbose);
        break;
      case kBlockEnd:
        ended = true;
        std::printf("%-6s flags 0x%04X%s\n", "end", reader.end.block_flags,
                    (reader.end.block_flags & kEndNextVolume) ? " (another volume follows)" : "");
        break;
      // Other block types show their type code and the header and data sizes the reader took from
      // the block.
      default:
        std::printf("%-6s type 0x%02X, %u header bytes, %u data bytes\n", "block", reader.current_type,
                    reader.block.header_length, reader.block.data_size);
        break;
    }
    // Nothing after the end block is read, so any bytes behind it are not listed.
    if (reader.current_type == kBlockEnd) break;
    reader.skip_block();
  }
  std::printf("\n%" PRIu64 " files, %" PRIu64 " folders, %" PRIu64 " bytes\n", files, folders, total);
  std::fflush(stdout);
  int code = exit_code();
  // Headers with a wrong CRC, or an archive cut before its end: damaged input.
  if (code == kExitWarning && (reader.broken_header || !ended)) code = kExitCrc;
  return code;
}
