// The LZ method of the packer, when the compressor is part of this build.
#include "tools/kez/lz_method.h"

#ifdef QUILLO_HAVE_LZ_ENCODER
#include "encode/stream_composer.h"

std::unique_ptr<EntryCompressor> make_stream_composer(const ComposerOptions& options, const StreamComposer** view) {
  auto c = std::make_unique<StreamComposer>(options);
  if (view) *view = c.get();
  return c;
}

#else

std::unique_ptr<EntryCompressor> make_stream_composer(const ComposerOptions&, const StreamComposer**) {
  return nullptr;
}

#endif
