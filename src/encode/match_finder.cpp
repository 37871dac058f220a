#include "encode/match_finder.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kMask = lzf::kWindowSize - 1;

inline uint32_t hash3(const uint8_t* p, int bits) {
  uint32_t v = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
  return (v * 2654435761u) >> (32 - bits);
}
inline uint32_t pair_key(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }

// Next origin for a history of `size` bytes after one of `last` bytes; 0 (after clearing
// the tables) when the positions would no longer fit 32 bits. The first history of a
// finder (origin and last 0) finds the tables empty.
size_t next_origin(size_t origin, size_t last, size_t size, std::initializer_list<std::vector<uint32_t>*> tables) {
  size_t next = origin + last;
  if (next == 0) return 0;
  if (next + size + 1 < 0xFFFFFFF0u) return next;
  for (std::vector<uint32_t>* t : tables) std::fill(t->begin(), t->end(), 0u);
  return 0;
}

}  // namespace

HashChainFinder::HashChainFinder()
    : head_(size_t(1) << kHashBits, 0), chain_(lzf::kWindowSize, 0), pair_(65536, 0) {}

void HashChainFinder::start(size_t size) {
  origin_ = next_origin(origin_, last_size_, size, {&head_, &chain_, &pair_});
  last_size_ = size;
}

void HashChainFinder::insert(const LzHistory& h, size_t pos) {
  const uint8_t* p = h.data.data() + pos;
  const uint32_t a = uint32_t(origin_ + pos);
  uint32_t& head = head_[hash3(p, kHashBits)];
  chain_[a & kMask] = head;
  head = a + 1;
  pair_[pair_key(p)] = a + 1;
}

size_t HashChainFinder::last_pair(const LzHistory& h, size_t pos) const {
  uint32_t v = pair_[pair_key(h.data.data() + pos)];
  if (v == 0 || v - 1 >= origin_ + pos || v - 1 < origin_ + h.limit(pos)) return SIZE_MAX;
  return v - 1 - origin_;
}

LzMatch HashChainFinder::find(const LzHistory& h, size_t pos, uint32_t max_len, int depth, uint32_t nice) const {
  LzMatch best{0, 0};
  if (max_len < 3) return best;
  const uint8_t* data = h.data.data();
  const uint8_t* cur = data + pos;
  const size_t limit = origin_ + h.limit(pos);
  pos += origin_;  // positions in the tables count from the origin
  uint32_t v = head_[hash3(cur, kHashBits)];
  size_t prev = pos;
  uint32_t best_len = 2;
  while (v != 0 && depth-- > 0) {
    size_t cand = v - 1;
    if (cand < limit || cand >= prev) break;
    prev = cand;
    const uint8_t* c = data + (cand - origin_);
    if (c[best_len] == cur[best_len] && c[0] == cur[0] && c[1] == cur[1]) {
      uint32_t dist = uint32_t(pos - cand);
      uint32_t cap = max_len < uint32_t(lzf::max_match_at(dist)) ? max_len : uint32_t(lzf::max_match_at(dist));
      uint32_t len = LzHistory::common_bytes(c, cur, cap);
      if (len > best_len && len >= uint32_t(lzf::min_match_at(dist))) {
        best_len = len;
        best = {len, dist};
        if (len >= nice || len >= cap) break;
      }
    }
    v = chain_[cand & kMask];
  }
  return best;
}

FastFinder::FastFinder() : table_((size_t(1) << kHashBits) * kWays, 0) {}

void FastFinder::start(size_t size) {
  (void)size;
  std::fill(table_.begin(), table_.end(), 0u);
}

BinaryTreeFinder::BinaryTreeFinder()
    : head_(size_t(1) << kHashBits, 0),
      tree_(size_t(2) * lzf::kWindowSize, 0),
      triple_(size_t(1) << kTripleBits, 0),
      pair_(65536, 0) {}

void BinaryTreeFinder::start(size_t size) {
  origin_ = next_origin(origin_, last_size_, size, {&head_, &tree_, &triple_, &pair_});
  last_size_ = size;
}

