// The extraction driver over hand-built archives: passwords, entries split from an
// earlier volume, folders meeting files, output paths that do not fit, devices as
// output, solid archives with an entry that cannot be written, a break between entries.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "extract_audit_support.h"
#include "ui/console/console_hooks.h"

namespace fs = std::filesystem;
using fixtures::Bytes;
using namespace extract_support;

// An encrypted entry whose data does not decrypt to its CRC, as with a wrong password.
Bytes undecryptable(const std::string& name, const std::string& data) {
  Bytes b = stored(name, data, 0x0004);
  b.back() ^= 0x5A;
  return b;
}

TEST(ExtractionPasswords, WrongPasswordFailsEveryEncryptedFile) {
  Bytes e1 = undecryptable("enc1.bin", "first secret data"), e2 = undecryptable("enc2.bin", "second secret");
  std::string archive = archive_file({e1, stored("plain.txt", "plain"), e2, stored("plain2.txt", "plain 2")});
  fs::path dest = fixtures::temp_folder() / "out";
  reset_run_state();
  copy_bounded(run_state.password, "wrong", sizeof(run_state.password));
  RunResult r = extract_with(archive, dest);
  EXPECT_EQ(r.exit, 3) << r.log;
  EXPECT_EQ(r.errors, (std::vector<std::string>{message(112, "enc1.bin"), message(112, "enc2.bin")})) << r.log;
  EXPECT_FALSE(fs::exists(dest / "enc1.bin"));
  EXPECT_FALSE(fs::exists(dest / "enc2.bin"));
  EXPECT_EQ(slurp(dest / "plain.txt"), "plain");
  EXPECT_EQ(slurp(dest / "plain2.txt"), "plain 2");
}

namespace {

struct RefusalCase {
  const char* name;
  std::vector<Bytes> blocks;
  int exit;  // the run's code; the break becomes 255 at exit only when nothing was raised
  std::vector<std::string> present;
};

const Bytes kEncrypted = stored("enc.bin", "secret", 0x0004);
const RefusalCase kRefusals[] = {
    {"first_entry", {kEncrypted, stored("after.txt", "a")}, 1, {}},
    {"after_a_file", {stored("before.txt", "b"), kEncrypted, stored("after.txt", "a")}, 0, {"before.txt"}},
};

class PasswordRefusalDeathTest : public ::testing::TestWithParam<RefusalCase> {};

}  // namespace

// The password prompt is refused (an empty answers file, in a process of its own).
TEST_P(PasswordRefusalDeathTest, EndsTheArchive) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const RefusalCase& c = GetParam();
  fs::path base = fixed_folder(std::string("refusal_") + c.name);
  fs::path dest = base / "out";
  const std::string answers = (base / "answers.txt").string();
  { std::ofstream touch(answers); }
  std::string archive = archive_file(c.blocks);
  // Exit code: the run's code, plus 100 when the refusal left a break.
  EXPECT_EXIT(
      {
        use_answers(answers);
        reset_run_state();
        run_extraction_into(archive, dest);
        std::exit(exit_code() + (run_state.user_break ? 100 : 0));
      },
      ::testing::ExitedWithCode(100 + c.exit), "! " + message(115, "enc.bin"));
  EXPECT_FALSE(fs::exists(dest / "enc.bin"));
  EXPECT_FALSE(fs::exists(dest / "after.txt"));
  for (const std::string& p : c.present) EXPECT_TRUE(fs::exists(dest / p)) << p;
}

