/*
 * Writes an archive to a FILE: a signature and main header, an optional comment block, one header
 * per entry followed by its stored or compressed data, and an end block. Callers run begin, then
 * add_file and add_folder in entry order, then finish. Compressed files wait in queue_ and go
 * through the EntryCompressor in batches in flush_queue, with folders and empty files queued
 * behind them so a solid stream is not broken. With a password the entries' data, and with
 * encrypt_headers every header, is encrypted under one random salt; with volume_size set,
 * write_entry splits data over volumes that switch_volume ends and opens.
 */
#include "encode/archive_writer.h"

#include <cstring>
#include <map>
#include <random>

#include "crypto/crc32.h"
#include "platform/text.h"
#include "platform/types.h"

namespace {

// Bits of the 16-bit header flags field.
constexpr uint16_t kLong = 0x8000;
constexpr uint16_t kExtTime = 0x1000;
constexpr uint16_t kUnicode = 0x0200;
constexpr uint16_t kLarge = 0x0100;
constexpr uint16_t kFolder = 0x00E0;
constexpr uint16_t kSolid = 0x0010;
constexpr uint16_t kEncrypted = 0x0004;
constexpr uint16_t kSalt = 0x0400;
constexpr uint8_t kOriginOs = 2;  // MS-DOS-style attributes: read-only and the rest survive
// Version of stored entries and sealed headers; being below 36, it selects the older key scheme in
// encrypt_data.
constexpr uint8_t kStoredVersion = 29;

// Little-endian, like every header field.
void put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
  put16(v, x & 0xFFFF);
  put16(v, x >> 16);
}
// Patches a 16-bit field once the header's size or CRC is known.
void set16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = static_cast<uint8_t>(x);
  v[at + 1] = static_cast<uint8_t>(x >> 8);
}

// Seconds and fractions beyond what a DOS date-time holds, for one time.
void put_time_extension(std::vector<uint8_t>& v, const TimeStamp& t, bool with_dos_time, uint16_t& flags, int shift) {
  // Below 10000000 the fraction fits three bytes; count is how many of its high bytes are needed:
  // 0 when zero, 1 when the low 16 bits are zero, 2 when the low 8 are, else 3.
  uint32_t remainder = t.remainder % 10000000u;
  uint32_t count = remainder == 0 ? 0 : (remainder & 0xFFFF) == 0 ? 1 : (remainder & 0xFF) == 0 ? 2 : 3;
  // The nibble lands at shift 12 for mtime, 8 for ctime, 4 for atime; 8 is set for every written
  // time, 4 for an odd second, which DOS time's two-second steps lose.
  uint32_t group = 8 | ((t.second & 1) ? 4 : 0) | count;
  flags = static_cast<uint16_t>(flags | (group << shift));
  if (with_dos_time) put32(v, to_dos_time(t));
  // Writes the count highest of the three bytes, lowest first: remainder 0x120000 gives count 1
  // and the byte 0x12.
  for (uint32_t k = 0; k < count; k++) v.push_back(static_cast<uint8_t>(remainder >> (8 * (k + 3 - count))));
}

// DOS dates span 1980 to 2107: absent or earlier times become 1 January 1980, later ones the last
// moment of 2107.
TimeStamp clamp_to_dos_range(TimeStamp t) {
  if (!t.present() || t.year < 1980) {
    TimeStamp d;
    d.year = 1980;
    d.month = 1;
    d.day = 1;
    return d;
  }
  if (t.year > 2107) {
    t.year = 2107;
    t.month = 12;
    t.day = 31;
    t.hour = 23;
    t.minute = 59;
    t.second = 59;
    t.remainder = 9999999;
  }
  return t;
}

std::u16string with_backslashes(std::u16string name) {
  for (char16_t& c : name)
    if (c == u'/') c = u'\\';
  return name;
}

bool plain_ascii(const std::u16string& s) {
  for (char16_t c : s)
    if (c >= 0x80) return false;
  return true;
}

// 64-bit offsets, so headers can be patched beyond 2 GiB.
int64_t file_tell(std::FILE* f) {
#ifdef _WIN32
  return _ftelli64(f);
#else
  return ftello(f);
#endif
}

