// kez create: packs files and folders into a new archive. Paths are stored relative to
// the parent of each PATH argument, names in order, each folder after its contents.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "archive/volume.h"
#include "encode/archive_writer.h"
#include "tools/kez/file_info.h"
#include "tools/kez/kez.h"
#include "encode/stream_composer.h"
#include "tools/kez/lz_method.h"
#include "tools/kez/progress.h"
#include "tools/kez/windows_names.h"

namespace fs = std::filesystem;

namespace {

// Printed whole to stdout as soon as -h or --help is met in the arguments, which ends the command
// with status 0; options before it are still checked and can fail first.
const char kCreateUsage[] =
    "usage: kez create -o ARCHIVE [OPTIONS] PATH...\n"
    "\n"
    "Packs each PATH (a file or a folder, recursively) into a new archive. Names are\n"
    "stored relative to the folder that holds PATH.\n"
    "\n"
    "options:\n"
    "  -o, --output ARCHIVE   the archive to write (replaced when it exists)\n"
    "  --comment FILE         store FILE as the archive comment (the installation script);\n"
    "                         a file that starts with a UTF-16LE byte-order mark is kept as UTF-16\n"
    "  --method M             store, lz, ppm or auto (default auto; store when no compressor\n"
    "                         is built in). auto picks LZ or PPM for each file, and for each\n"
    "                         4 MB stretch of a large one, by coding a sample both ways, and\n"
    "                         applies the built-in filters that the content calls for (x86\n"
    "                         calls and jumps, IA-64 code, RGB bitmaps, wave samples, tables\n"
    "                         of records); lz is auto without PPM; ppm codes all data with PPM.\n"
    "                         Every stream is decoded and checked before it is written\n"
    "  --level N              1 (fastest) to 5 (smallest); default 3:\n"
    "                           1  fast LZ and filters, no PPM\n"
    "                           2  fast LZ or PPM order 5, model memory up to 16 MB\n"
    "                           3  LZ or PPM order 6, up to 32 MB\n"
    "                           4  optimal LZ or PPM order 8 or 16 by trial, up to 64 MB\n"
    "                           5  optimal LZ or PPM order 6, 12 or 25 by trial, up to 64 MB\n"
    "                         The installer needs 4 MB for LZ and, when PPM is used, the model\n"
    "                         memory: about 12 bytes per byte of PPM-coded data (in a solid\n"
    "                         archive, of all files) within the level's limit\n"
    "  --ppm-order N          PPM model order: 2 to 16, then 19, 22, ... 64\n"
    "  --ppm-memory MB        PPM model memory in whole MB, 1 to 256 (the installer allocates\n"
    "                         it, so beyond the default 64 MB it may fail on 32-bit Windows)\n"
    "  --solid                one compression stream over all files\n"
    "  --threads N            compress on N threads (default: every core); the archive is\n"
    "                         the same for any N. Memory grows with N: about 60 MB per\n"
    "                         thread at levels 1-3, 130 MB at level 4 and 5, plus the files\n"
    "                         in hand (each read whole, small ones gathered up to 64 MB;\n"
    "                         executable code twice, as read and filtered)\n"
    "  --mtime TIME           store TIME for every file and folder: YYYY-MM-DD[ HH:MM:SS]\n"
    "                         as it is, or @SECONDS since 1970 (UTC, stored as local time)\n"
    "                         (SOURCE_DATE_EPOCH in the environment: later times are\n"
    "                         lowered to it)\n"
    "  -q, --quiet            no progress line and no closing summary\n"
    "  --volume-size SIZE     split the archive into volumes of at most SIZE bytes (suffix\n"
    "                         k, m or g for KiB, MiB, GiB): ARCHIVE, then names ending in\n"
    "                         .k00, .k01, ... beside it (.exe and .sfx count as .kez)\n"
    "  --next-volumes-after NAME  name the volumes after the first one after NAME (kez sfx)\n"
    "  -p, --password P       encrypt the data of every file (AES-128) under P\n"
    "  --encrypt-headers      with --password: encrypt the names and every other header too\n"
    "                         (the installer asks for the password first; no --comment then)\n"
    "  --windows-names warn|error  names that Windows would take as one (differing only in\n"
    "                         case or in trailing dots or blanks), or would change (a\n"
    "                         trailing dot or blank, a device name such as CON): a warning\n"
    "                         (the default), or an error that writes no archive\n"
    "  -v, --verbose          a line per entry, and how the streams were coded\n"
    "  -h, --help             show this help\n";

// Lets the archive writer pull a file's data through the ByteSource interface from a stdio stream
// that add_planned opens and closes.
class FileSource : public ByteSource {
 public:
  explicit FileSource(std::FILE* f) : f_(f) {}
  // Returns the count read, 0 at end of file, or -1 only when nothing was read and the stream's
  // error flag is set. A short read that still got data returns its count, so the error shows on
  // the next call.
  long long read(uint8_t* buffer, size_t count) override {
    size_t n = std::fread(buffer, 1, count, f_);
    if (n == 0 && std::ferror(f_)) return -1;
    return static_cast<long long>(n);
  }

