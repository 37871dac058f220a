// The archive reader: finds the signature, walks the blocks, checks header CRCs,
// decrypts encrypted headers, decodes names and reads the data of small sub-blocks.
#include "archive/archive_reader.h"

#include <cstring>

#include "app/report.h"
#include "crypto/crc32.h"
#include "decode/lz_decoder.h"
#include "extract/extraction.h"
#include "platform/text.h"
#include "ui/catalogue.h"
#include "ui/ui.h"

namespace {

// Bytes read for the scan, 16 fewer than the buffer allocated; the scan begins after the 7 bytes
// already tested at the start position.
constexpr int kSignatureSearchLength = 524272;

// The signature is never kept as one run of bytes: each byte is compared with its own
// constant, so the module's code and data cannot be taken for an archive start.
bool is_signature(const uint8_t* p) {
  // Byte 0 is tested first, the same byte the scan in check_archive tests before calling here.
  if (p[0] != 0x4B) return false;
  if (p[3] != 0x21) return false;
  if (p[1] != 0x65) return false;
  if (p[5] != 0x07) return false;
  if (p[2] != 0x7A) return false;
  if (p[6] != 0x00) return false;
  return p[4] == 0x1A;
}

// Reads little-endian fields; everything past the bytes held reads as zero.
struct ByteCursor {
  const uint8_t* data;
  uint32_t size;
  // pos keeps counting past size, so after a short header it still shows how far parsing meant to
  // go; parse_file_header relies on this.
  uint32_t pos;

  uint8_t u8() {
    uint8_t v = pos < size ? data[pos] : 0;
    pos++;
    return v;
  }
  // Low byte first, each read in its own statement so the order is fixed: bytes 34 12 give 0x1234.
  uint16_t u16() {
    uint16_t lo = u8();
    return static_cast<uint16_t>(lo | (u8() << 8));
  }
  uint32_t u32() {
    uint32_t lo = u16();
    return lo | (static_cast<uint32_t>(u16()) << 16);
  }
  void bytes(uint8_t* out, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) out[i] = u8();
  }
};

// CRC-32 over the header after its 2-byte stored CRC field, inverted and cut to 16 bits; a range
// of 2 bytes or fewer gives 0.
uint16_t header_crc(const uint8_t* bytes, uint32_t end) {
  if (end <= 2) return static_cast<uint16_t>(~0xFFFFFFFFu);
  return static_cast<uint16_t>(~crc32_update(0xFFFFFFFFu, bytes + 2, end - 2));
}

// Bit 2 adds a second; the low two bits give 0 to 3 extra bytes that fill the top of a 24-bit
// remainder: one byte lands in bits 16-23, three bytes in bits 0-7, 8-15 and 16-23.
void read_time_remainder(ByteCursor& c, uint32_t group, TimeStamp& t) {
  if (group & 4) t.second++;
  uint32_t count = group & 3;
  uint32_t remainder = 0;
  for (uint32_t k = 0; k < count; k++) remainder |= static_cast<uint32_t>(c.u8()) << (8 * (k + 3 - count));
  t.remainder = remainder;
}

// Four 4-bit groups from the top of the flags: modification, creation, access and archive time;
// bit 3 marks a time as present. The modification time reuses the header's DOS time and reads no
// bytes; the others read a 32-bit DOS time first; an absent modification time keeps what the
// caller set.
void read_extended_times(ByteCursor& c, FileHeader& h) {
  uint16_t flags = c.u16();
  TimeStamp* times[4] = {&h.mtime, &h.ctime, &h.atime, &h.archived_time};
  for (int i = 0; i < 4; i++) {
    uint32_t group = (flags >> (12 - 4 * i)) & 0x0F;
    TimeStamp& t = *times[i];
    if (!(group & 8)) {
      if (i > 0) t.clear();
      continue;
    }
    if (i == 0) from_dos_time(h.dos_mtime, t);
    else from_dos_time(c.u32(), t);
    read_time_remainder(c, group, t);
  }
}

// "/" becomes "\"; in the narrow name the trail byte of a double-byte character stays.
void to_backslashes(char* name) {
  for (char* p = name; *p;) {
    if (*p == '/') *p = '\\';
    if (multibyte_code_page()) p = next_char(p);
    else p++;
  }
}

