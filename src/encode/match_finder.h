// Sliding history of the encoder and the two match finders that index it: hash chains
// (fast levels) and binary trees (near-optimal levels).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "encode/lz_format.h"

// Bytes the encoder reads but does not own.
struct LzBytes {
  const uint8_t* ptr = nullptr;
  size_t len = 0;
  LzBytes() = default;
  LzBytes(const uint8_t* p, size_t n) : ptr(p), len(n) {}
  LzBytes(const std::vector<uint8_t>& v) : ptr(v.data()), len(v.size()) {}  // NOLINT: a view of v
  const uint8_t* data() const { return ptr; }
  size_t size() const { return len; }
  uint8_t operator[](size_t i) const { return ptr[i]; }
};

// The bytes of the stream that matches may refer to, followed by the data being coded.
// Positions are indexes into `data`; matches never reach before `stream_begin` (the start
// of the current stream) nor further back than the largest distance.
struct LzHistory {
  LzBytes data;
  size_t stream_begin = 0;

  // Lowest position a match at pos may refer to.
  size_t limit(size_t pos) const {
    size_t far = pos > lzf::kMaxDistance ? pos - lzf::kMaxDistance : 0;
    return far > stream_begin ? far : stream_begin;
  }
  // Number of equal bytes at a and b (a < b), at most max.
  uint32_t common(size_t a, size_t b, uint32_t max) const { return common_bytes(data.data() + a, data.data() + b, max); }

  // Eight bytes at a time (the targets are little-endian).
  static uint32_t common_bytes(const uint8_t* p, const uint8_t* q, uint32_t max) {
    uint32_t n = 0;
    while (n + 8 <= max) {
      uint64_t x, y;
      std::memcpy(&x, p + n, 8);
      std::memcpy(&y, q + n, 8);
      if (x != y) return n + uint32_t(__builtin_ctzll(x ^ y) >> 3);
      n += 8;
    }
    while (n < max && p[n] == q[n]) ++n;
    return n;
  }
};

struct LzMatch {
  uint32_t len;
  uint32_t dist;
};

// Hash chains over 3-byte prefixes, plus a table of the last position of every 2-byte
// prefix for short matches.
class HashChainFinder {
 public:
  HashChainFinder();
  // Starts a new history of `size` bytes: every position recorded so far is forgotten
  // (without clearing the tables, which would cost more than a small history). A new
  // finder may skip it for its first history.
  void start(size_t size);
  // Records pos (at least 3 bytes must follow it in the history).
  void insert(const LzHistory& h, size_t pos);
  static constexpr size_t kMinInsert = 3;
  // Longest match at pos with at most max_len bytes, trying `depth` candidates; prefers
  // the nearer of equally long ones. A match must be at least as long as the distance
  // needs. Returns len 0 when there is none. Does not insert pos.
  LzMatch find(const LzHistory& h, size_t pos, uint32_t max_len, int depth, uint32_t nice) const;
  // Nearest earlier position with the same two bytes as pos, or SIZE_MAX.
  size_t last_pair(const LzHistory& h, size_t pos) const;

 private:
  static constexpr int kHashBits = 18;
  std::vector<uint32_t> head_;   // position + 1, 0 = none
  std::vector<uint32_t> chain_;  // by position modulo the window
  std::vector<uint32_t> pair_;   // 65536 entries, position + 1
  // The tables hold positions counted from the first history's start: entries below
  // origin_ belong to earlier histories and count as empty.
  size_t origin_ = 0;
  size_t last_size_ = 0;
};

