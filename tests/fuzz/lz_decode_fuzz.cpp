// Fuzz target for the LZ decoder: the input describes a run of up to three files (solid
// or not, expected size, how the pipe hands out the packed bytes, a read error); the
// fast decoder and the plain reference decoder run it side by side and must agree on
// every byte written, every write and read call and every produced size. Streams with
// filter records run the filter machines of both (lz_filter_seeds.cpp makes seeds).
//
// Input: byte 0 below 0x80 = number of files - 1 (mod 3); per file a 6-byte record
//   flags (bit 0 solid, bits 1-2 pipe chunk class, bit 3 read error, bits 4-5 error
//   index), expected size (3 bytes, little-endian, at most 256 KB: longer outputs only
//   cost time here; the window's wrap is the unit tests' part), packed length (2 bytes),
//   then the packed bytes of all files. A short input gives short files.
// Byte 0 from 0x80 on: PPM blocks (lzfuzz::ppm_case).
#include "lz_fuzz_common.h"

using lzfuzz::File;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 0x80) return lzfuzz::ppm_case(data, size);
  size_t count = data[0] % 3 + 1;
  size_t at = 1;
  std::vector<File> files;
  std::vector<size_t> lengths;
  for (size_t k = 0; k < count && at + 6 <= size; k++) {
    const uint8_t* r = data + at;
    File f;
    f.solid = k > 0 && (r[0] & 1);
    static const int kChunks[4] = {1 << 30, 1 << 30, 4096, 37};
    f.chunk = kChunks[(r[0] >> 1) & 3];
    f.fail_at = (r[0] & 8) ? (r[0] >> 4) & 3 : -1;
    f.expected = r[1] | r[2] << 8 | (r[3] & 3) << 16;
    lengths.push_back(static_cast<size_t>(r[4] | r[5] << 8));
    files.push_back(f);
    at += 6;
  }
  if (files.empty()) return 0;
  for (size_t k = 0; k < files.size(); k++) {
    size_t n = lengths[k];
    if (k + 1 == files.size() || n > size - at) n = size - at;
    files[k].packed.assign(data + at, data + at + n);
    at += n;
  }
  lzfuzz::compare(files);
  return 0;
}
