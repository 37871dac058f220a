/*
 * Turns a sequence of tokens into compressed blocks. split_blocks counts symbols segment by
 * segment and greedily decides where fresh Huffman tables pay off. plan_header prices the table
 * header as pre-code tokens with runs, and LzBlockCoder writes each block through LzBitWriter as
 * an optional end-of-block, then a header, then the symbols. LzBlockCoder keeps the decoder-side
 * state between calls: the lengths and codes in force, whether they are in force, and the
 * low-distance reuse state. That state is what lets a later block or file either continue with the
 * existing tables or code its header as differences against them.
 */
#include "encode/lz_block_coder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "encode/huff_lengths.h"

using namespace lzf;

void LzHistogram::clear() { std::memset(f, 0, sizeof f); }

void LzHistogram::add(const LzHistogram& o) {
  for (int i = 0; i < kTableSymbols; ++i) f[i] += o.f[i];
}

// The main counts are copied so that end-of-block can be given a count without changing h; every
// table's lengths are limited to kMaxCodeLen.
void table_lengths(const LzHistogram& h, uint8_t* lengths) {
  uint32_t main[kMainSymbols];
  std::memcpy(main, h.f, sizeof main);
  // Each block ends with the end-of-block code (see write_header, leave, end_file), so it must get
  // a nonzero length even when nothing counted it.
  if (main[kSymEndBlock] == 0) main[kSymEndBlock] = 1;
  huff_limited_lengths(main, kMainSymbols, kMaxCodeLen, lengths + lzt::kMain);
  huff_limited_lengths(h.f + lzt::kDist, kDistSymbols, kMaxCodeLen, lengths + lzt::kDist);
  huff_limited_lengths(h.f + lzt::kLow, kLowSymbols, kMaxCodeLen, lengths + lzt::kLow);
  huff_limited_lengths(h.f + lzt::kRep, kRepSymbols, kMaxCodeLen, lengths + lzt::kRep);
}

// ---------------------------------------------------------------------------------------
// Table headers.

