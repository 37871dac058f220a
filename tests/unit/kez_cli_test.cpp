// The packer as a user runs it: kez create, then kez list.
#include <gtest/gtest.h>

#if defined(QUILLO_KEZ) && !defined(_WIN32)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "archive/comment.h"
#include "archive_fixtures.h"
#include "kez_run.h"
#include "platform/memory.h"

using namespace fixtures;
namespace fs = std::filesystem;

namespace {

using kezrun::KezRun;
using kezrun::slurp;

// Runs the packer with the given folder as its working directory, leaving the other two run
// settings at {} and false; callers read exit, out and err from the returned KezRun.
KezRun kez(const std::vector<std::string>& args, const fs::path& cwd) { return kezrun::run_kez(args, {cwd, {}, false}); }

// Creates the parent folders first, so nested paths such as tree/a/b/c/deep.txt need no separate
// setup. The stream is binary, so the "\r\n" in the script files reaches the disk unchanged.
void write_file(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// Both entries of times are the same, so the access and the modification time are set together.
// The ASSERT only returns from this helper; the calling test continues after a failure.
void set_mtime(const fs::path& p, int64_t seconds, long nanoseconds) {
  timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// One field per whitespace-separated column of an entry line. The date and time columns are read
// separately and joined into mtime.
struct Row {
  std::string kind, size, packed, method, version, attributes, mtime, flags, name;
};

// The entry lines of a listing, by name.
std::map<std::string, Row> rows_of(const std::string& listing) {
  // Keyed by name, so a repeated name keeps only its last line. std::map also sorts the keys by
  // byte value, which fixes the order the tests compare against.
  std::map<std::string, Row> rows;
  std::istringstream in(listing);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    Row r;
    std::string date, time;
    // Lines whose first word is not file, folder or sub are skipped, such as the "Signature at
    // offset" and "Archive flags" lines.
    if (!(f >> r.kind) || (r.kind != "file" && r.kind != "folder" && r.kind != "sub")) continue;
    f >> r.size >> r.packed >> r.method >> r.version >> r.attributes >> date >> time >> r.flags;
    r.mtime = date + " " + time;
    // The name is the rest of the line after leading blanks, so a name containing spaces, such as
    // "empty folder", stays whole.
    std::getline(f >> std::ws, r.name);
    rows[r.name] = r;
  }
  return rows;
}

// Gives the text the listing should print for a Unix time. For example, 1600000000 s and 123456789
// ns give 16000000001234567 units of 100 ns before the fixed offset is added; the last 89 ns are
// dropped, matching the archive's precision.
std::string local_time_text(int64_t seconds, long nanoseconds) {
  FileTime t = static_cast<FileTime>(seconds * 10000000 + nanoseconds / 100) + 116444736000000000ull;
  TimeStamp s = from_file_time(t);
  char b[64];
  // The text must match the listing's mtime column character for character: date, time and a
  // seven-digit remainder.
  std::snprintf(b, sizeof(b), "%04u-%02u-%02u %02u:%02u:%02u.%07u", s.year, s.month, s.day, s.hour, s.minute, s.second,
                s.remainder);
  return b;
}

// Counts newline characters, so a message of exactly one line must end with exactly one '\n'. Text
// without a newline counts as 0.
int lines_of(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

}  // namespace

TEST(KezCli, CreateThenListRoundTripsATree) {
  fs::path work = temp_folder();
  fs::path tree = work / "tree";
  write_file(tree / "a" / "b" / "c" / "deep.txt", "deep data\n");
  write_file(tree / "empty.bin", "");
  write_file(tree / "中文" / "文件.txt", "CJK name");
  write_file(tree / "emoji_😀.txt", "smile");
  write_file(tree / "ro.txt", "read only");
  fs::create_directories(tree / "empty_folder");
  // Makes ro.txt read-only, which the listing should show as 0x00000021 instead of deep.txt's
  // 0x00000020.
  ASSERT_EQ(chmod((tree / "ro.txt").c_str(), 0444), 0);
  set_mtime(tree / "a" / "b" / "c" / "deep.txt", 1600000000, 123456789);
  // 500 ns is five units of 100 ns, so it survives the archive's precision and shows up in the
  // expected time.
  set_mtime(tree / "emoji_😀.txt", 1600000001, 500);
  set_mtime(tree / "empty.bin", 1000000000, 0);
  write_file(work / "script.txt", "Title=Test\r\nSetup=run.exe\r\n");

  // The --comment file is stored as the sub entry named CMT. With the store method, packed and
  // unpacked sizes are equal.
  KezRun create = kez({"create", "-o", "out.kez", "--comment", "script.txt", "--method", "store", "tree"}, work);
  ASSERT_EQ(create.exit, 0) << create.err;
  EXPECT_EQ(create.err, "");

  KezRun list = kez({"list", "out.kez"}, work);
  ASSERT_EQ(list.exit, 0) << list.err;
  // A bare archive starts at offset 0; compare this with the module case below.
  EXPECT_NE(list.out.find("Signature at offset 0"), std::string::npos);
  std::map<std::string, Row> rows = rows_of(list.out);
  std::vector<std::string> names;
  for (const auto& r : rows) names.push_back(r.first);
  // The order is the std::map's byte order. "CMT" comes before "tree" because upper-case letters
  // sort first, and the multi-byte CJK names sort after every ASCII name.
  std::vector<std::string> expected = {"CMT", "tree", "tree/a", "tree/a/b", "tree/a/b/c", "tree/a/b/c/deep.txt",
                                       "tree/emoji_😀.txt", "tree/empty.bin", "tree/empty_folder", "tree/ro.txt",
                                       "tree/中文", "tree/中文/文件.txt"};
  EXPECT_EQ(names, expected);

  const Row& deep = rows["tree/a/b/c/deep.txt"];
  EXPECT_EQ(deep.kind, "file");
  // "deep data\n" is 10 bytes, and stored data packs to the same 10.
  EXPECT_EQ(deep.size, "10");
  EXPECT_EQ(deep.packed, "10");
  EXPECT_EQ(deep.method, "stored");
  EXPECT_EQ(deep.attributes, "0x00000020");
  EXPECT_EQ(deep.mtime, local_time_text(1600000000, 123456789));
  EXPECT_EQ(rows["tree/emoji_😀.txt"].mtime, local_time_text(1600000001, 500));
  EXPECT_EQ(rows["tree/emoji_😀.txt"].flags, "file,unicode");
  EXPECT_EQ(rows["tree/empty.bin"].size, "0");
  EXPECT_EQ(rows["tree/empty.bin"].mtime, local_time_text(1000000000, 0));
  EXPECT_EQ(rows["tree/ro.txt"].attributes, "0x00000021");
  EXPECT_EQ(rows["tree/中文"].kind, "folder");
  EXPECT_EQ(rows["tree/中文"].attributes, "0x00000010");
  // "CJK name" is 8 bytes.
  EXPECT_EQ(rows["tree/中文/文件.txt"].size, "8");
  EXPECT_EQ(rows["CMT"].kind, "sub");

  char* text = nullptr;
  int size = 0;
  // The returned text is freed with mem_free. The reader can set the shared exit status, so that
  // status is reset afterwards.
  read_script_comment((work / "out.kez").c_str(), &text, &size);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), "Title=Test\r\nSetup=run.exe\r\n");
  mem_free(text);
  reset_exit_status();

