// AES-128 in CBC mode (decryption) and the derivation of key and IV from a password.
#include "crypto/aes.h"

#include <cstring>

#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#include <cpuid.h>
#include <immintrin.h>
// Defined only for GCC-compatible x86 builds; only there can decrypt_blocks take the hardware
// path, and every other build uses the table code alone.
#define QUILLO_AES_INSTRUCTIONS 1
#endif

#include "crypto/sha1.h"
#include "platform/text.h"

namespace {

// Both S-box tables stay all zero until ensure_aes_tables fills them, and that function uses
// g_sbox[0] to tell whether they are built.
uint8_t g_sbox[256];
uint8_t g_inv_sbox[256];
// Inverse S-box combined with InvMixColumns, one table per byte lane.
uint32_t g_td[4][256];

// Multiplies by 2 in GF(2^8) and reduces by 0x1B when the top bit falls out: times2(0x80) is 0x1B
// and times2(0x41) is 0x82.
inline uint8_t times2(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// Shift-and-add multiplication in GF(2^8) built on times2; for example, multiply(2, 3) adds 2 for
// the low bit and 4 for the next bit, which gives 6.
uint8_t multiply(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = times2(a);
    b >>= 1;
  }
  return r;
}

// n of 0 is returned directly because shifting a 32-bit value by 32 is undefined.
inline uint32_t rotate_right(uint32_t x, int n) { return n ? (x >> n) | (x << (32 - n)) : x; }

// Runs each of the four bytes through the forward S-box; only the key expansion uses it.
inline uint32_t sub_word(uint32_t w) {
  return (uint32_t(g_sbox[w >> 24]) << 24) | (uint32_t(g_sbox[(w >> 16) & 0xFF]) << 16) |
         (uint32_t(g_sbox[(w >> 8) & 0xFF]) << 8) | uint32_t(g_sbox[w & 0xFF]);
}

// InvMixColumns of one column: undo the S-box, then look up the combined tables.
inline uint32_t inv_mix_column(uint32_t w) {
  // g_td is indexed by inverse-S-box input, so feeding it g_sbox[x] gives x times the
  // InvMixColumns coefficients.
  return g_td[0][g_sbox[w >> 24]] ^ g_td[1][g_sbox[(w >> 16) & 0xFF]] ^ g_td[2][g_sbox[(w >> 8) & 0xFF]] ^
         g_td[3][g_sbox[w & 0xFF]];
}

// The four most recent derivations, shared by every decryptor of the process.
struct CachedKey {
  uint8_t key[16];
  uint8_t iv[16];
  char password[128];
  // Kept as a flag so that a null salt never matches an entry that was stored with a salt.
  uint8_t salt_present;
  uint8_t salt[8];
  uint8_t newer_scheme;
};
// The slots are reused in a round: g_next_slot goes 0,1,2,3,0, so a fifth distinct derivation
// overwrites the first one.
CachedKey g_cache[4];
int g_next_slot = 0;
// Counts only real derivations; cache hits leave it unchanged.
uint32_t g_derivations = 0;

bool cache_matches(const CachedKey& entry, const char* password, const uint8_t* salt, bool newer_scheme) {
  if (std::strncmp(entry.password, password, sizeof entry.password) != 0) return false;
  if (entry.salt_present != (salt ? 1 : 0)) return false;
  if (salt && std::memcmp(entry.salt, salt, 8) != 0) return false;
  return entry.newer_scheme == (newer_scheme ? 1 : 0);
}

void derive(const char* password, const uint8_t* salt, bool newer_scheme, uint8_t key[16], uint8_t iv[16]) {
  WChar wide[128];
  std::memset(wide, 0, sizeof wide);
  // A password too long for the buffer keeps its first 126 units.
  if (!ansi_to_wide(password, wide, 127)) wide[126] = 0;
  wide[127] = 0;
  // At most 127 units, because wide[127] is forced to zero, so message needs at most 127*2+8 = 262
  // of its 264 bytes.
  size_t units = wide_length(wide);

  uint8_t message[128 * 2 + 8];
  size_t length = 0;
  for (size_t i = 0; i < units; i++) {
    message[length++] = uint8_t(wide[i] & 0xFF);
    message[length++] = uint8_t(wide[i] >> 8);
  }
  if (salt) {
    std::memcpy(message + length, salt, 8);
    length += 8;
  }

  // With the older scheme the blocks hashed straight from `message` are left holding
  // their schedule words, and the following rounds hash the changed message.
  const int kRounds = 0x40000;
  Sha1Context context;
  sha1_init(context);
  // 0x40000 is 262144 rounds, and each round hashes the whole message followed by a three-byte
  // round counter.
  for (int i = 0; i < kRounds; i++) {
    sha1_update(context, message, length, newer_scheme);
    // The counter is little-endian: round 0x012345 appends the bytes 45 23 01.
    uint8_t counter[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
    sha1_update(context, counter, 3, newer_scheme);
    // A snapshot is taken every 16384 rounds (i = 0, 16384, ..., 245760), which yields exactly the
    // 16 IV bytes iv[0] to iv[15].
    if (i % (kRounds / 16) == 0) {
      // Finalizing a copy takes an interim digest and leaves the running hash free to continue.
      Sha1Context copy = context;
      uint32_t digest[5];
      sha1_final(copy, digest, newer_scheme);
      iv[i / (kRounds / 16)] = uint8_t(digest[4]);
    }
  }
  uint32_t digest[5];
  sha1_final(context, digest, newer_scheme);
  // The key takes the first four digest words, each low byte first: digest[0] = 0x11223344 gives
  // key bytes 44 33 22 11.
  for (int k = 0; k < 4; k++)
    for (int j = 0; j < 4; j++) key[4 * k + j] = uint8_t(digest[k] >> (8 * j));
}

#ifdef QUILLO_AES_INSTRUCTIONS
// 0: not looked at yet, 1: the processor has the AES instructions, 2: it has not (or they
// are switched off).
int g_hardware = 0;

bool processor_has_aes() {
  unsigned a, b, c, d;
  // When leaf 1 cannot be queried, the processor is treated as lacking AES.
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  return (c & (1u << 25)) != 0 && (d & (1u << 26)) != 0;  // AES and SSE2
}

// CBC decryption with the processor's AES instructions, four blocks at a time (the blocks
// of CBC decryption do not depend on each other). The round keys are the same ones the
// table code uses, middle ones already through InvMixColumns.
__attribute__((target("sse2,aes"))) void decrypt_with_instructions(BlockDecryptor& decryptor, uint8_t* buffer,
                                                                   int blocks) {
  __m128i k[11];
  // The schedule is loaded last round first, because the instructions consume round keys in
  // decryption order.
  for (int r = 0; r < 11; r++) {
    uint8_t bytes[16];
    for (int c = 0; c < 4; c++) aes_store_word(bytes + 4 * c, decryptor.round_keys[10 - r][c]);
    k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  }
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(decryptor.chaining_block));
  int b = 0;
  for (; b + 4 <= blocks; b += 4) {
    __m128i* p = reinterpret_cast<__m128i*>(buffer + 16 * b);
    // All four ciphertext blocks are read before any store, because the buffer is decrypted in
    // place and these values are the next blocks' chaining input.
    const __m128i x0 = _mm_loadu_si128(p), x1 = _mm_loadu_si128(p + 1), x2 = _mm_loadu_si128(p + 2),
                  x3 = _mm_loadu_si128(p + 3);
    __m128i s0 = _mm_xor_si128(x0, k[0]), s1 = _mm_xor_si128(x1, k[0]), s2 = _mm_xor_si128(x2, k[0]),
            s3 = _mm_xor_si128(x3, k[0]);
    for (int r = 1; r < 10; r++) {
      s0 = _mm_aesdec_si128(s0, k[r]);
      s1 = _mm_aesdec_si128(s1, k[r]);
      s2 = _mm_aesdec_si128(s2, k[r]);
      s3 = _mm_aesdec_si128(s3, k[r]);
    }
    s0 = _mm_aesdeclast_si128(s0, k[10]);
    s1 = _mm_aesdeclast_si128(s1, k[10]);
    s2 = _mm_aesdeclast_si128(s2, k[10]);
    s3 = _mm_aesdeclast_si128(s3, k[10]);
    _mm_storeu_si128(p, _mm_xor_si128(s0, chain));
    _mm_storeu_si128(p + 1, _mm_xor_si128(s1, x0));
    _mm_storeu_si128(p + 2, _mm_xor_si128(s2, x1));
    _mm_storeu_si128(p + 3, _mm_xor_si128(s3, x2));
    // The last ciphertext of the group chains into the next group or into the single-block tail
    // loop.
    chain = x3;
  }
  for (; b < blocks; b++) {
    __m128i* p = reinterpret_cast<__m128i*>(buffer + 16 * b);
    const __m128i x = _mm_loadu_si128(p);
    __m128i s = _mm_xor_si128(x, k[0]);
    for (int r = 1; r < 10; r++) s = _mm_aesdec_si128(s, k[r]);
    s = _mm_aesdeclast_si128(s, k[10]);
    _mm_storeu_si128(p, _mm_xor_si128(s, chain));
    chain = x;
  }
  // Saving the chain lets a later call continue the same CBC stream.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(decryptor.chaining_block), chain);
}
#endif

}  // namespace