namespace {

// Bits of the 20 pre-code lengths (4 bits each; 15 is escaped; runs of three or more zeros
// are one escape).
uint64_t pre_lengths_bits(const uint8_t* pl) {
  // Must match write_pre_lengths bit for bit. Example: lengths 0,0,0,0,5 give one 8-bit escape for
  // the four zeros plus 4 bits for the 5, so 12 bits.
  uint64_t bits = 0;
  for (int i = 0; i < kPreSymbols;) {
    if (pl[i] == 0) {
      int run = 0;
      while (i + run < kPreSymbols && pl[i + run] == 0 && run < 17) ++run;
      // A run of one or two zeros costs 4 or 8 bits as plain nibbles, which is never more than the
      // 8-bit escape.
      if (run >= 3) {
        bits += 8;
        i += run;
        continue;
      }
      bits += 4;
      ++i;
    } else {
      bits += pl[i] == 15 ? 8 : 4;
      ++i;
    }
  }
  return bits;
}

void write_pre_lengths(const uint8_t* pl, LzBitWriter& out) {
  for (int i = 0; i < kPreSymbols;) {
    if (pl[i] == 0) {
      int run = 0;
      while (i + run < kPreSymbols && pl[i + run] == 0 && run < 17) ++run;
      if (run >= 3) {
        // Escape 15 followed by run-2 (1..15) marks 3..17 zeros, which is why the run is capped at
        // 17. A real length of 15 is written as 15 followed by 0, so the second nibble tells the
        // two cases apart.
        out.put(15, 4);
        out.put(uint32_t(run - 2), 4);
        i += run;
        continue;
      }
      out.put(0, 4);
      ++i;
    } else {
      out.put(pl[i], 4);
      if (pl[i] == 15) out.put(0, 4);
      ++i;
    }
  }
}

// Cheapest pre-code tokenization of the lengths for the given symbol prices.
uint64_t tokenize_lengths(const uint8_t* len, const uint8_t* base, const uint32_t* price,
                          std::vector<LzPreToken>* out) {
  // Dynamic programming from the end: cost[i] is the cheapest bits for lengths [i, n). Symbols
  // 0..15 code (len - base) mod 16. Symbols 16 and 17 repeat the previous length 3..10 or 11..138
  // times, with 3 or 7 extra bits. Symbols 18 and 19 do the same for zero lengths.
  const int n = kTableSymbols;
  uint64_t cost[kTableSymbols + 1];
  int16_t step[kTableSymbols + 1];  // > 0: run length; the kind is in kind[]
  uint8_t kind[kTableSymbols + 1];
  cost[n] = 0;
  int same[kTableSymbols + 1];  // equal lengths from i on (at most 138)
  same[n] = 0;
  for (int i = n - 1; i >= 0; --i) {
    // Capped at 138, the longest run symbol 17 or 19 can express (11 + 127).
    same[i] = i + 1 < n && len[i + 1] == len[i] ? std::min(138, same[i + 1] + 1) : 1;
    // The difference wraps mod 16. For example, length 3 against base 5 gives symbol (3 - 5) & 15
    // = 14.
    cost[i] = price[(len[i] - base[i]) & 15] + cost[i + 1];
    step[i] = 1;
    kind[i] = uint8_t((len[i] - base[i]) & 15);
    // Runs of the previous length.
    if (i > 0) {
      int run = len[i] == len[i - 1] ? same[i] : 0;
      // Tries every run length from 3 to 10, then only the whole run. For a run of 40 the trials
      // are 3..10 and 40; for a run of 5 they are 3, 4 and 5.
      for (int r = 3; r <= run; r = (r < 10 || r == run) ? r + 1 : run) {
        int sym = r <= 10 ? 16 : 17;
        // The cost is the symbol's price, its extra bits and the cheapest coding of what follows
        // the run.
        uint64_t c = price[sym] + (sym == 16 ? 3 : 7) + cost[i + r];
        if (c < cost[i]) {
          cost[i] = c;
          step[i] = int16_t(r);
          kind[i] = uint8_t(sym);
        }
      }
    }
    if (len[i] == 0) {
      int run = same[i];
      for (int r = 3; r <= run; r = (r < 10 || r == run) ? r + 1 : run) {
        int sym = r <= 10 ? 18 : 19;
        uint64_t c = price[sym] + (sym == 18 ? 3 : 7) + cost[i + r];
        if (c < cost[i]) {
          cost[i] = c;
          step[i] = int16_t(r);
          kind[i] = uint8_t(sym);
        }
      }
    }
  }
  // Walks forward along the chosen steps. The extra value is r-3 for symbols 16 and 18 (0..7) and
  // r-11 for 17 and 19 (0..127).
  if (out) {
    out->clear();
    for (int i = 0; i < n;) {
      LzPreToken t{kind[i], 0, 0};
      if (kind[i] >= 16) {
        bool small = kind[i] == 16 || kind[i] == 18;
        t.extra_bits = small ? 3 : 7;
        t.extra = uint8_t(step[i] - (small ? 3 : 11));
      }
      out->push_back(t);
      i += step[i];
    }
  }
  return cost[0];
}

}  // namespace

