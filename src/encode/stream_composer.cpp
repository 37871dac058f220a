// Why it is small: every choice is made by coding. Filters come from the content (and a
// trial where the content is ambiguous); LZ against PPM is decided on a sample of each
// stretch with both coders; one PPM model lives across a whole solid stream, so text files
// after the first are coded by a trained model; LZ blocks can still refer to the bytes
// that PPM blocks wrote, because both go through the decoder's one window.
#include "encode/stream_composer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <deque>
#include <thread>
#include <unordered_map>

#include "archive/archive_format.h"
#include "encode/lz_bit_writer.h"
#include "encode/lz_encoder.h"
#include "encode/ppm_encoder.h"
#include "encode/std_filters.h"
#include "encode/stream_check.h"

namespace {

constexpr size_t kMb = size_t(1) << 20;

// Bytes of a sample that the trial codings look at, by level.
size_t trial_bytes(int level) { return level >= 4 ? size_t(1) << 20 : size_t(256) << 10; }

// What the trial codings look at: all of d[0 .. n) when it is short, else four pieces
// spread over it (a single piece can be much more repetitive than the whole).
std::vector<uint8_t> sample_of(const uint8_t* d, size_t n, size_t t) {
  if (n <= t) return std::vector<uint8_t>(d, d + n);
  const size_t piece = t / 4;
  std::vector<uint8_t> s;
  s.reserve(4 * piece);
  for (size_t i = 0; i < 4; ++i) {
    const size_t at = i * (n - piece) / 3;
    s.insert(s.end(), d + at, d + at + piece);
  }
  return s;
}

// Order-0 entropy of a sample, bits per byte.
double entropy_of(const uint8_t* d, size_t n) {
  if (n == 0) return 0;
  size_t count[256] = {};
  for (size_t i = 0; i < n; ++i) count[d[i]]++;
  double bits = 0;
  for (size_t c : count)
    if (c) bits -= double(c) * std::log2(double(c) / double(n));
  return bits / double(n);
}

size_t lz_size(const uint8_t* d, size_t n, int level) {
  LzEncoder lz(level);
  lz.set_x86_filter(LzEncoder::X86Filter::kOff);
  std::vector<uint8_t> out;
  lz.encode_file(d, n, false, false, out);
  return out.size();
}

size_t ppm_size(const uint8_t* d, size_t n, int order, int megabytes) {
  PpmEncoder ppm(order, megabytes);
  std::vector<uint8_t> out;
  ppm.encode_file(d, n, false, false, out);
  return out.size();
}

// The order the format codes for a wish: 2 .. 16, then 19, 22, ... 64.
int format_order(int order) {
  order = std::max(2, std::min(64, order));
  if (order > 16) order = 16 + (order - 16) / 3 * 3;
  return order;
}

// Fingerprints of 32 bytes at every 16th position of the stream's last 4 MB: how much of a
// stretch repeats earlier data. LZ codes such repeats as a few long matches, where PPM
// would code every byte again (if with a trained model).
class RepeatIndex {
 public:
  void clear() {
    count_.clear();
    order_.clear();
    recent_.clear();
    base_ = next_ = 0;
  }
  void add(const uint8_t* d, size_t n) {
    recent_.insert(recent_.end(), d, d + n);
    while (next_ + kSpan <= base_ + recent_.size()) {
      const uint64_t h = hash(recent_.data() + (next_ - base_));
      count_[h]++;
      order_.push_back(h);
      next_ += kStep;
      if (order_.size() > kWindow / kStep) {
        auto it = count_.find(order_.front());
        if (--it->second == 0) count_.erase(it);
        order_.pop_front();
      }
    }
    if (next_ - base_ > (size_t(1) << 20)) {
      recent_.erase(recent_.begin(), recent_.begin() + ptrdiff_t(next_ - base_));
      base_ = next_;
    }
  }
  // Share of d[0 .. n) that lies in runs of 32 bytes or more found earlier.
  double repeated(const uint8_t* d, size_t n) const {
    if (n < kSpan || count_.empty()) return 0;
    uint64_t top = 1;
    for (size_t i = 1; i < kSpan; ++i) top *= kBase;
    uint64_t h = hash(d);
    size_t covered = 0, until = 0;
    for (size_t p = 0;; ++p) {
      if (count_.count(h)) {
        covered += p + kSpan - std::max(until, p);
        until = p + kSpan;
      }
      if (p + kSpan >= n) break;
      h = (h - d[p] * top) * kBase + d[p + kSpan];
    }
    return double(covered) / double(n);
  }

