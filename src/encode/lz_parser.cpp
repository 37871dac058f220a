#include "encode/lz_parser.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encode/huff_lengths.h"
#include "platform/byte_order.h"

using namespace lzf;

// ---------------------------------------------------------------------------------------
// Prices.

void LzPrices::derive() {
  for (uint32_t v = 0; v < 256; ++v) {
    int li = length_index(v);
    long_len[v] = sym[lzt::kMain + kSymMatch + li] + kLenBits[li] * kScale;
    recent_len[v] = sym[lzt::kRep + li] + kLenBits[li] * kScale;
  }
  short_dist[0] = 0;
  for (uint32_t d = 1; d <= 256; ++d) {
    int si = short_index(d);
    short_dist[d] = sym[lzt::kMain + kSymShort + si] + kShortBits[si] * kScale;
  }
}

void LzPrices::from_histogram(const LzHistogram& h) {
  struct Part {
    int off, n;
  } parts[4] = {{lzt::kMain, kMainSymbols}, {lzt::kDist, kDistSymbols}, {lzt::kLow, kLowSymbols},
                {lzt::kRep, kRepSymbols}};
  // The block is coded with the integer lengths of a Huffman code; fractional prices from
  // the frequencies (with a little weight for symbols not seen yet) guide the search
  // better than the lengths of one particular code. The price is the mean of the two,
  // and never below one bit, the least a code can give.
  uint8_t len[kTableSymbols];
  table_lengths(h, len);
  for (const Part& p : parts) {
    double total = 0;
    for (int i = 0; i < p.n; ++i) total += h.f[p.off + i] + 0.25;
    for (int i = 0; i < p.n; ++i) {
      double bits = std::max(1.0, std::log2(total / (h.f[p.off + i] + 0.25)));
      double code = len[p.off + i] ? double(len[p.off + i]) : std::max(bits, 12.0);
      sym[p.off + i] = uint32_t(std::min((bits + code) / 2, 18.0) * kScale + 0.5);
    }
  }
  derive();
}

void LzPrices::initial(const uint8_t* data, size_t n) {
  uint32_t f[256] = {0};
  for (size_t i = 0; i < n; ++i) ++f[data[i]];
  uint32_t g[256];
  for (int i = 0; i < 256; ++i) g[i] = f[i] * 4 + 1;
  uint8_t len[256];
  huff_limited_lengths(g, 256, kMaxCodeLen, len);
  for (int i = 0; i < 256; ++i) sym[lzt::kMain + i] = len[i] + 1;
  sym[lzt::kMain + 256] = 14;
  sym[lzt::kMain + 257] = 15;
  sym[lzt::kMain + kSymRepeatLast] = 7;
  for (int r = 0; r < 4; ++r) sym[lzt::kMain + kSymRecent + r] = 6 + uint32_t(r);
  for (int i = 0; i < 8; ++i) sym[lzt::kMain + kSymShort + i] = 8;
  for (int i = 0; i < 28; ++i) sym[lzt::kMain + kSymMatch + i] = 5 + uint32_t(i) / 3;
  for (int s = 0; s < kDistSymbols; ++s) sym[lzt::kDist + s] = 4 + uint32_t(s) / 12;
  for (int s = 0; s < kLowSymbols; ++s) sym[lzt::kLow + s] = 4;
  for (int i = 0; i < kRepSymbols; ++i) sym[lzt::kRep + i] = 2 + uint32_t(i) / 3;
  for (uint32_t& v : sym) v *= kScale;
  derive();
}

// ---------------------------------------------------------------------------------------
// Greedy and lazy parsing.