// Passing false forces the table code; the answer is cached in g_hardware, which decrypt_blocks
// probes only while it is still 0.
bool aes_use_instructions(bool allowed) {
#ifdef QUILLO_AES_INSTRUCTIONS
  g_hardware = allowed && processor_has_aes() ? 1 : 2;
  return g_hardware == 1;
#else
  (void)allowed;
  return false;
#endif
}

void ensure_aes_tables() {
  // Any call after the first returns here, because g_sbox[0] becomes non-zero only at the end of
  // the build.
  if (g_sbox[0] != 0) return;
  // Powers of the generator 3 give every non-zero element with its inverse.
  uint8_t power[256], logarithm[256];
  uint8_t x = 1;
  for (int i = 0; i < 255; i++) {
    power[i] = x;
    logarithm[x] = uint8_t(i);
    // x ^ times2(x) multiplies by 3, so the 255 steps visit each non-zero element exactly once.
    x = uint8_t(x ^ times2(x));
  }
  for (int i = 0; i < 256; i++) {
    // The inverse of i is 3^(255 - log i); zero has no logarithm and is mapped to itself.
    uint8_t inverse = i == 0 ? 0 : power[(255 - logarithm[i]) % 255];
    uint8_t s = inverse;
    // Affine step: the inverse is XORed with its rotations left by 1 to 4 bits, then with 0x63.
    for (int r = 1; r <= 4; r++) s ^= uint8_t((inverse << r) | (inverse >> (8 - r)));
    s ^= 0x63;
    g_inv_sbox[s] = uint8_t(i);
    // Entry 0 is skipped here so that the built flag is set only by the final line.
    if (i != 0) g_sbox[i] = s;
  }
  for (int i = 0; i < 256; i++) {
    uint8_t s = g_inv_sbox[i];
    uint32_t w = (uint32_t(multiply(s, 14)) << 24) | (uint32_t(multiply(s, 9)) << 16) |
                 (uint32_t(multiply(s, 13)) << 8) | uint32_t(multiply(s, 11));
    // Lane n holds the same word rotated right by 8n bits, so each state byte position has its own
    // ready-aligned table.
    for (int lane = 0; lane < 4; lane++) g_td[lane][i] = rotate_right(w, 8 * lane);
  }
  g_sbox[0] = 0x63;  // last: a non-zero first byte means the tables are built
}