 private:
  static constexpr size_t kSpan = 32, kStep = 16, kWindow = size_t(4) << 20;
  static constexpr uint64_t kBase = 0x100000001B3ull;
  static uint64_t hash(const uint8_t* d) {
    uint64_t h = 0;
    for (size_t i = 0; i < kSpan; ++i) h = h * kBase + d[i];
    return h;
  }
  std::unordered_map<uint64_t, uint32_t> count_;
  std::deque<uint64_t> order_;
  std::vector<uint8_t> recent_;
  size_t base_ = 0, next_ = 0;
};

}  // namespace

struct StreamComposer::Impl {
  ComposerOptions opt;
  LzEncoder lz;
  std::unique_ptr<PpmEncoder> ppm;
  int ppm_order = 0, ppm_mb = 0;
  bool ppm_model = false;  // the decoder holds a model that this stream may continue
  bool restart = false;    // the next file must start a new stream
  int last_byte = -1;      // the stream's last byte (PPM runs repeat it)
  StreamChecker checker;
  bool checker_ok = false;  // the checker's decoder follows this stream
  RepeatIndex repeats;

  // Progress: bytes of the files done, and of the file being coded what the LZ encoder
  // has parsed (its count less the count when the file began) and the PPM coder has
  // coded. A file coded again counts no further than its size; the count never goes back.
  // At level 5 the choice between LZ and PPM codes a stretch several times over before it
  // is coded (trials, about as long as the coding): the trials of such a stretch count for
  // half its bytes, as they end, and its coding for the other half.
  std::function<void(uint64_t)> progress;
  uint64_t done = 0, shown = 0;
  uint64_t file_size = 0, lz_at = 0, lz_now = 0, ppm_now = 0;
  struct Stretch {
    uint64_t start, size;
    bool tried;  // chosen by trial codings
  };
  std::vector<Stretch> stretches;  // of the file being coded, once chosen
  uint64_t tried_half = 0;         // half the bytes of its stretches chosen by trial

  explicit Impl(const ComposerOptions& o) : opt(o), lz(o.level, o.threads) {
    lz.set_progress([this](uint64_t n) {
      lz_now = n;
      report();
    });
  }

  void report() {
    if (!progress) return;
    const uint64_t in_file = std::min<uint64_t>(file_size, lz_now - lz_at + ppm_now);
    if (!tried_half) return show(done + in_file);
    // The trials are all done; a tried stretch's coding counts half its bytes.
    uint64_t v = tried_half, at = 0;
    for (const Stretch& st : stretches) {
      const uint64_t coded = in_file > st.start ? std::min(in_file - st.start, st.size) : 0;
      v += st.tried ? coded / 2 : coded;
      at = st.start + st.size;
    }
    if (in_file > at) v += in_file - at;
    show(done + std::min(v, file_size));
  }
  // The trials for the next stretch, of n bytes, have got to `fraction` of their work
  // (stretches not chosen by trial count only when they are coded).
  void trial_progress(uint64_t n, double fraction) {
    if (progress) show(done + std::min(file_size, tried_half + uint64_t(double(n) * fraction / 2)));
  }
  void show(uint64_t v) {
    if (v <= shown) return;
    shown = v;
    if (progress) progress(v);
  }
  void begin_progress(size_t size) {
    file_size = size;
    lz_at = lz_now;
    ppm_now = 0;
    stretches.clear();
    tried_half = 0;
  }
  void end_progress() {
    done += file_size;
    file_size = ppm_now = 0;
    lz_at = lz_now;
    stretches.clear();
    tried_half = 0;
    show(done);
  }

  // PPM-codes data as ppm.put would in one call, in pieces of about a megabyte that end
  // where the next byte differs from the last one (so that no run is cut and the bytes are
  // the same), telling the progress after each.
  void put_ppm(PpmEncoder& ppm, const uint8_t* d, size_t n, int history) {
    constexpr size_t kPiece = size_t(1) << 20;
    size_t at = 0;
    while (at < n) {
      size_t cut = n;
      if (n - at > 2 * kPiece) {
        cut = at + kPiece;
        while (cut < n && d[cut] == d[cut - 1]) ++cut;
      }
      ppm.put(d + at, cut - at, true, at == 0 ? history : d[at - 1]);
      ppm_now += cut - at;
      report();
      at = cut;
    }
  }

