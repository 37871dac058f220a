#include "encode/lz_format.h"

#include <cstddef>

namespace lzf {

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

}  // namespace lzf
