// The PPM context model: start, restart, symbol events, rescaling and learning.
#include "decode/ppm_model.h"

namespace {

// The state of `sym` among the n states at p (the first one is always looked at), or
// null.
inline uint8_t* find_state(uint8_t* p, uint32_t n, uint8_t sym) {
  if (p[0] == sym) return p;
  const uint8_t* end = p + n * PpmModel::kStateSize;
  for (p += PpmModel::kStateSize; p < end; p += PpmModel::kStateSize) {
    if (p[0] == sym) return p;
  }
  return nullptr;
}

constexpr uint16_t kBinEscSeed[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

}  // namespace

void PpmModel::start_model(uint32_t order) {
  mark_stamp = 1;
  order_limit = order;
  restart_model();
  restarts = 0;
  // Indexed in bin_slot by the suffix's state count less one: a suffix with 1 state gives 0, with
  // 2 gives 2, with 3 to 11 gives 4, with more gives 6.
  bin_col_of[0] = 0;
  bin_col_of[1] = 2;
  std::memset(bin_col_of + 2, 4, 9);
  std::memset(bin_col_of + 11, 6, 256 - 11);
  for (int i = 0; i < 3; i++) see_row_of[i] = static_cast<uint8_t>(i);
  // Indices 0 to 2 get rows 0 to 2, then row 3 takes one index, row 4 two, row 5 three and so on;
  // 22 such groups cover indices 3 to 255, so the highest row is 24, within the 25 rows of see.
  for (int i = 3, m = 3, left = 1, step = 1; i < 256; i++) {
    see_row_of[i] = static_cast<uint8_t>(m);
    if (--left == 0) {
      left = ++step;
      m++;
    }
  }
  // Symbols below 64 add 0 and the rest 8; the bin_slot column, last_hit (0-1) + class (0-6) +
  // prev flag (0-8) + twice the flag (0-16) + hit_run's sign (0-32), therefore stays below 64.
  std::memset(high_flag_of, 0, 64);
  std::memset(high_flag_of + 64, 8, 256 - 64);
  see_fallback.summ = 0;
  see_fallback.count = 0;
  see_fallback.shift = kSeePeriodBits;
}

void PpmModel::restart_model() {
  restarts++;
  std::memset(seen_mark, 0, sizeof seen_mark);
  arena.lay_out();
  // Order 6 gives -7, order 12 and above -13; while hit_run is negative, bin_slot picks columns 32
  // to 63.
  hit_run_start = -static_cast<int32_t>(order_limit < 12 ? order_limit : 12) - 1;
  cur_ctx = top_ctx = arena.alloc_context();
  uint8_t* c = ptr(cur_ctx);
  wr32(c + kSuffix, 0);
  order_gap = order_limit;
  wr16(c + kCount, 256);
  wr16(c + kTotal, 257);
  // A unit holds two 6-byte states, so 128 units hold all 256 symbols.
  uint32_t stats = arena.alloc_units(128);
  wr32(c + kStats, stats);
  uint8_t* p = ptr(stats);
  for (int i = 0; i < 256; i++, p += kStateSize) {
    p[0] = static_cast<uint8_t>(i);
    p[1] = 1;
    wr32(p + 2, 0);
  }
  hit_state = stats;
  hit_run = hit_run_start;
  last_hit = 0;
  for (int i = 0; i < 128; i++) {
    for (int k = 0; k < 8; k++) {
      // Each seed k fills columns k, k+8, ..., k+56, so the start value depends only on the low
      // three column bits; it rises toward kBinTotal as row i grows.
      uint16_t v = static_cast<uint16_t>(kBinTotal - kBinEscSeed[k] / (i + 2));
      for (int m = 0; m < 64; m += 8) bin_prob[i][k + m] = v;
    }
  }
  for (int i = 0; i < 25; i++) {
    // summ >> shift, the mean see_for hands out, starts at 5i + 10: 10 for row 0.
    for (int k = 0; k < 16; k++) see[i][k] = {static_cast<uint16_t>((5 * i + 10) << 3), 3, 4};
  }
}

void PpmModel::rescale() {
  uint8_t* ctx = ptr(cur_ctx);
  uint32_t n = rd16(ctx + kCount);
  uint32_t stats = rd32(ctx + kStats);
  uint8_t* first = ptr(stats);
  uint8_t* p = ptr(hit_state);
  // Bubbles the hit state to the front; the states before it each move one slot back.
  for (; p != first; p -= kStateSize) ppm_detail::swap_states(p, p - kStateSize);
  first[1] = static_cast<uint8_t>(first[1] + 4);
  uint32_t total = rd16(ctx + kTotal) + 4;
  // After every old frequency is subtracted, esc is the part of the total that no state holds.
  int32_t esc = static_cast<int32_t>(total) - first[1];
  // Halving rounds up while order_gap is not zero and down at 0, where frequency-1 states drop.
  // E.g. frequencies 126, 10, 1 with total 143 become 130 and 147, esc 6, then 65, 5, 0.
  uint32_t adder = order_gap != 0;
  first[1] = static_cast<uint8_t>((first[1] + adder) >> 1);
  total = first[1];
  for (uint32_t i = 1; i < n; i++) {
    p = first + i * kStateSize;
    esc -= p[1];
    p[1] = static_cast<uint8_t>((p[1] + adder) >> 1);
    total += p[1];
    // Keeps the array sorted by falling frequency after the rounding.
    if (p[1] > p[1 - static_cast<int>(kStateSize)]) {
      uint8_t t[6];
      std::memcpy(t, p, 6);
      uint8_t* q = p;
      do {
        std::memcpy(q, q - kStateSize, 6);
        q -= kStateSize;
      } while (q != first && t[1] > q[1 - static_cast<int>(kStateSize)]);
      std::memcpy(q, t, 6);
    }
  }
  uint32_t count = n;
  // Zeros can only sit at the sorted tail, and each dropped state adds 1 to esc: the example gives
  // esc 7 and count 2.
  if (first[(n - 1) * kStateSize + 1] == 0) {
    uint32_t zeros = 0;
    while (zeros < n - 1 && first[(n - 1 - zeros) * kStateSize + 1] == 0) zeros++;
    esc += static_cast<int32_t>(zeros);
    count = n - zeros;
    wr16(ctx + kCount, count);
    // With one state left, it moves into the context, halved (rounding up) as often as esc must
    // halve to reach 1 or less.
    if (count == 1) {
      uint8_t t[6];
      std::memcpy(t, first, 6);
      do {
        t[1] = static_cast<uint8_t>(t[1] - (t[1] >> 1));
        esc >>= 1;
      } while (esc > 1);
      arena.free_units(stats, (n + 1) >> 1);
      std::memcpy(ctx + kOneState, t, 6);
      hit_state = cur_ctx + kOneState;
      return;
    }
  }
  // The total is the new frequencies plus esc halved, rounding up: 70 + 4 = 74 in the example,
  // whose 2 units shrink to 1.
  total += static_cast<uint32_t>(esc - (esc >> 1));
  wr16(ctx + kTotal, total);
  uint32_t n0 = (n + 1) >> 1, n1 = (count + 1) >> 1;
  if (n0 != n1) {
    stats = arena.shrink_units(stats, n0, n1);
    wr32(ctx + kStats, stats);
  }
  hit_state = stats;
}

// Walks suffixes collecting each state of the hit symbol whose successor is still the text
// reference up, until one points elsewhere; that context becomes the suffix of a chain of new
// single-state contexts, one per collected state. Returns the longest new context, or 0 when a
// search fails, more than kMaxOrder states collect or allocation fails.
uint32_t PpmModel::create_successors(bool skip, uint8_t* p1) {
  uint8_t* hs = ptr(hit_state);
  uint8_t sym = hs[0];
  uint32_t up = rd32(hs + 2);
  uint32_t pc = cur_ctx;
  uint8_t* list[kMaxOrder];
  uint32_t k = 0;
  uint8_t* p;
  if (!skip) {
    list[k++] = hs;
    if (!rd32(ptr(pc) + kSuffix)) goto built;
  }
  if (p1) {
    p = p1;
    pc = rd32(ptr(pc) + kSuffix);
    goto entry;
  }
  do {
    pc = rd32(ptr(pc) + kSuffix);
    if (rd16(ptr(pc) + kCount) != 1) {
      uint32_t n = rd16(ptr(pc) + kCount);
      p = find_state(ptr(rd32(ptr(pc) + kStats)), n, sym);
      if (!p) return 0;
    } else {
      p = ptr(pc) + kOneState;
    }
  entry:
    if (rd32(p + 2) != up) {
      pc = rd32(p + 2);
      break;
    }
    if (k >= kMaxOrder) return 0;
    list[k++] = p;
  } while (rd32(ptr(pc) + kSuffix));
built:
  if (k == 0) return pc;
  uint8_t u[6];
  u[0] = *ptr(up);
  wr32(u + 2, up + 1);
  {
    uint8_t* c = ptr(pc);
    uint32_t n = rd16(c + kCount);
    if (n != 1) {
      if (pc <= arena.text) return 0;
      p = find_state(ptr(rd32(c + kStats)), n, u[0]);
      if (!p) return 0;
      // cf is the next text symbol's count in pc less one, s0 the rest of the total less one per
      // state: cf 3, s0 10 gives 2; cf 10, s0 4 gives 1 + 31/8 = 4.
      uint32_t cf = p[1] - 1u;
      uint32_t s0 = rd16(c + kTotal) - n - cf;
      u[1] = static_cast<uint8_t>(1 + (2 * cf <= s0 ? (5 * cf > s0) : (2 * cf + 3 * s0 - 1) / (2 * s0)));
    } else {
      u[1] = c[kOneState + 1];
    }
  }
  // list[--k] runs from the state nearest pc to the hit state, so each new context is the suffix
  // of the next.
  do {
    uint32_t nc = arena.alloc_context();
    if (!nc) return 0;
    uint8_t* c = ptr(nc);
    wr16(c + kCount, 1);
    std::memcpy(c + kOneState, u, 6);
    wr32(c + kSuffix, pc);
    wr32(list[--k] + 2, nc);
    pc = nc;
  } while (k);
  return pc;
}

// Learns the symbol of hit_state. False only when the model is inconsistent.
bool PpmModel::update_model() {
  uint8_t fs[6];
  std::memcpy(fs, ptr(hit_state), 6);
  uint32_t fs_successor = rd32(fs + 2);
  uint8_t* p = nullptr;
  uint8_t* cur = ptr(cur_ctx);
  uint32_t pc = rd32(cur + kSuffix);
  // While the symbol is rare here (below 31), its suffix state gains too: +2 below 115 with a step
  // forward in an array, +1 up to 32 in a single state; otherwise p stays null and
  // create_successors searches.
  if (fs[1] < kFreqCap / 4 && pc) {
    uint8_t* c = ptr(pc);
    uint32_t n = rd16(c + kCount);
    if (n != 1) {
      p = ptr(rd32(c + kStats));
      if (p[0] != fs[0]) {
        p = find_state(p, n, fs[0]);
        if (!p) return false;
        if (p[1] >= p[1 - static_cast<int>(kStateSize)]) {
          ppm_detail::swap_states(p, p - kStateSize);
          p -= kStateSize;
        }
      }
      if (p[1] < kFreqCap - 9) {
        p[1] = static_cast<uint8_t>(p[1] + 2);
        wr16(c + kTotal, rd16(c + kTotal) + 2);
      }
    } else {
      p = c + kOneState;
      if (p[1] < 32) p[1]++;
    }
  }
  uint32_t successor;
  if (order_gap == 0) {
    uint32_t s = create_successors(true, p);
    wr32(ptr(hit_state) + 2, s);
    cur_ctx = top_ctx = s;
    if (!s) goto restart;
    return true;
  }
  *ptr(arena.text) = fs[0];
  // The symbol is appended to the text; a text area reaching area_floor restarts the model.
  successor = ++arena.text;
  if (arena.text >= arena.area_floor) goto restart;
  if (fs_successor) {
    if (fs_successor <= arena.text) {
      fs_successor = create_successors(false, p);
      if (!fs_successor) goto restart;
    }
    // At order_gap 0 the new states point to the real successor context, and the text byte is
    // taken back unless top_ctx is cur_ctx.
    if (--order_gap == 0) {
      successor = fs_successor;
      if (top_ctx != cur_ctx) arena.text--;
    }
  } else {
    // With no successor yet, the state points into the text and the next symbol stays in this
    // context.
    wr32(ptr(hit_state) + 2, successor);
    fs_successor = cur_ctx;
  }
  {
    // Every context from top_ctx down to cur_ctx, exclusive, escaped this symbol and gets a new
    // state for it.
    uint32_t ns = rd16(cur + kCount);
    uint32_t s0 = rd16(cur + kTotal) - ns - (fs[1] - 1u);
    for (pc = top_ctx; pc != cur_ctx; pc = rd32(ptr(pc) + kSuffix)) {
      uint8_t* c = ptr(pc);
      uint32_t ns1 = rd16(c + kCount);
      uint32_t total;
      if (ns1 != 1) {
        // An even count fills its units, so the array grows by one unit first.
        if ((ns1 & 1) == 0) {
          if (ns1 >= 256) return false;
          uint32_t stats = arena.expand_units(rd32(c + kStats), ns1 >> 1);
          if (!stats) goto restart;
          wr32(c + kStats, stats);
        }
        total = rd16(c + kTotal);
        total += (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (total <= 8 * ns1));
      } else {
        uint32_t stats = arena.alloc_units(1);
        if (!stats) goto restart;
        uint8_t* q = ptr(stats);
        std::memcpy(q, c + kOneState, 6);
        wr32(c + kStats, stats);
        q[1] = q[1] < kFreqCap / 4 - 1 ? static_cast<uint8_t>(q[1] * 2) : static_cast<uint8_t>(kFreqCap - 4);
        total = q[1] + esc_seed + (ns > 3);
      }
      // Frequency 4, total 20, s0 30 gives cf 208 and sf 50, so the new state gets 3 and the total
      // 23.
      uint32_t cf = 2 * fs[1] * (total + 6);
      uint32_t sf = s0 + total;
      if (cf < 6 * sf) {
        cf = 1 + (cf > sf) + (cf >= 4 * sf);
        total += 3;
      } else {
        cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
        total += cf;
      }
      wr16(c + kTotal, total);
      uint8_t* q = ptr(rd32(c + kStats)) + ns1 * kStateSize;
      q[0] = fs[0];
      q[1] = static_cast<uint8_t>(cf);
      wr32(q + 2, successor);
      wr16(c + kCount, ns1 + 1);
    }
  }
  top_ctx = cur_ctx = fs_successor;
  return true;
// A restart is no failure: mark_stamp 0 tells next_context to reset the stamps to 1.
restart:
  restart_model();
  mark_stamp = 0;
  return true;
}

