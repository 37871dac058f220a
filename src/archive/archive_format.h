// Constants of the archive block format, shared by the reader, the packer's writer and
// its listing: block types, the flags of each header, methods and the signature's size.
#pragma once

#include <cstdint>

#include "decode/lz_format.h"

// Block types.
constexpr uint8_t kBlockMain = 0x73;
constexpr uint8_t kBlockFile = 0x74;
constexpr uint8_t kBlockOldComment = 0x75;
constexpr uint8_t kBlockStopMark = 0x76;
constexpr uint8_t kBlockStopMark2 = 0x79;
constexpr uint8_t kBlockSub = 0x7A;
constexpr uint8_t kBlockEnd = 0x7B;

// Flag of every block type: a 32-bit data size follows the header (file and sub-block
// headers always have data).
constexpr uint16_t kLongBlock = 0x8000;

// Main header flags.
constexpr uint16_t kMainVolume = 0x0001;
constexpr uint16_t kMainComment = 0x0002;
constexpr uint16_t kMainSolid = 0x0008;
constexpr uint16_t kMainNewNumbering = 0x0010;
constexpr uint16_t kMainEncryptedHeaders = 0x0080;
constexpr uint16_t kMainFirstVolume = 0x0100;
constexpr uint16_t kMainCryptVersion = 0x0200;

// File header flags.
constexpr uint16_t kFileSplitBefore = 0x0001;
constexpr uint16_t kFileSplitAfter = 0x0002;
constexpr uint16_t kFileEncrypted = 0x0004;
constexpr uint16_t kFileComment = 0x0008;
constexpr uint16_t kFileSolid = 0x0010;
constexpr uint16_t kFileFolderMask = 0x00E0;
constexpr uint16_t kFileLarge = 0x0100;
constexpr uint16_t kFileUnicode = 0x0200;
constexpr uint16_t kFileSalt = 0x0400;
constexpr uint16_t kFileVersion = 0x0800;
constexpr uint16_t kFileExtTime = 0x1000;

// End header flags.
constexpr uint16_t kEndNextVolume = 0x0001;
constexpr uint16_t kEndArchiveCrc = 0x0002;
constexpr uint16_t kEndRevSpace = 0x0004;
constexpr uint16_t kEndVolumeIndex = 0x0008;

// Methods: stored, then five LZ levels.
constexpr uint8_t kMethodStored = 0x30;
constexpr uint8_t kMethodFastest = 0x31;
constexpr uint8_t kMethodBest = 0x35;
constexpr int kFastestLevel = kMethodFastest - kMethodStored;
constexpr int kBestLevel = kMethodBest - kMethodStored;
// The method of a compression level (kFastestLevel .. kBestLevel; 0 is stored).
constexpr uint8_t method_for_level(int level) { return static_cast<uint8_t>(kMethodStored + level); }

// The one rule for data the extraction can decode: stored data of any version, or the
// compressed stream of the versions the decoder reads. (Sub-blocks are first checked
// against the methods the format defines.)
inline bool can_extract(uint8_t method, uint8_t version) {
  return method == kMethodStored || lzf::is_stream_version(version);
}
inline bool is_defined_method(uint8_t method) { return method >= kMethodStored && method <= kMethodBest; }
constexpr uint8_t kNewestVersion = 36;

// Fixed sizes: the signature, a block header's common part, a main header.
constexpr int kSignatureSize = 7;
constexpr int kBlockHeaderSize = 7;
constexpr int kMainHeaderSize = 13;
constexpr int kMaxSignatureSearch = 524288;  // buffer; the signature may start up to 524,272
