// The packer's side of the built-in filters other than the x86 call filter: the filter
// code every decoder recognises by its length and CRC-32, the forward transforms that
// the decoder's routines undo, and the detection of the stretches of a file they suit.
// Detection looks at the content (headers of bitmaps and wave files, executable headers,
// statistics of byte differences); a trial coding decides the doubtful cases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace stdf {

// Filter types, numbered as the decoder's recognition table numbers them.
enum Type : int {
  kNone = 0,
  kX86Call = 1,
  kX86CallJump = 2,
  kIa64 = 3,
  kRgb = 4,
  kAudio = 5,
  kDelta = 6,
};

// Delta, Rgb and Audio write their output after the block, so blocks stay below this.
constexpr uint32_t kCopyBlockLimit = 0x1E000;
// x86 and Ia64 blocks stay below the global area.
constexpr uint32_t kInPlaceBlockLimit = 0x3C000;

// One filtered stretch of a file: start and length in the file, the type, and the
// register values its record sets (R0 and R1; Rgb uses both, Delta and Audio R0).
struct Use {
  size_t start;
  uint32_t length;
  int type;
  uint32_t r0 = 0;
  uint32_t r1 = 0;
};

// How many of R0, R1 a record of this type sets.
int register_count(int type);

// The filter code (check byte first) of a type: its length and CRC-32 are the ones of the
// recognition table. Empty for kNone or if it could not be built.
const std::vector<uint8_t>& filter_code(int type);

// Forward transforms of one block: out receives what the stream holds for the block
// (length bytes), so that the decoder's routine gives back `in`. file_pos is the file
// position of the block (for the types that use it).
void forward(const Use& use, const uint8_t* in, uint8_t* out, size_t file_pos);

// Stretches of data that a filter should suit, by content: bitmap pixels, wave samples,
// IA-64 code, x86 code (calls, or calls and jumps), and tables of fixed-size records
// (Delta with the record size). level 1 .. 5 decides how much trial coding is spent.
// The list is ordered by start and the stretches do not overlap.
std::vector<Use> plan(const uint8_t* data, size_t size, int level);

// Applies plan's forward transforms to a copy of data.
std::vector<uint8_t> apply(const uint8_t* data, size_t size, const std::vector<Use>& uses);

}  // namespace stdf
