// Filter records inside PPM blocks (the escape character followed by 3), in each of the
// three forms of the body length, with a program and records assembled by hand from the
// instruction and number encodings. The PPM coder only carries the characters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encode/ppm_encoder.h"
#include "lz_ppm_data.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The program "MOV byte [0], 'X'; NOP" (the final RET is implied). After the check byte
// (the XOR of the bytes that follow), the bits are:
//   0                   no static data
//   0000 1              MOV (opcode 0, four bits), byte mode
//   0111 000000         absolute memory operand, displacement 0 (number form 00)
//   00 01011000         immediate in byte mode: 'X'
//   111111              NOP (opcode 39, six bits: 39 + 24 = 63)
const Bytes kMarkProgram = {0xEC, 0x05, 0xC0, 0x16, 0x3F};

// Record bodies (flags in the first character of the record):
// a new filter, flags 0x20: offset 0 (000000), length 16 (01 00010000), code size 5
// (00 0101), then the five code bytes; 62 bits in 8 bytes.
const Bytes kNewFilter = {0x01, 0x10, 0x17, 0xB0, 0x17, 0x00, 0x58, 0xFC};
// The filter used last again, flags 0: offset 0; the length of its last use.
const Bytes kSameFilter = {0x00};
// Filter 0 by number, flags 0x80 | 0x20: number 1 (00 0001), offset 0, length 8 (00 1000).
const Bytes kFilterByNumber = {0x04, 0x02, 0x00};

}  // namespace

TEST(AuditPpmFilters, RecordsInEachLengthForm) {
  const Bytes before = {'P', 'P', 'M', ' ', 't', 'e', 'x', 't', ':', ' '};
  Bytes block1(16), block2(16), block3(8);
  for (size_t i = 0; i < block1.size(); i++) block1[i] = static_cast<uint8_t>('a' + i);
  for (size_t i = 0; i < block2.size(); i++) block2[i] = static_cast<uint8_t>('A' + i);
  for (size_t i = 0; i < block3.size(); i++) block3[i] = static_cast<uint8_t>('0' + i);
  const Bytes after = {' ', 'e', 'n', 'd'};

  PpmEncoder enc(4, 1);
  Bytes packed;
  enc.begin_block(packed, true);
  enc.put(before.data(), before.size());
  auto record = [&](std::vector<uint8_t> framing, const Bytes& body) {
    enc.put_symbol(2);  // the escape character
    enc.put_symbol(3);  // a filter record follows
    for (uint8_t c : framing) enc.put_symbol(c);
    for (uint8_t c : body) enc.put_symbol(c);
  };
  // Body of 8: (F & 7) + 1 = 7 says one more character, 8 - 7 = 1.
  record({0x20 | 6, 1}, kNewFilter);
  enc.put(block1.data(), block1.size());
  // Body of 1: (F & 7) + 1 = 1.
  record({0x00}, kSameFilter);
  enc.put(block2.data(), block2.size());
  // Body of 3 in the long form: (F & 7) + 1 = 8 says two more characters, 0 * 256 + 3.
  record({0x80 | 0x20 | 7, 0, 3}, kFilterByNumber);
  enc.put(block3.data(), block3.size());
  enc.put(after.data(), after.size());
  enc.end_block(true);

  Bytes want = before;
  for (const Bytes* b : {&block1, &block2, &block3}) {
    Bytes marked = *b;
    marked[0] = 'X';
    want.insert(want.end(), marked.begin(), marked.end());
  }
  want.insert(want.end(), after.begin(), after.end());

  ppmtest::Harness h;
  Bytes got = h.decode(packed, want.size(), false);
  EXPECT_EQ(std::string(got.begin(), got.end()), std::string(want.begin(), want.end()));
}
