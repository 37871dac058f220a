#include "encode/lz_encoder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "encode/filter_asm.h"
#include "encode/lz_bit_writer.h"
#include "encode/lz_block_coder.h"
#include "encode/lz_parser.h"
#include "encode/match_finder.h"
#include "encode/std_filters.h"
#include "encode/x86_filter.h"

namespace {

constexpr size_t kWindow = lzf::kWindowSize;
constexpr size_t kFastestPrime = size_t(256) << 10;  // bytes of the window the fastest finder takes in

struct LevelParams {
  bool optimal;
  bool fastest;  // one probe per position (FastFinder) instead of hash chains
  LzFastParams fast;
  LzOptimalParams opt;
  size_t chunk;    // bytes parsed at a time
  size_t segment;  // bytes parsed as one unit, on any thread
  int prime_depth; // tree depth when a segment's finder takes in the window before it
};

LevelParams params_for(int level) {
  switch (level) {
    case 1:
      return {false, true, {}, {}, size_t(4) << 20, size_t(8) << 20, 0};
    case 2:
      return {false, false, {10, 1, 48}, {}, size_t(4) << 20, size_t(8) << 20, 0};
    case 3:
      return {false, false, {32, 2, 96}, {}, size_t(4) << 20, size_t(8) << 20, 0};
    // The near-optimal levels parse segments of 16 MB: each segment's trees first take in
    // the 4 MB of window before it, which at 8 MB segments was a tenth of the work (a
    // third as much per byte as parsing); 16 MB halves that, and fewer cuts give slightly
    // smaller output.
    case 4:
      return {true, false, {}, {32, 128, 128, 2}, size_t(256) << 10, size_t(16) << 20, 16};
    default:
      // Two passes, the first a rough one that only prices the second (matches of 8
      // bytes taken whole), and matches of 64 bytes taken without a look inside: on the
      // benchmark corpus a quarter less work than two full passes with a jump at 128 bytes,
      // for 0.2% more LZ output (which those settings already traded for half the work of
      // four passes and no jump).
      return {true, false, {}, {128, 260, 64, 2, 8}, size_t(128) << 10, size_t(16) << 20, 16};
  }
}

int clamp_level(int level) { return std::min(LzEncoder::kSmallest, std::max(LzEncoder::kFastest, level)); }

// True when every token is one the block coder can write (its kind, length and distance
// within what its symbols express, a run of literals within the `view_size` bytes it is
// read from) and the tokens cover exactly `bytes` bytes. Whether they reproduce the data
// is not looked at here: every stream is decoded by the real decoder before it is used
// (the composer's check), which also catches a writer fault.
bool tokens_well_formed(const LzToken* tokens, size_t n, size_t bytes, size_t view_size) {
  size_t covered = 0;
  uint32_t bad_literal = 0;  // literals are most tokens: their test has no branch
  for (size_t i = 0; i < n; ++i) {
    const LzToken& t = tokens[i];
    const uint32_t len = t.len;
    if (t.kind == kTokLiteral) {
      bad_literal |= (len ^ 1u) | (t.value >> 8);
      ++covered;
      continue;
    }
    bool ok;
    switch (t.kind) {
      case kTokLiterals:
        ok = len >= 1 && size_t(t.value) + len <= view_size;
        break;
      case kTokRepeatLast:
        ok = len >= 2 && len <= uint32_t(lzf::kMaxMatch);
        break;
      case kTokRecent:
        ok = t.rep < 4 && len >= 2 && len <= uint32_t(lzf::kMaxRecentLen);
        break;
      case kTokShort:
        ok = len == 2 && t.value >= 1 && t.value <= 256;
        break;
      case kTokLong:
        ok = t.value >= 1 && t.value <= lzf::kMaxDistance && len >= uint32_t(lzf::min_match_at(t.value)) &&
             len <= uint32_t(lzf::max_match_at(t.value));
        break;
      default:
        ok = false;  // filter records are the join's, never a parser's
    }
    if (!ok) return false;
    covered += len;
  }
  return bad_literal == 0 && covered == bytes;
}

// A stretch of one file inside a segment, parsed without stopping.
struct Chunk {
  size_t file;           // index in the call's files
  size_t begin, end;     // offsets in the file (after filtering)
  size_t tok_begin, tok_end;
};

// A unit of parallel work: the bytes a finder sees (the window before the segment, the
// segment, and a longest match beyond it), the files' stretches in it, and the tokens.
struct Segment {
  const uint8_t* view = nullptr;
  size_t view_size = 0;
  size_t prime = 0;  // offset of the segment's first byte in the view
  struct Piece {
    size_t file, file_offset, view_begin, view_end;
  };
  std::vector<Piece> pieces;
  std::vector<LzToken> tokens;
  std::vector<Chunk> chunks;
  size_t repaired = 0;
  bool done = false;
};

// What one thread needs to parse segments; reused from segment to segment.
struct SegmentParser {
  std::unique_ptr<HashChainFinder> chains;
  std::unique_ptr<FastFinder> fastest;
  std::unique_ptr<BinaryTreeFinder> trees;
  LzOptimalParser optimal;
  LzPrices prices;
  // Told the bytes of each stretch once it is parsed.
  std::function<void(size_t)> parsed;

