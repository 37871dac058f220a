// Unaligned loads and stores in a fixed byte order: the one set of such helpers for the
// whole tree. Each is a memcpy the compiler turns into a single move (and a byte swap
// where the host order differs), so they cost nothing in hot loops.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define QUILLO_HOST_BIG_ENDIAN 1
#else
#define QUILLO_HOST_BIG_ENDIAN 0
#endif

// Little-endian 16-bit value at p (any alignment).
inline uint16_t load_le16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return QUILLO_HOST_BIG_ENDIAN ? __builtin_bswap16(v) : v;
}
// Little-endian 32-bit value at p (any alignment).
inline uint32_t load_le32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return QUILLO_HOST_BIG_ENDIAN ? __builtin_bswap32(v) : v;
}
// Little-endian 64-bit value at p (any alignment).
inline uint64_t load_le64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return QUILLO_HOST_BIG_ENDIAN ? __builtin_bswap64(v) : v;
}
// Big-endian 32-bit value at p (any alignment).
inline uint32_t load_be32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return QUILLO_HOST_BIG_ENDIAN ? v : __builtin_bswap32(v);
}
// Big-endian 64-bit value at p (any alignment).
inline uint64_t load_be64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return QUILLO_HOST_BIG_ENDIAN ? v : __builtin_bswap64(v);
}
// Stores the low 16 bits of v little-endian at p (any alignment).
inline void store_le16(uint8_t* p, uint32_t v) {
  uint16_t x = static_cast<uint16_t>(v);
  if (QUILLO_HOST_BIG_ENDIAN) x = __builtin_bswap16(x);
  std::memcpy(p, &x, 2);
}
// Stores v little-endian at p (any alignment).
inline void store_le32(uint8_t* p, uint32_t v) {
  if (QUILLO_HOST_BIG_ENDIAN) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}
// Stores v little-endian at p (any alignment).
inline void store_le64(uint8_t* p, uint64_t v) {
  if (QUILLO_HOST_BIG_ENDIAN) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}
