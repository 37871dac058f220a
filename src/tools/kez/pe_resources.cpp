// Reading and rebuilding the resource section of a PE image. The section is rebuilt as a
// whole: directories, names, data entries and data, in the order the loader's binary
// search expects (named entries first, by upper-case name; then numbered ones, ascending).
#include "tools/kez/pe_resources.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace {

// Little-endian reads; callers check first that the bytes lie inside the buffer.
uint16_t get16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
// Writes the low 16 bits of v in place; the buffer must already hold those two bytes.
void set16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
// put16 and put32 append little-endian values; they build the section and version data.
void put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Appends zero bytes until the size is a multiple of alignment.
void pad_to(std::vector<uint8_t>& b, size_t alignment) {
  while (b.size() % alignment) b.push_back(0);
}
// Rounds up to a multiple, e.g. 13 with 8 gives 16; an alignment of 0 leaves v unchanged.
uint32_t align_up(uint32_t v, uint32_t alignment) { return alignment ? (v + alignment - 1) / alignment * alignment : v; }

// Sizes of the DOS header, the COFF file header and one section header, as the PE format sets
// them.
constexpr size_t kDosHeaderSize = 64;
constexpr size_t kFileHeaderSize = 20;
constexpr size_t kSectionHeaderSize = 40;
// Data directory indexes: resources 2, security (the signature table, whose address is a file
// offset) 4, and base relocations 5.
constexpr uint32_t kDirectoryResource = 2;
constexpr uint32_t kDirectorySecurity = 4;
constexpr uint32_t kDirectoryRelocation = 5;
// Caps the number of leaves and, doubled, the number of directories read, so a looping or huge
// tree ends with an error.
constexpr int kMaxResources = 65536;

// Folds only ASCII a to z; all other characters compare by code unit.
std::u16string upper(const std::u16string& s) {
  std::u16string u = s;
  for (char16_t& c : u)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return u;
}

// Order of entries in a resource directory: names before numbers.
bool key_less(const ResourceKey& a, const ResourceKey& b) {
  // Example: a named key "icon" sorts before id 3, "abc" sorts before "ABD" because both compare
  // upper-cased, and id 3 sorts before id 14.
  bool a_named = !a.text.empty(), b_named = !b.text.empty();
  if (a_named != b_named) return a_named;
  if (a_named) return upper(a.text) < upper(b.text);
  return a.id < b.id;
}

// Decodes UTF-8 without checking continuation bytes. A stray continuation byte or a sequence cut
// off by the end gives U+FFFD and moves on one byte, so E2 82 at the end yields two U+FFFD.
std::u16string utf16_of(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    uint32_t b = static_cast<uint8_t>(utf8[i]);
    uint32_t cp = 0xFFFD;
    int extra = b < 0x80 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
    // For one-byte characters the added 1 makes this test always false; for longer ones it fails
    // when the sequence would run past the end.
    if (extra < 0 || i + static_cast<size_t>(extra) >= utf8.size() + (extra == 0)) {
      i++;
    } else {
      cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
      for (int k = 1; k <= extra; k++) cp = (cp << 6) | (static_cast<uint8_t>(utf8[i + static_cast<size_t>(k)]) & 0x3F);
      i += static_cast<size_t>(extra) + 1;
    }
    // Code points above U+FFFF become surrogate pairs, e.g. U+1F600 gives D83D DE00.
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

}  // namespace

// Finds the first section whose range holds rva, measured by the larger of its virtual and raw
// sizes, and maps rva to a file offset. Returns -1 when no section holds it, or when size bytes
// from there run past the section's raw data or the file. Example: rva 0x3010 in a section at
// 0x3000 with raw data at 0x1800 gives 0x1810.
int64_t PeImage::rva_to_offset(uint32_t rva, uint32_t size) const {
  for (const Section& s : sections_) {
    uint32_t extent = std::max(s.virtual_size, s.raw_size);
    if (rva >= s.virtual_address && rva - s.virtual_address < extent) {
      uint64_t inside = rva - s.virtual_address;
      if (inside + size > s.raw_size) return -1;  // beyond the bytes stored in the file
      uint64_t at = static_cast<uint64_t>(s.raw_pointer) + inside;
      if (at + size > bytes_.size()) return -1;
      return static_cast<int64_t>(at);
    }
  }
  return -1;
}

