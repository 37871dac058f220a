// The packer's stream composer: files of every kind at every level come back through the
// module's decoder, solid streams switch between LZ and PPM blocks and carry the model,
// the options reach the block headers, and streams that do not reproduce their data are
// coded again or left to be stored. A stream made by hand and by another encoder checks
// the switch from LZ to PPM blocks and LZ matches into PPM output, which the composer's
// streams rely on.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "encode/std_filters.h"
#include "encode/stream_composer.h"
#include "lz_ppm_data.h"
#include "lz_test_support.h"
#include "lzenc_corpus.h"
#include "tree_check.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Outcome = EntryCompressor::Outcome;

struct File {
  const char* name;
  Bytes data;
};

const std::vector<File>& tree() {
  static const std::vector<File> files = {
      {"readme.txt", ppmtest::text_data(150000, 11)},
      {"setup.exe", corpus::x86_code(120000)},
      {"logo.bmp", corpus::bitmap(200, 120, 24)},
      {"chime.wav", corpus::wave(30000, 2, 16)},
      {"data.zip", ppmtest::random_data(50000)},
      {"prices.tbl", corpus::records(15000)},
      {"empty.txt", {}},
      {"licence.txt", ppmtest::text_data(60000, 12)},
  };
  return files;
}

::testing::AssertionResult same(const Bytes& want, const Bytes& got) {
  if (want == got) return ::testing::AssertionSuccess();
  size_t i = 0;
  while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
  return ::testing::AssertionFailure() << "sizes " << want.size() << " / " << got.size() << ", first difference at " << i;
}

// Packs the files as the archive writer does (solid: every file after the first continues
// the stream) and decodes them with the module's decoder in the same order.
void round_trip(StreamComposer& c, const std::vector<File>& files, bool solid, size_t* packed_total = nullptr) {
  ppmtest::Harness h;
  size_t total = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    Bytes packed;
    c.compress(files[i].data.data(), files[i].data.size(), solid && i > 0, solid && i + 1 < files.size(), packed);
    ASSERT_EQ(c.outcome(), Outcome::kAsAsked) << files[i].name;
    EXPECT_TRUE(same(files[i].data, h.decode(packed, files[i].data.size(), solid && i > 0))) << files[i].name;
    total += packed.size();
  }
  if (packed_total) *packed_total = total;
}

TEST(Composer, EveryLevelComesBackThroughTheDecoder) {
  for (int level = 1; level <= 5; ++level) {
    for (bool solid : {false, true}) {
      SCOPED_TRACE(testing::Message() << "level " << level << (solid ? " solid" : ""));
      ComposerOptions o;
      o.level = level;
      o.solid_stream = solid;
      StreamComposer c(o);
      round_trip(c, tree(), solid);
      const ComposerStats& s = c.stats();
      EXPECT_EQ(s.recoded, 0u);
      EXPECT_EQ(s.ppm_files, level == 1 ? 0u : 2u) << "the two texts from level 2 on";
      EXPECT_GT(s.filter_blocks[stdf::kX86Call] + s.filter_blocks[stdf::kX86CallJump], 0u);
      EXPECT_GT(s.filter_blocks[stdf::kRgb], 0u);
      EXPECT_GT(s.filter_blocks[stdf::kAudio], 0u);
      if (level > 1) {
        EXPECT_GT(s.filter_blocks[stdf::kDelta], 0u) << "the record table";
      }
    }
  }
}

