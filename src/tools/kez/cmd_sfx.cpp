// kez sfx: an installer is the module followed by an archive. The module's resources may
// be given an icon and version information on the way, and the finished installer may be
// signed (Authenticode, through osslsigncode or a command of the user's choice).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/report.h"
#include "archive/archive_reader.h"
#include "platform/system.h"
#include "tools/kez/kez.h"
#include "tools/kez/pe_resources.h"

#ifdef _WIN32
#include <process.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

const char kSfxUsage[] =
    "usage: kez sfx -o SETUP.EXE [--language zh|en] [IDENTITY] [SIGNING] [CREATE OPTIONS] PATH...\n"
    "       kez sfx -o SETUP.EXE [--language zh|en] [IDENTITY] [SIGNING] --archive ARCHIVE\n"
    "\n"
    "Writes the module followed by an archive: a new one packed from PATH... with the\n"
    "options of kez create (--comment holds the installation script), or ARCHIVE as it is.\n"
    "\n"
    "options:\n"
    "  -o, --output SETUP.EXE the installer to write\n"
    "  --language zh|en       the module's language: zh (Simplified Chinese, the default)\n"
    "                         or en (English)\n"
    "  --module MODULE        the module; default: $QUILLO_SFX_MODULE (the Chinese one; the\n"
    "                         English one is quillo-sfx-en.exe beside it), the module beside\n"
    "                         kez, or the one of the win32 build\n"
    "  --archive ARCHIVE      append this archive instead of packing PATH...\n"
    "  -h, --help             show this help\n"
    "\n"
    "identity (the module's resources):\n"
    "  --icon FILE.ico        the installer's icon (replaces icon group 100)\n"
    "  --product-name TEXT    version information: product name\n"
    "  --product-version V    version information: version, 1 to 4 numbers (1.2.3.4)\n"
    "  --company TEXT         version information: company\n"
    "  --description TEXT     version information: file description (default: the product\n"
    "                         name and \"Setup\")\n"
    "  --copyright TEXT       version information: copyright\n"
    "\n"
    "signing (the first file of the installer):\n"
    "  --sign-cert FILE       certificate (PEM or DER, with its chain) for osslsigncode\n"
    "  --sign-key FILE        its private key\n"
    "  --sign-timestamp URL   a time-stamping server for osslsigncode\n"
    "  --sign-command CMD     sign with CMD instead (run by the shell): {in} stands for the\n"
    "                         unsigned installer, {out} for the signed one to write; without\n"
    "                         {out} CMD signs {in} in place, without either the installer's\n"
    "                         name is appended\n";

// Where the module of a language is when none is named.
std::string default_module(const std::string& language) {
  // With QUILLO_SFX_MODULE set, the Chinese module is that path itself; the English one is
  // quillo-sfx-en.exe in the same folder, whether or not it exists.
  std::string file = language == "en" ? "quillo-sfx-en.exe" : "quillo-sfx.exe";
  if (const char* env = std::getenv("QUILLO_SFX_MODULE"); env && *env) {
    if (language != "en") return env;
    return (fs::u8path(env).parent_path() / file).u8string();
  }
  // Without the variable, looks beside the running executable, then in two fixed relative folders.
  // The first regular file found wins, as a canonical path; otherwise the result is empty.
  char self[kPathSize];
  if (!get_module_path(self, sizeof(self))) return std::string();
  fs::path dir = fs::path(self).parent_path();
  const fs::path candidates[] = {
      dir / file,
      dir / ".." / ".." / ".." / file,                   // the win32 build's own kez.exe
      dir / ".." / ".." / ".." / ".." / "win32" / file,  // the native build beside it
  };
  for (const fs::path& p : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return fs::weakly_canonical(p, ec).u8string();
  }
  return std::string();
}

// Replaces out with the whole file, read in 64 KiB pieces. A read error is reported and returns
// false, with out possibly holding only the part read.
bool read_file(const std::string& name, std::vector<uint8_t>& out) {
  std::FILE* f = open_file_utf8(name, "rb");
  if (!f) {
    print_error("cannot read " + name + ": " + system_reason());
    return false;
  }
  out.clear();
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) out.insert(out.end(), buffer, buffer + n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) print_error("cannot read " + name + ": " + system_reason());
  return ok;
}