bool file_seek(std::FILE* f, int64_t at) {
#ifdef _WIN32
  return _fseeki64(f, at, SEEK_SET) == 0;
#else
  return fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0;
#endif
}

}  // namespace

long long MemorySource::read(uint8_t* buffer, size_t count) {
  // Copies what is left, up to count; at the end it returns 0, which callers report as a shortened
  // file.
  size_t n = size_ - at_ < count ? size_ - at_ : count;
  if (n) std::memcpy(buffer, data_ + at_, n);
  at_ += n;
  return static_cast<long long>(n);
}

uint16_t header_crc16(const uint8_t* header, size_t size) {
  // The low 16 bits of the CRC-32 of everything after the CRC field itself.
  return static_cast<uint16_t>(~crc32_update(0xFFFFFFFFu, header + 2, size - 2));
}

// Encodes the wide name against the narrow one: the common high byte, then groups of up to four
// operations, each group led by a flags byte with their 2-bit types, the first in the top bits.
// Type 0 is a byte under high byte 0, 1 a low byte under the common high byte, 2 both bytes, 3 a
// run copied from narrow.
std::vector<uint8_t> encode_unicode_name(const std::u16string& wide, const std::string& narrow) {
  // The high byte most characters share.
  std::map<uint32_t, size_t> highs;
  for (char16_t c : wide)
    if (c >> 8) highs[c >> 8]++;
  uint32_t high = 0;
  size_t best = 0;
  // Strict > keeps the smallest high byte among equal counts, as the map runs in ascending order;
  // with no high bytes at all it stays 0.
  for (auto& h : highs)
    if (h.second > best) {
      best = h.second;
      high = h.first;
    }

  std::vector<uint8_t> out;
  out.push_back(static_cast<uint8_t>(high));
  size_t flags_at = 0;
  int ops_in_group = 4;
  auto start_op = [&](uint32_t type) {
    if (ops_in_group == 4) {
      flags_at = out.size();
      out.push_back(0);
      ops_in_group = 0;
    }
    out[flags_at] = static_cast<uint8_t>(out[flags_at] | (type << (6 - 2 * ops_in_group)));
    ops_in_group++;
  };
  auto narrow_at = [&](size_t j) -> uint32_t { return static_cast<uint8_t>(narrow[j]); };

  size_t j = 0;
  while (j < wide.size()) {
    // Runs that repeat the narrow bytes, as they are or shifted by a constant in the
    // high byte's page.
    size_t plain = 0;
    // Runs stop at 129 so that the length less 2 fits the 7 bits beside the shifted-run bit.
    while (j + plain < wide.size() && j + plain < narrow.size() && plain < 129 &&
           wide[j + plain] == narrow_at(j + plain))
      plain++;
    size_t shifted = 0;
    uint32_t correction = 0;
    if (j < narrow.size() && (wide[j] >> 8) == high) {
      // Taken modulo 256: wide 0x0441 over narrow byte 0xC1 gives 0x80.
      correction = ((wide[j] & 0xFF) - narrow_at(j)) & 0xFF;
      while (j + shifted < wide.size() && j + shifted < narrow.size() && shifted < 129 &&
             (wide[j + shifted] >> 8) == high &&
             (((wide[j + shifted] & 0xFF) - narrow_at(j + shifted)) & 0xFF) == correction)
        shifted++;
    }
    // Plain runs count from 3 and win ties; shifted runs cost one byte more and need 4. E.g.
    // "abcd" matching narrow is one type-3 op with byte 2.
    if (plain >= 3 && plain >= shifted) {
      start_op(3);
      out.push_back(static_cast<uint8_t>(plain - 2));
      j += plain;
    } else if (shifted >= 4) {
      start_op(3);
      out.push_back(static_cast<uint8_t>(0x80 | (shifted - 2)));
      out.push_back(static_cast<uint8_t>(correction));
      j += shifted;
    } else {
      char16_t c = wide[j++];
      if ((c >> 8) == 0) {
        start_op(0);
        out.push_back(static_cast<uint8_t>(c));
      } else if ((c >> 8) == high) {
        start_op(1);
        out.push_back(static_cast<uint8_t>(c & 0xFF));
      } else {
        start_op(2);
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>(c >> 8));
      }
    }
  }
  return out;
}

