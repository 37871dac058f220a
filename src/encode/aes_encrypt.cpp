/*
 * Encrypts buffers with AES-128 in CBC mode, in the table form. build_tables fills four lookup
 * tables once, folding SubBytes and MixColumns into one word per input byte, each lane a byte
 * rotation of the first. encrypt XORs each block with the previous ciphertext, runs nine rounds
 * through the tables and a tenth through the plain S-box. set_key expands the key and loads the IV
 * into chain_, and encrypt leaves the last ciphertext block there, so consecutive calls continue
 * one chain.
 */
#include "encode/aes_encrypt.h"

#include <cstring>

#include "crypto/aes.h"

namespace {

// S-box combined with MixColumns, one table per byte lane.
uint32_t g_te[4][256];
const uint8_t* g_sbox = nullptr;

// Doubling in GF(2^8) reduced by the AES polynomial.
inline uint8_t times2(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

void build_tables() {
  // g_sbox is set only after the tables are filled, so a set pointer means they are complete.
  if (g_sbox) return;
  const uint8_t* sbox = aes_sbox();
  for (int i = 0; i < 256; i++) {
    uint8_t s = sbox[i], s2 = times2(s);
    // The MixColumns column (2s, s, s, 3s) for S-box output s.
    uint32_t w = (uint32_t(s2) << 24) | (uint32_t(s) << 16) | (uint32_t(s) << 8) | uint32_t(s2 ^ s);
    for (int lane = 0; lane < 4; lane++) g_te[lane][i] = lane ? (w >> (8 * lane)) | (w << (32 - 8 * lane)) : w;
  }
  g_sbox = sbox;
}

}  // namespace

BlockEncryptor::BlockEncryptor() {
  build_tables();
  std::memset(round_keys_, 0, sizeof round_keys_);
  std::memset(chain_, 0, sizeof chain_);
}

void BlockEncryptor::set_key(const uint8_t key[16], const uint8_t iv[16]) {
  aes_expand_key(key, round_keys_);
  std::memcpy(chain_, iv, 16);
}

void BlockEncryptor::set_key_from_password(const char* password, const uint8_t* salt, bool newer_scheme) {
  // Derivation goes through the decryptor, so both sides get the same key and IV.
  BlockDecryptor derived;
  ::set_key_from_password(derived, password, salt, newer_scheme);
  set_key(derived.derived_key, derived.derived_iv);
}

void BlockEncryptor::encrypt(uint8_t* buffer, size_t length) {
  const uint32_t(*rk)[4] = round_keys_;
  const uint8_t* sb = g_sbox;
  uint32_t c0 = aes_load_word(chain_), c1 = aes_load_word(chain_ + 4), c2 = aes_load_word(chain_ + 8), c3 = aes_load_word(chain_ + 12);
  // Only whole blocks are encrypted; bytes after the last 16-byte boundary stay as they are.
  for (size_t at = 0; at + 16 <= length; at += 16) {
    uint8_t* p = buffer + at;
    uint32_t s0 = aes_load_word(p) ^ c0 ^ rk[0][0], s1 = aes_load_word(p + 4) ^ c1 ^ rk[0][1];
    uint32_t s2 = aes_load_word(p + 8) ^ c2 ^ rk[0][2], s3 = aes_load_word(p + 12) ^ c3 ^ rk[0][3];
    for (int r = 1; r < 10; r++) {
      uint32_t t0 = g_te[0][s0 >> 24] ^ g_te[1][(s1 >> 16) & 0xFF] ^ g_te[2][(s2 >> 8) & 0xFF] ^ g_te[3][s3 & 0xFF] ^ rk[r][0];
      uint32_t t1 = g_te[0][s1 >> 24] ^ g_te[1][(s2 >> 16) & 0xFF] ^ g_te[2][(s3 >> 8) & 0xFF] ^ g_te[3][s0 & 0xFF] ^ rk[r][1];
      uint32_t t2 = g_te[0][s2 >> 24] ^ g_te[1][(s3 >> 16) & 0xFF] ^ g_te[2][(s0 >> 8) & 0xFF] ^ g_te[3][s1 & 0xFF] ^ rk[r][2];
      uint32_t t3 = g_te[0][s3 >> 24] ^ g_te[1][(s0 >> 16) & 0xFF] ^ g_te[2][(s1 >> 8) & 0xFF] ^ g_te[3][s2 & 0xFF] ^ rk[r][3];
      s0 = t0;
      s1 = t1;
      s2 = t2;
      s3 = t3;
    }
    auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t key) {
      return ((uint32_t(sb[a >> 24]) << 24) | (uint32_t(sb[(b >> 16) & 0xFF]) << 16) |
              (uint32_t(sb[(c >> 8) & 0xFF]) << 8) | uint32_t(sb[d & 0xFF])) ^
             key;
    };
    // The last round has no MixColumns, so it reads plain S-box bytes; its output is also the
    // chain for the next block.
    c0 = last(s0, s1, s2, s3, rk[10][0]);
    c1 = last(s1, s2, s3, s0, rk[10][1]);
    c2 = last(s2, s3, s0, s1, rk[10][2]);
    c3 = last(s3, s0, s1, s2, rk[10][3]);
    aes_store_word(p, c0);
    aes_store_word(p + 4, c1);
    aes_store_word(p + 8, c2);
    aes_store_word(p + 12, c3);
  }
  aes_store_word(chain_, c0);
  aes_store_word(chain_ + 4, c1);
  aes_store_word(chain_ + 8, c2);
  aes_store_word(chain_ + 12, c3);
}