void to_backslashes(WChar* name) {
  for (; *name; name++)
    if (*name == '/') *name = '\\';
}

}  // namespace

// encoded[0] is a high byte; then each flag byte gives four 2-bit codes, top bits first: 0 is one
// byte as the character, 1 one byte plus the high byte shifted up 8, 2 two bytes little-endian, 3
// a run copied from the narrow name at the same positions. Reads past either input give 0. With
// high 0x04, a flag byte 0x40 and the byte 0x10, the first character is 0x0410.
void decode_unicode_name(const uint8_t* encoded, uint32_t n, const uint8_t* narrow, uint32_t narrow_size,
                         WChar* out) {
  auto at = [&](uint32_t i) -> uint32_t { return i < n ? encoded[i] : 0; };
  auto narrow_at = [&](uint32_t j) -> uint32_t { return j < narrow_size ? narrow[j] : 0; };
  const uint32_t limit = kPathSize;
  uint32_t high = at(0);
  uint32_t i = 1, j = 0;
  uint32_t flags = 0;
  int flag_bits = 0;
  while (i < n && j < limit) {
    if (flag_bits == 0) {
      flags = at(i++);
      flag_bits = 8;
    }
    switch (flags >> 6) {
      case 0:
        out[j++] = static_cast<WChar>(at(i++));
        break;
      case 1:
        out[j++] = static_cast<WChar>(at(i++) + (high << 8));
        break;
      case 2:
        out[j++] = static_cast<WChar>(at(i) + (at(i + 1) << 8));
        i += 2;
        break;
      default: {
        uint32_t length = at(i++);
        // A length with bit 7 set takes (length & 0x7F) + 2 narrow bytes, each plus the correction
        // modulo 256 and joined with the high byte: 0x81 with correction 5 turns the narrow 'a'
        // into 0x66 in the low byte, for 3 characters. Otherwise length + 2 narrow bytes are
        // copied as they are.
        if (length & 0x80) {
          uint32_t correction = at(i++);
          for (length = (length & 0x7F) + 2; length > 0 && j < limit; length--, j++)
            out[j] = static_cast<WChar>(((narrow_at(j) + correction) & 0xFF) + (high << 8));
        } else {
          for (length += 2; length > 0 && j < limit; length--, j++) out[j] = static_cast<WChar>(narrow_at(j));
        }
        break;
      }
    }
    flags = (flags << 2) & 0xFF;
    flag_bits -= 2;
  }
  // At most kPathSize characters are written; a full output has its last one replaced by the
  // terminator.
  out[j < limit ? j : limit - 1] = 0;
}

// Without a job the reader makes its own and deletes it in the destructor; the main header starts
// as a 13-byte main block.
ArchiveReader::ArchiveReader(ExtractionJob* job_in) : job(job_in) {
  if (!job) {
    own_job = new ExtractionJob;
    job = own_job;
  }
  main.block_kind = kBlockMain;
  main.header_length = 13;
}

// The archive is closed before the owned job is deleted.
ArchiveReader::~ArchiveReader() {
  close();
  delete own_job;
}

// Both failures log message 120; after a failed check the opened file is closed again.
bool ArchiveReader::open_archive(const char* name, const WChar* wide) {
  if (!open(name, wide)) {
    log_error(message_text(120));
    return false;
  }
  if (!check_archive(false)) {
    log_error(message_text(120));
    close();
    return false;
  }
  return true;
}

