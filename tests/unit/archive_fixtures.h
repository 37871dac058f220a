// Hand-built archives for the reader, writer and packer tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/report.h"
#include "archive/archive_reader.h"
#include "crypto/crc32.h"

namespace fixtures {

using Bytes = std::vector<uint8_t>;

// Appends the low 16 bits of x, low byte first; higher bits are dropped by the casts, so put16(v,
// 0x1234) appends 0x34, 0x12.
inline void put16(Bytes& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
// Little-endian as two halves, low half first: 0x11223344 appends 44 33 22 11.
inline void put32(Bytes& v, uint32_t x) {
  put16(v, x & 0xFFFF);
  put16(v, x >> 16);
}
inline void append(Bytes& v, const Bytes& more) { v.insert(v.end(), more.begin(), more.end()); }
inline void append(Bytes& v, const std::string& more) { v.insert(v.end(), more.begin(), more.end()); }

inline Bytes signature() { return {0x4B, 0x65, 0x7A, 0x21, 0x1A, 0x07, 0x00}; }

// A block: common header with the given kind and flags, then body; length and CRC filled.
inline Bytes block(uint8_t kind, uint16_t flags, const Bytes& body) {
  Bytes b;
  // Placeholder for the 16-bit CRC, overwritten once the rest of the block exists, because the CRC
  // covers every byte after these two.
  put16(b, 0);
  b.push_back(kind);
  put16(b, flags);
  // The length counts the 7-byte common part (CRC 2, kind 1, flags 2, length 2) plus the body, so
  // a 6-byte body gives 13; put16 keeps only the low 16 bits.
  put16(b, static_cast<uint32_t>(7 + body.size()));
  append(b, body);
  // CRC-32 over the block from the kind byte on, finalised with ~; only its low 16 bits are
  // stored.
  uint16_t crc = static_cast<uint16_t>(~crc32_update(0xFFFFFFFFu, b.data() + 2, b.size() - 2));
  b[0] = static_cast<uint8_t>(crc);
  b[1] = static_cast<uint8_t>(crc >> 8);
  return b;
}

// The body is a 16-bit and a 32-bit zero, so the block is 7 + 6 = 13 bytes; after the 7-byte
// signature, the first block of any archive_of archive starts at offset 20, the offset the tests
// use.
inline Bytes main_header(uint16_t flags = 0) {
  Bytes body;
  put16(body, 0);
  put32(body, 0);
  return block(0x73, flags, body);
}

// An empty body: the end block is exactly 7 bytes.
inline Bytes end_block() { return block(0x7B, 0, {}); }

// One file or sub-block header plus its data; the defaults give a small entry whose sizes and CRC
// entry_block derives from data.
struct Entry {
  std::string name;  // the raw name field
  Bytes data;
  uint16_t flags = 0x8000;
  uint8_t version = 29;
  uint8_t method = 0x30;
  uint8_t origin_os = 2;
  uint32_t attributes = 0x20;
  uint32_t dos_time = (40u << 25) | (1u << 21) | (2u << 16) | (3u << 11) | (4u << 5) | 3u;  // 2020-01-02 03:04:06
  // Written only when large is set.
  uint32_t size_hi = 0, packed_hi = 0;
  bool large = false;
  Bytes after_name;  // salt, extended times, sub-block data
  // The three overrides use -1 for the value derived from data; any value at or above zero is
  // written truncated to 32 bits.
  long long packed_override = -1;
  long long size_override = -1;
  long long crc_override = -1;  // data_crc other than the CRC of data
};

// Lays out 25 bytes of fixed fields, then 8 more when large, then the name and after_name, so the
// header length is 7 + 25 + name + after_name. For "STM" with no extra bytes that is 35, and the
// data then starts at 20 + 35 in a one-entry archive.
inline Bytes entry_block(uint8_t kind, const Entry& e) {
  Bytes body;
  uint32_t packed = e.packed_override >= 0 ? static_cast<uint32_t>(e.packed_override) : static_cast<uint32_t>(e.data.size());
  uint32_t size = e.size_override >= 0 ? static_cast<uint32_t>(e.size_override) : static_cast<uint32_t>(e.data.size());
  put32(body, packed);
  put32(body, size);
  body.push_back(e.origin_os);
  put32(body, e.crc_override >= 0 ? static_cast<uint32_t>(e.crc_override) : crc32_of(e.data.data(), e.data.size()));
  put32(body, e.dos_time);
  body.push_back(e.version);
  body.push_back(e.method);
  // The length of the raw name, NUL bytes included, as some tests embed them.
  put16(body, static_cast<uint32_t>(e.name.size()));
  put32(body, e.attributes);
  uint16_t flags = e.flags;
  // Large entries get flag 0x0100 and the two high words, placed after the attributes and before
  // the name.
  if (e.large) {
    flags |= 0x0100;
    put32(body, e.packed_hi);
    put32(body, e.size_hi);
  }
  append(body, e.name);
  append(body, e.after_name);
  Bytes b = block(kind, flags, body);
  // The data goes after the finished block, so it is covered neither by the header CRC nor by the
  // length field, only by the data CRC field.
  append(b, e.data);
  return b;
}

inline Bytes file_block(const Entry& e) { return entry_block(0x74, e); }
inline Bytes sub_block(const Entry& e) { return entry_block(0x7A, e); }

// Adds no end block: callers append end_block themselves, or leave it out to build cut or
// unterminated archives.
inline Bytes archive_of(const std::vector<Bytes>& blocks, uint16_t main_flags = 0) {
  Bytes a = signature();
  append(a, main_header(main_flags));
  for (const Bytes& b : blocks) append(a, b);
  return a;
}

// The folders made by temp_folder, removed when the test process ends.
struct TempFolders {
  // Every folder handed out by temp_folder, in order.
  std::vector<std::filesystem::path> made;
  // Runs when the process ends, since the only instance is a function-local static in temp_folder.
  // Owner write is added to every entry first so read-only leftovers can be removed; each error is
  // swallowed in ec, and the walk stops at the first one.
  ~TempFolders() {
    for (const std::filesystem::path& p : made) {
      std::error_code ec;
      for (std::filesystem::recursive_directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, ec);
      std::filesystem::remove_all(p, ec);
    }
  }
};

// Each call gives a new, empty folder named after the running test's suite and name, the process
// tag and a counter, so it relies on a test being under way when it is called.
inline std::filesystem::path temp_folder() {
  // Shared by all tests of the process and never reset, so two calls within one test never give
  // the same folder.
  static int counter = 0;
  static TempFolders folders;
  // Test runs of other build trees share the temporary folder: a tag of this process keeps
  // the same test of two runs apart.
  static const std::string process_tag = std::to_string(std::random_device{}() % 1000000);
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::filesystem::path p = std::filesystem::temp_directory_path() /
                            ("quillo_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" +
                             process_tag + "_" + std::to_string(counter++));
  // A read-only file left by an earlier run must not stop the clean-up.
  std::error_code ec;
  if (std::filesystem::exists(p, ec))
    for (std::filesystem::recursive_directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add, ec);
  // Failures here are ignored, but create_directories has no error_code and throws if the folder
  // cannot be made.
  std::filesystem::remove_all(p, ec);
  std::filesystem::create_directories(p);
  // Registered so the static's destructor removes it at exit.
  folders.made.push_back(p);
  return p;
}

// Every call uses a fresh folder, so repeated calls with the default name do not overwrite each
// other. If fopen fails, the path is still returned and no file exists there; an empty vector
// still creates an empty file.
inline std::string write_temp(const Bytes& bytes, const char* name = "test.kez") {
  std::filesystem::path p = temp_folder() / name;
  std::FILE* f = std::fopen(p.string().c_str(), "wb");
  if (f) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return p.string();
}

// Everything the reader logged while alive, and the exit code it left.
struct ReadResult {
  std::vector<std::string> names;  // file and folder entries in order (wide form when present)
  // Everything written to stderr during the walk.
  std::string log;
  // exit_code() read right after the reader was destroyed.
  int exit = 0;
  bool opened = false;
};

// Converts a NUL-terminated UTF-16 string to UTF-8. A high surrogate followed by a low one becomes
// one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as F0 9F 98
// 80. A surrogate without a partner is encoded as a 3-byte value.
inline std::string utf8_of(const WChar* w) {
  std::string out;
  for (size_t i = 0; w[i]; i++) {
    uint32_t cp = w[i];
    // If w[i] is the last unit, w[i + 1] is the terminator, which fails the range test, so nothing
    // beyond it is read.
    if (cp >= 0xD800 && cp <= 0xDBFF && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00);
      i++;
    }
    if (cp < 0x80) out += static_cast<char>(cp);
    else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// Prefers the wide name whenever its first unit is not zero; backslashes become slashes, so the
// expected names in tests are written with '/'.
inline std::string entry_name(const FileHeader& h) {
  std::string n = h.name_wide[0] ? utf8_of(h.name_wide) : std::string(h.name);
  for (char& c : n)
    if (c == '\\') c = '/';
  return n;
}

// Opens path and walks every block as a lister would; visit sees each file header.
template <class Visit>
ReadResult walk(const std::string& path, Visit visit) {
  ReadResult r;
  // Cleared first so r.exit reflects only this walk.
  reset_exit_status();
  ::testing::internal::CaptureStderr();
  {
    // Scoped so the reader is destroyed before the capture ends and the exit code is read.
    ArchiveReader reader;
    r.opened = reader.open_archive(path.c_str(), nullptr);
    // Caps the walk at 10000 headers, so a reader that never advances cannot hang the test.
    int guard = 0;
    // guard++ is evaluated only after read_header returned kRead, so only headers actually read
    // are counted.
    while (r.opened && reader.read_header() == HeaderOutcome::kRead && guard++ < 10000) {
      if (reader.current_type == kBlockFile) {
        r.names.push_back(entry_name(reader.file));
        visit(reader);
      }
      // Stops on the end block without skipping past it.
      if (reader.current_type == kBlockEnd) break;
      // Moves past the current block and its data before the next header is read.
      reader.skip_block();
    }
  }
  r.log = ::testing::internal::GetCapturedStderr();
  r.exit = exit_code();
  // Left at zero so the next test does not inherit this walk's status.
  reset_exit_status();
  return r;
}

inline ReadResult walk(const std::string& path) {
  // The same walk with a visitor that does nothing.
  return walk(path, [](ArchiveReader&) {});
}

}  // namespace fixtures