// PPM blocks write the model's order and memory, and the escape character when it pays.
TEST(Composer, MethodsAndModelOptionsReachTheStream) {
  const Bytes& text = tree()[0].data;
  struct Case {
    ComposerOptions::Coding coding;
    int order, megabytes;
    uint8_t flags, memory;  // first two bytes of the stream; flags 0 for an LZ block
  } cases[] = {
      {ComposerOptions::Coding::kPpm, 2, 1, 0xA1, 0},
      {ComposerOptions::Coding::kPpm, 16, 256, 0xAF, 255},
      {ComposerOptions::Coding::kPpm, 19, 8, 0xB0, 7},
      {ComposerOptions::Coding::kPpm, 64, 64, 0xBF, 63},
      {ComposerOptions::Coding::kLz, 6, 8, 0, 0},
  };
  for (const Case& k : cases) {
    ComposerOptions o;
    o.coding = k.coding;
    o.ppm_order = k.order;
    o.ppm_megabytes = k.megabytes;
    StreamComposer c(o);
    Bytes packed;
    c.compress(text.data(), text.size(), false, false, packed);
    ASSERT_GE(packed.size(), 2u);
    ppmtest::Harness h;
    EXPECT_TRUE(same(text, h.decode(packed, text.size(), false))) << k.order;
    if (!k.flags) {
      EXPECT_EQ(packed[0] & 0x80, 0) << "an LZ block header";
      EXPECT_EQ(c.stats().ppm_files, 0u);
      continue;
    }
    EXPECT_EQ(packed[0] & 0xBF, k.flags) << k.order;  // 0x40: an escape character follows
    EXPECT_EQ(packed[1], k.memory) << k.order;
  }
  // PPM for everything: binary data too.
  ComposerOptions o;
  o.coding = ComposerOptions::Coding::kPpm;
  StreamComposer c(o);
  round_trip(c, tree(), true);
  EXPECT_EQ(c.stats().ppm_files, tree().size() - 1) << "all but the empty file";
}

TEST(Composer, ModelMemoryFollowsTheDataWithinTheLevelLimit) {
  EXPECT_EQ(StreamComposer::megabytes_for(5, 1000), 1);
  EXPECT_EQ(StreamComposer::megabytes_for(5, uint64_t(1) << 20), 12);
  EXPECT_EQ(StreamComposer::megabytes_for(5, uint64_t(1) << 32), StreamComposer::kDefaultMaxMegabytes);
  EXPECT_EQ(StreamComposer::megabytes_for(2, uint64_t(1) << 32), 16);
  EXPECT_EQ(StreamComposer::megabytes_for(3, uint64_t(1) << 32), 32);
}

// A solid stream: text, code, text, text. The second text starts with the end of the LZ
// tables in force and a block that continues the model; the third continues it directly.
// A copy of an earlier file goes to LZ, which codes it as a few long matches.
TEST(Composer, SolidStreamsSwitchKindsAndKeepTheModel) {
  const Bytes text = ppmtest::text_data(120000, 21);
  std::vector<File> files = {{"a.txt", text},
                             {"b.exe", corpus::x86_code(100000)},
                             {"c.txt", ppmtest::text_data(120000, 22)},
                             {"d.txt", ppmtest::text_data(120000, 23)},
                             {"e.txt", text}};
  ComposerOptions o;
  o.level = 3;
  o.solid_stream = true;
  StreamComposer c(o);
  ppmtest::Harness h;
  std::vector<Bytes> packed(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    c.compress(files[i].data.data(), files[i].data.size(), i > 0, i + 1 < files.size(), packed[i]);
    ASSERT_EQ(c.outcome(), Outcome::kAsAsked);
    EXPECT_TRUE(same(files[i].data, h.decode(packed[i], files[i].data.size(), i > 0))) << files[i].name;
  }
  EXPECT_EQ(packed[0][0] & 0xA0, 0xA0) << "the first PPM block starts a model";
  EXPECT_EQ(packed[3][0] & 0xA0, 0x80) << "a later one continues it";
  StreamComposer fresh(o);
  Bytes alone;
  fresh.compress(files[3].data.data(), files[3].data.size(), false, false, alone);
  EXPECT_LT(packed[3].size(), alone.size()) << "a trained model";
  EXPECT_LT(packed[4].size() * 100, packed[0].size()) << "the copy costs little";
  EXPECT_EQ(c.stats().ppm_files, 3u);
  EXPECT_EQ(c.stats().lz_files, 2u);
}

