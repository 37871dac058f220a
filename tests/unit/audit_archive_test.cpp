// Archive reading against hand-built archives: the look-ahead made when an archive is
// opened, and the messages of the volume switch.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "archive_fixtures.h"
#include "extract_audit_support.h"
#include "ui/catalogue.h"

using namespace fixtures;
using namespace extract_support;

namespace {

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

Entry entry(const std::string& name, const std::string& data) {
  Entry e;
  e.name = name;
  e.data = Bytes(data.begin(), data.end());
  return e;
}

}  // namespace

// Opening an archive reads the headers behind the main header up to the first file with
// the ordinary header reader: a damaged header there is reported then, and again when
// the walk over the blocks reads it.
TEST(AuditLookAhead, DamageMetWhileOpeningIsReported) {
  struct Case {
    const char* what;
    std::function<Bytes()> build;
    std::string line;
    int exit;
  };
  const size_t first_block = 7 + 13;
  std::vector<Case> cases = {
      {"first file header with a wrong CRC",
       [&] {
         Bytes a = archive_of({stored("bad.txt", "abc"), end_block()});
         a[first_block + 28] ^= 1;  // host_attributes: the CRC no longer matches
         return a;
       },
       message(104, "bad.txt"), 1},
      {"sub-block before the first file with a wrong CRC",
       [&] {
         Bytes a = archive_of({sub_block(entry("STM", "abc")), stored("a.txt", "x"), end_block()});
         a[first_block + 28] ^= 1;  // host_attributes
         return a;
       },
       message(104, "STM- ???"), 1},
      {"first header shorter than 7 bytes",
       [&] {
         Bytes a = archive_of({});
         Bytes bad = block(0x74, 0x8000, {});
         bad[5] = 5;
         append(a, bad);
         return a;
       },
       message(104, "???"), 3},
  };
  for (const Case& c : cases) {
    ReadResult r = walk(write_temp(c.build()));
    ASSERT_TRUE(r.opened) << c.what;
    EXPECT_EQ(count_of(r.log, c.line), 2u) << c.what << ": " << r.log;
    EXPECT_EQ(r.exit, c.exit) << c.what;
  }
}

// The name in message 114 is the entry's name as the extraction shows it everywhere
// else: converted once from the OEM code page of the archive.
TEST(AuditVolumes, WrongPartCrcNamesTheEntryOnce) {
  // A byte beyond ASCII: a letter in the OEM code page of the Linux build, the lead byte
  // of a character in the Chinese one.
  const std::string raw_name = "\x82t.bin";
  char shown[kPathSize];
  oem_to_ansi(raw_name.c_str(), shown);
  Bytes data(300);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7);
  auto part = [&](size_t from, size_t to, uint16_t split_flags, uint32_t crc) {
    Entry e;
    e.name = raw_name;
    e.data.assign(data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(to));
    e.flags = static_cast<uint16_t>(0x8000 | split_flags);
    e.size_override = static_cast<long long>(data.size());
    e.crc_override = crc;
    return file_block(e);
  };
  const uint16_t kVolume = 0x0001, kFirst = 0x0100;
  // The first part's CRC is off by one bit; the last part holds the CRC of the whole file.
  Bytes first = archive_of({part(0, 100, 0x0002, crc32_of(data.data(), 100) ^ 1u), block(0x7B, 0x0001, {})},
                           kVolume | kFirst);
  Bytes last = archive_of({part(100, data.size(), 0x0001, crc32_of(data.data(), data.size())), end_block()},
                          kVolume);
  fs::path work = temp_folder();
  for (auto& [name, bytes] : {std::pair<const char*, const Bytes&>{"set.kez", first}, {"set.k00", last}}) {
    std::FILE* f = std::fopen((work / name).string().c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  RunResult r = extract_with((work / "set.kez").string(), work / "out");
  EXPECT_EQ(r.errors, std::vector<std::string>{message(114, shown)}) << r.log;
  EXPECT_EQ(r.exit, 0) << r.log;
}
