// The resources of a Windows executable, read and written back on any system: kez gives
// an installer its icon and version information by rebuilding the module's resource
// section (the code and data of the module are not touched).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Resource types used here.
constexpr uint16_t kResourceIcon = 3;
constexpr uint16_t kResourceDialog = 5;
constexpr uint16_t kResourceGroupIcon = 14;
constexpr uint16_t kResourceVersion = 16;

// Language ids of the two modules.
constexpr uint16_t kLanguageChinese = 0x0804;
constexpr uint16_t kLanguageEnglish = 0x0409;

// A resource type or name: a number, or a text when `text` is not empty.
struct ResourceKey {
  uint16_t id = 0;
  std::u16string text;

  bool operator==(const ResourceKey& o) const { return id == o.id && text == o.text; }
};

struct Resource {
  ResourceKey type;
  ResourceKey name;
  uint16_t language = 0;
  uint32_t code_page = 0;
  std::vector<uint8_t> data;
};

// A parsed executable: its bytes and the list of its resources, which may be changed and
// then written back with `rebuild`.
class PeImage {
 public:
  // Parses bytes as a PE32 or PE32+ image with its resource tree; false with `error` set
  // when it is not one or its resource tree is damaged.
  bool parse(std::vector<uint8_t> bytes, std::string& error);

  // The image with `resources` in place of its resource section; the sections after the
  // resource section move when it grows (only the relocation section may follow it),
  // bytes after the image are kept, an embedded signature is dropped and the checksum is
  // recomputed. False with `error` set when the image has no room for the new section.
  bool rebuild(std::vector<uint8_t>& out, std::string& error) const;

  // The language of the first resource of this type and name (any language), or 0.
  uint16_t language_of(const ResourceKey& type, const ResourceKey& name) const;

  std::vector<Resource> resources;

 private:
  struct Section {
    char name[9] = {};
    uint32_t virtual_size = 0, virtual_address = 0, raw_size = 0, raw_pointer = 0;
    size_t header_at = 0;  // file offset of its section header
  };

  bool read_directory(uint32_t offset, int level, Resource& partial, std::string& error);
  bool read_key(uint32_t field, ResourceKey& key, std::string& error) const;
  int64_t rva_to_offset(uint32_t rva, uint32_t size) const;

  std::vector<uint8_t> bytes_;
  std::vector<Section> sections_;
  size_t optional_header_ = 0;  // file offset of the optional header
  bool pe32_plus_ = false;
  uint32_t section_alignment_ = 0, file_alignment_ = 0;
  size_t directories_ = 0;  // file offset of the data directories
  uint32_t directory_count_ = 0;
  int resource_section_ = -1;
  uint32_t resource_rva_ = 0, resource_size_ = 0, resource_offset_ = 0;
  int depth_guard_ = 0;
};

// Removes the signature (certificate table) at the end of a PE file, which no longer
// holds once anything is appended; true when there was one.
bool strip_signature(std::vector<uint8_t>& file);

// The checksum of an image file as the loader computes it (the checksum field itself left
// out), over the whole file including bytes after the image.
uint32_t pe_checksum(const std::vector<uint8_t>& file, size_t checksum_at);
// File offset of the checksum field of a PE file, or 0 when it is not one.
size_t pe_checksum_offset(const std::vector<uint8_t>& file);

// Identity of an installer for its version resource.
struct VersionFields {
  std::string product_name;     // UTF-8
  std::string product_version;  // "1", "1.2", "1.2.3" or "1.2.3.4"
  std::string company;
  std::string description;  // empty: product name and " Setup"
  std::string copyright;    // empty: no entry
  std::string original_name;  // the installer's file name
};

// Parses "a.b.c.d" (one to four numbers of 0 to 65535) into the two 32-bit halves of
// a fixed file version; false when the text is not such a version.
bool parse_version_number(const std::string& text, uint32_t& high, uint32_t& low);

// The bytes of a version resource (VS_VERSIONINFO) in the given language; the texts are
// stored as UTF-16, the code page of the translation entry is 1200.
std::vector<uint8_t> build_version_resource(const VersionFields& fields, uint16_t language);

// Replaces icon group `group` (all languages) and the icons only it used by the images of
// an .ico file, in the group's language (`fallback_language` when there is no group);
// false with `error` set when the .ico file is not one.
bool replace_icon_group(std::vector<Resource>& resources, uint16_t group, const std::vector<uint8_t>& ico,
                        uint16_t fallback_language, std::string& error);
