// The extraction driver against hand-built archives: what a run reports when a volume
// of a set is missing.
#include <gtest/gtest.h>

#include <filesystem>

#include "extract_audit_support.h"

namespace fs = std::filesystem;
using fixtures::Bytes;
using namespace extract_support;

// A missing next volume ends the archive with exit code 1 whoever asked for it, also
// when the entry that runs into it is only decoded to keep a solid stream (no CRC check
// follows that would raise a code of its own). The prompt is refused here: no answers.
TEST(AuditVolumes, MissingVolumeInsideASkippedSolidEntryWarns) {
  fixtures::Entry skipped;
  skipped.name = "__kez_skipped.bin";  // never selected
  skipped.data = Bytes(100, 0x11);
  skipped.flags = 0x8000 | 0x0002;     // continues in the next volume
  skipped.size_override = 300;
  const uint16_t kVolume = 0x0001, kFirst = 0x0100, kSolid = 0x0008;
  Bytes first = fixtures::archive_of(
      {stored("a.txt", "AAA"), fixtures::file_block(skipped), fixtures::block(0x7B, 0x0001, {})},
      kVolume | kFirst | kSolid);
  std::string path = fixtures::write_temp(first, "set.kez");
  fs::path dest = fixtures::temp_folder() / "out";
  RunResult r = extract(path, dest);
  // The refused prompt may leave its question on the line of the message.
  EXPECT_EQ(r.error_lines, 1u) << r.log;
  EXPECT_NE(r.log.find(message(119)), std::string::npos) << r.log;
  EXPECT_EQ(r.exit, 1) << r.log;
  EXPECT_EQ(slurp(dest / "a.txt"), "AAA");
}

// The module extracts into the current folder with an empty destination. A file entry
// whose name cleans to nothing has the empty output path: it cannot be created, and as
// the empty path is no valid name either, the try under the repaired name fails too:
// message 110 twice, exit code 9, nothing created.
TEST(AuditNames, FileNameThatCleansToNothingIsReportedForBothTries) {
  const char* names[] = {"C:", "..\\", "\\"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    std::string archive = archive_file({stored(name, "data")});
    fs::path here = fixtures::temp_folder() / "dest";
    fs::create_directories(here);
    fs::path before = fs::current_path();
    fs::current_path(here);
    ExtractionJob job;
    add_name(job.include_masks, "*", nullptr);
    add_name(job.archive_names, archive.c_str(), nullptr);
    reset_run_state();
    ::testing::internal::CaptureStderr();
    run_extraction(job);
    std::string log = ::testing::internal::GetCapturedStderr();
    int exit = exit_code();
    uint32_t lines = static_cast<uint32_t>(run_state.error_lines);
    reset_run_state();
    fs::current_path(before);
    EXPECT_EQ(exit, 9) << log;
    EXPECT_EQ(lines, 2u) << log;
    EXPECT_EQ(log.find("! " + message(110, "") + "\n! " + message(110, "") + "\n"), log.find("! ")) << log;
    EXPECT_TRUE(fs::is_empty(here));
  }
}
