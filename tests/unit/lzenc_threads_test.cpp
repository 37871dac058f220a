// Streams cut into segments that are parsed on several threads: the bytes are the same for
// any thread count, and the module's decoder reads them back. Small segments make the
// inputs span many of them (segment starts inside files and at file ends, finders that
// start afresh, parses that assume no recent distances).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "decode/lz_decoder.h"
#include "encode/lz_encoder.h"
#include "encode/stream_composer.h"
#include "lz_test_support.h"
#include "lzenc_data.h"
#include "lzenc_reference.h"

namespace {

using Bytes = std::vector<uint8_t>;

// x86 code, so that filter records are joined across segments too.
Bytes some_code() {
#ifdef _WIN32
  return Bytes();
#else
  std::ifstream in("/proc/self/exe", std::ios::binary);
  Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() > (200u << 10)) b.resize(200u << 10);
  return b;
#endif
}

// The packed bytes of every file, from one call with all of them.
std::vector<Bytes> encode(int level, int threads, size_t segment, const std::vector<Bytes>& files, bool solid,
                          size_t* repaired) {
  LzEncoder enc(level, threads, segment);
  std::vector<Bytes> packed(files.size());
  std::vector<LzEncoder::File> jobs(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    jobs[i].data = files[i].data();
    jobs[i].size = files[i].size();
    jobs[i].solid = solid && i > 0;
    jobs[i].more_follow = solid && i + 1 < files.size();
    jobs[i].out = &packed[i];
  }
  enc.encode_files(jobs.data(), jobs.size());
  *repaired = enc.repaired_stretches();
  return packed;
}

// What a composer gave for a batch: the bytes and outcome of each file, and its report.
struct Composed {
  std::vector<Bytes> packed;
  std::vector<EntryCompressor::Outcome> outcomes;
  std::string summary;
  bool operator==(const Composed& o) const {
    return packed == o.packed && outcomes == o.outcomes && summary == o.summary;
  }
};

// solid[i]: file i continues the stream of file i - 1. batched: one compress_all call,
// else one compress call per file (the order the composer's results are defined by).
Composed compose(int level, int threads, const std::vector<Bytes>& files, const std::vector<bool>& solid,
                 bool solid_stream, bool batched, int damage) {
  ComposerOptions o;
  o.level = level;
  o.threads = threads;
  o.solid_stream = solid_stream;
  o.segment_bytes = 32 << 10;
  StreamComposer c(o);
  c.damage_streams_for_tests(damage);
  Composed r;
  r.packed.resize(files.size());
  r.outcomes.resize(files.size());
  std::vector<EntryCompressor::Item> items;
  for (size_t i = 0; i < files.size(); ++i) {
    const bool more = solid_stream && i + 1 < files.size();
    if (batched) {
      items.push_back({files[i].data(), files[i].size(), bool(solid[i]), more, &r.packed[i], &r.outcomes[i]});
    } else {
      c.compress(files[i].data(), files[i].size(), solid[i], more, r.packed[i]);
      r.outcomes[i] = c.outcome();
    }
  }
  if (batched) c.compress_all(items.data(), items.size());
  r.summary = c.summary();
  return r;
}

}  // namespace

TEST(LzEncThreads, ComposerGivesTheSerialResultsForAnyThreadCount) {
  // Files that start streams are coded in parallel; files that continue one, and the file
  // they continue, are not. Bytes, outcomes and the report (coding counts, filters, PPM
  // order, recoded and stored streams) must be what one file after another gives.
  using namespace lzenc_data;
  const std::vector<Bytes> files = {text(150 << 10, 1), some_code(),       Bytes(),          records(30 << 10, 2),
                                    runs(20 << 10, 3),  random_bytes(20 << 10, 4), text(3000, 5), rows(24 << 10, 6)};
  const size_t n = files.size();
  struct Case {
    const char* name;
    std::vector<bool> solid;
    bool solid_stream;
    int damage;
  };
  const Case cases[] = {
      {"separate streams", std::vector<bool>(n, false), false, 0},
      {"solid stream", {false, true, true, true, true, true, true, true}, true, 0},
      {"solid runs between new streams", {false, true, false, false, true, false, false, false}, true, 0},
      {"separate streams, each recoded", std::vector<bool>(n, false), false, 1},
      {"separate streams, each stored", std::vector<bool>(n, false), false, 2},
      {"solid runs, first codings damaged", {false, false, true, false, true, true, false, false}, true, 1},
  };
  for (const Case& k : cases) {
    for (int level : {1, 3, 5}) {
      SCOPED_TRACE(std::string(k.name) + ", level " + std::to_string(level));
      const Composed serial = compose(level, 1, files, k.solid, k.solid_stream, false, k.damage);
      for (int threads : {2, 3}) {
        const Composed got = compose(level, threads, files, k.solid, k.solid_stream, true, k.damage);
        EXPECT_TRUE(got == serial) << threads << " threads: " << got.summary << " against " << serial.summary;
      }
    }
  }
}

