#include "encode/x86_filter.h"

#include <cstring>

#include "crypto/crc32.h"
#include "encode/filter_asm.h"
#include "platform/byte_order.h"

namespace x86f {

namespace {

inline bool is_call(uint8_t b, bool jumps) { return b == 0xE8 || (jumps && b == 0xE9); }

// Position of the first E8 byte in b[p, end), or end (the library's search is vectorised).
inline size_t next_call(const uint8_t* b, size_t p, size_t end) {
  const void* f = std::memchr(b + p, 0xE8, end - p);
  return f ? size_t(static_cast<const uint8_t*>(f) - b) : end;
}

// The decoder's value for a stored target at offset (file position of the address field).
inline uint32_t restored(uint32_t stored, uint32_t offset) {
  if (int32_t(stored) < 0) return int32_t(stored + offset) >= 0 ? stored + kAbsoluteRange : stored;
  return stored < kAbsoluteRange ? stored - offset : stored;
}

// The program. Registers: R4 = block length, then its last scan position (length - 5);
// R6 = file position + 1; R0 = scan position p; R3 = file position of the address field
// after an E8; R2 = the stored target's top byte, sign-extended.
//
//        cmp r4, r3          ; block length >= the global area: nothing to do
//        jae end
//        sub r4, 5           ; shorter than 5 bytes: nothing to do
//        jb end
//        inc r6
//        dec r0              ; p = -1
// loop:  inc r0
//        cmp r0, r4
//        ja end
//        cmpb [r0], 0xE8
//        jnz loop            ; (E8 and E9: jz found; cmpb [r0], 0xE9; jnz loop)
// found: mov r3, r6
//        add r3, r0          ; offset = file position + p + 1
//        mov r2, [r0+1]
//        sar r2, 24
//        jz pos              ; 0 <= target < 16 MB
//        jns skip            ; 16 MB <= target: kept
//        add r3, [r0+1]
//        js skip             ; target + offset < 0: kept
//        incb [r0+4]         ; target + 16 MB
//        jmp skip
// pos:   sub [r0+1], r3      ; target - offset
// skip:  add r0, 4
//        jmp loop
//
// `end` lies past the last instruction (a jump there ends the run), so the program needs
// no return of its own and everything after its last jump is never executed.
std::vector<uint8_t> build_code(bool jumps) {
  using namespace vmasm;
  const uint32_t d = jumps ? 2 : 0;  // instructions added by the E9 test
  const uint32_t loop = 6, found = 11 + d, pos = 21 + d, skip = 22 + d;
  Asm a;
  auto to_end = [&](int op) { a.jump(op, a.count() + 127); };
  a.op(CMP, R(4), R(3));
  to_end(JAE);
  a.op(SUB, R(4), I(5));
  to_end(JB);
  a.op(INC, R(6));
  a.op(DEC, R(0));
  a.op(INC, R(0));
  a.op(CMP, R(0), R(4));
  to_end(JA);
  a.opb(CMP, M(0), I(0xE8));
  if (jumps) {
    a.jump(JZ, found);
    a.opb(CMP, M(0), I(0xE9));
  }
  a.jump(JNZ, loop);
  a.op(MOV, R(3), R(6));
  a.op(ADD, R(3), R(0));
  a.op(MOV, R(2), M(0, 1));
  a.op(SAR, R(2), I(24));
  a.jump(JZ, pos);
  a.jump(JNS, skip);
  a.op(ADD, R(3), M(0, 1));
  a.jump(JS, skip);
  a.opb(INC, M(0, 4));
  a.jump(JMP, skip);
  a.op(SUB, M(0, 1), R(3));
  a.op(ADD, R(0), I(4));
  a.jump(JMP, loop);
  if (a.count() != skip + 2) return {};

  const size_t length = jumps ? 57 : 53;
  const uint32_t crc = jumps ? 0x3CD7E57Eu : 0xAD576887u;
  const size_t used_bits = a.bits.bit_count();
  std::vector<uint8_t> code = a.code();
  if (code.size() > length) return {};
  code.resize(length, 0);
  // Free: the padding of the last program byte and all bytes after it.
  std::vector<uint32_t> free_bits;
  for (size_t j = used_bits; j < (length - 1) * 8; ++j) {
    free_bits.push_back(uint32_t((1 + j / 8) * 8 + (7 - j % 8)));
  }
  if (!solve_crc(code, free_bits, crc)) return {};
  return code;
}

}  // namespace

const std::vector<uint8_t>& call_filter_code(bool jumps) {
  static const std::vector<uint8_t> calls = build_code(false);
  static const std::vector<uint8_t> calls_jumps = build_code(true);
  return jumps ? calls_jumps : calls;
}

bool encode_calls(uint8_t* b, uint32_t length, uint32_t file_pos, bool jumps) {
  if (length >= kBlockLimit || length <= 4) return true;
  bool ok = true;
  for (uint32_t p = 0; p < length - 4;) {
    if (!jumps) {
      p = uint32_t(next_call(b, p, length - 4));
      if (p == length - 4) break;
    } else if (!is_call(b[p], jumps)) {
      ++p;
      continue;
    }
    const uint32_t offset = file_pos + p + 1;
    const uint32_t rel = load_le32(b + p + 1);
    uint32_t stored = rel + offset;
    if (stored >= kAbsoluteRange) {
      stored = rel - kAbsoluteRange;
      if (restored(stored, offset) != rel) stored = rel;
    }
    if (restored(stored, offset) != rel) ok = false;
    store_le32(b + p + 1, stored);
    p += 5;
  }
  return ok;
}

void decode_calls(uint8_t* b, uint32_t length, uint32_t file_pos, bool jumps) {
  if (length >= kBlockLimit || length <= 4) return;
  for (uint32_t p = 0; p < length - 4;) {
    if (!is_call(b[p], jumps)) {
      ++p;
      continue;
    }
    store_le32(b + p + 1, restored(load_le32(b + p + 1), file_pos + p + 1));
    p += 5;
  }
}

namespace {

constexpr size_t kCell = 32 << 10;          // detection granularity
constexpr size_t kCellsPerBlock = 7;        // 224 KB blocks
constexpr uint32_t kMinNearCalls = 32;      // per cell: one in 1 KB
static_assert(kCell * kCellsPerBlock < kBlockLimit, "blocks must stay below the limit");

// E8 bytes (in the filter's scan order) whose 32-bit operand has a top byte of 0 or 0xFF,
// that is a relative target within 16 MB: dense in x86 code, about one in 32 KB of
// other data.
uint32_t near_calls(const uint8_t* b, size_t n, bool jumps) {
  uint32_t count = 0;
  for (size_t p = 0; p + 4 < n;) {
    if (!jumps) {
      p = next_call(b, p, n - 4);
      if (p == n - 4) break;
    } else if (!is_call(b[p], jumps)) {
      ++p;
      continue;
    }
    uint8_t top = b[p + 4];
    if (top == 0 || top == 0xFF) ++count;
    p += 5;
  }
  return count;
}

}  // namespace

std::vector<Block> plan_blocks(const uint8_t* data, size_t size, bool jumps) {
  std::vector<Block> blocks;
  size_t run = 0;  // cells of the current block
  for (size_t at = 0; at < size && at < kAbsoluteRange; at += kCell) {
    size_t n = size - at < kCell ? size - at : kCell;
    bool code = n > 4 && near_calls(data + at, n, jumps) * kCell >= size_t(kMinNearCalls) * n;
    if (!code) {
      run = 0;
      continue;
    }
    if (run > 0 && run < kCellsPerBlock) {
      blocks.back().length += uint32_t(n);
      ++run;
    } else {
      blocks.push_back({at, uint32_t(n)});
      run = 1;
    }
  }
  return blocks;
}

}  // namespace x86f