  // Behind a module: the same listing, found at the module's size.
  std::string module(70000, '\xCC');
  // Puts 70000 filler bytes in front of the archive. The listing must then find the signature at
  // offset 70000 and report the same number of rows.
  write_file(work / "setup.exe", module + slurp(work / "out.kez"));
  KezRun behind = kez({"list", "setup.exe"}, work);
  ASSERT_EQ(behind.exit, 0) << behind.err;
  EXPECT_NE(behind.out.find("Signature at offset 70000"), std::string::npos);
  EXPECT_EQ(rows_of(behind.out).size(), rows.size());
  // Restores write permission on the source file.
  chmod((tree / "ro.txt").c_str(), 0644);
}

// Each argument is stored under its last path component. So deep/er/pkg becomes pkg, and
// deep/single.txt becomes single.txt.
TEST(KezCli, PathsAreStoredRelativeToTheirParent) {
  fs::path work = temp_folder();
  write_file(work / "deep" / "er" / "pkg" / "x.txt", "x");
  write_file(work / "deep" / "single.txt", "s");
  // The --output=value form is accepted as well as -o value.
  KezRun create = kez({"create", "--output=two.kez", "deep/er/pkg", "deep/single.txt"}, work);
  ASSERT_EQ(create.exit, 0) << create.err;
  std::map<std::string, Row> rows = rows_of(kez({"list", "two.kez"}, work).out);
  std::vector<std::string> names;
  for (const auto& r : rows) names.push_back(r.first);
  EXPECT_EQ(names, (std::vector<std::string>{"pkg", "pkg/x.txt", "single.txt"}));

  // "." is stored under the folder's own name, and the archive inside it is left out.
  KezRun here = kez({"create", "-o", "self.kez", "."}, work / "deep" / "er");
  ASSERT_EQ(here.exit, 0) << here.err;
  rows = rows_of(kez({"list", "self.kez"}, work / "deep" / "er").out);
  names.clear();
  for (const auto& r : rows) names.push_back(r.first);
  EXPECT_EQ(names, (std::vector<std::string>{"er", "er/pkg", "er/pkg/x.txt"}));
}