 private:
  std::FILE* f_;
};

// State shared by one create run: the writer all entries go through, the archive's own path, and
// the counters for the closing summary.
struct CreateJob {
  ArchiveWriter writer;
  // Must be set before collect runs, which skips any walked path equivalent to it, and is removed
  // again when the run fails.
  fs::path output;
  bool verbose = false;
  // Counted only for entries add_planned actually added; bytes sums the sizes seen during the
  // walk, not the bytes read.
  int files = 0;
  int folders = 0;
  uint64_t bytes = 0;
};

fs::path path_of(const std::string& utf8) { return fs::u8path(utf8); }

// The name of the volume that follows `name`, the way the extractor looks for it: the
// last two characters of the extension count up (.kez, .k00, .k01, ..., .k99, .l00;
// .exe, .sfx and no extension count as .kez). The rule looks at the extension alone, so
// the extractor's own function gets it behind a plain stand-in name (the rest of a UTF-8
// name could be read as double-byte characters).
std::string next_volume_file(const std::string& name) {
  // Only the part after the last '/' or '\' can hold the extension, so a dot in a folder name is
  // ignored: for "out.d/setup" the dot lies before start and the whole name counts as having no
  // extension.
  size_t separator = name.find_last_of("/\\");
  size_t start = separator == std::string::npos ? 0 : separator + 1;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot < start) dot = name.size();
  std::string stand_in = "v" + name.substr(dot);
  if (stand_in.size() + 8 > static_cast<size_t>(kPathSize)) return name + ".k00";
  char buffer[kPathSize];
  std::memcpy(buffer, stand_in.c_str(), stand_in.size() + 1);
  next_volume_name(buffer, true);
  return name.substr(0, dot) + (buffer + 1);
}

// "4096", "640k", "100m", "2g" in bytes; 0 when it is not a size.
uint64_t parse_size(const std::string& text) {
  // Digits are read first, then at most one unit letter. For example, "640k" reads 640 and shifts
  // by 10 to 655360, while "12kb" and "k" both give 0.
  uint64_t value = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
    // Stops before the value can grow past about 2^54, so the multiplication by 10 stays inside 64
    // bits.
    if (value > (uint64_t(1) << 50)) return 0;
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (i == 0) return 0;
  if (i + 1 == text.size()) {
    char unit = text[i];
    if (unit == 'k' || unit == 'K') value <<= 10;
    else if (unit == 'm' || unit == 'M') value <<= 20;
    else if (unit == 'g' || unit == 'G') value <<= 30;
    else return 0;
  } else if (i != text.size()) {
    // Anything after the digits other than exactly one unit letter makes the text not a size.
    return 0;
  }
  return value;
}
std::string utf8_of(const fs::path& p) { return p.u8string(); }

