// The extraction run over stored archives: trees, times and attributes come back, and
// every failure gives its message and exit code. Runs natively and under Wine, where it
// exercises the Windows file layer for real.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/report.h"
#include "archive_fixtures.h"
#include "encode/archive_writer.h"
#include "extract_audit_support.h"
#include "extract/extraction.h"
#include "platform/file.h"
#include "platform/scan.h"
#include "platform/system.h"
#include "platform/text.h"
#include "ui/catalogue.h"
#include "ui/console/console_hooks.h"

namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::Entry;
using namespace extract_support;

namespace {

// Writes an archive of the given entries through the packer's writer.
struct TreeEntry {
  // The archive name, with backslashes between folders as the archive stores them; child turns
  // them into the destination's own separators.
  std::u16string name;
  std::string data;
  bool folder = false;
  // 0x20 is the archive attribute; write_archive ignores this field for folders and writes 0x10
  // instead.
  uint32_t attributes = 0x20;
  // Compared after extraction with the time the file system reports for the output.
  TimeStamp mtime;
};

// The writer is begun on the open stream, fed every entry in order and finished before the stream
// is closed. Folders carry no data; files read theirs from a MemorySource over the entry's string.
std::string write_archive(const std::vector<TreeEntry>& entries) {
  fs::path p = fixtures::temp_folder() / "tree.kez";
  std::FILE* f = std::fopen(p.string().c_str(), "wb");
  ArchiveWriter w;
  WriterOptions o;
  EXPECT_TRUE(w.begin(f, o));
  for (const TreeEntry& t : entries) {
    EntryInfo info;
    info.name = t.name;
    info.is_folder = t.folder;
    info.attributes = t.folder ? 0x10 : t.attributes;
    info.size = t.data.size();
    info.mtime = t.mtime;
    if (t.folder) {
      EXPECT_TRUE(w.add_folder(info));
    } else {
      MemorySource src(reinterpret_cast<const uint8_t*>(t.data.data()), t.data.size());
      EXPECT_TRUE(w.add_file(info, src)) << w.error();
    }
  }
  EXPECT_TRUE(w.finish());
  std::fclose(f);
  return p.string();
}

// Builds a TimeStamp field by field; rem is the part below the second, which the cases take from 0
// up to 9999999.
TimeStamp time_of(uint32_t y, uint32_t mo, uint32_t d, uint32_t h, uint32_t mi, uint32_t s, uint32_t rem) {
  TimeStamp t;
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  t.remainder = rem;
  return t;
}

// Maps an archive name under dest: u"docs\readme.txt" becomes dest / "docs/readme.txt".
fs::path child(const fs::path& dest, const std::u16string& name) {
  std::u16string n = name;
  for (char16_t& c : n)
    if (c == u'\\') c = u'/';
  return dest / fs::path(n);
}

}  // namespace