  void parse(const LevelParams& pp, Segment& s) {
    LzHistory h;
    h.data = LzBytes(s.view, s.view_size);
    h.stream_begin = 0;
    if (pp.optimal) {
      if (!trees) trees.reset(new BinaryTreeFinder);
      trees->start(s.view_size);
      for (size_t p = 0; p < s.prime; ++p) {
        uint32_t max_len = uint32_t(std::min<size_t>(s.view_size - p, lzf::kMaxMatch));
        if (max_len >= 3) trees->skip(h, p, max_len, pp.prime_depth, pp.opt.nice);
      }
    } else if (pp.fastest) {
      if (!fastest) fastest.reset(new FastFinder);
      fastest->start(s.view_size);
      // Its table keeps one position per hash: only the last stretch of the window
      // before the segment would survive anyway.
      const size_t from = s.prime > kFastestPrime ? s.prime - kFastestPrime : 0;
      for (size_t p = from; p < s.prime && p + FastFinder::kMinInsert <= s.view_size; ++p)
        fastest->insert(s.view + p, p);
    } else {
      if (!chains) chains.reset(new HashChainFinder);
      chains->start(s.view_size);
      for (size_t p = 0; p < s.prime && p + HashChainFinder::kMinInsert <= s.view_size; ++p) chains->insert(h, p);
    }
    // The decoder's recent distances at the segment start are not known here: the parse
    // starts without any, so its tokens mean the same whatever they are.
    LzParseState st;
    bool have_prices = false;
    // At worst a token per byte: no copies while they grow (pages are only touched when used).
    s.tokens.reserve(s.view_size - s.prime);
    for (const Segment::Piece& piece : s.pieces) {
      for (size_t c = piece.view_begin; c < piece.view_end;) {
        size_t ce = std::min(piece.view_end, c + pp.chunk);
        size_t t0 = s.tokens.size();
        const LzParseState before = st;
        if (pp.optimal) {
          optimal.parse(h, *trees, c, ce, pp.opt, prices, have_prices, st, s.tokens);
          have_prices = true;
        } else if (pp.fastest) {
          parse_fastest(h, *fastest, c, ce, st, s.tokens);
        } else {
          parse_fast(h, *chains, c, ce, pp.fast, st, s.tokens);
        }
        if (!tokens_well_formed(s.tokens.data() + t0, s.tokens.size() - t0, ce - c, s.view_size)) {
          ++s.repaired;
          s.tokens.resize(t0);
          for (size_t p = c; p < ce; ++p) s.tokens.push_back(LzToken::literal(s.view[p]));
          st = before;
        }
        size_t off = piece.file_offset + (c - piece.view_begin);
        s.chunks.push_back({piece.file, off, off + (ce - c), t0, s.tokens.size()});
        if (parsed) parsed(ce - c);
        c = ce;
      }
    }
  }
};

// Threads that parse the segments of a call, with the caller joining them in order. A
// thread takes the next segment only while few enough wait to be joined (memory).
class SegmentPool {
 public:
  SegmentPool(const LevelParams& pp, int threads) : pp_(pp) {
    own_.parsed = [this](size_t n) {
      parsed_ += n;
      if (report_) report_(parsed_.load());
    };
    for (int i = 1; i < threads; ++i) threads_.emplace_back([this] { work(); });
    ahead_ = size_t(threads) + 1;
  }

