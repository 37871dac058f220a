// The LZ method of the packer, when the compressor is part of this build.
#include "tools/kez/lz_method.h"

#ifdef QUILLO_HAVE_LZ_ENCODER
#include "encode/lz_encoder.h"
#include "encode/stream_composer.h"

namespace {

class LzCompressor : public EntryCompressor {
 public:
  LzCompressor(int level, int threads) : level_(level), encoder_(level, threads) {}
  uint8_t method() const override { return static_cast<uint8_t>(0x30 + level_); }
  uint8_t method_version() const override { return 29; }
  void compress(const uint8_t* data, size_t size, bool solid, bool more_follow, std::vector<uint8_t>& out) override {
    encoder_.encode_file(data, size, solid, more_follow, out);
  }
  void compress_all(const Item* items, size_t n) override {
    std::vector<LzEncoder::File> files(n);
    for (size_t i = 0; i < n; i++) {
      files[i].data = items[i].data;
      files[i].size = items[i].size;
      files[i].solid = items[i].solid;
      files[i].more_follow = items[i].more_follow;
      files[i].out = items[i].out;
    }
    encoder_.encode_files(files.data(), n);
  }
  void set_progress(std::function<void(uint64_t)> progress) override { encoder_.set_progress(std::move(progress)); }

 private:
  int level_;
  LzEncoder encoder_;
};

}  // namespace

std::unique_ptr<EntryCompressor> make_lz_compressor(int level, int threads) {
  return std::make_unique<LzCompressor>(level, threads);
}

std::unique_ptr<EntryCompressor> make_stream_composer(const ComposerOptions& options, const StreamComposer** view) {
  auto c = std::make_unique<StreamComposer>(options);
  if (view) *view = c.get();
  return c;
}

#else

std::unique_ptr<EntryCompressor> make_lz_compressor(int, int) { return nullptr; }
std::unique_ptr<EntryCompressor> make_stream_composer(const ComposerOptions&, const StreamComposer**) {
  return nullptr;
}

#endif
