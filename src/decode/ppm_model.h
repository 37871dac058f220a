// The context model of PPM blocks, shared by the decoder and the packer's encoder: both
// drive it with the same symbols, so it grows, runs out of arena memory and restarts at
// the same byte on both sides. The coders only choose the sub-range of each event.
//
// In the arena a context is one unit: state count (u16); then either the total frequency
// (u16) and the reference of its state array, or, with a single state, that state in
// place (6 bytes); then the reference of its suffix. A state is symbol (u8), frequency
// (u8) and successor (32-bit reference).
#pragma once

#include <cstring>

#include "decode/ppm_arena.h"
#include "platform/byte_order.h"
#include "platform/types.h"

struct PpmSee {
  uint16_t summ;
  uint8_t shift;
  uint8_t count;
};

namespace ppm_detail {
inline constexpr uint8_t kEscExpand[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
inline void swap_states(uint8_t* a, uint8_t* b) {
  uint8_t t[6];
  std::memcpy(t, a, 6);
  std::memcpy(a, b, 6);
  std::memcpy(b, t, 6);
}
}  // namespace ppm_detail

class PpmModel {
 public:
  static constexpr uint32_t kMaxOrder = 64;
  static constexpr uint32_t kFreqCap = 124;
  static constexpr uint32_t kBinTotal = 1u << 14;
  static constexpr uint32_t kSeePeriodBits = 7;

  // Context fields.
  static constexpr uint32_t kCount = 0, kTotal = 2, kStats = 4, kSuffix = 8, kOneState = 2;
  static constexpr uint32_t kStateSize = 6;

  static uint32_t rd32(const uint8_t* p) { return load_le32(p); }
  static void wr32(uint8_t* p, uint32_t v) { store_le32(p, v); }
  static uint32_t rd16(const uint8_t* p) { return load_le16(p); }
  static void wr16(uint8_t* p, uint32_t v) { store_le16(p, v); }

  uint8_t* ptr(uint32_t ref) { return arena.heap + ref; }
  uint32_t ref(const uint8_t* p) const { return static_cast<uint32_t>(p - arena.heap); }
  // A context or state array reference: above the text area, inside the arena.
  bool valid(uint32_t ref) const { return ref > arena.text && ref <= arena.heap_end; }

  // A fresh model of the given order (2 .. 64) in the current arena.
  void start_model(uint32_t order);
  void restart_model();

  // Events of one symbol. The coder sets `scale` where it decides; these update the
  // model and set sub_low / sub_high.
  void first_hit(uint8_t* ctx, uint8_t* p);    // the first state of a context with stats
  void later_hit(uint8_t* ctx, uint8_t* p);    // sub_low / sub_high set by the coder
  void first_escape(uint8_t* ctx, uint32_t n, uint32_t hi);
  // Single-state context: the probability slot (null when the context is broken).
  uint16_t* bin_slot(uint8_t* ctx);
  void bin_hit(uint8_t* ctx, uint16_t* bs);
  void bin_escape(uint8_t* ctx, uint16_t* bs);
  // Masked context with d unmasked states: the escape estimator, scale set to its mean
  // (null when the context is broken).
  PpmSee* see_for(uint8_t* ctx, uint32_t n, uint32_t d);
  // Collects the unmasked states of a context (at most d) and marks them as seen;
  // returns their count, hi = their sum.
  uint32_t collect(uint8_t* stats, uint32_t n, uint32_t d, uint8_t** out, uint32_t* hi);
  // A collected state p (run: the sum of the frequencies up to and including its own).
  void masked_hit(uint8_t* ctx, uint8_t* p, uint32_t run, PpmSee* see);
  // None of the collected states (hi: the sum of their frequencies).
  void masked_escape(uint8_t* const* ps, uint32_t k, uint32_t n, uint32_t hi, PpmSee* see);
  // After the symbol: move to the next context, learning. False when the model is broken.
  bool next_context();

  PpmArena arena;
  uint32_t cur_ctx = 0, top_ctx = 0, hit_state = 0;
  uint32_t masked_count = 0, esc_seed = 0, order_gap = 0, order_limit = 0;
  int32_t hit_run = 0, hit_run_start = 0;
  uint8_t mark_stamp = 0, last_hit = 0, prev_high_flag = 0;
  uint32_t sub_low = 0, sub_high = 0, scale = 0;
  uint8_t seen_mark[256];
  uint8_t see_row_of[256];
  uint8_t bin_col_of[256];
  uint8_t high_flag_of[256];
  uint16_t bin_prob[128][64];
  PpmSee see[25][16];
  PpmSee see_fallback;
  uint32_t restarts = 0;  // model restarts since the model started, for tests and tools