  // Called on the thread that runs run() with the bytes parsed so far (by any thread, in
  // every run): when its own parser finishes a stretch, and a few times a second while
  // it waits for the others.
  void set_report(std::function<void(uint64_t)> report) { report_ = std::move(report); }
  ~SegmentPool() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    work_cv_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // Parses every segment, calling join(i) for each in order on the calling thread.
  template <typename Join>
  void run(std::vector<Segment>& segs, Join join) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      segs_ = &segs;
      next_ = 0;
      joined_ = 0;
    }
    work_cv_.notify_all();
    for (size_t i = 0; i < segs.size(); ++i) {
      std::unique_lock<std::mutex> lock(mu_);
      while (!segs[i].done) {
        if (next_ < segs.size() && next_ < joined_ + ahead_) {
          size_t k = next_++;
          take_spare(segs[k]);
          lock.unlock();
          own_.parse(pp_, segs[k]);
          lock.lock();
          segs[k].done = true;
          done_cv_.notify_all();
        } else if (done_cv_.wait_for(lock, std::chrono::milliseconds(250)) == std::cv_status::timeout && report_) {
          lock.unlock();
          report_(parsed_.load());
          lock.lock();
        }
      }
      lock.unlock();
      join(i);
      lock.lock();
      // Its tokens' memory serves a later segment.
      spare_.push_back(std::move(segs[i].tokens));
      segs[i].tokens = std::vector<LzToken>();
      joined_ = i + 1;
      work_cv_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mu_);
    segs_ = nullptr;
  }

 private:
  void work() {
    SegmentParser parser;
    parser.parsed = [this](size_t n) { parsed_ += n; };
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      work_cv_.wait(lock, [this] { return stop_ || (segs_ && next_ < segs_->size() && next_ < joined_ + ahead_); });
      if (stop_) return;
      size_t k = next_++;
      Segment& s = (*segs_)[k];
      take_spare(s);
      lock.unlock();
      parser.parse(pp_, s);
      lock.lock();
      s.done = true;
      done_cv_.notify_all();
    }
  }

  // Gives the segment the memory of a joined segment's tokens (under the lock).
  void take_spare(Segment& s) {
    if (spare_.empty()) return;
    s.tokens.swap(spare_.back());
    s.tokens.clear();
    spare_.pop_back();
  }

  const LevelParams pp_;
  SegmentParser own_;
  std::function<void(uint64_t)> report_;
  std::atomic<uint64_t> parsed_{0};
  std::vector<std::vector<LzToken>> spare_;
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::condition_variable work_cv_, done_cv_;
  std::vector<Segment>* segs_ = nullptr;
  size_t next_ = 0, joined_ = 0, ahead_ = 2;
  bool stop_ = false;
};

}  // namespace

struct LzEncoder::Impl {
  LevelParams params;
  int threads = 1;
  std::unique_ptr<SegmentPool> pool;
  std::function<void(uint64_t)> progress;
  size_t repaired = 0;

  // The stream as the decoder sees it, advanced in stream order by the join.
  LzBlockCoder coder;
  std::vector<uint8_t> window;  // the last bytes of an open stream, for the next call
  std::vector<LzToken> merged;

  // The x86 call filter of encode_file: whether it is used, from the next stream on.
  bool x86 = true;
  bool x86_jumps = false;
  LzEncoder::X86Filter x86_next = LzEncoder::X86Filter::kCalls;

  // The filters the decoder holds in this stream: filter number -> type, the block length
  // of each one's last record, and the number used last.
  std::vector<int> stored;
  std::vector<uint32_t> stored_length;
  uint32_t current = 0;

  // Per file of a call.
  struct FileWork {
    const uint8_t* data;  // filtered when blocks is not empty
    std::vector<uint8_t> filtered;
    std::vector<stdf::Use> blocks;
    size_t next_block = 0;
  };