TEST(Extraction, StoredTreeComesBackWithTimesAndAttributes) {
  // Bytes that follow their position, so a chunk written twice or out of place shows in the
  // content comparison.
  std::string big(200000, '\0');
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 7 + i / 251);
  // The cases take a leap day, remainders of 0, 1 and 9999999, a name outside the Basic
  // Multilingual Plane and a read-only file. Folders come after the files inside them, so writing
  // those files cannot move the times the folder entries set.
  std::vector<TreeEntry> tree = {
      {u"docs\\readme.txt", "read me\r\n", false, 0x20, time_of(2021, 3, 4, 5, 6, 7, 1234567)},
      {u"docs\\目录\\文件.txt", "中文内容", false, 0x20, time_of(2019, 12, 31, 23, 59, 58, 9999999)},
      {u"emoji \U0001F600.txt", "smile", false, 0x20, time_of(2020, 2, 29, 12, 0, 0, 1)},
      {u"empty.txt", "", false, 0x20, time_of(2000, 1, 1, 0, 0, 0, 0)},
      {u"locked.txt", "read only", false, 0x21, time_of(2015, 6, 7, 8, 9, 10, 5000000)},
      {u"big.bin", big, false, 0x20, time_of(2010, 10, 10, 10, 10, 10, 0)},
      {u"docs\\目录", "", true, 0x10, time_of(2011, 1, 2, 3, 4, 5, 6000000)},
      {u"docs", "", true, 0x10, time_of(2012, 2, 3, 4, 5, 6, 0)},
      {u"empty folder", "", true, 0x10, time_of(2013, 3, 4, 5, 6, 7, 8)},
  };
  std::string archive = write_archive(tree);
  fs::path dest = fixtures::temp_folder() / "out";
  RunResult r = extract(archive, dest);
  // ASSERT stops here, so the checks below do not run on a failed extraction.
  ASSERT_EQ(r.exit, 0) << r.log;
  EXPECT_TRUE(r.errors.empty()) << r.log;

  for (const TreeEntry& t : tree) {
    fs::path p = child(dest, t.name);
    ASSERT_TRUE(fs::exists(p)) << p;
    EXPECT_EQ(fs::is_directory(p), t.folder) << p;
    if (!t.folder) {
      EXPECT_EQ(slurp(p), t.data) << p;
    }
    // find_one takes the path in both forms. The wide form is copied into a zero-filled buffer,
    // which keeps it terminated, and the narrow form is left empty when wide_to_ansi cannot
    // convert it.
    FindRecord found;
    std::u16string w = child(dest, t.name).u16string();
    WChar wide[kPathSize] = {};
    for (size_t i = 0; i < w.size(); i++) wide[i] = w[i];
    char narrow[kPathSize];
    if (!wide_to_ansi(wide, narrow, sizeof(narrow))) narrow[0] = 0;
    ASSERT_TRUE(find_one(narrow, wide, found)) << p;
    EXPECT_TRUE(times_equal(found.mtime, t.mtime))
        << p << ": " << found.mtime.year << "-" << found.mtime.month << "-" << found.mtime.day << " "
        << found.mtime.hour << ":" << found.mtime.minute << ":" << found.mtime.second << "." << found.mtime.remainder;
    // Only the read-only bit is compared; the other attribute bits are not checked.
    EXPECT_EQ((found.attributes & kAttrReadOnly) != 0, (t.attributes & kAttrReadOnly) != 0) << p;
  }
  // Clears read-only on locked.txt so the folder can be removed after the test.
  set_attributes((dest / "locked.txt").string().c_str(), nullptr, 0x20);
}

