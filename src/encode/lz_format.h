// The compressed-stream format as the encoder sees it: the shared format constants and
// the helpers that map lengths and distances to symbols and extra bits.
#pragma once

#include <cstdint>

#include "decode/lz_format.h"

namespace lzf {

// Index into the 28-entry length tables for a value 0..255 (length minus its base).
int length_index(uint32_t value);
// Distance slot of a distance 1..4 MB.
int distance_slot(uint32_t dist);
// Index of the short-distance symbol for a distance 1..256.
int short_index(uint32_t dist);

inline int distance_bonus(uint32_t dist) { return (dist >= kBonus1) + (dist >= kBonus2); }
// Shortest and longest match that a long-match symbol can express at this distance.
inline int min_match_at(uint32_t dist) { return kMinMatch + distance_bonus(dist); }
inline int max_match_at(uint32_t dist) { return 258 + distance_bonus(dist); }

}  // namespace lzf