  void start_stream() {
    coder.reset();
    window.clear();
    stored.clear();
    stored_length.clear();
    current = 0;
    x86 = x86_next != X86Filter::kOff;
    x86_jumps = x86_next == X86Filter::kCallsAndJumps;
  }

  // Stretches of x86 code go through the call filter: the stream holds the transformed
  // bytes (the decoder's window and the encoder's matches both see them) and a record
  // per block, which makes the decoder restore the block when it writes it.
  void plan_filter(const File& f, FileWork& w) {
    w.data = f.data;
    if (!x86 || x86f::call_filter_code(x86_jumps).empty() || f.size == 0) return;
    std::vector<x86f::Block> planned = x86f::plan_blocks(f.data, f.size, x86_jumps);
    if (planned.empty()) return;
    w.filtered.assign(f.data, f.data + f.size);
    for (const x86f::Block& b : planned) {
      uint8_t* at = w.filtered.data() + b.start;
      if (x86f::encode_calls(at, b.length, uint32_t(b.start), x86_jumps)) {
        w.blocks.push_back({b.start, b.length, x86_jumps ? stdf::kX86CallJump : stdf::kX86Call});
      } else {
        std::memcpy(at, f.data + b.start, b.length);
      }
    }
    w.data = w.filtered.data();
  }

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

  // Copies the tokens t[0, n) to merged with a record before the token in which each block
  // of [*next, blocks end) that starts in file bytes [p, p + the tokens' length) begins; a
  // run of literals is cut where a block starts, so that the record goes right before its
  // first byte. The tokens between two records are copied as one run.
  void insert_records(const LzToken* t, size_t n, const std::vector<stdf::Use>& blocks, size_t& next, size_t p) {
    merged.clear();
    merged.reserve(n + 16);
    size_t copied = 0;  // tokens [0, copied) are in merged
    for (size_t i = 0; i < n && next < blocks.size(); ++i) {
      const uint32_t len = t[i].len;  // a repeat's length too (checked when it was parsed)
      if (blocks[next].start < p + len) {
        merged.insert(merged.end(), t + copied, t + i);
        copied = i + 1;
        LzToken rest = t[i];
        do {
          if (rest.kind == kTokLiterals && blocks[next].start > p) {
            const uint32_t head = uint32_t(blocks[next].start - p);
            merged.push_back(LzToken::literals(rest.value, head));
            rest = LzToken::literals(rest.value + head, rest.len - head);
            p += head;
          }
          merged.push_back(LzToken::filter(add_record(blocks[next], uint32_t(blocks[next].start - p))));
          ++next;
        } while (next < blocks.size() && blocks[next].start < p + rest.len);
        merged.push_back(rest);
        p += rest.len;
        continue;
      }
      p += len;
    }
    merged.insert(merged.end(), t + copied, t + n);
  }

  // Cuts the files of a call into segments. Files that continue one stream share a buffer
  // (behind the window of the stream before the call); segments start every `segment`
  // bytes from the start of each such run of files.
  void plan_segments(const File* files, size_t n, std::vector<FileWork>& work, std::vector<std::vector<uint8_t>>& buffers,
                     std::vector<Segment>& segs) {
    std::vector<uint8_t> carried = window;  // the window of a stream continued by the first file
    bool carried_valid = n > 0 && files[0].solid;
    size_t i = 0;
    while (i < n) {
      size_t j = i + 1;
      while (j < n && files[j].solid) ++j;  // files [i, j) form one run
      const uint8_t* base;
      size_t tail = 0;
      size_t total = 0;
      for (size_t k = i; k < j; ++k) total += files[k].size;
      std::vector<size_t> starts(j - i);
      if (i == 0 && carried_valid && !carried.empty()) tail = carried.size();
      if (j - i == 1 && tail == 0) {
        base = work[i].data;
        starts[0] = 0;
      } else {
        buffers.emplace_back();
        std::vector<uint8_t>& b = buffers.back();
        b.reserve(tail + total);
        if (tail) b.insert(b.end(), carried.begin(), carried.end());
        for (size_t k = i; k < j; ++k) {
          starts[k - i] = b.size();
          b.insert(b.end(), work[k].data, work[k].data + files[k].size);
        }
        base = b.data();
      }
      const size_t end = tail + total;
      for (size_t s = tail; s < end; s += params.segment) {
        size_t e = std::min(end, s + params.segment);
        size_t from = s > kWindow ? s - kWindow : 0;
        size_t to = std::min(end, e + size_t(lzf::kMaxMatch));
        Segment seg;
        seg.view = base + from;
        seg.view_size = to - from;
        seg.prime = s - from;
        for (size_t k = i; k < j; ++k) {
          size_t fb = starts[k - i], fe = fb + files[k].size;
          size_t b = std::max(fb, s), en = std::min(fe, e);
          if (b < en) seg.pieces.push_back({k, b - fb, b - from, en - from});
        }
        segs.push_back(std::move(seg));
      }
      // An open stream keeps its last window for the next call.
      if (files[j - 1].more_follow) {
        size_t keep = std::min(end, kWindow);
        window.assign(base + end - keep, base + end);
      } else {
        window.clear();
      }
      i = j;
    }
  }

