// kez's resource editor against an image the toolchain's resource compiler and linker
// made (tests/data/pe/fixture.dll, built from fixture.rc): the tree it reads, the version
// resource and icon group it writes compared with the compiler's own bytes for the same
// statements, and rebuilt images checked by the toolchain's objdump and osslsigncode.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tools/kez/pe_resources.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string data_path(const char* name) { return std::string(QUILLO_TEST_DATA) + "/pe/" + name; }

// The two builds of the fixture: PE32 and PE32+, each with the objdump that reads it.
struct Fixture {
  const char* file;
  const char* objdump;
  uint32_t checksum;  // as the linker wrote it
};
const Fixture kFixtures[] = {{"fixture.dll", "i686-w64-mingw32-objdump", 0x87F8},
                             {"fixture64.dll", "x86_64-w64-mingw32-objdump", 0x5DFE}};

PeImage fixture(const char* file = "fixture.dll") {
  PeImage image;
  std::string error;
  EXPECT_TRUE(image.parse(read_bytes(data_path(file)), error)) << file << ": " << error;
  return image;
}

const Resource* find(const PeImage& image, ResourceKey type, ResourceKey name) {
  for (const Resource& r : image.resources)
    if (r.type == type && r.name == name) return &r;
  return nullptr;
}

uint32_t get32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The images of an .ico file, in its order.
std::vector<Bytes> ico_images(const Bytes& ico) {
  std::vector<Bytes> images;
  for (size_t i = 0; i < static_cast<size_t>(ico[4] | ico[5] << 8); i++) {
    uint32_t size = get32(ico, 6 + 16 * i + 8), offset = get32(ico, 6 + 16 * i + 12);
    images.emplace_back(ico.begin() + offset, ico.begin() + offset + size);
  }
  return images;
}

std::string temp_file(const Bytes& bytes, const char* name) {
  std::string path =
      (std::filesystem::temp_directory_path() / ("quillo_pe_" + std::to_string(std::random_device{}()) + "_" + name))
          .string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Standard output of a command, or "" when it could not run.
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

TEST(PeResources, ReadsTheTreeOfTheResourceCompiler) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.file);
    PeImage image = fixture(f.file);
    struct Expected {
      ResourceKey type, name;
      uint16_t language;
      size_t size;
    } expected[] = {
        {{0, u"DATA"}, {0, u"PAYLOAD"}, 0x0804, 0x1b},
        {{3, {}}, {1, {}}, 0x0804, 0x10a8},
        {{3, {}}, {2, {}}, 0x0804, 0x468},
        {{3, {}}, {3, {}}, 0x0804, 0x468},
        {{5, {}}, {0, u"STARTDLG"}, 0x0804, 0x4c},
        {{6, {}}, {7, {}}, 0x0804, 0x2e},
        {{14, {}}, {7, {}}, 0x0804, 0x14},
        {{14, {}}, {100, {}}, 0x0804, 0x22},
        {{16, {}}, {1, {}}, 0x0409, 0x27c},
    };
    ASSERT_EQ(image.resources.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); i++) {
      const Resource& r = image.resources[i];
      EXPECT_TRUE(r.type == expected[i].type && r.name == expected[i].name) << i;
      EXPECT_EQ(r.language, expected[i].language) << i;
      EXPECT_EQ(r.data.size(), expected[i].size) << i;
    }
    EXPECT_EQ(std::string(image.resources[0].data.begin(), image.resources[0].data.end() - 1),
              "named type, named resource");
    EXPECT_EQ(image.language_of({5, {}}, {0, u"STARTDLG"}), kLanguageChinese);
    EXPECT_EQ(image.language_of({5, {}}, {0, u"OTHER"}), 0);
  }
}

TEST(PeResources, VersionResourceHasTheResourceCompilersBytes) {
  PeImage image = fixture();
  const Resource* theirs = find(image, {kResourceVersion, {}}, {1, {}});
  ASSERT_NE(theirs, nullptr);
  VersionFields fields;
  fields.product_name = "Quillo Demo";
  fields.product_version = "2.5.1";
  fields.company = "Quillo Test Ltd";
  fields.copyright = "(c) 2024 Quillo";
  fields.original_name = "setup.exe";
  EXPECT_EQ(build_version_resource(fields, kLanguageEnglish), theirs->data);
}

