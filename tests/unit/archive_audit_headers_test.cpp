// Header reading cases of the archive reader: damaged main headers, the bytes a header
// covers, sub-block data kept in the header, extended times, encrypted end blocks.
#include <gtest/gtest.h>

#include <cstring>

#include "archive/archive_reader.h"
#include "archive_fixtures.h"
#include "crypto/aes.h"
#include "extract/extraction.h"
#include "platform_fixture.h"
#include "ui/catalogue.h"

using namespace fixtures;

namespace {

std::string message(int id, const char* arg = nullptr) {
  char text[512];
  std::snprintf(text, sizeof(text), message_text(id), arg);
  return text;
}

Entry stored(const std::string& name, const std::string& data) {
  Entry e;
  e.name = name;
  e.data = Bytes(data.begin(), data.end());
  return e;
}

void set_crc(Bytes& header, size_t covered) {
  uint16_t crc = static_cast<uint16_t>(~crc32_update(0xFFFFFFFFu, header.data() + 2, covered - 2));
  header[0] = static_cast<uint8_t>(crc);
  header[1] = static_cast<uint8_t>(crc >> 8);
}

}  // namespace

// A main header whose type byte is damaged is a main header with a wrong CRC: refused
// with message 124, or passed over when damage is tolerated.
TEST(ArchiveAuditMainHeader, DamagedTypeByteCountsAsWrongCrc) {
  Bytes archive = archive_of({file_block(stored("a.txt", "1")), end_block()}, 0x0008);
  archive[7 + 2] = 0x72;
  std::string path = write_temp(archive);
  for (bool tolerate : {false, true}) {
    reset_exit_status();
    ArchiveReader reader;
    ASSERT_TRUE(reader.open(path.c_str(), nullptr));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(reader.check_archive(tolerate), tolerate);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(message(124)), std::string::npos) << log;
    if (tolerate) {
      EXPECT_FALSE(reader.is_solid);  // the damaged header's flags were not read
      ASSERT_EQ(reader.read_header(), HeaderOutcome::kRead);
      EXPECT_EQ(reader.current_type, kBlockFile);
      EXPECT_STREQ(reader.file.name, "a.txt");
    }
  }
  reset_exit_status();
}

// With an old comment inside, the main header proper is its first 13 bytes: the byte at
// offset 13 belongs to the comment block, even with flag 0x0200.
TEST(ArchiveAuditMainHeader, OldCommentInsideEndsTheFieldsAtThirteenBytes) {
  Bytes body;
  put16(body, 0);
  put32(body, 0);
  Bytes inner = block(0x75, 0, {4, 0, 1, 0, 0, 0});
  inner[0] = 0xF0;  // the byte where crypt_version would lie, above 36
  append(body, inner);
  Bytes main = block(0x73, 0x0002 | 0x0200, body);
  set_crc(main, 13);
  Bytes archive = signature();
  append(archive, main);
  append(archive, file_block(stored("a.txt", "1")));
  append(archive, end_block());

  reset_exit_status();
  ArchiveReader reader;
  std::string path = write_temp(archive);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(reader.open_archive(path.c_str(), nullptr));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(reader.main.crypt_version, 0);
  EXPECT_TRUE(reader.has_comment);
  ASSERT_EQ(reader.read_header(), HeaderOutcome::kRead);
  EXPECT_STREQ(reader.file.name, "a.txt");
  EXPECT_EQ(exit_code(), 0);
}

// Old comment blocks give 6 bytes after the common header; with flag 0x8000 the size
// there is added to the block's extent.
TEST(ArchiveAuditBlocks, OldCommentBlockReadsSixBytes) {
  Bytes body;
  put32(body, 3);         // data_size
  put16(body, 0);         // last of the 6 bytes
  append(body, Bytes(5, 0xAB));  // rest of the header: not read
  Bytes old_comment = block(0x75, 0x8000, body);
  append(old_comment, std::string("xyz"));
  ArchiveReader reader;
  std::string path = write_temp(archive_of({old_comment, file_block(stored("after.txt", "1")), end_block()}));
  ASSERT_TRUE(reader.open_archive(path.c_str(), nullptr));
  EXPECT_EQ(reader.read_header(), HeaderOutcome::kRead);
  EXPECT_EQ(reader.header_size, 13);
  EXPECT_EQ(reader.current_type, kBlockOldComment);
  EXPECT_EQ(reader.computed_header_crc,
            static_cast<uint16_t>(~crc32_update(0xFFFFFFFFu, old_comment.data() + 2, 11)));
  reader.skip_block();
  ASSERT_EQ(reader.read_header(), HeaderOutcome::kRead);
  EXPECT_STREQ(reader.file.name, "after.txt");
}