// A large file is chosen for in stretches: text, noise, text gives PPM, LZ, PPM blocks.
TEST(Composer, StretchesOfOneFileGetTheirOwnCoding) {
  Bytes data = ppmtest::text_data(200000, 31);
  Bytes noise = ppmtest::random_data(200000, 32);
  Bytes more = ppmtest::text_data(200000, 33);
  data.insert(data.end(), noise.begin(), noise.end());
  data.insert(data.end(), more.begin(), more.end());
  for (bool solid_after : {false, true}) {
    ComposerOptions o;
    o.level = 3;
    o.segment_bytes = 200000;
    o.solid_stream = true;
    StreamComposer c(o);
    std::vector<File> files = {{"big", data}};
    if (solid_after) files.push_back({"next", corpus::x86_code(50000)});
    round_trip(c, files, true);
    EXPECT_EQ(c.stats().mixed_files, 1u);
  }
}

TEST(Composer, StreamsThatDoNotReproduceAreCodedAgainOrStored) {
  const std::vector<File>& files = tree();
  for (int damaged : {1, 2}) {
    ComposerOptions o;
    o.level = 3;
    o.solid_stream = true;
    StreamComposer c(o);
    ppmtest::Harness h;
    // The first file is fine; the second is damaged; the third is fine again.
    Bytes packed;
    c.compress(files[0].data.data(), files[0].data.size(), false, true, packed);
    EXPECT_TRUE(same(files[0].data, h.decode(packed, files[0].data.size(), false)));
    c.damage_streams_for_tests(damaged);
    c.compress(files[1].data.data(), files[1].data.size(), true, true, packed);
    c.damage_streams_for_tests(0);
    if (damaged == 1) {
      ASSERT_EQ(c.outcome(), Outcome::kNewStream) << "plain LZ in a stream of its own";
      EXPECT_TRUE(same(files[1].data, h.decode(packed, files[1].data.size(), false)));
    } else {
      ASSERT_EQ(c.outcome(), Outcome::kStore);
      EXPECT_TRUE(packed.empty());
    }
    c.compress(files[2].data.data(), files[2].data.size(), true, false, packed);
    EXPECT_EQ(c.outcome(), damaged == 1 ? Outcome::kAsAsked : Outcome::kNewStream);
    const bool solid = c.outcome() == Outcome::kAsAsked;
    EXPECT_TRUE(same(files[2].data, h.decode(packed, files[2].data.size(), solid)));
    EXPECT_EQ(c.stats().recoded, 1u);
    EXPECT_EQ(c.stats().stored, damaged == 2 ? 1u : 0u);
  }
}

// The progress count moves while a large file is coded (in LZ stretches and in PPM
// pieces), never goes back, and ends at the bytes given, also when the files are coded
// on two threads.
TEST(Composer, ProgressMovesWhileAFileIsCoded) {
  using Coding = ComposerOptions::Coding;
  struct Case {
    Coding coding;
    int level, threads;
    size_t size;  // of each of the two files
  } cases[] = {{Coding::kLz, 5, 1, 600000}, {Coding::kPpm, 2, 1, 3200000}, {Coding::kLz, 5, 2, 600000}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "level " << k.level << ", " << k.threads << " threads");
    const Bytes a = ppmtest::text_data(k.size, 5), b = ppmtest::text_data(k.size, 6);
    ComposerOptions o;
    o.coding = k.coding;
    o.level = k.level;
    o.threads = k.threads;
    StreamComposer c(o);
    std::vector<uint64_t> seen;
    c.set_progress([&](uint64_t n) { seen.push_back(n); });
    Bytes pa, pb;
    const EntryCompressor::Item items[] = {{a.data(), a.size(), false, false, &pa}, {b.data(), b.size(), false, false, &pb}};
    c.compress_all(items, 2);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), a.size() + b.size());
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1], seen[i]) << "at report " << i;
    // Reports before the first file could have ended (on two threads, whose files are
    // coded side by side: before the batch ends).
    const uint64_t before = k.threads == 1 ? a.size() : a.size() + b.size();
    size_t inside = 0;
    for (uint64_t v : seen) inside += v < before;
    EXPECT_GE(inside, 2u);
    ppmtest::Harness h;
    EXPECT_TRUE(same(a, h.decode(pa, a.size(), false)));
  }
}