// The CRC table is filled before any header CRC is computed. A signature at the current position
// is taken at once; otherwise up to 524,272 further bytes are scanned, and the first match fixes
// archive_offset.
bool ArchiveReader::check_archive(bool tolerate) {
  crc32_fill_table();
  int64_t start = tell();
  if (read(signature_buffer, kSignatureSize) != kSignatureSize) return false;
  if (is_signature(signature_buffer)) {
    archive_offset = start;
  } else {
    uint8_t* scan = static_cast<uint8_t*>(mem_alloc(kMaxSignatureSearch));
    if (!scan) report_memory_error();
    int n = read(scan, kSignatureSearchLength);
    int found = -1;
    for (int i = 0; i + kSignatureSize <= n; i++) {
      if (scan[i] == 0x4B && is_signature(scan + i)) {
        found = i;
        break;
      }
    }
    mem_free(scan);
    if (found < 0) return false;
    // The scan began 7 bytes after start, so a signature at file offset 1000 with start 0 is found
    // at index 993 and gives 0 + 7 + 993 = 1000.
    archive_offset = start + kSignatureSize + found;
    seek(archive_offset, SeekOrigin::begin);
    if (read(signature_buffer, kSignatureSize) != kSignatureSize) return false;
  }

  // Flags that steer read_header must describe this archive before its main header.
  encrypted_headers = false;
  // next_block must point past the main header before read_header runs, because a read returning
  // nothing compares it with the file length.
  next_block = archive_offset + kSignatureSize;
  if (read_header() != HeaderOutcome::kRead) return false;
  skip_block();
  // A first block of another type is a main header with a damaged type byte: its fields
  // were not read, and it counts as a header with a wrong CRC.
  if (current_type != kBlockMain || computed_header_crc != main.crc16) {
    log_error(message_text(124));
    if (!tolerate) return false;
  }

  uint16_t flags = main.block_flags;
  is_volume = (flags & kMainVolume) != 0;
  is_solid = (flags & kMainSolid) != 0;
  has_comment = (flags & kMainComment) != 0;
  encrypted_headers = (flags & kMainEncryptedHeaders) != 0;

  // A crypt version beyond 36, the newest one read, is refused with a warning code.
  if (main.crypt_version > 36) {
    raise_exit_code(kExitWarning);
    return false;
  }
  // Encrypted headers cannot be looked ahead into, so only the first-volume flag decides whether
  // the archive starts inside a split set.
  starts_mid_set = encrypted_headers && !(flags & kMainFirstVolume);

  // Looks ahead through sub-blocks to the first file header, then puts back block_start,
  // next_block, current_type and the file position so the next read_header starts again after the
  // main header; the parsed file and sub headers stay overwritten.
  if (!encrypted_headers) {
    int64_t position = tell();
    int64_t saved_start = block_start, saved_next = next_block;
    uint8_t saved_type = current_type;
    starts_mid_set = false;
    // Headers read here are reported as any header read is, so a damaged one is reported
    // now and again when it is read for real.
    while (read_header() == HeaderOutcome::kRead) {
      if (current_type == kBlockSub) {
        // A CMT sub-block marks a comment even when the main header's comment flag is clear.
        if (std::strcmp(sub.name, "CMT") == 0) has_comment = true;
        if ((sub.block_flags & kFileSplitBefore) || (is_volume && !(flags & kMainFirstVolume))) starts_mid_set = true;
        skip_block();
        continue;
      }
      if (current_type == kBlockFile) {
        if ((file.block_flags & kFileSplitBefore) ||
            (is_volume && file.method_version >= 29 && !(flags & kMainFirstVolume)))
          starts_mid_set = true;
      }
      break;
    }
    block_start = saved_start;
    next_block = saved_next;
    current_type = saved_type;
    if (is_open()) seek(position, SeekOrigin::begin);
  }

  // The first name of the set is recorded only for a single archive or the first volume.
  if (!is_volume || (flags & kMainFirstVolume)) {
    copy_bounded(set_first_name, narrow_name, sizeof(set_first_name));
    wide_copy_bounded(set_first_name_wide, wide_name, kPathSize - 1);
    set_first_name_wide[kPathSize - 1] = 0;
  }
  return true;
}

// Plain headers come straight from the file; encrypted ones in whole 16-byte blocks, the
// surplus of one request being the start of the next.
int ArchiveReader::read_header_bytes(uint8_t* out, int count) {
  if (!decrypting_) {
    int n = read(out, count);
    return n < 0 ? 0 : n;
  }
  int done = 0;
  while (done < count) {
    // plain_ holds one decrypted block whose unused bytes start at 16 - plain_left_: a request for
    // 7 bytes decrypts a block and leaves 9; a following request for 13 takes those 9, decrypts
    // another block for 4, and leaves 12.
    if (plain_left_ > 0) {
      int take = count - done < plain_left_ ? count - done : plain_left_;
      std::memcpy(out + done, plain_ + 16 - plain_left_, static_cast<size_t>(take));
      plain_left_ -= take;
      done += take;
      continue;
    }
    // A short read ends the loop, and only the bytes already delivered are returned.
    if (read(plain_, 16) != 16) break;
    decrypt_blocks(header_decryptor, plain_, 16);
    plain_left_ = 16;
  }
  return done;
}