// Copies in 1 MiB pieces until a read returns 0. A short write or a read error stops the copy and
// is reported; out stays open for the caller.
bool append_file(std::FILE* out, const std::string& name) {
  std::FILE* in = open_file_utf8(name, "rb");
  if (!in) {
    print_error("cannot read " + name + ": " + system_reason());
    return false;
  }
  std::vector<char> buffer(1 << 20);
  bool ok = true;
  for (;;) {
    size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
    if (n == 0) {
      ok = !std::ferror(in);
      break;
    }
    if (std::fwrite(buffer.data(), 1, n, out) != n) {
      ok = false;
      break;
    }
  }
  std::fclose(in);
  if (!ok) print_error("cannot copy " + name + ": " + system_reason());
  return ok;
}

// Sets the checksum of the installer's PE header over the whole file (module and
// archive), as the loader computes it.
bool update_checksum(const std::string& name) {
  // Only the first 4096 bytes are searched for the header. An offset of 0 means there is no
  // checksum field, which counts as success with the file untouched.
  std::vector<uint8_t> head(4096);
  std::FILE* f = open_file_utf8(name, "r+b");
  if (!f) return false;
  head.resize(std::fread(head.data(), 1, head.size(), f));
  size_t at = pe_checksum_offset(head);
  if (at == 0) {
    std::fclose(f);
    return true;
  }
  uint64_t sum = 0, length = 0;
  uint8_t buffer[65536];
  std::fseek(f, 0, SEEK_SET);
  size_t n;
  uint32_t low = 0;
  bool have_low = false;
  while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) {
    for (size_t i = 0; i < n; i++, length++) {
      // The four bytes of the checksum field count as zero, so the old value does not feed the new
      // sum.
      uint32_t byte = length >= at && length < at + 4 ? 0 : buffer[i];
      // Bytes are paired little-endian into 16-bit words: 0x34 then 0x12 adds 0x1234.
      if (!have_low) {
        low = byte;
        have_low = true;
        continue;
      }
      sum += low | byte << 8;
      // The carry above 16 bits is folded back after every word, so sum stays small however long
      // the file is.
      sum = (sum & 0xFFFF) + (sum >> 16);
      have_low = false;
    }
  }
  // An odd length leaves one byte over, which is added as a word with a zero high byte and folded.
  if (have_low) sum = ((sum + low) & 0xFFFF) + ((sum + low) >> 16);
  sum = (sum & 0xFFFF) + (sum >> 16);
  // The folded 16-bit sum plus the file length, e.g. a sum of 0x1234 over 0x20000 bytes gives
  // 0x21234.
  uint32_t checksum = static_cast<uint32_t>(sum + length);
  uint8_t field[4] = {static_cast<uint8_t>(checksum), static_cast<uint8_t>(checksum >> 8),
                      static_cast<uint8_t>(checksum >> 16), static_cast<uint8_t>(checksum >> 24)};
  // Written little-endian at the field's offset; a failed fclose also makes the result false.
  bool ok = std::fseek(f, static_cast<long>(at), SEEK_SET) == 0 && std::fwrite(field, 1, 4, f) == 4;
  if (std::fclose(f) != 0) ok = false;
  return ok;
}

#ifdef _WIN32
// Windows form: the text is wrapped in double quotes only.
std::string shell_quote(const std::string& s) { return "\"" + s + "\""; }
#else
// Wraps the text in single quotes and writes each embedded ' as '\'' (close, escaped quote,
// reopen), so the shell sees the text literally.
std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}
#endif

// Runs a program with arguments (no shell); its exit status, or -1 when it did not run.
int run_program(const std::vector<std::string>& args) {
#ifdef _WIN32
  // Arguments go from UTF-8 to UTF-16 for _wspawnvp, which searches PATH and waits; it returns the
  // exit status, or -1 when the program did not start.
  std::vector<std::u16string> wide;
  for (const std::string& a : args) wide.push_back(utf8_to_u16(a));
  std::vector<const wchar_t*> argv;
  for (const std::u16string& w : wide) argv.push_back(reinterpret_cast<const wchar_t*>(w.c_str()));
  argv.push_back(nullptr);
  intptr_t r = _wspawnvp(_P_WAIT, argv[0], argv.data());
  return static_cast<int>(r);
#else
  // Flushing first keeps buffered output from appearing after the child's, or twice when fork
  // copies the buffers.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // A failed exec exits with 127, which sign_installer takes as the program being missing.
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) < 0) return -1;
  // A child ended by a signal gives -1, like one that never ran.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