// Takes the file's bytes and checks the DOS, PE, optional and section headers. It records the
// fields that rebuild later patches and reads every resource leaf into resources. Any failure
// returns false with error set; resources may then hold the leaves read so far.
bool PeImage::parse(std::vector<uint8_t> bytes, std::string& error) {
  bytes_ = std::move(bytes);
  resources.clear();
  sections_.clear();
  const std::vector<uint8_t>& b = bytes_;
  if (b.size() < kDosHeaderSize || b[0] != 'M' || b[1] != 'Z') {
    error = "not a Windows executable (no MZ header)";
    return false;
  }
  // e_lfanew, the PE header's file offset, sits at 0x3C in the DOS header.
  size_t pe = get32(b, 0x3C);
  // Comparing sizes by subtraction keeps a huge offset from wrapping the sum.
  if (pe > b.size() || b.size() - pe < 4 + kFileHeaderSize || std::memcmp(&b[pe], "PE\0\0", 4) != 0) {
    error = "not a Windows executable (no PE header)";
    return false;
  }
  size_t file_header = pe + 4;
  uint16_t section_count = get16(b, file_header + 2);
  uint16_t optional_size = get16(b, file_header + 16);
  optional_header_ = file_header + kFileHeaderSize;
  // 96 bytes reach the PE32 directory count; the PE32+ count is checked further down.
  if (b.size() - optional_header_ < optional_size || optional_size < 96) {
    error = "the PE header is cut short";
    return false;
  }
  uint16_t magic = get16(b, optional_header_);
  if (magic != 0x10B && magic != 0x20B) {
    error = "unknown optional header";
    return false;
  }
  pe32_plus_ = magic == 0x20B;
  section_alignment_ = get32(b, optional_header_ + 32);
  file_alignment_ = get32(b, optional_header_ + 36);
  // The directory count lies at offset 92 in PE32 and 108 in PE32+, with the directories right
  // after it.
  size_t count_at = optional_header_ + (pe32_plus_ ? 108 : 92);
  directories_ = count_at + 4;
  if (count_at + 4 > optional_header_ + optional_size) {
    error = "the PE header is cut short";
    return false;
  }
  directory_count_ = get32(b, count_at);
  // At most 16 directories, and all of them inside the optional header as its stated size allows.
  if (directory_count_ > 16 || directories_ + 8 * directory_count_ > optional_header_ + optional_size) {
    error = "damaged data directories";
    return false;
  }
  if (section_alignment_ == 0 || file_alignment_ == 0) {
    error = "damaged section alignment";
    return false;
  }

  size_t table = optional_header_ + optional_size;
  // Dividing the remaining bytes avoids overflow in section_count times 40.
  if (b.size() < table || (b.size() - table) / kSectionHeaderSize < section_count) {
    error = "the section table is cut short";
    return false;
  }
  for (uint16_t i = 0; i < section_count; i++) {
    size_t h = table + i * kSectionHeaderSize;
    Section s;
    std::memcpy(s.name, &b[h], 8);
    s.virtual_size = get32(b, h + 8);
    s.virtual_address = get32(b, h + 12);
    s.raw_size = get32(b, h + 16);
    s.raw_pointer = get32(b, h + 20);
    s.header_at = h;
    // A section that has raw data must lie wholly inside the file.
    if (s.raw_size && (s.raw_pointer > b.size() || b.size() - s.raw_pointer < s.raw_size)) {
      error = "a section lies beyond the end of the file";
      return false;
    }
    sections_.push_back(s);
  }

  resource_section_ = -1;
  resource_rva_ = resource_size_ = 0;
  // With two or fewer directories, or a zero resource RVA, the image is valid without resources
  // and resource_section_ stays -1, which rebuild rejects.
  if (directory_count_ <= kDirectoryResource) return true;
  resource_rva_ = get32(b, directories_ + 8 * kDirectoryResource);
  resource_size_ = get32(b, directories_ + 8 * kDirectoryResource + 4);
  if (resource_rva_ == 0) return true;
  // The resources must begin exactly at a section's address, so that rebuild can replace that
  // whole section; when several sections match, the last one is kept.
  for (size_t i = 0; i < sections_.size(); i++)
    if (sections_[i].virtual_address == resource_rva_) resource_section_ = static_cast<int>(i);
  if (resource_section_ < 0) {
    error = "the resources do not start a section of their own";
    return false;
  }
  // 16 bytes: the root directory header must be in the file.
  int64_t at = rva_to_offset(resource_rva_, 16);
  if (at < 0) {
    error = "the resource directory lies outside the file";
    return false;
  }
  resource_offset_ = static_cast<uint32_t>(at);
  Resource partial;
  // The guard counts read_directory calls over the whole parse, not the depth of one path.
  depth_guard_ = 0;
  return read_directory(0, 0, partial, error);
}

