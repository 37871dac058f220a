// Small files of the kinds an installer carries, made in the test: text, 32-bit x86 code,
// bitmaps, wave files, record tables, IA-64 code and already-compressed data.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lz_ppm_data.h"

namespace corpus {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
  for (int k = 0; k < 4; ++k) b.push_back(uint8_t(v >> (8 * k)));
}

// An uncompressed bitmap of width x height pixels with smooth gradients and a little noise.
inline Bytes bitmap(int width, int height, int bpp, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  const uint32_t stride = (uint32_t(width) * uint32_t(bpp) / 8 + 3) & ~3u;
  Bytes pixels;
  for (int y = 0; y < height; ++y) {
    Bytes row;
    for (int x = 0; x < width; ++x) {
      row.push_back(uint8_t(x * 2 + y + rng() % 3));
      row.push_back(uint8_t(y * 3 + int(20 * std::sin(x / 9.0))));
      row.push_back(uint8_t(x + y * 2 + rng() % 2));
      if (bpp == 32) row.push_back(255);
    }
    row.resize(stride, 0);
    pixels.insert(pixels.end(), row.begin(), row.end());
  }
  Bytes b = {'B', 'M'};
  put32(b, 54 + uint32_t(pixels.size()));
  put32(b, 0);
  put32(b, 54);
  put32(b, 40);
  put32(b, uint32_t(width));
  put32(b, uint32_t(height));
  put16(b, 1);
  put16(b, uint32_t(bpp));
  put32(b, 0);
  put32(b, uint32_t(pixels.size()));
  put32(b, 2835);
  put32(b, 2835);
  put32(b, 0);
  put32(b, 0);
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

// A PCM wave file: two tones per channel and some noise.
inline Bytes wave(size_t frames, int channels, int bits, uint32_t seed = 2) {
  std::mt19937 rng(seed);
  const uint32_t align = uint32_t(channels * bits / 8);
  Bytes data;
  for (size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      int v = int(6000 * std::sin(double(i) / (17.0 + 5 * c)) + 2000 * std::sin(double(i) / 5.3)) + int(rng() % 300) - 150;
      if (bits == 8) data.push_back(uint8_t(128 + v / 256));
      else if (bits == 16) put16(data, uint32_t(v));
      else {
        data.push_back(uint8_t(rng()));
        put16(data, uint32_t(v));
      }
    }
  }
  Bytes b = {'R', 'I', 'F', 'F'};
  put32(b, uint32_t(36 + data.size()));
  for (char c : std::string("WAVEfmt ")) b.push_back(uint8_t(c));
  put32(b, 16);
  put16(b, 1);
  put16(b, uint32_t(channels));
  put32(b, 44100);
  put32(b, 44100 * align);
  put16(b, align);
  put16(b, uint32_t(bits));
  for (char c : std::string("data")) b.push_back(uint8_t(c));
  put32(b, uint32_t(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// x86-like code: short instructions between relative calls to a few hundred functions
// and jumps, behind an executable header.
inline Bytes x86_code(size_t size, uint32_t seed = 3) {
  std::mt19937 rng(seed);
  static const uint8_t kOps[] = {0x8B, 0x89, 0x55, 0x5D, 0xC3, 0x83, 0x45, 0xEC, 0x04, 0x00, 0xFF, 0x50, 0x6A, 0x8D};
  std::vector<uint32_t> targets(300);
  for (uint32_t& t : targets) t = rng() % uint32_t(size);
  Bytes b = {'M', 'Z'};
  b.resize(0x40, 0);
  while (b.size() < size) {
    const uint32_t k = rng() % 100;
    if (k < 12) {
      const int32_t rel = int32_t(targets[rng() % targets.size()]) - int32_t(b.size() + 5);
      b.push_back(0xE8);
      put32(b, uint32_t(rel));
    } else if (k < 16) {
      b.push_back(0xE9);
      put32(b, uint32_t(int32_t(rng() % 4000) - 2000));
    } else {
      b.push_back(kOps[rng() % sizeof kOps]);
    }
  }
  b.resize(size);
  return b;
}

// Fixed-size records of slowly changing numbers.
inline Bytes records(size_t count) {
  Bytes b;
  for (size_t i = 0; i < count; ++i) {
    put32(b, uint32_t(100000 + i * 7));
    put32(b, uint32_t((i * i) & 0xFFFF));
    put16(b, uint32_t(i / 3));
    put16(b, 0x4000);
  }
  return b;
}

// An IA-64 executable: a header naming the machine 0x200, then bundles with branches.
inline Bytes ia64_code(size_t size, uint32_t seed = 4) {
  std::mt19937 rng(seed);
  Bytes b(size, 0);
  b[0] = 'M';
  b[1] = 'Z';
  b[0x3C] = 0x80;
  std::memcpy(b.data() + 0x80, "PE\0\0", 4);
  b[0x84] = 0x00;
  b[0x85] = 0x02;
  for (size_t p = 0x200; p + 16 <= size; p += 16) {
    for (size_t k = 0; k < 16; ++k) b[p + k] = uint8_t(rng() % 4 ? rng() % 16 : rng());
    b[p] = uint8_t((b[p] & 0xE0) | (16 + rng() % 16));
  }
  return b;
}

}  // namespace corpus
