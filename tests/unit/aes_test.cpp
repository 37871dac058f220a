#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/aes.h"
#include "encode/aes_encrypt.h"

namespace {

std::vector<uint8_t> hex(const std::string& text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
  return out;
}

// Published AES-128 CBC example: four blocks under one key and IV.
const char* kCbcKey = "2b7e151628aed2a6abf7158809cf4f3c";
const char* kCbcIv = "000102030405060708090a0b0c0d0e0f";
const char* kCbcPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char* kCbcCipher =
    "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
    "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";

BlockDecryptor decryptor_for(const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv) {
  BlockDecryptor d;
  set_decryption_key(d, key.data(), iv.data());
  return d;
}

std::string hex_of(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

}  // namespace

// Decryption runs with the processor's AES instructions where it has them, else with
// tables; the tests run both where they can.
std::vector<bool> decryption_ways() {
  std::vector<bool> ways = {false};
  if (aes_use_instructions(true)) ways.push_back(true);
  return ways;
}

TEST(Aes, SingleBlockOfTheStandard) {
  std::vector<uint8_t> key = hex("000102030405060708090a0b0c0d0e0f");
  std::vector<uint8_t> zero(16, 0);
  std::vector<uint8_t> block = hex("00112233445566778899aabbccddeeff");
  BlockEncryptor e;
  e.set_key(key.data(), zero.data());
  e.encrypt(block.data(), 16);
  EXPECT_EQ(hex_of(block.data(), 16), "69c4e0d86a7b0430d8cdb78070b4c55a");
  for (bool hardware : decryption_ways()) {
    aes_use_instructions(hardware);
    std::vector<uint8_t> copy = block;
    BlockDecryptor d = decryptor_for(key, zero);
    EXPECT_EQ(decrypt_blocks(d, copy.data(), 16), 16);
    EXPECT_EQ(hex_of(copy.data(), 16), "00112233445566778899aabbccddeeff") << hardware;
  }
  aes_use_instructions(true);
}

// Long buffers in pieces of odd block counts (the instruction path works four blocks at
// a time), against what the packer encrypted.
TEST(Aes, EncryptedStreamsComeBackInAnyPieces) {
  std::vector<uint8_t> plain(16 * 1001);
  uint32_t seed = 7;
  for (uint8_t& b : plain) {
    seed = seed * 1103515245u + 12345u;
    b = uint8_t(seed >> 16);
  }
  const std::vector<uint8_t> key = hex(kCbcKey), iv = hex(kCbcIv);
  std::vector<uint8_t> cipher = plain;
  BlockEncryptor e;
  e.set_key(key.data(), iv.data());
  e.encrypt(cipher.data(), cipher.size());
  for (bool hardware : decryption_ways()) {
    aes_use_instructions(hardware);
    for (int piece : {16 * 1001, 16 * 7, 16 * 5, 16 * 4, 16}) {
      std::vector<uint8_t> buffer = cipher;
      BlockDecryptor d = decryptor_for(key, iv);
      for (size_t at = 0; at < buffer.size(); at += size_t(piece)) {
        int n = int(std::min(buffer.size() - at, size_t(piece)));
        EXPECT_EQ(decrypt_blocks(d, buffer.data() + at, n), n);
      }
      EXPECT_TRUE(buffer == plain) << "hardware " << hardware << ", pieces of " << piece;
    }
  }
  aes_use_instructions(true);
}

// The chain survives between calls: any split into whole blocks gives the same plaintext,
// and a trailing partial block is left as it is.
TEST(Aes, CbcDecryptionInPieces) {
  const std::vector<uint8_t> key = hex(kCbcKey), iv = hex(kCbcIv), cipher = hex(kCbcCipher);
  const std::string plain = kCbcPlain;
  struct Case {
    std::vector<int> pieces;
  } cases[] = {{{64}}, {{16, 48}}, {{32, 32}}, {{16, 16, 16, 16}}, {{48, 0, 16}}};
  for (bool hardware : decryption_ways()) {
    aes_use_instructions(hardware);
    for (const Case& c : cases) {
      std::vector<uint8_t> buffer = cipher;
      BlockDecryptor d = decryptor_for(key, iv);
      int at = 0;
      for (int n : c.pieces) {
        EXPECT_EQ(decrypt_blocks(d, buffer.data() + at, n), n);
        at += n;
      }
      EXPECT_EQ(hex_of(buffer.data(), 64), plain) << c.pieces.size() << " pieces, hardware " << hardware;
    }
  }
  aes_use_instructions(true);

  std::vector<uint8_t> buffer = cipher;
  BlockDecryptor d = decryptor_for(key, iv);
  EXPECT_EQ(decrypt_blocks(d, buffer.data(), 40), 32);
  EXPECT_EQ(hex_of(buffer.data(), 32), plain.substr(0, 64));
  EXPECT_EQ(0, std::memcmp(buffer.data() + 32, cipher.data() + 32, 8));  // untouched
  EXPECT_EQ(decrypt_blocks(d, buffer.data() + 32, 32), 32);
  EXPECT_EQ(hex_of(buffer.data() + 32, 32), plain.substr(64));

  EXPECT_EQ(decrypt_blocks(d, nullptr, 32), 0);
  EXPECT_EQ(decrypt_blocks(d, buffer.data(), 0), 0);
  EXPECT_EQ(decrypt_blocks(d, buffer.data(), -16), 0);
}

TEST(Aes, CbcEncryptionMatchesTheExample) {
  const std::vector<uint8_t> key = hex(kCbcKey), iv = hex(kCbcIv);
  std::vector<uint8_t> buffer = hex(kCbcPlain);
  BlockEncryptor e;
  e.set_key(key.data(), iv.data());
  e.encrypt(buffer.data(), 16);
  e.encrypt(buffer.data() + 16, 48);
  EXPECT_EQ(hex_of(buffer.data(), 64), kCbcCipher);
}

// Key and IV from a password: ASCII passwords, so that the expected values do not depend
// on the ANSI code page. The values come from an independent SHA-1 of the message the
// derivation hashes (a separate script, not this code).
TEST(KeyDerivation, KnownKeysAndIvs) {
  const uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    std::string password;
    bool salted;
    bool newer_scheme;
    const char* key;
    const char* iv;
  } cases[] = {
      {"password", true, true, "413960312dec09cdfb250251fe1be37c", "e32ca60bca0ab1c28908804ee237a3a8"},
      {"password", true, false, "413960312dec09cdfb250251fe1be37c", "e32ca60bca0ab1c28908804ee237a3a8"},
      {"password", false, true, "9bde0a0b8000e732fe25f1ba7e77012c", "353b447f82c586792fc594e64c4e67f9"},
      {std::string(40, 'A'), true, true, "081cc91201996b74d84ca0b84f8ab09f", "f461522923daa6be755ab6a4f93d128c"},
      // The older scheme over a message longer than a block: from a model of SHA-1 that
      // leaves the schedule words in the blocks it takes from the message.
      {std::string(40, 'A'), true, false, "89b3037ec6bc4530ee68cd0db4190f98", "f47d781b9b57ad2cd5d53f250c16f833"},
  };
  for (const Case& c : cases) {
    BlockDecryptor d;
    set_key_from_password(d, c.password.c_str(), c.salted ? salt : nullptr, c.newer_scheme);
    EXPECT_EQ(hex_of(d.derived_key, 16), c.key) << c.password << " " << c.salted << c.newer_scheme;
    EXPECT_EQ(hex_of(d.derived_iv, 16), c.iv) << c.password << " " << c.salted << c.newer_scheme;
    EXPECT_EQ(0, std::memcmp(d.chaining_block, d.derived_iv, 16));
    EXPECT_EQ(d.direction, 1);
  }
}