// Checks in the file, not the decrypted copy, that the count bytes (at most 16) before the
// position are zero, and restores the position either way; false when fewer bytes exist before it
// or the read is short.
bool ArchiveReader::zeros_before_position(int count) {
  int64_t position = tell();
  if (position < count) return false;
  uint8_t bytes[16] = {};
  seek(position - count, SeekOrigin::begin);
  int n = read(bytes, count);
  seek(position, SeekOrigin::begin);
  if (n != count) return false;
  for (int i = 0; i < count; i++)
    if (bytes[i] != 0) return false;
  return true;
}

void ArchiveReader::header_log(const char* format, const char* argument) {
  log_error(format, argument);
}

HeaderOutcome ArchiveReader::read_header() {
  header_size = 0;
  if (!is_open()) return HeaderOutcome::kArchiveEnd;
  block_start = tell();
  // archive_offset + 20 is past the 7-byte signature and the 13-byte main header, so the main
  // header is never decrypted.
  decrypting_ = encrypted_headers && block_start >= archive_offset + 20;
  plain_left_ = 0;
  if (decrypting_) {
    // Each encrypted header is preceded by an 8-byte salt, and a key is derived for it from the
    // job's password or, when that is empty, from password_source.
    if (read(header_salt, 8) != 8) return HeaderOutcome::kArchiveEnd;
    if (!job->password[0] &&
        !(password_source && password_source(password_context, narrow_name, job->password, kPasswordSize)))
      return HeaderOutcome::kNoPassword;
    set_key_from_password(header_decryptor, job->password, header_salt, main.crypt_version >= 36);
  }

  header_bytes_.resize(0);
  header_bytes_.resize(7);
  uint8_t* bytes = header_bytes_.items;
  // Zeroed so a short read leaves zeros, just as ByteCursor reads past the end.
  std::memset(bytes, 0, 7);
  int got = read_header_bytes(bytes, 7);
  // No bytes at all is a normal end unless this block or the expected next one lies beyond the
  // file length; then the archive is cut short and a warning is raised.
  if (got == 0) {
    int64_t size = length();
    if (block_start > size || next_block > size) {
      header_log(message_text(103));
      raise_exit_code(kExitWarning);
      return HeaderOutcome::kDamaged;  // the archive ends before its last block
    }
    return HeaderOutcome::kArchiveEnd;
  }

  ByteCursor c{bytes, static_cast<uint32_t>(got), 0};
  block.crc16 = c.u16();
  block.block_kind = c.u8();
  block.block_flags = c.u16();
  block.header_length = c.u16();
  block.data_size = 0;
  if (block.header_length < kBlockHeaderSize) {
    header_log(message_text(104), "???");
    broken_header = true;
    raise_exit_code(kExitCrc);
    return HeaderOutcome::kDamaged;
  }

  // An old comment block, or a main header with a comment, has only 6 of its remaining bytes read;
  // next_block still uses the full header_length, so the rest is skipped.
  uint32_t rest = block.header_length - 7u;
  if (block.block_kind == kBlockOldComment || (block.block_kind == kBlockMain && (block.block_flags & kMainComment)))
    rest = 6;
  header_bytes_.resize(7 + rest);
  bytes = header_bytes_.items;
  std::memset(bytes + 7, 0, rest);
  uint32_t read_size = static_cast<uint32_t>(got);
  // The rest is read only when all 7 common bytes came.
  if (got == 7 && rest > 0) read_size += static_cast<uint32_t>(read_header_bytes(bytes + 7, static_cast<int>(rest)));

  // The next block follows the header and, for file and sub blocks or long blocks, their data.
  uint64_t next = static_cast<uint64_t>(block_start) + block.header_length;
  c = ByteCursor{bytes, read_size, 7};

  switch (block.block_kind) {
    case kBlockMain:
      static_cast<BlockHeader&>(main) = block;
      main.auth_pos_hi = c.u16();
      main.auth_pos = c.u32();
      main.crypt_version = (block.block_flags & kMainCryptVersion) ? c.u8() : 0;
      break;
    case kBlockFile:
    case kBlockSub: {
      bool is_sub = block.block_kind == kBlockSub;
      FileHeader& h = is_sub ? sub : file;
      parse_file_header(h, read_size, is_sub);
      next += h.packed_size;
      break;
    }
    case kBlockEnd:
      static_cast<BlockHeader&>(end) = block;
      end.archive_crc = (block.block_flags & kEndArchiveCrc) ? c.u32() : 0;
      end.volume_index = (block.block_flags & kEndVolumeIndex) ? c.u16() : 0;
      break;
    default:
      if (block.block_flags & kLongBlock) {
        block.data_size = c.u32();
        next += block.data_size;
      }
      break;
  }

  // Computed over the bytes actually read; plain headers are compared by their callers, decrypted
  // ones just below.
  computed_header_crc = header_crc(bytes, read_size);
  current_type = block.block_kind;

  if (decrypting_) {
    // The salt and the padding to a 16-byte multiple are added: a 30-byte header is padded by 2,
    // so next grows by 10.
    next += 8 + ((16 - block.header_length % 16) % 16);
    if (computed_header_crc != block.crc16) {
      // An end block with reserved space may have zeros written over its last bytes in
      // the file: those are the stored bytes, not the decrypted ones.
      if (!(block.block_kind == kBlockEnd && (block.block_flags & kEndRevSpace) && zeros_before_position(7))) {
        header_log(message_text(112), narrow_name);
        close();
        broken_header = true;
        raise_exit_code(kExitCrc);
        return HeaderOutcome::kDamaged;
      }
    }
  }

  // Sizes near 2^64 wrap around: the position then fails to advance, as it must.
  next_block = static_cast<int64_t>(next);
  // Beyond INT64_MAX, or not past block_start, the header is treated as damaged.
  if (next > static_cast<uint64_t>(INT64_MAX) || next_block <= block_start) {
    header_log(message_text(104), "???");
    broken_header = true;
    raise_exit_code(kExitCrc);
    return HeaderOutcome::kDamaged;
  }
  // find_block and find_sub_block return this count.
  header_size = static_cast<int>(read_size);
  return HeaderOutcome::kRead;
}

