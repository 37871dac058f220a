// Unaligned loads and stores in a fixed byte order: the one set of such helpers for the
// whole tree. Each is a memcpy the compiler turns into a single move (and a byte swap
// where the host order differs), so they cost nothing in hot loops.
#pragma once

#include <cstdint>
#include <cstring>

namespace byte_order {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool kHostBigEndian = true;
#else
constexpr bool kHostBigEndian = false;
#endif

inline uint16_t swap(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t swap(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t swap(uint64_t v) { return __builtin_bswap64(v); }

// The value of type T at p (any alignment), in the given byte order.
template <typename T, bool kBigEndian>
inline T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return kBigEndian == kHostBigEndian ? v : swap(v);
}
// Stores v at p (any alignment) in the given byte order.
template <typename T, bool kBigEndian>
inline void store(uint8_t* p, T v) {
  if (kBigEndian != kHostBigEndian) v = swap(v);
  std::memcpy(p, &v, sizeof v);
}

}  // namespace byte_order

inline uint16_t load_le16(const uint8_t* p) { return byte_order::load<uint16_t, false>(p); }
inline uint32_t load_le32(const uint8_t* p) { return byte_order::load<uint32_t, false>(p); }
inline uint64_t load_le64(const uint8_t* p) { return byte_order::load<uint64_t, false>(p); }
inline uint32_t load_be32(const uint8_t* p) { return byte_order::load<uint32_t, true>(p); }
inline uint64_t load_be64(const uint8_t* p) { return byte_order::load<uint64_t, true>(p); }
// The low 16 bits of v.
inline void store_le16(uint8_t* p, uint32_t v) { byte_order::store<uint16_t, false>(p, static_cast<uint16_t>(v)); }
inline void store_le32(uint8_t* p, uint32_t v) { byte_order::store<uint32_t, false>(p, v); }
inline void store_le64(uint8_t* p, uint64_t v) { byte_order::store<uint64_t, false>(p, v); }
