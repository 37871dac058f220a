// Writes fuzz inputs (the format of lz_decode_fuzz.cpp) whose packed data carries filter
// records: built-in filters, a loop over the block, random programs, chains, stored
// filters used again, and records with registers and global data.
//   lz_filter_seeds <folder>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "../unit/lz_filter_asm.h"
#include "../unit/lz_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes one seed in the input format of lz_decode_fuzz.cpp: byte 0 of 0 gives one file, whose
// flags byte 0 means not solid, the largest pipe chunk and no read error, then the expected size
// and the packed length; for a single file the decoder target takes the rest of the input as
// packed data, so the 16-bit length field does not limit it.
void write_seed(const std::string& path, const Bytes& packed, uint32_t expected) {
  Bytes input{0, 0, static_cast<uint8_t>(expected), static_cast<uint8_t>(expected >> 8),
              static_cast<uint8_t>(expected >> 16), static_cast<uint8_t>(packed.size()),
              static_cast<uint8_t>(packed.size() >> 8)};
  input.insert(input.end(), packed.begin(), packed.end());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(input.data(), 1, input.size(), f);
  std::fclose(f);
}

}  // namespace

// Inputs of filter_program_fuzz.cpp: each built-in filter's code and random programs,
// over a block of bytes with calls in it.
int program_seeds(const std::string& folder) {
  // The fixed seed makes every run of this tool write the same files.
  std::mt19937 rng(31);
  for (int n = 0; n < 20; n++) {
    // Seeds 0 to 6 carry built-in filters 1 to 7; the other 13 carry random programs.
    Bytes code = n < 7 ? vmasm::builtin_code(n + 1) : vmasm::random_program(rng);
    // Flags 1 (registers follow) for every third seed, otherwise 4 (the record used a second
    // time); the code length follows, little-endian.
    Bytes input{static_cast<uint8_t>(n % 3 == 0 ? 1 : 4), static_cast<uint8_t>(code.size()),
                static_cast<uint8_t>(code.size() >> 8)};
    if (input[0] & 1) {
      // Seven 4-byte registers, all zero but the first byte, so register 0 holds 3 on a
      // little-endian host.
      for (int k = 0; k < 28; k++) input.push_back(static_cast<uint8_t>(k == 0 ? 3 : 0));
    }
    input.insert(input.end(), code.begin(), code.end());
    // A 600-byte block with 0xE8 at every seventh byte, for the filters that look for that byte.
    for (int i = 0; i < 600; i++) input.push_back(static_cast<uint8_t>(i % 7 == 0 ? 0xE8 : rng()));
    FILE* f = std::fopen((folder + "/program" + std::to_string(n)).c_str(), "wb");
    if (!f) return 1;
    std::fwrite(input.data(), 1, input.size(), f);
    std::fclose(f);
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (argc > 2 && std::string(argv[1]) == "--programs") return program_seeds(argv[2]);
  std::mt19937 rng(2718);
  // Forty seeds, each with 1 to 6 filter records, each record behind 20 to 319 steps of text.
  for (int n = 0; n < 40; n++) {
    lztest::Script s;
    s.w.header(lztest::full_lengths());
    uint32_t stored = 0;
    for (int k = 0; k < 1 + n % 6; k++) {
      for (int i = 0; i < 20 + static_cast<int>(rng() % 300); i++) {
        // A match (length 3 to 62, distance 1 to 8) only once more than 8 bytes are out, so its
        // distance never reaches before the output's start.
        if (s.out.size() > 8 && rng() % 4 == 0) s.match(3 + rng() % 60, 1 + rng() % 8);
        else s.lit(static_cast<uint8_t>(rng() % 4 ? 'a' + rng() % 8 : rng()));
      }
      vmasm::Record r;
      // The first record always stores a program; after that, one in three stores a new one under
      // the next number.
      bool fresh = stored == 0 || rng() % 3 == 0;
      if (fresh) {
        r.has_number = true;
        r.number = stored + 1;
        switch ((n + k) % 4) {
          case 0: r.code = vmasm::builtin_code(1 + static_cast<int>(rng() % 7)); break;
          case 1: {
            vmasm::Asm x;
            // A loop counting register 0 up from 0 until it is no longer below register 4, each
            // step xoring a byte with 0x55; the jump targets count instructions, 6 being just past
            // the last.
            x.op(vmasm::MOV, vmasm::R(0), vmasm::I(0)).op(vmasm::CMP, vmasm::R(0), vmasm::R(4));
            x.op(vmasm::JAE, vmasm::To(6)).opb(vmasm::XOR, vmasm::M(0), vmasm::I(0x55));
            x.op(vmasm::INC, vmasm::R(0)).op(vmasm::JMP, vmasm::To(1));
            r.code = x.code();
            break;
          }
          default: r.code = vmasm::random_program(rng); break;
        }
        stored++;
      } else {
        // Otherwise it names an already stored filter, by number or not.
        r.has_number = rng() % 2;
        r.number = 1 + rng() % stored;
      }
      r.offset = rng() % 100;
      r.has_length = true;
      r.length = 1 + rng() % 400;
      if (rng() % 3 == 0) r.regs.push_back({0, 1 + rng() % 6});
      if (rng() % 4 == 0) {
        r.has_global = true;
        r.global = Bytes(1 + rng() % 16, 3);
      }
      vmasm::put_record(s.w, r);
    }
    for (int i = 0; i < 500; i++) s.lit(static_cast<uint8_t>(rng()));
    s.w.end_file(n % 2);
    write_seed(std::string(argv[1]) + "/filters" + std::to_string(n), s.w.bytes(8),
               static_cast<uint32_t>(s.out.size()));
  }
  return 0;
}