TEST(LzEncThreads, ComposerOfSeparateStreamsStartsAStreamAfterAWorkersFile) {
  // The last file of the call is coded by a worker, so this composer cannot continue its
  // stream: a solid file after it must be coded as a new one, not against the file this
  // composer coded before the call.
  using namespace lzenc_data;
  const Bytes x = text(20 << 10, 4), a = text(20 << 10, 1), b = text(20 << 10, 2), c = text(20 << 10, 3);
  ComposerOptions o;
  o.threads = 2;
  o.coding = ComposerOptions::Coding::kLz;
  StreamComposer composer(o);
  Bytes px, pa, pb, pc;
  composer.compress(x.data(), x.size(), false, false, px);
  EntryCompressor::Outcome oa, ob;
  const EntryCompressor::Item items[] = {{a.data(), a.size(), false, false, &pa, &oa},
                                         {b.data(), b.size(), false, false, &pb, &ob}};
  composer.compress_all(items, 2);
  composer.compress(c.data(), c.size(), true, false, pc);
  EXPECT_EQ(composer.outcome(), EntryCompressor::Outcome::kNewStream);
  RefStreamReader ref;
  Bytes got;
  ASSERT_TRUE(ref.decode_file(pc, false, got)) << ref.error;
  EXPECT_TRUE(got == c);
}

TEST(LzEncThreads, SameBytesForAnyThreadCountAndTheDecoderReadsThem) {
  using namespace lzenc_data;
  const std::vector<Bytes> files = {concat({text(100 << 10, 1), records(80 << 10, 2)}), Bytes(), some_code(),
                                    runs(40 << 10, 3), text(5000, 1), random_bytes(90 << 10, 4)};
  for (int level = LzEncoder::kFastest; level <= LzEncoder::kSmallest; ++level) {
    for (bool solid : {true, false}) {
      SCOPED_TRACE("level " + std::to_string(level) + (solid ? ", solid" : ", separate streams"));
      size_t repaired = 0;
      const std::vector<Bytes> one = encode(level, 1, 64 << 10, files, solid, &repaired);
      EXPECT_EQ(repaired, 0u);
      for (int threads : {2, 3}) {
        EXPECT_TRUE(encode(level, threads, 64 << 10, files, solid, &repaired) == one) << threads << " threads";
      }
      lztest::MemoryPipe pipe;
      LzDecoder dec(&pipe);
      dec.set_window();
      for (size_t i = 0; i < files.size(); ++i) {
        pipe.next_input(one[i]);
        pipe.output.clear();
        dec.expected_size = int64_t(files[i].size());
        dec.decode_file(29, solid && i > 0);
        ASSERT_TRUE(pipe.output == files[i]) << "file " << i;
        ASSERT_EQ(pipe.read_at, one[i].size()) << "file " << i;
      }
    }
  }
}

TEST(LzEncThreads, SegmentsCostLittle) {
  // A stream over many segments against the same stream in one: each segment sees the
  // window before it, so matches reaching into earlier segments are still found.
  using namespace lzenc_data;
  const std::vector<Bytes> files = {concat({text(300 << 10, 7), random_bytes(100 << 10, 8), text(300 << 10, 7)})};
  for (int level : {2, 5}) {
    SCOPED_TRACE("level " + std::to_string(level));
    size_t repaired = 0;
    size_t whole = encode(level, 1, 64 << 20, files, false, &repaired)[0].size();
    size_t cut = encode(level, 2, 64 << 10, files, false, &repaired)[0].size();
    EXPECT_LT(double(cut), double(whole) * 1.02);
    RefStreamReader ref;
    Bytes got;
    ASSERT_TRUE(ref.decode_file(encode(level, 2, 64 << 10, files, false, &repaired)[0], false, got)) << ref.error;
    EXPECT_TRUE(got == files[0]);
  }
}