  // LZ-codes data as the continuation of the open stream: segments of the window before
  // it and of data are parsed in the pool and joined in order, with a record before the
  // first byte of each filtered stretch.
  void code_part(const uint8_t* data, size_t size, const std::vector<stdf::Use>& uses, LzBitWriter& bits) {
    if (size == 0) return;
    std::vector<uint8_t> buffer;
    const uint8_t* base = data;
    const size_t tail = window.size();
    if (tail) {
      buffer.reserve(tail + size);
      buffer.assign(window.begin(), window.end());
      buffer.insert(buffer.end(), data, data + size);
      base = buffer.data();
    }
    const size_t end = tail + size;
    std::vector<Segment> segs;
    for (size_t s = tail; s < end; s += params.segment) {
      const size_t e = std::min(end, s + params.segment);
      const size_t from = s > kWindow ? s - kWindow : 0;
      const size_t to = std::min(end, e + size_t(lzf::kMaxMatch));
      Segment seg;
      seg.view = base + from;
      seg.view_size = to - from;
      seg.prime = s - from;
      seg.pieces.push_back({0, s - tail, s - from, e - from});
      segs.push_back(std::move(seg));
    }
    std::vector<FileWork> work(1);
    work[0].data = data;
    work[0].blocks = uses;
    the_pool().run(segs, [&](size_t i) {
      Segment& s = segs[i];
      repaired += s.repaired;
      for (const Chunk& c : s.chunks) join_chunk(c, s, work, bits);
    });
    keep_window(base, end);
  }

  // The pool, made on first use; it reports the bytes parsed so far to progress.
  SegmentPool& the_pool() {
    if (!pool) pool.reset(new SegmentPool(params, threads));
    pool->set_report(progress);
    return *pool;
  }

  // The last window of bytes [0, end) stays for what continues the stream.
  void keep_window(const uint8_t* base, size_t end) {
    const size_t keep = std::min(end, kWindow);
    if (base + end - keep != window.data()) window.assign(base + end - keep, base + end);
  }

  void open_file(const File& f) {
    if (!f.solid) start_stream();
  }

  void join_chunk(const Chunk& c, const Segment& s, std::vector<FileWork>& work, LzBitWriter& bits) {
    const LzToken* t = s.tokens.data() + c.tok_begin;
    size_t n = c.tok_end - c.tok_begin;
    FileWork& w = work[c.file];
    if (w.next_block < w.blocks.size() && w.blocks[w.next_block].start < c.end) {
      insert_records(t, n, w.blocks, w.next_block, c.begin);
      t = merged.data();
      n = merged.size();
    }
    coder.write_tokens(t, n, bits, s.view);
    coder.records.clear();
  }
};

LzEncoder::LzEncoder(int level, int threads, size_t segment) : impl_(new Impl) {
  impl_->params = params_for(clamp_level(level));
  if (segment) impl_->params.segment = segment;
  impl_->threads = std::max(1, threads);
  if (impl_->params.optimal) {
    impl_->params.opt.block_tokens = impl_->coder.segment_tokens;  // price the blocks the coder makes
  } else {
    // Fewer table trials for the fast levels.
    impl_->coder.segment_tokens = impl_->params.fastest ? 32768 : 8192;
    impl_->coder.estimate_splits = impl_->params.fastest;
  }
}