// The fixed fields take 25 bytes after the 7 common ones, so the name starts at byte 32, the
// offset the sub-block data size below assumes.
void ArchiveReader::parse_file_header(FileHeader& h, uint32_t read_size, bool is_sub) {
  const uint8_t* bytes = header_bytes_.items;
  ByteCursor c{bytes, read_size, 7};
  static_cast<BlockHeader&>(h) = block;
  h.packed_lo = c.u32();
  h.size_lo = c.u32();
  h.origin_os = c.u8();
  h.data_crc = c.u32();
  h.dos_mtime = c.u32();
  h.method_version = c.u8();
  h.method = c.u8();
  h.name_length = c.u16();
  h.host_attributes = c.u32();
  if (h.block_flags & kFileLarge) {
    h.packed_hi = c.u32();
    h.size_hi = c.u32();
  } else {
    h.packed_hi = 0;
    h.size_hi = 0;
    // Without the large flag an all-ones size becomes size_hi 0x7FFFFFFF and size_lo 0, that is
    // 0x7FFFFFFF00000000.
    if (h.size_lo == 0xFFFFFFFFu) {
      h.size_lo = 0;
      h.size_hi = 0x7FFFFFFF;
    }
  }
  h.packed_size = (static_cast<uint64_t>(h.packed_hi) << 32) | h.packed_lo;
  h.unpacked_size = (static_cast<uint64_t>(h.size_hi) << 32) | h.size_lo;

  // The name field, zero-filled where the header ends early.
  uint32_t field_length = h.name_length;
  uint32_t name_at = c.pos;
  const uint8_t* field = name_at < read_size ? bytes + name_at : nullptr;
  // Only the part of the name held in the bytes read is passed; read_name zero-fills the rest.
  uint32_t field_held = field ? (read_size - name_at < field_length ? read_size - name_at : field_length) : 0;
  read_name(h, field, field_held, is_sub);
  // The cursor moves over the whole declared name even when part of it was not read.
  c.pos += field_length;

  h.block_data.resize(0);
  if (is_sub) {
    // Sub-block data are the header bytes between the name and the salt: header_length 50 with a
    // 3-byte name and no salt gives 15 bytes.
    int data_size = static_cast<int>(h.header_length) - static_cast<int>(h.name_length) - 32;
    if (h.block_flags & kFileSalt) data_size -= 8;
    if (data_size > 0) {
      h.block_data.resize(static_cast<uint32_t>(data_size));
      c.bytes(h.block_data.items, static_cast<uint32_t>(data_size));
    }
  }
  if (h.block_flags & kFileSalt) c.bytes(h.salt, 8);
  else std::memset(h.salt, 0, sizeof(h.salt));

  from_dos_time(h.dos_mtime, h.mtime);
  if (h.block_flags & kFileExtTime) {
    read_extended_times(c, h);
  } else {
    h.ctime.clear();
    h.atime.clear();
    h.archived_time.clear();
  }

  // The header CRC: with an old-style comment inside, only up to the parsed fields.
  uint32_t covered = read_size;
  // pos may exceed read_size, so it only shortens the covered range, never lengthens it.
  if ((h.block_flags & kFileComment) && c.pos < covered) covered = c.pos;
  uint16_t crc = header_crc(bytes, covered);
  if (crc != h.crc16) {
    if (is_sub) append_bounded(h.name, "- ???", sizeof(h.name));
    broken_header = true;
    raise_exit_code(kExitWarning);
    header_log(message_text(104), oem_to_ansi_for_display(h.name));
  }
}

