#include "encode/lz_encoder.h"

#include <algorithm>
#include <cstring>

#include "encode/filter_asm.h"
#include "encode/lz_bit_writer.h"
#include "encode/lz_block_coder.h"
#include "encode/lz_parser.h"
#include "encode/match_finder.h"
#include "encode/x86_filter.h"

namespace {

struct LevelParams {
  bool optimal;
  LzFastParams fast;
  LzOptimalParams opt;
  size_t chunk;  // bytes parsed at a time
};

LevelParams params_for(int level) {
  switch (level) {
    case 1:
      return {false, {4, 0, 24}, {}, size_t(4) << 20};
    case 2:
      return {false, {10, 1, 48}, {}, size_t(4) << 20};
    case 3:
      return {false, {32, 2, 96}, {}, size_t(4) << 20};
    case 4:
      return {true, {}, {32, 128, 128, 2}, size_t(256) << 10};
    default:
      return {true, {}, {128, 260, 260, 4}, size_t(128) << 10};
  }
}

}  // namespace

struct LzEncoder::Impl {
  LevelParams params;
  LzHistory hist;
  std::unique_ptr<HashChainFinder> chains;
  std::unique_ptr<BinaryTreeFinder> trees;
  LzOptimalParser optimal;
  LzPrices prices;
  bool have_prices = false;
  LzParseState state;
  LzBlockCoder coder;
  std::vector<LzToken> tokens;
  std::vector<LzToken> merged;
  size_t repaired = 0;

  // The x86 call filter: whether it is used, whether the decoder holds it as filter 0 (from
  // a record earlier in this stream), and the block length of its last record.
  bool x86 = true;
  bool x86_jumps = false;
  LzEncoder::X86Filter x86_next = LzEncoder::X86Filter::kCalls;  // from the next stream on
  bool filter_defined = false;
  uint32_t filter_last_length = 0;

  // A record for the filter on [block.start, + block.length), read offset bytes before
  // the block starts; returns its index in the coder's records.
  uint32_t add_record(const x86f::Block& block, uint32_t offset) {
    const std::vector<uint8_t>& code = x86f::call_filter_code(x86_jumps);
    vmasm::CodeBits w;
    const bool first = !filter_defined;
    uint8_t flags = 0;
    if (first) flags |= 0x80;  // filter number 0: the filters start afresh, code follows
    if (first || block.length != filter_last_length) flags |= 0x20;
    if (first) vmasm::put_number(w, 0);
    vmasm::put_number(w, offset);
    if (flags & 0x20) vmasm::put_number(w, block.length);
    if (first) {
      vmasm::put_number(w, uint32_t(code.size()));
      for (uint8_t b : code) w.put(b, 8);
    }
    std::vector<uint8_t> r = w.bytes();
    r.insert(r.begin(), flags);
    filter_defined = true;
    filter_last_length = block.length;
    coder.records.push_back(std::move(r));
    return uint32_t(coder.records.size() - 1);
  }

  // Puts a record before the token in which each block of [*next, blocks end) that starts
  // in file bytes [p, p + the tokens' length) begins; the tokens start in state st.
  void insert_records(const std::vector<x86f::Block>& blocks, size_t& next, size_t p, LzParseState st) {
    merged.clear();
    for (const LzToken& t : tokens) {
      uint32_t len = t.kind == kTokLiteral ? 1 : t.kind == kTokRepeatLast ? st.last_len : t.len;
      while (next < blocks.size() && blocks[next].start < p + len) {
        merged.push_back(LzToken::filter(add_record(blocks[next], uint32_t(blocks[next].start - p))));
        ++next;
      }
      merged.push_back(t);
      st.apply(t);
      p += len;
    }
    tokens.swap(merged);
  }

  // True when the tokens, applied from state `st`, reproduce history [begin, end).
  bool tokens_reproduce(size_t begin, size_t end, LzParseState st) const {
    size_t p = begin;
    for (const LzToken& t : tokens) {
      if (t.kind == kTokLiteral) {
        if (p >= end || hist.data[p] != t.value) return false;
        ++p;
        continue;
      }
      uint32_t dist = st.distance_of(t);
      uint32_t len = t.kind == kTokRepeatLast ? st.last_len : t.len;
      if (len < 2 || dist == 0 || dist > p || p - dist < hist.limit(p) || end - p < len) return false;
      if (hist.common(p - dist, p, len) != len) return false;
      if (t.kind == kTokLong && (len < uint32_t(lzf::min_match_at(dist)) || len > uint32_t(lzf::max_match_at(dist))))
        return false;
      if (t.kind == kTokShort && (dist > 256 || len != 2)) return false;
      if (t.kind == kTokRecent && len > uint32_t(lzf::kMaxRecentLen)) return false;
      st.apply(t);
      p += len;
    }
    return p == end;
  }

