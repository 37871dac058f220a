// Internal state of the LZ decoder, shared by its parts: the main loop and output
// window (lz_decoder.cpp), block headers (lz_header.cpp), PPM blocks and filters.
#pragma once

#include "decode/bit_reader.h"
#include "decode/filter_vm.h"
#include "decode/huffman.h"
#include "decode/lz_format.h"
#include "decode/lz_decoder.h"
#include "decode/ppm_decoder.h"
#include "platform/memory.h"
#include "platform/types.h"

using lzf::kWindowMask;
using lzf::kWindowSize;

// Named margins of the input checks: how many valid bytes must be left from the read
// position before a step may run without a refill. Every check is past_margin().
// Before a block header: its flags and the pre-code lengths.
constexpr int32_t kHeaderMargin = 25;
// Before a run of LZ symbols in the main loop (the refill mark).
constexpr int32_t kSymbolMargin = 30;
// Before each code of the table lengths in a block header.
constexpr int32_t kTableLengthMargin = 5;
// Before each byte of a filter record in the LZ stream.
constexpr int32_t kRecordByteMargin = 2;
// Before each field of a filter record body (against the body buffer's end).
constexpr int32_t kRecordFieldMargin = 4;

// The fast loop decodes up to budget symbols without checking input: from a check point
// at or before the refill mark, those symbols end at most one symbol past it, and the
// two 64-bit loads a symbol makes stay inside the valid data.
static_assert(kSymbolMargin >= lzf::kMaxSymbolBytes + 1 + 2 * 8, "refill mark too close to the data's end");
// Once the input has ended the loop runs one symbol per check, up to the data's end:
// its loads stay inside the zero slack behind the buffer.
static_assert(BitReader::kSlack >= lzf::kMaxSymbolBytes + 2 * 8 + 1, "slack too short for a symbol past the end");
static_assert(kHeaderMargin >= lzf::kMaxPrecodeHeaderBytes + 4, "block header margin");
static_assert(kTableLengthMargin * 8 >= 7 + lzf::kMaxCodeLen + 7 + 8, "table length margin");
static_assert(BitReader::kSlack >= kHeaderMargin, "slack behind a header read at the data's end");

// A flush is due when fewer than this many bytes separate the write position from
// unwritten output ahead of it: room for the longest LZ match. The longer PPM matches
// (up to kMaxPpmMatch) flush first where they need to (copy_match).
constexpr uint32_t kFlushMargin = lzf::kMaxMatch;
static_assert(lzf::kMaxPpmMatch < kWindowSize - kFlushMargin, "a flush always leaves room for a PPM match");

// Lookup widths of the tables: wide enough for the usual short codes, small enough to
// build quickly for every block.
constexpr int kPrecodeQuickBits = 7;
constexpr int kLiteralQuickBits = 11;
constexpr int kDistanceQuickBits = 9;
constexpr int kLowDistanceQuickBits = 7;
constexpr int kRepeatLengthQuickBits = 7;

enum class BlockType : uint8_t { kLz, kPpm };

// A queued filter invocation; the flush sees its block_start, block_length and skip_once.
using PendingFilter = FilterRecord;

struct LzDecoder::State {
  State(LzDecoder& owner, DataPipe* pipe);
  ~State();

  LzDecoder& owner;
  DataPipe* pipe;

  // Packed input of the current file.
  BitReader input;  // its data_end: valid bytes in the buffer
  bool input_failed = false;  // the pipe reported a read error for this file

  // Output window.
  uint8_t* window = nullptr;
  uint32_t out_pos = 0;      // where the next byte goes (always < kWindowSize)
  uint32_t flushed_pos = 0;  // first byte not yet passed on

  uint32_t recent_dists[4] = {};
  uint32_t repeat_dist = 0;
  uint32_t repeat_len = 0;
  uint32_t low_bits_prev = 0;
  uint32_t low_bits_reuse = 0;

  HuffTable precode;
  HuffTable literal;
  HuffTable distance;
  HuffTable low_distance;
  HuffTable repeat_length;
  uint8_t prev_lengths[lzf::kTableSymbols] = {};
  bool have_tables = false;
  BlockType block_type = BlockType::kLz;
  uint32_t ppm_escape = lzf::kPpmDefaultEscape;
  // PPM blocks: the model and its arena live on across blocks and files.
  PpmDecoder ppm;

  // Filter invocations in order of arrival; empty slots are null.
  GrowArray<PendingFilter*> pending;

  void reset_stream_state(bool solid);
  DecodeStatus decode_file(bool solid);
  bool refill_buffer();
  bool read_block_header();
  void flush_window();
  void emit_range(uint32_t from, uint32_t to);
  void emit_bytes(const uint8_t* bytes, uint32_t n);

  // Result of a stretch of the main loop: the end of the file's data was read, the file
  // is complete (its declared size was passed), the block kind changed, or the stream
  // could not go on (input ran out or bad data; status() tells which).
  enum Outcome { kEnd, kComplete, kSwitch, kStop };
  // The status of a file whose decoding ended with this outcome.
  DecodeStatus status_of(Outcome r) const;
  Outcome run_lz();
  Outcome run_ppm();
  // Copies a match, flushing first when it would reach unwritten output; false when
  // that flush found the file complete.
  bool copy_match(uint32_t len, uint32_t dist);

  // PPM blocks and filter records.
  bool ppm_start_block();
  int ppm_decode_byte();
  bool read_filter_record_lz();
  bool read_filter_record_ppm();
  void reset_filters();

  // Filters (lz_filter_records.cpp): the machine, whose memory is allocated at the first
  // record; the stored filters by number, the block length of each one's last use and
  // the number of the filter used last.
  FilterVm vm;
  GrowArray<FilterRecord*> filters;
  GrowArray<uint32_t> last_span_lengths;
  uint32_t current_filter = 0;
  // Parses a record body (flags in first_byte) and queues its invocation.
  bool add_filter(uint32_t first_byte, const uint8_t* bytes, uint32_t count);
  // Runs the pending invocation at index k, whose block [start, start + length) is fully
  // decoded, and the invocations chained to it; removes them from the list and returns
  // the final result.
  void run_filters(uint32_t k, uint32_t start, uint32_t length, const uint8_t** result, uint32_t* result_size);
};