  // The PPM encoder for a model of this order and memory (a new one when they change).
  PpmEncoder& ppm_for(int order, int megabytes) {
    if (!ppm || order != ppm_order || megabytes != ppm_mb) {
      ppm.reset(new PpmEncoder(order, megabytes));
      ppm_order = order;
      ppm_mb = megabytes;
      ppm_model = false;
    }
    return *ppm;
  }

  // Whether PPM (with a model of `megabytes`) codes the stretch d[0 .. n) smaller than LZ
  // at this level, and with which order: the option, the level's order, or the best of a
  // few by trial (level 4 on a sample, level 5 on the whole stretch, where a sample can
  // mislead: long-range repeats favour high orders, memory pressure low ones). An order
  // given on entry (a model that continues) is kept. model_bytes: all the data the model
  // will see. At level 5, tried() is told the fraction of the trial codings done after each.
  bool choose(const uint8_t* d, size_t n, int megabytes, uint64_t model_bytes, int& order,
              const std::function<void(double)>& tried) const {
    const bool forced = opt.coding == ComposerOptions::Coding::kPpm;
    if (opt.coding == ComposerOptions::Coding::kLz || n == 0) return false;
    if (!forced && (opt.level <= 1 || n < 64)) return false;
    std::vector<uint8_t> sample;
    const uint8_t* s = d;
    size_t t = n;
    // The trial's model gets the share of memory that the stretch will have: a model that
    // has more data to see fills its memory sooner.
    int mb = int(std::max<uint64_t>(1, uint64_t(megabytes) * n / std::max<uint64_t>(model_bytes, n)));
    if (opt.level < 5) {
      sample = sample_of(d, n, trial_bytes(opt.level));
      s = sample.data();
      t = sample.size();
      mb = 64;
    }
    if (!forced && entropy_of(s, std::min<size_t>(t, 1 << 16)) > 7.5) return false;  // compressed already
    // Level 5's trial codings of the whole stretch: up to three PPM orders, LZ at levels 3
    // and 4.
    int trials_done = 0;
    auto trial_done = [&] {
      if (opt.level >= 5) tried(std::min(1.0, double(++trials_done) / 5));
    };
    double p = 0;
    if (!order) {
      if (opt.ppm_order) {
        order = format_order(opt.ppm_order);
      } else if (opt.level < 4 || t < 4096) {
        order = order_for_level(opt.level);
      } else {
        static const int kLevel4[] = {8, 16};
        static const int kLevel5[] = {6, 12, 25};
        const int* tries = opt.level == 4 ? kLevel4 : kLevel5;
        const size_t count = opt.level == 4 ? 2 : 3;
        size_t best = SIZE_MAX;
        for (size_t i = 0; i < count; ++i) {
          const size_t z = ppm_size(s, t, tries[i], mb);
          trial_done();
          if (z < best - best / 200) best = z, order = tries[i];  // the lower order on a near tie
        }
        p = double(best);
      }
    }
    if (forced) return true;
    if (p == 0) {
      p = double(ppm_size(s, t, order, mb));
      trial_done();
    }
    // Repeats of earlier data cost LZ next to nothing; a trained model still codes them.
    const double r = repeats.repeated(d, n);
    p *= 1 - 0.7 * r;
    // PPM decodes more slowly: it is taken only for a real gain (2%) over LZ at this level
    // (4 at most). At level 5, where that trial takes the whole stretch, a trial at level 3
    // (a small part of the work) settles the clear cases first: level 4 codes no larger
    // than level 3, and at most kLevel4Gain smaller (11% to 13% on text and source code).
    if (opt.level >= 5) {
      constexpr double kLevel4Gain = 0.15;
      const double l3 = double(lz_size(s, t, 3)) * (1 - r);
      trial_done();
      if (p < l3 * (1 - kLevel4Gain) * 0.98) return true;
      if (p >= l3 * 0.98) return false;
    }
    const double l = double(lz_size(s, t, std::min(opt.level, 4))) * (1 - r);
    return p < l * 0.98;
  }
};

StreamComposer::StreamComposer(const ComposerOptions& options) : impl_(new Impl(options)) {}
StreamComposer::~StreamComposer() = default;

uint8_t StreamComposer::method() const {
  return method_for_level(std::max(kFastestLevel, std::min(kBestLevel, impl_->opt.level)));
}