// The prices and the pre-code depend on each other, so they are refined by iterating. The first
// round prices every symbol at 5 bits; each later round prices symbols by the pre-code lengths
// just built. The best of at most four rounds is kept.
LzHeaderPlan plan_header(const uint8_t* lengths, const uint8_t* base, bool keep) {
  static const uint8_t zeros[kTableSymbols] = {0};
  // Against all-zero bases, symbols 0..15 are the lengths themselves.
  if (!keep) base = zeros;
  LzHeaderPlan best;
  best.keep = keep;
  uint32_t price[kPreSymbols];
  for (uint32_t& p : price) p = 5;
  std::vector<LzPreToken> toks;
  for (int iter = 0; iter < 4; ++iter) {
    tokenize_lengths(lengths, base, price, &toks);
    uint32_t freq[kPreSymbols] = {0};
    for (const LzPreToken& t : toks) ++freq[t.sym];
    uint8_t pl[kPreSymbols];
    huff_limited_lengths(freq, kPreSymbols, kMaxCodeLen, pl);
    // The 2 counts the two flag bits that write_header puts before the pre-code lengths.
    uint64_t bits = 2 + pre_lengths_bits(pl);
    for (const LzPreToken& t : toks) bits += pl[t.sym] + t.extra_bits;
    if (bits < best.bits) {
      best.bits = bits;
      std::memcpy(best.pre_lengths, pl, sizeof pl);
      best.tokens = toks;
    }
    bool same = true;
    for (int s = 0; s < kPreSymbols; ++s) {
      // A symbol with no pre-code length is priced at 9 bits, so that a later round only uses it
      // where it saves that much.
      uint32_t p = pl[s] ? pl[s] : 9;
      same &= p == price[s];
      price[s] = p;
    }
    if (same) break;  // the next tokenization would be the same
  }
  return best;
}

uint64_t block_bits(const LzHistogram& h) {
  uint8_t len[kTableSymbols];
  table_lengths(h, len);
  static const uint8_t zeros[kTableSymbols] = {0};
  // The final + 1 counts the control bit that follows the end-of-block code.
  return huff_cost(h.f, len, kTableSymbols) + plan_header(len, zeros, false).bits + len[kSymEndBlock] + 1;
}

namespace {

// Estimated bits of a block with tables of its own: the entropy of each table's symbols
// and a header of a few bits per coded symbol. A fraction of fresh_block_bits' cost.
uint64_t estimated_block_bits(const LzHistogram& h) {
  // For each table the cost is total*log2(total) - sum f*log2 f, the sum of f*log2(total/f).
  // Counts 2 and 2 give 4*2 - 4 = 4 bits. A flat 100 bits plus 3 bits per used symbol stand in for
  // the header.
  static const int parts[5] = {lzt::kMain, lzt::kDist, lzt::kLow, lzt::kRep, kTableSymbols};
  double bits = 0;
  int used = 0;
  for (int p = 0; p < 4; ++p) {
    double total = 0, sum = 0;
    for (int i = parts[p]; i < parts[p + 1]; ++i) {
      if (h.f[i] == 0) continue;
      const double f = h.f[i];
      total += f;
      sum += f * std::log2(f);
      ++used;
    }
    if (total > 0) bits += total * std::log2(total) - sum;
  }
  return uint64_t(bits) + 100 + uint64_t(used) * 3;
}
}  // namespace

// Greedy merging of segments: a segment joins the current block unless coding it with
// tables of its own (header included) is cheaper.
std::vector<size_t> split_blocks(const LzToken* t, size_t n, size_t seg, std::vector<LzHistogram>* hists,
                                 bool estimate, std::vector<uint8_t>* lows, const uint8_t* literals) {
  uint64_t (*fresh_block_bits)(const LzHistogram&) = estimate ? estimated_block_bits : block_bits;
  std::vector<size_t> cuts;  // block starts
  cuts.push_back(0);
  if (hists) hists->clear();
  if (lows) lows->clear();
  // A segment size of 0 falls back to 4096 symbols.
  if (seg == 0) seg = 4096;
  // Counts the tokens from `from` on until they hold seg symbols (or the tokens end);
  // returns the index after the last one counted. Literals are most symbols: they are
  // counted here, the rest by LzHistogram::count.
  auto count = [&](LzHistogram& h, size_t from) {
    size_t symbols = 0;
    size_t i = from;
    // A segment stops after the token that reaches seg symbols, so a long run of literals can
    // overshoot it.
    for (; i < n && symbols < seg; ++i) {
      const LzToken& k = t[i];
      if (k.kind == kTokLiterals) {
        h.count_literals(literals + k.value, k.len);
        symbols += k.len;
        continue;
      }
      ++symbols;
      if (k.kind == kTokLiteral) {
        ++h.f[lzt::kMain + k.value];
        continue;
      }
      h.count(k);
      if (!lows || k.kind != kTokLong) continue;
      const int slot = distance_slot(k.value);
      // Each segment is counted once, in token order, so lows holds one entry per kLow count in
      // the histograms, in the same order; write_tokens slices it per block by those counts.
      if (slot > 9) lows->push_back(uint8_t((k.value - 1 - kDistBase[slot]) & 15));
    }
    return i;
  };
  LzHistogram cur, next, both;
  size_t s = count(cur, 0);
  uint64_t cur_cost = fresh_block_bits(cur);
  while (s < n) {
    next.clear();
    const size_t e = count(next, s);
    both = cur;
    both.add(next);
    uint64_t next_cost = fresh_block_bits(next);
    uint64_t both_cost = fresh_block_bits(both);
    // Ties merge. Example: cur 1000, next 900 and both 1850 bits merge; both 1950 starts a new
    // block at s.
    if (both_cost <= cur_cost + next_cost) {
      cur = both;
      cur_cost = both_cost;
    } else {
      cuts.push_back(s);
      if (hists) hists->push_back(cur);
      cur = next;
      cur_cost = next_cost;
    }
    s = e;
  }
  cuts.push_back(n);
  if (hists) hists->push_back(cur);
  return cuts;
}