// A field with the top bit clear is a numeric id in its low 16 bits. With the bit set, the low 31
// bits are an offset from the start of the resources to a length-prefixed UTF-16 name, which must
// be non-empty and inside the file.
bool PeImage::read_key(uint32_t field, ResourceKey& key, std::string& error) const {
  key = ResourceKey();
  if (!(field & 0x80000000u)) {
    key.id = static_cast<uint16_t>(field);
    return true;
  }
  uint64_t at = static_cast<uint64_t>(resource_offset_) + (field & 0x7FFFFFFFu);
  if (at + 2 > bytes_.size()) {
    error = "damaged resource name";
    return false;
  }
  uint16_t length = get16(bytes_, static_cast<size_t>(at));
  if (length == 0 || at + 2 + 2u * length > bytes_.size()) {
    error = "damaged resource name";
    return false;
  }
  for (uint16_t i = 0; i < length; i++) key.text.push_back(static_cast<char16_t>(get16(bytes_, static_cast<size_t>(at) + 2 + 2u * i)));
  return true;
}

// Walks one directory at level 0 (types), 1 (names) or 2 (languages), filling partial on the way
// down, so every leaf copies the type, name and language above it. Offsets are relative to where
// the resources start in the file.
bool PeImage::read_directory(uint32_t offset, int level, Resource& partial, std::string& error) {
  if (++depth_guard_ > kMaxResources * 2) {
    error = "the resource tree is too large";
    return false;
  }
  const std::vector<uint8_t>& b = bytes_;
  uint64_t at = static_cast<uint64_t>(resource_offset_) + offset;
  if (at + 16 > b.size()) {
    error = "damaged resource directory";
    return false;
  }
  // The named and numbered entry counts are added together; their order inside the directory is
  // not checked.
  uint32_t entries = static_cast<uint32_t>(get16(b, static_cast<size_t>(at) + 12)) + get16(b, static_cast<size_t>(at) + 14);
  if (at + 16 + 8ull * entries > b.size()) {
    error = "damaged resource directory";
    return false;
  }
  for (uint32_t i = 0; i < entries; i++) {
    size_t e = static_cast<size_t>(at) + 16 + 8u * i;
    uint32_t name_field = get32(b, e), target = get32(b, e + 4);
    ResourceKey key;
    if (!read_key(name_field, key, error)) return false;
    bool is_directory = (target & 0x80000000u) != 0;
    if (level == 0) partial.type = key;
    else if (level == 1) partial.name = key;
    else partial.language = key.id;
    if (level < 2) {
      if (!is_directory) {
        error = "damaged resource tree (a leaf above the language level)";
        return false;
      }
      uint32_t child = target & 0x7FFFFFFFu;
      // A child must lie at a higher offset than its parent, so no path can visit a directory
      // twice.
      if (child <= offset) {
        error = "damaged resource tree (a directory points back)";
        return false;
      }
      if (!read_directory(child, level + 1, partial, error)) return false;
      continue;
    }
    if (is_directory) {
      error = "damaged resource tree (too deep)";
      return false;
    }
    // The data entry holds the data's RVA, size and code page; the RVA is resolved through the
    // section table, not relative to the resources.
    uint64_t leaf = static_cast<uint64_t>(resource_offset_) + target;
    if (leaf + 16 > b.size()) {
      error = "damaged resource data entry";
      return false;
    }
    uint32_t data_rva = get32(b, static_cast<size_t>(leaf)), size = get32(b, static_cast<size_t>(leaf) + 4);
    int64_t data_at = rva_to_offset(data_rva, size);
    if (data_at < 0) {
      error = "resource data lies outside the file";
      return false;
    }
    if (resources.size() >= static_cast<size_t>(kMaxResources)) {
      error = "too many resources";
      return false;
    }
    Resource r = partial;
    r.code_page = get32(b, static_cast<size_t>(leaf) + 8);
    // The bytes are copied, so resources does not depend on bytes_ after parsing.
    r.data.assign(b.begin() + data_at, b.begin() + data_at + size);
    resources.push_back(std::move(r));
  }
  return true;
}

// Returns the language of the first leaf with this type and name, in parse order, or 0 when there
// is none.
uint16_t PeImage::language_of(const ResourceKey& type, const ResourceKey& name) const {
  for (const Resource& r : resources)
    if (r.type == type && r.name == name) return r.language;
  return 0;
}