int StreamComposer::order_for_level(int level) {
  switch (level) {
    case 1: return 4;
    case 2: return 5;
    case 3: return 6;
    case 4: return 8;
    default: return 8;
  }
}

int StreamComposer::megabytes_for(int level, uint64_t bytes) {
  const int cap = level <= 2 ? 16 : level == 3 ? 32 : kDefaultMaxMegabytes;
  // The model takes about 12 bytes of memory per byte of text before it restarts.
  const uint64_t want = (bytes * 12 + kMb - 1) / kMb;
  return int(std::max<uint64_t>(1, std::min<uint64_t>(uint64_t(cap), want)));
}

std::string StreamComposer::summary() const {
  static const char* const kNames[7] = {"", "x86 calls", "x86 calls and jumps", "IA-64", "RGB", "audio", "delta"};
  char line[512];
  int n = std::snprintf(line, sizeof line, "coding: %u LZ, %u PPM, %u mixed", stats_.lz_files, stats_.ppm_files,
                        stats_.mixed_files);
  if (stats_.ppm_files || stats_.mixed_files)
    n += std::snprintf(line + n, sizeof line - size_t(n), " (PPM order %d, %d MB)", stats_.ppm_order,
                       stats_.ppm_megabytes);
  std::string s(line, size_t(n));
  for (int t = 1; t < 7; ++t) {
    if (!stats_.filter_blocks[t]) continue;
    std::snprintf(line, sizeof line, "; %s filter: %u blocks", kNames[t], stats_.filter_blocks[t]);
    s += line;
  }
  std::snprintf(line, sizeof line, "; streams that did not reproduce their data: %u (%u stored)", stats_.recoded,
                stats_.stored);
  s += line;
  return s;
}

void StreamComposer::merge_stats(const ComposerStats& file) {
  stats_.lz_files += file.lz_files;
  stats_.ppm_files += file.ppm_files;
  stats_.mixed_files += file.mixed_files;
  for (int t = 0; t < 7; ++t) stats_.filter_blocks[t] += file.filter_blocks[t];
  stats_.recoded += file.recoded;
  stats_.stored += file.stored;
  if (file.ppm_files || file.mixed_files) {
    stats_.ppm_order = file.ppm_order;
    stats_.ppm_megabytes = file.ppm_megabytes;
  }
}