// ---------------------------------------------------------------------------------------
// Blocks.

LzBlockCoder::LzBlockCoder() { reset(); }

// All-zero lengths make write_header see no previous tables and code a plain header.
void LzBlockCoder::reset() {
  std::memset(lengths_, 0, sizeof lengths_);
  std::memset(codes_, 0, sizeof codes_);
  in_force_ = false;
  low_prev_ = 0;
  low_reuse_ = 0;
}

void LzBlockCoder::set_codes() {
  huff_canonical_codes(lengths_ + lzt::kMain, kMainSymbols, codes_ + lzt::kMain);
  huff_canonical_codes(lengths_ + lzt::kDist, kDistSymbols, codes_ + lzt::kDist);
  huff_canonical_codes(lengths_ + lzt::kLow, kLowSymbols, codes_ + lzt::kLow);
  huff_canonical_codes(lengths_ + lzt::kRep, kRepSymbols, codes_ + lzt::kRep);
}

// Decides the low-distance code of every long match with a slot above 9 from their low
// four bits low[0, m), in order: 0..15 explicit, 16 = reuse the previous value for this
// match and the next 15, -1 = covered by a reuse. A reuse run is only started when all
// matches it covers are in this run of tokens. counts receives how often each of the 17
// codes is written.
void LzBlockCoder::plan_low_codes(const uint8_t* low, size_t m, bool after_header, bool allow16,
                                  std::vector<int8_t>& codes, uint32_t& prev, uint32_t& reuse,
                                  uint32_t* counts) const {
  codes.resize(m);
  std::memset(counts, 0, kLowSymbols * sizeof(uint32_t));
  // run[k]: equal low values from k on.
  std::vector<uint32_t>& run = run_scratch_;
  run.resize(m + 1);
  run[m] = 0;
  // run[k] counts equal values from k on, for example low 5,5,5 gives 3,2,1.
  for (size_t k = m; k-- > 0;) run[k] = (k + 1 < m && low[k + 1] == low[k]) ? run[k + 1] + 1 : 1;
  // A header restarts the reuse state at zero, as write_header does for low_prev_ and low_reuse_.
  if (after_header) prev = reuse = 0;
  for (size_t k = 0; k < m; ++k) {
    // Each match covered by a code 16 is written with no low symbol at all.
    if (reuse > 0) {
      codes[k] = -1;  // the value equals prev by construction
      --reuse;
    } else if (allow16 && low[k] == prev && run[k] >= 1 + kLowReuseRun) {
      codes[k] = 16;
      ++counts[16];
      reuse = kLowReuseRun;
    } else {
      codes[k] = int8_t(low[k]);
      ++counts[low[k]];
      prev = low[k];
    }
  }
}

