// CRC-32, reflected, polynomial 0xEDB88320. The byte-wise table is the one every caller
// sees; seven derived tables let the aligned middle of a buffer go eight bytes per step
// (slicing by eight), with the same result as eight byte steps. Long buffers are cut
// into three lanes whose CRCs run side by side and are joined afterwards, so the three
// dependency chains overlap in the processor.
#include "crypto/crc32.h"

#include <cstring>

#include "platform/byte_order.h"

// On x86-64 a processor with carry-less multiplication folds 64 bytes per step instead
// (the packer and the Linux build check every byte they pack or unpack).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define CRC32_FOLDING 1
#include <immintrin.h>
#endif

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;
constexpr size_t kLane = 4096;  // bytes per lane of a three-lane stretch

// crc_tables[0] is the byte-wise table; crc_tables[k][i] is the CRC of byte i followed by
// k zero bytes.
uint32_t crc_tables[8][256];
// x^(8 * kLane) and x^(16 * kLane) modulo the polynomial: shift a CRC past one or two lanes.
uint32_t lane_shift[2];

inline uint32_t step8(const uint32_t (*t)[256], uint32_t crc, const uint8_t* p) {
  uint32_t one = load_le32(p) ^ crc;
  uint32_t two = load_le32(p + 4);
  return t[7][one & 0xFF] ^ t[6][(one >> 8) & 0xFF] ^ t[5][(one >> 16) & 0xFF] ^ t[4][one >> 24] ^
         t[3][two & 0xFF] ^ t[2][(two >> 8) & 0xFF] ^ t[1][(two >> 16) & 0xFF] ^ t[0][two >> 24];
}

// Product of two polynomials modulo the CRC polynomial (bit 31 is x^0).
uint32_t multiply_mod(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t m = 0x80000000u; m != 0 && a != 0; m >>= 1) {
    if (a & m) {
      product ^= b;
      a &= ~m;
    }
    b = (b & 1) ? (b >> 1) ^ kPolynomial : b >> 1;
  }
  return product;
}

}  // namespace

void crc32_fill_table() {
  if (crc_tables[0][1] != 0) return;
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    crc_tables[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = crc_tables[0][i];
    for (int k = 1; k < 8; k++) {
      c = crc_tables[0][c & 0xFF] ^ (c >> 8);
      crc_tables[k][i] = c;
    }
  }
  // x^0 moved on by kLane zero bytes, then by as many again.
  uint32_t x = 0x80000000u;
  for (size_t i = 0; i < kLane; i++) x = crc_tables[0][x & 0xFF] ^ (x >> 8);
  lane_shift[0] = x;
  lane_shift[1] = multiply_mod(x, x);
}

#ifdef CRC32_FOLDING
namespace {

// The CRC of 16-byte blocks: four 128-bit lanes are multiplied forward by 512 bits and
// the next 64 bytes added, then folded into one, reduced to 64 bits and by Barrett
// reduction to 32 (bit-reflected throughout, so bit 0 of a lane is the highest power).
// The constants are powers of x modulo the polynomial, reflected, that move a lane's two
// halves across 512 bits (r2r1) and 128 bits (r4r3) and the last 32 bits (r5), then the
// polynomial with its Barrett quotient. length is a multiple of 16, at least 64.
#define CRC32_TARGET __attribute__((target("pclmul,sse2")))

CRC32_TARGET inline __m128i load_block(const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); }

// x times x^n for the fold distances in k, added to the block b.
CRC32_TARGET inline __m128i fold(__m128i x, __m128i k, __m128i b) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), b);
}

CRC32_TARGET uint32_t fold_blocks(uint32_t crc, const uint8_t* p, size_t length) {
  const __m128i r2r1 = _mm_set_epi64x(0x1c6e41596LL, 0x154442bd4LL);
  const __m128i r4r3 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);
  const __m128i r5 = _mm_set_epi64x(0, 0x163cd6124LL);
  const __m128i poly = _mm_set_epi64x(0x1F7011641LL, 0x1DB710641LL);  // quotient, polynomial
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  __m128i x1 = _mm_xor_si128(load_block(p), _mm_cvtsi32_si128(int(crc)));
  __m128i x2 = load_block(p + 16), x3 = load_block(p + 32), x4 = load_block(p + 48);
  p += 64;
  length -= 64;
  for (; length >= 64; p += 64, length -= 64) {
    x1 = fold(x1, r2r1, load_block(p));
    x2 = fold(x2, r2r1, load_block(p + 16));
    x3 = fold(x3, r2r1, load_block(p + 32));
    x4 = fold(x4, r2r1, load_block(p + 48));
  }
  x1 = fold(x1, r4r3, x2);
  x1 = fold(x1, r4r3, x3);
  x1 = fold(x1, r4r3, x4);
  for (; length >= 16; p += 16, length -= 16) x1 = fold(x1, r4r3, load_block(p));
  // 128 bits to 64 (with 32 zero bits appended), then 64 to 32.
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, r4r3, 0x10), _mm_srli_si128(x1, 8));
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), r5, 0x00), _mm_srli_si128(x1, 4));
  __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
  q = _mm_clmulepi64_si128(_mm_and_si128(q, mask32), poly, 0x00);
  x1 = _mm_xor_si128(x1, q);
  return uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}

bool can_fold() {
  static const bool yes = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  return yes;
}

}  // namespace
#endif

uint32_t crc32_update(uint32_t crc, const void* data, size_t length) {
  if (crc_tables[0][1] == 0) crc32_fill_table();
  const uint8_t* p = static_cast<const uint8_t*>(data);
  const uint32_t(*t)[256] = crc_tables;

#ifdef CRC32_FOLDING
  if (length >= 64 && can_fold()) {
    const size_t whole = length & ~size_t(15);
    crc = fold_blocks(crc, p, whole);
    p += whole;
    length -= whole;
  }
#endif

  // Single bytes up to the first 8-byte boundary.
  while (length > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0) {
    crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    length--;
  }
  // Three lanes at once: the CRC of a||b||c is the CRC of a shifted past b and c, that
  // of b (from 0) shifted past c, and that of c (from 0).
  while (length >= 3 * kLane) {
    uint32_t a = crc, b = 0, c = 0;
    for (size_t i = 0; i < kLane; i += 8) {
      a = step8(t, a, p + i);
      b = step8(t, b, p + kLane + i);
      c = step8(t, c, p + 2 * kLane + i);
    }
    crc = multiply_mod(lane_shift[1], a) ^ multiply_mod(lane_shift[0], b) ^ c;
    p += 3 * kLane;
    length -= 3 * kLane;
  }
  // Eight bytes per step: the two little-endian words go into the value in turn.
  while (length >= 8) {
    crc = step8(t, crc, p);
    p += 8;
    length -= 8;
  }
  while (length > 0) {
    crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    length--;
  }
  return crc;
}