TEST(PeResources, VersionNumbers) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t high, low;
  } cases[] = {
      {"1", true, 0x00010000, 0},
      {"2.5.1", true, 0x00020005, 0x00010000},
      {"1.2.3.4", true, 0x00010002, 0x00030004},
      {"65535.0.0.65535", true, 0xFFFF0000, 0x0000FFFF},
      {"65536", false, 0, 0},
      {"1.2.3.4.5", false, 0, 0},
      {"1..2", false, 0, 0},
      {"1.2.", false, 0, 0},
      {"", false, 0, 0},
      {"v1", false, 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t high = 0, low = 0;
    EXPECT_EQ(parse_version_number(c.text, high, low), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(high, c.high) << c.text;
      EXPECT_EQ(low, c.low) << c.text;
    }
  }
}

TEST(PeResources, IconGroupAsTheResourceCompilerMakesIt) {
  // Group 100 of the fixture came from two.ico: put small.ico there, then two.ico back.
  PeImage image = fixture();
  const Resource* compiled = find(image, {kResourceGroupIcon, {}}, {100, {}});
  ASSERT_NE(compiled, nullptr);
  Bytes group_before = compiled->data;
  std::string error;
  ASSERT_TRUE(replace_icon_group(image.resources, 100, read_bytes(data_path("small.ico")), 0, error)) << error;
  // Icons 1 and 2 were used by group 100 alone and are gone; icon 3 (group 7) stays.
  EXPECT_EQ(find(image, {kResourceIcon, {}}, {2, {}}), nullptr);
  ASSERT_NE(find(image, {kResourceIcon, {}}, {3, {}}), nullptr);
  const Resource* group = find(image, {kResourceGroupIcon, {}}, {100, {}});
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->language, kLanguageChinese);  // the old group's
  ASSERT_EQ(group->data.size(), 20u);
  uint16_t new_id = static_cast<uint16_t>(group->data[18] | group->data[19] << 8);
  EXPECT_EQ(new_id, 1);  // the lowest free number
  EXPECT_EQ(find(image, {kResourceIcon, {}}, {new_id, {}})->data, ico_images(read_bytes(data_path("small.ico")))[0]);

  ASSERT_TRUE(replace_icon_group(image.resources, 100, read_bytes(data_path("two.ico")), 0, error)) << error;
  group = find(image, {kResourceGroupIcon, {}}, {100, {}});
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->data, group_before);  // the compiler's bytes, icon numbers 1 and 2 included
  std::vector<Bytes> images = ico_images(read_bytes(data_path("two.ico")));
  EXPECT_EQ(find(image, {kResourceIcon, {}}, {1, {}})->data, images[0]);
  EXPECT_EQ(find(image, {kResourceIcon, {}}, {2, {}})->data, images[1]);
}

TEST(PeResources, ChecksumAsTheLinkerComputedIt) {
  for (const Fixture& f : kFixtures) {
    Bytes dll = read_bytes(data_path(f.file));
    size_t at = pe_checksum_offset(dll);
    ASSERT_NE(at, 0u);
    EXPECT_EQ(get32(dll, at), f.checksum) << f.file;  // written by the linker
    EXPECT_EQ(pe_checksum(dll, at), f.checksum) << f.file;
    dll.push_back(0x41);  // an odd length: the last byte counts as a word of its own
    EXPECT_EQ(pe_checksum(dll, at), f.checksum + 0x41 + 1) << f.file;
  }
}