namespace {
// The histogram of a block: its tokens' counts with the low-distance codes as planned.
void with_low_codes(const LzHistogram& plain, const uint32_t* low_counts, LzHistogram& h) {
  // count() counted every low nibble as an explicit code. The planned counts replace them, adding
  // code 16 and dropping the matches that a reuse covers.
  h = plain;
  std::memcpy(h.f + lzt::kLow, low_counts, kLowSymbols * sizeof(uint32_t));
}
}  // namespace

// The header is planned plain, so lengths_ only fills the base argument. The + 1 is the control
// bit after end-of-block.
uint64_t LzBlockCoder::block_cost(const LzHistogram& h, uint8_t* lengths_out) const {
  uint8_t tmp[kTableSymbols];
  uint8_t* len = lengths_out ? lengths_out : tmp;
  table_lengths(h, len);
  uint64_t bits = huff_cost(h.f, len, kTableSymbols);
  LzHeaderPlan plan = plan_header(len, lengths_, false);
  return bits + plan.bits + len[kSymEndBlock] + 1;
}

void LzBlockCoder::write_header(const uint8_t* lengths, LzBitWriter& out) {
  LzHeaderPlan plain = plan_header(lengths, lengths_, false);
  bool any_prev = false;
  // Differences are only tried when some previous table has a length.
  for (int i = 0; i < kTableSymbols && !any_prev; ++i) any_prev = lengths_[i] != 0;
  if (any_prev) {
    LzHeaderPlan diff = plan_header(lengths, lengths_, true);
    if (diff.bits < plain.bits) plain = std::move(diff);
  }
  if (in_force_) {
    // Ends the block in force with a 1 control bit, which marks that a new table follows.
    out.put(codes_[kSymEndBlock], lengths_[kSymEndBlock]);
    out.put(1, 1);
  }
  // The header begins on a byte boundary.
  out.align();
  out.put(0, 1);
  out.put(plain.keep ? 1 : 0, 1);
  write_pre_lengths(plain.pre_lengths, out);
  uint16_t pre_codes[kPreSymbols];
  huff_canonical_codes(plain.pre_lengths, kPreSymbols, pre_codes);
  for (const LzPreToken& t : plain.tokens) {
    out.put(pre_codes[t.sym], plain.pre_lengths[t.sym]);
    if (t.extra_bits) out.put(t.extra, t.extra_bits);
  }
  // From here the new lengths are the base for the next difference header and the source of the
  // codes; the low reuse state restarts.
  std::memcpy(lengths_, lengths, kTableSymbols);
  set_codes();
  in_force_ = true;
  low_prev_ = low_reuse_ = 0;
}

