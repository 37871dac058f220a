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

  // The x86 call filter of encode_file: whether it is used, from the next stream on.
  bool x86 = true;
  bool x86_jumps = false;
  LzEncoder::X86Filter x86_next = LzEncoder::X86Filter::kCalls;

  // The filters the decoder holds in this stream: filter number -> type, the block length
  // of each one's last record, and the number used last.
  std::vector<int> stored;
  std::vector<uint32_t> stored_length;
  uint32_t current = 0;

  // A record for the filter `use`, read offset bytes before its block starts; returns its
  // index in the coder's records. The first record of a stream starts the decoder's
  // filters afresh (number 0); a filter's code goes with its first record only.
  uint32_t add_record(const stdf::Use& use, uint32_t offset) {
    uint32_t n = 0;
    while (n < stored.size() && stored[n] != use.type) ++n;
    const bool fresh = n == stored.size();
    uint8_t flags = 0;
    if (fresh || n != current) flags |= 0x80;
    if (fresh || use.length != stored_length[n]) flags |= 0x20;
    const int regs = stdf::register_count(use.type);
    if (regs) flags |= 0x10;
    vmasm::CodeBits w;
    if (flags & 0x80) vmasm::put_number(w, stored.empty() ? 0 : n + 1);
    vmasm::put_number(w, offset);
    if (flags & 0x20) vmasm::put_number(w, use.length);
    if (regs) {
      w.put(regs == 2 ? 3 : 1, 7);
      vmasm::put_number(w, use.r0);
      if (regs == 2) vmasm::put_number(w, use.r1);
    }
    if (fresh) {
      const std::vector<uint8_t>& code = stdf::filter_code(use.type);
      vmasm::put_number(w, uint32_t(code.size()));
      for (uint8_t b : code) w.put(b, 8);
      stored.push_back(use.type);
      stored_length.push_back(0);
    }
    stored_length[n] = use.length;
    current = n;
    std::vector<uint8_t> r = w.bytes();
    r.insert(r.begin(), flags);
    coder.records.push_back(std::move(r));
    return uint32_t(coder.records.size() - 1);
  }

  // Puts a record before the token in which each block of [*next, blocks end) that starts
  // in file bytes [p, p + the tokens' length) begins; the tokens start in state st.
  void insert_records(const std::vector<stdf::Use>& blocks, size_t& next, size_t p, LzParseState st) {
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

void LzEncoder::begin_file(bool solid) {
  Impl& m = *impl_;
  if (solid) return;
  m.hist.stream_begin = m.hist.data.size();
  m.state = LzParseState();
  m.coder.reset();
  m.stored.clear();
  m.stored_length.clear();
  m.current = 0;
  m.x86 = m.x86_next != X86Filter::kOff;
  m.x86_jumps = m.x86_next == X86Filter::kCallsAndJumps;
}

void LzEncoder::encode_file(const uint8_t* data, size_t size, bool solid, bool more_follow,
                            std::vector<uint8_t>& out) {
  Impl& m = *impl_;
  begin_file(solid);
  // Stretches of x86 code go through the call filter: the stream holds the transformed
  // bytes (the decoder's window and the encoder's matches both see them) and a record
  // per block, which makes the decoder restore the block when it writes it.
  std::vector<stdf::Use> uses;
  std::vector<uint8_t> filtered;
  if (m.x86 && !x86f::call_filter_code(m.x86_jumps).empty()) {
    std::vector<x86f::Block> planned = x86f::plan_blocks(data, size, m.x86_jumps);
    if (!planned.empty()) {
      filtered.assign(data, data + size);
      for (const x86f::Block& b : planned) {
        uint8_t* at = filtered.data() + b.start;
        if (x86f::encode_calls(at, b.length, uint32_t(b.start), m.x86_jumps)) {
          uses.push_back({b.start, b.length, m.x86_jumps ? stdf::kX86CallJump : stdf::kX86Call});
        } else {
          std::memcpy(at, data + b.start, b.length);
        }
      }
      data = filtered.data();
    }
  }
  LzBitWriter bits(out);
  put_lz(data, size, uses, bits);
  end_file(more_follow, bits);
}

void LzEncoder::put_lz(const uint8_t* data, size_t size, const std::vector<stdf::Use>& blocks, LzBitWriter& bits) {
  Impl& m = *impl_;
  size_t next_block = 0;
  size_t done = 0;
  size_t have = 0;  // bytes of data in the history (a longest match ahead of the parse)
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
}

void LzEncoder::leave_lz(LzBitWriter& bits) { impl_->coder.leave(bits); }

void LzEncoder::put_foreign(const uint8_t* data, size_t size) {
  Impl& m = *impl_;
  m.coder.leave_done();
  for (size_t done = 0; done < size;) {
    const size_t n = std::min(size - done, size_t(1) << 20);
    m.make_room(n);
    const size_t begin = m.hist.data.size();
    m.hist.data.insert(m.hist.data.end(), data + done, data + done + n);
    const size_t end = m.hist.data.size();
    // Every position is indexed except the last two, whose matches would be too short.
    for (size_t p = begin >= 2 ? begin - 2 : 0; p < end; ++p) {
      if (p < m.hist.stream_begin || end - p < 3) continue;
      if (m.trees) {
        m.trees->skip(m.hist, p, uint32_t(std::min<size_t>(end - p, lzf::kMaxMatch)), m.params.opt.depth,
                      m.params.opt.nice);
      } else {
        m.chains->insert(m.hist, p);
      }
    }
    done += n;
  }
}

void LzEncoder::end_file(bool more_follow, LzBitWriter& bits) { impl_->coder.end_file(more_follow, bits); }

void LzEncoder::set_x86_filter(X86Filter mode) {
  impl_->x86_next = mode;
}

size_t LzEncoder::repaired_stretches() const { return impl_->repaired; }