// A file that starts a stream depends on nothing coded before it, so such files are coded
// by worker composers (one LZ thread each) on as many threads as configured, the largest
// first, which keeps the longest one off the end. The calling composer keeps the files that
// its own state must follow: those that continue a stream, the file each of them continues,
// and the last file of a solid stream's batch (the next call may continue it); and a file
// that alone would outlast the others' share of the threads, which its LZ threads parse in
// segments. It codes them in order once the workers are done; the statistics are added up
// in file order.
void StreamComposer::compress_all(const Item* items, size_t n) {
  Impl& m = *impl_;
  const int threads = std::max(1, m.opt.threads);
  std::vector<size_t> shared;  // items for the workers
  std::vector<bool> own(n, true);
  uint64_t shared_bytes = 0;
  for (size_t i = 0; i < n; ++i) {
    const Item& it = items[i];
    const bool continued = i + 1 < n ? items[i + 1].solid : m.opt.solid_stream;
    if (!it.solid && !continued) {
      own[i] = false;
      shared.push_back(i);
      shared_bytes += it.size;
    }
  }
  const size_t large = LzEncoder::segment_size(m.opt.level);
  for (size_t k = 0; k < shared.size();) {
    const size_t size = items[shared[k]].size;
    if (size > large && size > shared_bytes / uint64_t(threads)) {
      own[shared[k]] = true;
      shared.erase(shared.begin() + ptrdiff_t(k));
    } else {
      ++k;
    }
  }
  std::stable_sort(shared.begin(), shared.end(), [&](size_t a, size_t b) { return items[a].size > items[b].size; });
  if (threads < 2 || shared.size() < 2) {
    for (size_t i = 0; i < n; ++i) {
      compress(items[i].data, items[i].size, items[i].solid, items[i].more_follow, *items[i].out);
      if (items[i].outcome) *items[i].outcome = outcome_;
    }
    return;
  }

  // Each worker takes the next shared item; at most `threads` files are in flight.
  std::vector<ComposerStats> file_stats(n);
  std::vector<Outcome> outcomes(n, Outcome::kAsAsked);
  ComposerOptions wopt = m.opt;
  wopt.threads = 1;
  const size_t workers = std::min(shared.size(), size_t(threads));
  std::atomic<size_t> next{0};
  // Progress: every worker adds what its composer counts; the calling thread shows the sum.
  std::atomic<uint64_t> worked{0};
  std::atomic<size_t> finished{0};
  const std::thread::id caller = std::this_thread::get_id();
  auto show_worked = [&] { m.show(m.done + worked.load()); };
  auto work = [&] {
    StreamComposer c(wopt);
    c.damage_ = damage_;
    if (m.progress) {
      const bool on_caller = std::this_thread::get_id() == caller;
      c.set_progress([&, on_caller, last = uint64_t(0)](uint64_t v) mutable {
        worked += v - last;
        last = v;
        if (on_caller) show_worked();
      });
    }
    for (size_t k; (k = next.fetch_add(1)) < shared.size();) {
      const Item& it = items[shared[k]];
      c.stats_ = ComposerStats();
      c.compress(it.data, it.size, false, it.more_follow, *it.out);
      file_stats[shared[k]] = c.stats_;
      outcomes[shared[k]] = c.outcome_;
    }
  };
  std::vector<std::thread> pool;
  for (size_t w = 1; w < workers; ++w)
    pool.emplace_back([&] {
      work();
      ++finished;
    });
  work();
  // The others' files move the count while the calling thread waits for them.
  while (m.progress && finished.load() < pool.size()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    show_worked();
  }
  for (std::thread& t : pool) t.join();
  for (size_t k : shared) m.done += items[k].size;
  m.show(m.done);

  for (size_t i = 0; i < n; ++i) {
    if (!own[i]) continue;
    const ComposerStats before = stats_;
    stats_ = ComposerStats();
    compress(items[i].data, items[i].size, items[i].solid, items[i].more_follow, *items[i].out);
    file_stats[i] = stats_;
    outcomes[i] = outcome_;
    stats_ = before;
  }
  for (size_t i = 0; i < n; ++i) {
    merge_stats(file_stats[i]);
    if (items[i].outcome) *items[i].outcome = outcomes[i];
  }
  outcome_ = outcomes[n - 1];
  // This composer did not code the last file (only a composer of separate streams leaves it
  // to the workers): a file that would continue it starts a new stream instead.
  if (!own[n - 1]) m.restart = true;
}

void StreamComposer::set_progress(std::function<void(uint64_t)> progress) {
  impl_->progress = std::move(progress);
}

void StreamComposer::compress(const uint8_t* data, size_t size, bool solid, bool more_follow,
                              std::vector<uint8_t>& out) {
  Impl& m = *impl_;
  m.begin_progress(size);
  compress_one(data, size, solid, more_follow, out);
  m.end_progress();
}