TEST(Composer, ProgressMovesWhileLevel5TriesCodings) {
  // Level 5 codes a text stretch three times with PPM and once with LZ before choosing:
  // those trials move the count through the first half of the file's bytes, the coding
  // through the second (one PPM piece, which alone would move it once, at the end).
  const Bytes a = ppmtest::text_data(600000, 7);
  ComposerOptions o;
  o.level = 5;
  o.threads = 1;
  StreamComposer c(o);
  std::vector<uint64_t> seen;
  c.set_progress([&](uint64_t n) { seen.push_back(n); });
  Bytes pa;
  const EntryCompressor::Item items[] = {{a.data(), a.size(), false, false, &pa}};
  c.compress_all(items, 1);
  ASSERT_EQ(c.stats().ppm_files, 1u) << "text is PPM-coded at level 5";
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), a.size());
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1], seen[i]) << "at report " << i;
  size_t trials = 0;
  for (uint64_t v : seen) trials += v > 0 && v <= a.size() / 2;
  EXPECT_GE(trials, 4u);
  ppmtest::Harness h;
  EXPECT_TRUE(same(a, h.decode(pa, a.size(), false)));
}

// --- a stream that neither the composer nor the PPM encoder made ------------------------

// The packed data of the first file of the conformance case ppm_orders: a PPM block of
// another encoder (order 2, 1 MB, new model) that ends the file.
Bytes foreign_ppm_block(std::string* sha256) {
  std::ifstream in(std::string(QUILLO_TEST_DATA) + "/conformance/ppm_orders/archive.kez", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string a = ss.str();
  auto u16 = [&](size_t at) { return uint32_t(uint8_t(a[at])) | uint32_t(uint8_t(a[at + 1])) << 8; };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  for (size_t pos = 7; pos + 7 <= a.size();) {
    const uint32_t type = uint8_t(a[pos + 2]), size = u16(pos + 5);
    if (type == 0x74) {
      const uint32_t packed = u32(pos + 7);
      *sha256 = "577392a3b7c36c87cfcd761d1e9217ce7222b036d1ac6d690c4d9eb342b3896f";  // order02_1mb.txt
      return Bytes(a.begin() + pos + size, a.begin() + pos + size + packed);
    }
    if (size == 0) break;
    pos += size;
  }
  return {};
}

std::string sha256_of(const uint8_t* d, size_t n) {
  testsupport::Sha256 s;
  s.update(d, n);
  return s.hex();
}

// File 1: LZ literals, then the end of the LZ tables (symbol 256, bit 1) and the other
// encoder's PPM block. File 2 (solid): an LZ block whose match reaches back into the
// bytes that the PPM block wrote into the window.
TEST(ForeignStreams, PpmBlockAfterLzBlocksAndMatchesIntoItsOutput) {
  std::string sha;
  Bytes ppm = foreign_ppm_block(&sha);
  ASSERT_FALSE(ppm.empty());
  ASSERT_EQ(ppm[0], 0xA1) << "order 2, new model";

  lztest::StreamWriter w;
  std::vector<uint8_t> lengths = lztest::full_lengths();
  w.header(lengths);
  w.literals("abc");
  w.new_table();
  w.bw.align();
  Bytes first = w.bytes();
  first.insert(first.end(), ppm.begin(), ppm.end());

  ppmtest::Harness h;
  Bytes out = h.decode(first, 3 + 42000, false);
  ASSERT_EQ(out.size(), 3u + 42000u);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 3), "abc");
  EXPECT_EQ(sha256_of(out.data() + 3, 42000), sha) << "the other encoder's text";

  lztest::StreamWriter w2;
  w2.header(lengths);
  w2.literals("xyz");
  w2.match(40, 3 + 10000);  // 40 bytes that the PPM block wrote 10,000 bytes before its end
  w2.end_file(false);
  Bytes second = h.decode(w2.bytes(), 43, true);
  Bytes want = {'x', 'y', 'z'};
  want.insert(want.end(), out.end() - 10000, out.end() - 10000 + 40);
  EXPECT_TRUE(same(want, second));
}

}  // namespace
