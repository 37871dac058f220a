// An interpreted filter program and its record, assembled by hand bit by bit from the
// instruction, operand, jump-target and number encodings (not by the packer's
// assembler), run on a block of an LZ stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode/lz_decoder.h"
#include "lz_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// XORs the block with 0x55, then puts its last byte in front. Bits after the check byte:
//   0                                    no static data
//   0000 0 1000 00 000000                 0  MOV R0, 0
//   0001 0 1000 1100                      1  CMP R0, R4
//   101010 00 000100                      2  JAE 4: relative, + 2 = 6
//   100001 1 010000 00 01010101           3  XOR byte [R0], 0x55
//   0110 0 1000                           4  INC R0
//   100000 00 001100                      5  JMP 12: 12 - 16 = -4, + 5 = 1
//   111000 1001 0110100 01 0000 11111111  6  MOVZX R1, byte [R4 + 0xFFFFFFFF]
//   0000 1 0111 000000 1001               7  MOV byte [0], R1
//   0110 0 1101                           8  INC R5
//   111111 111111 111111                  9-11 NOP (opcode 39: 39 + 24)
// 168 bits, 21 bytes; the check byte is their XOR.
const Bytes kProgram = {0xBA, 0x02, 0x00, 0x05, 0x19, 0x50, 0x24, 0x34, 0x05, 0x56, 0x44,
                        0x01, 0x9C, 0x4B, 0x44, 0x3F, 0xC2, 0xE0, 0x4B, 0x37, 0xFF, 0xFF};

// Record body for flags 0x20 (a block length follows; no number: the filter used last,
// here the first, so a new one): offset 0 (00 0000), length 40 (01 00101000), code size
// 22 (01 00010110), the 22 code bytes, two bits of padding.
const Bytes kRecordBody = {0x01, 0x28, 0x45, 0xAE, 0x80, 0x80, 0x01, 0x46, 0x54, 0x09, 0x0D, 0x01, 0x55,
                           0x91, 0x00, 0x67, 0x12, 0xD1, 0x0F, 0xF0, 0xB8, 0x12, 0xCD, 0xFF, 0xFF, 0xC0};

}  // namespace

TEST(AuditLzFilters, HandAssembledProgramRunsOnItsBlock) {
  lztest::Script s;
  s.w.header(lztest::full_lengths());
  s.lits("LZ stream: ");
  // Symbol 257, then F: (F & 7) + 1 = 7 says the body length is the next 8 bits + 7.
  ASSERT_EQ(kRecordBody.size(), 26u);
  s.w.symbol(257);
  s.w.bw.put(0x20 | 6, 8);
  s.w.bw.put(26 - 7, 8);
  for (uint8_t b : kRecordBody) s.w.bw.put(b, 8);
  Bytes block(40);
  for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<uint8_t>(i * 11 + 3);
  for (uint8_t b : block) s.lit(b);
  s.lits(" after");
  s.w.end_file(true);
  ASSERT_TRUE(s.w.ok);

  Bytes want(s.out.begin(), s.out.begin() + 11);
  Bytes filtered = block;
  for (uint8_t& b : filtered) b ^= 0x55;
  filtered[0] = filtered.back();
  want.insert(want.end(), filtered.begin(), filtered.end());
  want.insert(want.end(), s.out.end() - 6, s.out.end());

  lztest::MemoryPipe pipe(s.w.bytes(8));
  LzDecoder dec(&pipe);
  dec.set_window();
  dec.expected_size = static_cast<int64_t>(want.size());
  dec.decode_file(29, false);
  EXPECT_EQ(pipe.output, want);
}
