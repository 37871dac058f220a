/*
 * Runs filter programs for the reference decoder. prepare parses a bit-packed program (a checksum
 * byte, optional static bytes, then instructions with their operands) into a vector of Instr, or
 * replaces a program it recognises with one opcode-40 instruction that calls a native routine. run
 * copies registers, the global area and the statics into the machine's memory and executes under
 * an instruction budget. It then reads the result window and the globals to keep out of that
 * memory, back into the invocation and stored records. The native routines read the block at
 * mem[0, length) and rewrite it in place or write the output at mem[length, ...).
 */
#include "lz_reference_vm.h"

#include <cstdlib>
#include <cstring>

namespace lzref {

#ifndef KEZ_VM_BUDGET
// The budget is reset on each execute call and checked only when a jump is taken, so code without
// jumps always runs to its end.
#define KEZ_VM_BUDGET 25000000  // instructions per run
#endif

// Little-endian 32-bit read with no masking, so the caller keeps at + 3 inside mem.
uint32_t get_word(const std::vector<uint8_t>& mem, uint32_t at) {
  return static_cast<uint32_t>(mem[at]) | static_cast<uint32_t>(mem[at + 1]) << 8 |
         static_cast<uint32_t>(mem[at + 2]) << 16 | static_cast<uint32_t>(mem[at + 3]) << 24;
}

void set_word(std::vector<uint8_t>& mem, uint32_t at, uint32_t v) {
  for (int k = 0; k < 4; k++) mem[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

// Bitwise reflected CRC-32 over polynomial 0xEDB88320, starting from all ones and inverting at the
// end.
uint32_t crc32(const uint8_t* data, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; i++) {
    c ^= data[i];
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// A program is recognised only when both its full byte length and the CRC of all its bytes,
// checksum byte included, match one row; 0 means no match.
int builtin_type(const uint8_t* code, uint32_t length) {
  struct {
    uint32_t length, crc;
    int type;
  } table[] = {{53, 0xAD576887u, 1}, {57, 0x3CD7E57Eu, 2}, {120, 0x3769893Fu, 3}, {29, 0x0E06077Du, 6},
               {149, 0x1C2C5DC8u, 4}, {216, 0xBC85E701u, 5}, {40, 0x46B9C560u, 7}};
  uint32_t crc = crc32(code, length);
  for (auto& t : table) {
    if (t.length == length && t.crc == crc) return t.type;
  }
  return 0;
}

// Rewrites in place. After each 0xE8 byte (and 0xE9 when jumps is set) it takes the next 4 bytes
// as a signed address. Example: file_pos 0, p = 10, addr 100 gives offset 11 and stores 89. A
// negative addr whose sum with offset is not negative gets 0x1000000 added, and addresses at or
// above 0x1000000 are left alone.
void builtin_x86(std::vector<uint8_t>& mem, uint32_t length, uint32_t file_pos, bool jumps) {
  if (length >= 0x3C000) return;
  int64_t p = 0;
  // The signed bound stops 4 bytes before the end, so the operand read stays inside the block; for
  // length 3 the bound is -1 and nothing is scanned.
  while (p < static_cast<int64_t>(length) - 4) {
    uint8_t b = mem[p];
    if (b == 0xE8 || (jumps && b == 0xE9)) {
      int32_t offset = static_cast<int32_t>(file_pos + static_cast<uint32_t>(p) + 1);
      int32_t addr = static_cast<int32_t>(get_word(mem, static_cast<uint32_t>(p + 1)));
      if (addr < 0) {
        if (static_cast<int32_t>(static_cast<uint32_t>(addr) + static_cast<uint32_t>(offset)) >= 0)
          set_word(mem, static_cast<uint32_t>(p + 1), static_cast<uint32_t>(addr) + 0x1000000);
      } else if (addr < 0x1000000) {
        set_word(mem, static_cast<uint32_t>(p + 1), static_cast<uint32_t>(addr) - static_cast<uint32_t>(offset));
      }
      // A matched opcode and its operand are skipped together, so operand bytes are never tested
      // as opcodes.
      p += 5;
    } else {
      p += 1;
    }
  }
}

namespace {

// Bit q of a bundle: bit q % 8 of byte q / 8.
uint32_t bundle_bits(const std::vector<uint8_t>& mem, uint32_t at, uint32_t q, uint32_t n) {
  // Bits are gathered least significant first, so bit k of the result is bundle bit q + k.
  uint32_t v = 0;
  for (uint32_t k = 0; k < n; k++) v |= static_cast<uint32_t>((mem[at + (q + k) / 8] >> ((q + k) % 8)) & 1) << k;
  return v;
}

void set_bundle_bits(std::vector<uint8_t>& mem, uint32_t at, uint32_t q, uint32_t n, uint32_t v) {
  for (uint32_t k = 0; k < n; k++) {
    uint8_t& byte = mem[at + (q + k) / 8];
    uint8_t bit = static_cast<uint8_t>(1u << ((q + k) % 8));
    if ((v >> k) & 1) byte |= bit;
    else byte &= static_cast<uint8_t>(~bit);
  }
}

}  // namespace

// Walks 16-byte bundles with a counter starting at file_pos / 16. Templates 16..31 select a mask,
// and each set mask bit k picks the 41-bit slot starting at bit 41k + 5. In such a slot, when the
// 4-bit field at slot + 37 equals 5, the 20-bit field at slot + 13 is reduced by the counter
// modulo 2^20.
void builtin_ia64(std::vector<uint8_t>& mem, uint32_t length, uint32_t file_pos) {
  static const int masks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
  if (length >= 0x3C000) return;
  uint32_t bundle = file_pos >> 4;
  for (int64_t p = 0; p < static_cast<int64_t>(length) - 21; p += 16) {
    uint32_t at = static_cast<uint32_t>(p);
    int tmpl = mem[at] & 0x1F;
    if (tmpl >= 16) {
      int mask = masks[tmpl - 16];
      for (uint32_t k = 0; k < 3; k++) {
        if (mask & (1 << k)) {
          uint32_t pos = 41 * k + 5;
          if (bundle_bits(mem, at, pos + 37, 4) == 5) {
            uint32_t v = bundle_bits(mem, at, pos + 13, 20);
            set_bundle_bits(mem, at, pos + 13, 20, (v - bundle) & 0xFFFFF);
          }
        }
      }
    }
    // The counter advances for every bundle, including those whose template is skipped.
    bundle++;
  }
}

void builtin_delta(std::vector<uint8_t>& mem, uint32_t length, uint32_t channels) {
  // The length is stored before the size check, so it is written even when the block is left
  // untouched.
  set_word(mem, 0x3C020, length);
  if (length >= 0x1E000) return;
  // Through the int32 cast, a channel count with the top bit set becomes negative and no channel
  // runs.
  int64_t n = static_cast<int32_t>(channels);
  uint32_t s = 0;
  for (int64_t c = 0; c < n && c < length; c++) {
    uint8_t prev = 0;
    // Source bytes are read in order and channel c fills every n-th output byte from length + c.
    // Example: n = 2 and source a, b, c, d give outputs -a, -c, -a-b, -c-d.
    for (int64_t d = length + c; d < 2 * static_cast<int64_t>(length); d += n) {
      prev = static_cast<uint8_t>(prev - mem[s]);
      s++;
      mem[d] = prev;
    }
  }
}

void builtin_rgb(std::vector<uint8_t>& mem, uint32_t length, uint32_t r0, uint32_t r1) {
  set_word(mem, 0x3C020, length);
  if (length >= 0x1E000 || static_cast<int32_t>(r1) < 0) return;
  // For each byte the prediction is whichever of left, up or up-left lies closest to left + up -
  // up-left. Ties go to left, then up, and left alone is used while back < 3.
  int32_t width = static_cast<int32_t>(r0 - 3);
  // Output bytes are addressed relative to length and wrapped with kVmMask.
  auto D = [&](uint32_t i) -> uint8_t& { return mem[(length + i) & kVmMask]; };
  uint32_t s = 0;
  for (int c = 0; c < 3; c++) {
    int prev = 0;
    for (uint32_t i = c; i < length; i += 3) {
      int prediction = prev;
      int32_t back = static_cast<int32_t>(i - static_cast<uint32_t>(width));
      if (back >= 3) {
        int up = D(static_cast<uint32_t>(back));
        int up_left = D(static_cast<uint32_t>(back - 3));
        int pred0 = prev + up - up_left;
        int pa = std::abs(pred0 - prev), pb = std::abs(pred0 - up), pc = std::abs(pred0 - up_left);
        if (pa <= pb && pa <= pc) prediction = prev;
        else if (pb <= pc) prediction = up;
        else prediction = up_left;
      }
      prev = (prediction - mem[s]) & 0xFF;
      s++;
      D(i) = static_cast<uint8_t>(prev);
    }
  }
  // This second pass starts at r1 and adds the middle byte of each 3-byte group to its first and
  // third bytes.
  for (int64_t i = r1; i < static_cast<int64_t>(length) - 2; i += 3) {
    D(static_cast<uint32_t>(i)) = static_cast<uint8_t>(D(static_cast<uint32_t>(i)) + D(static_cast<uint32_t>(i + 1)));
    D(static_cast<uint32_t>(i + 2)) =
        static_cast<uint8_t>(D(static_cast<uint32_t>(i + 2)) + D(static_cast<uint32_t>(i + 1)));
  }
}

void builtin_audio(std::vector<uint8_t>& mem, uint32_t length, uint32_t channels) {
  set_word(mem, 0x3C020, length);
  if (length >= 0x1E000) return;
  int64_t n = static_cast<int32_t>(channels);
  uint32_t s = 0;
  for (int64_t c = 0; c < n && c < length; c++) {
    // The weights k1..k3 stay within -17..16, because a decrement needs at least -16 and an
    // increment needs less than 16.
    int32_t prev = 0, prev_delta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    uint32_t dif[7] = {};
    int64_t count = 0;
    for (int64_t i = c; i < length; i += n, count++) {
      d3 = d2;
      d2 = prev_delta - d1;
      d1 = prev_delta;
      // The prediction is (8 * prev + k1 * d1 + k2 * d2 + k3 * d3) / 8, keeping the low 8 bits.
      uint32_t sum = static_cast<uint32_t>(8 * prev + k1 * d1 + k2 * d2 + k3 * d3);
      int pred = static_cast<int>((sum >> 3) & 0xFF);
      int cur = mem[s];
      s++;
      int32_t value = pred - cur;
      mem[length + i] = static_cast<uint8_t>(value & 0xFF);
      prev_delta = static_cast<int8_t>(static_cast<uint8_t>((value - prev) & 0xFF));
      prev = value;
      int32_t d = static_cast<int8_t>(static_cast<uint8_t>(cur)) * 8;
      // Seven error sums score the current weights against nudging each one down or up by one
      // step.
      int32_t against[7] = {d, d - d1, d + d1, d - d2, d + d2, d - d3, d + d3};
      for (int j = 0; j < 7; j++) dif[j] += static_cast<uint32_t>(std::abs(against[j]));
      // With count starting at 0, weights are adjusted after samples 0, 32, 64 and so on, each
      // time toward the smallest sum, after which the sums are reset.
      if (count % 32 == 0) {
        int best = 0;
        for (int j = 1; j < 7; j++) {
          if (dif[j] < dif[best]) best = j;
        }
        for (int j = 0; j < 7; j++) dif[j] = 0;
        if (best == 1 && k1 >= -16) k1--;
        if (best == 2 && k1 < 16) k1++;
        if (best == 3 && k2 >= -16) k2--;
        if (best == 4 && k2 < 16) k2++;
        if (best == 5 && k3 >= -16) k3--;
        if (best == 6 && k3 < 16) k3++;
      }
    }
  }
}

void builtin_case(std::vector<uint8_t>& mem, uint32_t length) {
  if (length >= 0x1E000) return;
  // One memory: a 2 as the block's last byte takes the first byte written.
  uint32_t s = 0, d = length;
  // Byte 2 escapes: 2, 2 yields 2, and 2 followed by x yields x - 32, so 2, 0x61 becomes 0x41. The
  // output can be shorter than the input.
  while (s < length) {
    uint8_t b = mem[s++];
    if (b == 2) {
      b = mem[s++];
      if (b != 2) b = static_cast<uint8_t>(b - 32);
    }
    mem[d++] = b;
  }
  // The output length goes to 0x3C01C and the input length to 0x3C020.
  set_word(mem, 0x3C01C, d - length);
  set_word(mem, 0x3C020, length);
}

// Every routine that needs them takes R[4] as the block length and R[6] as the file position,
// which run sets from the position.
void run_builtin(int type, std::vector<uint8_t>& mem, const uint32_t* R) {
  switch (type) {
    case 1: builtin_x86(mem, R[4], R[6], false); break;
    case 2: builtin_x86(mem, R[4], R[6], true); break;
    case 3: builtin_ia64(mem, R[4], R[6]); break;
    case 4: builtin_rgb(mem, R[4], R[0], R[1]); break;
    case 5: builtin_audio(mem, R[4], R[0]); break;
    case 6: builtin_delta(mem, R[4], R[0]); break;
    case 7: builtin_case(mem, R[4]); break;
    default: break;
  }
}

// The top two bits of the peeked 16 choose the form. 00 gives 4 bits (peek 0x2C00 returns 11 and
// consumes 6). 01 gives 8 bits in 10, unless those 4 bits are zero, in which case the next 8 bits
// are sign-filled over 14 bits (0x43FC returns 0xFFFFFFFF). 10 gives 16 bits and 11 gives 32 bits,
// each after 2.
uint32_t read_number(Reader& in) {
  uint32_t v = in.peek16();
  uint32_t top = v >> 14;
  if (top == 0) {
    in.skip_bits(6);
    return (v >> 10) & 15;
  }
  if (top == 1) {
    if (((v >> 10) & 15) == 0) {
      in.skip_bits(14);
      return 0xFFFFFF00u | ((v >> 2) & 0xFF);
    }
    in.skip_bits(10);
    return (v >> 6) & 0xFF;
  }
  in.skip_bits(2);
  if (top == 2) return in.read_bits(16);
  uint32_t hi = in.read_bits(16);
  uint32_t lo = in.read_bits(16);
  return hi << 16 | lo;
}

namespace {

// Operand count and byte mode per opcode 0 .. 39.
const int kOps[40] = {2, 2, 2, 2, 1, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1,
                      1, 1, 0, 1, 2, 2, 2, 1, 0, 0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 0};
const bool kByteMode[40] = {true,  true,  true,  true,  false, false, true,  true,  false, true,
                            true,  true,  true,  false, false, false, false, false, false, false,
                            false, false, false, true,  true,  true,  true,  true,  false, false,
                            false, false, false, false, true,  true,  true,  true,  true,  false};

// For these opcodes an immediate first operand is a jump target that prepare turns into an
// instruction index.
bool is_jump(int opcode) {
  return opcode == 4 || opcode == 5 || opcode == 8 || (opcode >= 13 && opcode <= 18) || opcode == 21;
}

}  // namespace

// Memory is kVmSize bytes plus a 4-byte tail, so a word access starting at kVmSize - 1 or below
// stays inside the vector.
Vm::Vm() : mem(kVmSize + 4, 0) {}

// A leading 1 means a register (3-bit index, 4 bits in all), and 00 means an immediate. 01 means
// memory: [register] when bit 13 is 0, [register + base] for bits 13..12 = 10, or else [base]
// alone. In that last form addr stays null, so prepare points it at data, which holds 0.
void Vm::operand(Operand& op, bool byte_mode) {
  uint32_t v = code_in.peek16();
  if (v & 0x8000) {
    op.type = 0;
    op.data = (v >> 12) & 7;
    op.addr = &R[op.data];
    code_in.skip_bits(4);
  } else if ((v & 0xC000) == 0) {
    op.type = 1;
    if (byte_mode) {
      op.data = (v >> 6) & 0xFF;
      code_in.skip_bits(10);
    } else {
      code_in.skip_bits(2);
      op.data = read_number(code_in);
    }
  } else {
    op.type = 2;
    if ((v & 0x2000) == 0) {
      op.data = (v >> 10) & 7;
      op.addr = &R[op.data];
      op.base = 0;
      code_in.skip_bits(6);
    } else if ((v & 0x3000) == 0x2000) {
      op.data = (v >> 9) & 7;
      op.addr = &R[op.data];
      code_in.skip_bits(7);
      op.base = read_number(code_in);
    } else {
      op.data = 0;
      code_in.skip_bits(4);
      op.base = read_number(code_in);
    }
  }
}

// The checksum byte must equal the XOR of every later byte over the full count, even past the
// 32768 loaded. Otherwise the program holds only the trailing no-op instruction.
void Vm::prepare(const uint8_t* code, uint32_t count, Program& p) {
  uint32_t loaded = count < 32768 ? count : 32768;
  for (uint32_t i = 0; i < loaded; i++) code_in.buffer[i] = code[i];
  code_in.byte_pos = 0;
  code_in.bit_pos = 0;
  uint8_t check = 0;
  for (uint32_t i = 1; i < count; i++) check = static_cast<uint8_t>(check ^ code[i]);
  code_in.skip_bits(8);
  p.code.clear();
  p.statics.clear();
  if (count > 0 && check == code[0]) {
    int32_t length = static_cast<int32_t>(loaded);
    int type = recognise ? builtin_type(code, count) : 0;
    if (type != 0) {
      Instr standard;
      standard.opcode = 40;
      standard.op1.data = static_cast<uint32_t>(type);
      p.code.push_back(standard);
      // With a recognised program, length 0 stops both the statics and the instruction loops,
      // though the statics flag bit is still read.
      length = 0;
    }
    if (code_in.read_bits(1)) {
      uint64_t n = static_cast<uint64_t>(read_number(code_in)) + 1;
      n &= 0xFFFFFFFFu;
      for (uint64_t i = 0; i < n && code_in.byte_pos < length; i++) p.statics.push_back(static_cast<uint8_t>(code_in.read_bits(8)));
    }
    while (code_in.byte_pos < length) {
      Instr in;
      uint32_t v = code_in.peek16();
      if ((v & 0x8000) == 0) {
        in.opcode = static_cast<int>(v >> 12);
        code_in.skip_bits(4);
      } else {
        // Short opcodes use 4 bits and give 0..7, and long ones use 6 bits, 32..63, less 24,
        // giving 8..39.
        in.opcode = static_cast<int>(v >> 10) - 24;
        code_in.skip_bits(6);
      }
      if (kByteMode[in.opcode]) in.byte_mode = code_in.read_bits(1) == 1;
      if (kOps[in.opcode] >= 1) operand(in.op1, in.byte_mode);
      if (kOps[in.opcode] >= 2) operand(in.op2, in.byte_mode);
      if (is_jump(in.opcode) && in.op1.type == 1) {
        int64_t d = in.op1.data;
        // Values of 256 and up are absolute. Below that, 136..255 map to -128..-9, 16..135 to
        // 8..127 and 8..15 to -8..-1, each added to this index. Example: 20 at index 3 targets 15.
        // A target before 0 wraps to a large index, and execute then ends at that jump.
        if (d >= 256) {
          d -= 256;
        } else {
          if (d >= 136) d -= 264;
          else if (d >= 16) d -= 8;
          else if (d >= 8) d -= 16;
          d += static_cast<int64_t>(p.code.size());
        }
        in.op1.data = static_cast<uint32_t>(d);
      }
      p.code.push_back(in);
    }
  }
  p.code.push_back(Instr());
  // This runs after every push_back, so the self-pointers stay valid only while p.code is not
  // resized again.
  for (Instr& in : p.code) {
    if (!in.op1.addr) in.op1.addr = &in.op1.data;
    if (!in.op2.addr) in.op2.addr = &in.op2.data;
  }
}

// Returns false only when the budget runs out at a taken jump. A jump past the last instruction,
// or running off the end, returns true.
bool Vm::execute(std::vector<Instr>& code) {
  const uint32_t count = static_cast<uint32_t>(code.size());
  int64_t units = KEZ_VM_BUDGET;  // the fuzz build lowers it for both machines
  steps = 0;
  uint32_t ip = 0;
  constexpr uint32_t CF = 1, ZF = 2, SF = 0x80000000u;
  while (ip < count) {
    Instr& in = code[ip];
    steps++;
    units--;
    // Locations as byte pointers: memory operands inside mem, the others at their words.
    auto where = [&](Operand& op) -> uint8_t* {
      if (op.type == 2) return &mem[(*op.addr + op.base) & kVmMask];
      return reinterpret_cast<uint8_t*>(op.addr);
    };
    uint8_t* l1 = where(in.op1);
    uint8_t* l2 = where(in.op2);
    auto read = [&](uint8_t* l) -> uint32_t {
      if (in.byte_mode) return l[0];
      return static_cast<uint32_t>(l[0]) | static_cast<uint32_t>(l[1]) << 8 | static_cast<uint32_t>(l[2]) << 16 |
             static_cast<uint32_t>(l[3]) << 24;
    };
    auto write32 = [](uint8_t* l, uint32_t v) {
      for (int k = 0; k < 4; k++) l[k] = static_cast<uint8_t>(v >> (8 * k));
    };
    auto write = [&](uint8_t* l, uint32_t v) {
      if (in.byte_mode) l[0] = static_cast<uint8_t>(v);
      else write32(l, v);
    };
    auto zs = [&](uint32_t r) { return r == 0 ? ZF : ((r >> 31) ? SF : 0); };
    // Both operands are read before every opcode, whether it uses them or not.
    uint32_t x = read(l1), y = read(l2);
    uint32_t next = ip + 1;
    bool jumping = false;
    uint32_t target = 0;
    auto jump = [&](uint32_t t) {
      jumping = true;
      target = t;
    };
    switch (in.opcode) {
      case 0: write(l1, y); break;
      case 1: {
        uint32_t r = x - y;
        // A compare sets ZF alone on equality, otherwise CF on a borrow and SF from bit 31.
        // Example: 1 - 2 sets CF and SF.
        flags = r == 0 ? ZF : ((r > x ? CF : 0) | ((r >> 31) ? SF : 0));
        break;
      }
      case 2: {
        uint32_t r = x + y;
        if (in.byte_mode) r &= 0xFF;
        // In byte mode the sum is cut to 8 bits and the sign is taken from bit 7.
        uint32_t sign = in.byte_mode ? ((r >> 7) & 1) : (r >> 31);
        flags = (r < x ? CF : 0) | (r == 0 ? ZF : (sign ? SF : 0));
        write(l1, r);
        break;
      }
      case 3: {
        uint32_t r = x - y;
        flags = r == 0 ? ZF : ((r > x ? CF : 0) | ((r >> 31) ? SF : 0));
        write(l1, r);
        break;
      }
      case 4: if (flags & ZF) jump(x); break;
      case 5: if (!(flags & ZF)) jump(x); break;
      case 6: {
        uint32_t r = x + 1;
        if (in.byte_mode) r &= 0xFF;
        flags = zs(r);
        write(l1, r);
        break;
      }
      case 7: {
        uint32_t r = x - 1;
        flags = zs(r);
        write(l1, r);
        break;
      }
      case 8: jump(x); break;
      case 9: flags = zs(x ^ y); write(l1, x ^ y); break;
      case 10: flags = zs(x & y); write(l1, x & y); break;
      case 11: flags = zs(x | y); write(l1, x | y); break;
      case 12: flags = zs(x & y); break;
      case 13: if (flags & SF) jump(x); break;
      case 14: if (!(flags & SF)) jump(x); break;
      case 15: if (flags & CF) jump(x); break;
      case 16: if ((flags & CF) || (flags & ZF)) jump(x); break;
      case 17: if (!(flags & CF) && !(flags & ZF)) jump(x); break;
      case 18: if (!(flags & CF)) jump(x); break;
      case 19:
        R[7] -= 4;
        write32(&mem[R[7] & kVmMask], x);
        break;
      case 20:
        write32(l1, get_word(mem, R[7] & kVmMask));
        R[7] += 4;
        break;
      case 21:
        R[7] -= 4;
        write32(&mem[R[7] & kVmMask], ip + 1);
        jump(x);
        break;
      case 22:
        // The stack pointer starts at 0x40000, so a return with nothing pushed, or one to an index
        // past the code, ends the run.
        if (R[7] >= 0x40000) return true;
        {
          uint32_t t = get_word(mem, R[7] & kVmMask);
          if (t >= count) return true;
          R[7] += 4;
          jump(t);
        }
        break;
      case 23: write(l1, ~x); break;
      case 24: {
        uint32_t r = x << (y % 32);
        // CF takes the last bit shifted out.
        uint32_t cf = ((x << ((y - 1) % 32)) >> 31) & 1;
        flags = (cf ? CF : 0) | zs(r);
        write(l1, r);
        break;
      }
      case 25: {
        uint32_t r = x >> (y % 32);
        uint32_t cf = (x >> ((y - 1) % 32)) & 1;
        flags = (cf ? CF : 0) | zs(r);
        write(l1, r);
        break;
      }
      case 26: {
        uint32_t r = static_cast<uint32_t>(static_cast<int32_t>(x) >> (y % 32));
        uint32_t cf = (x >> ((y - 1) % 32)) & 1;
        flags = (cf ? CF : 0) | zs(r);
        write(l1, r);
        break;
      }
      case 27: {
        uint32_t r = 0 - x;
        flags = r == 0 ? ZF : (CF | ((r >> 31) ? SF : 0));
        write(l1, r);
        break;
      }
      case 28: {
        uint32_t sp = R[7];
        // Pushes R[0] at sp - 4 down to R[7] at sp - 32. Opcode 29 reads them back from the new
        // sp, so the pair restores all eight registers, R[7] included.
        for (uint32_t k = 0; k < 8; k++) set_word(mem, (sp - 4 * (k + 1)) & kVmMask, R[k]);
        R[7] = sp - 32;
        break;
      }
      case 29: {
        uint32_t sp = R[7];
        for (int k = 7; k >= 0; k--) R[k] = get_word(mem, (sp + 4 * (7 - static_cast<uint32_t>(k))) & kVmMask);
        break;
      }
      case 30:
        R[7] -= 4;
        set_word(mem, R[7] & kVmMask, flags);
        break;
      case 31:
        flags = get_word(mem, R[7] & kVmMask);
        R[7] += 4;
        break;
      // 32 zero-extends the low byte of the second operand into a full word, and 33 sign-extends
      // it.
      case 32: write32(l1, l2[0]); break;
      case 33: write32(l1, static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(l2[0])))); break;
      case 34: write(l1, y); write(l2, x); break;
      case 35: write(l1, x * y); break;
      // Division by zero leaves the destination unchanged.
      case 36: if (y != 0) write(l1, x / y); break;
      case 37: {
        uint32_t c = flags & CF;
        uint32_t r = x + y + c;
        if (in.byte_mode) r &= 0xFF;
        // With carry in, a result equal to x means the addition wrapped all the way round.
        flags = ((r < x || (r == x && c)) ? CF : 0) | zs(r);
        write(l1, r);
        break;
      }
      case 38: {
        uint32_t c = flags & CF;
        uint32_t r = x - y - c;
        if (in.byte_mode) r &= 0xFF;
        flags = ((r > x || (r == x && c)) ? CF : 0) | zs(r);
        write(l1, r);
        break;
      }
      case 40: run_builtin(static_cast<int>(in.op1.data), mem, R); break;
      default: break;
    }
    // The budget is checked only on taken jumps.
    if (jumping) {
      if (target >= count) return true;
      if (units <= 0) return false;
      next = target;
    }
    ip = next;
  }
  return true;
}

void Vm::run(Record& inv, Record& stored, uint64_t position) {
  Program& p = inv.prog;
  // The first 64 bytes come from the invocation, and anything past them is taken from the stored
  // record.
  if (p.global.size() < 64) p.global.resize(64, 0);
  if (stored.prog.global.size() > 64) {
    p.global.resize(stored.prog.global.size());
    for (size_t i = 64; i < p.global.size(); i++) p.global[i] = stored.prog.global[i];
  }
  p.regs[6] = static_cast<uint32_t>(position);
  for (int k = 0; k < 4; k++) {
    // The 64-bit position is written little-endian at global 0x24..0x2B.
    p.global[0x24 + k] = static_cast<uint8_t>(position >> (8 * k));
    p.global[0x28 + k] = static_cast<uint8_t>(position >> (32 + 8 * k));
  }
  for (int k = 0; k < 7; k++) R[k] = p.regs[k];
  // The global area is capped at 0x2000 bytes, and statics fill only the room left after the
  // globals.
  size_t g = p.global.size() < 0x2000 ? p.global.size() : 0x2000;
  for (size_t i = 0; i < g; i++) mem[kGlobal + i] = p.global[i];
  for (size_t i = 0; i < p.statics.size() && g + i < 0x2000; i++) mem[kGlobal + g + i] = p.statics[i];
  // 0x40000 is the empty-stack mark that opcode 22 tests.
  R[7] = 0x40000;
  flags = 0;
  std::vector<Instr>& code = p.shared ? *p.shared : p.code;
  // After the budget runs out, the first instruction becomes a return. Because R[7] starts at
  // 0x40000, later runs of the same code end at once.
  if (!execute(code) && !code.empty()) code[0].opcode = 22;
  uint32_t at = get_word(mem, kGlobal + 0x20) & kVmMask;
  uint32_t size = get_word(mem, kGlobal + 0x1C) & kVmMask;
  // The result window is dropped when it reaches 0x40000. Example: address 0x3F000 with size
  // 0x1000 gives 0 and 0.
  if (at + size >= 0x40000) at = size = 0;
  p.result_addr = at;
  p.result_size = size;
  p.global.clear();
  uint32_t keep = get_word(mem, kGlobal + 0x30);
  // 64 + 0x1FC0 is 0x2000, so the saved bytes never pass the global window.
  if (keep > 0x1FC0) keep = 0x1FC0;
  if (keep > 0) p.global.assign(mem.begin() + kGlobal, mem.begin() + kGlobal + 64 + keep);
  // Saved bytes past 64 carry over to the stored record. When nothing beyond the first 64 is kept,
  // the stored globals are cleared.
  if (p.global.size() > 64) {
    if (stored.prog.global.size() < p.global.size()) stored.prog.global.resize(p.global.size());
    for (size_t i = 64; i < p.global.size(); i++) stored.prog.global[i] = p.global[i];
  } else {
    stored.prog.global.clear();
  }
}

}  // namespace lzref