template <bool kReport>
int BinaryTreeFinder::walk(const LzHistory& h, size_t pos, uint32_t max_len, int depth, uint32_t nice,
                           LzMatch* out) {
  const uint8_t* data = h.data.data();
  const uint8_t* cur = data + pos;
  const size_t limit = origin_ + h.limit(pos);
  pos += origin_;  // positions in the tables count from the origin
  int count = 0;
  if (kReport) {
    uint32_t pv = pair_[pair_key(cur)];
    if (pv != 0 && pv - 1 >= limit && pos - (pv - 1) <= 256) out[count++] = {2, uint32_t(pos - (pv - 1))};
  }
  pair_[pair_key(cur)] = uint32_t(pos + 1);

  uint32_t best_len = 2;
  // A 3-byte match can only be coded below the first distance bonus: the nearest is the
  // one worth having, and the latest position with the same 3-byte hash (its bytes
  // compared) nearly always gives it.
  uint32_t& triple = triple_[hash3(cur, kTripleBits)];
  if (kReport) {
    const uint32_t tv = triple;
    if (tv != 0 && tv - 1 >= limit && pos - (tv - 1) < lzf::kBonus1) {
      const uint32_t tlen = LzHistory::common_bytes(data + (tv - 1 - origin_), cur, max_len);
      if (tlen >= 3) {
        best_len = tlen;
        out[count++] = {tlen, uint32_t(pos - (tv - 1))};
      }
    }
  }
  triple = uint32_t(pos + 1);
  if (max_len < 4) return count;  // the trees' hash reads four bytes

  uint32_t& head = head_[head_slot(cur)];
  uint32_t v = head;
  head = uint32_t(pos + 1);
  uint32_t* left = &tree_[2 * (pos & kMask)];       // subtree of smaller strings
  uint32_t* right = &tree_[2 * (pos & kMask) + 1];  // subtree of larger strings
  uint32_t left_len = 0, right_len = 0;
  // The tree orders strings by their first `limit` bytes. Near the end of the data seen so
  // far fewer bytes can be compared; equality there says nothing about the order.
  const uint32_t limit_len = nice < uint32_t(lzf::kMaxMatch) ? (nice > 3 ? nice : 3) : uint32_t(lzf::kMaxMatch);
  if (max_len > limit_len) max_len = limit_len;
  const bool short_view = max_len < limit_len;
  while (v != 0) {
    size_t cand = v - 1;
    if (cand < limit || depth-- <= 0) break;
    const uint8_t* c = data + (cand - origin_);
    uint32_t* pair = &tree_[2 * (cand & kMask)];
    uint32_t len = left_len < right_len ? left_len : right_len;
    len += LzHistory::common_bytes(c + len, cur + len, max_len - len);
    if (kReport && len > best_len) {
      best_len = len;
      uint32_t dist = uint32_t(pos - cand);
      if (count < kMaxOut) out[count++] = {len, dist};
    }
    if (len >= max_len) {
      if (short_view) {
        // Order unknown: drop what lies below instead of misplacing it.
        *left = 0;
        *right = 0;
        return count;
      }
      // Equal as far as the tree looks: cur takes cand's place.
      *left = pair[0];
      *right = pair[1];
      return count;
    }
    if (c[len] < cur[len]) {
      *left = v;
      left = &pair[1];
      v = *left;
      left_len = len;
    } else {
      *right = v;
      right = &pair[0];
      v = *right;
      right_len = len;
    }
  }
  *left = 0;
  *right = 0;
  return count;
}

int BinaryTreeFinder::find_insert(const LzHistory& h, size_t pos, uint32_t max_len, int depth, uint32_t nice,
                                  LzMatch* out) {
  return walk<true>(h, pos, max_len, depth, nice, out);
}

void BinaryTreeFinder::skip(const LzHistory& h, size_t pos, uint32_t max_len, int depth, uint32_t nice) {
  walk<false>(h, pos, max_len, depth, nice, nullptr);
}
