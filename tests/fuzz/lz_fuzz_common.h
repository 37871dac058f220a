// The LZ decoder run side by side with the plain reference decoder over files of fuzz
// input, shared by the LZ, PPM and filter-program targets. Besides agreeing on every
// byte, write, read and produced size, each file must end with a known status and write
// no more than its declared size.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "../unit/lz_reference.h"
#include "../unit/lz_test_support.h"
#include "decode/lz_decoder.h"
#include "encode/ppm_encoder.h"
#include "fuzz_support.h"

namespace lzfuzz {

struct File {
  std::vector<uint8_t> packed;
  int64_t expected;
  bool solid;
  int chunk;
  int fail_at;
};

struct Seen {
  std::vector<uint8_t> output;
  std::vector<int> writes, reads;
  std::vector<int64_t> produced;
};

inline void check_status(DecodeStatus s) {
  if (s != DecodeStatus::kDone && s != DecodeStatus::kInputEnded && s != DecodeStatus::kBadData)
    fuzz::fail("unknown decode status");
}

// Fresh decoders for every run: nothing of an earlier run (window, input buffer, PPM
// model) shows through.
template <class Decoder>
inline Seen run(const std::vector<File>& files) {
  lztest::MemoryPipe pipe;
  Decoder dec(&pipe);
  dec.set_window();
  Seen seen;
  for (const File& f : files) {
    pipe.next_input(f.packed);
    pipe.max_chunk = f.chunk;
    pipe.fail_at_read = f.fail_at < 0 ? -1 : static_cast<int>(pipe.read_requests.size()) + f.fail_at;
    dec.expected_size = f.expected;
    size_t before = pipe.output.size();
    if constexpr (std::is_same<Decoder, LzDecoder>::value) check_status(dec.decode_file(29, f.solid));
    else dec.decode_file(29, f.solid);
    if (f.expected >= 0 && pipe.output.size() - before > static_cast<size_t>(f.expected))
      fuzz::fail("a file wrote more than its declared size");
    seen.produced.push_back(dec.produced_size);
  }
  seen.output = pipe.output;
  seen.writes = pipe.write_sizes;
  seen.reads = pipe.read_requests;
  return seen;
}

inline bool same(const Seen& a, const Seen& b) {
  return a.produced == b.produced && a.writes == b.writes && a.reads == b.reads && a.output == b.output;
}

inline void compare(const std::vector<File>& files) {
  fuzz::begin_run();
  Seen fast = run<LzDecoder>(files);
  Seen ref = run<lzref::Decoder>(files);
  if (!same(fast, ref)) fuzz::fail("the fast decoder and the plain one disagree");
}

// PPM blocks. Byte 0 bit 6 clear: byte 1 gives the flags of a new-model header (1 MB of
// model memory), the rest of the input is the coded data, decoded to 64 KB (enough to
// fill the model memory and restart it at the high orders). Bit 6 set: byte 1 gives the
// order (bit 7: as two solid files), the low 3 bits of byte 2 a number of 3-byte damage
// records (position in the packed data, 16 bits, and a value to xor there), the rest is
// data that the packer's encoder codes; undamaged, it must come back unchanged.
inline int ppm_case(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  std::vector<File> files;
  if (!(data[0] & 0x40)) {
    File f{{static_cast<uint8_t>(0xA0 | (data[1] & 0x5F)), 0}, 1 << 16, false, 1 << 30, -1};
    f.packed.insert(f.packed.end(), data + 2, data + size);
    files.push_back(f);
    compare(files);
    return 0;
  }
  size_t damages = data[2] & 7, at = 3;
  if (at + 3 * damages > size) return 0;
  const uint8_t* damage = data + at;
  at += 3 * damages;
  fuzz::begin_run();
  std::vector<uint8_t> plain(data + at, data + size);
  PpmEncoder enc(2 + data[1] % 63, 1);
  size_t half = data[1] & 0x80 ? plain.size() / 2 : plain.size();
  for (int k = 0; k < 2; k++) {
    size_t from = k ? half : 0, to = k ? plain.size() : half;
    if (k && from == to) break;
    File f{{}, static_cast<int64_t>(to - from), k > 0, 1 << 30, -1};
    enc.encode_file(plain.data() + from, to - from, k > 0, k == 0 && half < plain.size(), f.packed);
    files.push_back(f);
  }
  for (size_t d = 0; d < damages; d++) {
    std::vector<uint8_t>& p = files[damage[3 * d] & 1 ? files.size() - 1 : 0].packed;
    p[(damage[3 * d] | damage[3 * d + 1] << 8) % p.size()] ^= damage[3 * d + 2];
  }
  Seen fast = run<LzDecoder>(files);
  Seen ref = run<lzref::Decoder>(files);
  if (!same(fast, ref)) fuzz::fail("the fast decoder and the plain one disagree");
  if (damages == 0 && fast.output != plain) fuzz::fail("an undamaged PPM stream did not come back");
  return 0;
}

}  // namespace lzfuzz
