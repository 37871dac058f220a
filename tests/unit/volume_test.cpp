// Multi-volume sets: the names volumes follow one another by, and extraction of entries
// split across volumes.
#include <gtest/gtest.h>

#include <cstring>

#include "archive/volume.h"
#include "extract_audit_support.h"

using namespace fixtures;
using namespace extract_support;

// Each case passes a name and a scheme and expects the name that follows. In the old scheme a name
// with no extension, or with one that is not already a numbered volume, gains ".k00" ("setup.exe"
// gives "setup.k00"), and the dot in "dir.x" is not taken for an extension. Two digits roll over
// into the letter ("x.k99" gives "x.l00"), and "x.999" gives "x.A00". In the new scheme the number
// after ".part" grows and keeps its width ("part09" gives "part10", "part99" gives "part100"), and
// an ".exe" first volume continues as ".kez".
TEST(VolumeNames, NextNameInBothSchemes) {
  struct Case {
    const char* name;
    bool old_style;
    const char* next;
  } cases[] = {
      {"setup.exe", true, "setup.k00"},
      {"SETUP.SFX", true, "SETUP.k00"},
      {"dir.x\\set", true, "dir.x\\set.k00"},
      {"set.", true, "set.k00"},
      {"x.kez", true, "x.k00"},
      {"x.k09", true, "x.k10"},
      {"x.k99", true, "x.l00"},
      {"x.999", true, "x.A00"},
      {"x.ab", true, "x.a00"},
      {"a.part9.kez", false, "a.part10.kez"},
      {"a.part09.kez", false, "a.part10.kez"},
      {"a.part99.kez", false, "a.part100.kez"},
      {"a.part1.exe", false, "a.part2.kez"},
      {"d9\\a.part1.kez", false, "d9\\a.part2.kez"},
      {"a.part1.k00", false, "a.part1.k01"},
  };
  for (const Case& c : cases) {
    char name[kPathSize];
    // next_volume_name rewrites the name in place, so each case works on a writable copy of
    // kPathSize.
    std::strcpy(name, c.name);
    next_volume_name(name, c.old_style);
    EXPECT_STREQ(name, c.next) << c.name;
  }
}