namespace {

inline int log2u(uint32_t v) { return 31 - __builtin_clz(v | 1); }

struct Candidate {
  LzToken tok;
  int score;  // estimated bits saved against literals
};

inline bool distance_ok(const LzHistory& h, size_t pos, uint32_t dist) {
  return dist != 0 && dist <= pos && pos - dist >= h.limit(pos);
}

Candidate best_candidate(const LzHistory& h, const HashChainFinder& f, size_t pos, size_t end,
                         const LzFastParams& pp, const LzParseState& st) {
  Candidate best{LzToken::literal(h.data[pos]), 0};
  const uint32_t avail = uint32_t(std::min<size_t>(end - pos, kMaxMatch));
  if (avail < 2) return best;
  // Recent distances.
  for (int r = 0; r < 4; ++r) {
    uint32_t d = st.reps[r];
    if (!distance_ok(h, pos, d)) continue;
    bool dup = false;
    for (int k = 0; k < r; ++k) dup |= st.reps[k] == d;
    if (dup) continue;
    // The last match may be longer than a recent-distance match can be (up to 260 bytes).
    uint32_t cap = r == 0 ? std::max<uint32_t>(kMaxRecentLen, st.last_len) : uint32_t(kMaxRecentLen);
    uint32_t full = h.common(pos - d, pos, std::min<uint32_t>(avail, cap));
    uint32_t len = std::min<uint32_t>(full, kMaxRecentLen);
    if (len < 2) continue;
    int score = int(len) * 8 - (r == 0 ? 5 : 7) - (len > 9 ? 4 : 2);
    if (score > best.score) best = {LzToken::recent(r, len), score};
    if (r == 0 && st.last_len >= 2 && st.last_len <= full && st.last_len + 1 >= len) {
      // The last match again: one symbol, no length.
      int again = int(st.last_len) * 8 - 5;
      if (again > best.score) best = {LzToken::repeat_last(st.last_len), again};
    }
  }
  if (avail >= 3) {
    LzMatch m = f.find(h, pos, avail, pp.depth, pp.nice);
    if (m.len >= 3) {
      int score = int(m.len) * 8 - 10 - log2u(m.dist) - (m.len > 10 ? 3 : 0);
      if (m.len == 3 && m.dist > 0x4000) score -= 8;
      if (score > best.score) best = {LzToken::long_match(m.len, m.dist), score};
    }
  }
  if (best.score < 8) {
    size_t q = f.last_pair(h, pos);
    if (q != SIZE_MAX && pos - q <= 256) {
      uint32_t d = uint32_t(pos - q);
      int score = 16 - 9 - log2u(d) / 2;
      if (score > best.score) best = {LzToken::short_match(d), score};
    }
  }
  return best;
}

}  // namespace

void parse_fast(LzHistory& h, HashChainFinder& finder, size_t begin, size_t end, const LzFastParams& pp,
                LzParseState& st, std::vector<LzToken>& out) {
  size_t pos = begin;
  auto insert = [&](size_t p) {
    if (end - p >= HashChainFinder::kMinInsert) finder.insert(h, p);
  };
  bool have_next = false;
  Candidate next{};
  // Over long stretches without matches (data that does not compress) the chains are
  // searched less deeply: every candidate costs a cache miss and almost none pays.
  LzFastParams q = pp;
  const int least_depth = std::max(2, pp.depth / 8);
  size_t misses = 0;
  while (pos < end) {
    Candidate cur = have_next ? next : best_candidate(h, finder, pos, end, q, st);
    have_next = false;
    if (cur.tok.kind == kTokLiteral) {
      insert(pos);
      out.push_back(cur.tok);
      ++pos;
      if ((++misses & 255) == 0 && q.depth > least_depth) q.depth = std::max(least_depth, q.depth / 2);
      continue;
    }
    if (cur.tok.len >= 5) {  // short matches occur in random data too
      misses = 0;
      q.depth = pp.depth;
    }
    if (pp.lazy > 0 && cur.tok.len < pp.nice && pos + 1 < end) {
      insert(pos);
      Candidate n1 = best_candidate(h, finder, pos + 1, end, pp, st);
      bool defer = n1.score > cur.score + 6;
      if (!defer && pp.lazy > 1 && pos + 2 < end && n1.tok.kind != kTokLiteral) {
        // Two positions ahead, after two literals.
        insert(pos + 1);
        Candidate n2 = best_candidate(h, finder, pos + 2, end, pp, st);
        if (n2.score > cur.score + 14 && n2.score > n1.score + 6) {
          out.push_back(LzToken::literal(h.data[pos]));
          out.push_back(LzToken::literal(h.data[pos + 1]));
          pos += 2;
          next = n2;
          have_next = true;
          continue;
        }
        // pos + 1 is inserted already: emit cur, which covers it.
        out.push_back(cur.tok);
        st.apply(cur.tok);
        for (size_t p = pos + 2; p < pos + cur.tok.len; ++p) insert(p);
        pos += cur.tok.len;
        continue;
      }
      if (defer) {
        out.push_back(LzToken::literal(h.data[pos]));
        ++pos;
        next = n1;
        have_next = true;
        continue;
      }
      out.push_back(cur.tok);
      st.apply(cur.tok);
      for (size_t p = pos + 1; p < pos + cur.tok.len; ++p) insert(p);
      pos += cur.tok.len;
      continue;
    }
    out.push_back(cur.tok);
    st.apply(cur.tok);
    size_t stop = pos + cur.tok.len;
    if (pp.lazy == 0 && cur.tok.len > 32) stop = pos + 8;  // long matches: index only their start
    for (size_t p = pos; p < stop; ++p) insert(p);
    pos += cur.tok.len;
  }
}