// Flag 0x0008: the header CRC covers the parsed fields only, not the comment that
// follows them inside the header.
TEST(ArchiveAuditHeaders, FileCommentInsideTheHeaderIsNotCovered) {
  struct Case {
    const char* what;
    int damage;  // offset from the end of the header, 0 for none
    bool reported;
  } cases[] = {{"intact", 0, false}, {"comment byte changed", 2, false}, {"name byte changed", 10, true}};
  for (const Case& c : cases) {
    Entry e = stored("c.txt", "data");
    e.flags |= 0x0008;
    e.after_name = {'n', 'o', 't', 'e', '!'};
    Bytes header = file_block(e);
    size_t header_length = header.size() - e.data.size();
    set_crc(header, header_length - e.after_name.size());
    if (c.damage) header[header_length - static_cast<size_t>(c.damage)] ^= 0x01;
    ReadResult r = walk(write_temp(archive_of({header, end_block()})));
    EXPECT_EQ(r.names.size(), 1u) << c.what;
    EXPECT_EQ(r.log.find(message(104, c.damage == 10 ? "b.txt" : "c.txt")) != std::string::npos, c.reported)
        << c.what << ": " << r.log;
    EXPECT_EQ(r.exit, c.reported ? 1 : 0) << c.what;
  }
}

