#include "encode/std_filters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "encode/filter_asm.h"
#include "encode/lz_encoder.h"
#include "encode/x86_filter.h"

namespace stdf {

namespace {

inline uint32_t load16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

struct Known {
  int type;
  size_t length;
  uint32_t crc;
};
constexpr Known kKnown[] = {{kIa64, 120, 0x3769893Fu}, {kRgb, 149, 0x1C2C5DC8u}, {kAudio, 216, 0xBC85E701u},
                            {kDelta, 29, 0x0E06077Du}};

// Code of the recognised length and CRC-32. A decoder runs its own routine for it; the
// program itself, should one interpret it, jumps past its end at once and so leaves the
// block as it is. The bits after the jump are free and solved for the CRC.
std::vector<uint8_t> build_code(int type) {
  if (type == kX86Call || type == kX86CallJump) return x86f::call_filter_code(type == kX86CallJump);
  for (const Known& k : kKnown) {
    if (k.type != type) continue;
    vmasm::Asm a;
    a.op(vmasm::JMP, vmasm::To(0xFFFF));
    const size_t used_bits = a.bits.bit_count();
    std::vector<uint8_t> code = a.code();
    code.resize(k.length, 0);
    std::vector<uint32_t> free_bits;
    for (size_t j = used_bits; j < (k.length - 1) * 8; ++j) free_bits.push_back(uint32_t((1 + j / 8) * 8 + (7 - j % 8)));
    if (!vmasm::solve_crc(code, free_bits, k.crc)) return {};
    return code;
  }
  return {};
}

// --- forward transforms -----------------------------------------------------------------

// The stream holds, channel after channel, the difference of each byte from the one
// before it in its channel (first byte of a channel against 0).
void delta_forward(const uint8_t* in, uint8_t* out, uint32_t n, uint32_t channels) {
  size_t s = 0;
  for (uint32_t c = 0; c < channels; ++c) {
    uint8_t prev = 0;
    for (uint32_t i = c; i < n; i += channels) {
      out[s++] = uint8_t(prev - in[i]);
      prev = in[i];
    }
  }
}

// Green is taken from red and blue, then each channel is predicted from the left, upper
// and upper-left pixels (stride = R0 - 3 bytes per row) and the differences are stored.
void rgb_forward(const uint8_t* in, uint8_t* out, uint32_t n, uint32_t r0, uint32_t pos_r) {
  std::vector<uint8_t> t(in, in + n);
  for (uint32_t i = pos_r; i + 2 < n; i += 3) {
    t[i] = uint8_t(t[i] - t[i + 1]);
    t[i + 2] = uint8_t(t[i + 2] - t[i + 1]);
  }
  const uint32_t width = r0 - 3;
  size_t s = 0;
  for (uint32_t c = 0; c < 3; ++c) {
    uint32_t prev = 0;
    for (uint32_t i = c; i < n; i += 3) {
      uint32_t predicted = prev;
      if (i >= width + 3) {
        const int up = t[i - width], up_left = t[i - width - 3];
        const int p0 = int(prev) + up - up_left;
        const int pa = std::abs(p0 - int(prev)), pb = std::abs(p0 - up), pc = std::abs(p0 - up_left);
        predicted = pa <= pb && pa <= pc ? prev : pb <= pc ? uint32_t(up) : uint32_t(up_left);
      }
      out[s++] = uint8_t(predicted - t[i]);
      prev = t[i];
    }
  }
}

// The decoder's adaptive predictor run forward: each stored byte is the one that makes
// the predictor produce the original sample byte.
void audio_forward(const uint8_t* in, uint8_t* out, uint32_t n, uint32_t channels) {
  size_t s = 0;
  for (uint32_t c = 0; c < channels; ++c) {
    int32_t prev = 0, prev_delta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    uint32_t dif[7] = {};
    uint32_t count = 0;
    for (uint32_t i = c; i < n; i += channels, ++count) {
      d3 = d2;
      d2 = prev_delta - d1;
      d1 = prev_delta;
      const uint32_t sum = uint32_t(8 * prev) + uint32_t(k1 * d1) + uint32_t(k2 * d2) + uint32_t(k3 * d3);
      const uint32_t pred = (sum >> 3) & 0xFF;
      const uint8_t cur = uint8_t(pred - in[i]);
      out[s++] = cur;
      const int32_t value = int32_t(pred) - int32_t(cur);
      prev_delta = int8_t(uint8_t(value - prev));
      prev = value;
      const int32_t d = int32_t(int8_t(cur)) * 8;
      dif[0] += uint32_t(std::abs(d));
      dif[1] += uint32_t(std::abs(d - d1));
      dif[2] += uint32_t(std::abs(d + d1));
      dif[3] += uint32_t(std::abs(d - d2));
      dif[4] += uint32_t(std::abs(d + d2));
      dif[5] += uint32_t(std::abs(d - d3));
      dif[6] += uint32_t(std::abs(d + d3));
      if (count % 32 == 0) {
        uint32_t best = 0;
        for (uint32_t k = 1; k < 7; ++k)
          if (dif[k] < dif[best]) best = k;
        std::memset(dif, 0, sizeof dif);
        switch (best) {
          case 1: if (k1 >= -16) --k1; break;
          case 2: if (k1 < 16) ++k1; break;
          case 3: if (k2 >= -16) --k2; break;
          case 4: if (k2 < 16) ++k2; break;
          case 5: if (k3 >= -16) --k3; break;
          case 6: if (k3 < 16) ++k3; break;
          default: break;
        }
      }
    }
  }
}

// Branch targets of IA-64 bundles become absolute (the bundle number is added).
void ia64_forward(uint8_t* b, uint32_t n, size_t file_pos) {
  static const uint8_t kMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
  if (n >= kInPlaceBlockLimit || n <= 21) return;
  uint32_t bundle = uint32_t(file_pos) >> 4;
  for (uint32_t p = 0; p < n - 21; p += 16, ++bundle) {
    const uint32_t tmpl = b[p] & 0x1F;
    if (tmpl < 16) continue;
    const uint32_t mask = kMasks[tmpl - 16];
    for (uint32_t k = 0; k < 3; ++k) {
      if (!(mask >> k & 1)) continue;
      const uint32_t pos = 41 * k + 5;
      auto get = [&](uint32_t q, uint32_t bits) { return (load32(b + p + q / 8) >> (q % 8)) & ((1u << bits) - 1); };
      if (get(pos + 37, 4) != 5) continue;
      const uint32_t q = pos + 13;
      const uint32_t v = (get(q, 20) + bundle) & 0xFFFFF;
      uint32_t w = load32(b + p + q / 8);
      w = (w & ~(0xFFFFFu << (q % 8))) | v << (q % 8);
      store32(b + p + q / 8, w);
    }
  }
}

// --- detection ------------------------------------------------------------------------

// Cuts [start, start + size) into blocks of whole units below limit.
void cut(std::vector<Use>& uses, size_t start, size_t size, uint32_t unit, uint32_t limit, int type, uint32_t r0,
         uint32_t r1 = 0) {
  const uint32_t step = (limit - 1) / unit * unit;
  if (step == 0) return;
  for (size_t at = 0; at < size; at += step) {
    uint32_t n = uint32_t(std::min<size_t>(step, size - at));
    if (n < 64) break;  // a short tail is not worth a record
    uses.push_back({start + at, n, type, r0, r1});
  }
}

// Uncompressed bitmaps with 24 or 32 bits per pixel: Rgb for 24-bit rows whose length is
// a multiple of 3 (the predictor reads the pixel above in the same colour channel), byte
// deltas per pixel otherwise.
bool plan_bitmap(const uint8_t* d, size_t size, std::vector<Use>& uses) {
  if (size < 54 || d[0] != 'B' || d[1] != 'M') return false;
  const uint32_t offset = load32(d + 10), header = load32(d + 14);
  if (header < 40 || offset < 14 + header || offset >= size) return false;
  const int32_t width = int32_t(load32(d + 18)), height = int32_t(load32(d + 22));
  const uint32_t planes = load16(d + 26), bpp = load16(d + 28), compression = load32(d + 30);
  if (planes != 1 || width <= 0 || height == 0 || (compression != 0 && compression != 3)) return false;
  if (bpp != 24 && bpp != 32) return false;
  const uint64_t stride = (uint64_t(width) * bpp / 8 + 3) & ~uint64_t(3);
  const uint64_t rows = uint64_t(height < 0 ? -int64_t(height) : height);
  const uint64_t pixels = std::min<uint64_t>(stride * rows, size - offset);
  if (pixels < 1024) return false;
  if (bpp == 24 && stride % 3 == 0 && stride + 3 < kCopyBlockLimit) {
    cut(uses, offset, size_t(pixels), uint32_t(stride), kCopyBlockLimit, kRgb, uint32_t(stride + 3), 0);
  } else {
    const uint32_t channels = bpp / 8;
    cut(uses, offset, size_t(pixels), channels, kCopyBlockLimit, kDelta, channels);
  }
  return !uses.empty();
}

// PCM wave files with 8, 16 or 24-bit samples: the audio predictor on each byte lane of
// a sample frame.
bool plan_wave(const uint8_t* d, size_t size, std::vector<Use>& uses) {
  if (size < 44 || std::memcmp(d, "RIFF", 4) != 0 || std::memcmp(d + 8, "WAVE", 4) != 0) return false;
  uint32_t align = 0, bits = 0, format = 0;
  for (size_t at = 12; at + 8 <= size;) {
    const uint32_t length = load32(d + at + 4);
    const size_t body = at + 8;
    if (std::memcmp(d + at, "fmt ", 4) == 0 && length >= 16 && body + 16 <= size) {
      format = load16(d + body);
      align = load16(d + body + 12);
      bits = load16(d + body + 14);
    } else if (std::memcmp(d + at, "data", 4) == 0) {
      if ((format != 1 && format != 0xFFFE) || align == 0 || align > 32 || (bits != 8 && bits != 16 && bits != 24))
        return false;
      const size_t n = std::min<size_t>(length, size - body);
      cut(uses, body, n, align, kCopyBlockLimit, kAudio, align);
      return !uses.empty();
    }
    if (length > size - body) return false;
    at = body + length + (length & 1);
  }
  return false;
}

// Executables for the IA-64 (their header names the machine 0x200).
bool plan_ia64(const uint8_t* d, size_t size, std::vector<Use>& uses) {
  if (size < 0x200 || d[0] != 'M' || d[1] != 'Z') return false;
  const uint32_t pe = load32(d + 0x3C);
  if (pe > size - 6 || std::memcmp(d + pe, "PE\0\0", 4) != 0 || load16(d + pe + 4) != 0x200) return false;
  cut(uses, 0, size, 16, kInPlaceBlockLimit, kIa64, 0);
  return !uses.empty();
}

// Bytes of LZ coding at a fast level: the measure of the trial codings.
size_t lz_cost(const uint8_t* data, size_t size) {
  LzEncoder lz(2);
  lz.set_x86_filter(LzEncoder::X86Filter::kOff);
  std::vector<uint8_t> out;
  lz.encode_file(data, size, false, false, out);
  return out.size();
}

// Order-0 entropy in bits per byte of a histogram over n bytes.
double entropy(const uint32_t* count, size_t n) {
  double bits = 0;
  for (int i = 0; i < 256; ++i)
    if (count[i]) bits -= double(count[i]) * std::log2(double(count[i]) / double(n));
  return bits / double(n);
}

// Tables of fixed-size records and interleaved samples: the byte differences at some
// distance k (the record size) are much more predictable than the bytes themselves.
bool plan_records(const uint8_t* d, size_t size, int level, std::vector<Use>& uses) {
  if (size < 4096 || level < 2) return false;
  const size_t n = std::min<size_t>(size, 1 << 16);
  const uint8_t* s = d + (size - n) / 2;
  uint32_t count[256] = {};
  for (size_t i = 0; i < n; ++i) count[s[i]]++;
  const double raw = entropy(count, n);
  if (raw < 1.0 || raw > 7.9) return false;  // nearly constant, or noise
  double best = raw * 0.75;
  uint32_t channels = 0;
  for (uint32_t k = 1; k <= 16; ++k) {
    std::memset(count, 0, sizeof count);
    for (size_t i = k; i < n; ++i) count[uint8_t(s[i] - s[i - k])]++;
    const double e = entropy(count, n - k);
    if (e < best - 0.05) {
      best = e;
      channels = k;
    }
  }
  if (!channels) return false;
  // Only when coding says so: text and code can have regular differences too.
  const size_t t = std::min<size_t>(size, 1 << 18);
  const uint8_t* ts = d + (size - t) / 2;
  std::vector<Use> trial;
  cut(trial, 0, t, channels, kCopyBlockLimit, kDelta, channels);
  if (trial.empty()) return false;
  std::vector<uint8_t> filtered = apply(ts, t, trial);
  if (lz_cost(filtered.data(), t) * 100 > lz_cost(ts, t) * 94) return false;
  cut(uses, 0, size, channels, kCopyBlockLimit, kDelta, channels);
  return !uses.empty();
}

bool plan_x86(const uint8_t* d, size_t size, int level, std::vector<Use>& uses) {
  std::vector<x86f::Block> calls = x86f::plan_blocks(d, size, false);
  if (calls.empty()) return false;
  int type = kX86Call;
  if (level >= 2) {
    // Calls alone, or calls and jumps: whichever codes the first blocks smaller.
    size_t t = 0;
    std::vector<Use> a, b;
    for (const x86f::Block& k : calls) {
      if (t >= (size_t(1) << 19)) break;
      a.push_back({k.start, k.length, kX86Call});
      b.push_back({k.start, k.length, kX86CallJump});
      t = k.start + k.length;
    }
    std::vector<uint8_t> fa = apply(d, t, a), fb = apply(d, t, b);
    if (lz_cost(fb.data(), t) < lz_cost(fa.data(), t)) type = kX86CallJump;
  }
  std::vector<x86f::Block> blocks = type == kX86Call ? calls : x86f::plan_blocks(d, size, true);
  for (const x86f::Block& k : blocks) uses.push_back({k.start, k.length, type});
  return !uses.empty();
}

}  // namespace

int register_count(int type) { return type == kRgb ? 2 : type == kDelta || type == kAudio ? 1 : 0; }

const std::vector<uint8_t>& filter_code(int type) {
  static const std::vector<uint8_t> none;
  static const std::vector<uint8_t> codes[7] = {none,           build_code(1), build_code(2), build_code(3),
                                                build_code(4), build_code(5), build_code(6)};
  return type >= 1 && type <= 6 ? codes[type] : none;
}

void forward(const Use& use, const uint8_t* in, uint8_t* out, size_t file_pos) {
  const uint32_t n = use.length;
  switch (use.type) {
    case kX86Call:
    case kX86CallJump:
      std::memcpy(out, in, n);
      x86f::encode_calls(out, n, uint32_t(file_pos), use.type == kX86CallJump);
      break;
    case kIa64:
      std::memcpy(out, in, n);
      ia64_forward(out, n, file_pos);
      break;
    case kDelta:
      if (n >= kCopyBlockLimit || int32_t(use.r0) <= 0) std::memcpy(out, in, n);
      else delta_forward(in, out, n, use.r0);
      break;
    case kRgb:
      if (n >= kCopyBlockLimit || use.r0 < 3 || int32_t(use.r1) < 0) std::memcpy(out, in, n);
      else rgb_forward(in, out, n, use.r0, use.r1);
      break;
    case kAudio:
      if (n >= kCopyBlockLimit) std::memcpy(out, in, n);
      else audio_forward(in, out, n, use.r0);
      break;
    default:
      std::memcpy(out, in, n);
      break;
  }
}

std::vector<uint8_t> apply(const uint8_t* data, size_t size, const std::vector<Use>& uses) {
  std::vector<uint8_t> out(data, data + size);
  for (const Use& u : uses) {
    if (u.start + u.length > size) continue;
    forward(u, data + u.start, out.data() + u.start, u.start);
  }
  return out;
}

std::vector<Use> plan(const uint8_t* data, size_t size, int level) {
  std::vector<Use> uses;
  if (plan_bitmap(data, size, uses) || plan_wave(data, size, uses) || plan_ia64(data, size, uses)) return uses;
  uses.clear();
  std::vector<Use> x86, records;
  plan_x86(data, size, level, x86);
  const bool executable = size >= 4 && ((data[0] == 'M' && data[1] == 'Z') || std::memcmp(data, "\x7f" "ELF", 4) == 0);
  if (!x86.empty() && (executable || level < 2)) return x86;
  plan_records(data, size, level, records);
  if (x86.empty()) return records;
  // Call-like bytes outside an executable: the filter has to earn its place on a sample.
  const size_t t = std::min<size_t>(size, size_t(1) << 19);
  std::vector<Use> head;
  for (const Use& u : x86)
    if (u.start + u.length <= t) head.push_back(u);
  std::vector<uint8_t> filtered = apply(data, t, head);
  const size_t with = lz_cost(filtered.data(), t), without = lz_cost(data, t);
  if (!records.empty()) {
    std::vector<Use> rh;
    for (const Use& u : records)
      if (u.start + u.length <= t) rh.push_back(u);
    std::vector<uint8_t> fr = apply(data, t, rh);
    if (lz_cost(fr.data(), t) < std::min(with, without)) return records;
  }
  return with * 100 < without * 98 ? x86 : std::vector<Use>();
}

}  // namespace stdf
