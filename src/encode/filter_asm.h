// An assembler for filter machine code: instructions with their operand kinds, jumps to
// instruction indices (coded in the shortest form the code parser accepts), the check
// byte, and free bits solved so that the code gets a chosen CRC-32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vmasm {

// Opcodes by number.
enum Op : int {
  MOV, CMP, ADD, SUB, JZ, JNZ, INC, DEC, JMP, XOR, AND, OR, TEST, JS, JNS, JB,
  JBE, JA, JAE, PUSH, POP, CALL, RET, NOT, SHL, SHR, SAR, NEG, PUSHA, POPA, PUSHF, POPF,
  MOVZX, MOVSX, XCHG, MUL, DIV, ADC, SBB, NOP,
};

bool byte_capable(int op);
bool is_jump(int op);

// Most-significant-bit-first bits of code.
class CodeBits {
 public:
  // Appends the low n bits of v (n <= 32), highest first.
  void put(uint32_t v, int n);
  size_t bit_count() const { return bytes_.size() * 8 + size_t(count_); }
  // The bytes written, the last one padded with zero bits.
  std::vector<uint8_t> bytes() const;

 private:
  std::vector<uint8_t> bytes_;
  uint64_t acc_ = 0;
  int count_ = 0;
};

// The shortest encoding of a number of records and code.
void put_number(CodeBits& w, uint32_t v);

struct Operand {
  enum Kind { kReg, kImm, kMem, kMemDisp, kAbs } kind;
  uint32_t value;  // register number, immediate value or absolute address
  uint32_t disp;
};
inline Operand R(uint32_t n) { return {Operand::kReg, n, 0}; }
inline Operand I(uint32_t v) { return {Operand::kImm, v, 0}; }
inline Operand M(uint32_t reg) { return {Operand::kMem, reg, 0}; }
inline Operand M(uint32_t reg, uint32_t disp) { return {Operand::kMemDisp, reg, disp}; }
inline Operand A(uint32_t addr) { return {Operand::kAbs, addr, 0}; }
// An immediate jump target that names instruction t directly.
inline Operand To(uint32_t t) { return I(256 + t); }

class Asm {
 public:
  // Static data goes first in the code.
  explicit Asm(const std::vector<uint8_t>& statics = {});

  Asm& op(int code) { return emit(code, false, nullptr, nullptr); }
  Asm& op(int code, Operand a) { return emit(code, false, &a, nullptr); }
  Asm& op(int code, Operand a, Operand b) { return emit(code, false, &a, &b); }
  // Byte mode.
  Asm& opb(int code, Operand a) { return emit(code, true, &a, nullptr); }
  Asm& opb(int code, Operand a, Operand b) { return emit(code, true, &a, &b); }
  // A jump to instruction `target` (which may lie ahead), coded relative to this
  // instruction when the short forms reach it, else absolute.
  Asm& jump(int code, uint32_t target);

  uint32_t count() const { return instructions_; }

  // Check byte and code bytes.
  std::vector<uint8_t> code() const;

  CodeBits bits;

 private:
  Asm& emit(int code, bool byte_mode, const Operand* a, const Operand* b);
  void operand(const Operand& o, bool byte_mode);
  uint32_t instructions_ = 0;
};

// The immediate that codes a jump from instruction `at` to instruction `target`.
uint32_t jump_operand(uint32_t at, uint32_t target);

// Sets the bits of `code` (check byte first) named by free_bits (bit k of byte i is
// i * 8 + k, k = 0 the least significant) and then the check byte so that the standard
// CRC-32 of the whole code is `crc`. False when these bits cannot reach it.
bool solve_crc(std::vector<uint8_t>& code, const std::vector<uint32_t>& free_bits, uint32_t crc);

}  // namespace vmasm
