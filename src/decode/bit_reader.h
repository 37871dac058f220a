// Most-significant-bit-first bit input over a 32 KB byte buffer.
#pragma once

#include <cstring>

#include "platform/byte_order.h"
#include "platform/types.h"

// The one margin check of the decoders: whether fewer than `margin` bytes are left from
// pos to end, so that a step that may read up to that many bytes must first refill (or,
// where nothing can be refilled, stop).
inline bool past_margin(int32_t pos, int32_t end, int32_t margin) { return pos > end - margin; }

class BitReader {
 public:
  static constexpr int kBufferSize = 32768;
  // Zero bytes after the buffer: peeks near its end and reads past the valid data look
  // a few bytes further than byte_pos, and stay inside this slack.
  static constexpr int kSlack = 128;

  BitReader();  // allocates the buffer (out of memory is fatal)
  ~BitReader();
  BitReader(const BitReader&) = delete;
  BitReader& operator=(const BitReader&) = delete;

  // The next 16 bits of the stream, not consumed.
  uint32_t peek16() const { return (load_be32(buffer + byte_pos) << bit_pos) >> 16; }
  void skip_bits(int n) {
    bit_pos += n;
    byte_pos += bit_pos >> 3;
    bit_pos &= 7;
  }
  void align_to_byte() { skip_bits((8 - bit_pos) & 7); }
  // k = 1 .. 16 bits as a number.
  uint32_t read_bits(int k) {
    uint32_t v = peek16() >> (16 - k);
    skip_bits(k);
    return v;
  }
  void rewind() { byte_pos = bit_pos = 0; }

  // Whether fewer than `margin` valid bytes are left from the read position.
  bool near_end(int32_t margin) const { return past_margin(byte_pos, data_end, margin); }
  // Bits consumed beyond the valid data: 0 while the stream has stayed inside its input.
  // Reads past data_end see zeros (a refill clears the rest of the buffer); a nonzero
  // count tells that the decoded result depends on them: the input ended too early.
  int64_t overread_bits() const {
    int64_t consumed = static_cast<int64_t>(byte_pos) * 8 + bit_pos;
    int64_t valid = static_cast<int64_t>(data_end) * 8;
    return consumed > valid ? consumed - valid : 0;
  }

  uint8_t* buffer;       // kBufferSize + kSlack bytes
  int32_t byte_pos = 0;  // byte that holds the next unread bit
  int32_t bit_pos = 0;   // bits of that byte already consumed, from its top bit
  int32_t data_end = kBufferSize;  // bytes of buffer that hold input
};