TEST(KezCli, LzMethodWhenBuiltIn) {
  fs::path work = temp_folder();
  std::string text;
  // There are 2000 lines drawn from 37 different numbers, so the text compresses well.
  for (int i = 0; i < 2000; i++) text += "line " + std::to_string(i % 37) + " of a compressible text\n";
  write_file(work / "t" / "a.txt", text);
  write_file(work / "t" / "b.txt", text + "more");
  KezRun create = kez({"create", "-o", "lz.kez", "--method", "lz", "--solid", "--level", "5", "t"}, work);
  // A build without the LZ compressor must refuse with exit 2 and a one-line "not available"
  // message. That case skips the test rather than failing it.
  if (create.exit == 2 && create.err.find("not available") != std::string::npos) {
    EXPECT_EQ(lines_of(create.err), 1);
    GTEST_SKIP() << "the LZ compressor is not part of this build";
  }
  ASSERT_EQ(create.exit, 0) << create.err;
  KezRun list = kez({"list", "lz.kez"}, work);
  ASSERT_EQ(list.exit, 0) << list.err;
  std::map<std::string, Row> rows = rows_of(list.out);
  // The listed method carries the level, so --level 5 shows as lz-5.
  EXPECT_EQ(rows["t/a.txt"].method, "lz-5");
  EXPECT_EQ(rows["t/a.txt"].flags, "file");
  // In a solid archive, the second file is flagged solid but the first is not. The archive header
  // shows flag 0x0008.
  EXPECT_EQ(rows["t/b.txt"].flags, "file,solid");
  EXPECT_NE(list.out.find("Archive flags: 0x0008 solid"), std::string::npos);
}

// Usage errors must exit with 2 and missing input files with 1. Every error must print exactly one
// stderr line that starts with "kez: ".
TEST(KezCli, ErrorsAreOneLineAndANonZeroStatus) {
  fs::path work = temp_folder();
  write_file(work / "junk.bin", std::string(1000, 'j'));
  write_file(work / "f.txt", "f");
  struct Case {
    std::vector<std::string> args;
    int exit;
  } cases[] = {
      {{}, 2},
      {{"explode"}, 2},
      {{"create", "f.txt"}, 2},
      {{"create", "-o", "x.kez"}, 2},
      {{"create", "-o", "x.kez", "--level", "9", "f.txt"}, 2},
      {{"create", "-o", "x.kez", "--method", "zip", "f.txt"}, 2},
      {{"create", "-o", "x.kez", "--bogus", "f.txt"}, 2},
      {{"create", "-o", "x.kez", "--solid", "--method", "store", "f.txt"}, 2},
      {{"create", "-o", "x.kez", "missing.txt"}, 1},
      {{"create", "-o", "x.kez", "--comment", "missing.txt", "f.txt"}, 1},
      {{"list"}, 2},
      {{"list", "missing.kez"}, 2},
      {{"list", "junk.bin"}, 2},
  };
  for (const Case& c : cases) {
    KezRun r = kez(c.args, work);
    // The failure label is the first one or two arguments, or "(none)" for an empty command line.
    std::string what = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(r.exit, c.exit) << what << ": " << r.err;
    EXPECT_EQ(lines_of(r.err), 1) << what << ": " << r.err;
    EXPECT_EQ(r.err.rfind("kez: ", 0), 0u) << what << ": " << r.err;
    // All cases share the same folder. A failing create must leave no x.kez behind, or the check
    // would also fail for every later case.
    EXPECT_FALSE(fs::exists(work / "x.kez")) << what;
  }
  // Help is not an error: it exits 0 and writes the option list to stdout.
  KezRun help = kez({"create", "--help"}, work);
  EXPECT_EQ(help.exit, 0);
  EXPECT_NE(help.out.find("--output"), std::string::npos);
}

