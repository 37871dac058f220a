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
  // The writer's state in locals for a hot loop: the compiler can keep it in registers
  // (byte stores through the buffer may alias any member, but not a local whose address
  // does not escape). Between begin_run and end_run only put(Run&, ...) may be used.
  struct Run {
    uint64_t acc;
    int count;
    uint8_t* p;
  };
  Run begin_run() { return {acc_, count_, buf_ + fill_}; }
  void end_run(const Run& r) {
    acc_ = r.acc;
    count_ = r.count;
    fill_ = size_t(r.p - buf_);
  }
  void put(Run& r, uint32_t value, int bits) { put_exact(r, value & ((1u << bits) - 1u), bits); }
  // As put, for a value with no bits set above the low `bits` (0..32 bits).
  void put_exact(Run& r, uint32_t value, int bits) {
    r.acc = (r.acc << bits) | value;
    r.count += bits;
    if (r.count >= 32) {
      r.count -= 32;
      const uint32_t w = uint32_t(r.acc >> r.count);
      if (r.p + 4 > buf_ + kBuffer) {
        end_run(r);
        drain();
        r = begin_run();
      }
      r.p[0] = uint8_t(w >> 24);
      r.p[1] = uint8_t(w >> 16);
      r.p[2] = uint8_t(w >> 8);
      r.p[3] = uint8_t(w);
      r.p += 4;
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
