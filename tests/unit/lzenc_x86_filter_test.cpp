// The packer's x86 call filter: its filter code is taken for the built-in routine and,
// interpreted, does what that routine does; the forward transform is undone by it; and
// streams with filtered stretches decode through the module's decoder.
#include <gtest/gtest.h>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <link.h>
#endif

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "decode/builtin_filters.h"
#include "decode/filter_vm.h"
#include "decode/lz_decoder.h"
#include "encode/lz_encoder.h"
#include "encode/x86_filter.h"
#include "lz_reference_vm.h"
#include "lz_test_support.h"
#include "lzenc_data.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_file(const std::string& path, size_t limit = SIZE_MAX) {
  std::ifstream in(path, std::ios::binary);
  Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() > limit) b.resize(limit);
  return b;
}

// Real x86 code: this test program, and the C library it runs with (on Windows the
// runtime is linked into the program itself).
#ifdef _WIN32
const Bytes& own_program() {
  static const Bytes b = [] {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return n > 0 && n < MAX_PATH ? read_file(path) : Bytes();
  }();
  return b;
}
const Bytes& c_library() { return own_program(); }
const Bytes& own_code() { return own_program(); }
#else
const Bytes& own_program() {
  static const Bytes b = read_file("/proc/self/exe");
  return b;
}
// The program's .text section: its machine code without the tables and debugging data
// around it, whose share of the file depends on how it was built (the whole file where
// the section cannot be found).
const Bytes& own_code() {
  static const Bytes b = [] {
    const Bytes& f = own_program();
    ElfW(Ehdr) eh;
    if (f.size() < sizeof eh) return f;
    std::memcpy(&eh, f.data(), sizeof eh);
    const size_t table_end = size_t(eh.e_shoff) + size_t(eh.e_shnum) * sizeof(ElfW(Shdr));
    if (eh.e_shoff == 0 || eh.e_shentsize != sizeof(ElfW(Shdr)) || table_end > f.size() || eh.e_shstrndx >= eh.e_shnum)
      return f;
    auto section = [&](size_t i) {
      ElfW(Shdr) sh;
      std::memcpy(&sh, f.data() + eh.e_shoff + i * sizeof sh, sizeof sh);
      return sh;
    };
    const ElfW(Shdr) names = section(eh.e_shstrndx);
    for (size_t i = 0; i < eh.e_shnum; ++i) {
      const ElfW(Shdr) sh = section(i);
      const size_t name = size_t(names.sh_offset) + sh.sh_name;
      if (name + 6 > f.size() || std::memcmp(f.data() + name, ".text", 6) != 0) continue;
      if (sh.sh_offset + sh.sh_size > f.size()) break;
      return Bytes(f.begin() + long(sh.sh_offset), f.begin() + long(sh.sh_offset + sh.sh_size));
    }
    return f;
  }();
  return b;
}
const Bytes& c_library() {
  static const Bytes b = [] {
    std::string path;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
          const char* name = info->dlpi_name;
          if (name && std::strstr(name, "/libc.so")) {
            *static_cast<std::string*>(out) = name;
            return 1;
          }
          return 0;
        },
        &path);
    return path.empty() ? Bytes() : read_file(path);
  }();
  return b;
}
#endif

// Bytes where E8 and E9 are frequent and their operands are near targets of either sign,
// far ones and byte patterns that overlap the next opcode.
Bytes call_soup(size_t n, uint64_t seed) {
  lzenc_data::Rng r(seed);
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    switch (r.below(8)) {
      case 0: case 1: b[i] = 0xE8; break;
      case 2: b[i] = 0xE9; break;
      case 3: b[i] = 0x00; break;
      case 4: b[i] = 0xFF; break;
      default: b[i] = uint8_t(r.next()); break;
    }
  }
  return b;
}

const uint32_t kPositions[] = {0, 1, 4096, 0xFFFFF0, 0x1000000, 0x7FFFFFF0u, 0x80000000u, 0xFFFFFFF0u};

