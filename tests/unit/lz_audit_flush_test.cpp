// When the window is flushed around match copies: the flush before each symbol, and the
// one before a copy that would otherwise run into unwritten output. Both the module's
// decoder and the plain one are checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode/lz_decoder.h"
#include "encode/ppm_encoder.h"
#include "lz_filter_asm.h"
#include "lz_reference.h"
#include "lz_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using lztest::MemoryPipe;

constexpr uint32_t kWin = 0x400000;

// XORs every byte of the block with 0x55.
Bytes xor_code() {
  vmasm::Asm a;
  a.op(vmasm::MOV, vmasm::R(0), vmasm::I(0))
      .op(vmasm::CMP, vmasm::R(0), vmasm::R(4))
      .op(vmasm::JAE, vmasm::To(6))
      .opb(vmasm::XOR, vmasm::M(0), vmasm::I(0x55))
      .op(vmasm::INC, vmasm::R(0))
      .op(vmasm::JMP, vmasm::To(1));
  return a.code();
}

template <class Decoder>
Bytes decode_with(const Bytes& packed, std::vector<int>* writes, int64_t expected = int64_t{1} << 40) {
  MemoryPipe pipe(packed);
  Decoder dec(&pipe);
  dec.set_window();
  dec.expected_size = expected;
  dec.decode_file(29, false);
  *writes = pipe.write_sizes;
  return pipe.output;
}

// A filter whose block never completes holds the output back at window position 5, so
// the flush before a symbol leaves only 205 bytes free. A second filter (block 15 .. 18,
// recorded with an offset past the unwritten data, so the first flush passes over it)
// comes first in the list. The next symbol is a 258-byte match that overwrites positions
// 0 .. 57 with 'B'. No second flush comes between that flush and the copy: the block
// 15 .. 18 is filtered at the end of the file, from the bytes the match put there, and
// the output of the first lap after position 19 is lost, as the window rules have it.
TEST(LzAuditFlush, NoSecondFlushBeforeACopyWhileFilterHoldsOutputBack) {
  lztest::Script s;
  s.w.header(lztest::full_lengths());
  s.lits("abc");
  vmasm::Record pass_over;  // filter 0 on 4 bytes at (3 + 4 MB + 12) mod 4 MB = 15
  pass_over.code = xor_code();
  pass_over.has_length = true;
  pass_over.length = 4;
  pass_over.offset = kWin + 12;
  vmasm::put_record(s.w, pass_over);
  vmasm::Record hold;  // filter 0 again, from 5 on, longer than the window
  hold.has_number = true;
  hold.number = 1;
  hold.offset = 2;
  hold.has_length = true;
  hold.length = 0x7FFFFFFF;
  vmasm::put_record(s.w, hold);
  s.lit('A');
  while (s.out.size() < kWin - 600) s.match(258, 1);
  // 'B' up to 200 bytes before the window end; the last symbol starts 260 bytes before
  // it, so no flush comes earlier.
  s.lit('B');
  for (uint32_t left; (left = static_cast<uint32_t>(kWin - 260 - s.out.size())) > 0;) {
    if (left >= 3) s.match(left < 258 ? left : 258, 1);
    else s.lit('B');
  }
  s.match(60, 1);
  ASSERT_EQ(s.out.size(), kWin - 200);
  s.match(258, 1);
  s.w.end_file(false);
  ASSERT_TRUE(s.w.ok);
  Bytes packed = s.w.bytes(8);

  const std::string want = std::string("abcAA") + std::string(10, 'B') + std::string(4, 'B' ^ 0x55) + std::string(39, 'B');
  const std::vector<int> want_writes{5, 10, 4, 39};
  for (bool reference : {false, true}) {
    std::vector<int> writes;
    Bytes got = reference ? decode_with<lzref::Decoder>(packed, &writes) : decode_with<LzDecoder>(packed, &writes);
    ASSERT_EQ(writes, want_writes) << (reference ? "reference" : "module");
    EXPECT_EQ(std::string(got.begin(), got.end()), want) << (reference ? "reference" : "module");
  }
}

// A PPM match can be 287 bytes long, more than the room the flush before each step
// leaves. Here it starts 270 bytes before the first unwritten byte (the start of the
// window): the output is flushed before the copy, so the head of the file is written
// before the match overwrites it.
TEST(LzAuditFlush, LongPpmMatchDoesNotOverwriteUnwrittenOutput) {
  const std::string head = "0123456789abcdefghij";
  Bytes data(head.begin(), head.end());
  data.resize(kWin - 270, 'r');
  PpmEncoder enc(4, 1);
  Bytes packed;
  enc.begin_block(packed, true);
  enc.put(data.data(), data.size());
  for (uint8_t sym : {2, 4, 0, 0, 0, 255}) enc.put_symbol(sym);  // 287 bytes from 2 back
  enc.end_block(true);
  Bytes want = data;
  want.resize(data.size() + 287, 'r');
  for (bool reference : {false, true}) {
    std::vector<int> writes;
    Bytes got = reference ? decode_with<lzref::Decoder>(packed, &writes, static_cast<int64_t>(want.size()))
                          : decode_with<LzDecoder>(packed, &writes, static_cast<int64_t>(want.size()));
    ASSERT_EQ(got.size(), want.size()) << (reference ? "reference" : "module");
    EXPECT_EQ(std::string(got.begin(), got.begin() + 20), head) << (reference ? "reference" : "module");
    EXPECT_TRUE(got == want) << (reference ? "reference" : "module");
  }
}

}  // namespace