const uint8_t* aes_sbox() {
  ensure_aes_tables();
  return g_sbox;
}

// Produces 44 words, which are 11 round keys of 4 words each, in encryption order.
void aes_expand_key(const uint8_t key[16], uint32_t round_keys[11][4]) {
  ensure_aes_tables();
  uint32_t* w = &round_keys[0][0];
  for (int i = 0; i < 4; i++) w[i] = aes_load_word(key + 4 * i);
  uint8_t rcon = 1;
  for (int i = 4; i < 44; i++) {
    uint32_t t = w[i - 1];
    if (i % 4 == 0) {
      // RotWord then SubWord, with the round constant in the top byte; rcon runs 1, 2, 4, ...,
      // 0x80, 0x1B, 0x36 over its ten uses.
      t = sub_word((t << 8) | (t >> 24)) ^ (uint32_t(rcon) << 24);
      rcon = times2(rcon);
    }
    w[i] = w[i - 4] ^ t;
  }
}

void set_key_from_password(BlockDecryptor& decryptor, const char* password, const uint8_t* salt,
                           bool newer_scheme) {
  // A null or empty password returns at once and leaves the decryptor's existing key untouched.
  if (!password || !*password) return;
  ensure_aes_tables();
  const CachedKey* found = nullptr;
  for (const CachedKey& entry : g_cache) {
    if (cache_matches(entry, password, salt, newer_scheme)) {
      found = &entry;
      break;
    }
  }
  // A cache hit skips the 262144-round derivation and copies the stored key and IV.
  if (found) {
    std::memcpy(decryptor.derived_key, found->key, 16);
    std::memcpy(decryptor.derived_iv, found->iv, 16);
  } else {
    derive(password, salt, newer_scheme, decryptor.derived_key, decryptor.derived_iv);
    g_derivations++;
    CachedKey& entry = g_cache[g_next_slot];
    std::memset(&entry, 0, sizeof entry);
    std::strncpy(entry.password, password, sizeof entry.password - 1);
    entry.salt_present = salt ? 1 : 0;
    if (salt) std::memcpy(entry.salt, salt, 8);
    entry.newer_scheme = newer_scheme ? 1 : 0;
    std::memcpy(entry.key, decryptor.derived_key, 16);
    std::memcpy(entry.iv, decryptor.derived_iv, 16);
    g_next_slot = (g_next_slot + 1) % 4;
  }
  // Builds the round keys and restarts the chain from the derived IV.
  set_decryption_key(decryptor, decryptor.derived_key, decryptor.derived_iv);
}