std::string oem_name_of(const std::u16string& wide_in) {
  std::u16string wide = with_backslashes(wide_in);
  // An ASCII name is its own narrow name; otherwise the text, cut to kPathSize - 1 characters,
  // goes through wide_to_ansi and ansi_to_oem.
  if (plain_ascii(wide)) return std::string(wide.begin(), wide.end());
  WChar buffer[kPathSize];
  size_t n = wide.size() < kPathSize - 1 ? wide.size() : kPathSize - 1;
  for (size_t i = 0; i < n; i++) buffer[i] = wide[i];
  buffer[n] = 0;
  char ansi[kPathSize * 3];
  wide_to_ansi(buffer, ansi, sizeof(ansi));
  // Cuts the ANSI text to what oem holds with its terminator.
  ansi[kPathSize - 1] = 0;
  char oem[kPathSize];
  ansi_to_oem(ansi, oem);
  return oem;
}

std::vector<uint8_t> build_file_header(const EntryInfo& info, uint8_t method, uint8_t version, uint16_t extra_flags,
                                       uint32_t crc, uint64_t packed_size, const uint8_t* salt) {
  std::u16string wide = with_backslashes(info.name);
  std::string narrow = oem_name_of(wide);
  std::vector<uint8_t> name(narrow.begin(), narrow.end());
  uint16_t flags = static_cast<uint16_t>(kLong | extra_flags);
  // A non-ASCII name stores the narrow name, a zero byte and the encoded wide form, all counted in
  // the name length.
  if (!plain_ascii(wide)) {
    std::vector<uint8_t> encoded = encode_unicode_name(wide, narrow);
    name.push_back(0);
    name.insert(name.end(), encoded.begin(), encoded.end());
    flags |= kUnicode;
  }
  uint64_t size = info.is_folder ? 0 : info.size;
  if (info.is_folder) flags |= kFolder;
  // Either size reaching 32 bits sets kLarge, and the high halves follow the attributes.
  bool large = size >= 0xFFFFFFFFull || packed_size > 0xFFFFFFFFull;
  if (large) flags |= kLarge;
  if (salt) flags |= kSalt;

  TimeStamp mtime = clamp_to_dos_range(info.mtime);
  std::vector<uint8_t> times;
  uint16_t time_flags = 0;
  // mtime is already in the main DOS field, so its extension carries no DOS time; ctime and atime
  // carry their own.
  put_time_extension(times, mtime, false, time_flags, 12);
  if (info.ctime.present()) put_time_extension(times, clamp_to_dos_range(info.ctime), true, time_flags, 8);
  if (info.atime.present()) put_time_extension(times, clamp_to_dos_range(info.atime), true, time_flags, 4);
  flags |= kExtTime;

  std::vector<uint8_t> h;
  // CRC and header size start as zero and are patched at offsets 0 and 5 at the end.
  put16(h, 0);
  h.push_back(0x74);
  put16(h, flags);
  put16(h, 0);
  put32(h, static_cast<uint32_t>(packed_size));
  put32(h, static_cast<uint32_t>(size));
  h.push_back(kOriginOs);
  put32(h, crc);
  put32(h, to_dos_time(mtime));
  h.push_back(version);
  h.push_back(method);
  put16(h, static_cast<uint32_t>(name.size()));
  uint32_t attributes = info.attributes;
  // 0x10, the DOS directory attribute, follows is_folder whatever the caller's attributes say.
  if (info.is_folder) attributes |= 0x10;
  else attributes &= ~0x10u;
  put32(h, attributes);
  if (large) {
    put32(h, static_cast<uint32_t>(packed_size >> 32));
    put32(h, static_cast<uint32_t>(size >> 32));
  }
  h.insert(h.end(), name.begin(), name.end());
  if (salt) h.insert(h.end(), salt, salt + 8);
  put16(h, time_flags);
  h.insert(h.end(), times.begin(), times.end());
  // The size goes in before the CRC, which covers it.
  set16(h, 5, static_cast<uint32_t>(h.size()));
  set16(h, 0, header_crc16(h.data(), h.size()));
  return h;
}

struct ArchiveWriter::Queued {
  EntryInfo info;
  std::vector<uint8_t> data;
  bool solid = false;
  bool header_only = false;          // a folder or an empty file: the header alone
  std::vector<uint8_t> header;
  std::vector<uint8_t> packed;
  EntryCompressor::Outcome outcome = EntryCompressor::Outcome::kAsAsked;
};