  // Makes room for n more bytes, keeping at least a window of history. Shifts happen in
  // whole windows so that the finders' tables indexed by position keep their slots.
  void make_room(size_t n) {
    const size_t w = lzf::kWindowSize;
    if (hist.data.size() + n <= 3 * w) return;
    if (hist.data.size() < 2 * w) return;
    size_t delta = (hist.data.size() - w) / w * w;
    hist.data.erase(hist.data.begin(), hist.data.begin() + ptrdiff_t(delta));
    hist.stream_begin = hist.stream_begin > delta ? hist.stream_begin - delta : 0;
    if (chains) chains->rebase(delta);
    if (trees) trees->rebase(delta);
  }
};

LzEncoder::LzEncoder(int level) : impl_(new Impl) {
  impl_->params = params_for(std::min(5, std::max(1, level)));

  if (impl_->params.optimal) {
    impl_->trees.reset(new BinaryTreeFinder);
    impl_->params.opt.block_tokens = impl_->coder.segment_tokens;  // price the blocks the coder makes
  } else {
    impl_->chains.reset(new HashChainFinder);
    impl_->coder.segment_tokens = 8192;  // fewer table trials for the fast levels
  }
}

LzEncoder::~LzEncoder() = default;

void LzEncoder::encode_file(const uint8_t* data, size_t size, bool solid, bool more_follow,
                            std::vector<uint8_t>& out) {
  Impl& m = *impl_;
  if (!solid) {
    m.hist.stream_begin = m.hist.data.size();
    m.state = LzParseState();
    m.coder.reset();
    m.filter_defined = false;
    m.x86 = m.x86_next != X86Filter::kOff;
    m.x86_jumps = m.x86_next == X86Filter::kCallsAndJumps;
  }
  // Stretches of x86 code go through the call filter: the stream holds the transformed
  // bytes (the decoder's window and the encoder's matches both see them) and a record
  // per block, which makes the decoder restore the block when it writes it.
  std::vector<x86f::Block> blocks;
  std::vector<uint8_t> filtered;
  if (m.x86 && !x86f::call_filter_code(m.x86_jumps).empty()) {
    std::vector<x86f::Block> planned = x86f::plan_blocks(data, size, m.x86_jumps);
    if (!planned.empty()) {
      filtered.assign(data, data + size);
      for (const x86f::Block& b : planned) {
        uint8_t* at = filtered.data() + b.start;
        if (x86f::encode_calls(at, b.length, uint32_t(b.start), m.x86_jumps)) {
          blocks.push_back(b);
        } else {
          std::memcpy(at, data + b.start, b.length);
        }
      }
      data = filtered.data();
    }
  }
  size_t next_block = 0;
  LzBitWriter bits(out);
  size_t done = 0;
  size_t have = 0;  // bytes of the file in the history (a longest match ahead of the parse)
  while (done < size) {
    size_t n = std::min(size - done, m.params.chunk);
    size_t want = std::min(size, done + n + size_t(lzf::kMaxMatch));
    if (want > have) {
      m.make_room(want - have);
      m.hist.data.insert(m.hist.data.end(), data + have, data + want);
      have = want;
    }
    size_t begin = m.hist.data.size() - (have - done);
    size_t end = begin + n;
    m.tokens.clear();
    const LzParseState before = m.state;
    if (m.params.optimal) {
      m.optimal.parse(m.hist, *m.trees, begin, end, m.params.opt, m.prices, m.have_prices, m.state, m.tokens);
      m.have_prices = true;
    } else {
      parse_fast(m.hist, *m.chains, begin, end, m.params.fast, m.state, m.tokens);
    }
    if (!m.tokens_reproduce(begin, end, before)) {
      ++m.repaired;
      m.tokens.clear();
      for (size_t p = begin; p < end; ++p) m.tokens.push_back(LzToken::literal(m.hist.data[p]));
      m.state = before;
    }
    if (next_block < blocks.size() && blocks[next_block].start < done + n) {
      m.insert_records(blocks, next_block, done, before);
    }
    m.coder.write_tokens(m.tokens.data(), m.tokens.size(), bits);
    m.coder.records.clear();
    done += n;
  }
  m.coder.end_file(more_follow, bits);
}

void LzEncoder::set_x86_filter(X86Filter mode) {
  impl_->x86_next = mode;
}

size_t LzEncoder::repaired_stretches() const { return impl_->repaired; }