TEST(PeResources, DamagedIconFilesAreRefused) {
  Bytes ico = read_bytes(data_path("two.ico"));
  Bytes wrong_type = ico;
  wrong_type[2] = 2;  // a cursor file
  Bytes cut = ico;
  cut.resize(ico.size() - 1);
  Bytes beyond = ico;
  beyond[6 + 8 + 3] = 0x7F;  // the first image's size runs past the end
  for (const Bytes* bad : {&wrong_type, &cut, &beyond}) {
    PeImage image = fixture();
    std::vector<Resource> before = image.resources;
    std::string error;
    EXPECT_FALSE(replace_icon_group(image.resources, 100, *bad, 0, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(image.resources.size(), before.size());
  }
}

TEST(PeResources, DamagedImagesAreRefused) {
  Bytes good = read_bytes(data_path("fixture.dll"));
  size_t pe = get32(good, 0x3C);
  size_t optional = pe + 24;
  size_t resource_directory = optional + 96 + 8 * 2;
  uint32_t resource_rva = get32(good, resource_directory);
  size_t resource_at = 0x1000 + 0;  // the fixture's .rsrc starts at file offset 0x1000
  ASSERT_EQ(resource_rva, 0x7000u);
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
  } cases[] = {
      {"no MZ", 0, 'X'},
      {"no PE signature", pe, 'X'},
      {"a directory entry pointing back", resource_at + 0x10 + 4, 0x00},  // DATA -> root
      {"a leaf above the language level", resource_at + 0x18 + 7, 0x00},
      {"a name past the end", resource_at + 0x10 + 2, 0x7F},
  };
  for (const Case& c : cases) {
    Bytes bytes = good;
    bytes[c.at] = c.value;
    PeImage image;
    std::string error;
    EXPECT_FALSE(image.parse(bytes, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  Bytes cut(good.begin(), good.begin() + 0x1100);
  PeImage image;
  std::string error;
  EXPECT_FALSE(image.parse(cut, error));
}

// The address of a section in objdump -h output, or "".
std::string section_address(const std::string& headers, const char* name) {
  std::istringstream in(headers);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string index, section, size, vma;
    if (f >> index >> section >> size >> vma && section == name) return vma;
  }
  return "";
}

// The relocation entries as objdump -p interprets them.
std::string relocations(const std::string& dump) {
  size_t at = dump.find("PE File Base Relocations");
  size_t end = dump.find("The .rsrc Resource Directory");
  return at == std::string::npos ? "" : dump.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(PeResources, RebuiltImagesReadBackAndMoveTheRelocations) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.file);
    PeImage image = fixture(f.file);
    std::string error;
    std::string original = data_path(f.file);
    // Unchanged, then with a resource large enough to push the relocations further.
    for (size_t extra : {size_t(0), size_t(20000)}) {
      PeImage changed = image;
      if (extra) {
        Resource big;
        big.type.text = u"DATA";
        big.name.id = 5;
        big.language = 0x0804;
        for (size_t i = 0; i < extra; i++) big.data.push_back(static_cast<uint8_t>(i * 7));
        changed.resources.push_back(big);
      }
      Bytes rebuilt;
      ASSERT_TRUE(changed.rebuild(rebuilt, error)) << error;
      PeImage again;
      ASSERT_TRUE(again.parse(rebuilt, error)) << error;
      ASSERT_EQ(again.resources.size(), changed.resources.size());
      for (const Resource& r : changed.resources) {
        const Resource* back = find(again, r.type, r.name);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->data, r.data);
        EXPECT_EQ(back->language, r.language);
      }
      // The toolchain's objdump reads the same tree, and the same relocations where the
      // header now says they are.
      if (!have(f.objdump)) continue;
      std::string path = temp_file(rebuilt, "rebuilt.dll");
      std::string dump = output_of(std::string(f.objdump) + " -p '" + path + "'");
      EXPECT_NE(dump.find("PAYLOAD"), std::string::npos) << dump;
      EXPECT_NE(dump.find("STARTDLG"), std::string::npos);
      std::string original_dump = output_of(std::string(f.objdump) + " -p '" + original + "'");
      EXPECT_FALSE(relocations(original_dump).empty());
      EXPECT_EQ(relocations(dump), relocations(original_dump));
      std::string headers = output_of(std::string(f.objdump) + " -h '" + path + "'");
      std::string original_headers = output_of(std::string(f.objdump) + " -h '" + original + "'");
      std::string before = section_address(original_headers, ".reloc"), after = section_address(headers, ".reloc");
      ASSERT_FALSE(before.empty());
      if (extra) {
        EXPECT_GT(after, before) << headers;  // same width of hexadecimal digits
      } else {
        EXPECT_EQ(after, before) << headers;
      }
      // osslsigncode computes the checksum too, and names both values when they differ.
      if (have("osslsigncode")) {
        std::string verify = output_of("osslsigncode verify -in '" + path + "'");
        char ours[16];
        std::snprintf(ours, sizeof(ours), "%08X", get32(rebuilt, pe_checksum_offset(rebuilt)));
        EXPECT_NE(verify.find("PE checksum   : " + std::string(ours)), std::string::npos) << verify;
        EXPECT_EQ(verify.find("Calculated PE checksum"), std::string::npos) << verify;
      }
      std::remove(path.c_str());
    }
  }
}
