// PPM block headers and the decoding of one byte. A byte is one function: the range
// decoder stays in registers, the model's per-symbol events are inlined into it, and a
// masked context is collected and marked in a single pass over its states.
#include "decode/ppm_decoder.h"

bool PpmDecoder::start_block(uint32_t* escape) {
  uint32_t flags = next_byte();
  uint32_t megabytes = 0;
  if (flags & 0x20) {
    megabytes = next_byte();
  } else if (model_.arena.size == 0) {
    return false;
  }
  if (flags & 0x40) *escape = next_byte();
  low_ = code_ = 0;
  range_ = 0xFFFFFFFF;
  for (int i = 0; i < 4; i++) code_ = code_ << 8 | next_byte();
  if (flags & 0x20) {
    uint32_t order = (flags & 0x1F) + 1;
    if (order > 16) order = 16 + (order - 16) * 3;
    if (order == 1) {
      model_.arena.free_arena();
      model_.cur_ctx = 0;
      return false;
    }
    model_.arena.start_arena((megabytes + 1) << 20);
    model_.start_model(order);
  }
  return model_.cur_ctx != 0;
}

// The range decoder's registers live in locals for the whole byte: the model's stores
// into the arena are byte stores that would otherwise force them back to memory.
int PpmDecoder::decode_byte() {
  PpmModel& m = model_;
  if (!m.valid(m.cur_ctx)) goto fail;
  {
    uint32_t low = low_, code = code_, range = range_;
    uint8_t* ctx = m.ptr(m.cur_ctx);
    uint32_t n = PpmModel::rd16(ctx + PpmModel::kCount);
    if (n != 1) {
      uint32_t stats = PpmModel::rd32(ctx + PpmModel::kStats);
      if (!m.valid(stats)) goto fail;
      uint8_t* p = m.ptr(stats);
      uint32_t scale = PpmModel::rd16(ctx + PpmModel::kTotal);
      m.scale = scale;
      range /= scale;
      if (range == 0) goto fail;
      uint32_t target = (code - low) / range;
      if (target >= scale) goto fail;
      uint32_t hi = p[1];
      if (target < hi) {
        m.first_hit(ctx, p);
      } else {
        if (!m.hit_state) goto fail;
        const uint8_t* end = p + n * PpmModel::kStateSize;
        for (;;) {
          p += PpmModel::kStateSize;
          if (p == end) {
            m.first_escape(ctx, n, hi);
            break;
          }
          hi += p[1];
          if (hi > target) {
            m.sub_low = hi - p[1];
            m.sub_high = hi;
            m.later_hit(ctx, p);
            break;
          }
        }
      }
    } else {
      uint16_t* bs = m.bin_slot(ctx);
      if (!bs) goto fail;
      range >>= 14;
      // count < bs, without the division: bs < 2^14 and range < 2^18 cannot overflow.
      if (code - low < *bs * range) {
        m.bin_hit(ctx, bs);
      } else {
        m.bin_escape(ctx, bs);
      }
    }
    low += range * m.sub_low;
    range *= m.sub_high - m.sub_low;
    while (!m.hit_state) {
      normalise(low, code, range);
      do {
        m.order_gap++;
        m.cur_ctx = PpmModel::rd32(m.ptr(m.cur_ctx) + PpmModel::kSuffix);
        if (!m.valid(m.cur_ctx)) goto fail;
      } while (PpmModel::rd16(m.ptr(m.cur_ctx) + PpmModel::kCount) == m.masked_count);
      ctx = m.ptr(m.cur_ctx);
      n = PpmModel::rd16(ctx + PpmModel::kCount);
      uint32_t stats = PpmModel::rd32(ctx + PpmModel::kStats);
      if (!m.valid(stats)) goto fail;
      uint32_t d = n - m.masked_count;
      PpmSee* see = m.see_for(ctx, n, d);
      if (!see) goto fail;
      uint8_t* ps[256];
      uint32_t hi;
      uint32_t k = m.collect(m.ptr(stats), n, d, ps, &hi);
      uint32_t scale = m.scale + hi;
      m.scale = scale;
      range /= scale;
      if (range == 0) goto fail;
      uint32_t target = (code - low) / range;
      if (target >= scale) goto fail;
      if (target < hi) {
        uint32_t run = 0, i = 0;
        for (;; i++) {
          run += ps[i][1];
          if (run > target) break;
        }
        m.masked_hit(ctx, ps[i], run, see);
      } else {
        m.masked_escape(ps, k, n, hi, see);
      }
      low += range * m.sub_low;
      range *= m.sub_high - m.sub_low;
    }
    int c = m.ptr(m.hit_state)[0];
    if (!m.next_context()) goto fail;
    normalise(low, code, range);
    low_ = low;
    code_ = code;
    range_ = range;
    return c;
  }
fail:
  // The model cannot continue until a header starts a new one.
  m.cur_ctx = 0;
  return -1;
}
