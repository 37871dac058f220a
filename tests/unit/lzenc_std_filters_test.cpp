// The packer's built-in filters: their code is recognised as the right routine, the
// forward transforms agree with blocks worked out by hand from the routines' definitions
// (in both directions, so that a misreading shared by the packer and the module's routine
// cannot hide), random blocks come back through the plain reference routines, and the
// detection finds each kind of content.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "decode/builtin_filters.h"
#include "decode/filter_vm.h"
#include "encode/std_filters.h"
#include "lz_filter_asm.h"
#include "lz_reference_vm.h"
#include "lzenc_corpus.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The module's routine on a stream block: the bytes it names as its output.
Bytes decode_block(const stdf::Use& u, const Bytes& block, uint32_t file_pos) {
  static FilterVm vm;
  if (!vm.memory) vm.allocate();
  std::memcpy(vm.memory, block.data(), block.size());
  uint32_t length = uint32_t(block.size());
  std::memcpy(vm.memory + 0x3C01C, &length, 4);
  std::memset(vm.memory + 0x3C020, 0, 4);
  uint32_t r[8] = {u.r0, u.r1, 0, 0x3C000, length, 0, file_pos, 0x40000};
  run_builtin(uint32_t(u.type), vm.memory, r);
  uint32_t at, size;
  std::memcpy(&at, vm.memory + 0x3C020, 4);
  std::memcpy(&size, vm.memory + 0x3C01C, 4);
  return Bytes(vm.memory + at, vm.memory + at + size);
}

// The plain reference routine on a stream block.
Bytes reference_block(const stdf::Use& u, const Bytes& block, uint32_t file_pos) {
  std::vector<uint8_t> mem(lzref::kVmSize + 4, 0);
  std::memcpy(mem.data(), block.data(), block.size());
  const uint32_t length = uint32_t(block.size());
  lzref::set_word(mem, 0x3C01C, length);
  lzref::set_word(mem, 0x3C020, 0);
  uint32_t r[8] = {u.r0, u.r1, 0, 0x3C000, length, 0, file_pos, 0x40000};
  lzref::run_builtin(u.type, mem, r);
  const uint32_t at = lzref::get_word(mem, 0x3C020), size = lzref::get_word(mem, 0x3C01C);
  return Bytes(mem.begin() + at, mem.begin() + at + size);
}

Bytes forward(const stdf::Use& u, const Bytes& data, uint32_t file_pos) {
  Bytes out(data.size());
  stdf::forward(u, data.data(), out.data(), file_pos);
  return out;
}

TEST(StdFilterCode, RecognisedAsItsRoutine) {
  for (const vmasm::Known& k : vmasm::known_codes()) {
    if (k.type == 7) continue;  // case escapes are not written by the packer
    const Bytes& code = stdf::filter_code(k.type);
    ASSERT_EQ(code.size(), k.length) << k.type;
    EXPECT_EQ(lzref::crc32(code.data(), code.size()), k.crc) << k.type;
    EXPECT_EQ(recognise_builtin(code.data(), uint32_t(code.size())), uint32_t(k.type)) << k.type;
    uint8_t check = 0;
    for (size_t i = 1; i < code.size(); ++i) check ^= code[i];
    EXPECT_EQ(check, code[0]) << "check byte of type " << k.type;
  }
}

