// AES-128 CBC encryption for the packer: the counterpart of the module's decryptor, with
// key and IV derived from a password and salt the same way.
#pragma once

#include <cstddef>
#include <cstdint>

class BlockEncryptor {
 public:
  BlockEncryptor();
  void set_key(const uint8_t key[16], const uint8_t iv[16]);
  // Derives key and IV as the extractor will (the cache makes repeats cheap).
  void set_key_from_password(const char* password, const uint8_t* salt, bool newer_scheme);
  // Encrypts length / 16 blocks in place, continuing the chain of the previous call.
  void encrypt(uint8_t* buffer, size_t length);

 private:
  uint32_t round_keys_[11][4];
  uint8_t chain_[16];
};