// ---------------------------------------------------------------------------------------
// The fastest parse.

void parse_fastest(const LzHistory& h, FastFinder& finder, size_t begin, size_t end, LzParseState& st,
                   std::vector<LzToken>& out) {
  const uint8_t* data = h.data.data();
  // Searches stop this far before the end, so that loads of four bytes stay in the data.
  constexpr size_t kTail = 8;
  // A miss widens the step by one for every 2^kAccelShift misses since the last match.
  constexpr uint32_t kAccelShift = 6;
  constexpr size_t kMaxStep = 32;
  // Matches shorter than this look one position ahead for a longer one.
  constexpr uint32_t kLazyBelow = 16;
  // Positions at the start of a match that are recorded (besides its end).
  constexpr size_t kIndexInside = 8;
  size_t pos = begin;
  size_t anchor = begin;  // first byte not yet covered by a token
  uint32_t misses = 0;
  // Every token covers a byte at least: room for one per byte, filled through a pointer.
  const size_t at = out.size();
  out.resize(at + (end - begin));
  LzToken* o = out.data() + at;
  // The literals up to `to` as runs: one token each, their bytes read where they are.
  auto literals_to = [&](size_t to) {
    while (anchor < to) {
      const size_t n = std::min<size_t>(to - anchor, LzToken::kMaxLiterals);
      *o++ = LzToken::literals(uint32_t(anchor), uint32_t(n));
      anchor += n;
    }
  };
  // Longest match of the finder's candidates at q (0 if none; its distance in dist); cur
  // holds the four bytes at q, lowest is h.limit(q). Most probes find none: that case
  // costs two compares of four bytes, and the rest is computed once a candidate matches.
  auto search = [&](size_t q, uint32_t cur, size_t lowest, uint32_t& dist) __attribute__((always_inline)) -> uint32_t {
    size_t c0, c1;
    finder.exchange(data + q, q, c0, c1);
    // An empty way (SIZE_MAX) is at distance q + 1, beyond the reach.
    const size_t reach = q - lowest;
    const bool hit0 = q - c0 - 1 < reach && load_le32(data + c0) == cur;
    const bool hit1 = q - c1 - 1 < reach && load_le32(data + c1) == cur;
    if (!(hit0 | hit1)) return 0;
    const uint32_t avail = uint32_t(std::min<size_t>(end - q, kMaxMatch));
    uint32_t best = 0;
    auto consider = [&](size_t cand) __attribute__((always_inline)) {
      const uint32_t d = uint32_t(q - cand);
      const uint32_t cap = std::min<uint32_t>(avail, uint32_t(max_match_at(d)));
      // Only a candidate that also matches the byte after the best so far can be longer.
      if (best >= cap || (best > 4 && data[cand + best] != data[q + best])) return;
      const uint32_t len = 4 + LzHistory::common_bytes(data + cand + 4, data + q + 4, cap - 4);
      if (len > best && len >= uint32_t(min_match_at(d))) best = len, dist = d;
    };
    if (hit0) consider(c0);
    if (hit1) consider(c1);
    return best;
  };
  while (pos + kTail <= end) {
    const uint32_t cur = load_le32(data + pos);
    const size_t lowest = h.limit(pos);
    // The last distance again.
    const uint32_t d0 = st.reps[0];
    if (d0 != 0 && d0 <= pos && pos - d0 >= lowest && load_le32(data + pos - d0) == cur) {
      const uint32_t cap = std::min<uint32_t>(uint32_t(std::min<size_t>(end - pos, kMaxMatch)), kMaxRecentLen);
      const uint32_t len = 4 + LzHistory::common_bytes(data + pos - d0 + 4, data + pos + 4, cap - 4);
      literals_to(pos);
      const LzToken t = len == st.last_len ? LzToken::repeat_last(len) : LzToken::recent(0, len);
      *o++ = t;
      st.apply(t);
      finder.insert(data + pos, pos);
      pos += len;
      anchor = pos;
      misses = 0;
      continue;
    }
    uint32_t dist = 0;
    uint32_t len = search(pos, cur, lowest, dist);
    if (len == 0) {
      ++misses;
      pos += std::min<size_t>(kMaxStep, 1 + (misses >> kAccelShift));
      continue;
    }
    const uint32_t avail = uint32_t(std::min<size_t>(end - pos, kMaxMatch));
    // Back over the literals before it, as far as they match too.
    size_t start = pos;
    const uint32_t cap = std::min<uint32_t>(avail, uint32_t(max_match_at(dist)));
    for (size_t c = pos - dist; start > anchor && c > lowest && len < cap && data[c - 1] == data[start - 1]; --c)
      --start, ++len;
    const size_t searched_from = pos;
    size_t searched = pos;  // positions searched_from to searched are recorded already
    if (len < kLazyBelow && pos + 1 + kTail <= end) {
      searched = pos + 1;
      uint32_t dist2 = 0;
      const uint32_t len2 = search(pos + 1, load_le32(data + pos + 1), h.limit(pos + 1), dist2);
      // A much farther distance costs about a byte more.
      if (len2 > len + (dist2 / 8 > dist ? 1 : 0)) start = pos + 1, len = len2, dist = dist2;
    }
    literals_to(start);
    const LzToken t = LzToken::long_match(len, dist);
    *o++ = t;
    st.apply(t);
    pos = start + len;
    anchor = pos;
    // A match may run to the last byte of the data: a position is recorded only when its
    // four hashed bytes are there.
    const size_t insert_end = std::min({pos - 2, h.data.size() + 1 - FastFinder::kMinInsert, start + kIndexInside + 1});
    size_t q = start + 1;
    for (; q < insert_end && q < searched_from; ++q) finder.insert(data + q, q);
    for (q = std::max(q, searched + 1); q < insert_end; ++q) finder.insert(data + q, q);
    if (pos + kTail <= end) finder.insert(data + pos - 2, pos - 2);
    misses = 0;
  }
  literals_to(end);
  out.resize(size_t(o - out.data()));
}