// Blocks worked out by hand: `data` is what the file holds, `stream` what the stream must
// hold for the routine to give it back.
TEST(StdFilterTransforms, BlocksWorkedOutByHand) {
  struct Case {
    const char* what;
    stdf::Use use;
    uint32_t file_pos;
    Bytes data, stream;
  } cases[] = {
      // Each byte less the one before it in its channel, the channels one after the other.
      {"delta, one channel", {0, 3, stdf::kDelta, 1}, 0, {0xFF, 0xFE, 0xFD}, {1, 1, 1}},
      {"delta, two channels", {0, 4, stdf::kDelta, 2}, 0, {0xFF, 0xFD, 0xFD, 0xF9}, {1, 2, 3, 4}},
      // Two rows of two pixels (row length 6, R0 = 9). Green is added back to blue and red
      // last; before that channel 0 decodes to 30, 20, 28, 15: the fourth pixel has
      // prev 28, up 20, up-left 30, so the estimate 18 is nearest to up (20) and 20 - 5 = 15.
      // Channel 1 decodes to 1, 2, 3, 3 (the fourth: estimate 3 + 2 - 1 = 4, nearest prev 3).
      {"rgb", {0, 12, stdf::kRgb, 9, 0}, 0,
       {31, 1, 1, 22, 2, 2, 31, 3, 3, 18, 3, 3},
       {0xE2, 0x0A, 0xF8, 0x05, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00}},
      // Before the first adaptation every weight is 0: the estimate is the last value's
      // low byte (the sum 8 x -251 shifted right logically keeps it); output is the
      // estimate less the stream byte.
      {"audio, one channel", {0, 3, stdf::kAudio, 1}, 0, {5, 3, 5}, {0xFB, 0x02, 0xFE}},
      {"audio, two channels", {0, 4, stdf::kAudio, 2}, 0, {5, 9, 3, 9}, {0xFB, 0x02, 0xF7, 0x00}},
      // A call at file position 0x100 to 0x1000 bytes after its address field.
      {"x86 call", {0, 6, stdf::kX86Call}, 0x100, {0xE8, 0xFF, 0x0E, 0x00, 0x00, 0x90},
       {0xE8, 0x00, 0x10, 0x00, 0x00, 0x90}},
      {"x86 jump", {0, 5, stdf::kX86CallJump}, 0, {0xE9, 0xFF, 0x0F, 0x00, 0x00}, {0xE9, 0x00, 0x10, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(forward(c.use, c.data, c.file_pos), c.stream) << c.what;
    EXPECT_EQ(decode_block(c.use, c.stream, c.file_pos), c.data) << c.what;
  }

  // IA-64: one bundle of template 16 (a branch in slot 2) at file position 0x20 (bundle
  // number 2); its 20-bit field at bit 100 gains the bundle number: 0x12345 -> 0x12347.
  Bytes bundle(32, 0);
  bundle[0] = 0x10;
  bundle[12] = 0x5A;
  bundle[13] = 0x34;
  bundle[14] = 0x12;
  bundle[15] = 0x50;
  Bytes stream = bundle;
  stream[12] = 0x7A;
  stdf::Use ia64{0, 32, stdf::kIa64};
  EXPECT_EQ(forward(ia64, bundle, 0x20), stream);
  EXPECT_EQ(decode_block(ia64, stream, 0x20), bundle);
}

// Random blocks through the forward transforms come back through the plain reference
// routines, with the parameters the packer uses.
TEST(StdFilterTransforms, RandomBlocksComeBack) {
  std::mt19937 rng(77);
  for (int round = 0; round < 120; ++round) {
    stdf::Use u{0, 0, 0};
    const int kinds[] = {stdf::kDelta, stdf::kRgb, stdf::kAudio, stdf::kIa64, stdf::kX86Call, stdf::kX86CallJump};
    u.type = kinds[round % 6];
    uint32_t length = round % 3 == 0 ? 1 + rng() % 64 : 1 + rng() % 60000;
    switch (u.type) {
      case stdf::kDelta:
      case stdf::kAudio:
        u.r0 = 1 + rng() % 16;
        break;
      case stdf::kRgb: {
        const uint32_t stride = 3 * (1 + rng() % 300);
        u.r0 = stride + 3;
        u.r1 = rng() % 3;
        break;
      }
      default:
        break;
    }
    u.length = length;
    Bytes data = round % 2 ? corpus::wave(length / 4 + 1, 2, 16, uint32_t(round)) : ppmtest::random_data(length, uint32_t(round));
    data.resize(length);
    if (u.type == stdf::kX86Call || u.type == stdf::kX86CallJump) data = corpus::x86_code(length, uint32_t(round));
    const uint32_t file_pos = rng() % 0x100000;
    Bytes stream = forward(u, data, file_pos);
    EXPECT_EQ(reference_block(u, stream, file_pos), data) << "type " << u.type << " length " << length;
  }
}

TEST(StdFilterPlan, FindsEachKindOfContent) {
  struct Case {
    const char* what;
    Bytes data;
    int type;
    uint32_t r0;
  } cases[] = {
      {"24-bit bitmap, rows of a multiple of 3 bytes", corpus::bitmap(200, 120, 24), stdf::kRgb, 603},
      {"24-bit bitmap, padded rows", corpus::bitmap(101, 120, 24), stdf::kDelta, 3},
      {"32-bit bitmap", corpus::bitmap(100, 100, 32), stdf::kDelta, 4},
      {"16-bit stereo wave", corpus::wave(30000, 2, 16), stdf::kAudio, 4},
      {"8-bit mono wave", corpus::wave(30000, 1, 8), stdf::kAudio, 1},
      {"IA-64 executable", corpus::ia64_code(100000), stdf::kIa64, 0},
      {"record table", corpus::records(20000), stdf::kDelta, 12},
      {"text", ppmtest::text_data(200000), stdf::kNone, 0},
      {"noise", ppmtest::random_data(200000), stdf::kNone, 0},
  };
  for (const Case& c : cases) {
    std::vector<stdf::Use> uses = stdf::plan(c.data.data(), c.data.size(), 3);
    if (c.type == stdf::kNone) {
      EXPECT_TRUE(uses.empty()) << c.what;
      continue;
    }
    ASSERT_FALSE(uses.empty()) << c.what;
    size_t end = 0;
    for (const stdf::Use& u : uses) {
      EXPECT_EQ(u.type, c.type) << c.what;
      EXPECT_EQ(u.r0, c.r0) << c.what;
      EXPECT_GE(u.start, end) << c.what << ": blocks overlap";
      EXPECT_LE(u.start + u.length, c.data.size()) << c.what;
      EXPECT_LT(u.length, c.type == stdf::kIa64 ? stdf::kInPlaceBlockLimit : stdf::kCopyBlockLimit) << c.what;
      const uint32_t unit = c.type == stdf::kRgb ? c.r0 - 3 : c.type == stdf::kIa64 ? 16 : c.r0;
      EXPECT_EQ(u.length % unit, 0u) << c.what << ": blocks of whole rows, frames or records";
      end = u.start + u.length;
    }
  }
  // x86 code: calls, or calls and jumps, whichever codes smaller.
  Bytes code = corpus::x86_code(300000);
  std::vector<stdf::Use> uses = stdf::plan(code.data(), code.size(), 3);
  ASSERT_FALSE(uses.empty());
  EXPECT_TRUE(uses[0].type == stdf::kX86Call || uses[0].type == stdf::kX86CallJump);
  // A bitmap header that does not hold up is not taken for a bitmap.
  Bytes broken = corpus::bitmap(200, 120, 24);
  broken[28] = 7;  // 7 bits per pixel
  for (const stdf::Use& u : stdf::plan(broken.data(), broken.size(), 3)) EXPECT_NE(u.type, stdf::kRgb);
}

}  // namespace
