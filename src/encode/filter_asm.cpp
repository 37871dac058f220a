/*
 * Assembles filter code into a bit stream and can patch chosen bits so the finished code has a
 * given CRC-32. Asm writes into its CodeBits most significant bit first: an optional static-data
 * block, then for each instruction an opcode, an optional byte-mode bit and its operands. code()
 * prepends a check byte, the XOR of all code bytes, and solve_crc later edits that vector,
 * refreshing the check byte with fix_check.
 */
#include "encode/filter_asm.h"

#include "crypto/crc32.h"

namespace vmasm {

bool byte_capable(int op) {
  switch (op) {
    case MOV: case CMP: case ADD: case SUB: case INC: case DEC: case XOR: case AND: case OR: case TEST:
    case NOT: case SHL: case SHR: case SAR: case NEG: case XCHG: case MUL: case DIV: case ADC: case SBB:
      return true;
    default:
      return false;
  }
}

bool is_jump(int op) { return op == JZ || op == JNZ || op == JMP || (op >= JS && op <= JAE) || op == CALL; }

void CodeBits::put(uint32_t v, int n) {
  if (n == 0) return;
  // n == 32 is handled apart because 1u << 32 is undefined.
  uint64_t b = n == 32 ? v : (v & ((1u << n) - 1));
  acc_ = acc_ << n | b;
  count_ += n;
  while (count_ >= 8) {
    count_ -= 8;
    bytes_.push_back(uint8_t(acc_ >> count_));
  }
  // Keeps only the fewer than 8 unemitted bits, so the next shift stays within 64 bits.
  acc_ &= (uint64_t(1) << count_) - 1;
}

std::vector<uint8_t> CodeBits::bytes() const {
  std::vector<uint8_t> b = bytes_;
  // A partial byte is left-aligned: pending bits 101 become 10100000.
  if (count_) b.push_back(uint8_t(acc_ << (8 - count_)));
  return b;
}

void put_number(CodeBits& w, uint32_t v) {
  if (v < 16) {
    w.put(0, 2);
    w.put(v, 4);
  } else if (v < 256) {
    w.put(1, 2);
    w.put(v, 8);
  } else if (v >= 0xFFFFFF00u) {
    w.put(1, 2);
    w.put(0, 4);
    w.put(v & 0xFF, 8);
  } else if (v < 0x10000) {
    w.put(2, 2);
    w.put(v, 16);
  } else {
    w.put(3, 2);
    w.put(v >> 16, 16);
    w.put(v & 0xFFFF, 16);
  }
}

uint32_t jump_operand(uint32_t at, uint32_t target) {
  int64_t rel = int64_t(target) - int64_t(at);
  // Bands fill immediates 0..255: rel 0..7 gives 0..7, -8..-1 gives 8..15, 8..127 gives 16..135,
  // -128..-9 gives 136..255; at 10 to target 3, rel -7 gives 9. Otherwise 256 + target, as To()
  // gives.
  if (rel >= 0 && rel < 8) return uint32_t(rel);
  if (rel >= -8 && rel < 0) return uint32_t(rel + 16);
  if (rel >= 8 && rel < 128) return uint32_t(rel + 8);
  if (rel >= -128 && rel < -8) return uint32_t(rel + 264);
  return 256 + target;
}

Asm::Asm(const std::vector<uint8_t>& statics) {
  if (statics.empty()) {
    bits.put(0, 1);
    return;
  }
  bits.put(1, 1);
  // The flag bit already marks an empty block, so the count is stored minus one.
  put_number(bits, uint32_t(statics.size() - 1));
  for (uint8_t b : statics) bits.put(b, 8);
}

// instructions_ is the index this jump is about to get.
Asm& Asm::jump(int code, uint32_t target) { return op(code, I(jump_operand(instructions_, target))); }

std::vector<uint8_t> Asm::code() const {
  std::vector<uint8_t> b = bits.bytes();
  uint8_t check = 0;
  for (uint8_t v : b) check ^= v;
  b.insert(b.begin(), check);
  return b;
}

Asm& Asm::emit(int code, bool byte_mode, const Operand* a, const Operand* b) {
  // Opcodes 0..7 take 4 bits starting with 0; the rest, shifted by 24, take 6 bits starting with 1
  // (JMP, 8, becomes 100000).
  if (code < 8) bits.put(uint32_t(code), 4);
  else bits.put(uint32_t(code + 24), 6);
  if (byte_capable(code)) bits.put(byte_mode ? 1 : 0, 1);
  if (a) operand(*a, byte_mode);
  if (b) operand(*b, byte_mode);
  instructions_++;
  return *this;
}

void Asm::operand(const Operand& o, bool byte_mode) {
  switch (o.kind) {
    case Operand::kReg:
      bits.put(8 | o.value, 4);
      break;
    case Operand::kImm:
      bits.put(0, 2);
      if (byte_mode) bits.put(o.value, 8);
      else put_number(bits, o.value);
      break;
    case Operand::kMem:
      bits.put(0x10 | o.value, 6);  // 01 0 rrr
      break;
    case Operand::kMemDisp:
      bits.put(0x30 | o.value, 7);  // 01 10 rrr
      put_number(bits, o.disp);
      break;
    case Operand::kAbs:
      bits.put(7, 4);  // 01 11
      put_number(bits, o.value);
      break;
  }
}

namespace {
void fix_check(std::vector<uint8_t>& code) {
  uint8_t check = 0;
  for (size_t i = 1; i < code.size(); ++i) check ^= code[i];
  code[0] = check;
}
}  // namespace

bool solve_crc(std::vector<uint8_t>& code, const std::vector<uint32_t>& free_bits, uint32_t crc) {
  if (code.empty()) return false;
  // Clearing the free bits makes the base CRC independent of their incoming values.
  for (uint32_t f : free_bits) code[f / 8] &= uint8_t(~(1u << (f % 8)));
  fix_check(code);
  const uint32_t base = crc32_of(code.data(), code.size());
  // The CRC is affine in the code bits, and the check byte is linear in them: every free
  // bit adds a fixed column. Gaussian elimination over the columns.
  std::vector<uint32_t> basis(32, 0);
  std::vector<std::vector<uint8_t>> made_of(32);  // which free bits make each basis vector
  const size_t nf = free_bits.size();
  // Once 32 columns are independent every later one reduces to nothing: the search stops
  // there with the same basis (and the same answer) as a walk over every free bit.
  size_t rank = 0;
  for (size_t i = 0; i < nf && rank < 32; ++i) {
    std::vector<uint8_t> c = code;
    uint32_t f = free_bits[i];
    c[f / 8] ^= uint8_t(1u << (f % 8));
    fix_check(c);
    // A toggle changes the CRC by the same v whatever the other bits are, so several toggles
    // combine by XOR.
    uint32_t v = crc32_of(c.data(), c.size()) ^ base;
    std::vector<uint8_t> m(nf, 0);
    m[i] = 1;
    // Reduces v by basis vectors sharing its leading bit, tracking in m which free bits make it
    // up.
    for (int b = 31; b >= 0 && v; --b) {
      if (!((v >> b) & 1)) continue;
      if (!basis[size_t(b)]) {
        basis[size_t(b)] = v;
        made_of[size_t(b)] = m;
        ++rank;
        v = 0;
        break;
      }
      v ^= basis[size_t(b)];
      for (size_t k = 0; k < nf; ++k) m[k] ^= made_of[size_t(b)][k];
    }
  }
  uint32_t want = crc ^ base;
  std::vector<uint8_t> use(nf, 0);
  for (int b = 31; b >= 0; --b) {
    if (!((want >> b) & 1) || !basis[size_t(b)]) continue;
    want ^= basis[size_t(b)];
    for (size_t k = 0; k < nf; ++k) use[k] ^= made_of[size_t(b)][k];
  }
  // A nonzero remainder means no combination of free bits reaches crc.
  if (want != 0) return false;
  for (size_t k = 0; k < nf; ++k) {
    if (use[k]) code[free_bits[k] / 8] ^= uint8_t(1u << (free_bits[k] % 8));
  }
  fix_check(code);
  return crc32_of(code.data(), code.size()) == crc;
}

}  // namespace vmasm
