/*
 * Recognises filter programs by length and CRC-32 and runs native routines in their place on the
 * interpreter's memory. run_builtin reads the registers as the interpreter holds them: r[4] is the
 * block length, r[6] its file position, and r[0] and r[1] are parameters. The two branch routines
 * change the block in place. The others write their output directly after the block and store its
 * start at kResultAddr.
 */
#include "decode/builtin_filters.h"

#include <cstring>

#include "crypto/crc32.h"
#include "decode/filter_vm.h"
#include "platform/byte_order.h"

namespace {

inline uint32_t magnitude(int32_t v) { return static_cast<uint32_t>(v < 0 ? -v : v); }

// These are global-area offsets that run_pending reads back as the result's size and its start.
constexpr uint32_t kResultSize = kVmGlobalAddr + 0x1C;
constexpr uint32_t kResultAddr = kVmGlobalAddr + 0x20;
// Blocks at least this long leave no room for a second copy after them.
constexpr uint32_t kCopyLimit = kVmGlobalAddr / 2;

// A recognised program: its exact code length, the built-in type it stands for, and the CRC-32 of
// the whole code, checksum byte included.
struct Known {
  uint16_t length;
  uint8_t type;
  uint32_t crc;
};
constexpr Known kKnown[] = {
    {53, kBuiltinX86Call, 0xAD576887u},  {57, kBuiltinX86CallJump, 0x3CD7E57Eu},
    {120, kBuiltinIa64Branch, 0x3769893Fu}, {29, kBuiltinDelta, 0x0E06077Du},
    {149, kBuiltinRgb, 0x1C2C5DC8u},     {216, kBuiltinAudio, 0xBC85E701u},
    {40, kBuiltinCaseEscape, 0x46B9C560u},
};

// Call (and jump) targets made absolute by the packer become relative again.
void x86_calls(uint8_t* mem, uint32_t length, uint32_t file_pos, bool jumps) {
  // Requiring length above 4 keeps length - 4 from wrapping, and keeps every operand read at p + 1
  // .. p + 4 inside the block.
  if (length >= kVmGlobalAddr || length <= 4) return;
  for (uint32_t p = 0; p < length - 4;) {
    uint8_t b = mem[p];
    if (b != 0xE8 && (!jumps || b != 0xE9)) {
      p++;
      continue;
    }
    // offset is the operand's position in the file. With file_pos 0x1000 and p 10 it is 0x100B, so
    // a stored 0x2000 becomes 0xFF5, and -5 becomes 0xFFFFFB. Values from 0x1000000 up are kept,
    // and so are negatives that stay negative after adding offset.
    uint32_t offset = file_pos + p + 1;
    uint32_t addr = load_le32(mem + p + 1);
    if (static_cast<int32_t>(addr) < 0) {
      if (static_cast<int32_t>(addr + offset) >= 0) store_le32(mem + p + 1, addr + 0x1000000);
    } else if (addr < 0x1000000) {
      store_le32(mem + p + 1, addr - offset);
    }
    // The operand is skipped so its four bytes are never taken for an opcode.
    p += 5;
  }
}

// Bit fields of a 16-byte bundle, little-endian from bit q.
inline uint32_t get_bits(const uint8_t* bundle, uint32_t q, uint32_t n) {
  return (load_le32(bundle + q / 8) >> (q % 8)) & ((1u << n) - 1);
}
inline void set_bits(uint8_t* bundle, uint32_t q, uint32_t n, uint32_t v) {
  uint32_t mask = ((1u << n) - 1) << (q % 8);
  uint32_t w = load_le32(bundle + q / 8);
  store_le32(bundle + q / 8, (w & ~mask) | ((v << (q % 8)) & mask));
}

void ia64_branches(uint8_t* mem, uint32_t length, uint32_t file_pos) {
  static const uint8_t kMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
  if (length >= kVmGlobalAddr || length <= 21) return;
  uint32_t bundle = file_pos >> 4;
  // The 4-byte word reads of get_bits and set_bits can run past a bundle into the next one, up to
  // byte 18. Stopping 21 bytes short keeps them inside the block. bundle counts 16-byte units from
  // the start of the file.
  for (uint32_t p = 0; p < length - 21; p += 16, bundle++) {
    // The low five bits give the bundle type. From type 16 up, bit k of the kMasks entry selects
    // slot k, which is 41 bits long and starts at bit 41k + 5.
    uint32_t kind = mem[p] & 0x1F;
    if (kind < 16) continue;
    uint32_t mask = kMasks[kind - 16];
    for (uint32_t k = 0; k < 3; k++) {
      if (!((mask >> k) & 1)) continue;
      // For slot 1, pos is 46: the 4-bit field at bit 83 must be 5, and the 20 bits at bit 59
      // become target minus bundle, wrapped to 20 bits.
      uint32_t pos = 41 * k + 5;
      if (get_bits(mem + p, pos + 37, 4) != 5) continue;
      uint32_t target = get_bits(mem + p, pos + 13, 20);
      set_bits(mem + p, pos + 13, 20, (target - bundle) & 0xFFFFF);
    }
  }
}

// Byte deltas over interleaved channels, written after the block.
void delta(uint8_t* mem, uint32_t length, uint32_t channels) {
  // The address is stored before the checks, so a rejected block still reports one. kCopyLimit
  // keeps the output mem[length .. 2 * length) below the global area.
  store_le32(mem + kResultAddr, length);
  int32_t n = static_cast<int32_t>(channels);
  if (length >= kCopyLimit || n <= 0) return;
  const uint8_t* src = mem;
  // The input holds the channels one after another. Channel c writes every n-th byte from length +
  // c, each one the previous output minus the input byte. With length 6 and n 2, inputs 0-2 land
  // at 6, 8 and 10, and inputs 3-5 at 7, 9 and 11.
  for (uint32_t c = 0; c < static_cast<uint32_t>(n) && c < length; c++) {
    uint8_t prev = 0;
    for (uint32_t d = length + c; d < 2 * length; d += static_cast<uint32_t>(n)) {
      prev = static_cast<uint8_t>(prev - *src++);
      mem[d] = prev;
    }
  }
}

void rgb(uint8_t* mem, uint32_t length, uint32_t r0, uint32_t r1) {
  store_le32(mem + kResultAddr, length);
  if (length >= kCopyLimit || static_cast<int32_t>(r1) < 0) return;
  uint32_t width = r0 - 3;
  uint8_t* dest = mem + length;
  const uint8_t* src = mem;
  for (uint32_t c = 0; c < 3; c++) {
    int32_t prev = 0;
    for (uint32_t i = c; i < length; i += 3) {
      int32_t predicted = prev;
      uint32_t back = i - width;
      // back is i - r0 + 3. Until it reaches 3, that is until i reaches r0, the prediction is the
      // channel's previous output byte.
      if (static_cast<int32_t>(back) >= 3) {
        // A width out of all proportion must not lead out of the memory.
        int32_t up = mem[(length + back) & kVmMemoryMask];
        int32_t up_left = mem[(length + back - 3) & kVmMemoryMask];
        int32_t guess = prev + up - up_left;
        // The candidate nearest to prev + up - up_left wins, with ties going to prev, then to up.
        // For example, prev 10, up 20 and up_left 15 give guess 15, and up_left is picked.
        uint32_t pa = magnitude(guess - prev), pb = magnitude(guess - up), pc = magnitude(guess - up_left);
        if (pa <= pb && pa <= pc) predicted = prev;
        else if (pb <= pc) predicted = up;
        else predicted = up_left;
      }
      prev = static_cast<uint8_t>(predicted - *src++);
      dest[i] = static_cast<uint8_t>(prev);
    }
  }
  // From r1 on, each triple's middle byte is added to the bytes on either side of it.
  for (uint32_t i = r1; i + 2 < length; i += 3) {
    dest[i] = static_cast<uint8_t>(dest[i] + dest[i + 1]);
    dest[i + 2] = static_cast<uint8_t>(dest[i + 2] + dest[i + 1]);
  }
}

void audio(uint8_t* mem, uint32_t length, uint32_t channels) {
  store_le32(mem + kResultAddr, length);
  int32_t n = static_cast<int32_t>(channels);
  if (length >= kCopyLimit || n <= 0) return;
  uint8_t* dest = mem + length;
  const uint8_t* src = mem;
  for (uint32_t c = 0; c < static_cast<uint32_t>(n) && c < length; c++) {
    uint32_t prev = 0;
    int32_t prev_delta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    uint32_t dif[7] = {};
    uint32_t count = 0;
    for (uint32_t i = c; i < length; i += static_cast<uint32_t>(n), count++) {
      d3 = d2;
      d2 = prev_delta - d1;
      d1 = prev_delta;
      // The prediction is prev plus the weighted differences divided by 8. d1 is the last step
      // between outputs, d2 its change, and d3 the previous d2. The output is the prediction minus
      // the input byte.
      uint32_t sum = 8 * prev + static_cast<uint32_t>(k1 * d1 + k2 * d2 + k3 * d3);
      uint32_t predicted = (sum >> 3) & 0xFF;
      uint32_t cur = *src++;
      uint32_t value = predicted - cur;
      dest[i] = static_cast<uint8_t>(value);
      prev_delta = static_cast<int8_t>(value - prev);
      prev = value;
      int32_t d = static_cast<int8_t>(cur) * 8;
      // dif[0] sums the residuals as they stand; pairs 1-2, 3-4 and 5-6 sum them with d1, d2 or d3
      // subtracted and added. At samples 0, 32, 64 and so on, the smallest sum picks which weight
      // moves by one step, kept within -17 .. 16, and then all sums restart.
      dif[0] += magnitude(d);
      dif[1] += magnitude(d - d1);
      dif[2] += magnitude(d + d1);
      dif[3] += magnitude(d - d2);
      dif[4] += magnitude(d + d2);
      dif[5] += magnitude(d - d3);
      dif[6] += magnitude(d + d3);
      if ((count & 31) == 0) {
        uint32_t least = dif[0], at = 0;
        for (uint32_t j = 1; j < 7; j++) {
          if (dif[j] < least) {
            least = dif[j];
            at = j;
          }
        }
        for (uint32_t& v : dif) v = 0;
        switch (at) {
          case 1: if (k1 >= -16) k1--; break;
          case 2: if (k1 < 16) k1++; break;
          case 3: if (k2 >= -16) k2--; break;
          case 4: if (k2 < 16) k2++; break;
          case 5: if (k3 >= -16) k3--; break;
          case 6: if (k3 < 16) k3++; break;
          default: break;
        }
      }
    }
  }
}

// Upper-case letters escaped with a 2 before them; 2, 2 is a 2 itself.
void case_escape(uint8_t* mem, uint32_t length) {
  if (length >= kCopyLimit) return;
  uint32_t s = 0, d = length;
  while (s < length) {
    uint8_t b = mem[s++];
    if (b == 2) {
      b = mem[s++];
      // A 2 before a byte x gives x - 32, so 2 followed by 'a' gives 'A'. The output is one byte
      // shorter per escape, and its length is stored as the result size.
      if (b != 2) b = static_cast<uint8_t>(b - 32);
    }
    mem[d++] = b;
  }
  store_le32(mem + kResultSize, d - length);
  store_le32(mem + kResultAddr, length);
}

}  // namespace

uint32_t recognise_builtin(const uint8_t* code, uint32_t length) {
  uint32_t crc = 0;
  bool have_crc = false;
  for (const Known& k : kKnown) {
    if (k.length != length) continue;
    // The CRC is computed at most once, and only if some entry's length matches.
    if (!have_crc) crc = crc32_of(code, length);
    have_crc = true;
    if (k.crc == crc) return k.type;
  }
  return kBuiltinNone;
}

void run_builtin(uint32_t type, uint8_t* memory, const uint32_t* r) {
  uint32_t length = r[4];
  switch (type) {
    case kBuiltinX86Call:
    case kBuiltinX86CallJump:
      x86_calls(memory, length, r[6], type == kBuiltinX86CallJump);
      break;
    case kBuiltinIa64Branch:
      ia64_branches(memory, length, r[6]);
      break;
    case kBuiltinRgb:
      rgb(memory, length, r[0], r[1]);
      break;
    case kBuiltinAudio:
      audio(memory, length, r[0]);
      break;
    case kBuiltinDelta:
      delta(memory, length, r[0]);
      break;
    case kBuiltinCaseEscape:
      case_escape(memory, length);
      break;
    default:
      break;
  }
}