// One static buffer serves every call. The narrow name is the field up to its first zero byte, cut
// to kPathSize - 1; sub-blocks keep only that.
void ArchiveReader::read_name(FileHeader& h, const uint8_t* field, uint32_t held, bool is_sub) {
  // Up to 4095 bytes of the field, terminated.
  static uint8_t buffer[4096];
  uint32_t length = h.name_length < 4095 ? h.name_length : 4095;
  std::memset(buffer, 0, length + 1);
  if (field) std::memcpy(buffer, field, held < length ? held : length);
  uint32_t text_length = static_cast<uint32_t>(std::strlen(reinterpret_cast<char*>(buffer)));
  uint32_t cut = text_length < kPathSize - 1 ? text_length : kPathSize - 1;
  std::memcpy(h.name, buffer, cut);
  h.name[cut] = 0;
  h.name_wide[0] = 0;
  if (is_sub) return;

  if (h.block_flags & kFileUnicode) {
    // With no zero inside the field the name is UTF-8 and its narrow form comes from the wide one;
    // otherwise the bytes after the zero are the encoded wide name. With a 10-byte field "abc",
    // zero, 6 bytes, the encoding starts at 4 and is 6 long.
    if (text_length == h.name_length) {
      utf8_to_wide(reinterpret_cast<char*>(buffer), h.name_wide, kPathSize);
      char ansi[kPathSize] = {};
      wide_to_ansi(h.name_wide, ansi, sizeof(ansi));
      ansi[kPathSize - 1] = 0;
      ansi_to_oem(ansi, h.name);
    } else {
      uint32_t encoded_at = text_length + 1;
      uint32_t encoded_length = length > encoded_at ? length - encoded_at : 0;
      decode_unicode_name(buffer + encoded_at, encoded_length, buffer, length + 1, h.name_wide);
    }
    // A wide name that came out empty clears the flag, so the narrow name is used.
    if (h.name_wide[0] == 0) h.block_flags &= static_cast<uint16_t>(~kFileUnicode);
  }

  // Versions below 20 marked folders only by the directory attribute, so all folder bits are set
  // for them.
  if (h.method_version < 20 && (h.host_attributes & kAttrDirectory)) h.block_flags |= kFileFolderMask;
  // For origin systems above 5 the attributes are replaced by 0x10 for a folder and 0x20
  // otherwise.
  if (h.origin_os > 5) h.host_attributes = ((h.block_flags & kFileFolderMask) == kFileFolderMask) ? 0x10 : 0x20;
  to_backslashes(h.name);
  to_backslashes(h.name_wide);
}

void ArchiveReader::skip_block() { seek(next_block, SeekOrigin::begin); }

// Returns the header size of the first block of the type and leaves the file at that block's data;
// 0 on a failed read or an end block of another type. keep_ui_alive runs every 128 headers.
int ArchiveReader::find_block(uint8_t type) {
  for (uint32_t count = 1;; count++) {
    if (read_header() != HeaderOutcome::kRead) return 0;
    if (current_type == type) return header_size;
    if (current_type == kBlockEnd) return 0;
    skip_block();
    if ((count & 127) == 0) keep_ui_alive();
  }
}