// The CRC table is filled before any CRC is computed.
ArchiveWriter::ArchiveWriter() { crc32_fill_table(); }
ArchiveWriter::~ArchiveWriter() {
  if (owned_out_ && out_) std::fclose(out_);  // a volume left open by a failure
}

void ArchiveWriter::set_compressor(std::unique_ptr<EntryCompressor> compressor) { compressor_ = std::move(compressor); }

bool ArchiveWriter::fail(const std::string& message) {
  // Keeps only the first message; returns false so callers can return it directly.
  if (error_.empty()) error_ = message;
  return false;
}

bool ArchiveWriter::write_bytes(const void* data, size_t size) {
  // Counts only bytes that were written; a zero size skips fwrite.
  if (size && std::fwrite(data, 1, size, out_) != size) return fail("cannot write the archive");
  written_ += size;
  volume_written_ += size;
  return true;
}

bool ArchiveWriter::write_main_header(bool first) {
  // The signature: "Kez!" 0x1A 0x07 0x00.
  const uint8_t signature[7] = {0x4B, 0x65, 0x7A, 0x21, 0x1A, 0x07, 0x00};
  if (!write_bytes(signature, sizeof(signature))) return false;
  const bool sealed_headers = encrypting() && options_.encrypt_headers;
  const bool volumes = options_.volume || options_.volume_size > 0;
  uint16_t flags = 0;
  if (volumes) flags |= 0x0001;
  if (options_.solid) flags |= 0x0008;
  // Encrypted headers hide the first file's flags: the first-volume flag tells that the
  // archive starts here.
  if (first && (options_.first_volume || options_.volume_size > 0 || sealed_headers)) flags |= 0x0100;
  // Sealed headers add two flag bits and a key scheme byte, so the size is 14 instead of
  // 2+1+2+2+2+4 = 13.
  if (sealed_headers) flags |= 0x0080 | 0x0200;
  std::vector<uint8_t> main;
  put16(main, 0);
  main.push_back(0x73);
  put16(main, flags);
  put16(main, sealed_headers ? 14 : 13);
  put16(main, 0);
  put32(main, 0);
  if (sealed_headers) main.push_back(kStoredVersion);  // key scheme of the headers
  set16(main, 0, header_crc16(main.data(), main.size()));
  return write_bytes(main.data(), main.size());
}

// Ends the current volume with an end block that announces the next one and opens it.
bool ArchiveWriter::switch_volume() {
  // Seven bytes: CRC, type, flags 0x0001 and size, sealed like any header.
  std::vector<uint8_t> end;
  put16(end, 0);
  end.push_back(0x7B);
  put16(end, 0x0001);
  put16(end, 7);
  set16(end, 0, header_crc16(end.data(), end.size()));
  if (!write_header(end)) return false;
  // Only volumes opened here are closed; the first FILE belongs to the caller.
  if (owned_out_) {
    std::FILE* done = out_;
    out_ = nullptr;
    owned_out_ = false;
    if (std::fclose(done) != 0) return fail("cannot write a volume");
  }
  if (!options_.open_volume) return fail("no way to open the next volume");
  out_ = options_.open_volume(++volume_index_);
  if (!out_) return fail("cannot create the next volume");
  owned_out_ = true;
  volume_written_ = 0;
  // Every new volume starts with its own main header, without the first-volume flag.
  return write_main_header(false);
}

// Room for a header of this size and at least one data byte before the end block.
bool ArchiveWriter::volume_has_room(size_t header_size) const {
  return volume_written_ + header_size + kEndReserve < options_.volume_size;
}