namespace {

// The resource section's bytes for resources placed at `base_rva`.
std::vector<uint8_t> build_section(std::vector<Resource> list, uint32_t base_rva) {
  // Stable, so entries with equal type, name and language keep their given order; the grouping
  // below relies on equal keys being adjacent.
  std::stable_sort(list.begin(), list.end(), [](const Resource& a, const Resource& b) {
    if (!(a.type == b.type)) return key_less(a.type, b.type);
    if (!(a.name == b.name)) return key_less(a.name, b.name);
    return a.language < b.language;
  });
  // The tree: types -> names -> languages (indexes into list).
  struct NameNode {
    ResourceKey key;
    std::vector<size_t> items;
  };
  struct TypeNode {
    ResourceKey key;
    std::vector<NameNode> names;
  };
  std::vector<TypeNode> types;
  for (size_t i = 0; i < list.size(); i++) {
    if (types.empty() || !(types.back().key == list[i].type)) types.push_back({list[i].type, {}});
    std::vector<NameNode>& names = types.back().names;
    if (names.empty() || !(names.back().key == list[i].name)) names.push_back({list[i].name, {}});
    names.back().items.push_back(i);
  }
  // A directory is a 16-byte header plus 8 bytes per entry, so three entries take 40 bytes.
  auto directory_size = [](size_t entries) { return static_cast<uint32_t>(16 + 8 * entries); };
  auto named_count = [](const auto& nodes) {
    uint16_t n = 0;
    for (const auto& node : nodes) n += !node.key.text.empty();
    return n;
  };

  // Offsets: the root, the type directories, the name directories, then the names,
  // the data entries and the data.
  uint32_t size = directory_size(types.size());
  std::vector<uint32_t> type_at, name_at;
  for (const TypeNode& t : types) {
    type_at.push_back(size);
    size += directory_size(t.names.size());
  }
  for (const TypeNode& t : types)
    for (const NameNode& n : t.names) {
      name_at.push_back(size);
      size += directory_size(n.items.size());
    }
  // Each distinct name text gets one offset, shared by every key that uses it; a name is a length
  // word and UTF-16 units, with no terminator.
  std::map<std::u16string, uint32_t> string_at;
  for (const TypeNode& t : types) {
    if (!t.key.text.empty() && !string_at.count(t.key.text)) {
      string_at[t.key.text] = size;
      size += 2 + 2 * static_cast<uint32_t>(t.key.text.size());
    }
    for (const NameNode& n : t.names)
      if (!n.key.text.empty() && !string_at.count(n.key.text)) {
        string_at[n.key.text] = size;
        size += 2 + 2 * static_cast<uint32_t>(n.key.text.size());
      }
  }
  // Data entries start on a 4-byte boundary and each data block on an 8-byte one; the writing
  // below pads the same way, so out's size matches these offsets.
  size = align_up(size, 4);
  uint32_t entries_at = size;
  size += 16 * static_cast<uint32_t>(list.size());
  std::vector<uint32_t> data_at;
  for (const Resource& r : list) {
    size = align_up(size, 8);
    data_at.push_back(size);
    size += static_cast<uint32_t>(r.data.size());
  }

  std::vector<uint8_t> out;
  out.reserve(size);
  auto directory = [&](uint16_t named, uint16_t numbered) {
    put32(out, 0);  // characteristics
    put32(out, 0);  // time stamp
    put32(out, 0);  // version
    put16(out, named);
    put16(out, numbered);
  };
  auto key_field = [&](const ResourceKey& key) {
    // Named keys carry the top bit and their string offset; every named key was given an entry in
    // string_at above.
    return key.text.empty() ? static_cast<uint32_t>(key.id) : (0x80000000u | string_at[key.text]);
  };
  // The counts are split into named and numbered entries; because types are sorted names first,
  // the named entries come first, as the header says.
  directory(named_count(types), static_cast<uint16_t>(types.size() - named_count(types)));
  for (size_t t = 0; t < types.size(); t++) {
    put32(out, key_field(types[t].key));
    // A set top bit marks the target as a subdirectory.
    put32(out, 0x80000000u | type_at[t]);
  }
  size_t name_index = 0;
  for (const TypeNode& t : types) {
    directory(named_count(t.names), static_cast<uint16_t>(t.names.size() - named_count(t.names)));
    for (const NameNode& n : t.names) {
      put32(out, key_field(n.key));
      put32(out, 0x80000000u | name_at[name_index++]);
    }
  }
  for (const TypeNode& t : types)
    for (const NameNode& n : t.names) {
      directory(0, static_cast<uint16_t>(n.items.size()));
      for (size_t item : n.items) {
        put32(out, list[item].language);
        // Each leaf points at its data entry, item i at entries_at + 16 * i, which matches the
        // order in which the data entries are written.
        put32(out, entries_at + 16 * static_cast<uint32_t>(item));
      }
    }
  // Names in the order their offsets were given.
  std::vector<std::pair<uint32_t, std::u16string>> strings;
  for (const auto& s : string_at) strings.push_back({s.second, s.first});
  std::sort(strings.begin(), strings.end());
  for (const auto& s : strings) {
    put16(out, static_cast<uint32_t>(s.second.size()));
    for (char16_t c : s.second) put16(out, c);
  }
  pad_to(out, 4);
  for (size_t i = 0; i < list.size(); i++) {
    // Each data entry holds the RVA, the size, the code page and a zero reserved word.
    put32(out, base_rva + data_at[i]);
    put32(out, static_cast<uint32_t>(list[i].data.size()));
    put32(out, list[i].code_page);
    put32(out, 0);
  }
  for (size_t i = 0; i < list.size(); i++) {
    pad_to(out, 8);
    out.insert(out.end(), list[i].data.begin(), list[i].data.end());
  }
  return out;
}

}  // namespace