TEST(KezCli, ListReportsDamageWithTheReadersExitCode) {
  fs::path work = temp_folder();
  fs::path archive = fs::path(QUILLO_TEST_DATA) / "conformance" / "header_length_short" / "archive.kez";
  KezRun r = kez({"list", archive.string()}, work);
  EXPECT_EQ(r.exit, 3);
  EXPECT_NE(r.err.find("\"???\""), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("before.txt"), std::string::npos);
}

// Files, sizes and modification times (to the 100 ns the archive keeps) of a tree.
std::map<std::string, std::string> tree_state(const fs::path& root) {
  // The state maps each relative path to its type, size, content hash, owner write bit and
  // modification time. Two trees match only if all of these agree.
  std::map<std::string, std::string> state;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st;
    // lstat does not follow links, so a link is neither a folder nor a regular file and is skipped
    // below.
    if (lstat(e.path().c_str(), &st) != 0) continue;
    std::string rel = fs::relative(e.path(), root).string();
    std::ostringstream v;
    if (S_ISDIR(st.st_mode)) {
      v << "dir ";
    } else if (S_ISREG(st.st_mode)) {
      // The size plus a hash of the whole contents stands in for comparing the bytes themselves.
      v << "file " << st.st_size << " " << std::hash<std::string>()(slurp(e.path())) << " ";
      v << ((st.st_mode & S_IWUSR) ? "rw" : "ro") << " ";
    } else {
      continue;  // links are not packed
    }
    // Folders are included too, so folder times must also survive the round trip. tv_nsec/100
    // keeps 100 ns units: for example, 123456789 ns becomes 1234567.
    v << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec / 100;
    state[rel] = v.str();
  }
  return state;
}

TEST(KezCli, CreateThenExtractGivesBackARealTree) {
  fs::path work = temp_folder();
  fs::path tree = work / "tree";
  fs::create_directories(tree);
  // These system folders supply a larger real tree when they exist. Copy errors go into ec and are
  // ignored, and symlinks are skipped.
  for (const char* source : {"/usr/share/common-licenses", "/usr/share/doc/git", "/usr/share/zoneinfo/Europe"}) {
    if (!fs::exists(source)) continue;
    std::error_code ec;
    fs::copy(source, tree / fs::path(source).filename(),
             fs::copy_options::recursive | fs::copy_options::skip_symlinks, ec);
  }
  write_file(tree / "目录" / "文件.txt", "中文");
  write_file(tree / "empty.txt", "");
  write_file(tree / "locked.txt", "read only");
  // 123456700 ns is a whole number of 100 ns units, so the time comes back exactly.
  set_mtime(tree / "locked.txt", 1600000000, 123456700);
  chmod((tree / "locked.txt").c_str(), 0444);
  // This runs after the folder's file has been written, because writing into the folder would
  // change its time again.
  set_mtime(tree / "目录", 1500000000, 999999900);
  // The folder name contains a space and the folder stays empty, so both must be recreated on
  // extraction.
  fs::create_directories(tree / "empty folder");

  // The archive and output paths are absolute. The stored entries still start at "tree", the last
  // component of the argument.
  ASSERT_EQ(kez({"create", "-o", (work / "t.kez").string(), tree.string()}, work).exit, 0);
  KezRun x = kez({"extract", "-C", (work / "out").string(), (work / "t.kez").string()}, work);
  ASSERT_EQ(x.exit, 0) << x.err;
  EXPECT_EQ(tree_state(work / "out" / "tree"), tree_state(tree));
  KezRun t = kez({"test", (work / "t.kez").string()}, work);
  EXPECT_EQ(t.exit, 0) << t.err;
  // Both copies get write permission back once the comparison is done.
  chmod((work / "out" / "tree" / "locked.txt").c_str(), 0644);
  chmod((tree / "locked.txt").c_str(), 0644);
}

