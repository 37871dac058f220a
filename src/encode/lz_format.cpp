#include "encode/lz_format.h"

namespace lzf {

namespace {
struct SlotTables {
  uint8_t len_index[256];
  uint8_t short_index[256];
  SlotTables() {
    for (int v = 0, i = 0; v < 256; ++v) {
      while (i < kLengthSlots - 1 && v >= kLenBase[i + 1]) ++i;
      len_index[v] = uint8_t(i);
    }
    for (int v = 0, i = 0; v < 256; ++v) {
      while (i < kShortSlots - 1 && v >= kShortBase[i + 1]) ++i;
      short_index[v] = uint8_t(i);
    }
  }
};
const SlotTables& tables() {
  static const SlotTables t;
  return t;
}
}  // namespace

int length_index(uint32_t value) { return tables().len_index[value]; }

int short_index(uint32_t dist) { return tables().short_index[dist - 1]; }

int distance_slot(uint32_t dist) {
  uint32_t d = dist - 1;
  if (d < 4) return int(d);
  if (d >= 1048576) return 48 + int((d - 1048576) >> 18);
  if (d >= 131072) return 34 + int((d - 131072) >> 16);
  // Slots 4..33: two per bit count; the top bit gives the pair, the next bit the member.
  int top = 31 - __builtin_clz(d);
  return 2 * top + int((d >> (top - 1)) & 1);
}

}  // namespace lzf
