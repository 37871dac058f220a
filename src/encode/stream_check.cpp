/*
 * Verifies a packed stream by decoding it with the LZ decoder through a pipe that reads the packed
 * bytes from memory and compares each written chunk with the original. The decoder and its window
 * persist across calls, so a solid call continues from the previous file's output.
 */
#include "encode/stream_check.h"

#include <cstring>

#include "decode/lz_decoder.h"
#include "extract/data_pipe.h"

namespace {

// Packed bytes from memory; unpacked bytes compared with the original as they come.
class ComparingPipe : public DataPipe {
 public:
  ComparingPipe() { progress_enabled = false; }
  void start(const uint8_t* packed, size_t packed_size, const uint8_t* data, size_t size) {
    in_ = packed;
    left_ = packed_size;
    want_ = data;
    want_size_ = size;
    at_ = 0;
    same_ = true;
  }
  int read(void* buffer, int count) override {
    size_t n = left_ < size_t(count) ? left_ : size_t(count);
    if (n) std::memcpy(buffer, in_, n);
    in_ += n;
    left_ -= n;
    return int(n);
  }
  void write(const void* data, int count) override {
    const size_t n = size_t(count);
    // Any overrun or differing chunk clears same_ for good. at_ still advances, so output that
    // ends short or runs long also fails reproduced.
    if (at_ + n > want_size_ || std::memcmp(want_ + at_, data, n) != 0) same_ = false;
    at_ += n;
  }
  bool reproduced() const { return same_ && at_ == want_size_; }

 private:
  const uint8_t* in_ = nullptr;
  size_t left_ = 0;
  const uint8_t* want_ = nullptr;
  size_t want_size_ = 0;
  size_t at_ = 0;
  bool same_ = true;
};

}  // namespace

struct StreamChecker::Impl {
  ComparingPipe pipe;
  LzDecoder decoder{&pipe};
  bool have_window = false;
};

StreamChecker::StreamChecker() : impl_(new Impl) {}
StreamChecker::~StreamChecker() = default;

bool StreamChecker::check(const uint8_t* packed, size_t packed_size, const uint8_t* data, size_t size, bool solid) {
  Impl& m = *impl_;
  if (!m.have_window) {
    m.decoder.set_window();
    m.have_window = true;
  }
  // The pipe is reset on each call; only the decoder's window carries over between files.
  m.pipe.start(packed, packed_size, data, size);
  m.decoder.expected_size = int64_t(size);
  m.decoder.decode_file(29, solid);
  return m.pipe.reproduced();
}