// The stretches of a block tried below: (source, offset, length).
struct Block {
  std::string name;
  Bytes bytes;
};
std::vector<Block> sample_blocks() {
  std::vector<Block> v;
  for (size_t n : {0, 1, 4, 5, 6, 9, 10, 100, 4099}) v.push_back({"soup " + std::to_string(n), call_soup(n, n)});
  v.push_back({"only E8", Bytes(5000, 0xE8)});
  v.push_back({"soup at the length limit", call_soup(x86f::kBlockLimit, 7)});
  v.push_back({"soup one below the limit", call_soup(x86f::kBlockLimit - 1, 8)});
  const Bytes& own = own_program();
  if (own.size() > 0x60000) v.push_back({"own program", Bytes(own.begin() + 0x20000, own.begin() + 0x50000)});
  const Bytes& libc = c_library();
  if (libc.size() > 0x60000) v.push_back({"C library", Bytes(libc.begin() + 0x30000, libc.begin() + 0x60000)});
  return v;
}

struct Variant {
  bool jumps;
  size_t length;
  uint32_t type;
};
const Variant kVariants[] = {{false, 53, kBuiltinX86Call}, {true, 57, kBuiltinX86CallJump}};

}  // namespace

TEST(LzEncX86Filter, CodeIsTakenForTheBuiltInRoutine) {
  for (const Variant& v : kVariants) {
    const Bytes& code = x86f::call_filter_code(v.jumps);
    ASSERT_EQ(code.size(), v.length);
    uint8_t check = 0;
    for (size_t i = 1; i < code.size(); ++i) check ^= code[i];
    EXPECT_EQ(code[0], check);
    EXPECT_EQ(recognise_builtin(code.data(), uint32_t(code.size())), v.type);
    FilterVm vm;
    vm.allocate();
    FilterProgram prog;
    vm.prepare_program(code.data(), uint32_t(code.size()), prog);
    ASSERT_GE(prog.instructions.count, 1u);
    EXPECT_EQ(prog.instructions.items[0].opcode, kVmStandard);
    EXPECT_EQ(prog.instructions.items[0].op1.data, v.type);
  }
}

// The code run by an interpreter (the reference machine with recognition off, and the
// decoder's machine on a copy whose never-executed fill bytes differ) against the
// decoder's built-in routine, the reference routine and the packer's own inverse.
TEST(LzEncX86Filter, InterpretedCodeEqualsTheBuiltInRoutine) {
  for (const Variant& v : kVariants) {
    const Bytes& code = x86f::call_filter_code(v.jumps);
    ASSERT_FALSE(code.empty());
    Bytes refilled = code;  // other fill, same check byte: no longer recognised
    refilled[code.size() - 1] ^= 0x5A;
    refilled[code.size() - 2] ^= 0x5A;
    ASSERT_EQ(recognise_builtin(refilled.data(), uint32_t(refilled.size())), kBuiltinNone);

    lzref::Vm ref;
    ref.recognise = false;
    lzref::Record ref_stored;
    ref.prepare(code.data(), uint32_t(code.size()), ref_stored.prog);
    FilterVm vm;
    vm.allocate();
    FilterRecord stored, builtin_stored;
    vm.prepare_program(refilled.data(), uint32_t(refilled.size()), stored.program);
    vm.prepare_program(code.data(), uint32_t(code.size()), builtin_stored.program);
    ASSERT_NE(stored.program.instructions.items[0].opcode, kVmStandard);

    for (const Block& b : sample_blocks()) {
      for (uint32_t pos : kPositions) {
        SCOPED_TRACE(b.name + ", position " + std::to_string(pos) + (v.jumps ? ", E8 and E9" : ", E8"));
        const uint32_t n = uint32_t(b.bytes.size());
        Bytes expected(b.bytes);
        x86f::decode_calls(expected.data(), n, pos, v.jumps);
        std::vector<uint8_t> mem(lzref::kVmSize + 4, 0);
        std::copy(b.bytes.begin(), b.bytes.end(), mem.begin());
        lzref::builtin_x86(mem, n, pos, v.jumps);
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), mem.begin())) << "the packer's inverse";

        // Reference machine, interpreting.
        lzref::Record inv;
        inv.block_length = n;
        inv.prog.shared = &ref_stored.prog.code;
        inv.prog.regs[3] = lzref::kGlobal;
        inv.prog.regs[4] = n;
        inv.prog.global.assign(64, 0);
        lzref::set_word(inv.prog.global, 0x1C, n);
        ref.mem.assign(lzref::kVmSize + 4, 0);
        std::copy(b.bytes.begin(), b.bytes.end(), ref.mem.begin());
        ref.run(inv, ref_stored, pos);
        EXPECT_EQ(inv.prog.result_addr, 0u);
        EXPECT_EQ(inv.prog.result_size, n < lzref::kVmSize ? n : 0u);
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), ref.mem.begin())) << "reference machine";

        // The decoder's machine: interpreting, then the built-in routine.
        for (FilterRecord* s : {&stored, &builtin_stored}) {
          FilterRecord invocation;
          invocation.block_length = n;
          invocation.program.shared_code = &s->program.instructions;
          invocation.program.start_regs[3] = kVmGlobalAddr;
          invocation.program.start_regs[4] = n;
          invocation.program.global_data.resize(64);
          std::memset(invocation.program.global_data.items, 0, 64);
          std::memcpy(invocation.program.global_data.items + 0x1C, &n, 4);
          if (n > 0) vm.set_memory(0, b.bytes.data(), n);
          vm.run_pending(invocation, *s, pos);
          EXPECT_EQ(invocation.program.result_addr, 0u);
          ASSERT_TRUE(std::equal(expected.begin(), expected.end(), vm.memory)) << (s == &stored ? "interpreted" : "built-in");
        }
      }
    }
  }
}