// A decimal number of at most four digits, or -1.
int parse_small_number(const std::string& text) {
  // At most four digits keeps the value at or below 9999, so it cannot overflow; callers treat -1
  // as out of range.
  if (text.empty() || text.size() > 4) return -1;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Bytes of the files at or under a path (what the compressor will see).
uint64_t bytes_under(const fs::path& p) {
  // Errors are not reported: an unreadable path or entry simply adds nothing. The sum only feeds
  // the composer's total_hint.
  std::error_code ec;
  if (fs::is_regular_file(p, ec)) return fs::file_size(p, ec);
  uint64_t total = 0;
  for (fs::recursive_directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    if (it->is_regular_file(e)) total += it->file_size(e);
  }
  return total;
}

// Copies the walked entry into the writer's form, with the stored name converted to UTF-16; mtime
// is whatever command_create left in the entry after applying --mtime or the SOURCE_DATE_EPOCH
// clamp.
EntryInfo info_for(const std::string& archive_name, const DiskEntry& e) {
  EntryInfo info;
  info.name = utf8_to_u16(archive_name);
  info.is_folder = e.is_folder;
  info.attributes = e.attributes;
  info.size = e.size;
  info.mtime = e.mtime;
  return info;
}

// With an error_code, fs::equivalent returns false when either path cannot be resolved, for
// example when the output does not exist yet.
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

// A stored name as the verbose lines show it: "/" between its parts.
std::string shown_name(std::string name) {
  // Archive names are built with backslashes between parts (see collect); only the verbose output
  // turns them into slashes.
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

// An entry to pack, found by walking the PATH arguments.
struct Planned {
  // disk is where the data is read from; archive_name is the backslash-joined stored name; entry
  // is the attributes, size and time found while walking.
  fs::path disk;
  std::string archive_name;
  DiskEntry entry;
};

// Walks disk (a file or a folder, recursively) in a fixed order: a folder's children sorted
// by name, then the folder itself.
bool collect(CreateJob& job, const fs::path& disk, const std::string& archive_name, std::vector<Planned>& out) {
  // Any failure here returns false and stops the whole walk; a skipped link returns true so the
  // walk goes on.
  std::string disk_name = utf8_of(disk);
  DiskEntry e = look_at(disk_name);
  if (!e.exists) {
    print_error("cannot read " + disk_name + ": " + system_reason());
    return false;
  }
  // A link to a file is packed as that file under the link's name, with the target's attributes; a
  // broken link or a link to a folder is skipped with a note, so linked folders are never
  // followed.
  if (e.is_link) {
    DiskEntry target = look_through(disk_name);
    if (!target.exists || target.is_folder) {
      std::fprintf(stderr, "kez: skipping the link %s\n", disk_name.c_str());
      return true;
    }
    e = target;
  }
  // Keeps the archive out of itself when it lies inside a packed folder, for example when it is
  // being replaced.
  if (same_file(disk, job.output)) return true;

  if (e.is_folder) {
    std::vector<fs::path> children;
    std::error_code ec;
    // The listing stops at the first error, and that error fails the whole walk instead of packing
    // a partial folder.
    for (fs::directory_iterator it(disk, ec), end; !ec && it != end; it.increment(ec)) children.push_back(it->path());
    if (ec) {
      print_error("cannot list " + disk_name + ": " + reason_text(ec.message()));
      return false;
    }
    // Sorting by fs::path gives the same order on every run, whatever order the file system lists
    // the children in.
    std::sort(children.begin(), children.end());
    for (const fs::path& child : children)
      if (!collect(job, child, archive_name + "\\" + utf8_of(child.filename()), out)) return false;
  }
  // A folder's own entry follows its contents, so that the times restored for it are not
  // changed again by the files extracted into it.
  out.push_back({disk, archive_name, e});
  // Every entry, file or folder, is appended exactly once, after everything beneath it.
  return true;
}

// Adds one walked entry to the open archive. Folders carry no data; a file is opened only now and
// streamed into the writer, so only one input file is open at a time.
bool add_planned(CreateJob& job, const Planned& p) {
  std::string disk_name = utf8_of(p.disk);
  const DiskEntry& e = p.entry;
  if (e.is_folder) {
    if (!job.writer.add_folder(info_for(p.archive_name, e))) {
      print_error(job.writer.error() + " (" + disk_name + ")");
      return false;
    }
    job.folders++;
    if (job.verbose) std::printf("%s/\n", shown_name(p.archive_name).c_str());
    return true;
  }
  // The file can change or vanish between the walk and this call; that is reported as a read
  // failure and ends the run.
  std::FILE* f = open_file_utf8(disk_name, "rb");
  if (!f) {
    print_error("cannot read " + disk_name + ": " + system_reason());
    return false;
  }
  FileSource source(f);
  bool ok = job.writer.add_file(info_for(p.archive_name, e), source);
  // Closed before the result is checked, so a failed add does not leave the handle open.
  std::fclose(f);
  if (!ok) {
    print_error(job.writer.error() + " (" + disk_name + ")");
    return false;
  }
  job.files++;
  job.bytes += e.size;
  if (job.verbose) std::printf("%s\n", shown_name(p.archive_name).c_str());
  return true;
}

// Seconds since 1970 (UTC) as a file time.
FileTime unix_file_time(int64_t seconds) {
  // The count is in steps of 10,000,000 per second from a base offset: 0 seconds gives
  // 116444736000000000, and 1 second adds 10,000,000 to that.
  return static_cast<FileTime>((seconds + 11644473600LL) * 10000000LL);
}

// A whole number without sign (SOURCE_DATE_EPOCH holds one).
bool parse_whole(const std::string& text, int64_t& out) {
  // Twelve digits at most keeps the value below 10^12, well inside int64_t, so no overflow check
  // is needed.
  if (text.empty() || text.size() > 12) return false;
  out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

// --mtime: "@SECONDS" (an instant, stored as local time like file times) or
// "YYYY-MM-DD[ HH:MM:SS]" (stored as it is).
bool parse_mtime(const std::string& text, TimeStamp& out) {
  int64_t seconds;
  // "@1700000000" is parsed as whole seconds; a sign, fraction or empty number after '@' is
  // rejected.
  if (!text.empty() && text[0] == '@') {
    if (!parse_whole(text.substr(1), seconds)) return false;
    out = from_file_time(unix_file_time(seconds));
    return true;
  }
  unsigned y, mo, d, h = 0, mi = 0, se = 0;
  char sep = 0, tail = 0;
  // sscanf returns 3 for a date alone and 7 with a time. Trailing text after the seconds fills
  // tail and gives 8, so "2024-01-02 03:04:05x" is rejected.
  int n = std::sscanf(text.c_str(), "%4u-%2u-%2u%c%2u:%2u:%2u%c", &y, &mo, &d, &sep, &h, &mi, &se, &tail);
  // A partial time such as "2024-01-02 03:04" gives 6 and is rejected; the date and time may be
  // joined by a blank or 'T'.
  if (!(n == 3 || (n == 7 && (sep == ' ' || sep == 'T')))) return false;
  // The day is checked only against 31, not against the month's length, so "2023-02-31" passes.
  if (y < 1980 || y > 2107 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59) return false;
  out = TimeStamp();
  out.year = y;
  out.month = mo;
  out.day = d;
  out.hour = h;
  out.minute = mi;
  out.second = se;
  return true;
}

// True for valid UTF-8 text that holds characters beyond ASCII (text in another
// encoding is stored as it is).
bool needs_unicode_comment(const std::string& text) {
  // Checks only the byte shape of each sequence: a lead byte sets how many continuation bytes
  // follow, and each of those must be 10xxxxxx.
  bool beyond_ascii = false;
  for (size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    // 0xxxxxxx is 0 extra bytes, 110xxxxx is 1, 1110xxxx is 2 and 11110xxx is 3; a stray
    // continuation byte or a byte of 0xF8 or more gives -1. For example, "é" as C3 A9 has C3 >> 5
    // == 6, so 1 extra, and A9 & C0 == 80.
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    // For a multi-byte lead this rejects a sequence cut off by the end of the text; the + (extra
    // == 0) keeps single ASCII bytes from ever failing it.
    if (extra < 0 || i + static_cast<size_t>(extra) >= text.size() + (extra == 0)) return false;
    for (int k = 1; k <= extra; k++)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    if (extra) beyond_ascii = true;
    i += static_cast<size_t>(extra) + 1;
  }
  return beyond_ascii;
}

// Appends to out rather than replacing it; false means the open failed or a read error occurred,
// and the caller then reports system_reason.
bool read_whole_file(const std::string& name, std::string& out) {
  std::FILE* f = open_file_utf8(name, "rb");
  if (!f) return false;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) out.append(buffer, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// The name a PATH argument is stored under: its last component, "." and ".." resolved.
std::string stored_name_of(const std::string& argument) {
  // Works on the absolute, lexically normalised form, so "." and ".." name the folder they lead
  // to: "." run in /work/site stores "site", and "dir/" stores "dir".
  fs::path p = path_of(argument);
  std::error_code ec;
  fs::path absolute = fs::absolute(p, ec);
  if (ec) return {};
  absolute = absolute.lexically_normal();
  // A trailing separator leaves no filename, so the parent is taken. The root "/" has itself as
  // its parent, so its name stays empty and the caller refuses it.
  if (!absolute.has_filename()) absolute = absolute.parent_path();
  return utf8_of(absolute.filename());
}

}  // namespace

// Parses the options, checks them against each other, walks every PATH into a plan, then writes
// the archive in one pass. Returns 2 for bad usage, 1 when reading or writing fails (after
// deleting the partial archive and volumes), and 0 on success.
int command_create(const Args& args) {
  std::string output, comment_file, password, volume_size, volumes_after;
  WriterOptions options;
  options.method = PackMethod::automatic;
  int level = 3;
  ComposerOptions::Coding coding = ComposerOptions::Coding::kAuto;
  int ppm_order = 0, ppm_memory = 0;
  // hardware_concurrency may return 0 when it cannot tell, hence the floor of 1.
  int threads = static_cast<int>(std::thread::hardware_concurrency());
  if (threads < 1) threads = 1;
  bool quiet = false;
  bool fixed_time = false;
  TimeStamp stored_time;
  std::vector<std::string> paths;
  bool verbose = false, windows_names_error = false;

  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    // Takes an option's value either from "--key=value" in the same argument or from the next
    // argument; the latter advances i, so the loop does not see the value again as a path.
    auto value = [&](std::string& out) -> bool {
      size_t eq = a.find('=');
      if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
        out = a.substr(eq + 1);
        return true;
      }
      if (i + 1 >= args.size()) {
        print_error("option " + a + " needs a value");
        return false;
      }
      out = args[++i];
      return true;
    };
    // key lets "--output=a.kez" match the same branch as "--output a.kez"; short options such as
    // -o and -p take their value only as the next argument.
    std::string key = a.substr(0, a.find('='));
    if (a == "-h" || a == "--help") {
      std::fputs(kCreateUsage, stdout);
      return 0;
    } else if (a == "-o" || key == "--output") {
      if (!value(output)) return 2;
    } else if (key == "--comment") {
      if (!value(comment_file)) return 2;
    } else if (key == "--method") {
      std::string m;
      if (!value(m)) return 2;
      if (m == "store") options.method = PackMethod::store;
      else if (m == "lz") options.method = PackMethod::lz, coding = ComposerOptions::Coding::kLz;
      else if (m == "ppm") options.method = PackMethod::lz, coding = ComposerOptions::Coding::kPpm;
      else if (m == "auto") options.method = PackMethod::automatic, coding = ComposerOptions::Coding::kAuto;
      else {
        print_error("unknown method '" + m + "' (store, lz, ppm or auto)");
        return 2;
      }
    } else if (key == "--ppm-order") {
      std::string v;
      if (!value(v)) return 2;
      ppm_order = parse_small_number(v);
      // Above 16 only every third order is accepted: 19 gives (19 - 16) % 3 == 0 and passes, 20
      // fails. An unreadable value is -1 and fails the < 2 test.
      if (ppm_order < 2 || ppm_order > 64 || (ppm_order > 16 && (ppm_order - 16) % 3 != 0)) {
        print_error("the PPM order must be 2 to 16, or 19, 22, ... 64 (above 16 in steps of 3)");
        return 2;
      }
    } else if (key == "--ppm-memory") {
      std::string v;
      if (!value(v)) return 2;
      // One trailing m or M is allowed, so "64m" and "64" both give 64.
      if (!v.empty() && (v.back() == 'm' || v.back() == 'M')) v.pop_back();
      ppm_memory = parse_small_number(v);
      if (ppm_memory < 1 || ppm_memory > StreamComposer::kMaxMegabytes) {
        print_error("the PPM model memory must be a whole number of megabytes from 1 to 256: the installer cannot be told any other size");
        return 2;
      }
    } else if (key == "--level") {
      std::string v;
      if (!value(v)) return 2;
      // Exactly one digit, so "03" or "3.0" are rejected.
      if (v.size() != 1 || v[0] < '1' || v[0] > '5') {
        print_error("the level must be 1 to 5");
        return 2;
      }
      level = v[0] - '0';
    } else if (a == "--solid") {
      options.solid = true;
    } else if (key == "--threads") {
      std::string v;
      if (!value(v)) return 2;
      int64_t n;
      if (!parse_whole(v, n) || n < 1 || n > 256) {
        print_error("the thread count must be 1 to 256");
        return 2;
      }
      threads = static_cast<int>(n);
    } else if (key == "--mtime") {
      std::string v;
      if (!value(v)) return 2;
      if (!parse_mtime(v, stored_time)) {
        print_error("cannot read the time '" + v + "' (YYYY-MM-DD, YYYY-MM-DD HH:MM:SS or @SECONDS)");
        return 2;
      }
      fixed_time = true;
    } else if (a == "-q" || a == "--quiet") {
      quiet = true;
    } else if (a == "-p" || key == "--password") {
      if (!value(password)) return 2;
      if (password.empty()) {
        print_error("the password is empty");
        return 2;
      }
    } else if (key == "--volume-size") {
      if (!value(volume_size)) return 2;
    } else if (a == "-v" || a == "--verbose") {
      // -v once gave the volume size: say so rather than pack "100m" as a path.
      if (i + 1 < args.size() && parse_size(args[i + 1]) && !look_at(args[i + 1]).exists) {
        // For example "-v 100m" stops here unless a file named 100m exists, in which case it is
        // packed as a path.
        print_error("-v means --verbose: give the volume size as --volume-size " + args[i + 1]);
        return 2;
      }
      verbose = true;
    } else if (key == "--windows-names") {
      std::string mode;
      if (!value(mode)) return 2;
      if (mode != "warn" && mode != "error") {
        print_error("--windows-names takes warn or error");
        return 2;
      }
      windows_names_error = mode == "error";
    } else if (key == "--next-volumes-after") {
      if (!value(volumes_after)) return 2;
    } else if (a == "--encrypt-headers") {
      options.encrypt_headers = true;
    } else if (a == "--") {
      // Everything after "--" is a path, even arguments that start with '-'.
      paths.insert(paths.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      print_error("unknown option " + a + " (try kez create --help)");
      return 2;
    } else {
      paths.push_back(a);
    }
  }
  // Checked after the whole argument list so the order of options does not matter.
  if (output.empty()) {
    print_error("no archive given (-o ARCHIVE)");
    return 2;
  }
  if (paths.empty()) {
    print_error("nothing to pack: give at least one PATH");
    return 2;
  }

  if (options.encrypt_headers && password.empty()) {
    print_error("--encrypt-headers needs --password");
    return 2;
  }
  if (options.encrypt_headers && !comment_file.empty()) {
    // The module looks for its script only in headers it can read before any password.
    print_error("--comment cannot go with --encrypt-headers: the installer would not find its script");
    return 2;
  }
  if (!password.empty()) {
    // The extractor derives the key from the password in its ANSI code page; it converts
    // at most 126 characters of it.
    char ansi[kPasswordSize];
    // The 126 limit counts UTF-16 units, so a character outside the BMP counts twice;
    // password_to_ansi failing also rejects characters the code page cannot hold.
    if (utf8_to_u16(password).size() > 126 || !password_to_ansi(password, ansi)) {
      print_error("the password is longer than 126 characters or does not fit 127 bytes in the system's code page");
      return 2;
    }
    options.password = ansi;
  }

  std::vector<std::string> volume_files;  // the volumes after the first, as they are made
  if (!volume_size.empty()) {
    // parse_size gives 0 for text it cannot read, which the 4096 floor also rejects.
    options.volume_size = parse_size(volume_size);
    if (options.volume_size < 4096) {
      print_error("the volume size must be a number of at least 4096 bytes (or with k, m, g)");
      return 2;
    }
    // With --next-volumes-after, the following volumes are named from that name, not from the file
    // actually written.
    std::string base = volumes_after.empty() ? output : volumes_after;
    // volume_files is captured by reference, so it collects every volume created for the cleanup
    // and listing at the end; the callback must not be called after this function returns.
    options.open_volume = [base, &volume_files](int index) -> std::FILE* {
      std::string name = base;
      // Volume index N steps the name N times from base: index 1 gives base's .k00 form, index 2
      // the one after that.
      for (int i = 0; i < index; i++) name = next_volume_file(name);
      std::FILE* f = open_file_utf8(name, "wb");
      if (f) volume_files.push_back(name);
      else print_error("cannot create the volume " + name);
      return f;
    };
  }

  CreateJob job;
  // Checked before building the composer, since a solid stream only exists inside a compressor.
  if (options.solid && options.method == PackMethod::store) {
    print_error("--solid needs a compressing method (--method lz or auto)");
    return 2;
  }
  std::unique_ptr<EntryCompressor> lz;
  const StreamComposer* composer = nullptr;
  if (options.method != PackMethod::store) {
    ComposerOptions c;
    c.coding = coding;
    c.level = level;
    c.ppm_order = ppm_order;
    c.ppm_megabytes = ppm_memory;
    c.solid_stream = options.solid;
    c.threads = threads;
    // The hint is the total size of every regular file under the PATH arguments, counted before
    // the walk and regardless of skipped links or unreadable entries.
    for (const std::string& p : paths) c.total_hint += bytes_under(path_of(p));
    lz = make_stream_composer(c, &composer);
  }
  // A null compressor means none is built in; an explicit lz or ppm method, or --solid, is an
  // error, while auto quietly falls back to storing.
  if (!lz) {
    if (options.method == PackMethod::lz || options.solid) {
      print_error("the LZ method is not available in this build (use --method store)");
      return 2;
    }
    options.method = PackMethod::store;
  }
  job.writer.set_compressor(std::move(lz));

  if (!comment_file.empty()) {
    if (!read_whole_file(comment_file, options.comment)) {
      print_error("cannot read the comment file " + comment_file + ": " + system_reason());
      return 1;
    }
    // A UTF-16LE byte-order mark is dropped and the rest is kept as UTF-16 bytes, unchecked.
    if (options.comment.size() >= 2 && static_cast<uint8_t>(options.comment[0]) == 0xFF &&
        static_cast<uint8_t>(options.comment[1]) == 0xFE) {
      options.comment.erase(0, 2);
      options.comment_utf16 = true;
    } else if (needs_unicode_comment(options.comment)) {
      // A UTF-8 script with characters beyond ASCII is stored as UTF-16, so that the
      // module shows it in whatever code page the target system has.
      std::string text = options.comment;
      // A UTF-8 byte-order mark is removed before conversion. A file holding only that mark plus
      // ASCII still reaches here, because the mark's bytes are beyond ASCII.
      if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
      std::u16string wide = utf8_to_u16(text);
      options.comment.clear();
      // Written low byte first, so U+00E9 becomes the bytes E9 00, matching the UTF-16LE form kept
      // in the branch above.
      for (char16_t c : wide) {
        options.comment += static_cast<char>(c & 0xFF);
        options.comment += static_cast<char>(c >> 8);
      }
      options.comment_utf16 = true;
    }
  }

  std::vector<std::pair<fs::path, std::string>> roots;
  for (const std::string& p : paths) {
    // Roots are all checked before any walking, so a bad PATH fails the run before any disk is
    // scanned.
    std::string name = stored_name_of(p);
    if (name.empty() || name == "." || name == "..") {
      print_error("cannot pack " + p + ": it has no name to store");
      return 2;
    }
    if (!look_at(p).exists) {
      print_error("cannot read " + p + ": " + system_reason());
      return 1;
    }
    roots.emplace_back(path_of(p), name);
  }

  // Times later than SOURCE_DATE_EPOCH are lowered to it (reproducible builds).
  bool clamp = false;
  FileTime clamp_to = 0;
  if (const char* env = std::getenv("SOURCE_DATE_EPOCH")) {
    int64_t seconds;
    // A set but empty or non-numeric variable is a usage error, not ignored.
    if (!parse_whole(env, seconds)) {
      print_error("SOURCE_DATE_EPOCH must be a number of seconds since 1970");
      return 2;
    }
    clamp = true;
    // Converted to the same file-time scale as mtime_utc, so the clamp below compares like with
    // like.
    clamp_to = unix_file_time(seconds);
  }

  job.output = path_of(output);
  job.verbose = verbose;
  std::vector<Planned> planned;
  // The first unreadable entry ends the run with status 1 before the archive file is even created.
  for (size_t i = 0; i < roots.size(); i++)
    if (!collect(job, roots[i].first, roots[i].second, planned)) return 1;
  // Names that Windows would take as one or change: checked before anything is written.
  std::vector<std::string> names;
  // All names are checked together, since a clash can be between entries from different PATH
  // arguments.
  for (const Planned& p : planned) names.push_back(p.archive_name);
  std::vector<std::string> problems = windows_name_problems(names);
  for (const std::string& p : problems) print_error((windows_names_error ? "" : "warning: ") + p);
  // In warn mode the problems are only printed and packing goes on.
  if (windows_names_error && !problems.empty()) {
    print_error("no archive written (--windows-names error)");
    return 1;
  }
  uint64_t total = 0;
  for (Planned& p : planned) {
    total += p.entry.size;
    // --mtime replaces every entry's time, so the clamp is not applied then. Otherwise only
    // entries whose UTC time is later than SOURCE_DATE_EPOCH are changed.
    if (fixed_time) {
      p.entry.mtime = stored_time;
    } else if (clamp && p.entry.mtime_utc > clamp_to) {
      p.entry.mtime = from_file_time(clamp_to);
    }
  }
  ProgressLine progress("packing", total, quiet);
  progress.update(0);
  // The callback refers to progress on this stack frame; it is valid only while the writer runs
  // inside this function.
  options.progress = [&progress](uint64_t done) { progress.update(done); };

  // The archive is opened with "wb", replacing any existing file only now, after every check and
  // the whole walk have passed.
  std::FILE* out = open_file_utf8(output, "wb");
  if (!out) {
    print_error("cannot create " + output + ": " + system_reason());
    return 1;
  }
  bool ok = job.writer.begin(out, options);
  if (!ok) print_error(job.writer.error());
  // Entries are added in walk order, so each folder follows its contents in the archive; the first
  // failure stops the loop, which leaves ok false.
  for (size_t i = 0; ok && i < planned.size(); i++) ok = add_planned(job, planned[i]);
  if (ok && !job.writer.finish()) {
    print_error(job.writer.error());
    ok = false;
  }
  // A close failure can mean buffered data never reached the disk, so it fails the run; it is
  // reported only when nothing failed earlier, to keep the first error message.
  if (std::fclose(out) != 0 && ok) {
    print_error("cannot write " + output + ": " + system_reason());
    ok = false;
  }
  // Finished on both paths, so the progress line is closed before any error exit or summary.
  progress.finish(std::string());
  if (!ok) {
    std::error_code ec;
    // Removal errors are ignored: the run already failed, and a volume that was never created
    // simply is not in the list.
    fs::remove(job.output, ec);
    for (const std::string& v : volume_files) fs::remove(path_of(v), ec);
    return 1;
  }
  // Reported on stderr even with --quiet, as the only sign that some streams fell back to plain LZ
  // or were stored.
  if (composer && composer->stats().recoded)
    std::fprintf(stderr, "kez: %u streams did not give back their data when decoded and were coded again with plain LZ (%u stored)\n",
                 composer->stats().recoded, composer->stats().stored);
  // The names of the volumes after the first are printed even with --quiet, one per line, so a
  // caller can collect them.
  for (const std::string& v : volume_files) std::printf("%s\n", v.c_str());
  if (quiet) return 0;
  // kez sfx writes the archive under a temporary name and gives the installer's name as
  // the one the volumes follow: that is the name the user knows.
  const std::string& shown = volumes_after.empty() ? output : volumes_after;
  // The packed size is the writer's byte count, and the ratio is taken from the two totals shown.
  std::printf("%s: %d files, %d folders, %llu bytes packed into %llu bytes (%s) in %s\n", shown.c_str(), job.files,
              job.folders, static_cast<unsigned long long>(job.bytes),
              static_cast<unsigned long long>(job.writer.bytes_written()),
              ratio_text(job.bytes, job.writer.bytes_written()).c_str(), duration_text(progress.seconds()).c_str());
  if (composer && verbose) std::printf("%s\n", composer->summary().c_str());
  return 0;
}
