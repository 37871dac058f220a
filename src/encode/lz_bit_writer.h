// Most-significant-bit-first bit output into a byte vector. Bits gather in a 64-bit
// accumulator and leave it 32 at a time through a small buffer, so that a symbol costs a
// shift and an or, not a vector append per byte.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

class LzBitWriter {
 public:
  explicit LzBitWriter(std::vector<uint8_t>& out) : out_(out) {}
  ~LzBitWriter() { drain(); }
  LzBitWriter(const LzBitWriter&) = delete;
  LzBitWriter& operator=(const LzBitWriter&) = delete;

  // Appends the low `bits` bits of value (0..25 bits), highest first.
  void put(uint32_t value, int bits) {
    acc_ = (acc_ << bits) | (value & ((1u << bits) - 1u));
    count_ += bits;
    if (count_ >= 32) {
      count_ -= 32;
      const uint32_t w = uint32_t(acc_ >> count_);
      if (fill_ + 4 > kBuffer) drain();
      buf_[fill_] = uint8_t(w >> 24);
      buf_[fill_ + 1] = uint8_t(w >> 16);
      buf_[fill_ + 2] = uint8_t(w >> 8);
      buf_[fill_ + 3] = uint8_t(w);
      fill_ += 4;
    }
  }
  // Pads with zero bits up to the next byte boundary; every bit is then in the vector.
  void align() {
    if (count_ & 7) put(0, 8 - (count_ & 7));
    while (count_ >= 8) {
      count_ -= 8;
      if (fill_ == kBuffer) drain();
      buf_[fill_++] = uint8_t(acc_ >> count_);
    }
    drain();
  }
  uint64_t bit_count() const { return (uint64_t(out_.size()) + fill_) * 8 + uint64_t(count_); }

 private:
  static constexpr size_t kBuffer = 4096;
  void drain() {
    out_.insert(out_.end(), buf_, buf_ + fill_);
    fill_ = 0;
  }
  std::vector<uint8_t>& out_;
  uint64_t acc_ = 0;
  int count_ = 0;  // bits in acc_ not yet written (0..31)
  size_t fill_ = 0;
  uint8_t buf_[kBuffer];
};