// Writes into out a copy of the image whose resource section is replaced by one built from
// resources at the same address. When the section grows into the next section's addresses, only
// sections holding the relocation directory may follow it, and they move up. Later file data
// shifts by the change in size, the signature table is dropped and the checksum is recomputed.
// Needs a successful parse that found a resource section.
bool PeImage::rebuild(std::vector<uint8_t>& out, std::string& error) const {
  if (resource_section_ < 0) {
    error = "the module has no resource section to replace";
    return false;
  }
  const Section& rsrc = sections_[static_cast<size_t>(resource_section_)];
  std::vector<uint8_t> section = build_section(resources, rsrc.virtual_address);
  uint32_t new_virtual = static_cast<uint32_t>(section.size());
  uint32_t new_raw = align_up(new_virtual, file_alignment_);
  section.resize(new_raw, 0);

  // Sections that lie after the resources in memory: only the relocations can move there,
  // since nothing holds an address inside them.
  uint32_t relocation_rva = directory_count_ > kDirectoryRelocation ? get32(bytes_, directories_ + 8 * kDirectoryRelocation) : 0;
  uint32_t next_address = 0;
  bool others_follow = false;
  for (const Section& s : sections_) {
    if (s.virtual_address <= rsrc.virtual_address) continue;
    if (!next_address || s.virtual_address < next_address) next_address = s.virtual_address;
    bool is_relocation = relocation_rva && relocation_rva >= s.virtual_address &&
                         relocation_rva - s.virtual_address < std::max(s.virtual_size, s.raw_size);
    if (!is_relocation) others_follow = true;
  }
  // Example: resources at 0x5000 growing to 0x2300 bytes with a section alignment of 0x1000 need
  // addresses up to 0x8000; if the next section starts at 0x7000, memory_shift is 0x1000.
  uint32_t needed_end = align_up(rsrc.virtual_address + new_virtual, section_alignment_);
  uint32_t memory_shift = 0;
  if (next_address && needed_end > next_address) {
    if (others_follow) {
      error = "the module's resources cannot grow: other sections follow them";
      return false;
    }
    memory_shift = needed_end - next_address;
  }

  // File layout: everything before the resource section's data stays; what follows it
  // moves by the change of its size.
  int64_t file_shift = static_cast<int64_t>(new_raw) - static_cast<int64_t>(rsrc.raw_size);
  uint32_t image_end = 0;  // end of the last section's data in the file
  for (const Section& s : sections_)
    if (s.raw_size) image_end = std::max(image_end, s.raw_pointer + s.raw_size);
  size_t tail_end = bytes_.size();
  uint32_t security_offset = directory_count_ > kDirectorySecurity ? get32(bytes_, directories_ + 8 * kDirectorySecurity) : 0;
  // The signature table counts as the tail only when it lies after all section data and within the
  // file; the bytes between image_end and the table are kept.
  if (security_offset && security_offset >= image_end && security_offset <= bytes_.size())
    tail_end = security_offset;  // the old signature does not fit the new bytes: dropped

  out.assign(bytes_.begin(), bytes_.begin() + rsrc.raw_pointer);
  out.insert(out.end(), section.begin(), section.end());
  std::vector<const Section*> later;
  for (const Section& s : sections_)
    if (s.raw_size && s.raw_pointer > rsrc.raw_pointer) later.push_back(&s);
  std::sort(later.begin(), later.end(), [](const Section* a, const Section* b) { return a->raw_pointer < b->raw_pointer; });
  for (const Section* s : later) {
    size_t at = static_cast<size_t>(static_cast<int64_t>(s->raw_pointer) + file_shift);
    // Gaps left by alignment are filled with zeros up to each section's new offset.
    if (out.size() < at) out.resize(at, 0);
    out.insert(out.end(), bytes_.begin() + s->raw_pointer, bytes_.begin() + s->raw_pointer + s->raw_size);
  }
  // Data after the last section, up to the signature table, is appended after the moved sections.
  if (image_end < tail_end) out.insert(out.end(), bytes_.begin() + image_end, bytes_.begin() + static_cast<long>(tail_end));

  // Headers.
  set32(out, rsrc.header_at + 8, new_virtual);
  set32(out, rsrc.header_at + 16, new_raw);
  uint32_t size_of_image = 0;
  // SizeOfImage is the highest section end, each rounded up to the section alignment, using the
  // new sizes and addresses.
  for (const Section& s : sections_) {
    uint32_t address = s.virtual_address, virtual_size = s.virtual_size;
    if (&s == &rsrc) {
      virtual_size = new_virtual;
    } else if (s.virtual_address > rsrc.virtual_address) {
      address += memory_shift;
      set32(out, s.header_at + 12, address);
    }
    if (s.raw_size && s.raw_pointer > rsrc.raw_pointer)
      set32(out, s.header_at + 20, static_cast<uint32_t>(static_cast<int64_t>(s.raw_pointer) + file_shift));
    uint32_t extent = std::max(virtual_size, &s == &rsrc ? new_raw : s.raw_size);
    size_of_image = std::max(size_of_image, align_up(address + extent, section_alignment_));
  }
  // Optional header offsets: 56 is SizeOfImage, 8 is SizeOfInitializedData (moved by the change in
  // file size and kept at least 0), and 64 is the checksum.
  set32(out, optional_header_ + 56, size_of_image);
  int64_t initialised = static_cast<int64_t>(get32(out, optional_header_ + 8)) + file_shift;
  set32(out, optional_header_ + 8, static_cast<uint32_t>(initialised < 0 ? 0 : initialised));
  set32(out, directories_ + 8 * kDirectoryResource, rsrc.virtual_address);
  set32(out, directories_ + 8 * kDirectoryResource + 4, new_virtual);
  if (memory_shift && relocation_rva) set32(out, directories_ + 8 * kDirectoryRelocation, relocation_rva + memory_shift);
  // The security directory is cleared when the table was cut off, or when its offset pointed
  // inside section data, which has moved.
  if (tail_end != bytes_.size() || (security_offset && security_offset < image_end)) {
    set32(out, directories_ + 8 * kDirectorySecurity, 0);
    set32(out, directories_ + 8 * kDirectorySecurity + 4, 0);
  }
  size_t checksum_at = optional_header_ + 64;
  // The checksum is computed last, over the finished bytes, skipping its own field.
  set32(out, checksum_at, pe_checksum(out, checksum_at));
  return true;
}

