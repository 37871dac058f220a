// Fuzz target for filter programs run through the filter machine: the input gives a
// record's flags and registers, its code and the block it filters; an LZ stream carries
// the block as literals and the record in front of it, and the fast decoder (with its
// interpreter and built-in routines) and the plain one must agree on the result.
//
// Input: byte 0 = flags (bit 0 registers follow, bit 1 global data follows, bit 2 the
// record is used a second time), bytes 1-2 = code length (little-endian), then with
// bit 0 seven 4-byte registers, with bit 1 a byte count and that many global bytes, the
// code, and the rest is the block (at most 64 KB).
#include "../unit/lz_filter_asm.h"
#include "lz_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  size_t at = 3;
  uint8_t flags = data[0];
  size_t code_length = data[1] | data[2] << 8;
  vmasm::Record r;
  r.has_number = true;
  r.number = 0;
  r.has_length = true;
  if (flags & 1) {
    if (at + 28 > size) return 0;
    for (int k = 0; k < 7; k++) {
      uint32_t v;
      std::memcpy(&v, data + at + 4 * k, 4);
      r.regs.push_back({k, v});
    }
    at += 28;
  }
  if (flags & 2) {
    if (at + 1 > size || at + 1 + data[at] > size) return 0;
    r.has_global = true;
    r.global.assign(data + at + 1, data + at + 1 + data[at]);
    at += 1 + data[at];
  }
  if (code_length == 0 || at + code_length > size) return 0;
  r.code.assign(data + at, data + at + code_length);
  at += code_length;
  std::vector<uint8_t> block(data + at, data + size);
  if (block.size() > 65536) block.resize(65536);
  r.length = static_cast<uint32_t>(block.size());

  lztest::Script s;
  s.w.header(lztest::full_lengths());
  for (int use = 0; use < ((flags & 4) ? 2 : 1); use++) {
    vmasm::put_record(s.w, r);
    for (uint8_t b : block) s.lit(b);
    r.has_number = false;  // the second use names the same filter
    r.code.clear();
  }
  s.w.end_file(true);
  lzfuzz::File f{s.w.bytes(8), static_cast<int64_t>(2 * block.size() + 16), false, 1 << 30, -1};
  lzfuzz::compare({f});
  return 0;
}