INSTANTIATE_TEST_SUITE_P(Cases, PasswordRefusalDeathTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

TEST(Extraction, EntryStartedInAnUnreadVolumeIsNotWritten) {
  fs::path dest = fixtures::temp_folder() / "out";
  RunResult r = extract(archive_file({stored("tail.bin", "middle of a file", 0x0001), stored("next.txt", "next")}),
                        dest);
  EXPECT_EQ(r.exit, 0) << r.log;
  EXPECT_TRUE(r.errors.empty()) << r.log;
  EXPECT_FALSE(fs::exists(dest / "tail.bin"));
  EXPECT_EQ(slurp(dest / "next.txt"), "next");
}

TEST(Extraction, FolderEntryReplacesAFileInItsWay) {
  fixtures::Entry folder;
  folder.name = "place";
  folder.flags = 0x80E0;
  folder.attributes = 0x10;
  std::string archive = archive_file({fixtures::file_block(folder), stored("place\\inner.txt", "in")});
  fs::path dest = fixtures::temp_folder() / "out";
  fs::create_directories(dest);
  { std::ofstream(dest / "place") << "a file"; }
  reset_run_state();
  run_state.overwrite_all = true;
  RunResult r = extract_with(archive, dest);
  EXPECT_EQ(r.exit, 0) << r.log;
  EXPECT_TRUE(fs::is_directory(dest / "place"));
  EXPECT_EQ(slurp(dest / "place" / "inner.txt"), "in");
}

TEST(Extraction, OutputPathThatDoesNotFitIsNotCut) {
  fs::path dest = fixtures::temp_folder() / "out";
  fs::create_directories(dest);
  size_t room = kPathSize - 1 - core_destination(dest).size();
  std::string name;
  while (name.size() + 11 < room) name += "abcdefghi\\";
  name += "longer_than_the_room";  // crosses the end of the path buffer
  fixtures::Entry folder;
  folder.name = name;
  folder.flags = 0x80E0;
  folder.attributes = 0x10;
  struct Case {
    const char* name;
    Bytes entry;
    int message;
  } cases[] = {{"file", stored(name, "cut"), 110}, {"folder", fixtures::file_block(folder), 111}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dest);
    RunResult r = extract(archive_file({c.entry, stored("fits.txt", "fits")}), dest);
    EXPECT_EQ(r.exit, 9) << r.log;
    ASSERT_EQ(r.errors.size(), 1u) << r.log;
    EXPECT_EQ(r.errors[0], message(c.message, (core_destination(dest) + name).substr(0, kPathSize - 1)));
    EXPECT_EQ(slurp(dest / "fits.txt"), "fits");
    // Nothing under a cut name: only the folders on the way.
    for (const auto& e : fs::recursive_directory_iterator(dest))
      EXPECT_TRUE(e.path().filename() == "fits.txt" || e.path().filename() == "abcdefghi") << e.path();
  }
}

#ifndef _WIN32
TEST(ExtractionDeathTest, DeviceAsOutputStopsTheRunWithAWriteError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string archive = archive_file({stored("first.txt", "1"), stored("device.txt", "to a device"),
                                      stored("never.txt", "n")});
  fs::path dest = fixed_folder("device_output");
  ASSERT_EQ(mkfifo((dest / "device.txt").c_str(), 0666), 0);  // a pipe: output that is no file
  std::string path = core_destination(dest) + "device.txt";
  EXPECT_EXIT(
      {
        reset_run_state();
        run_state.overwrite_all = true;
        run_extraction_into(archive, dest);
      },
      ::testing::ExitedWithCode(5), "! " + message(116, "").substr(0, 16));
  EXPECT_TRUE(fs::exists(dest / "first.txt"));
  EXPECT_FALSE(fs::exists(dest / "never.txt"));
}
#endif

TEST(ExtractionSolid, EntryThatCannotBeCreatedIsStillDecoded) {
  const std::string archive = std::string(QUILLO_TEST_DATA) + "/conformance/solid_lz/archive.kez";
  fs::path reference = fixtures::temp_folder() / "reference";
  RunResult first = extract(archive, reference);
  ASSERT_EQ(first.exit, 0) << first.log;
  // A folder where the first file goes: that file cannot be created.
  fs::path dest = fixtures::temp_folder() / "out";
  fs::create_directories(dest / "part1.txt");
  reset_run_state();
  run_state.overwrite_all = true;
  RunResult r = extract_with(archive, dest);
  EXPECT_EQ(r.exit, 9) << r.log;
  EXPECT_EQ(r.errors, std::vector<std::string>{message(110, core_destination(dest) + "part1.txt")}) << r.log;
  EXPECT_EQ(slurp(dest / "part3.txt"), slurp(reference / "part3.txt"));
}

fs::path g_finished_before, g_archive;

// Presses Cancel once the watched file is finished (it has its time from the archive,
// older than the archive file): that is at the progress line of the next entry.
void cancel_after_watched_file() {
  std::error_code ec;
  if (fs::exists(g_finished_before, ec) &&
      fs::last_write_time(g_finished_before, ec) < fs::last_write_time(g_archive, ec))
    run_state.user_break = 1;
}

TEST(Extraction, BreakBetweenEntriesEndsTheArchive) {
  std::string archive = archive_file({stored("one.txt", "1"), stored("two.txt", "2"), stored("three.txt", "3")});
  fs::path dest = fixtures::temp_folder() / "out";
  g_finished_before = dest / "one.txt";
  g_archive = archive;
  console_pump_hook = cancel_after_watched_file;
  RunResult r = extract(archive, dest);
  console_pump_hook = nullptr;
  EXPECT_EQ(r.exit, 0) << r.log;  // 255 comes with the exit sequence
  EXPECT_TRUE(r.errors.empty()) << r.log;
  EXPECT_EQ(r.user_break, 1);
  EXPECT_TRUE(fs::exists(dest / "one.txt"));
  EXPECT_FALSE(fs::exists(dest / "two.txt"));
  EXPECT_FALSE(fs::exists(dest / "three.txt"));
}