bool ArchiveWriter::begin(std::FILE* out, const WriterOptions& options) {
  out_ = out;
  options_ = options;
  // Checked before anything is written: a compressing method needs a compressor, and volumes a
  // minimum size.
  if (options_.method != PackMethod::store && !compressor_)
    return fail("the LZ method is not available in this build");
  if (options_.volume_size > 0 && options_.volume_size < kMinVolumeSize)
    return fail("volumes must hold at least " + std::to_string(kMinVolumeSize) + " bytes");

  if (encrypting()) {
    // One salt for the archive: the extractor derives its key once and takes it from
    // its cache for every later file and header.
    std::random_device random;
    for (uint8_t& b : salt_) b = static_cast<uint8_t>(random());
  }
  const bool sealed_headers = encrypting() && options_.encrypt_headers;
  if (compressor_) {
    // Progress is stored bytes plus the compressor's count since compressor_base_, its count when
    // the current batch began.
    compressor_->set_progress([this](uint64_t n) {
      compressor_count_ = n;
      if (options_.progress) options_.progress(stored_done_ + compressor_count_ - compressor_base_);
    });
  }
  if (!write_main_header(true)) return false;

  if (!options_.comment.empty()) {
    const std::string& text = options_.comment;
    if (text.size() > 0x7FFFFFF0u) return fail("the comment is too large");
    // The CRC covers the text itself, whether it ends up stored or compressed.
    uint32_t crc = ~crc32_update(0xFFFFFFFFu, text.data(), text.size());
    // With a compressing method the comment is compressed too, in a stream of its own,
    // when that makes it smaller.
    std::vector<uint8_t> packed;
    uint8_t method = 0x30, version = kStoredVersion;
    if (compressor_ && options_.method != PackMethod::store) {
      compressor_->compress(reinterpret_cast<const uint8_t*>(text.data()), text.size(), false, false, packed);
      // The compressed form is kept only when smaller and the compressor did not fall back to
      // storing.
      if (packed.size() < text.size() && compressor_->outcome() != EntryCompressor::Outcome::kStore) {
        method = compressor_->method();
        version = compressor_->method_version();
      } else {
        packed.clear();
      }
    }
    if (packed.empty()) packed.assign(text.begin(), text.end());
    // Behind encrypted headers the comment's data is encrypted too.
    if (sealed_headers) encrypt_data(packed, version);
    const uint8_t* data = packed.data();
    size_t data_size = packed.size();
    std::vector<uint8_t> h;
    put16(h, 0);
    h.push_back(0x7A);
    put16(h, kLong | (sealed_headers ? kEncrypted | kSalt : 0));
    put16(h, 0);
    put32(h, static_cast<uint32_t>(data_size));
    put32(h, static_cast<uint32_t>(text.size()));
    h.push_back(kOriginOs);
    put32(h, crc);
    put32(h, 0);
    h.push_back(version);
    h.push_back(method);
    // Name length 3, for the name CMT.
    put16(h, 3);
    // The attributes field tells whether the text is UTF-16.
    put32(h, options_.comment_utf16 ? 1 : 0);
    h.push_back('C');
    h.push_back('M');
    h.push_back('T');
    if (sealed_headers) h.insert(h.end(), salt_, salt_ + 8);
    set16(h, 5, static_cast<uint32_t>(h.size()));
    set16(h, 0, header_crc16(h.data(), h.size()));
    if (!write_header(h) || !write_bytes(data, data_size)) return false;
  }
  return true;
}

