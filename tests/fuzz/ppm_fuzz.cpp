// Fuzz target for PPM streams: coded data behind a new-model block header, or data that
// the packer's PPM encoder codes and the input damages (lzfuzz::ppm_case describes the
// input). Fast and plain decoders must agree; undamaged data must come back unchanged.
#include "lz_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<uint8_t> input(data, data + size);
  input[0] |= 0x80;
  return lzfuzz::ppm_case(input.data(), input.size());
}
