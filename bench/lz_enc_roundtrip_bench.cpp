// Command-line round trip of the LZ compressor and the module's LZ decoder, for the
// benchmark script (bench/run-lz):
//   lz_enc_roundtrip_bench pack LEVEL IN OUT [THREADS]   compress IN as one file
//   lz_enc_roundtrip_bench unpack IN OUT        decode a packed file
//   lz_enc_roundtrip_bench decode-speed IN ORIG decode in memory repeatedly, check
//                                               against ORIG, print MB/s of output
// The packed file is the unpacked size (8 bytes, little-endian) followed by the stream.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decode/lz_decoder.h"
#include "encode/lz_encoder.h"
#include "extract/data_pipe.h"

namespace {

using Clock = std::chrono::steady_clock;

// Appends the file in 64 KiB chunks until fread returns 0; false only when the file cannot be
// opened, and an empty file gives an empty vector.
bool read_file(const char* path, std::vector<uint8_t>& data) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  data.clear();
  uint8_t buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  return true;
}

// The file is closed even after a short write; true only when every byte was written and the close
// succeeded.
bool write_file(const char* path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// Packed bytes from memory, unpacked bytes into a vector (or only counted).
class MemoryPipe : public DataPipe {
 public:
  // Progress reporting is turned off, so timings cover decoding alone.
  MemoryPipe(const uint8_t* in, size_t size) : in_(in), left_(size) { progress_enabled = false; }
  int read(void* buffer, int count) override {
    // Hands out at most count bytes and returns 0 once the input is used up, which is how the
    // decoder sees the stream's end.
    size_t n = left_ < size_t(count) ? left_ : size_t(count);
    std::memcpy(buffer, in_, n);
    in_ += n;
    left_ -= n;
    return int(n);
  }
  void write(const void* data, int count) override {
    // Every write is counted in written; bytes are kept only while keep is set.
    if (keep) out.insert(out.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + count);
    written += size_t(count);
  }
  std::vector<uint8_t> out;
  size_t written = 0;
  // Cleared for timing runs after the first, so growing the output vector is not timed again.
  bool keep = true;

 private:
  const uint8_t* in_;
  size_t left_;
};

// Little-endian: the loop starts at byte 7 so byte 0 ends up lowest, and bytes 01 02 00 00 00 00
// 00 00 give 0x0201.
uint64_t get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

int usage() {
  std::fprintf(stderr,
               "usage: lz_enc_roundtrip_bench pack LEVEL IN OUT [THREADS] | unpack IN OUT | decode-speed IN ORIG\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Every command needs at least the command word and two arguments.
  if (argc < 4) return usage();
  const char* cmd = argv[1];
  if (std::strcmp(cmd, "pack") == 0 && (argc == 5 || argc == 6)) {
    std::vector<uint8_t> in;
    if (!read_file(argv[3], in)) return std::fprintf(stderr, "cannot read %s\n", argv[3]), 1;
    std::vector<uint8_t> out(8);
    // Writes the unpacked size little-endian: byte i is the size shifted right by 8 × i, so a size
    // of 0x1234 begins with 34 12.
    for (int i = 0; i < 8; ++i) out[size_t(i)] = uint8_t(uint64_t(in.size()) >> (8 * i));
    auto t0 = Clock::now();
    // Level and thread count go through atoi, which gives 0 for text that is not a number; the
    // thread count is 1 without a fifth argument.
    LzEncoder enc(std::atoi(argv[2]), argc == 6 ? std::atoi(argv[5]) : 1);
    // out already holds the 8-byte size header; the encoder's stream follows it, which is why the
    // printed packed size subtracts 8.
    enc.encode_file(in.data(), in.size(), false, false, out);
    // The time covers building the encoder and encoding, not reading or writing files.
    double t = seconds_since(t0);
    if (!write_file(argv[4], out.data(), out.size())) return std::fprintf(stderr, "cannot write %s\n", argv[4]), 1;
    // Prints the unpacked size, the packed size without the header, and the seconds taken.
    std::printf("%zu %zu %.3f\n", in.size(), out.size() - 8, t);
    return 0;
  }
  if ((std::strcmp(cmd, "unpack") == 0 || std::strcmp(cmd, "decode-speed") == 0) && argc == 4) {
    std::vector<uint8_t> in;
    if (!read_file(argv[2], in) || in.size() < 8) return std::fprintf(stderr, "cannot read %s\n", argv[2]), 1;
    const uint64_t size = get64(in.data());
    // The two accepted commands differ in their first letter, so 'd' selects the timing mode.
    const bool speed = cmd[0] == 'd';
    std::vector<uint8_t> orig;
    if (speed && !read_file(argv[3], orig)) return std::fprintf(stderr, "cannot read %s\n", argv[3]), 1;
    double total = 0;
    int runs = 0;
    // unpack returns from inside the first pass; decode-speed repeats until at least one second
    // has been timed or 20 runs are done.
    do {
      MemoryPipe pipe(in.data() + 8, in.size() - 8);
      // After the first run output is only counted, so later runs time decoding without the copy
      // into memory.
      if (speed && runs > 0) pipe.keep = false;
      auto t0 = Clock::now();
      LzDecoder dec(&pipe);
      dec.set_window();
      dec.expected_size = int64_t(size);
      dec.decode_file(29, false);
      total += seconds_since(t0);
      ++runs;
      if (runs == 1) {
        // Only the first run is checked: its length must equal the header's size and, for
        // decode-speed, its bytes must equal ORIG.
        if (pipe.out.size() != size || (speed && pipe.out != orig)) {
          std::fprintf(stderr, "decoded data differ (%zu of %llu bytes)\n", pipe.out.size(),
                       (unsigned long long)size);
          return 3;
        }
        if (!speed) {
          if (!write_file(argv[3], pipe.out.data(), pipe.out.size()))
            return std::fprintf(stderr, "cannot write %s\n", argv[3]), 1;
          std::printf("%.3f\n", total);
          return 0;
        }
      }
    } while (total < 1.0 && runs < 20);
    // Output megabytes per second: 50,000,000 bytes × 10 runs in 2.0 seconds prints 250.0.
    std::printf("%.1f\n", double(size) * runs / total / 1e6);
    return 0;
  }
  return usage();
}