// ---------------------------------------------------------------------------------------
// Near-optimal parsing.

namespace {
// True when b + price[k] < cost[k] for one of k = 0..7 (prices below 2^31).
inline bool any_cheaper8(uint32_t b, const uint32_t* price, const uint32_t* cost) {
#if defined(__SSE2__)
  // Unsigned order through signed compares: both sides with the top bit flipped.
  const __m128i flip = _mm_set1_epi32(INT32_MIN);
  const __m128i base = _mm_set1_epi32(int32_t(b ^ 0x80000000u));
  const __m128i p0 = _mm_add_epi32(base, _mm_loadu_si128(reinterpret_cast<const __m128i*>(price)));
  const __m128i p1 = _mm_add_epi32(base, _mm_loadu_si128(reinterpret_cast<const __m128i*>(price + 4)));
  const __m128i c0 = _mm_xor_si128(flip, _mm_loadu_si128(reinterpret_cast<const __m128i*>(cost)));
  const __m128i c1 = _mm_xor_si128(flip, _mm_loadu_si128(reinterpret_cast<const __m128i*>(cost + 4)));
  return _mm_movemask_epi8(_mm_or_si128(_mm_cmpgt_epi32(c0, p0), _mm_cmpgt_epi32(c1, p1))) != 0;
#else
  uint32_t gain = 0;
  for (int k = 0; k < 8; ++k) gain |= uint32_t(b + price[k] < cost[k]);
  return gain != 0;
#endif
}
}  // namespace