std::vector<uint8_t> ArchiveWriter::sealed(const std::vector<uint8_t>& header) {
  // Without header encryption a header goes out as built; otherwise the salt leads the padded,
  // encrypted header.
  if (!encrypting() || !options_.encrypt_headers) return header;
  std::vector<uint8_t> out(salt_, salt_ + 8);
  std::vector<uint8_t> body = header;
  // encrypt_data derives the key again, so each header starts a new chain at the derived IV.
  encrypt_data(body, kStoredVersion);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

bool ArchiveWriter::write_header(const std::vector<uint8_t>& header) {
  std::vector<uint8_t> h = sealed(header);
  return write_bytes(h.data(), h.size());
}

bool ArchiveWriter::write_header_in_volume(const std::vector<uint8_t>& header) {
  // Room is judged on the sealed size, the bytes actually written.
  if (options_.volume_size > 0 && !volume_has_room(sealed(header).size()) && !switch_volume()) return false;
  return write_header(header);
}

std::vector<uint8_t> ArchiveWriter::header_for(const EntryInfo& info, uint8_t method, uint8_t version,
                                               uint16_t extra_flags, uint32_t crc, uint64_t packed_size,
                                               bool encrypted) {
  if (encrypted) extra_flags |= kEncrypted;
  return build_file_header(info, method, version, extra_flags, crc, packed_size, encrypted ? salt_ : nullptr);
}

void ArchiveWriter::encrypt_data(std::vector<uint8_t>& data, uint8_t version) {
  // Zero padding to whole 16-byte blocks; the packed size in the header is the padded one.
  data.resize((data.size() + 15) / 16 * 16, 0);
  // Each call derives key and IV afresh, so the data it gets forms one chain of its own.
  encryptor_.set_key_from_password(options_.password.c_str(), salt_, version >= 36);
  encryptor_.encrypt(data.data(), data.size());
}

bool ArchiveWriter::write_entry(const EntryInfo& info, uint8_t method, uint8_t version, bool solid, uint32_t crc,
                                std::vector<uint8_t>* packed) {
  // Files with data are encrypted under a password; folders and empty files have none.
  bool encrypted = encrypting() && packed && !info.is_folder && info.size > 0;
  if (encrypted) encrypt_data(*packed, version);
  uint64_t packed_size = packed ? packed->size() : 0;
  uint16_t flags = solid ? kSolid : 0;
  std::vector<uint8_t> h = header_for(info, method, version, flags, crc, packed_size, encrypted);
  if (h.size() > 0xFFFF) return fail("the header of an entry is too large");
  // Without volumes, or without data, the header and all the data go out in one piece.
  if (options_.volume_size == 0 || packed_size == 0) {
    if (!write_header_in_volume(h)) return false;
    return packed == nullptr || write_bytes(packed->data(), packed->size());
  }

  // Split over volumes: every part but the last carries the CRC of its packed bytes and
  // flag 0x0002, every part but the first flag 0x0001. Encrypted parts end on whole
  // blocks, as the extractor decrypts them.
  size_t at = 0;
  const size_t total = packed->size();
  const size_t header_size = sealed(h).size();
  while (at < total) {
    if (!volume_has_room(header_size) && !switch_volume()) return false;
    // volume_has_room guarantees room of at least 1; trimming an encrypted part to whole blocks
    // makes it 0 when room is below 16, and the next volume opens. E.g. room 1000 with 5000 left
    // gives 992.
    size_t room = static_cast<size_t>(options_.volume_size - volume_written_ - header_size - kEndReserve);
    size_t part = total - at < room ? total - at : room;
    if (encrypted && part < total - at) part &= ~static_cast<size_t>(15);
    if (part == 0) {
      if (!switch_volume()) return false;
      continue;
    }
    const bool last = at + part == total;
    uint16_t part_flags = static_cast<uint16_t>(flags | (at > 0 ? 0x0001 : 0) | (last ? 0 : 0x0002));
    // Only the last part carries the CRC of the whole file.
    uint32_t part_crc = last ? crc : ~crc32_update(0xFFFFFFFFu, packed->data() + at, part);
    std::vector<uint8_t> ph = header_for(info, method, version, part_flags, part_crc, part, encrypted);
    if (!write_header(ph) || !write_bytes(packed->data() + at, part)) return false;
    at += part;
    if (!last && !switch_volume()) return false;
  }
  return true;
}

static bool name_fits(const EntryInfo& info, std::string& error) {
  if (info.name.empty()) {
    error = "an entry has an empty name";
    return false;
  }
  // Names of kPathSize characters or more do not fit the fixed buffers of oem_name_of.
  if (info.name.size() >= kPathSize) {
    error = "a name is longer than 1023 characters";
    return false;
  }
  return true;
}

bool ArchiveWriter::add_folder(const EntryInfo& info) {
  std::string e;
  if (!name_fits(info, e)) return fail(e);
  EntryInfo folder = info;
  folder.is_folder = true;
  folder.size = 0;
  // A folder does not interrupt a solid stream; it waits behind the queued files.
  if (!queue_.empty()) {
    Queued q;
    q.header_only = true;
    q.header = build_file_header(folder, 0x30, kStoredVersion, 0, 0, 0);
    queue_.push_back(std::move(q));
    return true;
  }
  // With nothing queued the folder is written at once, stored and without data.
  return write_entry(folder, 0x30, kStoredVersion, false, 0, nullptr);
}

void ArchiveWriter::report_progress(uint64_t more) {
  stored_done_ += more;
  if (options_.progress) options_.progress(stored_done_ + compressor_count_ - compressor_base_);
}

bool ArchiveWriter::flush_queue(bool keep_last) {
  size_t end = queue_.size();
  if (keep_last) {
    // The last file and the headers behind it wait for the entry that follows them.
    while (end > 0 && queue_[end - 1].header_only) --end;
    // E.g. a queue of files F1, F2 and folder D keeps F2 and D back and compresses only F1.
    if (end > 0) --end;
  }
  if (end == 0) return true;
  std::vector<EntryCompressor::Item> items;
  size_t files = 0;
  for (size_t i = 0; i < end; i++)
    if (!queue_[i].header_only) files++;
  size_t seen = 0;
  for (size_t i = 0; i < end; i++) {
    Queued& q = queue_[i];
    if (q.header_only) continue;
    seen++;
    // In a solid stream every file but the archive's last one is followed by another.
    bool more = options_.solid && (keep_last || seen < files);
    items.push_back({q.data.data(), q.data.size(), q.solid, more, &q.packed, &q.outcome});
  }
  // Progress during this batch counts from here.
  compressor_base_ = compressor_count_;
  compressor_->compress_all(items.data(), items.size());
  bool ok = true;
  uint64_t batch_bytes = 0;
  // Stops at the first failure; the flushed entries leave the queue all the same.
  for (size_t i = 0; ok && i < end; i++) {
    Queued& q = queue_[i];
    if (q.header_only) {
      ok = write_header_in_volume(q.header);
      continue;
    }
    uint32_t crc = ~crc32_update(0xFFFFFFFFu, q.data.data(), q.data.size());
    // A file is marked solid only if the compressor kept it in the stream as asked.
    const bool solid = q.solid && q.outcome == EntryCompressor::Outcome::kAsAsked;
    // The packed form is written unless the compressor chose to store; outside solid archives and
    // the lz method it must also be smaller than the data.
    bool keep_packed = q.outcome != EntryCompressor::Outcome::kStore &&
                       (options_.solid || options_.method == PackMethod::lz || q.packed.size() < q.data.size());
    ok = keep_packed ? write_entry(q.info, compressor_->method(), compressor_->method_version(), solid, crc, &q.packed)
                     : write_entry(q.info, 0x30, kStoredVersion, false, crc, &q.data);
    batch_bytes += q.data.size();
  }
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(end));
  queued_bytes_ = 0;
  queued_files_ = 0;
  // Counters are rebuilt from the entries left behind.
  for (const Queued& q : queue_) {
    queued_bytes_ += q.data.size();
    if (!q.header_only) queued_files_++;
  }
  // The batch's raw size replaces the compressor's count in the progress total.
  compressor_base_ = compressor_count_;
  report_progress(batch_bytes);
  return ok;
}