void StreamComposer::compress_one(const uint8_t* data, size_t size, bool solid, bool more_follow,
                                  std::vector<uint8_t>& out) {
  Impl& m = *impl_;
  outcome_ = Outcome::kAsAsked;
  if (solid && (m.restart || !m.checker_ok)) {
    solid = false;
    outcome_ = Outcome::kNewStream;
  }
  m.restart = false;
  if (!solid) {
    m.ppm_model = false;  // every stream starts its own model
    m.last_byte = -1;
    m.repeats.clear();
    if (m.ppm) m.ppm->start_stream();
  }

  // Filters, by content.
  std::vector<stdf::Use> uses;
  if (m.opt.coding != ComposerOptions::Coding::kPpm) uses = stdf::plan(data, size, m.opt.level);
  std::vector<uint8_t> filtered;
  if (!uses.empty()) filtered = stdf::apply(data, size, uses);
  const uint8_t* lz_data = uses.empty() ? data : filtered.data();

  // LZ or PPM for each stretch: files with filters are LZ, others are sampled.
  struct Part {
    size_t start, size;
    bool ppm;
  };
  std::vector<Part> parts;
  int order = 0;
  const uint64_t model_bytes = m.opt.solid_stream ? std::max<uint64_t>(m.opt.total_hint, size) : size;
  const int megabytes = m.opt.ppm_megabytes ? m.opt.ppm_megabytes : megabytes_for(m.opt.level, model_bytes);
  for (size_t at = 0; at < size || parts.empty();) {
    const size_t seg = std::max<size_t>(m.opt.segment_bytes, 4096);
    const size_t n = size - at > seg + seg / 2 ? seg : size - at;
    bool ppm = false, tried = false;
    if (uses.empty()) {
      if (!order && m.ppm_model) order = m.ppm_order;  // a model that continues keeps its order
      ppm = m.choose(data + at, n, m.ppm_model ? m.ppm_mb : megabytes, model_bytes, order, [&](double f) {
        tried = true;
        m.trial_progress(n, f);
      });
    }
    m.stretches.push_back({at, n, tried});
    if (tried) {
      m.tried_half += n / 2;
      m.trial_progress(0, 0);
    }
    if (!parts.empty() && parts.back().ppm == ppm) parts.back().size += n;
    else parts.push_back({at, n, ppm});
    at += n;
    if (n == 0) break;
  }

  bool coded_ppm = false, coded_lz = false;
  int attempt = 0;
  auto encode = [&](bool allow_ppm, bool with_filters) {
    out.clear();
    coded_ppm = coded_lz = false;
    m.lz.begin_file(solid);
    LzBitWriter bits(out);
    bool ended = false;
    for (size_t i = 0; i < parts.size(); ++i) {
      const Part& p = parts[i];
      if (p.ppm && allow_ppm) {
        const bool last = i + 1 == parts.size();
        m.lz.leave_lz(bits);
        PpmEncoder& ppm = m.ppm_for(order, m.ppm_model ? m.ppm_mb : megabytes);
        // The rarest byte becomes the escape character when it is rarer than the current one.
        int escape = -1;
        const uint8_t rare = PpmEncoder::rarest_byte(data + p.start, p.size);
        if (rare != ppm.escape()) {
          size_t now = 0, then = 0;
          for (size_t k = p.start; k < p.start + p.size; ++k) {
            now += data[k] == ppm.escape();
            then += data[k] == rare;
          }
          if (then < now) escape = rare;
        }
        ppm.begin_block(out, !m.ppm_model, escape);
        m.ppm_model = true;
        m.put_ppm(ppm, data + p.start, p.size, m.last_byte);
        ppm.end_block(last);
        ended = last;
        coded_ppm = true;
        m.lz.put_foreign(data + p.start, p.size);
      } else {
        std::vector<stdf::Use> local;
        if (with_filters) {
          for (const stdf::Use& u : uses) {
            if (u.start >= p.start && u.start + u.length <= p.start + p.size) {
              stdf::Use v = u;
              v.start -= p.start;
              local.push_back(v);
            }
          }
        }
        m.lz.put_lz((with_filters ? lz_data : data) + p.start, p.size, local, bits);
        coded_lz = true;
      }
      if (p.size) m.last_byte = data[p.start + p.size - 1];
    }
    if (!ended) m.lz.end_file(more_follow, bits);
    if (attempt++ < damage_ && !out.empty()) out[out.size() / 2] ^= 0x5A;
  };

  encode(true, true);
  bool ok = m.checker.check(out.data(), out.size(), data, size, solid);
  if (!ok) {
    // Plain LZ in a stream of its own, without filters or PPM.
    stats_.recoded++;
    solid = false;
    outcome_ = Outcome::kNewStream;
    m.ppm_model = false;
    m.last_byte = -1;
    m.repeats.clear();
    if (m.ppm) m.ppm->start_stream();
    encode(false, false);
    ok = m.checker.check(out.data(), out.size(), data, size, false);
    if (!ok) {
      stats_.stored++;
      outcome_ = Outcome::kStore;
      out.clear();
    }
  }
  m.checker_ok = ok;
  m.restart = !ok;
  if (!ok) return;
  // Only the choice between LZ and PPM looks at the repeats (not made at level 1 or when
  // the coding is given): fingerprinting every file would cost level 1 a third of its time.
  if (m.opt.coding == ComposerOptions::Coding::kAuto && m.opt.level > 1) m.repeats.add(data, size);

  if (coded_ppm && coded_lz) stats_.mixed_files++;
  else if (coded_ppm) stats_.ppm_files++;
  else stats_.lz_files++;
  if (coded_ppm) {
    stats_.ppm_order = m.ppm_order;
    stats_.ppm_megabytes = m.ppm_mb;
  }
  if (attempt == 1)
    for (const stdf::Use& u : uses) stats_.filter_blocks[u.type]++;
}
