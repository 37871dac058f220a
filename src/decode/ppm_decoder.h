// Decoder of PPM blocks: the context model driven by a carry-less range decoder that
// reads whole bytes from the LZ decoder's input buffer.
#pragma once

#include "decode/bit_reader.h"
#include "decode/ppm_model.h"

class PpmDecoder {
 public:
  // The byte source: the LZ decoder's input buffer (BitReader::kBufferSize bytes and
  // its slack) and position, refilled through `refill` when the position passes the
  // buffer's last 30 bytes (a failed refill is ignored).
  void attach(const uint8_t* buffer, int32_t* byte_pos, bool (*refill)(void*), void* context) {
    buffer_ = buffer;
    byte_pos_ = byte_pos;
    refill_ = refill;
    refill_context_ = context;
  }

  // Reads a PPM block header at the reader's (byte-aligned) position and starts the
  // range decoder. *escape is the block's escape character, which the header may
  // replace. False for an order-1 header, or when the block continues a model that
  // does not exist.
  bool start_block(uint32_t* escape);
  // The next byte, or -1 when the model or the data is inconsistent (the model then
  // cannot continue until a header starts a new one).
  int decode_byte();
  void free_arena() { model_.arena.free_arena(); }

  const PpmModel& model() const { return model_; }

 private:
  // Bytes left before the buffer's end below which a refill is asked for.
  static constexpr int32_t kRefillMargin = 30;

  uint32_t next_byte() {
    if (past_margin(*byte_pos_, BitReader::kBufferSize, kRefillMargin)) {
      refill_(refill_context_);
      // Past the valid data the bytes are stale; never beyond the buffer.
      if (past_margin(*byte_pos_, BitReader::kBufferSize, 1)) return 0;
    }
    return buffer_[(*byte_pos_)++];
  }
  // Reads bytes into the code until low and low + range differ above the top byte and
  // the range is at least 2^15 (cutting the range at the next 2^15 boundary).
  void normalise(uint32_t& low, uint32_t& code, uint32_t& range) {
    for (;;) {
      if ((low ^ (low + range)) >= (1u << 24)) {
        if (range >= (1u << 15)) return;
        range = (0 - low) & ((1u << 15) - 1);
      }
      code = code << 8 | next_byte();
      range <<= 8;
      low <<= 8;
    }
  }
  PpmModel model_;
  uint32_t low_ = 0, code_ = 0, range_ = 0;
  const uint8_t* buffer_ = nullptr;
  int32_t* byte_pos_ = nullptr;
  bool (*refill_)(void*) = nullptr;
  void* refill_context_ = nullptr;
};