void LzOptimalParser::collect(LzHistory& h, BinaryTreeFinder& finder, size_t begin, size_t end,
                              const LzOptimalParams& pp) {
  const size_t n = end - begin;
  first_.assign(n + 1, 0);
  matches_.clear();
  LzMatch buf[BinaryTreeFinder::kMaxOut];
  const size_t data_end = h.data.size();
  for (size_t p = begin; p < end; ++p) {
    first_[p - begin] = uint32_t(matches_.size());
    // The trees look at every byte there is; the tokens may use those up to end.
    uint32_t seen = uint32_t(std::min<size_t>(data_end - p, kMaxMatch));
    uint32_t avail = uint32_t(std::min<size_t>(end - p, kMaxMatch));
    if (seen < 3) continue;
    // The tables are far larger than the caches: their lines are fetched ahead.
    if (data_end - p >= 16 + 4) finder.prefetch_head(h, p + 16);
    if (data_end - p >= 6 + 4) finder.prefetch_root(h, p + 6);
    int cnt = finder.find_insert(h, p, seen, pp.depth, pp.nice, buf);
    if (cnt > 0 && buf[cnt - 1].len >= pp.nice) {
      LzMatch& m = buf[cnt - 1];
      m.len = h.common(p - m.dist, p, std::min<uint32_t>(seen, uint32_t(max_match_at(m.dist))));
    }
    for (int k = 0; k < cnt; ++k) {
      LzMatch m = buf[k];
      if (m.len > avail) m.len = avail;
      if (m.len >= 2) matches_.push_back(m);
    }
  }
  first_[n] = uint32_t(matches_.size());
}