TEST(KezCli, SfxAppendsTheArchiveToTheModule) {
  fs::path work = temp_folder();
  // The module holds no archive data, so the archive appended after it must start at offset 70000.
  std::string module(70000, 'M');  // any executable part: the archive is found behind it
  write_file(work / "module.exe", module);
  write_file(work / "app" / "a.txt", "alpha");
  write_file(work / "app" / "sub" / "b.txt", "beta");
  KezRun made = kez({"sfx", "--module", (work / "module.exe").string(), "-o", (work / "setup.exe").string(),
                     (work / "app").string()},
                    work);
  ASSERT_EQ(made.exit, 0) << made.err;
  std::string setup = slurp(work / "setup.exe");
  // The module's bytes come first and are unchanged. The temporary archive file must be removed
  // after appending.
  EXPECT_EQ(setup.substr(0, module.size()), module);
  EXPECT_FALSE(fs::exists(work / "setup.exe.archive.tmp"));

  KezRun listed = kez({"list", (work / "setup.exe").string()}, work);
  EXPECT_EQ(listed.exit, 0);
  EXPECT_NE(listed.out.find("70000"), std::string::npos) << listed.out;  // where the archive starts
  EXPECT_NE(listed.out.find("app/sub/b.txt"), std::string::npos) << listed.out;
  KezRun x = kez({"extract", "-C", (work / "out").string(), (work / "setup.exe").string()}, work);
  EXPECT_EQ(x.exit, 0) << x.err;
  EXPECT_EQ(slurp(work / "out" / "app" / "sub" / "b.txt"), "beta");

  // The same with a ready archive.
  ASSERT_EQ(kez({"create", "-o", (work / "app.kez").string(), (work / "app").string()}, work).exit, 0);
  // With --archive, the output must be exactly the module bytes followed by the archive file's
  // bytes.
  ASSERT_EQ(kez({"sfx", "--module", (work / "module.exe").string(), "-o", (work / "setup2.exe").string(), "--archive",
                 (work / "app.kez").string()},
                work)
                .exit,
            0);
  EXPECT_EQ(slurp(work / "setup2.exe"), module + slurp(work / "app.kez"));
}

TEST(KezCli, ExtractExitCodes) {
  fs::path work = temp_folder();
  write_file(work / "not-an-archive.bin", std::string(1000, 'x'));
  struct Case {
    std::vector<std::string> args;
    int exit;
    const char* in_log;
  } cases[] = {
      {{"extract", (work / "missing.kez").string()}, 6, "missing.kez: no such file or directory"},
      {{"extract", (work / "not-an-archive.bin").string()}, 2, "not-an-archive.bin is not an archive"},
      {{"extract", "--bogus", "x"}, 2, "unknown option"},
      {{"extract"}, 2, "no archive"},
      {{"test", (fs::path(QUILLO_TEST_DATA) / "conformance" / "data_crc_error" / "archive.kez").string()}, 3,
       "CRC failed in bad.bin"},
  };
  for (const Case& c : cases) {
    KezRun r = kez(c.args, work);
    EXPECT_EQ(r.exit, c.exit) << c.args[0] << " " << r.err;
    EXPECT_NE(r.err.find(c.in_log), std::string::npos) << r.err;
  }
}

TEST(KezCli, CompressedAndUnicodeCommentsReadBack) {
  fs::path work = temp_folder();
  write_file(work / "app" / "a.txt", "alpha");
  std::string script;
  // The comment mixes CJK text with 100 repeated lines, so it is both Unicode and compressible.
  for (int i = 0; i < 100; i++) script += "Text=安装说明 line " + std::to_string(i % 7) + "\r\n";
  write_file(work / "script.txt", script);
  struct Case {
    const char* method;
    const char* listed;
  } cases[] = {{"store", "stored"}, {"lz", "lz-"}};
  for (const Case& c : cases) {
    fs::path archive = work / (std::string(c.method) + ".kez");
    ASSERT_EQ(kez({"create", "--method", c.method, "--comment", "script.txt", "-o", archive.string(), "app"}, work).exit,
              0);
    KezRun listed = kez({"list", archive.string()}, work);
    std::map<std::string, Row> rows = rows_of(listed.out);
    // Only a prefix is compared, since the lz method is listed with its level appended.
    EXPECT_EQ(rows["CMT"].method.rfind(c.listed, 0), 0u) << c.method << "\n" << listed.out;
    char* text = nullptr;
    int size = 0;
    // Resetting first means exit_code() reflects only this read. Captured stderr is added to the
    // failure message.
    reset_exit_status();
    ::testing::internal::CaptureStderr();
    read_script_comment(archive.c_str(), &text, &size);
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(text, nullptr) << c.method << " " << log;
    // The text is compared with its returned size, not up to a terminating zero.
    EXPECT_EQ(std::string(text, static_cast<size_t>(size)), script) << c.method;
    EXPECT_EQ(exit_code(), 0);
    mem_free(text);
  }
}

