// The archive block format and the reader that walks it.
#pragma once

#include "archive/archive_format.h"
#include "crypto/aes.h"
#include "extract/data_pipe.h"
#include "platform/file.h"
#include "platform/memory.h"
#include "platform/times.h"

struct BlockHeader {
  uint16_t crc16 = 0;
  uint8_t block_kind = 0;
  uint16_t block_flags = 0;
  uint16_t header_length = 0;
  uint32_t data_size = 0;  // other block types with flag 0x8000
};

struct MainHeader : BlockHeader {
  uint16_t auth_pos_hi = 0;
  uint32_t auth_pos = 0;
  uint8_t crypt_version = 0;
};

struct FileHeader : BlockHeader {
  uint32_t packed_lo = 0;
  uint32_t size_lo = 0;
  uint8_t origin_os = 0;
  uint32_t data_crc = 0;
  uint32_t dos_mtime = 0;
  uint8_t method_version = 0;
  uint8_t method = 0;
  uint16_t name_length = 0;
  uint32_t host_attributes = 0;
  uint32_t packed_hi = 0;
  uint32_t size_hi = 0;
  uint64_t packed_size = 0;
  uint64_t unpacked_size = 0;
  char name[kPathSize] = {};       // OEM code page inside the reader
  WChar name_wide[kPathSize] = {};  // empty without a Unicode form
  uint8_t salt[8] = {};
  TimeStamp mtime, ctime, atime, archived_time;
  GrowArray<uint8_t> block_data;  // sub-blocks: data kept in the header
};

struct EndHeader : BlockHeader {
  uint32_t archive_crc = 0;
  uint16_t volume_index = 0;
};

struct ExtractionJob;

// What read_header found.
enum class HeaderOutcome : uint8_t {
  kRead,        // a header was read (header_size bytes)
  kArchiveEnd,  // no further block: the file ends here, or the reader is closed
  kDamaged,     // an impossible header: its length, its CRC (encrypted) or its position
  kNoPassword,  // encrypted headers, and no password was given
};

// Supplies the password of encrypted headers into password (size bytes); false when
// there is none. The driver installs one that asks the user.
using HeaderPasswordSource = bool (*)(void* context, const char* archive_name, char* password, int size);

class ArchiveReader : public DiskFile {
 public:
  explicit ArchiveReader(ExtractionJob* job = nullptr);
  ~ArchiveReader() override;

  bool open_archive(const char* name, const WChar* wide);
  bool check_archive(bool tolerate);
  // Reads the block header at the file position; on kRead its fields, current_type,
  // next_block and header_size describe it.
  HeaderOutcome read_header();
  void skip_block();
  int find_block(uint8_t type);
  int find_sub_block(const char* name);
  // Mode 0 (no file): into buffer. With a file: written to it.
  bool read_sub_block_data(GrowArray<uint8_t>* buffer, DiskFile* file);
  bool is_folder() const;
  bool is_volume_label() const;
  void normalize_attributes();

  ExtractionJob* job;
  ExtractionJob* own_job = nullptr;
  HeaderPasswordSource password_source = nullptr;
  void* password_context = nullptr;
  int header_size = 0;  // bytes of the last header read
  BlockDecryptor header_decryptor;
  uint8_t header_salt[8] = {};
  DataPipe pipe;
  uint8_t signature_buffer[kSignatureSize] = {};
  int64_t archive_offset = 0;

  BlockHeader block;
  MainHeader main;
  FileHeader file;
  FileHeader sub;
  EndHeader end;

  uint8_t current_type = 0;
  int64_t block_start = 0;
  int64_t next_block = 0;
  uint16_t computed_header_crc = 0;

  bool is_volume = false;
  bool is_solid = false;
  bool has_comment = false;
  bool encrypted_headers = false;
  bool starts_mid_set = false;
  bool broken_header = false;

  char set_first_name[kPathSize] = {};
  WChar set_first_name_wide[kPathSize] = {};

 private:
  int read_header_bytes(uint8_t* out, int count);
  bool zeros_before_position(int count);  // the stored bytes just before the file position
  void header_log(const char* format, const char* argument = nullptr);
  void parse_file_header(FileHeader& h, uint32_t read_size, bool is_sub);
  void read_name(FileHeader& h, const uint8_t* field, uint32_t field_length, bool is_sub);

  GrowArray<uint8_t> header_bytes_;  // the bytes of the header being read
  bool decrypting_ = false;          // this header is read through header_decryptor
  uint8_t plain_[16] = {};           // the last decrypted block
  int plain_left_ = 0;               // its bytes not yet handed out (at its end)
};

// Decodes the encoded Unicode form of a name (encoded bytes after the zero byte of the
// name field) against the narrow bytes of the field; writes at most 1024 units including
// the terminator.
void decode_unicode_name(const uint8_t* encoded, uint32_t encoded_length, const uint8_t* narrow,
                         uint32_t narrow_size, WChar* out);