uint32_t key_derivations() { return g_derivations; }

void set_decryption_key(BlockDecryptor& decryptor, const uint8_t key[16], const uint8_t iv[16]) {
  ensure_aes_tables();
  // The key and IV may be the decryptor's own derived fields, passed in by set_key_from_password,
  // so a copy is made only when they are separate buffers.
  if (key != decryptor.derived_key) std::memcpy(decryptor.derived_key, key, 16);
  if (iv != decryptor.derived_iv) std::memcpy(decryptor.derived_iv, iv, 16);
  decryptor.direction = 1;
  // Each new key restarts CBC from the IV, discarding any chain left by earlier decryption.
  std::memcpy(decryptor.chaining_block, iv, 16);
  aes_expand_key(key, decryptor.round_keys);
  // The equivalent inverse cipher runs the middle round keys through InvMixColumns.
  for (int r = 1; r < 10; r++)
    for (int c = 0; c < 4; c++) decryptor.round_keys[r][c] = inv_mix_column(decryptor.round_keys[r][c]);
}

// Decrypts in place and returns the bytes handled; a trailing partial block is left as it is, so a
// length of 40 decrypts 2 blocks and returns 32.
int decrypt_blocks(BlockDecryptor& decryptor, uint8_t* buffer, int length) {
  if (!buffer || length <= 0) return 0;
  const int blocks = length / 16;
#ifdef QUILLO_AES_INSTRUCTIONS
  // The processor is checked once, on the first call, unless aes_use_instructions has already
  // decided.
  if (g_hardware == 0) aes_use_instructions(true);
  if (g_hardware == 1) {
    decrypt_with_instructions(decryptor, buffer, blocks);
    return 16 * blocks;
  }
#endif
  const uint32_t(*rk)[4] = decryptor.round_keys;
  const uint32_t* td0 = g_td[0];
  const uint32_t* td1 = g_td[1];
  const uint32_t* td2 = g_td[2];
  const uint32_t* td3 = g_td[3];
  const uint8_t* inv = g_inv_sbox;
  uint32_t c0 = aes_load_word(decryptor.chaining_block), c1 = aes_load_word(decryptor.chaining_block + 4),
           c2 = aes_load_word(decryptor.chaining_block + 8), c3 = aes_load_word(decryptor.chaining_block + 12);

  for (int b = 0; b < blocks; b++) {
    uint8_t* p = buffer + 16 * b;
    const uint32_t x0 = aes_load_word(p), x1 = aes_load_word(p + 4), x2 = aes_load_word(p + 8), x3 = aes_load_word(p + 12);
    // Decryption starts from the last round key and walks the rounds backwards.
    uint32_t s0 = x0 ^ rk[10][0], s1 = x1 ^ rk[10][1], s2 = x2 ^ rk[10][2], s3 = x3 ^ rk[10][3];
    for (int r = 9; r >= 1; r--) {
      // Each output column gathers bytes from the columns that InvShiftRows moves into it: row r
      // comes from column c - r.
      const uint32_t t0 = td0[s0 >> 24] ^ td1[(s3 >> 16) & 0xFF] ^ td2[(s2 >> 8) & 0xFF] ^ td3[s1 & 0xFF] ^ rk[r][0];
      const uint32_t t1 = td0[s1 >> 24] ^ td1[(s0 >> 16) & 0xFF] ^ td2[(s3 >> 8) & 0xFF] ^ td3[s2 & 0xFF] ^ rk[r][1];
      const uint32_t t2 = td0[s2 >> 24] ^ td1[(s1 >> 16) & 0xFF] ^ td2[(s0 >> 8) & 0xFF] ^ td3[s3 & 0xFF] ^ rk[r][2];
      const uint32_t t3 = td0[s3 >> 24] ^ td1[(s2 >> 16) & 0xFF] ^ td2[(s1 >> 8) & 0xFF] ^ td3[s0 & 0xFF] ^ rk[r][3];
      s0 = t0;
      s1 = t1;
      s2 = t2;
      s3 = t3;
    }
    // The final round has no InvMixColumns, so it uses the plain inverse S-box and then round key
    // 0.
    auto last = [&](uint32_t a, uint32_t b1, uint32_t c, uint32_t d, uint32_t key) {
      return ((uint32_t(inv[a >> 24]) << 24) | (uint32_t(inv[(b1 >> 16) & 0xFF]) << 16) |
              (uint32_t(inv[(c >> 8) & 0xFF]) << 8) | uint32_t(inv[d & 0xFF])) ^
             key;
    };
    const uint32_t p0 = last(s0, s3, s2, s1, rk[0][0]) ^ c0;
    const uint32_t p1 = last(s1, s0, s3, s2, rk[0][1]) ^ c1;
    const uint32_t p2 = last(s2, s1, s0, s3, rk[0][2]) ^ c2;
    const uint32_t p3 = last(s3, s2, s1, s0, rk[0][3]) ^ c3;
    aes_store_word(p, p0);
    aes_store_word(p + 4, p1);
    aes_store_word(p + 8, p2);
    aes_store_word(p + 12, p3);
    // The ciphertext words, read before the store, become the chaining value for the next block.
    c0 = x0;
    c1 = x1;
    c2 = x2;
    c3 = x3;
  }
  // The chain is written back so the next call on the same stream carries on where this one
  // stopped.
  aes_store_word(decryptor.chaining_block, c0);
  aes_store_word(decryptor.chaining_block + 4, c1);
  aes_store_word(decryptor.chaining_block + 8, c2);
  aes_store_word(decryptor.chaining_block + 12, c3);
  return 16 * blocks;
}