// Same walk as find_block, but an end block stops it before the name is compared.
int ArchiveReader::find_sub_block(const char* name) {
  for (uint32_t count = 1;; count++) {
    if (read_header() != HeaderOutcome::kRead || current_type == kBlockEnd) return 0;
    if (current_type == kBlockSub && std::strcmp(sub.name, name) == 0) return header_size;
    skip_block();
    if ((count & 127) == 0) keep_ui_alive();
  }
}

bool ArchiveReader::read_sub_block_data(GrowArray<uint8_t>* buffer, DiskFile* target) {
  if (computed_header_crc != sub.crc16) {
    log_error(message_text(1135));
    raise_exit_code(kExitCrc);
    return false;
  }
  if (!is_defined_method(sub.method) || sub.method_version > kNewestVersion) {
    log_error(message_text(1136));
    return false;
  }
  if (buffer) buffer->resize(0);
  // No data and no continuation gives success with an empty buffer.
  if (sub.packed_lo == 0 && !(sub.block_flags & kFileSplitAfter)) return true;
  // A memory buffer is an int-sized pipe output.
  if (!target && (!buffer || sub.size_lo > 0x7FFFFFF0u)) return false;

  bool encrypted = (sub.block_flags & kFileEncrypted) != 0;
  if (encrypted && !job->password[0]) return false;

  // The data lie packed_size bytes before the next block.
  seek(next_block - static_cast<int64_t>(sub.packed_size), SeekOrigin::begin);
  pipe.set_ends(this, target);
  pipe.reset_counters();
  pipe.crc_header = &sub;
  pipe.packed_left = sub.packed_lo;
  pipe.continues = (sub.block_flags & kFileSplitAfter) != 0;
  pipe.archive_size = static_cast<uint64_t>(length());
  pipe.suppress_output = false;
  pipe.suppress_crc = false;
  pipe.memory_output = false;
  if (!target) {
    buffer->resize(sub.size_lo);
    pipe.set_memory_output(buffer->items, static_cast<int>(sub.size_lo));
  }
  // Decryption version 0 means none; the salt and the crypt-version flag follow the sub-block's
  // own header.
  pipe.set_decryption(encrypted ? sub.method_version : 0, encrypted ? job->password : nullptr,
                      (sub.block_flags & kFileSalt) ? sub.salt : nullptr, sub.method_version >= 36);

  if (sub.method == kMethodStored) {
    pipe.copy_stored(sub.size_lo);
  } else {
    LzDecoder decoder(&pipe);
    decoder.set_window();
    decoder.expected_size = sub.size_lo;
    decoder.decode_file(sub.method_version, false);
  }
  // Read before the pipe's shared settings are reset; the running CRC is inverted to compare with
  // the stored one.
  uint64_t written = pipe.unpacked_written;
  uint32_t crc = ~pipe.unpacked_crc;
  // The pipe is reused by other reads, so it must not keep pointing at this buffer or decrypt.
  pipe.memory_output = false;
  pipe.memory_buffer = nullptr;
  pipe.memory_space = 0;
  pipe.decrypt_version = 0;
  pipe.crc_header = nullptr;
  if (!target) pipe.sink = nullptr;

  // On a mismatch the buffer is released, not left holding bad data.
  if (crc != sub.data_crc) {
    log_error(message_text(1137), sub.name);
    raise_exit_code(kExitCrc);
    if (buffer) buffer->release();
    return false;
  }
  // Trims the buffer when fewer bytes came than the header promised.
  if (buffer && written < buffer->count) buffer->resize(static_cast<uint32_t>(written));
  return true;
}

// A folder has all three folder bits set, not just one.
bool ArchiveReader::is_folder() const { return (file.block_flags & kFileFolderMask) == kFileFolderMask; }

bool ArchiveReader::is_volume_label() const { return file.origin_os <= 2 && (file.host_attributes & 0x08); }

void ArchiveReader::normalize_attributes() {
  // For origin systems 3 and above attributes become 0x10 for a folder and 0x20 otherwise.
  if (file.origin_os >= 3) file.host_attributes = is_folder() ? 0x10 : 0x20;
}