int run_shell(const std::string& command) {
  std::fflush(stdout);
  std::fflush(stderr);
#ifdef _WIN32
  std::u16string w = utf8_to_u16(command);
  return _wsystem(reinterpret_cast<const wchar_t*>(w.c_str()));
#else
  // The shell's status is decoded the same way as run_program's, so both callers read exit codes
  // alike.
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains from is not
  // replaced again.
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
}

struct Signing {
  std::string cert, key, timestamp, command;
  // Signing is wanted with a certificate or with a command; command_sfx has already required cert
  // and key together and forbidden mixing them with a command.
  bool wanted() const { return !cert.empty() || !command.empty(); }
};

// Signs the installer in place; false (after saying why) when the signer failed.
bool sign_installer(const std::string& output, const Signing& signing, const std::string& description) {
  // The finished installer is moved to NAME.unsigned.tmp; the signer reads that file and writes
  // the output name.
  std::string unsigned_name = output + ".unsigned.tmp";
  std::error_code ec;
  fs::rename(fs::u8path(output), fs::u8path(unsigned_name), ec);
  if (ec) {
    print_error("cannot rename " + output + ": " + ec.message());
    return false;
  }
  int status;
  std::string what;
  if (signing.command.empty()) {
    std::vector<std::string> args = {"osslsigncode", "sign", "-certs", signing.cert, "-key", signing.key};
    // The product name is passed as the signature's description, when given.
    if (!description.empty()) args.insert(args.end(), {"-n", description});
    if (!signing.timestamp.empty()) args.insert(args.end(), {"-t", signing.timestamp});
    args.insert(args.end(), {"-in", unsigned_name, "-out", output});
    what = "osslsigncode";
    status = run_program(args);
    // 127 from the POSIX child or -1 from either platform adds the hint that the program may be
    // missing.
    if (status == 127 || status == -1) what += " (is it installed? Debian package osslsigncode)";
  } else {
    std::string command = signing.command;
    bool has_out = command.find("{out}") != std::string::npos;
    bool has_in = command.find("{in}") != std::string::npos;
    // Without placeholders, the quoted unsigned name is appended and the command signs that file
    // in place.
    if (!has_in && !has_out) command += " " + shell_quote(unsigned_name);
    replace_all(command, "{in}", shell_quote(unsigned_name));
    replace_all(command, "{out}", shell_quote(output));
    what = "the signing command";
    status = run_shell(command);
    // Signed in place, so the file is moved back to the output name. If this rename fails, output
    // is missing and the check below reports failure.
    if (status == 0 && !has_out) fs::rename(fs::u8path(unsigned_name), fs::u8path(output), ec);
  }
  // The temporary is removed in every case. On failure the output is removed too, so no unsigned
  // or partial installer is left under the output name.
  fs::remove(fs::u8path(unsigned_name), ec);
  if (status != 0 || !fs::is_regular_file(fs::u8path(output), ec)) {
    fs::remove(fs::u8path(output), ec);
    // The exit status is shown only when positive; -1 gives just "failed".
    print_error(what + " failed" + (status > 0 ? " with exit status " + std::to_string(status) : std::string()) +
                ": " + output + " not written");
    return false;
  }
  return true;
}

// True when the installer still holds a readable archive (after signing).
bool archive_still_found(const std::string& output) {
  static char narrow[kPathSize];
  static WChar wide[kPathSize];
  core_names(output, narrow, wide);
  // The module's exit status is reset before and after the probe, so reading the signed installer
  // does not change it.
  reset_exit_status();
  ArchiveReader reader;
  bool ok = reader.open(narrow, wide) && reader.check_archive(false);
  reset_exit_status();
  return ok;
}

}  // namespace