bool ArchiveWriter::add_file(const EntryInfo& info, ByteSource& source) {
  std::string e;
  if (!name_fits(info, e)) return fail(e);
  // An empty file behind queued files waits as a bare header, like a folder.
  if (info.size == 0 && !queue_.empty()) {
    Queued q;
    q.header_only = true;
    q.header = build_file_header(info, 0x30, kStoredVersion, 0, 0, 0);
    queue_.push_back(std::move(q));
    return true;
  }
  // Stored files split into volumes are read whole first, so write_entry has the data and its CRC
  // before it chooses parts.
  if (options_.volume_size > 0 && options_.method == PackMethod::store && info.size > 0) {
    // Stored into volumes: the data is split once it is known whole.
    if (info.size > 0x7FFFFFFFull) return fail("a file is too large to be split into volumes");
    std::vector<uint8_t> data(static_cast<size_t>(info.size));
    size_t at = 0;
    while (at < data.size()) {
      long long n = source.read(data.data() + at, data.size() - at);
      if (n < 0) return fail("cannot read a file");
      if (n == 0) return fail("a file became shorter while it was read");
      at += static_cast<size_t>(n);
    }
    uint32_t crc = ~crc32_update(0xFFFFFFFFu, data.data(), data.size());
    if (!write_entry(info, 0x30, kStoredVersion, false, crc, &data)) return false;
    report_progress(data.size());
    return true;
  }
  if (options_.method == PackMethod::store || info.size == 0) {
    // Stored: the header goes first with the CRC patched in once the data is through.
    // Encrypted data is padded to whole blocks.
    const bool encrypted = encrypting() && info.size > 0;
    // Encrypted stored data is padded: 100 bytes take 112.
    const uint64_t packed_size = encrypted ? (info.size + 15) / 16 * 16 : info.size;
    int64_t header_at = file_tell(out_);
    std::vector<uint8_t> h = header_for(info, 0x30, kStoredVersion, 0, 0, packed_size, encrypted);
    if (h.size() > 0xFFFF) return fail("the header of an entry is too large");
    if (!write_header(h)) return false;
    // The key is derived once for the whole file, so its pieces continue one chain; the 1 MiB
    // buffer is whole blocks, so only the last piece is padded.
    if (encrypted) encryptor_.set_key_from_password(options_.password.c_str(), salt_, kStoredVersion >= 36);
    std::vector<uint8_t> buffer(1 << 20);  // whole blocks until the last piece
    uint64_t left = info.size;
    uint32_t crc = 0xFFFFFFFFu;
    while (left > 0) {
      size_t want = left < buffer.size() ? static_cast<size_t>(left) : buffer.size();
      size_t have = 0;
      while (have < want) {
        long long n = source.read(buffer.data() + have, want - have);
        if (n < 0) return fail("cannot read a file");
        if (n == 0) return fail("a file became shorter while it was read");
        have += static_cast<size_t>(n);
      }
      crc = crc32_update(crc, buffer.data(), have);
      left -= have;
      size_t out_size = have;
      if (encrypted) {
        out_size = (have + 15) / 16 * 16;
        std::memset(buffer.data() + have, 0, out_size - have);
        encryptor_.encrypt(buffer.data(), out_size);
      }
      if (!write_bytes(buffer.data(), out_size)) return false;
      report_progress(have);
    }
    crc = ~crc;
    // The header went out with CRC 0, so it is rewritten only when the CRC differs; the CRC field
    // has a fixed width, so the new header overwrites the first exactly, and plain fwrite keeps
    // the byte counts from growing twice.
    if (crc != 0) {
      int64_t end_at = file_tell(out_);
      h = sealed(header_for(info, 0x30, kStoredVersion, 0, crc, packed_size, encrypted));
      if (header_at < 0 || end_at < 0 || !file_seek(out_, header_at) || std::fwrite(h.data(), 1, h.size(), out_) != h.size() ||
          !file_seek(out_, end_at))
        return fail("cannot update a header in the archive");
    }
    return true;
  }

  // Compressed: the whole file goes through the compressor with the files queued with it,
  // once the next entry tells whether a solid stream goes on.
  if (info.size > 0x7FFFFFFFull) return fail("a file is too large to be compressed");
  Queued q;
  q.info = info;
  q.data.resize(static_cast<size_t>(info.size));
  size_t at = 0;
  while (at < q.data.size()) {
    long long n = source.read(q.data.data() + at, q.data.size() - at);
    if (n < 0) return fail("cannot read a file");
    if (n == 0) return fail("a file became shorter while it was read");
    at += static_cast<size_t>(n);
  }
  // The first compressed file starts the stream; in a solid archive the later ones continue it.
  q.solid = options_.solid && stream_started_;
  stream_started_ = true;
  queued_bytes_ += q.data.size();
  queued_files_++;
  queue_.push_back(std::move(q));
  // A full batch is flushed, in solid mode holding the last file back until the next entry shows
  // whether the stream goes on.
  if (queued_bytes_ >= kBatchBytes || queued_files_ >= kBatchFiles) return flush_queue(options_.solid);
  return true;
}

bool ArchiveWriter::finish() {
  // Flushes everything, the last file included, as no entry follows.
  if (!flush_queue(false)) return false;
  std::vector<uint8_t> end;
  put16(end, 0);
  end.push_back(0x7B);
  put16(end, 0);
  // Flags 0: no further volume follows.
  put16(end, 7);
  set16(end, 0, header_crc16(end.data(), end.size()));
  if (!write_header(end)) return false;
  if (std::fflush(out_) != 0) return fail("cannot write the archive");
  if (owned_out_) {
    owned_out_ = false;
    std::FILE* done = out_;
    out_ = nullptr;
    if (std::fclose(done) != 0) return fail("cannot write a volume");
  }
  return true;
}