// The fastest level's finder: buckets of the two latest positions per 4-byte hash (twice the
// buckets of four ways: about 1% larger output for a tenth less work), the whole table small
// enough to stay in the processor's cache (256 KB). No chains: a search costs one bucket
// and the candidates' bytes.
class FastFinder {
 public:
  static constexpr int kWays = 2;
  FastFinder();
  // Starts a history of `size` bytes (less than 4 GB): positions recorded before are gone.
  void start(size_t size);
  // Reads the two positions recorded for the four bytes at p into c0 and c1 (latest
  // first; SIZE_MAX for an empty way), then records pos in their place.
  void exchange(const uint8_t* p, size_t pos, size_t& c0, size_t& c1) {
    static_assert(kWays == 2, "the search reads both ways at once");
    uint32_t* b = &table_[size_t(hash(p)) * kWays];
    const uint32_t old0 = b[0];
    // An empty way holds 0: minus one it wraps to SIZE_MAX.
    c0 = size_t(old0) - 1;
    c1 = size_t(b[1]) - 1;
    b[0] = uint32_t(pos) + 1;
    b[1] = old0;
  }
  // Records pos (the four bytes at p) without a search.
  void insert(const uint8_t* p, size_t pos) { push(&table_[size_t(hash(p)) * kWays], pos); }
  // Bytes that must follow a position for insert and exchange.
  static constexpr size_t kMinInsert = 4;

 private:
  static constexpr int kHashBits = 15;
  static uint32_t hash(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return (v * 2654435761u) >> (32 - kHashBits);
  }
  void push(uint32_t* b, size_t pos) {
    for (int k = kWays - 1; k > 0; --k) b[k] = b[k - 1];
    b[0] = uint32_t(pos) + 1;
  }
  // Per bucket: positions + 1 in the current history, 0 = none. Emptied by start: at
  // 256 KB that costs less than telling older histories' entries apart on every probe.
  std::vector<uint32_t> table_;
};

// Binary search trees over 4-byte hash buckets, and the latest position of every 3-byte
// hash for the 3-byte matches (only near ones can be coded). Searching a position also
// inserts it.
class BinaryTreeFinder {
 public:
  BinaryTreeFinder();
  // As HashChainFinder::start.
  void start(size_t size);
  // Finds matches at pos with lengths up to max_len and inserts pos. Writes matches of
  // strictly increasing length to out (at most kMaxOut) and returns their count. A 2-byte
  // match at a distance up to 256 is reported first when there is one.
  static constexpr int kMaxOut = 40;
  int find_insert(const LzHistory& h, size_t pos, uint32_t max_len, int depth, uint32_t nice, LzMatch* out);
  // Inserts pos without reporting matches.
  void skip(const LzHistory& h, size_t pos, uint32_t max_len, int depth, uint32_t nice);
  // Hints for a position searched soon (at least 4 bytes must follow it): prefetch_head
  // a few positions ahead, prefetch_root nearer (it reads the head).
  void prefetch_head(const LzHistory& h, size_t pos) const { __builtin_prefetch(&head_[head_slot(h.data.data() + pos)]); }
  void prefetch_root(const LzHistory& h, size_t pos) const {
    const uint32_t v = head_[head_slot(h.data.data() + pos)];
    if (v > origin_) {
      __builtin_prefetch(&tree_[2 * ((v - 1) & (lzf::kWindowSize - 1))]);
      __builtin_prefetch(h.data.data() + (v - 1 - origin_));
    }
  }

 private:
  static uint32_t head_slot(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return (v * 2654435761u) >> (32 - kHashBits);
  }
  template <bool kReport>
  int walk(const LzHistory& h, size_t pos, uint32_t max_len, int depth, uint32_t nice, LzMatch* out);
  // 4M buckets: about one position of the window each, so that a search for a string the
  // window does not hold (most of it in data that does not compress) ends at once.
  static constexpr int kHashBits = 22;
  static constexpr int kTripleBits = 16;
  std::vector<uint32_t> head_;
  std::vector<uint32_t> tree_;  // two children per position modulo the window
  std::vector<uint32_t> triple_;
  std::vector<uint32_t> pair_;
  size_t origin_ = 0;
  size_t last_size_ = 0;
};
