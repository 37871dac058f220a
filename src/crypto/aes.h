// AES-128 CBC decryption of whole 16-byte blocks, with the key derived from a password.
#pragma once

#include <cstddef>
#include <cstdint>

struct BlockDecryptor {
  int32_t direction = 0;
  uint8_t chaining_block[16] = {};
  uint32_t round_keys[11][4] = {};
  uint8_t derived_key[16] = {};
  uint8_t derived_iv[16] = {};
};

// Words of the cipher state and key schedule: four bytes, most significant first.
inline uint32_t aes_load_word(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline void aes_store_word(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

void ensure_aes_tables();
// The forward S-box and the AES-128 key schedule (FIPS-197 word order), for the encrypting
// side of the packer.
const uint8_t* aes_sbox();
void aes_expand_key(const uint8_t key[16], uint32_t round_keys[11][4]);
// Does nothing for an empty password. salt may be null.
void set_key_from_password(BlockDecryptor& decryptor, const char* password, const uint8_t* salt,
                           bool newer_scheme);
// Sets up decryption under a key and IV that are already known.
void set_decryption_key(BlockDecryptor& decryptor, const uint8_t key[16], const uint8_t iv[16]);
// Whether decryption uses the processor's AES instructions where it has them (the default);
// false turns them off. Returns whether they are in use.
bool aes_use_instructions(bool allowed);
// How many keys have been derived from passwords so far (cache hits do not count).
uint32_t key_derivations();
// Decrypts length / 16 blocks in place; returns the bytes decrypted.
int decrypt_blocks(BlockDecryptor& decryptor, uint8_t* buffer, int length);