TEST(LzEncX86Filter, ForwardTransformIsUndoneByTheRoutine) {
  for (bool jumps : {false, true}) {
    for (const Block& b : sample_blocks()) {
      for (uint32_t pos : kPositions) {
        SCOPED_TRACE(b.name + ", position " + std::to_string(pos));
        Bytes t = b.bytes;
        const uint32_t n = uint32_t(t.size());
        bool ok = x86f::encode_calls(t.data(), n, pos, jumps);
        if (pos < 0x7F000000u) {
          EXPECT_TRUE(ok);
        }
        if (!ok) continue;
        std::vector<uint8_t> mem(lzref::kVmSize + 4, 0);
        std::copy(t.begin(), t.end(), mem.begin());
        lzref::builtin_x86(mem, n, pos, jumps);
        ASSERT_TRUE(std::equal(b.bytes.begin(), b.bytes.end(), mem.begin()));
      }
    }
  }
  // A call in the first 16 MB becomes its absolute target; one at the end of a block stays.
  Bytes b = {0x90, 0xE8, 0x10, 0x00, 0x00, 0x00, 0x90, 0xE8, 0x01, 0x02};
  x86f::encode_calls(b.data(), uint32_t(b.size()), 0x100, false);
  EXPECT_EQ(b, (Bytes{0x90, 0xE8, 0x12, 0x01, 0x00, 0x00, 0x90, 0xE8, 0x01, 0x02}));
}

TEST(LzEncX86Filter, ChoosesCodeStretchesOnly) {
  const Bytes& own = own_code();
  ASSERT_GT(own.size(), 0x100000u);
  std::vector<x86f::Block> blocks = x86f::plan_blocks(own.data(), own.size(), false);
  size_t covered = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_LT(blocks[i].length, x86f::kBlockLimit);
    EXPECT_LE(blocks[i].start + blocks[i].length, own.size());
    if (i > 0) {
      EXPECT_GE(blocks[i].start, blocks[i - 1].start + blocks[i - 1].length);
    }
    covered += blocks[i].length;
  }
  EXPECT_GT(covered * 8, std::min<size_t>(own.size(), x86f::kAbsoluteRange)) << "much of a program is code";
  EXPECT_TRUE(x86f::plan_blocks(lzenc_data::text(1 << 20, 3).data(), 1 << 20, false).empty());
  Bytes noise = lzenc_data::random_bytes(1 << 20, 4);
  EXPECT_TRUE(x86f::plan_blocks(noise.data(), noise.size(), true).empty());
}