// Programs (x86 code, which the packer filters) come back byte for byte, solid or not.
TEST(KezCli, ProgramsRoundTripThroughTheLzMethod) {
  fs::path work = temp_folder();
  fs::path tree = work / "bin";
  fs::create_directories(tree);
  // The packer's own binary, copied as a second program.
  fs::copy_file(QUILLO_KEZ, tree / "kez");
  // This program, cut to 12 MB (more than one segment of the parser): a sanitizer build
  // of it is ten times as large and would only make the test slower.
  std::string program = slurp("/proc/self/exe");
  // 12u << 20 is 12582912 bytes; shorter programs are kept whole.
  program.resize(std::min<size_t>(program.size(), 12u << 20));
  write_file(tree / "unit_tests", program);
  // The empty string means not solid. *solid tests for that empty string, both for the trace name
  // and for whether to add the option.
  for (const char* solid : {"", "--solid"}) {
    SCOPED_TRACE(*solid ? "solid" : "not solid");
    std::vector<std::string> args = {"create", "-o", "p.kez", "--method", "lz", "--level", "3", "bin"};
    if (*solid) args.push_back(solid);
    KezRun create = kez(args, work);
    if (create.exit == 2 && create.err.find("not available") != std::string::npos) GTEST_SKIP();
    ASSERT_EQ(create.exit, 0) << create.err;
    EXPECT_EQ(kez({"test", "p.kez"}, work).exit, 0);
    // Clears the previous pass's output, so old files cannot pass the comparison.
    fs::remove_all(work / "out");
    KezRun x = kez({"extract", "-C", (work / "out").string(), "p.kez"}, work);
    ASSERT_EQ(x.exit, 0) << x.err;
    EXPECT_EQ(slurp(work / "out" / "bin" / "kez"), slurp(tree / "kez"));
    EXPECT_EQ(slurp(work / "out" / "bin" / "unit_tests"), slurp(tree / "unit_tests"));
    // Removed so that the next pass creates a fresh archive.
    fs::remove(work / "p.kez");
  }
}

