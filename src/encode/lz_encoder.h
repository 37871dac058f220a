// The LZ compressor of the packer: produces the compressed-stream format that the
// module's LZ decoder reads (version 29).
//
// Why it scales: a stream is cut into segments at offsets that depend only on the data
// and the level. Each segment is parsed on its own (any thread), with a match finder
// filled from the window of data before it and no assumption about the recent distances
// it starts with; the serial work (recent distances, filter records, tables and bit
// output) is joined afterwards in stream order. The output is therefore the same for any
// number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "encode/lz_bit_writer.h"
#include "encode/std_filters.h"

class LzEncoder {
 public:
  static constexpr int kFastest = 1;
  static constexpr int kSmallest = 5;

  // level 1 (fastest) .. 5 (smallest); threads parse segments (at least 1: the caller's);
  // segment: bytes per segment, 0 for the level's own (segment_size).
  explicit LzEncoder(int level, int threads = 1, size_t segment = 0);
  ~LzEncoder();
  LzEncoder(const LzEncoder&) = delete;
  LzEncoder& operator=(const LzEncoder&) = delete;

  // Compresses one file and appends the packed bytes to out. With solid, the file
  // continues the stream of the previous call (window, distances, tables); the first
  // call of a stream must not be solid. more_follow tells whether another solid file will
  // continue this stream (it decides the end-of-file control bits).
  void encode_file(const uint8_t* data, size_t size, bool solid, bool more_follow, std::vector<uint8_t>& out);

  // One file of a batch; the fields mean what encode_file's arguments mean.
  struct File {
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool solid = false;
    bool more_follow = false;
    std::vector<uint8_t>* out = nullptr;  // the packed bytes are appended here
  };
  // Compresses the files in order, as if encode_file were called for each; segments of
  // all of them are parsed in parallel. The bytes do not depend on the thread count, but
  // may depend on how files are grouped into calls (a call's end ends a segment).
  void encode_files(const File* files, size_t n);

  // Called on the calling thread with the number of input bytes parsed so far (by any
  // thread; counted from the first call), as stretches are parsed and a few times a
  // second while the calling thread waits for the others.
  void set_progress(std::function<void(uint64_t)> progress);

  // Stretches of x86 code go through a filter that makes relative call targets (E8, and
  // with kCallsAndJumps also jump targets, E9) absolute; the decoder undoes it. kCalls
  // is the default. Takes effect from the next file that starts a stream.
  enum class X86Filter { kOff, kCalls, kCallsAndJumps };
  void set_x86_filter(X86Filter mode);

  // Pieces of a file, for streams that mix LZ blocks with blocks of another kind (PPM)
  // and use any of the built-in filters. A file is begin_file, then parts, then end_file
  // (unless its last part was of another kind, whose block ends the file).
  void begin_file(bool solid);
  // LZ-codes data whose filtered stretches (uses, starts relative to data) hold the
  // forward-transformed bytes already; a record for each goes before its first byte.
  void put_lz(const uint8_t* data, size_t size, const std::vector<stdf::Use>& uses, LzBitWriter& bits);
  // Ends the LZ tables in force so that a block of another kind starts at the next byte;
  // writes nothing when the decoder reads a block header next anyway.
  void leave_lz(LzBitWriter& bits);
  // Bytes that a block of another kind coded: the decoder's window holds them, so later
  // matches may refer to them; the next LZ bytes need a block header.
  void put_foreign(const uint8_t* data, size_t size);
  void end_file(bool more_follow, LzBitWriter& bits);

  // Every parsed stretch is checked for tokens that the block coder can write and that
  // cover its bytes; a stretch that fails (a fault of the parser) is written as literals
  // instead. Whether the tokens give back the data is for a decode of the finished stream
  // to tell. Number of such stretches so far (0 unless something is wrong).
  size_t repaired_stretches() const;

  // Bytes of one segment at this level: streams longer than this are parsed in parallel.
  static size_t segment_size(int level);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