// The older scheme hashes a message changed by the hashing itself once the message is
// longer than a block: the schemes agree up to 28 characters with a salt (32 without).
TEST(KeyDerivation, SchemesPartWhereTheMessageOutgrowsABlock) {
  const uint8_t salt[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  struct Case {
    size_t length;
    bool salted;
    bool same;
  } cases[] = {{28, true, true}, {29, true, false}, {32, false, true}, {33, false, false}};
  for (const Case& c : cases) {
    std::string password(c.length, 'k');
    BlockDecryptor older, newer;
    set_key_from_password(older, password.c_str(), c.salted ? salt : nullptr, false);
    set_key_from_password(newer, password.c_str(), c.salted ? salt : nullptr, true);
    EXPECT_EQ(std::memcmp(older.derived_key, newer.derived_key, 16) == 0, c.same) << c.length;
  }
}

TEST(KeyDerivation, CacheOfFourReplacedInTurn) {
  const uint8_t salt[8] = {0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58};
  auto derive = [&](const char* password, bool newer) {
    BlockDecryptor d;
    uint32_t before = key_derivations();
    set_key_from_password(d, password, salt, newer);
    return key_derivations() - before;  // 1: derived, 0: taken from the cache
  };
  EXPECT_EQ(derive("cache-1", true), 1u);
  EXPECT_EQ(derive("cache-1", true), 0u);
  EXPECT_EQ(derive("cache-1", false), 1u);  // the other scheme has an entry of its own
  EXPECT_EQ(derive("cache-2", true), 1u);
  EXPECT_EQ(derive("cache-3", true), 1u);
  EXPECT_EQ(derive("cache-1", true), 0u);  // a hit does not make the entry younger
  EXPECT_EQ(derive("cache-4", true), 1u);  // the fifth distinct one replaces the first
  EXPECT_EQ(derive("cache-1", false), 0u);
  EXPECT_EQ(derive("cache-1", true), 1u);

  BlockDecryptor a, b;
  set_key_from_password(a, "cache-1", salt, true);
  set_key_from_password(b, "cache-1", salt, true);
  EXPECT_EQ(0, std::memcmp(a.round_keys, b.round_keys, sizeof a.round_keys));
}

TEST(KeyDerivation, EmptyPasswordLeavesTheDecryptorAlone) {
  const std::vector<uint8_t> key = hex(kCbcKey), iv = hex(kCbcIv);
  BlockDecryptor d = decryptor_for(key, iv);
  std::vector<uint8_t> buffer = hex(kCbcCipher);
  decrypt_blocks(d, buffer.data(), 16);
  BlockDecryptor before = d;
  uint32_t derived = key_derivations();
  set_key_from_password(d, "", nullptr, true);
  EXPECT_EQ(key_derivations(), derived);
  EXPECT_EQ(0, std::memcmp(&before, &d, sizeof d));
  decrypt_blocks(d, buffer.data() + 16, 48);
  EXPECT_EQ(hex_of(buffer.data(), 64), kCbcPlain);
}
