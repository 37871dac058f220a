// The archive writer of the packer: signature, main header, an optional "CMT" comment,
// file and folder entries (stored, or compressed by a plugged-in compressor), end block.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "encode/aes_encrypt.h"
#include "platform/times.h"

// Compresses file data for the writer: one stream per archive when solid.
class EntryCompressor {
 public:
  virtual ~EntryCompressor() = default;
  virtual uint8_t method() const = 0;          // 0x31 .. 0x35
  virtual uint8_t method_version() const = 0;  // version needed to unpack
  // Appends the packed bytes of one file to out; solid continues the previous file's
  // stream, more_follow tells whether another file will continue this one.
  virtual void compress(const uint8_t* data, size_t size, bool solid, bool more_follow,
                        std::vector<uint8_t>& out) = 0;
  // How the last compress went: as asked; the file had to start a new stream (its header
  // must not continue the previous file's); or it could not be coded (store it).
  enum class Outcome { kAsAsked, kNewStream, kStore };
  virtual Outcome outcome() const { return Outcome::kAsAsked; }

  // Several files at once, in order, each as compress would do it (a compressor may work
  // on them in parallel). outcome, when set, receives how each went.
  struct Item {
    const uint8_t* data;
    size_t size;
    bool solid;
    bool more_follow;
    std::vector<uint8_t>* out;
    Outcome* outcome = nullptr;
  };
  virtual void compress_all(const Item* items, size_t n) {
    for (size_t i = 0; i < n; i++) {
      compress(items[i].data, items[i].size, items[i].solid, items[i].more_follow, *items[i].out);
      if (items[i].outcome) *items[i].outcome = outcome();
    }
  }
  // Told the count of input bytes compressed so far, while it works.
  virtual void set_progress(std::function<void(uint64_t)> progress) { (void)progress; }
};

// Where the data of a file entry comes from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Bytes placed, 0 at the end, -1 on a read failure.
  virtual long long read(uint8_t* buffer, size_t count) = 0;
};

class MemorySource : public ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  long long read(uint8_t* buffer, size_t count) override;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

enum class PackMethod { store, lz, automatic };

struct EntryInfo {
  std::u16string name;       // path inside the archive; '/' or '\' separate components
  bool is_folder = false;
  uint32_t attributes = 0;   // MS-DOS attribute bits
  uint64_t size = 0;         // file size; the source must deliver exactly this much
  TimeStamp mtime;           // local times; absent ones are not stored (mtime defaults to 1980)
  TimeStamp ctime;
  TimeStamp atime;
};

struct WriterOptions {
  bool solid = false;
  PackMethod method = PackMethod::store;
  bool volume = false;        // main flag 0x0001
  bool first_volume = false;  // main flag 0x0100
  std::string comment;        // bytes of the comment; empty: no comment
  bool comment_utf16 = false; // the comment bytes are UTF-16LE text
  std::string password;       // ANSI code page; not empty: file data is encrypted
  bool encrypt_headers = false;  // with a password: every header after the main header too
  // Not 0: the archive is split into volumes of at most this many bytes; open_volume
  // gives the file of volume n (1 for the second); the writer closes those files.
  uint64_t volume_size = 0;
  std::function<std::FILE*(int)> open_volume;
  // Told the count of file bytes read and packed so far (stored or compressed).
  std::function<void(uint64_t)> progress;
};

class ArchiveWriter {
 public:
  ArchiveWriter();
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Makes the compressor used by PackMethod::lz and ::automatic (none: those fail).
  void set_compressor(std::unique_ptr<EntryCompressor> compressor);
  // Writes the signature, main header and comment to out (opened for binary write and
  // seekable). The writer neither owns nor closes out.
  bool begin(std::FILE* out, const WriterOptions& options);
  bool add_folder(const EntryInfo& info);
  bool add_file(const EntryInfo& info, ByteSource& source);
  // Flushes a pending compressed file and writes the end block.
  bool finish();

  const std::string& error() const { return error_; }
  uint64_t bytes_written() const { return written_; }

 private:
  struct Queued;
  bool fail(const std::string& message);
  bool write_bytes(const void* data, size_t size);
  // A header as it goes into the archive: behind its salt and encrypted when headers are.
  std::vector<uint8_t> sealed(const std::vector<uint8_t>& header);
  bool write_header(const std::vector<uint8_t>& header);
  // The same, in a new volume when the current one has no room for it.
  bool write_header_in_volume(const std::vector<uint8_t>& header);
  bool write_main_header(bool first);
  bool switch_volume();
  bool volume_has_room(size_t header_size) const;
  static constexpr uint64_t kEndReserve = 32;  // the end block, sealed or not
  static constexpr uint64_t kMinVolumeSize = 4096;
  std::vector<uint8_t> header_for(const EntryInfo& info, uint8_t method, uint8_t version, uint16_t extra_flags,
                                  uint32_t crc, uint64_t packed_size, bool encrypted);
  // Encrypts one file's packed bytes in place, padded to whole blocks.
  void encrypt_data(std::vector<uint8_t>& data, uint8_t version);
  bool encrypting() const { return !options_.password.empty(); }
  // packed: the entry's data (encrypted here when the entry is), none for a folder.
  bool write_entry(const EntryInfo& info, uint8_t method, uint8_t version, bool solid, uint32_t crc,
                   std::vector<uint8_t>* packed);
  // Compresses the queued files and writes them with the headers queued behind them; with
  // keep_last the last file (and what follows it) stays queued, its successor unknown.
  bool flush_queue(bool keep_last);
  void report_progress(uint64_t more);

  std::FILE* out_ = nullptr;
  WriterOptions options_;
  std::unique_ptr<EntryCompressor> compressor_;
  // Files waiting to be compressed together, with the headers of entries that follow
  // them (folders and empty files). The queue is flushed at fixed sizes, so that the
  // batches (and the bytes written) do not depend on the number of threads.
  std::vector<Queued> queue_;
  uint64_t queued_bytes_ = 0;
  size_t queued_files_ = 0;
  static constexpr uint64_t kBatchBytes = uint64_t(64) << 20;
  static constexpr size_t kBatchFiles = 4096;
  bool stream_started_ = false;
  uint64_t stored_done_ = 0;      // file bytes stored or compressed in earlier batches
  uint64_t compressor_base_ = 0;  // the compressor's count when the current batch began
  uint64_t compressor_count_ = 0;
  uint8_t salt_[8] = {};
  int volume_index_ = 0;
  uint64_t volume_written_ = 0;  // bytes in the current volume
  bool owned_out_ = false;       // out_ is a volume the writer opened
  BlockEncryptor encryptor_;
  std::string error_;
  uint64_t written_ = 0;
};

// Header pieces, exposed for tests and tools.
// The encoded Unicode form of a name against its narrow bytes (without the zero byte).
std::vector<uint8_t> encode_unicode_name(const std::u16string& wide, const std::string& narrow);
// Narrow name of the archive (OEM code page) for a wide name; '/' becomes '\'.
std::string oem_name_of(const std::u16string& wide);
// A finished file or folder header for the given fields.
// With a salt, the header carries it (flag 0x0400) for the data's key.
std::vector<uint8_t> build_file_header(const EntryInfo& info, uint8_t method, uint8_t version, uint16_t extra_flags,
                                       uint32_t crc, uint64_t packed_size, const uint8_t* salt = nullptr);
uint16_t header_crc16(const uint8_t* header, size_t size);