// Encrypted data, and encrypted headers as well: the right password gives the tree back,
// a wrong one gives exit code 3 and leaves no file with encrypted data behind.
TEST(KezCli, PasswordProtectedArchives) {
  fs::path work = temp_folder();
  fs::path tree = work / "tree";
  // The size is 1048581 bytes, which is not a multiple of any power-of-two block size.
  std::string big((1 << 20) + 5, '\0');  // more than one piece of the stored path, not whole blocks
  // The content is computed from each byte's index, so the same data is produced on every run.
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  write_file(tree / "big.bin", big);
  write_file(tree / "secret-name.txt", "plain words that must not show");
  write_file(tree / "目录" / "文件.txt", "中文");
  write_file(tree / "empty.txt", "");
  write_file(work / "script.txt", "Title=Encrypted\n");

  struct Case {
    std::vector<std::string> options;
    bool headers;
  } cases[] = {
      {{"--method", "store", "--comment", "script.txt"}, false},
      {{"--method", "lz"}, false},
      {{"--method", "lz", "--solid"}, false},
      {{"--method", "store", "--encrypt-headers"}, true},
      {{"--method", "lz", "--solid", "--encrypt-headers"}, true},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& o : c.options) label += o + " ";
    SCOPED_TRACE(label);
    // The password contains spaces, so it must pass through as a single argument.
    std::vector<std::string> args = {"create", "-o", "e.kez", "--password", "pass word 1"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("tree");
    KezRun made = kez(args, work);
    // Cases that need a compressor this build lacks are skipped one by one with continue.
    if (made.exit == 2 && made.err.find("not available") != std::string::npos) continue;
    ASSERT_EQ(made.exit, 0) << made.err;
    std::string packed = slurp(work / "e.kez");
    // File contents must never appear in clear text. A file name is hidden only when headers are
    // encrypted.
    EXPECT_EQ(packed.find("plain words"), std::string::npos);
    EXPECT_EQ(packed.find("secret-name") == std::string::npos, c.headers);

    fs::remove_all(work / "out");
    KezRun x = kez({"extract", "-p", "pass word 1", "-C", (work / "out").string(), "e.kez"}, work);
    ASSERT_EQ(x.exit, 0) << x.err;
    EXPECT_EQ(tree_state(work / "out" / "tree"), tree_state(tree));

    KezRun listed = kez({"list", "-p", "pass word 1", "e.kez"}, work);
    EXPECT_EQ(listed.exit, 0) << listed.err;
    std::map<std::string, Row> rows = rows_of(listed.out);
    EXPECT_NE(rows["tree/big.bin"].flags.find("encrypted"), std::string::npos) << listed.out;
    EXPECT_EQ(rows["tree/big.bin"].size, std::to_string(big.size()));
    // The empty file is not flagged encrypted, while big.bin is and still shows its real size.
    EXPECT_EQ(rows["tree/empty.txt"].flags.find("encrypted"), std::string::npos) << listed.out;
    if (c.headers) {
      EXPECT_NE(listed.out.find("encrypted-headers"), std::string::npos);
    }
    // The script comment must stay readable without the password when the headers are not
    // encrypted.
    if (std::find(c.options.begin(), c.options.end(), "--comment") != c.options.end()) {
      // The script stays readable in front of encrypted file data.
      char* text = nullptr;
      int size = 0;
      reset_exit_status();
      read_script_comment((work / "e.kez").c_str(), &text, &size);
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(std::string(text, static_cast<size_t>(size)), "Title=Encrypted\n");
      EXPECT_EQ(exit_code(), 0);
      mem_free(text);
    }

    fs::remove_all(work / "out");
    // A wrong password exits with 3, and neither big.bin nor secret-name.txt may be left in the
    // output.
    KezRun wrong = kez({"extract", "-p", "pass word 2", "-C", (work / "out").string(), "e.kez"}, work);
    EXPECT_EQ(wrong.exit, 3) << wrong.err;
    EXPECT_NE(wrong.err.find("wrong password"), std::string::npos) << wrong.err;
    EXPECT_FALSE(fs::exists(work / "out" / "tree" / "big.bin"));
    EXPECT_FALSE(fs::exists(work / "out" / "tree" / "secret-name.txt"));
    EXPECT_EQ(kez({"test", "-p", "pass word 2", "e.kez"}, work).exit, 3);
  }

  KezRun no_password = kez({"create", "-o", "x.kez", "--encrypt-headers", "tree"}, work);
  EXPECT_EQ(no_password.exit, 2);
  EXPECT_NE(no_password.err.find("--encrypt-headers needs --password"), std::string::npos) << no_password.err;
  // A 127-character password is rejected with usage exit 2.
  EXPECT_EQ(kez({"create", "-o", "x.kez", "--password", std::string(127, 'p'), "tree"}, work).exit, 2);
  // The module finds no script behind encrypted headers.
  KezRun hidden_script =
      kez({"create", "-o", "x.kez", "-p", "x", "--encrypt-headers", "--comment", "script.txt", "tree"}, work);
  EXPECT_EQ(hidden_script.exit, 2);
  EXPECT_NE(hidden_script.err.find("--comment"), std::string::npos) << hidden_script.err;
}