TEST(Extraction, FailuresGiveTheirMessagesAndExitCodes) {
  Entry bad_crc;
  bad_crc.name = "bad.bin";
  bad_crc.data = {1, 2, 3, 4};
  Bytes bad_crc_block = fixtures::file_block(bad_crc);
  bad_crc_block[bad_crc_block.size() - 1] ^= 0xFF;  // data no longer matches its CRC

  Bytes broken_header = stored("hurt.txt", "still here");
  broken_header[20] ^= 0x01;  // a bit of the time: the header CRC fails, the layout holds

  Entry old_method;
  old_method.name = "old20.bin";
  old_method.data = {9, 9, 9};
  // An entry of version 20. With method 0x33 it is refused with message 108; with method 0x30 the
  // same version still extracts.
  old_method.version = 20;
  old_method.method = 0x33;
  Entry old_stored = old_method;
  old_stored.name = "old20stored.bin";
  old_stored.method = 0x30;

  // A sub block named AV. The table expects it, like the two stop marks, to end the archive
  // without an error, so two.txt is never written.
  Entry av;
  av.name = "AV";
  av.flags = 0x8000;
  av.method = 0x30;

  struct Case {
    const char* name;
    std::vector<Bytes> blocks;
    int exit;
    std::vector<std::string> errors;
    // In the table, a broken header CRC still writes the entry, with exit 1. Names starting with
    // __kez, in any letter case and inside a folder too, are skipped without a message. An archive
    // with no entries ends with 1 and no error line, and an unknown block type is passed over.
    std::vector<std::string> present, absent;
  } cases[] = {
      {"data CRC", {stored("good.txt", "good"), bad_crc_block, stored("after.txt", "after")}, 3,
       {message(113, "bad.bin")}, {"good.txt", "after.txt"}, {"bad.bin"}},
      // The first block is read when the archive is opened as well: reported twice.
      {"header CRC", {broken_header}, 1, {message(104, "hurt.txt"), message(104, "hurt.txt")}, {"hurt.txt"}, {}},
      {"reserved names", {stored("__kez_hidden.txt", "x"), stored("dir\\__KEZ_x", "y"), stored("seen.txt", "z")}, 0,
       {}, {"seen.txt"}, {"__kez_hidden.txt", "dir/__KEZ_x"}},
      {"stop mark", {stored("one.txt", "1"), fixtures::block(0x76, 0, {}), stored("two.txt", "2")}, 0, {},
       {"one.txt"}, {"two.txt"}},
      {"stop mark 2", {stored("one.txt", "1"), fixtures::block(0x79, 0, {}), stored("two.txt", "2")}, 0, {},
       {"one.txt"}, {"two.txt"}},
      {"AV", {stored("one.txt", "1"), fixtures::sub_block(av), stored("two.txt", "2")}, 0, {}, {"one.txt"},
       {"two.txt"}},
      {"old method", {fixtures::file_block(old_method), fixtures::file_block(old_stored)}, 1,
       {message(108, "old20.bin")}, {"old20stored.bin"}, {"old20.bin"}},
      {"nothing extracted", {}, 1, {}, {}, {}},
      {"unknown block", {fixtures::block(0x42, 0, {}), stored("x.txt", "x")}, 0, {}, {"x.txt"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes a = fixtures::archive_of(c.blocks);
    fixtures::append(a, fixtures::end_block());
    std::string path = fixtures::write_temp(a);
    fs::path dest = fixtures::temp_folder() / "out";
    RunResult r = extract(path, dest);
    EXPECT_EQ(r.exit, c.exit) << r.log;
    EXPECT_EQ(r.errors, c.errors) << r.log;
    // Ties the run's counter to the log: every expected "! " line is counted once and nothing else
    // is.
    EXPECT_EQ(r.error_lines, c.errors.size());
    for (const std::string& p : c.present) EXPECT_TRUE(fs::exists(dest / p)) << p;
    for (const std::string& p : c.absent) EXPECT_FALSE(fs::exists(dest / p)) << p;
  }
}

// The 'T' command checks each entry's CRC and reports bad.bin with exit 3, yet writes no file, not
// even the good ok.txt.
TEST(Extraction, TestCommandChecksWithoutWriting) {
  Entry bad;
  bad.name = "bad.bin";
  bad.data = {1, 2, 3};
  Bytes b = fixtures::file_block(bad);
  b.back() ^= 1;
  Bytes a = fixtures::archive_of({stored("ok.txt", "fine"), b});
  fixtures::append(a, fixtures::end_block());
  fs::path dest = fixtures::temp_folder() / "out";
  RunResult r = extract(fixtures::write_temp(a), dest, 'T');
  EXPECT_EQ(r.exit, 3);
  EXPECT_EQ(r.errors, std::vector<std::string>{message(113, "bad.bin")});
  EXPECT_FALSE(fs::exists(dest / "ok.txt"));
}

TEST(Extraction, HostileNamesStayInsideTheDestination) {
  // Narrow names and, with flag 0x0200 and a UTF-8 field, Unicode names.
  const char* narrow_names[] = {
      "..\\..\\escape1.txt", "../escape2.txt", "\\rooted3.txt", "/rooted4.txt", "C:\\drive5.txt", "C:drive6.txt",
      "\\\\server\\share\\unc7.txt", "\\\\?\\C:\\long8.txt", "a\\..\\..\\..\\climb9.txt", "a/./../../climb10.txt",
      "CON", "nul.txt", "aux .txt", "trail11.txt.", "trail12.txt ", "dir\\..",
      "..", ".", "...", " ..", ".. \\blank13.txt", "a\\...\\b14.txt", "\\\\.\\C:\\dev15.txt",
      "\\??\\C:\\nt16.txt", "C:..\\rel17.txt", "\\\\?\\UNC\\srv\\sh\\unc18.txt", "COM1.txt", "lpt1",
      "CONOUT$", ".\\..\\dot19.txt", "a\\.\\..\\..", "x:\\..\\..\\drive20.txt", "//srv/sh/../../unc21.txt",
  };
  std::vector<Bytes> blocks;
  int n = 0;
  // Each entry's content carries its index, so the file a name ended up in can be traced back to
  // that name.
  for (const char* name : narrow_names) blocks.push_back(stored(name, "x" + std::to_string(n++)));
  const char* utf8_names[] = {"..\\..\\宽1.txt", "\\\\srv\\s\\宽2.txt", "D:\\宽3.txt", "宽\\..\\..\\宽4.txt",
                              "stream:宽5.txt"};
  for (const char* name : utf8_names) blocks.push_back(stored(name, "w" + std::to_string(n++), 0x0200));
  Bytes a = fixtures::archive_of(blocks);
  fixtures::append(a, fixtures::end_block());
  std::string archive = fixtures::write_temp(a);

  // dest sits two levels below base, so a name that climbs one or two levels would land in
  // base/deep or in base, where the checks below look.
  fs::path base = fixtures::temp_folder();
  fs::path dest = base / "deep" / "dest";
  fs::create_directories(dest);
  // Under the Windows rules some names become the same ("..." and " .." both "___"): the
  // later one replaces the earlier without a prompt.
  reset_run_state();
  run_state.overwrite_all = true;
  RunResult r = extract_with(archive, dest);
  // The run may report single names, but it must not end with 2, the code the reporting tests give
  // to read and seek errors.
  EXPECT_NE(r.exit, 2) << r.log;
  // Nothing outside the destination: the folders above it hold only the way down.
  const std::string inside = dest.string();
  // A path passes if it is a prefix of dest (base/deep, base/deep/dest) or lies under it;
  // base/escape2.txt would be neither.
  for (const auto& e : fs::recursive_directory_iterator(base)) {
    const std::string p = e.path().string();
    bool on_the_way_down = inside.compare(0, p.size(), p) == 0;
    bool below = p.compare(0, inside.size(), inside) == 0;
    EXPECT_TRUE(on_the_way_down || below) << "escaped: " << p;
  }
  for (const char* outside : {"escape1.txt", "escape2.txt", "rooted3.txt", "rooted4.txt", "climb9.txt"}) {
    EXPECT_FALSE(fs::exists(base / outside));
    EXPECT_FALSE(fs::exists(base / "deep" / outside));
  }
  EXPECT_TRUE(fs::exists(dest / "escape1.txt")) << r.log;
  EXPECT_TRUE(fs::exists(dest / "unc7.txt")) << r.log;
#ifdef _WIN32
  // A device name never reaches the device: it is made an ordinary file; trailing dots
  // and blanks, which the system would drop, become "_".
  for (const char* name : {"_CON", "_nul.txt", "_aux .txt", "_COM1.txt", "_lpt1", "_CONOUT$", "trail11.txt_",
                           "trail12.txt_"})
    EXPECT_TRUE(fs::is_regular_file(dest / name)) << name << "\n" << r.log;
#endif
}

// Folder entries set attributes and times on what their path names: a hostile name must
// not reach the folders above the destination.
TEST(Extraction, HostileFolderNamesLeaveTheFoldersAboveAlone) {
  // Names that climb, are rooted, name a drive or a server, or name a device; each becomes a
  // folder entry with read-only set and a fixed time.
  const char* names[] = {"..", ".", "\\..", "..\\..\\up1", "\\\\srv\\sh\\..\\..", "C:\\..", "C:..",
                         "a\\..\\..\\..", "x\\.\\..\\..", ". .", "..\\", "/../..", "CON"};
  std::vector<Bytes> blocks;
  for (const char* name : names) {
    Entry e;
    e.name = name;
    e.flags = 0x80E0;
    e.attributes = 0x11;  // read-only, where a folder can take it
    // A DOS date in the upper half: years since 1980 from bit 25, month from bit 21, day from bit
    // 16, so 21 gives 2001.
    e.dos_time = (21u << 25) | (1u << 21) | (1u << 16);  // 2001-01-01
    blocks.push_back(fixtures::file_block(e));
  }
  blocks.push_back(stored("last.txt", "last"));
  Bytes a = fixtures::archive_of(blocks);
  fixtures::append(a, fixtures::end_block());
  std::string archive = fixtures::write_temp(a);

  fs::path base = fixtures::temp_folder();
  fs::path dest = base / "deep" / "dest";
  fs::create_directories(dest);
  // Times of the two folders above dest, taken before the run; a folder entry that resolved to one
  // of them would set its 2001 time there.
  const auto base_time = fs::last_write_time(base), deep_time = fs::last_write_time(base / "deep");
  RunResult r = extract(archive, dest);
  EXPECT_EQ(slurp(dest / "last.txt"), "last") << r.log;
  EXPECT_TRUE(fs::last_write_time(base) == base_time);
  EXPECT_TRUE(fs::last_write_time(base / "deep") == deep_time);
  // Nothing new above dest: base holds only deep, and deep only dest.
  for (const auto& e : fs::directory_iterator(base)) EXPECT_EQ(e.path().filename(), "deep");
  for (const auto& e : fs::directory_iterator(base / "deep")) EXPECT_EQ(e.path().filename(), "dest");
  EXPECT_FALSE(fs::exists(base / "up1"));
  // Clears the read-only attribute the folder entries may have set, so the tree under dest can be
  // removed.
  for (const auto& e : fs::recursive_directory_iterator(dest)) set_attributes(e.path().string().c_str(), nullptr, 0);
}

TEST(Extraction, ExistingReadOnlyFileIsReplacedWhenOverwriting) {
  Bytes a = fixtures::archive_of({stored("keep.txt", "new content")});
  fixtures::append(a, fixtures::end_block());
  std::string archive = fixtures::write_temp(a);
  fs::path dest = fixtures::temp_folder() / "out";
  fs::create_directories(dest);
  { std::ofstream(dest / "keep.txt") << "old"; }
  // The existing file is read-only before either run.
  set_attributes((dest / "keep.txt").string().c_str(), nullptr, kAttrReadOnly);

  // Keep the existing file: no error, no change.
  reset_run_state();
  // skip_all_existing keeps the file without a prompt; the run must count no error line and leave
  // the old content.
  run_state.skip_all_existing = true;
  {
    ExtractionJob job;
    add_name(job.include_masks, "*", nullptr);
    add_name(job.archive_names, archive.c_str(), nullptr);
    copy_bounded(job.destination, core_destination(dest).c_str(), sizeof(job.destination));
    ::testing::internal::CaptureStderr();
    run_extraction(job);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(run_state.error_lines, 0) << log;
  }
  EXPECT_EQ(slurp(dest / "keep.txt"), "old");

  reset_run_state();
  // With overwrite_all, the read-only file is replaced and the run ends with exit code 0.
  run_state.overwrite_all = true;
  {
    ExtractionJob job;
    add_name(job.include_masks, "*", nullptr);
    add_name(job.archive_names, archive.c_str(), nullptr);
    copy_bounded(job.destination, core_destination(dest).c_str(), sizeof(job.destination));
    ::testing::internal::CaptureStderr();
    run_extraction(job);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(exit_code(), 0) << log;
  }
  EXPECT_EQ(slurp(dest / "keep.txt"), "new content");
  // Clears overwrite_all and the exit status, which this test set outside extract_with.
  reset_run_state();
}

// Set inside the death test's child and read by the pump hook there.
fs::path g_watched_file;

// Presses Cancel once the watched output file exists, that is in the middle of its data.
void cancel_when_watched_file_exists() {
  // Sets the break only once; after that, the file system is not asked again.
  if (!run_state.user_break && fs::exists(g_watched_file)) run_state.user_break = 1;
}

TEST(ExtractionDeathTest, CancelDuringDataEndsWith255AndDeletesTheFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // 3 MiB of data, so writing large.bin takes many pump calls after the file has been created.
  std::string data(3 << 20, 'q');
  Bytes a = fixtures::archive_of({stored("first.txt", "done"), stored("large.bin", data)});
  fixtures::append(a, fixtures::end_block());
  // fixed_folder and a file written by name, so the child, which runs the body again, reaches the
  // same archive and destination.
  fs::path base = fixed_folder("cancel_during_data");
  std::string archive = (base / "test.kez").string();
  {
    std::ofstream out(archive, std::ios::binary);
    out.write(reinterpret_cast<const char*>(a.data()), static_cast<std::streamsize>(a.size()));
  }
  fs::path dest = base / "out";
  // The child must end through the break with 255; std::exit(0) is reached only if run_extraction
  // returns, which fails the check.
  EXPECT_EXIT(
      {
        reset_run_state();
        g_watched_file = dest / "large.bin";
        console_pump_hook = cancel_when_watched_file_exists;
        keep_ui_alive();  // starts the clock: from 100 ms on, every call looks at the break
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ExtractionJob job;
        add_name(job.include_masks, "*", nullptr);
        add_name(job.archive_names, archive.c_str(), nullptr);
        copy_bounded(job.destination, core_destination(dest).c_str(), sizeof(job.destination));
        run_extraction(job);
        std::exit(0);
      },
      ::testing::ExitedWithCode(255), "");
  // The entry finished before the break stays; the one cut off in its data is deleted.
  EXPECT_TRUE(fs::exists(dest / "first.txt"));
  EXPECT_FALSE(fs::exists(dest / "large.bin"));
}
