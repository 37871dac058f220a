#pragma once

#include <memory>

#include "encode/archive_writer.h"

struct ComposerOptions;
class StreamComposer;

// The compressor of --method lz, ppm and auto (LZ or PPM chosen per stretch, built-in
// filters where they help, every stream checked); null when this build has none. view,
// when given, is set to the composer (owned by the result) for its report.
std::unique_ptr<EntryCompressor> make_stream_composer(const ComposerOptions& options,
                                                      const StreamComposer** view = nullptr);
