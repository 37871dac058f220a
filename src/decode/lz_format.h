// Constants of the compressed-stream format (versions 29 and 36), shared by the decoder
// and the packer's encoder: alphabets and named symbols, the length and distance slot
// tables, block header flags, the PPM escape codes and the worst cases that size the
// decoder's margins.
#pragma once

#include <cstdint>

namespace lzf {

// The stream format is that of archive versions 29 and 36 (they share it).
constexpr int kVersion29 = 29;
constexpr int kVersion36 = 36;
inline bool is_stream_version(int version) { return version == kVersion29 || version == kVersion36; }

// Alphabets of the four main tables and the pre-code that codes their lengths.
constexpr int kMainSymbols = 299;  // literals, lengths and control symbols
constexpr int kDistSymbols = 60;   // distance slots
constexpr int kLowSymbols = 17;    // low four distance bits, and kLowReuse
constexpr int kRepSymbols = 28;    // lengths of matches with a recent distance
constexpr int kTableSymbols = kMainSymbols + kDistSymbols + kLowSymbols + kRepSymbols;  // 404
constexpr int kPreSymbols = 20;
constexpr int kMaxCodeLen = 15;

// Offsets of the four tables in the code lengths of a block header.
constexpr int kMainOffset = 0;
constexpr int kDistOffset = kMainOffset + kMainSymbols;
constexpr int kLowOffset = kDistOffset + kDistSymbols;
constexpr int kRepOffset = kLowOffset + kLowSymbols;

// Symbols of the main table above the 256 literals.
constexpr int kSymEndBlock = 256;    // new tables (bit 1) or the end of the file's data
constexpr int kSymFilter = 257;      // a filter record follows
constexpr int kSymRepeatLast = 258;  // the last match again
constexpr int kSymRecent = 259;      // 259..262: a recent distance, length from the rep table
constexpr int kSymShort = 263;       // 263..270: length 2, short distance
constexpr int kSymMatch = 271;       // 271..298: length slot, then a distance slot
constexpr int kRecentCount = 4;
constexpr int kShortSlots = 8;
constexpr int kLengthSlots = 28;

// Low-distance symbol that reuses the previous low bits for itself and kLowReuseRun more matches.
constexpr int kLowReuse = 16;
constexpr int kLowReuseRun = 15;
constexpr int kFirstLowSlot = 10;  // distance slots from here on code their low 4 bits apart
constexpr int kLowBits = 4;

// Pre-code symbols: 0..15 add to the previous block's length (mod 16); the others repeat
// the previous length or write zeros, 3 + 3 bits or 11 + 7 bits times.
constexpr int kPreRepeatShort = 16;
constexpr int kPreRepeatLong = 17;
constexpr int kPreZerosShort = 18;
constexpr int kPreZerosLong = 19;
// Pre-code lengths in the header: 4 bits each; 15 is followed by 4 bits of a zero run.
constexpr uint32_t kPreLengthEscape = 15;

// Block header flags, in the first bits of the byte-aligned header (read as 16 bits).
constexpr uint32_t kHeaderPpm = 0x8000;          // a PPM block
constexpr uint32_t kHeaderKeepLengths = 0x4000;  // LZ: lengths are deltas against the previous block

// After the escape character in a PPM block.
constexpr int kPpmEndBlock = 0;  // a block header follows
constexpr int kPpmEndFile = 2;   // end of the file's data
constexpr int kPpmFilter = 3;    // a filter record follows
constexpr int kPpmMatch = 4;     // 3 distance bytes and a length byte
constexpr int kPpmRepeat = 5;    // a run of the last byte, one length byte
constexpr uint32_t kPpmDefaultEscape = 2;
constexpr uint32_t kPpmMatchMinLen = 32;
constexpr uint32_t kPpmMatchMinDist = 2;
constexpr uint32_t kPpmRepeatMinLen = 4;

// The window and the matches.
constexpr uint32_t kWindowSize = 4u << 20;
constexpr uint32_t kWindowMask = kWindowSize - 1;
constexpr uint32_t kMaxDistance = kWindowSize - 1;  // largest distance the encoder produces
constexpr int kMinMatch = 3;        // shortest long match before the distance bonus
constexpr int kMinRecentLen = 2;    // shortest match with a recent distance
constexpr int kMaxMatch = 260;      // longest LZ match (far distance, longest code)
constexpr int kMaxRecentLen = 257;  // longest match with a recent distance
constexpr uint32_t kMaxPpmMatch = kPpmMatchMinLen + 255;
constexpr uint32_t kBonus1 = 0x2000;   // a long match is one longer than coded from here on
constexpr uint32_t kBonus2 = 0x40000;  // and two longer from here on

constexpr uint8_t kLenBase[kLengthSlots] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10,  12,  14,  16,  20,
                                            24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t kLenBits[kLengthSlots] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                            2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr uint8_t kShortBase[kShortSlots] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t kShortBits[kShortSlots] = {2, 2, 3, 4, 5, 6, 6, 6};

// Distance slots: 4 without extra bits, 2 for each of 1 .. 15 bits, 14 with 16 bits and
// 12 with 18 bits; each base is the sum of the ranges of the slots before it.
struct DistanceSlots {
  uint32_t base[kDistSymbols];
  uint8_t bits[kDistSymbols];
};

constexpr DistanceSlots make_distance_slots() {
  DistanceSlots t{};
  int slot = 0;
  uint32_t base = 0;
  auto add = [&](int count, int b) {
    for (int k = 0; k < count; k++) {
      t.base[slot] = base;
      t.bits[slot] = static_cast<uint8_t>(b);
      base += 1u << b;
      slot++;
    }
  };
  add(4, 0);
  for (int b = 1; b <= 15; b++) add(2, b);
  add(14, 16);
  add(12, 18);
  return t;
}

inline constexpr DistanceSlots kDistanceSlots = make_distance_slots();
inline constexpr const uint32_t (&kDistBase)[kDistSymbols] = kDistanceSlots.base;
inline constexpr const uint8_t (&kDistBits)[kDistSymbols] = kDistanceSlots.bits;
static_assert(kDistBase[26] == 8192 && kDistBits[26] == 12, "distance slots");
static_assert(kDistBase[34] == 131072 && kDistBase[48] == 1048576, "distance slots");
static_assert(kDistBase[kDistSymbols - 1] + (1u << kDistBits[kDistSymbols - 1]) == kWindowSize, "distance slots");
static_assert(kLenBase[kLengthSlots - 1] + (1u << kLenBits[kLengthSlots - 1]) - 1 + kMinMatch + 2 == kMaxMatch,
              "the longest match is the last length slot at a far distance");
static_assert(kLenBase[kLengthSlots - 1] + (1u << kLenBits[kLengthSlots - 1]) - 1 + kMinRecentLen == kMaxRecentLen,
              "longest match with a recent distance");

// Most bits one LZ symbol takes: a long match with a length slot of 5 extra bits and a
// far distance whose low bits come from the low-distance table.
constexpr int kMaxExtraDistBits = 18;
constexpr int kMaxSymbolBits = kMaxCodeLen + 5 + kMaxCodeLen + (kMaxExtraDistBits - kLowBits) + kMaxCodeLen;
static_assert(kMaxSymbolBits == 64, "one LZ symbol fits one 64-bit refill");
constexpr int kMaxSymbolBytes = (kMaxSymbolBits + 7) / 8;

// Most bytes a block header can take: 2 flag bits, 20 pre-code lengths of 8 bits at most
// come before the table lengths, which are read with their own margin per code.
constexpr int kMaxPrecodeHeaderBytes = (2 + kPreSymbols * 8 + 7) / 8;

}  // namespace lzf