 private:
  void rescale();
  bool update_model();
  uint32_t create_successors(bool skip, uint8_t* p1);
};

// The per-symbol events are defined here so that the coders inline them.
inline void PpmModel::first_hit(uint8_t* ctx, uint8_t* p) {
  sub_low = 0;
  sub_high = p[1];
  last_hit = 2 * sub_high > scale;
  hit_run += last_hit;
  hit_state = ref(p);
  p[1] = static_cast<uint8_t>(p[1] + 4);
  wr16(ctx + kTotal, rd16(ctx + kTotal) + 4);
  if (p[1] > kFreqCap) rescale();
}

inline void PpmModel::later_hit(uint8_t* ctx, uint8_t* p) {
  last_hit = 0;
  hit_state = ref(p);
  p[1] = static_cast<uint8_t>(p[1] + 4);
  wr16(ctx + kTotal, rd16(ctx + kTotal) + 4);
  if (p[1] > p[1 - static_cast<int>(kStateSize)]) {
    ppm_detail::swap_states(p, p - kStateSize);
    hit_state -= kStateSize;
    if (p[1 - static_cast<int>(kStateSize)] > kFreqCap) rescale();
  }
}

inline void PpmModel::first_escape(uint8_t* ctx, uint32_t n, uint32_t hi) {
  // An escape is no hit either: the next single-state context must not see
  // the previous byte's last_hit.
  last_hit = 0;
  prev_high_flag = high_flag_of[ptr(hit_state)[0]];
  sub_low = hi;
  sub_high = scale;
  masked_count = n;
  const uint8_t* p = ptr(rd32(ctx + kStats));
  for (uint32_t i = 0; i < n; i++, p += kStateSize) seen_mark[p[0]] = mark_stamp;
  hit_state = 0;
}

inline uint16_t* PpmModel::bin_slot(uint8_t* ctx) {
  uint32_t suffix = rd32(ctx + kSuffix);
  if (!valid(suffix) || !hit_state) return nullptr;
  const uint8_t* s = ctx + kOneState;
  prev_high_flag = high_flag_of[ptr(hit_state)[0]];
  uint32_t col = last_hit + bin_col_of[(rd16(ptr(suffix) + kCount) - 1) & 255] + prev_high_flag +
                 2 * high_flag_of[s[0]] + ((hit_run >> 26) & 0x20);
  return &bin_prob[(s[1] - 1) & 127][col];
}

inline void PpmModel::bin_hit(uint8_t* ctx, uint16_t* bs) {
  uint8_t* s = ctx + kOneState;
  hit_state = ref(s);
  if (s[1] < 128) s[1]++;
  sub_low = 0;
  sub_high = *bs;
  *bs = static_cast<uint16_t>(*bs + 128 - ((*bs + 32) >> 7));
  last_hit = 1;
  hit_run++;
}

inline void PpmModel::bin_escape(uint8_t* ctx, uint16_t* bs) {
  sub_low = *bs;
  *bs = static_cast<uint16_t>(*bs - ((*bs + 32) >> 7));
  sub_high = kBinTotal;
  esc_seed = ppm_detail::kEscExpand[*bs >> 10];
  masked_count = 1;
  seen_mark[ctx[kOneState]] = mark_stamp;
  last_hit = 0;
  hit_state = 0;
}

inline PpmSee* PpmModel::see_for(uint8_t* ctx, uint32_t n, uint32_t d) {
  PpmSee* s;
  if (n == 256) {
    s = &see_fallback;
    scale = 1;
    return s;
  }
  uint32_t suffix = rd32(ctx + kSuffix);
  if (!valid(suffix)) return nullptr;
  int32_t wider = static_cast<int32_t>(rd16(ptr(suffix) + kCount)) - static_cast<int32_t>(n);
  s = &see[see_row_of[(d - 1) & 255]][(static_cast<int32_t>(d) < wider) + 2 * (rd16(ctx + kTotal) < 11 * n) +
                                      4 * (masked_count > d) + prev_high_flag];
  uint32_t r = s->summ >> s->shift;
  s->summ = static_cast<uint16_t>(s->summ - r);
  scale = r + (r == 0);
  return s;
}

// Marks every state it looks at as seen while collecting: a following escape needs
// exactly these marks, and a hit moves to a new stamp, which makes them stale (the
// stamp never wraps without the marks being cleared).
inline uint32_t PpmModel::collect(uint8_t* stats, uint32_t n, uint32_t d, uint8_t** out, uint32_t* hi) {
  uint32_t k = 0, sum = 0;
  const uint8_t stamp = mark_stamp;
  const uint8_t* end = stats + n * kStateSize;
  for (; stats != end; stats += kStateSize) {
    uint8_t sym = stats[0];
    if (seen_mark[sym] == stamp) continue;
    seen_mark[sym] = stamp;
    sum += stats[1];
    out[k++] = stats;
    if (k >= d) break;
  }
  *hi = sum;
  return k;
}

inline void PpmModel::masked_hit(uint8_t* ctx, uint8_t* p, uint32_t run, PpmSee* see) {
  sub_low = run - p[1];
  sub_high = run;
  if (see->shift < kSeePeriodBits && --see->count == 0) {
    see->summ = static_cast<uint16_t>(see->summ + see->summ);
    see->count = static_cast<uint8_t>(3 << see->shift++);
  }
  hit_state = ref(p);
  p[1] = static_cast<uint8_t>(p[1] + 4);
  wr16(ctx + kTotal, rd16(ctx + kTotal) + 4);
  if (p[1] > kFreqCap) rescale();
  mark_stamp++;
  hit_run = hit_run_start;
}

// The collected states (ps, k) are already marked by collect.
inline void PpmModel::masked_escape(uint8_t* const*, uint32_t, uint32_t n, uint32_t hi, PpmSee* see) {
  sub_low = hi;
  sub_high = scale;
  see->summ = static_cast<uint16_t>(see->summ + scale);
  masked_count = n;
}

inline bool PpmModel::next_context() {
  uint32_t successor = rd32(ptr(hit_state) + 2);
  if (order_gap == 0 && successor > arena.text) {
    cur_ctx = top_ctx = successor;
    return true;
  }
  if (!update_model()) return false;
  if (mark_stamp == 0) {
    mark_stamp = 1;
    std::memset(seen_mark, 0, sizeof seen_mark);
  }
  return true;
}
