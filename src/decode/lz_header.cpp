// Block headers of the LZ stream: the pre-code and the 404 code lengths of the four
// main tables, coded as differences against the previous block's lengths.
#include <cstring>

#include "decode/lz_state.h"

// Reads the header at the next byte boundary. A PPM header is handed to ppm_start_block, and an LZ
// header rebuilds all five tables. Returns false when a refill fails or the header runs past the
// packed data.
bool LzDecoder::State::read_block_header() {
  if (input.near_end(kHeaderMargin)) {
    if (!refill_buffer()) return false;
  }
  input.align_to_byte();
  uint32_t flags = input.peek16();
  if (flags & lzf::kHeaderPpm) {
    block_type = BlockType::kPpm;
    return ppm_start_block();
  }
  block_type = BlockType::kLz;
  // A new LZ block drops any pending reuse of low distance bits.
  low_bits_prev = 0;
  low_bits_reuse = 0;
  // Without the keep flag, the deltas below count from zero, so they act as absolute lengths.
  if (!(flags & lzf::kHeaderKeepLengths)) std::memset(prev_lengths, 0, sizeof prev_lengths);
  // peek16 consumed nothing, so the two flag bits are skipped here.
  input.skip_bits(2);

  uint8_t pre[lzf::kPreSymbols];
  for (int i = 0; i < lzf::kPreSymbols;) {
    uint32_t len = input.read_bits(4);
    if (len == lzf::kPreLengthEscape) {
      uint32_t zeros = input.read_bits(4);
      if (zeros == 0) {
        pre[i++] = lzf::kPreLengthEscape;
      } else {
        // A zero-run count of z writes z + 2 zeros, so z = 3 writes five. The run is clipped at 20
        // entries.
        for (uint32_t k = 0; k < zeros + 2 && i < lzf::kPreSymbols; k++) pre[i++] = 0;
      }
    } else {
      pre[i++] = static_cast<uint8_t>(len);
    }
  }
  build_table(pre, lzf::kPreSymbols, precode, kPrecodeQuickBits);

  uint8_t cur[lzf::kTableSymbols];
  for (int i = 0; i < lzf::kTableSymbols;) {
    if (input.near_end(kTableLengthMargin)) {
      if (!refill_buffer()) return false;
    }
    uint32_t c = decode_symbol(input, precode);
    if (c < lzf::kPreRepeatShort) {
      // Delta mod 16: a previous length of 14 and code 5 give (5 + 14) & 15 = 3.
      cur[i] = static_cast<uint8_t>((c + prev_lengths[i]) & 15);
      i++;
      continue;
    }
    uint32_t count;
    uint8_t value = 0;
    if (c == lzf::kPreRepeatShort || c == lzf::kPreRepeatLong) {
      // Short repeats cover 3..10 entries and long ones cover 11..138.
      count = c == lzf::kPreRepeatShort ? 3 + input.read_bits(3) : 11 + input.read_bits(7);
      if (i > 0) value = cur[i - 1];  // a repeat at the very start repeats 0
    } else {
      count = c == lzf::kPreZerosShort ? 3 + input.read_bits(3) : 11 + input.read_bits(7);
    }
    // A run that would pass entry 404 is cut off there.
    for (; count > 0 && i < lzf::kTableSymbols; count--) cur[i++] = value;
  }
  have_tables = true;
  if (input.near_end(0)) return false;  // the header ran past the packed data

  build_table(cur + lzf::kMainOffset, lzf::kMainSymbols, literal, kLiteralQuickBits);
  build_table(cur + lzf::kDistOffset, lzf::kDistSymbols, distance, kDistanceQuickBits);
  build_table(cur + lzf::kLowOffset, lzf::kLowSymbols, low_distance, kLowDistanceQuickBits);
  build_table(cur + lzf::kRepOffset, lzf::kRepSymbols, repeat_length, kRepeatLengthQuickBits);
  // Kept so the next block's deltas apply to these lengths.
  std::memcpy(prev_lengths, cur, sizeof prev_lengths);
  return true;
}