// Sub-block data size = header_length - name_length - 32, 8 less with a salt; the data
// precedes the salt, and bytes past the header read as zeros, never as the packed data.
TEST(ArchiveAuditBlocks, SubBlockDataAndSalt) {
  struct Case {
    const char* what;
    Bytes after_name;
    bool salt;
    Bytes data, expected_salt;
  } cases[] = {
      {"data only", {1, 2, 3}, false, {1, 2, 3}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"data then salt", {1, 2, 3, 10, 11, 12, 13, 14, 15, 16, 17}, true, {1, 2, 3}, {10, 11, 12, 13, 14, 15, 16, 17}},
      {"salt only", {10, 11, 12, 13, 14, 15, 16, 17}, true, {}, {10, 11, 12, 13, 14, 15, 16, 17}},
      {"salt cut by the header's end", {10, 11, 12, 13, 14}, true, {}, {10, 11, 12, 13, 14, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Entry acl = stored("ACL", "PACKED");
    acl.after_name = c.after_name;
    if (c.salt) acl.flags |= 0x0400;
    ArchiveReader reader;
    std::string path = write_temp(archive_of({sub_block(acl), end_block()}));
    ASSERT_TRUE(reader.open_archive(path.c_str(), nullptr));
    ASSERT_GT(reader.find_sub_block("ACL"), 0) << c.what;
    EXPECT_EQ(Bytes(reader.sub.block_data.items, reader.sub.block_data.items + reader.sub.block_data.count), c.data)
        << c.what;
    EXPECT_EQ(Bytes(reader.sub.salt, reader.sub.salt + 8), c.expected_salt) << c.what;
    EXPECT_EQ(reader.sub.packed_size, 6u) << c.what;
  }
}

// A time group without bit 8 reads nothing, so the groups after it find their bytes.
TEST(ArchiveAuditTimes, GroupsWithoutTheirTimeReadNothing) {
  Bytes ext;
  put16(ext, (0x8 << 12) | (0x7 << 8) | (0xD << 4) | 0x3);
  uint32_t atime_dos = (41u << 25) | (3u << 21) | (4u << 16) | (5u << 11) | (6u << 5) | 7u;  // 2021-03-04 05:06:14
  put32(ext, atime_dos);
  ext.push_back(0xAA);
  Entry e = stored("t.txt", "x");
  e.flags |= 0x1000;
  e.after_name = ext;
  TimeStamp m, c, a, ar;
  ReadResult r = walk(write_temp(archive_of({file_block(e), end_block()})), [&](ArchiveReader& reader) {
    m = reader.file.mtime;
    c = reader.file.ctime;
    a = reader.file.atime;
    ar = reader.file.archived_time;
  });
  ASSERT_EQ(r.names.size(), 1u);
  EXPECT_EQ(r.log, "");
  EXPECT_EQ(m.year, 2020u);
  EXPECT_EQ(m.second, 6u);
  EXPECT_FALSE(c.present());
  EXPECT_EQ(a.year, 2021u);
  EXPECT_EQ(a.month, 3u);
  EXPECT_EQ(a.second, 15u);
  EXPECT_EQ(a.remainder, 0xAA0000u);
  EXPECT_FALSE(ar.present());
}

// The narrow name keeps a "/" that is the second byte of a double-byte character.
TEST(ArchiveAuditNames, SlashAsTrailByteStays) {
  platform_test::DoubleByteCodePage code_page;
  if (!code_page.available()) GTEST_SKIP() << "single-byte ANSI code page";
  std::vector<std::string> narrow;
  walk(write_temp(archive_of({file_block(stored("\x81/x/y", "1")), end_block()})),
       [&](ArchiveReader& reader) { narrow.push_back(reader.file.name); });
  ASSERT_EQ(narrow.size(), 1u);
  EXPECT_EQ(narrow[0], "\x81/x\\y");
}

TEST(ArchiveAuditBlocks, FindBlockOfTheEndTypeAndSubBlocksByKind) {
  Bytes a = archive_of({file_block(stored("CMT", "file")), sub_block(stored("CMT", "sub")), end_block()});
  ArchiveReader reader;
  std::string path = write_temp(a);
  ASSERT_TRUE(reader.open_archive(path.c_str(), nullptr));
  ASSERT_GT(reader.find_sub_block("CMT"), 0);  // the file of the same name is passed over
  EXPECT_EQ(reader.current_type, kBlockSub);
  reader.skip_block();
  EXPECT_GT(reader.find_block(kBlockEnd), 0);
  EXPECT_EQ(reader.current_type, kBlockEnd);
}

// With encrypted headers, an end block with reserved space whose CRC fails is accepted
// when the 7 stored bytes before the file position are zeros.
TEST(ArchiveAuditEncryptedHeaders, EndBlockWithZeroedReservedSpace) {
  const char* password = "secret";
  const uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ensure_aes_tables();
  BlockDecryptor key;
  set_key_from_password(key, password, salt, false);

  // A stored block whose last 7 bytes are fixed and which decrypts to an end block with
  // flag 0x0004 and a wrong CRC.
  auto find_block_ending_in = [&](uint8_t tail) {
    uint32_t seed = 12345;
    for (int attempt = 0; attempt < 1000000; attempt++) {
      uint8_t stored_bytes[16], plain[16];
      for (int i = 0; i < 9; i++) {
        seed = seed * 1103515245u + 12345u;
        stored_bytes[i] = static_cast<uint8_t>(seed >> 16);
      }
      std::memset(stored_bytes + 9, tail, 7);
      std::memcpy(plain, stored_bytes, 16);
      BlockDecryptor copy = key;
      decrypt_blocks(copy, plain, 16);
      uint32_t length = plain[5] | (plain[6] << 8);
      if (plain[2] != 0x7B || !(plain[3] & 0x04) || length < 7) continue;
      uint32_t covered = length < 16 ? length : 16;
      uint16_t crc = static_cast<uint16_t>(~crc32_update(0xFFFFFFFFu, plain + 2, covered - 2));
      if (crc == (plain[0] | (plain[1] << 8))) continue;
      return Bytes(stored_bytes, stored_bytes + 16);
    }
    return Bytes();
  };

  struct Case {
    uint8_t tail;
    bool accepted;
  } cases[] = {{0x00, true}, {0x5A, false}};
  for (const Case& c : cases) {
    Bytes end = find_block_ending_in(c.tail);
    ASSERT_EQ(end.size(), 16u);
    Bytes a = signature();
    append(a, main_header(0x0080 | 0x0100));
    append(a, Bytes(salt, salt + 8));
    append(a, end);
    std::string path = write_temp(a);

    ExtractionJob job;
    std::strcpy(job.password, password);
    reset_exit_status();
    ArchiveReader reader(&job);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(reader.open_archive(path.c_str(), nullptr));
    HeaderOutcome outcome = reader.read_header();
    std::string log = ::testing::internal::GetCapturedStderr();
    if (c.accepted) {
      EXPECT_EQ(outcome, HeaderOutcome::kRead);
      EXPECT_EQ(reader.current_type, kBlockEnd);
      EXPECT_TRUE(reader.is_open());
      EXPECT_EQ(log, "");
      EXPECT_EQ(exit_code(), 0);
    } else {
      EXPECT_EQ(outcome, HeaderOutcome::kDamaged);
      EXPECT_NE(log.find(message(112, path.c_str())), std::string::npos) << log;
      EXPECT_EQ(exit_code(), 3);
    }
  }
  reset_exit_status();
}
