// kez in scripts and release pipelines: versions, verbose output, error lines with their
// reasons, exit statuses for damaged input, existing files without a terminal, the
// script of an archive, names that meet on Windows, and installers with an identity and
// a signature (the module here is tests/data/pe/fixture.dll, a PE image made by the
// toolchain; osslsigncode verifies the signatures).
#include <gtest/gtest.h>

#if defined(QUILLO_KEZ) && !defined(_WIN32)

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "archive_fixtures.h"
#include "kez_run.h"

using namespace fixtures;
namespace fs = std::filesystem;

namespace {

using kezrun::KezRun;
using kezrun::shell_quoted;
using kezrun::slurp;

// Runs kez in cwd with no terminal on its standard input.
KezRun kez(const std::vector<std::string>& args, const fs::path& cwd) {
  // Every test here goes through this helper, so a prompt to replace a file or enter a password
  // cannot be answered, and kez must follow its options or fail.
  return kezrun::run_kez(args, {cwd, {}, true});
}

void write_file(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// Runs the shell's command -v; a status of 0 means the program is on PATH.
bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Conformance archives live one folder per case under the test data folder, each as archive.kez.
fs::path conformance(const char* name) { return fs::path(QUILLO_TEST_DATA) / "conformance" / name / "archive.kez"; }
fs::path pe_data(const char* name) { return fs::path(QUILLO_TEST_DATA) / "pe" / name; }

}  // namespace

TEST(KezRelease, VersionAndVerbose) {
  fs::path work = temp_folder();
  KezRun v = kez({"--version"}, work);
  EXPECT_EQ(v.exit, 0);
  // The version output must be exactly three dotted numbers and a newline, with nothing more.
  EXPECT_TRUE(std::regex_match(v.out, std::regex("kez [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << v.out;

  write_file(work / "app" / "sub" / "b.txt", "beta");
  KezRun made = kez({"create", "-v", "-o", "a.kez", "app"}, work);
  ASSERT_EQ(made.exit, 0) << made.err;
  // With -v, create names each file and each folder, and folders get a trailing slash.
  EXPECT_NE(made.out.find("app/sub/b.txt\n"), std::string::npos) << made.out;
  EXPECT_NE(made.out.find("app/sub/\n"), std::string::npos) << made.out;
  // -v once gave the volume size.
  KezRun old = kez({"create", "-o", "b.kez", "-v", "100m", "app"}, work);
  // A value after -v is refused with exit 2, and the message points to --volume-size with no
  // archive written.
  EXPECT_EQ(old.exit, 2);
  EXPECT_NE(old.err.find("--volume-size 100m"), std::string::npos) << old.err;
  EXPECT_FALSE(fs::exists(work / "b.kez"));
  // The CRC column of a listing, from an archive of another encoder.
  KezRun listed = kez({"list", "-v", conformance("header_length_short").string()}, work);
  EXPECT_NE(listed.out.find("31FCE1B9 before.txt"), std::string::npos) << listed.out;
  // test, extract and comment must all accept -v; with --help, any status except the usage error 2
  // passes.
  for (const char* command : {"test", "extract", "comment"})
    EXPECT_NE(kez({command, "-v", "--help"}, work).exit, 2) << command << " takes -v";
}

TEST(KezRelease, ErrorLinesGiveTheReason) {
  fs::path work = temp_folder();
  write_file(work / "f.txt", "f");
  fs::create_directories(work / "a-folder");
  struct Case {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{"create", "-o", "x.kez", "missing.txt"}, "kez: cannot read missing.txt: no such file or directory\n"},
      {{"create", "-o", "x.kez", "--comment", "a-folder", "f.txt"},
       "kez: cannot read the comment file a-folder: is a directory\n"},
      {{"create", "-o", "no/such/x.kez", "f.txt"}, "kez: cannot create no/such/x.kez: no such file or directory\n"},
      {{"sfx", "--module", "missing.exe", "-o", "s.exe", "f.txt"},
       "kez: cannot read missing.exe: no such file or directory\n"},
      {{"extract", "missing.kez"}, "kez: cannot open missing.kez: no such file or directory\n"},
      {{"comment", "a-folder"}, "kez: a-folder is not an archive\n"},
  };
  // Each failure must be exactly one stderr line: the action, the path as given, and the reason in
  // lower case.
  for (const Case& c : cases) {
    KezRun r = kez(c.args, work);
    EXPECT_NE(r.exit, 0) << c.args[0];
    EXPECT_EQ(r.err, c.line) << c.args[0];
  }
  // The module's own error lines about files get the reason too: a file stands where
  // the folder of an entry goes.
  write_file(work / "app" / "a.txt", "a");
  ASSERT_EQ(kez({"create", "-o", "a.kez", "app"}, work).exit, 0);
  write_file(work / "out" / "app", "a file");
  // With --skip, the entry that cannot be created makes extract end with status 9. The line starts
  // with "!" and gains the reason "no such folder".
  KezRun r = kez({"extract", "--skip", "-C", "out", "a.kez"}, work);
  EXPECT_EQ(r.exit, 9);
  EXPECT_NE(r.err.find("! Cannot create out/app/a.txt: no such folder\n"), std::string::npos) << r.err;
  // Lines that are not about a file failing get nothing.
  r = kez({"test", conformance("data_crc_error").string()}, work);
  // A CRC failure line ends right after the file name, with no reason added.
  EXPECT_NE(r.err.find("! CRC failed in bad.bin\n"), std::string::npos) << r.err;
}

TEST(KezRelease, DamagedInputIsNotAWarning) {
  fs::path work = temp_folder();
  write_file(work / "junk.bin", std::string(5000, 'j'));
  std::string whole = slurp(fs::path(QUILLO_TEST_DATA) / "module" / "stored_tree.kez");
  write_file(work / "cut.kez", whole.substr(0, 40000));    // ends in the middle of a file's data
  write_file(work / "short.kez", whole.substr(0, 30));     // ends inside the first file header
  std::string bad_main = whole;
  bad_main[7 + 2] ^= 0x01;  // the main header's type byte: the archive header is damaged
  write_file(work / "bad-main.kez", bad_main);
  // Expected exits for list, test and extract. A file that is no archive gives 2, and a damaged
  // archive gives 3 whether cut in data, cut in a header or with a bad main header. An intact
  // archive gives 0, and an unsupported method gives 1 for test and extract but 0 for list.
  struct Case {
    std::string archive;
    int list, test, extract;
  } cases[] = {
      {"junk.bin", 2, 2, 2},
      {conformance("header_length_short").string(), 3, 3, 3},
      {"cut.kez", 3, 3, 3},
      {"short.kez", 3, 3, 3},
      {"bad-main.kez", 3, 3, 3},
      {conformance("stored_tree").string(), 0, 0, 0},
      {conformance("method_unsupported").string(), 0, 1, 1},  // a warning that is no damage
  };
  for (const Case& c : cases) {
    // Cleared so that each extract starts in an empty folder.
    fs::remove_all(work / "out");
    EXPECT_EQ(kez({"list", c.archive}, work).exit, c.list) << c.archive;
    EXPECT_EQ(kez({"test", c.archive}, work).exit, c.test) << c.archive;
    EXPECT_EQ(kez({"extract", "-C", "out", c.archive}, work).exit, c.extract) << c.archive;
  }
}

TEST(KezRelease, ExistingFilesWithoutATerminal) {
  fs::path work = temp_folder();
  write_file(work / "app" / "a.txt", "new");
  ASSERT_EQ(kez({"create", "-o", "a.kez", "app"}, work).exit, 0);
  struct Case {
    const char* option;
    int exit;
    const char* content;
  } cases[] = {
      {nullptr, 255, "old"},
      {"--skip", 0, "old"},
      {"--overwrite", 0, "new"},
  };
  // Old content is put in the way first, so every extract meets an existing file. Without an
  // option kez exits 255 and keeps it, --skip keeps it and succeeds, and --overwrite replaces it.
  for (const Case& c : cases) {
    write_file(work / "out" / "app" / "a.txt", "old");
    std::vector<std::string> args = {"extract", "-C", "out", "a.kez"};
    // The option goes right after the word extract.
    if (c.option) args.insert(args.begin() + 1, c.option);
    KezRun r = kez(args, work);
    EXPECT_EQ(r.exit, c.exit) << (c.option ? c.option : "no option") << r.err;
    EXPECT_EQ(slurp(work / "out" / "app" / "a.txt"), c.content);
    // Only the case without an option must tell the user which option to give.
    if (!c.option) {
      EXPECT_NE(r.err.find("app/a.txt exists and there is no terminal to ask whether to replace it (give --overwrite "
                           "or --skip)"),
                std::string::npos)
          << r.err;
    }
  }
  // An encrypted archive with no password and nobody to ask for it.
  ASSERT_EQ(kez({"create", "-o", "e.kez", "--password", "pw", "--encrypt-headers", "app"}, work).exit, 0);
  // Testing the encrypted archive without --password and with no terminal ends with 255 and names
  // the option to give.
  KezRun r = kez({"test", "e.kez"}, work);
  EXPECT_EQ(r.exit, 255);
  EXPECT_NE(r.err.find("needs a password and there is no terminal to ask for it (give --password)"), std::string::npos)
      << r.err;
}

TEST(KezRelease, CommentPrintsTheScript) {
  fs::path work = temp_folder();
  write_file(work / "app" / "a.txt", "a");
  // CRLF line ends and non-ASCII text in the first line make the comparison check that the bytes
  // come back unchanged.
  std::string script = "; 安装脚本\r\nTitle=Quillo Demo\r\nPath=Quillo Demo\r\nOverwrite\r\n";
  write_file(work / "script.txt", script);
  ASSERT_EQ(kez({"create", "-o", "a.kez", "--comment", "script.txt", "app"}, work).exit, 0);
  KezRun r = kez({"comment", "a.kez"}, work);
  EXPECT_EQ(r.exit, 0);
  // The comment is printed exactly, with nothing added before or after it.
  EXPECT_EQ(r.out, script);
  // An archive without a script prints nothing.
  r = kez({"comment", conformance("stored_tree").string()}, work);
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.out, "");
}

TEST(KezRelease, NamesThatMeetOnWindows) {
  struct Case {
    std::vector<const char*> files;
    std::vector<const char*> warnings;
  } cases[] = {
      {{"site/index.html", "site/Index.html"}, {"site/Index.html and site/index.html are one and the same name"}},
      {{"site/Docs/x", "site/docs/x", "site/docs/y"}, {"site/Docs and site/docs are one and the same name"}},
      {{"site/notes", "site/notes."},
       {"site/notes.: Windows drops the dots and blanks", "site/notes and site/notes. are one and the same name"}},
      {{"site/trail "}, {"site/trail : Windows drops the dots and blanks"}},
      {{"site/CON.txt", "site/lpt1", "site/com10"}, {"site/CON.txt: CON.txt is a device name", "site/lpt1: lpt1 is a device name"}},
      {{"site/Straße", "site/STRASSE", "site/ÉTÉ", "site/été", "site/Жук", "site/жук"},
       {"site/ÉTÉ and site/été are one", "site/Жук and site/жук are one"}},
      {{"site/a.txt", "site/b.txt", "site/readme"}, {}},
  };
  // Each case gets a fresh folder, and each file holds its own name as its content.
  for (const Case& c : cases) {
    fs::path work = temp_folder();
    for (const char* f : c.files) write_file(work / f, f);
    KezRun warned = kez({"create", "-o", "a.kez", "site"}, work);
    EXPECT_EQ(warned.exit, 0) << c.files[0];
    size_t lines = 0;
    // The count of stderr lines must equal the count of warnings, so each warning is one line and
    // nothing else is printed. By these counts, com10 and the Straße/STRASSE pair raise no
    // warning.
    for (char ch : warned.err) lines += ch == '\n';
    EXPECT_EQ(lines, c.warnings.size()) << warned.err;
    for (const char* w : c.warnings) EXPECT_NE(warned.err.find("kez: warning: " + std::string(w)), std::string::npos) << warned.err;
    // Warnings alone do not stop the archive from being made.
    EXPECT_TRUE(fs::exists(work / "a.kez"));

    // With --windows-names error, the same clashes fail with exit 1 and no archive, while a clean
    // tree still packs.
    KezRun refused = kez({"create", "-o", "b.kez", "--windows-names", "error", "site"}, work);
    EXPECT_EQ(refused.exit, c.warnings.empty() ? 0 : 1) << refused.err;
    EXPECT_EQ(fs::exists(work / "b.kez"), c.warnings.empty());
    // kez sfx checks the same way.
    KezRun sfx = kez({"sfx", "--module", pe_data("fixture.dll").string(), "-o", "s.exe", "--windows-names", "error",
                      "site"},
                     work);
    EXPECT_EQ(sfx.exit, c.warnings.empty() ? 0 : 1) << sfx.err;
  }
}

TEST(KezRelease, InstallerIdentity) {
  fs::path work = temp_folder();
  write_file(work / "app" / "a.txt", "alpha");
  std::string module = pe_data("fixture.dll").string();
  struct Case {
    std::vector<std::string> options;
    int exit;
    const char* error;
  } cases[] = {
      {{"--language", "zh"}, 0, ""},
      {{"--language", "en"}, 2, "is not the English module (quillo-sfx-en.exe)"},
      {{"--language", "fr"}, 2, "unknown language 'fr'"},
      {{"--product-version", "1.2"}, 2, "version information needs --product-name"},
      {{"--product-name", "X", "--product-version", "1.2.x"}, 2, "the version must be"},
      {{"--icon", pe_data("fixture.rc").string()}, 2, "not an icon file"},
      {{"--sign-cert", "c.pem"}, 2, "--sign-cert and --sign-key go together"},
      {{"--product-name", "Quillo Demo", "--product-version", "2.5.1", "--icon", pe_data("two.ico").string()}, 0, ""},
  };
  // Each case builds s.exe from the fixture module, checks the status and message, and removes the
  // installer again.
  for (const Case& c : cases) {
    std::vector<std::string> args = {"sfx", "--module", module, "-o", "s.exe"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("app");
    KezRun r = kez(args, work);
    EXPECT_EQ(r.exit, c.exit) << c.options[0] << ": " << r.err;
    // An empty expected error always matches, since finding an empty string returns 0.
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    // Only installers that were actually made are tested as archives.
    if (c.exit == 0) {
      EXPECT_EQ(kez({"test", "s.exe"}, work).exit, 0) << c.options[0];
    }
    fs::remove(work / "s.exe");
  }
  // A module that grows past the half megabyte in which an installer finds its archive.
  std::string big_icon;
  {
    // An icon file with one image: the 14 listed bytes are the 6-byte header and the start of the
    // 16-byte entry. The two put32 values add the image size 600000 and the offset 22, where the
    // data begins right after the 22 header bytes.
    Bytes ico = {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 32, 0};
    put32(ico, 600000);
    put32(ico, 22);
    big_icon.assign(ico.begin(), ico.end());
    // The 600000 image bytes alone exceed the 524272-byte window named in the expected error.
    big_icon += std::string(600000, 'i');
  }
  write_file(work / "big.ico", big_icon);
  KezRun big = kez({"sfx", "--module", module, "-o", "s.exe", "--icon", "big.ico", "app"}, work);
  EXPECT_EQ(big.exit, 2);
  EXPECT_NE(big.err.find("finds its archive only within the first 524272 bytes"), std::string::npos) << big.err;
  // A refused installer leaves no output file.
  EXPECT_FALSE(fs::exists(work / "s.exe"));
}

TEST(KezRelease, SignedInstallers) {
  // Both tools run as shell commands below, so the test is skipped when either is missing from
  // PATH.
  if (!have("osslsigncode") || !have("openssl")) GTEST_SKIP() << "needs osslsigncode and openssl";
  fs::path work = temp_folder();
  write_file(work / "app" / "a.txt", "alpha");
  // Makes a self-signed certificate and an unencrypted key in work, valid for two days. The same
  // certificate then serves as the CA when verifying.
  ASSERT_EQ(std::system(("cd " + shell_quoted(work.string()) +
                         " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 "
                         "-subj /CN=Quillo >/dev/null 2>&1")
                            .c_str()),
            0);
  std::string module = pe_data("fixture.dll").string();
  KezRun signed_run = kez({"sfx", "--module", module, "-o", "s.exe", "--product-name", "Quillo Demo", "--sign-cert",
                           "cert.pem", "--sign-key", "key.pem", "app"},
                          work);
  ASSERT_EQ(signed_run.exit, 0) << signed_run.err;
  // osslsigncode must accept the installer's signature against that certificate.
  EXPECT_EQ(std::system(("cd " + shell_quoted(work.string()) + " && osslsigncode verify -CAfile cert.pem -in s.exe >/dev/null 2>&1").c_str()), 0);
  // The signed installer must still be a working archive for list, test and extract.
  KezRun listed = kez({"list", "s.exe"}, work);
  EXPECT_EQ(listed.exit, 0);
  EXPECT_NE(listed.out.find("app/a.txt"), std::string::npos);
  EXPECT_EQ(kez({"test", "s.exe"}, work).exit, 0);
  EXPECT_EQ(kez({"extract", "-C", "out", "s.exe"}, work).exit, 0);
  EXPECT_EQ(slurp(work / "out" / "app" / "a.txt"), "alpha");

  // A module that is signed itself: its signature cannot hold for the installer and goes;
  // the installer gets its own.
  ASSERT_EQ(std::system(("cd " + shell_quoted(work.string()) + " && osslsigncode sign -certs cert.pem -key key.pem -in " +
                         shell_quoted(module) + " -out signed-module.dll >/dev/null 2>&1")
                            .c_str()),
            0);
  for (bool sign : {false, true}) {
    // This module now carries a signature of its own.
    std::vector<std::string> args = {"sfx", "--module", "signed-module.dll", "-o", "m.exe", "app"};
    // The signing options go before the final input name.
    if (sign) args.insert(args.end() - 1, {"--sign-cert", "cert.pem", "--sign-key", "key.pem"});
    ASSERT_EQ(kez(args, work).exit, 0) << sign;
    std::string verify = "cd " + shell_quoted(work.string()) + " && osslsigncode verify -CAfile cert.pem -in m.exe 2>&1";
    std::string text;
    // popen captures verify's output, stderr included through 2>&1, since the result is judged by
    // its text.
    if (FILE* p = popen(verify.c_str(), "r")) {
      char b[4096];
      size_t n;
      while ((n = std::fread(b, 1, sizeof(b), p)) > 0) text.append(b, n);
      pclose(p);
    }
    // Unsigned, the module's old signature must be gone; signed, the installer's new signature
    // must verify.
    if (sign) {
      EXPECT_NE(text.find("Signature verification: ok"), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find("No signature found"), std::string::npos) << text;
    }
    EXPECT_EQ(kez({"test", "m.exe"}, work).exit, 0) << sign;
  }

  // A signing command of one's own: {in} and {out}, in place, and a failing one.
  struct Case {
    const char* command;
    int exit;
  } cases[] = {
      {"cp {in} {out}", 0},
      {"osslsigncode sign -certs cert.pem -key key.pem -in {in} -out {out}", 0},
      {"touch", 0},  // signs the installer in place
      {"false", 1},
  };
  // A command that succeeds must leave c.exe that passes test. One that fails, such as false,
  // gives exit 1 and no c.exe, and no case may leave c.exe.unsigned.tmp behind.
  for (const Case& c : cases) {
    KezRun r = kez({"sfx", "--module", module, "-o", "c.exe", "--sign-command", c.command, "app"}, work);
    EXPECT_EQ(r.exit, c.exit) << c.command << ": " << r.err;
    EXPECT_EQ(fs::exists(work / "c.exe"), c.exit == 0) << c.command;
    EXPECT_FALSE(fs::exists(work / "c.exe.unsigned.tmp")) << c.command;
    if (c.exit == 0) {
      EXPECT_EQ(kez({"test", "c.exe"}, work).exit, 0) << c.command;
    }
    fs::remove(work / "c.exe");
  }
}

#endif