void LzOptimalParser::search(const LzHistory& h, size_t begin, size_t end, uint32_t nice, const LzParseState& state,
                             std::vector<LzToken>& out, LzParseState& end_state, bool rough) {
  const size_t n = end - begin;
  const uint32_t kInf = 0xFFFFFFFFu;
  cost_.assign(n + 1, kInf);
  from_.resize(n + 1);
  via_.resize(n + 1);
  lead_.assign(n + 1, LzToken{kTokLiteral, 0, 0, 0});
  states_.resize(n + 1);
  cost_[0] = 0;
  states_[0] = state;
  const uint8_t* data = h.data.data();
  size_t jump_to = 0;
  size_t block = 0;

  for (size_t i = 0; i < n; ++i) {
    while (block + 1 < block_starts_.size() && i >= block_starts_[block + 1]) ++block;
    const LzPrices& P = block_prices_[block];
    // Positions inside a long match that was found at an earlier position are not
    // expanded: that match is taken as it is. (`longest` counts only lengths that were
    // relaxed, so that the position after the match is always reached.)
    if (cost_[i] == kInf || i < jump_to) continue;
    if (i > 0) {
      LzParseState s = states_[from_[i]];
      if (lead_[i].len) s.apply(lead_[i]);
      s.apply(via_[i]);
      states_[i] = s;
    }
    const size_t pos = begin + i;
    const uint32_t base = cost_[i];
    const LzParseState& st = states_[i];
    const uint32_t avail = uint32_t(std::min<size_t>(n - i, kMaxMatch));
    auto relax = [&](size_t j, uint32_t c, const LzToken& t) {
      if (c < cost_[j]) {
        cost_[j] = c;
        from_[j] = uint32_t(i);
        via_[j] = t;
        lead_[j].len = 0;
      }
    };
    // relax for the lengths lo..hi at prices b + lp[l]. Most lengths improve nothing: eight
    // at a time are compared first (a vector compare) and only a group with a gain is
    // relaxed one by one.
    auto relax_range = [&](uint32_t lo, uint32_t hi, uint32_t b, const uint32_t* lp, auto token) {
      if (rough) {  // the longest length only
        relax(i + hi, b + lp[hi], token(hi));
        return;
      }
      uint32_t l = lo;
      for (; l + 7 <= hi; l += 8) {
        if (!any_cheaper8(b, lp + l, cost_.data() + i + l)) continue;
        for (uint32_t k = l; k < l + 8; ++k) relax(i + k, b + lp[k], token(k));
      }
      for (; l <= hi; ++l) relax(i + l, b + lp[l], token(l));
    };
    // After a match of len at dist (costing c, leaving last_len = len): one literal, then
    // the same distance again.
    auto relax_after = [&](uint32_t len, uint32_t dist, uint32_t c, const LzToken& first) {
      size_t at = i + len;  // the literal
      if (at + 3 > n || rough) return;
      // Most tries end here: the two bytes after the literal differ.
      const uint8_t* next = data + pos + len + 1;
      if (next[0] != next[0 - ptrdiff_t(dist)] || next[1] != next[1 - ptrdiff_t(dist)]) return;
      uint32_t max2 = uint32_t(std::min<size_t>(n - at - 1, kMaxRecentLen));
      uint32_t len2 = h.common(pos + len + 1 - dist, pos + len + 1, max2);
      if (len2 < 2) return;
      uint32_t lit = P.sym[data[pos + len]];
      uint32_t c2 = c + lit + P.sym[lzt::kMain + kSymRecent] + P.recent_len[len2 - 2];
      LzToken last = LzToken::recent(0, len2);
      if (len2 == len) {
        uint32_t again = c + lit + P.sym[lzt::kMain + kSymRepeatLast];
        if (again < c2) c2 = again, last = LzToken::repeat_last(len);
      }
      size_t j = at + 1 + len2;
      if (c2 < cost_[j]) {
        cost_[j] = c2;
        from_[j] = uint32_t(i);
        via_[j] = last;
        lead_[j] = first;
      }
    };
    relax(i + 1, base + P.sym[data[pos]], LzToken::literal(data[pos]));

    uint32_t longest = 0;
    if (avail >= 2) {
      const size_t reach = pos - h.limit(pos);  // the largest distance usable here
      // Prices and lengths of the recent distances relaxed so far: lengths that one of
      // them reached at no higher price cannot be improved by a later one.
      uint32_t done_price[4], done_len[4];
      int done = 0;
      for (int r = 0; r < 4; ++r) {
        const uint32_t d = st.reps[r];
        if (d == 0 || d > reach) continue;
        if ((r > 0 && d == st.reps[0]) || (r > 1 && d == st.reps[1]) || (r > 2 && d == st.reps[2])) continue;
        // The last match may be longer than a recent-distance match can be (up to 260).
        uint32_t cap = r == 0 ? std::max<uint32_t>(kMaxRecentLen, st.last_len) : uint32_t(kMaxRecentLen);
        uint32_t full = h.common(pos - d, pos, std::min<uint32_t>(avail, cap));
        uint32_t len = std::min<uint32_t>(full, kMaxRecentLen);
        if (len < 2) continue;
        const uint32_t b = base + P.sym[lzt::kMain + kSymRecent + r];
        uint32_t from = 2;
        for (int k = 0; k < done; ++k)
          if (done_price[k] <= b && done_len[k] >= from) from = done_len[k] + 1;
        done_price[done] = b;
        done_len[done++] = len;
        relax_range(from, len, b, P.recent_len - 2, [r](uint32_t l) { return LzToken::recent(r, l); });
        longest = std::max(longest, len);
        if (r == 0 && st.last_len >= 2 && st.last_len <= full) {
          relax(i + st.last_len, base + P.sym[lzt::kMain + kSymRepeatLast], LzToken::repeat_last(st.last_len));
          longest = std::max(longest, st.last_len);
        }
        if (len < avail) relax_after(len, d, b + P.recent_len[len - 2], LzToken::recent(r, len));
      }
    }
    {
      const LzMatch* m = matches_.data() + first_[i];
      const LzMatch* me = matches_.data() + first_[i + 1];
      if (m != me) {
        for (const LzMatch* q = m; q != me; ++q) {
          if (q->dist <= 256) {
            relax(i + 2, base + P.short_dist[q->dist], LzToken::short_match(q->dist));
            break;
          }
        }
        uint32_t prev_len = 2;
        for (const LzMatch* q = m; q != me; ++q) {
          uint32_t d = q->dist;
          uint32_t lo = std::max<uint32_t>(prev_len + 1, uint32_t(min_match_at(d)));
          uint32_t hi = std::min<uint32_t>(q->len, uint32_t(max_match_at(d)));
          if (hi > avail) hi = avail;
          if (lo <= hi) {
            uint32_t b = base + P.distance(d);
            const uint32_t* lp = P.long_len - 3 - distance_bonus(d);
            relax_range(lo, hi, b, lp, [d](uint32_t l) { return LzToken::long_match(l, d); });
            if (hi < avail) relax_after(hi, d, b + lp[hi], LzToken::long_match(hi, d));
          }
          prev_len = std::max(prev_len, q->len);
        }
        uint32_t top = std::min<uint32_t>(std::min<uint32_t>(me[-1].len, avail), uint32_t(max_match_at(me[-1].dist)));
        longest = std::max(longest, top);
      }
    }
    if (longest >= nice) jump_to = i + longest;
  }

  // Walk back from the end.
  size_t count = 0;
  for (size_t j = n; j > 0; j = from_[j]) count += lead_[j].len ? 3 : 1;
  size_t at = out.size();
  out.resize(at + count);
  for (size_t j = n, k = at + count; j > 0; j = from_[j]) {
    out[--k] = via_[j];
    if (lead_[j].len) {
      out[--k] = LzToken::literal(data[begin + from_[j] + lead_[j].len]);
      out[--k] = lead_[j];
    }
  }
  LzParseState s = state;
  for (size_t k = at; k < out.size(); ++k) s.apply(out[k]);
  end_state = s;
}