namespace {

void decode_round_trip(int level, const std::vector<Bytes>& files, bool solid, LzEncoder::X86Filter mode) {
  LzEncoder enc(level);
  enc.set_x86_filter(mode);
  lztest::MemoryPipe pipe;
  LzDecoder dec(&pipe);
  dec.set_window();
  for (size_t i = 0; i < files.size(); ++i) {
    const bool continues = solid && i > 0;
    Bytes packed;
    enc.encode_file(files[i].data(), files[i].size(), continues, solid && i + 1 < files.size(), packed);
    pipe.next_input(packed);
    pipe.output.clear();
    dec.expected_size = int64_t(files[i].size());
    dec.decode_file(29, continues);
    ASSERT_EQ(pipe.output.size(), files[i].size()) << "file " << i;
    ASSERT_TRUE(pipe.output == files[i]) << "file " << i;
    ASSERT_EQ(pipe.read_at, packed.size()) << "file " << i;
  }
  EXPECT_EQ(enc.repaired_stretches(), 0u);
}

// Code whose blocks begin and end with calls: an E8 in each of the last five and first
// five bytes of every block the filter uses.
Bytes calls_at_block_edges() {
  const Bytes& own = own_program();
  Bytes b(own.begin(), own.begin() + std::min<size_t>(own.size(), 0xC0000));
  std::vector<x86f::Block> blocks = x86f::plan_blocks(b.data(), b.size(), false);
  for (const x86f::Block& k : blocks) {
    size_t end = k.start + k.length;
    for (size_t d = 1; d <= 5 && end >= d; ++d) b[end - d] = 0xE8;
    for (size_t d = 0; d < 5 && k.start + d < b.size(); ++d) b[k.start + d] = 0xE8;
  }
  return b;
}

}  // namespace

TEST(LzEncX86Filter, StreamsWithFilteredCodeDecode) {
  const Bytes& own = own_program();
  const Bytes& libc = c_library();
  // Several filter blocks each.
  Bytes program(own.begin(), own.begin() + std::min<size_t>(own.size(), 0xC0000));
  Bytes library(libc.begin(), libc.begin() + std::min<size_t>(libc.size(), 0x80000));
  struct Case {
    std::string name;
    std::vector<Bytes> files;
  } cases[] = {
      {"program", {program}},
      {"program, text, library, program again", {program, lzenc_data::text(70000, 5), library, program}},
      {"calls at block edges", {calls_at_block_edges()}},
      {"only E8", {Bytes(300000, 0xE8), program}},
      {"short pieces of code", {Bytes(program.begin(), program.begin() + 5), Bytes(program.begin() + 0x30000, program.begin() + 0x38003)}},
  };
  for (const Case& c : cases) {
    for (int level : {1, 3, 5}) {
      for (bool solid : {false, true}) {
        for (LzEncoder::X86Filter mode : {LzEncoder::X86Filter::kCalls, LzEncoder::X86Filter::kCallsAndJumps}) {
          if (level != 3 && mode == LzEncoder::X86Filter::kCallsAndJumps) continue;
          SCOPED_TRACE(c.name + ", level " + std::to_string(level) + (solid ? ", solid" : "") +
                       (mode == LzEncoder::X86Filter::kCalls ? "" : ", E8 and E9"));
          decode_round_trip(level, c.files, solid, mode);
        }
      }
    }
  }
}

// On an optimised library (this program may be built with instrumentation, whose code
// the filter helps less).
TEST(LzEncX86Filter, FilteredCodeCompressesBetter) {
  const Bytes& libc = c_library();
  if (libc.size() < 0x100000) GTEST_SKIP() << "no C library found";
  Bytes program(libc.begin(), libc.begin() + 0x100000);
  for (int level : {1, 5}) {
    Bytes plain, filtered;
    LzEncoder off(level), on(level);
    off.set_x86_filter(LzEncoder::X86Filter::kOff);
    off.encode_file(program.data(), program.size(), false, false, plain);
    on.encode_file(program.data(), program.size(), false, false, filtered);
    EXPECT_LT(filtered.size() * 100, plain.size() * 99) << "level " << level;
  }
}