// Removes the signature table from a PE file in place: the security directory is zeroed and the
// checksum recomputed, and the bytes are cut off only when the table reaches the end of the file.
// Returns false, with the file unchanged, when it is not a PE file, has no security directory, or
// the entry is empty or points past the end.
bool strip_signature(std::vector<uint8_t>& file) {
  size_t checksum_at = pe_checksum_offset(file);
  if (checksum_at == 0) return false;
  size_t optional = checksum_at - 64;
  bool plus = get16(file, optional) == 0x20B;
  size_t count_at = optional + (plus ? 108 : 92);
  if (count_at + 4 + 8 * (kDirectorySecurity + 1) > file.size() || get32(file, count_at) <= kDirectorySecurity) return false;
  size_t entry = count_at + 4 + 8 * kDirectorySecurity;
  uint32_t offset = get32(file, entry), size = get32(file, entry + 4);
  if (offset == 0 || size == 0 || offset > file.size()) return false;
  // An offset plus size at or past the end means nothing follows the table.
  if (static_cast<uint64_t>(offset) + size >= file.size()) file.resize(offset);  // the table ends the file
  set32(file, entry, 0);
  set32(file, entry + 4, 0);
  set32(file, checksum_at, pe_checksum(file, checksum_at));
  return true;
}

// Returns the file offset of the optional header's checksum field, found through e_lfanew. Returns
// 0 when there is no MZ and PE header or the optional header is too short to hold the field, so 0
// never names a real field.
size_t pe_checksum_offset(const std::vector<uint8_t>& file) {
  if (file.size() < kDosHeaderSize || file[0] != 'M' || file[1] != 'Z') return 0;
  size_t pe = get32(file, 0x3C);
  if (pe > file.size() || file.size() - pe < 4 + kFileHeaderSize + 68 || std::memcmp(&file[pe], "PE\0\0", 4) != 0)
    return 0;
  return pe + 4 + kFileHeaderSize + 64;
}

// Sums the file as little-endian 16-bit words, folding the carry back into 16 bits after each
// word, skips the two words of the checksum field, then adds the file length. An odd last byte
// counts as a word with a zero high byte. Example: bytes 01 02 03 give 0x0201 + 0x0003 = 0x0204,
// plus 3 makes 0x0207.
uint32_t pe_checksum(const std::vector<uint8_t>& file, size_t checksum_at) {
  uint64_t sum = 0;
  size_t n = file.size();
  for (size_t i = 0; i < n; i += 2) {
    if (i == checksum_at || i == checksum_at + 2) continue;
    uint32_t word = file[i] | (i + 1 < n ? file[i + 1] << 8 : 0);
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + n);
}

