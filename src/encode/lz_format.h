// The compressed-stream format as the encoder sees it: the shared format constants and
// the helpers that map lengths and distances to symbols and extra bits.
#pragma once

#include <array>
#include <cstdint>

#include "decode/lz_format.h"

namespace lzf {

// Lookup tables behind the helpers below.
extern const std::array<uint8_t, 256> kLenIndex;    // by length minus its base
extern const std::array<uint8_t, 256> kShortIndex;  // by distance minus 1

// Index into the 28-entry length tables for a value 0..255 (length minus its base).
inline int length_index(uint32_t value) { return kLenIndex[value]; }
// Index of the short-distance symbol for a distance 1..256.
inline int short_index(uint32_t dist) { return kShortIndex[dist - 1]; }
// Distance slot of a distance 1..4 MB.
inline int distance_slot(uint32_t dist) {
  const uint32_t d = dist - 1;
  if (d < 4) return int(d);
  if (d >= 1048576) return 48 + int((d - 1048576) >> 18);
  if (d >= 131072) return 34 + int((d - 131072) >> 16);
  // Slots 4..33: two per bit count; the top bit gives the pair, the next bit the member.
  const int top = 31 - __builtin_clz(d);
  return 2 * top + int((d >> (top - 1)) & 1);
}

inline int distance_bonus(uint32_t dist) { return (dist >= kBonus1) + (dist >= kBonus2); }
// Shortest and longest match that a long-match symbol can express at this distance.
inline int min_match_at(uint32_t dist) { return kMinMatch + distance_bonus(dist); }
inline int max_match_at(uint32_t dist) { return 258 + distance_bonus(dist); }

}  // namespace lzf