// Archives split into volumes: every volume within its size, the set extracts from its
// first volume, and an installer's volumes follow the installer's name.
TEST(KezCli, VolumesRoundTrip) {
  fs::path work = temp_folder();
  fs::path tree = work / "tree";
  // A 32-bit xorshift generator fills the buffer with bytes that do not compress, so the data has
  // to span several volumes.
  std::string noise(100000, '\0');  // does not compress
  uint32_t state = 2463534242u;
  for (char& ch : noise) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    ch = static_cast<char>(state >> 24);
  }
  write_file(tree / "noise.bin", noise);
  std::string text;
  for (int i = 0; i < 3000; i++) text += "line " + std::to_string(i * 7 % 1000) + "\n";
  write_file(tree / "sub" / "text.txt", text);
  write_file(tree / "empty.txt", "");

  struct Case {
    std::vector<std::string> options;
  } cases[] = {
      {{"--method", "store"}},
      {{"--method", "lz", "--solid"}},
      {{"--method", "store", "-p", "pw", "--encrypt-headers"}},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& o : c.options) label += o + " ";
    SCOPED_TRACE(label);
    fs::remove_all(work / "v");
    fs::create_directories(work / "v");
    // Every file in v, whether first or continuation volume, must be at most 16384 bytes, so "16k"
    // means 16 × 1024.
    std::vector<std::string> args = {"create", "-o", "v/set.kez", "--volume-size", "16k"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("tree");
    KezRun made = kez(args, work);
    if (made.exit == 2 && made.err.find("not available") != std::string::npos) continue;
    ASSERT_EQ(made.exit, 0) << made.err;
    // The first continuation volume is named set.k00, next to set.kez.
    ASSERT_TRUE(fs::exists(work / "v" / "set.k00"));
    for (const auto& e : fs::directory_iterator(work / "v")) EXPECT_LE(fs::file_size(e.path()), 16384u) << e.path();

    std::vector<std::string> password;
    // Extraction and listing reuse the password only for the case that was created with -p.
    if (std::find(c.options.begin(), c.options.end(), "-p") != c.options.end()) password = {"-p", "pw"};
    std::vector<std::string> x_args = {"extract", "-C", (work / "out").string()};
    x_args.insert(x_args.end(), password.begin(), password.end());
    x_args.push_back("v/set.kez");
    fs::remove_all(work / "out");
    KezRun x = kez(x_args, work);
    ASSERT_EQ(x.exit, 0) << x.err;
    EXPECT_EQ(tree_state(work / "out" / "tree"), tree_state(tree));

    std::vector<std::string> l_args = {"list"};
    l_args.insert(l_args.end(), password.begin(), password.end());
    // Listing a continuation volume on its own reports that its first entry continues from an
    // earlier volume.
    l_args.push_back("v/set.k00");
    KezRun listed = kez(l_args, work);
    EXPECT_NE(listed.out.find("continued-from-previous"), std::string::npos) << listed.out;

    // Without its last volume the set ends with the entry that needed it.
    std::string last;
    // The last volume is the name that sorts highest among those other than set.kez; for example,
    // set.k01 sorts after set.k00.
    for (const auto& e : fs::directory_iterator(work / "v"))
      if (e.path().filename().string() != "set.kez" && e.path().filename().string() > last)
        last = e.path().filename().string();
    ASSERT_FALSE(last.empty());
    fs::remove(work / "v" / last);
    fs::remove_all(work / "out");
    KezRun cut = kez(x_args, work);
    EXPECT_NE(cut.exit, 0) << cut.err;
    // Extraction without that volume must fail and report the missing volume.
    EXPECT_NE(cut.err.find("A required volume is missing"), std::string::npos) << cut.err;
  }

  write_file(work / "module.exe", std::string(70000, 'M'));
  // An installer's volumes are named after the output, as setup.k00, and not after a temporary
  // archive name.
  KezRun made = kez({"sfx", "--module", "module.exe", "-o", "setup.exe", "--volume-size", "32k", "tree"}, work);
  ASSERT_EQ(made.exit, 0) << made.err;
  EXPECT_TRUE(fs::exists(work / "setup.k00"));
  EXPECT_FALSE(fs::exists(work / "setup.exe.archive.k00"));
  fs::remove_all(work / "out");
  KezRun x = kez({"extract", "-C", (work / "out").string(), "setup.exe"}, work);
  ASSERT_EQ(x.exit, 0) << x.err;
  EXPECT_EQ(tree_state(work / "out" / "tree"), tree_state(tree));

  // A volume size of 100 and an unknown suffix such as 12q are both usage errors with exit 2.
  EXPECT_EQ(kez({"create", "-o", "x.kez", "--volume-size", "100", "tree"}, work).exit, 2);
  EXPECT_EQ(kez({"create", "-o", "x.kez", "--volume-size", "12q", "tree"}, work).exit, 2);
}

#endif