LzEncoder::~LzEncoder() = default;

void LzEncoder::encode_file(const uint8_t* data, size_t size, bool solid, bool more_follow,
                            std::vector<uint8_t>& out) {
  File f;
  f.data = data;
  f.size = size;
  f.solid = solid;
  f.more_follow = more_follow;
  f.out = &out;
  encode_files(&f, 1);
}

void LzEncoder::encode_files(const File* files, size_t n) {
  Impl& m = *impl_;
  if (n == 0) return;
  // The filters are planned in stream order: whether they are on is a stream's setting.
  std::vector<Impl::FileWork> work(n);
  std::vector<std::unique_ptr<LzBitWriter>> bits(n);
  {
    // Plan with the x86 setting the stream will have when the file comes.
    bool x86 = m.x86, jumps = m.x86_jumps;
    for (size_t i = 0; i < n; ++i) {
      if (!files[i].solid) {
        m.x86 = m.x86_next != X86Filter::kOff;
        m.x86_jumps = m.x86_next == X86Filter::kCallsAndJumps;
      }
      m.plan_filter(files[i], work[i]);
      // Room for data that does not compress, so that the output is not copied as it grows.
      files[i].out->reserve(files[i].out->size() + files[i].size + files[i].size / 64 + 256);
      bits[i].reset(new LzBitWriter(*files[i].out));
    }
    m.x86 = x86;
    m.x86_jumps = jumps;
  }
  std::vector<std::vector<uint8_t>> buffers;
  std::vector<Segment> segs;
  m.plan_segments(files, n, work, buffers, segs);

  // Files are opened (a new stream starts) and closed (end-of-file bits) in order.
  size_t next_file = 0;
  size_t open = SIZE_MAX;
  auto advance_to = [&](size_t file) {
    while (open != file) {
      if (open != SIZE_MAX) m.coder.end_file(files[open].more_follow, *bits[open]);
      open = next_file++;
      m.open_file(files[open]);
    }
  };
  auto join = [&](size_t i) {
    Segment& s = segs[i];
    m.repaired += s.repaired;
    for (const Chunk& c : s.chunks) {
      advance_to(c.file);
      m.join_chunk(c, s, work, *bits[c.file]);
    }
  };
  m.the_pool().run(segs, join);
  // The last file with data, and empty files after it.
  if (open != SIZE_MAX) m.coder.end_file(files[open].more_follow, *bits[open]);
  while (next_file < n) {
    open = next_file++;
    m.open_file(files[open]);
    m.coder.end_file(files[open].more_follow, *bits[open]);
  }
}

void LzEncoder::begin_file(bool solid) {
  if (!solid) impl_->start_stream();
}

void LzEncoder::put_lz(const uint8_t* data, size_t size, const std::vector<stdf::Use>& uses, LzBitWriter& bits) {
  impl_->code_part(data, size, uses, bits);
}

void LzEncoder::leave_lz(LzBitWriter& bits) { impl_->coder.leave(bits); }

void LzEncoder::put_foreign(const uint8_t* data, size_t size) {
  Impl& m = *impl_;
  m.coder.leave_done();
  if (size >= kWindow) {
    m.window.assign(data + size - kWindow, data + size);
    return;
  }
  m.window.insert(m.window.end(), data, data + size);
  if (m.window.size() > kWindow) m.window.erase(m.window.begin(), m.window.end() - ptrdiff_t(kWindow));
}

void LzEncoder::end_file(bool more_follow, LzBitWriter& bits) { impl_->coder.end_file(more_follow, bits); }

void LzEncoder::set_progress(std::function<void(uint64_t)> progress) { impl_->progress = std::move(progress); }

void LzEncoder::set_x86_filter(X86Filter mode) { impl_->x86_next = mode; }

size_t LzEncoder::repaired_stretches() const { return impl_->repaired; }

size_t LzEncoder::segment_size(int level) { return params_for(clamp_level(level)).segment; }
