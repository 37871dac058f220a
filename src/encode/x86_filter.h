// The x86 call filter on the packer's side: the filter program that the decoder runs on
// a block (call targets made absolute turned back into relative ones), the forward
// transform the packer applies before compression, and the choice of the stretches of a
// file that hold x86 code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace x86f {

// Blocks must stay below this length, or the decoder's routine leaves them alone.
constexpr uint32_t kBlockLimit = 0x3C000;
// Call targets are made absolute only while they lie in the first 16 MB of a file.
constexpr uint32_t kAbsoluteRange = 0x1000000;

// Filter code (check byte first) for the call filter (E8) or the call and jump filter
// (E8 and E9). Every decoder recognises it by its length and CRC-32 and runs its own
// routine; interpreted, the code does the same. It expects the registers that a record
// without register values gives (R0 = 0, R3 = the global area, R4 = block length, R6 =
// file position). Empty if it could not be built.
const std::vector<uint8_t>& call_filter_code(bool jumps);

// Forward transform of a block at file position file_pos, in place: relative call (and
// jump) targets become absolute, so that the decoder's routine restores them exactly.
// False (and the block partly changed) when some target has no such form; that only
// happens beyond 2 GB into a file.
bool encode_calls(uint8_t* block, uint32_t length, uint32_t file_pos, bool jumps);
// The decoder's routine (for checks): absolute targets back to relative ones.
void decode_calls(uint8_t* block, uint32_t length, uint32_t file_pos, bool jumps);

struct Block {
  size_t start;
  uint32_t length;
};

// Stretches of the file worth filtering: those where E8 bytes followed by plausible
// near targets are dense, in blocks below kBlockLimit that start in the first 16 MB.
std::vector<Block> plan_blocks(const uint8_t* data, size_t size, bool jumps);

}  // namespace x86f