void LzBlockCoder::write_symbols(const LzToken* t, size_t n, const uint8_t* literals,
                                 const std::vector<int8_t>& low_codes, LzBitWriter& out) {
  const uint16_t* code = codes_;
  const uint8_t* len = lengths_;
  LzBitWriter::Run run = out.begin_run();
  auto put = [&](uint32_t value, int bits) { out.put(run, value, bits); };
  auto sym = [&](int s) { put(code[s], len[s]); };
  size_t next_low = 0;
  // Literals are most symbols: code and length in one entry, two literals per write (at
  // most 30 bits), and no jump through the switch.
  static_assert(2 * kMaxCodeLen <= 32, "two literal codes in one write");
  uint32_t lit[256];
  // The length goes in the high 16 bits and the code in the low 16 bits, so one lookup gives both.
  for (int b = 0; b < 256; ++b) lit[b] = uint32_t(len[lzt::kMain + b]) << 16 | code[lzt::kMain + b];
  for (size_t i = 0; i < n; ++i) {
    const LzToken& k = t[i];
    if (k.kind == kTokLiterals) {
      const uint8_t* p = literals + k.value;
      const uint8_t* const e = p + k.len;
      for (; e - p >= 2; p += 2) {
        const uint32_t a = lit[p[0]], b = lit[p[1]];
        const int lb = int(b >> 16);
        // The first code is shifted above the second. Example: 101 (3 bits) then 01 (2 bits) make
        // 10101 in 5 bits, at most 2*kMaxCodeLen bits in all.
        out.put_exact(run, (a & 0xFFFFu) << lb | (b & 0xFFFFu), int(a >> 16) + lb);
      }
      if (p != e) out.put_exact(run, lit[*p] & 0xFFFFu, int(lit[*p] >> 16));
      continue;
    }
    if (k.kind == kTokLiteral) {
      sym(lzt::kMain + int(k.value));
      continue;
    }
    switch (k.kind) {
      case kTokLiteral:
      case kTokLiterals:
        break;
      case kTokRepeatLast:
        sym(lzt::kMain + kSymRepeatLast);
        break;
      case kTokFilter: {
        // Flags with the body length in their low bits (longer bodies: 8 or 16 more bits).
        const std::vector<uint8_t>& r = records[k.value];
        // The body is the record without its flags byte.
        size_t body = r.size() - 1;
        sym(lzt::kMain + kSymFilter);
        // The low three flag bits carry the body length. Values 0..5 mean bodies 1..6, and 6 means
        // an 8-bit body-7 follows (7..262). Value 7 means a 16-bit body follows; for example, a
        // 300-byte body is written as flags|7 and then 300.
        if (body <= 6) {
          put((r[0] & 0xF8u) | uint32_t(body - 1), 8);
        } else if (body < 7 + 256) {
          put((r[0] & 0xF8u) | 6u, 8);
          put(uint32_t(body - 7), 8);
        } else {
          put((r[0] & 0xF8u) | 7u, 8);
          put(uint32_t(body), 16);
        }
        for (size_t j = 1; j < r.size(); ++j) put(r[j], 8);
        break;
      }
      case kTokRecent: {
        sym(lzt::kMain + kSymRecent + k.rep);
        uint32_t v = k.len - 2u;
        int li = length_index(v);
        sym(lzt::kRep + li);
        if (kLenBits[li]) put(v - kLenBase[li], kLenBits[li]);
        break;
      }
      case kTokShort: {
        int si = short_index(k.value);
        sym(lzt::kMain + kSymShort + si);
        put(k.value - 1 - kShortBase[si], kShortBits[si]);
        break;
      }
      case kTokLong: {
        // Long lengths are coded minus 3 and minus the distance's bonus, exactly as
        // LzHistogram::count counts them.
        uint32_t v = k.len - 3u - uint32_t(distance_bonus(k.value));
        int li = length_index(v);
        sym(lzt::kMain + kSymMatch + li);
        if (kLenBits[li]) put(v - kLenBase[li], kLenBits[li]);
        int slot = distance_slot(k.value);
        sym(lzt::kDist + slot);
        uint32_t extra = k.value - 1 - kDistBase[slot];
        int bits = kDistBits[slot];
        // For slots above 9 the high extra bits are written directly and the low four bits go
        // through the kLow table. next_low walks low_codes in match order, and a -1 writes
        // nothing.
        if (slot > 9) {
          if (bits > 4) put(extra >> 4, bits - 4);
          const int c = low_codes[next_low++];
          if (c >= 0) sym(lzt::kLow + c);
        } else if (bits) {
          put(extra, bits);
        }
        break;
      }
    }
  }
  // Stores the run's state back, so the writer's members are current for the next call.
  out.end_run(run);
}

void LzBlockCoder::write_block(const LzToken* t, size_t n, const uint8_t* literals, bool new_header,
                               const LzHistogram& plain, const uint8_t* low, size_t m, LzBitWriter& out) {
  std::vector<int8_t>& low_codes = low_codes_;
  uint32_t prev = low_prev_, reuse = low_reuse_;
  uint32_t low_counts[kLowSymbols];
  // With a new header the low codes are planned fresh, and their counts shape the tables that are
  // then written.
  if (new_header) {
    plan_low_codes(low, m, true, true, low_codes, prev, reuse, low_counts);
    LzHistogram h;
    with_low_codes(plain, low_counts, h);
    uint8_t len[kTableSymbols];
    table_lengths(h, len);
    write_header(len, out);
  } else {
    // Continuing uses the carried reuse state; code 16 is only allowed if the tables in force give
    // it a length.
    plan_low_codes(low, m, false, lengths_[lzt::kLow + 16] != 0, low_codes, prev, reuse, low_counts);
  }
  write_symbols(t, n, literals, low_codes, out);
  // Saved after write_header, which clears them, so the plan's final state carries into the next
  // block.
  low_prev_ = prev;
  low_reuse_ = reuse;
}