// Accepts one to four dot-separated decimal parts, each at most 65535, and packs them two per word
// with missing parts as 0, so "1.2.3" gives high 0x00010002 and low 0x00030000. Empty text, an
// empty part, a trailing dot, a fifth part or a non-digit return false and leave high and low
// untouched.
bool parse_version_number(const std::string& text, uint32_t& high, uint32_t& low) {
  uint32_t parts[4] = {0, 0, 0, 0};
  int count = 0;
  size_t i = 0;
  while (true) {
    if (count == 4 || i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    uint32_t v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      v = v * 10 + static_cast<uint32_t>(text[i++] - '0');
      if (v > 65535) return false;
    }
    parts[count++] = v;
    if (i == text.size()) break;
    if (text[i++] != '.') return false;
  }
  high = parts[0] << 16 | parts[1];
  low = parts[2] << 16 | parts[3];
  return true;
}

namespace {

// One node of a version resource: length, value length, type, key, value, children,
// each part starting on a 32-bit boundary. The length counts everything up to the end
// of the last child (or of the value), not the padding after it.
std::vector<uint8_t> version_node(const std::u16string& key, const std::vector<uint8_t>& value, uint16_t value_length,
                                  bool text, const std::vector<std::vector<uint8_t>>& children) {
  std::vector<uint8_t> node;
  put16(node, 0);
  put16(node, value_length);
  put16(node, text ? 1 : 0);
  for (char16_t c : key) put16(node, c);
  put16(node, 0);
  // An empty value adds neither padding nor bytes; the key always ends with a zero terminator.
  if (!value.empty()) {
    pad_to(node, 4);
    node.insert(node.end(), value.begin(), value.end());
  }
  for (const std::vector<uint8_t>& child : children) {
    pad_to(node, 4);
    node.insert(node.end(), child.begin(), child.end());
  }
  set16(node, 0, static_cast<uint32_t>(node.size()));
  return node;
}

// A text value is UTF-16 with a zero terminator, its length counted in characters including that
// terminator, so "abc" gives 4.
std::vector<uint8_t> string_entry(const std::u16string& key, const std::string& utf8) {
  std::u16string text = utf16_of(utf8);
  std::vector<uint8_t> value;
  for (char16_t c : text) put16(value, c);
  put16(value, 0);
  return version_node(key, value, static_cast<uint16_t>(text.size() + 1), true, {});
}

}  // namespace

// Builds a version resource: the fixed block, with the version from product_version used for both
// file and product, a string table for language, and a Translation entry. A missing or unreadable
// version leaves both numbers 0.
std::vector<uint8_t> build_version_resource(const VersionFields& fields, uint16_t language) {
  uint32_t high = 0, low = 0;
  parse_version_number(fields.product_version, high, low);
  std::vector<uint8_t> fixed;
  put32(fixed, 0xFEEF04BD);  // signature
  put32(fixed, 0x00010000);  // structure version
  put32(fixed, high);        // file version
  put32(fixed, low);
  put32(fixed, high);  // product version
  put32(fixed, low);
  put32(fixed, 0x3F);     // flags mask
  put32(fixed, 0);        // flags
  put32(fixed, 0x40004);  // VOS_NT_WINDOWS32
  put32(fixed, 1);        // VFT_APP
  put32(fixed, 0);        // subtype
  put32(fixed, 0);        // date
  put32(fixed, 0);

  std::vector<std::vector<uint8_t>> strings;
  if (!fields.company.empty()) strings.push_back(string_entry(u"CompanyName", fields.company));
  // Without a description, FileDescription becomes the product name followed by " Setup"; it is
  // the only string that is always present.
  std::string description = fields.description.empty() ? fields.product_name + " Setup" : fields.description;
  strings.push_back(string_entry(u"FileDescription", description));
  if (!fields.product_version.empty()) strings.push_back(string_entry(u"FileVersion", fields.product_version));
  if (!fields.copyright.empty()) strings.push_back(string_entry(u"LegalCopyright", fields.copyright));
  if (!fields.original_name.empty()) strings.push_back(string_entry(u"OriginalFilename", fields.original_name));
  if (!fields.product_name.empty()) strings.push_back(string_entry(u"ProductName", fields.product_name));
  if (!fields.product_version.empty()) strings.push_back(string_entry(u"ProductVersion", fields.product_version));

  char table_key[16];
  // The table key is the language in four hex digits followed by 04B0, which is 1200 in hex, the
  // code page written into Translation; language 0x0409 gives "040904B0".
  std::snprintf(table_key, sizeof(table_key), "%04X04B0", language);
  std::u16string table_name(table_key, table_key + 8);
  std::vector<uint8_t> table = version_node(table_name, {}, 0, true, strings);
  std::vector<uint8_t> string_info = version_node(u"StringFileInfo", {}, 0, true, {table});
  std::vector<uint8_t> translation;
  put16(translation, language);
  put16(translation, 1200);
  std::vector<uint8_t> var = version_node(u"Translation", translation, 4, false, {});
  std::vector<uint8_t> var_info = version_node(u"VarFileInfo", {}, 0, true, {var});
  return version_node(u"VS_VERSION_INFO", fixed, static_cast<uint16_t>(fixed.size()), false, {string_info, var_info});
}