namespace {

// Header flags for the archives built below; every volume carries kVolume, only the first carries
// kFirst, and kNewNumbering marks the ".partN" scheme.
const uint16_t kVolume = 0x0001, kFirst = 0x0100, kNewNumbering = 0x0010;

// A part of a.bin: its data CRC is that of the part's packed data while the entry
// continues, that of the whole file in the last part.
Bytes part_of(const Bytes& data, size_t from, size_t to, uint16_t split_flags, bool last, bool bad_crc = false) {
  // The entry is always named a.bin, so the parts written into different volumes join into one
  // output file.
  Entry e;
  e.name = "a.bin";
  e.data.assign(data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(to));
  // 0x8000 is set on every part next to the split flags: the first part passes only 0x0002, the
  // middle one 0x0001 | 0x0002 and the last only 0x0001.
  e.flags = static_cast<uint16_t>(0x8000 | split_flags);
  // Every part declares the size of the whole file (3000 bytes for sample_data), not the size of
  // its own slice.
  e.size_override = static_cast<long long>(data.size());
  if (last) e.crc_override = crc32_of(data.data(), data.size());
  // Set after the last-part CRC, so a part that is both last and bad gets the wrong CRC; the
  // flipped low bit makes it differ from the right value.
  if (bad_crc) e.crc_override = crc32_of(e.data.data(), e.data.size()) ^ 1u;
  return file_block(e);
}

void write_file_bytes(const fs::path& p, const Bytes& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Three volumes: a.bin split over all three, b.txt whole in the last one.
std::vector<Bytes> three_volumes(const Bytes& data, bool new_numbering, bool bad_part_crc = false) {
  uint16_t scheme = new_numbering ? kNewNumbering : 0;
  // The same trailing block closes the first two volumes, while only the last volume ends with
  // end_block.
  Bytes more_follow = block(0x7B, 0x0001, {});
  // The middle slice covers bytes 1000 to 1999 and is the only part that bad_part_crc spoils.
  Bytes middle = part_of(data, 1000, 2000, 0x0001 | 0x0002, false, bad_part_crc);
  std::vector<Bytes> v;
  v.push_back(archive_of({part_of(data, 0, 1000, 0x0002, false), more_follow}, kVolume | kFirst | scheme));
  v.push_back(archive_of({middle, more_follow}, kVolume | scheme));
  Entry b;
  b.name = "b.txt";
  b.data = {'b', 'e', 't', 'a'};
  // The last part holds bytes 2000 to the end of data and carries the whole-file CRC; b.txt comes
  // after it, so it can only be reached by following the set into the third volume.
  v.push_back(archive_of({part_of(data, 2000, data.size(), 0x0001, true), file_block(b), end_block()},
                         kVolume | scheme));
  return v;
}

Bytes sample_data() {
  Bytes data(3000);
  uint32_t seed = 3;
  for (uint8_t& x : data) {
    // A linear congruential sequence seeded with 3 and read from the higher bits, so every run
    // builds the same 3000 bytes.
    seed = seed * 1103515245u + 12345u;
    x = static_cast<uint8_t>(seed >> 16);
  }
  return data;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(Volumes, SplitEntriesAreExtractedAcrossTheSet) {
  const Bytes data = sample_data();
  struct Case {
    std::vector<const char*> names;
    bool new_numbering;
  } cases[] = {
      {{"set.part1.kez", "set.part2.kez", "set.part3.kez"}, true},
      {{"set.kez", "set.k00", "set.k01"}, false},
      // New numbering, but the volumes carry old-style names: taken without asking.
      {{"set.part1.kez", "set.part1.k00", "set.part1.k01"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names[0] + std::string(" ") + c.names[1]);
    fs::path work = temp_folder();
    std::vector<Bytes> volumes = three_volumes(data, c.new_numbering);
    for (size_t i = 0; i < volumes.size(); i++) write_file_bytes(work / c.names[i], volumes[i]);
    // Extraction is given only the first name; the other volumes have to be found from their
    // names.
    RunResult r = extract_with((work / c.names[0]).string(), work / "out");
    EXPECT_EQ(r.exit, 0) << r.log;
    EXPECT_TRUE(r.errors.empty()) << r.log;
    EXPECT_EQ(read_all(work / "out" / "a.bin"), std::string(data.begin(), data.end()));
    EXPECT_EQ(read_all(work / "out" / "b.txt"), "beta");
    // The log line for the third name shows that extraction reached the last volume.
    EXPECT_NE(r.log.find(std::string("Extracting from ") + c.names[2]), std::string::npos) << r.log;
  }
}

// The prompt for a missing volume is cancelled here (no answers, no terminal).
TEST(Volumes, MissingVolumeEndsTheArchive) {
  const Bytes data = sample_data();
  {
    // In the middle of a split entry: the file stays incomplete, fails its CRC and is
    // deleted; the CRC error decides the exit code.
    fs::path work = temp_folder();
    // Only the first two volumes are written, so the set breaks off in the middle of a.bin.
    std::vector<Bytes> volumes = three_volumes(data, true);
    write_file_bytes(work / "set.part1.kez", volumes[0]);
    write_file_bytes(work / "set.part2.kez", volumes[1]);
    RunResult r = extract_with((work / "set.part1.kez").string(), work / "out");
    // Exit code 3 comes from the CRC failure, not from the missing volume.
    EXPECT_EQ(r.exit, 3) << r.log;
    EXPECT_NE(r.log.find("A required volume is missing"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("CRC failed in a.bin"), std::string::npos) << r.log;
    EXPECT_FALSE(fs::exists(work / "out" / "a.bin"));
    // b.txt lives in the missing third volume and is never reached.
    EXPECT_FALSE(fs::exists(work / "out" / "b.txt"));
  }
  {
    // Between entries: what was extracted stays, with a warning.
    fs::path work = temp_folder();
    Entry x;
    x.name = "x.txt";
    x.data = {'x'};
    // A single volume that holds x.txt whole, then the trailing block that the first two volumes
    // of three_volumes also end with, so a second volume is looked for and not found.
    write_file_bytes(work / "two.part1.kez",
                     archive_of({file_block(x), block(0x7B, 0x0001, {})}, kVolume | kFirst | kNewNumbering));
    RunResult r = extract_with((work / "two.part1.kez").string(), work / "out");
    // With no broken entry the missing volume only warns, giving exit code 1.
    EXPECT_EQ(r.exit, 1) << r.log;
    EXPECT_NE(r.log.find("A required volume is missing"), std::string::npos) << r.log;
    EXPECT_EQ(read_all(work / "out" / "x.txt"), "x");
    EXPECT_TRUE(fs::exists(work / "two.part1.kez"));
  }
}

TEST(Volumes, WrongPartCrcIsReportedButTheWholeFileDecides) {
  const Bytes data = sample_data();
  fs::path work = temp_folder();
  // Only the middle part's CRC is wrong; the last part still carries the CRC of the whole 3000
  // bytes.
  std::vector<Bytes> volumes = three_volumes(data, true, true);
  const char* names[] = {"set.part1.kez", "set.part2.kez", "set.part3.kez"};
  for (size_t i = 0; i < volumes.size(); i++) write_file_bytes(work / names[i], volumes[i]);
  RunResult r = extract_with((work / names[0]).string(), work / "out");
  EXPECT_NE(r.log.find("CRC failed in a.bin in the packed data"), std::string::npos) << r.log;
  // The output matches the source even though a part failed its own check, because the whole-file
  // CRC decides.
  EXPECT_EQ(read_all(work / "out" / "a.bin"), std::string(data.begin(), data.end()));
}
