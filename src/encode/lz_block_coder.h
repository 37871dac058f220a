// Turns tokens into blocks of the compressed stream: chooses where new Huffman tables
// pay off, codes the table headers (differences against the previous tables when that is
// cheaper, pre-code with runs) and writes the symbols. Keeps the decoder's table state
// across the files of a solid stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "encode/lz_bit_writer.h"
#include "encode/lz_tokens.h"

// Frequencies of the 404 symbols of the four main tables.
struct LzHistogram {
  uint32_t f[lzf::kTableSymbols];
  LzHistogram() { clear(); }
  void clear();
  void add(const LzHistogram& o);
  // Counts the symbols of a token (low four bits counted as explicit codes); a run of
  // literals is counted from its bytes by count_literals.
  void count(const LzToken& t) {
    using namespace lzf;
    switch (t.kind) {
      case kTokLiteral:
        ++f[lzt::kMain + t.value];
        break;
      case kTokLiterals:
        break;
      case kTokRepeatLast:
        ++f[lzt::kMain + kSymRepeatLast];
        break;
      case kTokFilter:
        ++f[lzt::kMain + kSymFilter];
        break;
      case kTokRecent:
        ++f[lzt::kMain + kSymRecent + t.rep];
        ++f[lzt::kRep + length_index(t.len - 2u)];
        break;
      case kTokShort:
        ++f[lzt::kMain + kSymShort + short_index(t.value)];
        break;
      case kTokLong: {
        ++f[lzt::kMain + kSymMatch + length_index(t.len - 3u - distance_bonus(t.value))];
        const int slot = distance_slot(t.value);
        ++f[lzt::kDist + slot];
        if (slot > 9) ++f[lzt::kLow + ((t.value - 1 - kDistBase[slot]) & 15)];
        break;
      }
    }
  }
  // Counts n literal bytes.
  void count_literals(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) ++f[lzt::kMain + p[i]];
  }
};

// One pre-code symbol of a table header with its extra bits.
struct LzPreToken {
  uint8_t sym;
  uint8_t extra_bits;
  uint8_t extra;
};

struct LzHeaderPlan {
  bool keep = false;  // differences against the previous lengths (bit 14)
  uint8_t pre_lengths[lzf::kPreSymbols] = {0};
  std::vector<LzPreToken> tokens;
  uint64_t bits = UINT64_MAX;  // whole header after byte alignment
};

// Best coding of the lengths, as differences against base (keep) or plain.
LzHeaderPlan plan_header(const uint8_t* lengths, const uint8_t* base, bool keep);

// Code lengths of the four tables for a histogram (end-of-block always gets a code).
void table_lengths(const LzHistogram& h, uint8_t* lengths);

// Bits of a block coded with tables of its own: symbols, plain header, end of block.
uint64_t block_bits(const LzHistogram& h);

// Where tables change in a run of n tokens: segments of about `segment` symbols (a
// segment ends with the token that reaches the count) join the block before them unless
// new tables (header included) make them cheaper. Returns the token index of each block
// start, then n; hists, when given, receives each block's histogram.
// With estimate, the costs compared are entropy estimates rather than those of real
// tables and headers (much faster, slightly worse choices).
// lows, when given, receives the low four distance bits of every long match with a slot
// above 9, in order. literals holds the bytes that runs of literals refer to (may be
// null when there are none).
std::vector<size_t> split_blocks(const LzToken* t, size_t n, size_t segment,
                                 std::vector<LzHistogram>* hists = nullptr, bool estimate = false,
                                 std::vector<uint8_t>* lows = nullptr, const uint8_t* literals = nullptr);

class LzBlockCoder {
 public:
  LzBlockCoder();
  // Start of a new (non-solid) stream.
  void reset();
  // Writes a run of tokens, splitting them into blocks. The first block may continue with
  // the tables in force (after a kept-tables end of file or a previous run of tokens).
  // literals holds the bytes that runs of literals refer to (may be null when there are none).
  void write_tokens(const LzToken* tokens, size_t n, LzBitWriter& out, const uint8_t* literals = nullptr);
  // Ends the file's data: end of block with the control bits, then byte alignment.
  void end_file(bool more_follow, LzBitWriter& out);

  // Ends the tables in force (end of block, a new table follows) and pads to a byte, so
  // that a block of another kind can start there.
  void leave(LzBitWriter& out);
  // A block of another kind was written: the next tokens start with a header.
  void leave_done() { in_force_ = false; }

  bool tables_in_force() const { return in_force_; }
  // Lengths of the tables in force (or of the last ones written).
  const uint8_t* lengths() const { return lengths_; }

  // Symbols per segment considered for a table change, and whether the choice is made
  // from estimates (split_blocks).
  size_t segment_tokens = 2048;
  bool estimate_splits = false;

  // Filter records that kTokFilter tokens name: the flags byte, then a body of 1 to
  // 65,535 bytes. Kept by the caller until the tokens are written.
  std::vector<std::vector<uint8_t>> records;

 private:
  void plan_low_codes(const uint8_t* low, size_t m, bool after_header, bool allow16, std::vector<int8_t>& codes,
                      uint32_t& prev, uint32_t& reuse, uint32_t* counts) const;
  uint64_t block_cost(const LzHistogram& h, uint8_t* lengths_out) const;
  void write_block(const LzToken* t, size_t n, const uint8_t* literals, bool new_header, const LzHistogram& plain,
                   const uint8_t* low, size_t m, LzBitWriter& out);
  void write_header(const uint8_t* lengths, LzBitWriter& out);
  void write_symbols(const LzToken* t, size_t n, const uint8_t* literals, const std::vector<int8_t>& low_codes,
                     LzBitWriter& out);
  void set_codes();

  uint8_t lengths_[lzf::kTableSymbols];
  uint16_t codes_[lzf::kTableSymbols];
  // The decoder holds tables that the next symbols may use; a new header must then be
  // announced by an end-of-block symbol.
  bool in_force_ = false;
  uint32_t low_prev_ = 0;
  uint32_t low_reuse_ = 0;
  // Scratch space, kept to save allocations.
  std::vector<LzHistogram> block_hists_;
  std::vector<int8_t> low_codes_;
  std::vector<uint8_t> lows_;
  mutable std::vector<uint32_t> run_scratch_;
};
