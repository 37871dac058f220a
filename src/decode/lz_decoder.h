// The LZ decoder of the compressed-stream format (versions 29 and 36): Huffman-coded
// LZ77 over a 4 MB window, with PPM blocks and filter records.
#pragma once

#include "decode/lz_format.h"
#include "platform/types.h"

class DataPipe;

// How decoding a file ended. The status is for the code, the tests and the fuzzers; the
// user sees a damaged stream through the CRC check as before.
enum class DecodeStatus : uint8_t {
  kDone,        // the stream's end (or the file's declared size) was reached inside the input
  kInputEnded,  // the packed data ran out before the stream ended (bits were read past it)
  kBadData,     // the stream is inconsistent: it cannot be decoded further
  kNotDecoded,  // a version this decoder does not know: nothing was done
};

class LzDecoder {
 public:
  explicit LzDecoder(DataPipe* pipe);
  ~LzDecoder();
  LzDecoder(const LzDecoder&) = delete;
  LzDecoder& operator=(const LzDecoder&) = delete;

  // Allocates the window (out of memory is fatal) and resets the stream state. The
  // window, the input buffer and the filter machine start out zero, also when this is
  // called again.
  void set_window();
  // Decodes one file; solid continues the previous file's stream. Other versions than
  // 29 and 36 do nothing and give kNotDecoded (see is_supported_version).
  DecodeStatus decode_file(int version, bool solid);
  // The one rule for the versions of the stream format this decoder reads.
  static bool is_supported_version(int version) { return lzf::is_stream_version(version); }

  int64_t expected_size = 0;  // bytes the current file must produce; set before each file
  int64_t produced_size = 0;

 private:
  struct State;
  State* state_ = nullptr;
  DataPipe* pipe_;
};