// Replaces the numbered icon group with the images of an .ico file. The old group goes, together
// with those of its icons that no other group names. New icons take the lowest free ids, and a new
// group directory lists them. The language of the old group's first leaf is reused, else
// fallback_language. The icon file is checked in full before resources changes.
bool replace_icon_group(std::vector<Resource>& resources, uint16_t group, const std::vector<uint8_t>& ico,
                        uint16_t fallback_language, std::string& error) {
  // The .ico file: a header of 6 bytes, 16 bytes per image, then the images.
  if (ico.size() < 6 || get16(ico, 0) != 0 || get16(ico, 2) != 1 || get16(ico, 4) == 0) {
    error = "not an icon file (.ico)";
    return false;
  }
  uint16_t count = get16(ico, 4);
  if (ico.size() < 6 + 16u * count) {
    error = "the icon file is cut short";
    return false;
  }
  for (uint16_t i = 0; i < count; i++) {
    size_t e = 6 + 16u * i;
    uint32_t size = get32(ico, e + 8), offset = get32(ico, e + 12);
    // Each image must have a non-zero size and lie wholly inside the file.
    if (size == 0 || offset > ico.size() || ico.size() - offset < size) {
      error = "the icon file is cut short";
      return false;
    }
  }

  ResourceKey group_type{kResourceGroupIcon, {}}, icon_type{kResourceIcon, {}}, group_name{group, {}};
  uint16_t language = fallback_language;
  bool have_language = false;
  std::vector<uint16_t> old_icons;
  for (const Resource& r : resources) {
    if (!(r.type == group_type && r.name == group_name)) continue;
    if (!have_language) {
      language = r.language;
      have_language = true;
    }
    // A group directory is a 6-byte header followed by 14-byte entries, with the icon id at offset
    // 12.
    for (size_t e = 6; e + 14 <= r.data.size(); e += 14) old_icons.push_back(get16(r.data, e + 12));
  }
  // Icons that another group still uses stay.
  std::vector<uint16_t> still_used;
  for (const Resource& r : resources) {
    if (!(r.type == group_type) || r.name == group_name) continue;
    for (size_t e = 6; e + 14 <= r.data.size(); e += 14) still_used.push_back(get16(r.data, e + 12));
  }
  resources.erase(std::remove_if(resources.begin(), resources.end(),
                                 [&](const Resource& r) {
                                   if (r.type == group_type && r.name == group_name) return true;
                                   // Only numbered icons are removed; an icon with a name is never
                                   // touched.
                                   if (!(r.type == icon_type) || !r.name.text.empty()) return false;
                                   uint16_t id = r.name.id;
                                   return std::count(old_icons.begin(), old_icons.end(), id) &&
                                          !std::count(still_used.begin(), still_used.end(), id);
                                 }),
                  resources.end());

  // New icons take the lowest free numbers.
  std::vector<bool> used(65536, false);
  used[0] = true;
  for (const Resource& r : resources)
    if (r.type == icon_type && r.name.text.empty()) used[r.name.id] = true;
  std::vector<uint8_t> directory;
  put16(directory, 0);
  put16(directory, 1);
  put16(directory, count);
  uint32_t next = 1;
  for (uint16_t i = 0; i < count; i++) {
    while (next < 65536 && used[next]) next++;
    if (next >= 65536) {
      error = "no free icon numbers";
      return false;
    }
    used[next] = true;
    size_t e = 6 + 16u * i;
    uint32_t size = get32(ico, e + 8), offset = get32(ico, e + 12);
    Resource icon;
    icon.type = icon_type;
    icon.name.id = static_cast<uint16_t>(next);
    icon.language = language;
    icon.data.assign(ico.begin() + offset, ico.begin() + offset + size);
    resources.push_back(std::move(icon));
    // The group entry takes the first 12 bytes of the .ico entry, then the new id where the .ico
    // entry holds its file offset.
    directory.insert(directory.end(), ico.begin() + static_cast<long>(e), ico.begin() + static_cast<long>(e) + 12);
    put16(directory, next);
  }
  Resource group_resource;
  group_resource.type = group_type;
  group_resource.name = group_name;
  group_resource.language = language;
  group_resource.data = std::move(directory);
  // The group is appended after its icons; build_section sorts the list anyway.
  resources.push_back(std::move(group_resource));
  return true;
}
