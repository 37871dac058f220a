#include "encode/lz_format.h"

#include <cstddef>

namespace lzf {

extern constexpr uint8_t kLenBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10,  12,  14,  16,  20,
                              24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
const uint8_t kLenBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
extern constexpr uint8_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
const uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

namespace {
// For each value 0..255, the index of the last base not above it.
template <size_t N>
constexpr std::array<uint8_t, 256> index_table(const uint8_t (&base)[N]) {
  std::array<uint8_t, 256> t{};
  size_t i = 0;
  for (size_t v = 0; v < 256; ++v) {
    while (i + 1 < N && v >= base[i + 1]) ++i;
    t[v] = uint8_t(i);
  }
  return t;
}
}  // namespace

const std::array<uint8_t, 256> kLenIndex = index_table(kLenBase);
const std::array<uint8_t, 256> kShortIndex = index_table(kShortBase);

const uint32_t kDistBase[60] = {
    0,       1,       2,       3,       4,       6,       8,       12,      16,      24,      32,      48,
    64,      96,      128,     192,     256,     384,     512,     768,     1024,    1536,    2048,    3072,
    4096,    6144,    8192,    12288,   16384,   24576,   32768,   49152,   65536,   98304,   131072,  196608,
    262144,  327680,  393216,  458752,  524288,  589824,  655360,  720896,  786432,  851968,  917504,  983040,
    1048576, 1310720, 1572864, 1835008, 2097152, 2359296, 2621440, 2883584, 3145728, 3407872, 3670016, 3932160};
const uint8_t kDistBits[60] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,
                               9,  9,  10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 16, 16, 16, 16,
                               16, 16, 16, 16, 16, 16, 16, 16, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18};

}  // namespace lzf