void LzOptimalParser::parse(LzHistory& h, BinaryTreeFinder& finder, size_t begin, size_t end,
                            const LzOptimalParams& pp, LzPrices& prices, bool have_prices, LzParseState& state,
                            std::vector<LzToken>& out) {
  if (begin >= end) return;
  collect(h, finder, begin, end, pp);
  if (!have_prices) prices.initial(h.data.data() + begin, end - begin);
  const size_t at = out.size();
  LzParseState end_state;
  block_prices_.assign(1, prices);
  block_starts_.assign(1, 0);
  int passes = std::max(1, pp.passes);
  for (int pass = 0; pass < passes; ++pass) {
    out.resize(at);
    // A rough pass only has to find prices for the next one.
    const bool rough = pass + 1 < passes && pp.rough_jump != 0;
    search(h, begin, end, rough ? pp.rough_jump : pp.jump, state, out, end_state, rough);
    // The blocks that the coder would make of this parse (found from estimates: as good
    // for pricing, and cheaper), each priced from its own symbols for the next pass.
    std::vector<size_t> cuts = split_blocks(out.data() + at, out.size() - at, pp.block_tokens, &block_hists_, true);
    const size_t blocks = cuts.size() - 1;
    block_prices_.resize(blocks);
    block_starts_.resize(blocks);
    size_t offset = 0;
    for (size_t b = 0; b < blocks; ++b) {
      block_starts_[b] = offset;
      for (size_t k = at + cuts[b]; k < at + cuts[b + 1]; ++k) offset += out[k].len;
      ++block_hists_[b].f[kSymEndBlock];
      block_prices_[b].from_histogram(block_hists_[b]);
    }
  }
  prices = block_prices_.back();
  state = end_state;
}