int command_sfx(const Args& args) {
  std::string output, module, archive, language, icon;
  VersionFields version;
  bool want_version = false;
  Signing signing;
  Args create_args;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    // key is the argument up to '=', so "--icon=a.ico" and "--icon a.ico" find the same option.
    std::string key = a.substr(0, a.find('='));
    auto value = [&](std::string& into) {
      size_t eq = a.find('=');
      // Only "--" forms take an inline value after '='; "-o" always takes the next argument.
      if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
        into = a.substr(eq + 1);
        return true;
      }
      if (i + 1 >= args.size()) {
        print_error("option " + a + " needs a value");
        return false;
      }
      into = args[++i];
      return true;
    };
    struct TextOption {
      const char* name;
      std::string* into;
      bool version;
    } const text_options[] = {
        {"--module", &module, false},
        {"--archive", &archive, false},
        {"--language", &language, false},
        {"--icon", &icon, false},
        {"--product-name", &version.product_name, true},
        {"--product-version", &version.product_version, true},
        {"--company", &version.company, true},
        {"--description", &version.description, true},
        {"--copyright", &version.copyright, true},
        {"--sign-cert", &signing.cert, false},
        {"--sign-key", &signing.key, false},
        {"--sign-timestamp", &signing.timestamp, false},
        {"--sign-command", &signing.command, false},
    };
    const TextOption* option = nullptr;
    for (const TextOption& o : text_options)
      if (key == o.name) option = &o;
    if (a == "-h" || a == "--help") {
      std::fputs(kSfxUsage, stdout);
      return 0;
    } else if (a == "-o" || key == "--output") {
      if (!value(output)) return 2;
    } else if (option) {
      if (!value(*option->into)) return 2;
      if (option->version) want_version = true;
    } else {
      // Anything not recognised here, paths and unknown options included, is handed on to kez
      // create.
      create_args.push_back(a);
    }
  }
  if (output.empty()) {
    print_error("no installer named (-o SETUP.EXE)");
    return 2;
  }
  if (!language.empty() && language != "zh" && language != "en") {
    print_error("unknown language '" + language + "' (zh or en)");
    return 2;
  }
  // high and low receive the parsed version; here only whether it parses is used.
  uint32_t high, low;
  if (!version.product_version.empty() && !parse_version_number(version.product_version, high, low)) {
    print_error("the version must be 1 to 4 numbers of 0 to 65535 joined by dots (1.2.3.4)");
    return 2;
  }
  // Any version field needs a product name: with --company alone the run stops with 2.
  if (want_version && version.product_name.empty()) {
    print_error("version information needs --product-name");
    return 2;
  }
  if (signing.cert.empty() != signing.key.empty()) {
    print_error("--sign-cert and --sign-key go together");
    return 2;
  }
  if (!signing.command.empty() && !signing.cert.empty()) {
    print_error("--sign-command replaces --sign-cert and --sign-key: give one or the other");
    return 2;
  }
  // A named --module is used as given; otherwise the language picks the default.
  if (module.empty()) module = default_module(language);
  if (module.empty()) {
    print_error("no module found: give --module quillo-sfx.exe (built by the win32 preset)");
    return 2;
  }
  if (!archive.empty() && !create_args.empty()) {
    print_error("--archive takes no paths or create options");
    return 2;
  }
  if (archive.empty() && create_args.empty()) {
    print_error("nothing to pack (give PATH... or --archive ARCHIVE)");
    return 2;
  }

  // The module, with its resources changed when asked.
  std::vector<uint8_t> module_bytes;
  if (!read_file(module, module_bytes)) return 1;
  // edited records whether the module bytes change, which later decides whether the checksum is
  // recomputed. A language given alone only checks the module.
  bool edited = want_version || !icon.empty();
  if (edited || !language.empty()) {
    PeImage image;
    std::string error;
    if (!image.parse(module_bytes, error)) {
      print_error(module + ": " + error);
      return 2;
    }
    // The module's language is read from its STARTDLG dialog; 0 when it is not found, and that
    // then defaults to Chinese for the new resources.
    uint16_t module_language = image.language_of({kResourceDialog, {}}, {0, u"STARTDLG"});
    if (!language.empty()) {
      uint16_t wanted = language == "en" ? kLanguageEnglish : kLanguageChinese;
      if (module_language != wanted) {
        print_error(module + " is not the " + (language == "en" ? "English" : "Chinese") + " module (" +
                    (language == "en" ? "quillo-sfx-en.exe" : "quillo-sfx.exe") + ")");
        return 2;
      }
    }
    if (module_language == 0) module_language = kLanguageChinese;
    if (!icon.empty()) {
      std::vector<uint8_t> ico;
      if (!read_file(icon, ico)) return 1;
      if (!replace_icon_group(image.resources, 100, ico, module_language, error)) {
        print_error(icon + ": " + error);
        return 2;
      }
    }
    if (want_version) {
      version.original_name = fs::u8path(output).filename().u8string();
      std::vector<Resource>& list = image.resources;
      // Removes every existing version resource, walking backwards so an erase does not shift
      // entries not yet visited. One resource, named 1 in the module's language, is then added.
      for (size_t k = list.size(); k-- > 0;)
        if (list[k].type == ResourceKey{kResourceVersion, {}}) list.erase(list.begin() + static_cast<long>(k));
      Resource r;
      r.type.id = kResourceVersion;
      r.name.id = 1;
      r.language = module_language;
      r.data = build_version_resource(version, module_language);
      list.push_back(std::move(r));
    }
    // Rebuilding is skipped when only the language was checked, so module_bytes stay byte for byte
    // as read.
    if (edited && !image.rebuild(module_bytes, error)) {
      print_error(module + ": " + error);
      return 2;
    }
  }
  // A signed module's signature would not hold for the installer: it goes (the
  // installer can be signed as a whole).
  if (strip_signature(module_bytes)) edited = true;
  // The module finds its archive only within its first half megabyte.
  if (module_bytes.size() > static_cast<size_t>(kMaxSignatureSearch) - 16) {
    // The limit is the search window less 16 bytes; a module of exactly that size is accepted.
    print_error("the module is " + std::to_string(module_bytes.size()) + " bytes: an installer finds its archive only within the first " +
                std::to_string(kMaxSignatureSearch - 16) + " bytes (a smaller icon helps)");
    return 2;
  }

  std::string temporary;
  if (archive.empty()) {
    // The archive is packed first into NAME.archive.tmp by kez create with the collected
    // arguments, then appended to the module.
    temporary = output + ".archive.tmp";
    Args c = create_args;
    c.push_back("-o");
    c.push_back(temporary);
    // Volumes after the first are named after the installer (setup.k00, setup.k01, ...),
    // where the module looks for them.
    c.push_back("--next-volumes-after");
    c.push_back(output);
    // create's nonzero exit code is returned as this command's own, after its partial temporary is
    // removed.
    int r = command_create(c);
    if (r != 0) {
      std::error_code ec;
      fs::remove(fs::u8path(temporary), ec);
      return r;
    }
    archive = temporary;
  }

  // "wb" creates or empties the output; the module bytes go first and the archive follows
  // directly.
  std::FILE* out = open_file_utf8(output, "wb");
  if (!out) {
    print_error("cannot create " + output + ": " + system_reason());
    return 1;
  }
  bool ok = std::fwrite(module_bytes.data(), 1, module_bytes.size(), out) == module_bytes.size() &&
            append_file(out, archive);
  // A failed fclose counts as a failed write, since buffered bytes may not have reached the file.
  if (std::fclose(out) != 0) ok = false;
  std::error_code ec;
  // The temporary archive is removed whether or not the copy succeeded; an archive given with
  // --archive is never removed.
  if (!temporary.empty()) fs::remove(fs::u8path(temporary), ec);
  // The checksum is recomputed only for a changed or stripped module, and only when no signing
  // follows.
  if (ok && edited && !signing.wanted()) ok = update_checksum(output);
  // Any failure so far removes the partial installer before reporting.
  if (!ok) {
    fs::remove(fs::u8path(output), ec);
    print_error("cannot write " + output);
    return 1;
  }
  if (signing.wanted()) {
    if (!sign_installer(output, signing, version.product_name)) return 1;
    // Signing rewrites the file, so the archive is searched for once more in the signed installer.
    if (!archive_still_found(output)) {
      print_error("the signed installer " + output + " no longer holds a readable archive");
      return 1;
    }
  }
  // Adds execute permission for owner, group and others; an error here is ignored and the command
  // still succeeds.
  fs::permissions(fs::u8path(output), fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, ec);
  return 0;
}