void LzBlockCoder::write_tokens(const LzToken* t, size_t n, LzBitWriter& out, const uint8_t* literals) {
  if (n == 0) return;
  std::vector<size_t> cuts = split_blocks(t, n, segment_tokens, &block_hists_, estimate_splits, &lows_, literals);

  size_t low_at = 0;
  for (size_t b = 0; b + 1 < cuts.size(); ++b) {
    const LzToken* bt = t + cuts[b];
    const size_t bn = cuts[b + 1] - cuts[b];
    // The block's long matches with low codes: one low-distance count each.
    size_t m = 0;
    // count() adds one kLow count per long match with a slot above 9, so m is the number of low
    // entries that belong to this block.
    for (int i = 0; i < kLowSymbols; ++i) m += block_hists_[b].f[lzt::kLow + i];
    const uint8_t* low = lows_.data() + low_at;
    low_at += m;
    bool new_header = true;
    // Only the first block can continue with the tables in force; later blocks start where
    // split_blocks chose new tables.
    if (b == 0 && in_force_) {
      // Continue with the tables in force when that is cheaper than new ones.
      uint32_t low_counts[kLowSymbols];
      uint32_t prev = low_prev_, reuse = low_reuse_;
      plan_low_codes(low, m, false, lengths_[lzt::kLow + 16] != 0, low_codes_, prev, reuse, low_counts);
      LzHistogram h;
      with_low_codes(block_hists_[b], low_counts, h);
      uint64_t keep_cost = huff_cost(h.f, lengths_, kTableSymbols);
      // A keep cost of UINT64_MAX leaves new_header true.
      if (keep_cost != UINT64_MAX) {
        prev = reuse = 0;
        // The plan is redone as a new header would make it, since write_header resets the reuse
        // state.
        plan_low_codes(low, m, true, true, low_codes_, prev, reuse, low_counts);
        with_low_codes(block_hists_[b], low_counts, h);
        uint8_t len[kTableSymbols];
        uint64_t fresh = block_cost(h, len);
        LzHeaderPlan diff = plan_header(len, lengths_, true);
        LzHeaderPlan plain = plan_header(len, lengths_, false);
        // The plain header cost is swapped for the cheaper of the difference and plain headers,
        // plus 4 bits for the average alignment padding.
        fresh = fresh - plain.bits + std::min(diff.bits, plain.bits) + 4;  // + average padding
        // Ties keep the tables in force.
        new_header = fresh < keep_cost;
      }
    }
    write_block(bt, bn, literals, new_header, block_hists_[b], low, m, out);
  }
}

void LzBlockCoder::leave(LzBitWriter& out) {
  // Closes the tables with a 1 control bit, so the next tokens must start with a header.
  if (in_force_) {
    out.put(codes_[kSymEndBlock], lengths_[kSymEndBlock]);
    out.put(1, 1);
  }
  out.align();
  in_force_ = false;
}

void LzBlockCoder::end_file(bool more_follow, LzBitWriter& out) {
  // With no tables in force, an empty histogram still yields an end-of-block code, because
  // table_lengths always gives it a count.
  if (!in_force_) {
    LzHistogram h;
    uint8_t len[kTableSymbols];
    table_lengths(h, len);
    write_header(len, out);
  }
  out.put(codes_[kSymEndBlock], lengths_[kSymEndBlock]);
  // A 0 control bit ends the file; the next bit is 1 only for the last file of the stream.
  out.put(0, 1);
  out.put(more_follow ? 0 : 1, 1);
  out.align();
  // When more files follow, the tables stay in force so that the next file can continue with them.
  in_force_ = more_follow;
}
