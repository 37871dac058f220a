// Checksum throughput: the module's CRC-32 against zlib's, and SHA-1.
#include <benchmark/benchmark.h>
#include <zlib.h>
#ifdef QUILLO_BENCH_OPENSSL
#include <openssl/evp.h>
#endif

#include <cstring>
#include <vector>

#include "crypto/aes.h"
#include "crypto/crc32.h"
#include "crypto/sha1.h"

namespace {

// Returns n + 8 deterministic pseudo-random bytes; the 8 spare bytes let a benchmark start reading
// at an offset of up to 8 and still find n bytes after it.
std::vector<uint8_t> make_data(size_t n) {
  std::vector<uint8_t> v(n + 8);
  uint32_t x = 12345;
  for (auto& b : v) {
    // A linear congruential step seeded with 12345; only the top byte of each state is kept,
    // because the low bits of a power-of-two-modulus generator repeat with short periods.
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return v;
}

// Argument 0 is the length hashed, argument 1 the offset into the buffer, so the four registered
// cases cover aligned and unaligned starts.
void BM_Crc32Update(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  size_t misalign = static_cast<size_t>(state.range(1));
  std::vector<uint8_t> data = make_data(n);
  uint32_t crc = 0;
  for (auto _ : state) {
    // Each iteration starts a fresh CRC from the all-ones register, so every pass does the same
    // work; DoNotOptimize keeps the compiler from dropping the unused result.
    crc = crc32_update(0xFFFFFFFFu, data.data() + misalign, n);
    benchmark::DoNotOptimize(crc);
  }
  // Reported bytes are iterations times length, which turns the timing into throughput: 1,000
  // iterations over 65,536 bytes count 65,536,000 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void BM_ZlibCrc32(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  size_t misalign = static_cast<size_t>(state.range(1));
  std::vector<uint8_t> data = make_data(n);
  uLong crc = 0;
  for (auto _ : state) {
    // zlib's crc32 is started from 0 because it inverts the register itself; the uInt cast holds
    // for the largest case here, 1 MiB.
    crc = crc32(0L, data.data() + misalign, static_cast<uInt>(n));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

// Argument 1 selects keep_input for both sha1_update and sha1_final; each iteration times a whole
// digest, init and final included.
void BM_Sha1(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  bool keep_input = state.range(1) != 0;
  std::vector<uint8_t> data = make_data(n);
  for (auto _ : state) {
    Sha1Context c;
    sha1_init(c);
    sha1_update(c, data.data(), n, keep_input);
    uint32_t digest[5];
    sha1_final(c, digest, keep_input);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

// The key derivation's pattern: many small updates of a password-sized buffer.
void BM_Sha1SmallUpdates(benchmark::State& state) {
  // A 30-byte buffer of 'p' hashed 4,096 times per digest, 122,880 bytes per iteration.
  uint8_t buffer[30];
  std::memset(buffer, 'p', sizeof(buffer));
  for (auto _ : state) {
    Sha1Context c;
    sha1_init(c);
    for (int i = 0; i < 4096; i++) sha1_update(c, buffer, sizeof(buffer), false);
    uint32_t digest[5];
    sha1_final(c, digest, false);
    benchmark::DoNotOptimize(digest);
  }
  // The byte count must match the loop above: 4,096 updates of 30 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096 * 30);
}

}  // namespace

// AES-128 CBC decryption in place, 64 KiB per call (the size of the data pipe's reads);
// argument 1: with the processor's AES instructions when it has them, 0: tables only.
void BM_AesCbcDecrypt(benchmark::State& state) {
  // The instruction switch is process-wide, so it is set here and switched back on when the
  // benchmark ends, leaving it on for whatever runs after.
  aes_use_instructions(state.range(0) != 0);
  // 64 KiB, a whole number of 16-byte blocks; it is decrypted in place every iteration, so each
  // pass works on the previous pass's output, which does not change the cost.
  std::vector<uint8_t> data(1 << 16, 0x5A);
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const uint8_t iv[16] = {};
  BlockDecryptor d;
  // The key is set once outside the timed loop, so only block decryption is measured.
  set_decryption_key(d, key, iv);
  for (auto _ : state) {
    decrypt_blocks(d, data.data(), static_cast<int>(data.size()));
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
  // Turns the instructions back on after a table-only run.
  aes_use_instructions(true);
}

#ifdef QUILLO_BENCH_OPENSSL
// OpenSSL's EVP AES-128-CBC; run with OPENSSL_ia32cap=~0x200000200000000 for its
// table-based code instead of the processor's AES instructions.
void BM_OpensslAesCbcDecrypt(benchmark::State& state) {
  // The output has one block more than the input, the room EVP_DecryptUpdate may use beyond the
  // input length.
  std::vector<uint8_t> data(1 << 16, 0x5A), out(data.size() + 16);
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const uint8_t iv[16] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv);
  // Padding is off because the input is whole blocks and EVP_DecryptFinal_ex is never called; only
  // the update is timed.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  for (auto _ : state) {
    int n = 0;
    EVP_DecryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_OpensslAesCbcDecrypt);
#endif

// One key derivation (262,144 rounds of SHA-1); a new salt every time, so the key cache
// never answers.
void BM_KeyDerivation(benchmark::State& state) {
  // The salt starts at zero and the counter is incremented before it is copied, so the first
  // derivation uses the value 1 in the machine's byte order and no two iterations share a salt.
  uint8_t salt[8] = {};
  uint64_t n = 0;
  for (auto _ : state) {
    std::memcpy(salt, &++n, 8);
    BlockDecryptor d;
    // The last argument is the same flag the archive reader passes when the crypt version is 36 or
    // more, so the two registered cases time both forms.
    set_key_from_password(d, "a password of 20 ch.", salt, state.range(0) != 0);
    benchmark::DoNotOptimize(d.derived_key);
  }
}

BENCHMARK(BM_AesCbcDecrypt)->Arg(1)->Arg(0);
// One derivation runs thousands of hash rounds, so results are shown in milliseconds.
BENCHMARK(BM_KeyDerivation)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// Four cases: 1 MiB aligned, 64 KiB aligned, 64 KiB starting 3 bytes in, and 256 bytes starting 1
// byte in.
BENCHMARK(BM_Crc32Update)->Args({1 << 20, 0})->Args({1 << 16, 0})->Args({1 << 16, 3})->Args({256, 1});
BENCHMARK(BM_ZlibCrc32)->Args({1 << 20, 0})->Args({1 << 16, 0})->Args({1 << 16, 3})->Args({256, 1});
BENCHMARK(BM_Sha1)->Args({1 << 20, 0})->Args({1 << 20, 1})->Args({64, 0});
BENCHMARK(BM_Sha1SmallUpdates);

BENCHMARK_MAIN();
