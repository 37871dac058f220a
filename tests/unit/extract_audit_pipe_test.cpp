// The data pipe on its own: packed bytes never past the entry, the end of a split entry
// whose next volume is missing, suppressed and memory output, the copy of stored data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive_fixtures.h"
#include "crypto/crc32.h"
#include "extract/data_pipe.h"
#include "platform/file.h"
#include "extract_audit_support.h"

namespace {

std::string read_all(const std::string& path) { return extract_support::slurp(path); }

std::string packed_bytes() {
  std::string s;
  for (int i = 0; i < 300; i++) s += static_cast<char>(i * 13 + 5);
  return s;
}

// A reader on a plain file of bytes, positioned at its start.
struct Source {
  std::string bytes = packed_bytes();
  ArchiveReader reader;
  Source() {
    std::string path = fixtures::write_temp(fixtures::Bytes(bytes.begin(), bytes.end()), "packed.bin");
    EXPECT_TRUE(reader.open(path.c_str(), nullptr));
    reader.block_start = 0;
  }
};

}  // namespace

TEST(DataPipe, ReadsNeverPassTheEntrysPackedBytes) {
  Source s;
  DataPipe pipe;
  pipe.set_ends(&s.reader, nullptr);
  pipe.packed_left = 40;
  uint8_t buffer[256 + 16];
  ASSERT_EQ(pipe.read(buffer, 256), 40);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 40), s.bytes.substr(0, 40));
  EXPECT_EQ(pipe.read(buffer, 256), 0);
  EXPECT_EQ(pipe.packed_read, 40u);
  EXPECT_EQ(pipe.packed_left, 0u);
  // Not split: the packed CRC is not kept.
  EXPECT_EQ(pipe.packed_crc, 0xFFFFFFFFu);
}

TEST(DataPipe, SplitEntryWithoutItsNextVolumeEndsTheData) {
  Source s;
  DataPipe pipe;
  pipe.set_ends(&s.reader, nullptr);
  s.reader.file.block_flags = kFileSplitAfter;
  pipe.continues = true;
  pipe.packed_left = 24;
  uint8_t buffer[64 + 16];
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(pipe.read(buffer, 64), -1);
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(pipe.volume_missing);
  EXPECT_EQ(pipe.packed_crc, crc32_update(0xFFFFFFFFu, s.bytes.data(), 24));
  reset_exit_status();
  run_state.error_lines = 0;
}

TEST(DataPipe, ClosedSourceGivesNoData) {
  Source s;
  DataPipe pipe;
  pipe.set_ends(&s.reader, nullptr);
  pipe.packed_left = 10;
  s.reader.close();
  uint8_t buffer[32];
  EXPECT_EQ(pipe.read(buffer, 16), -1);
}

TEST(DataPipe, WritesGoToTheSinkMemoryOrNowhereAndTheCrcFollows) {
  const std::string blocks[] = {"hello", "world", "!!!"};
  std::string all;
  for (const std::string& b : blocks) all += b;
  const uint32_t crc_all = crc32_update(0xFFFFFFFFu, all.data(), all.size());
  struct Case {
    const char* name;
    bool suppress_output, suppress_crc;
    int memory;  // -1: write to a file
    std::string expected;
    uint32_t crc;
  } cases[] = {
      {"file", false, false, -1, all, crc_all},
      {"solid skip", true, true, -1, "", 0xFFFFFFFFu},
      // The second block does not fit the 4 bytes left; it is dropped, the CRC keeps it.
      {"memory", false, false, 9, "hello!!!", crc_all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataPipe pipe;
    std::string path = fixtures::write_temp({}, "out.bin");
    DiskFile out;
    ASSERT_TRUE(out.create(path.c_str(), nullptr));
    pipe.set_ends(nullptr, &out);
    std::vector<uint8_t> memory(16, 0);
    if (c.memory >= 0) pipe.set_memory_output(memory.data(), c.memory);
    pipe.suppress_output = c.suppress_output;
    pipe.suppress_crc = c.suppress_crc;
    for (const std::string& b : blocks) pipe.write(b.data(), static_cast<int>(b.size()));
    out.close();
    std::string written = c.memory >= 0 ? std::string(reinterpret_cast<char*>(memory.data()), c.expected.size())
                                        : read_all(path);
    EXPECT_EQ(written, c.expected);
    EXPECT_EQ(pipe.unpacked_written, all.size());
    EXPECT_EQ(pipe.unpacked_crc, c.crc);
    EXPECT_EQ(pipe.last_write_size, 3);
  }
}

TEST(DataPipe, StoredCopyWritesTheUnpackedSize) {
  struct Case {
    uint64_t packed, unpacked;
  } cases[] = {
      {0, 0},      // nothing is written
      {300, 300},
      {48, 40},    // padding of encrypted data is not written
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packed);
    Source s;
    DataPipe pipe;
    pipe.set_ends(&s.reader, nullptr);
    pipe.packed_left = c.packed;
    uint8_t memory[400] = {};
    pipe.set_memory_output(memory, sizeof(memory));
    pipe.copy_stored(c.unpacked);
    EXPECT_EQ(pipe.unpacked_written, c.unpacked);
    EXPECT_EQ(pipe.memory_space, static_cast<int>(sizeof(memory) - c.unpacked));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(memory), c.unpacked), s.bytes.substr(0, c.unpacked));
    if (c.unpacked == 0) {
      EXPECT_EQ(pipe.last_write_data, nullptr);
    }
  }
}
