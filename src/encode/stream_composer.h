// The packer's compressed streams at their smallest: for each file (and, in a solid
// stream, for each block) the composer picks LZ or PPM coding by trial coding of the
// data, applies the built-in filters that the content calls for, keeps one PPM model
// alive across the PPM blocks of a solid stream, and decodes every stream it writes with
// the module's decoder before handing it over; a stream that does not give back its data
// is coded again with plain LZ, or left to be stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "encode/archive_writer.h"

struct ComposerOptions {
  enum class Coding { kAuto, kLz, kPpm };
  Coding coding = Coding::kAuto;
  int level = 3;          // 1 (fastest) .. 5 (smallest)
  int ppm_order = 0;      // 2 .. 64; 0: chosen from the data and the level
  int ppm_megabytes = 0;  // model memory 1 .. 256; 0: chosen, at most kDefaultMaxMegabytes
  bool solid_stream = false;  // the archive is solid: one model may serve every file
  uint64_t total_hint = 0;    // bytes of all files to come (sizes the model of a solid stream)
  size_t segment_bytes = size_t(4) << 20;  // a larger file is chosen for in stretches of this size
  int threads = 1;                         // LZ parsing threads
};

// What the composer did, for the packer's report.
struct ComposerStats {
  uint32_t lz_files = 0;
  uint32_t ppm_files = 0;
  uint32_t mixed_files = 0;       // files with both LZ and PPM blocks
  uint32_t filter_blocks[7] = {}; // by filter type
  uint32_t recoded = 0;           // streams that did not reproduce their data
  uint32_t stored = 0;            // ... and could not be coded at all
  int ppm_order = 0;              // of the last PPM model
  int ppm_megabytes = 0;
};

class StreamComposer : public EntryCompressor {
 public:
  static constexpr int kDefaultMaxMegabytes = 64;
  // The model memory the format can express: 1 .. 256 MB in whole megabytes.
  static constexpr int kMaxMegabytes = 256;

  explicit StreamComposer(const ComposerOptions& options);
  ~StreamComposer() override;

  uint8_t method() const override;
  uint8_t method_version() const override { return 29; }
  void compress(const uint8_t* data, size_t size, bool solid, bool more_follow, std::vector<uint8_t>& out) override;
  Outcome outcome() const override { return outcome_; }
  // Codes the items in order, as compress would one after another, with the same bytes,
  // outcomes and statistics: items that start a stream of their own are coded on the
  // configured threads (one file per thread at a time), items that continue one serially.
  // Without solid_stream in the options the last item may be coded by a worker: a solid
  // item in a later call then starts a new stream (outcome kNewStream).
  void compress_all(const Item* items, size_t n) override;
  // Input bytes coded so far, counted from the first file: moves while a file (or a
  // solid stream's file) is coded, not only when it ends; on the calling thread.
  void set_progress(std::function<void(uint64_t)> progress) override;

  const ComposerStats& stats() const { return stats_; }
  // One line on what was done, for the packer's verbose report.
  std::string summary() const;

  // The PPM order (as the format rounds it) and the model memory in MB that a level picks
  // for `bytes` of PPM-coded data; used for --help and the memory report too.
  static int order_for_level(int level);
  static int megabytes_for(int level, uint64_t bytes);
  // Test hook: the first `attempts` codings of each file are damaged before they are checked
  // (1: the fallback is taken; 2: the file is left to be stored).
  void damage_streams_for_tests(int attempts) { damage_ = attempts; }

 private:
  struct Impl;
  // compress without the progress count's bookkeeping around it.
  void compress_one(const uint8_t* data, size_t size, bool solid, bool more_follow, std::vector<uint8_t>& out);
  // Adds what one file's coding did to the statistics, as if this composer had coded it.
  void merge_stats(const ComposerStats& file);

  std::unique_ptr<Impl> impl_;
  ComposerStats stats_;
  Outcome outcome_ = Outcome::kAsAsked;
  int damage_ = 0;
};
