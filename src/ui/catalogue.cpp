/*
 * Supplies the text of the user interface from two sources. One is a built-in table that holds two
 * texts per message id. The other is a message block read from a file, by default one next to the
 * running module, and found by scanning for a masked marker. load_message_block fills
 * catalogue.block and decides the layout direction. translate then looks up a record whose key is
 * a CRC-32 of the kind, the dialog name and the text, and copies the text unchanged when nothing
 * matches. message_text joins both sources: the table string, then its translation through the
 * global catalogue.
 */
#include "ui/catalogue.h"

#include <cstring>

#include "crypto/crc32.h"
#include "platform/file.h"
#include "platform/memory.h"
#include "platform/system.h"
#include "platform/text.h"
#include "ui/ui.h"

MessageCatalogue message_catalogue;

namespace {

struct TableEntry {
  int id;
  const char* text;
  const char* english;
};

// Each QUILLO_MESSAGE line of messages.def becomes one entry of this array.
const TableEntry kStringTable[] = {
#define QUILLO_MESSAGE(id, zh, en) {id, zh, en},
#include "ui/messages.def"
#undef QUILLO_MESSAGE
};

// Linear search in which the first entry with the id wins. Returns null when no entry has it.
const TableEntry* find_entry(int id) {
  for (const TableEntry& e : kStringTable)
    if (e.id == id) return &e;
  return nullptr;
}

constexpr int kBlockReadSize = 65536;
constexpr char kRecordSeparator = 0x0C;

// The marker and the archive signature are kept masked (each byte XOR 0x5A), so that
// the module's own bytes never hold them and the search cannot find the module itself.
constexpr unsigned char kMask = 0x5A;
const unsigned char kMaskedMarker[13] = {'*' ^ kMask, '*' ^ kMask, '*' ^ kMask, 'm' ^ kMask, 'e' ^ kMask,
                                         's' ^ kMask, 's' ^ kMask, 'a' ^ kMask, 'g' ^ kMask, 'e' ^ kMask,
                                         's' ^ kMask, '*' ^ kMask, '*' ^ kMask};
const unsigned char kMaskedSignature[6] = {'K' ^ kMask, 'e' ^ kMask, 'z' ^ kMask, '!' ^ kMask, 0x1A ^ kMask, 0x07 ^ kMask};

// The file byte is XORed with the mask before the compare, so the plain marker never has to be
// stored.
bool matches_masked(const unsigned char* p, const unsigned char* masked, int n) {
  for (int i = 0; i < n; i++)
    if ((p[i] ^ kMask) != masked[i]) return false;
  return true;
}

bool at_marker(const unsigned char* p) { return matches_masked(p, kMaskedMarker, 13); }
bool at_signature(const unsigned char* p) { return matches_masked(p, kMaskedSignature, 6); }

}  // namespace

const char* string_table_text(int id) {
  const TableEntry* e = find_entry(id);
  return e ? e->text : nullptr;
}

const char* string_table_english(int id) {
  const TableEntry* e = find_entry(id);
  return e ? e->english : nullptr;
}

namespace {

// Finds the message block in the file and decodes it into the catalogue; no block when
// the file cannot be read, has no marker in its first 64 reads, or has the archive first.
void read_message_block(MessageCatalogue& catalogue, const char* file_name) {
  char path[kPathSize];
  // A bare file name is looked up in the running module's folder. If the module path has no
  // separator, the bare name is used as it is.
  if (!std::strchr(file_name, '\\') && !std::strchr(file_name, '/')) {
    char module[kPathSize];
    get_module_path(module, sizeof(module));
    char* slash = std::strrchr(module, '\\');
    if (!slash) slash = std::strrchr(module, '/');
    if (slash) slash[1] = 0; else module[0] = 0;
    copy_bounded(path, module, sizeof(path));
    append_bounded(path, file_name, sizeof(path));
  } else {
    copy_bounded(path, file_name, sizeof(path));
  }

  DiskFile file;
  if (!file.open(path, nullptr)) return;
  unsigned char chunk[8192];
  int64_t block_at = -1;
  // Reads up to 64 chunks of 8192 bytes. After a miss it seeks back 16 bytes, so a marker that
  // crosses a chunk boundary is seen whole on the next pass. The scan stops at n - 16, so the
  // 13-byte marker always lies inside the buffer. A read of fewer than 16 bytes ends the search.
  for (int pass = 0; pass < 64 && block_at < 0; pass++) {
    int64_t position = file.tell();
    int n = file.read(chunk, sizeof(chunk));
    if (n < 16) break;
    for (int i = 0; i <= n - 16; i++) {
      if (at_marker(chunk + i)) {
        block_at = position + i;
        break;
      }
      // At each position the marker is tested before the signature. The first signature found
      // before any marker ends the load with no block.
      if (at_signature(chunk + i)) return;  // the archive comes first: no block
    }
    if (block_at < 0) file.seek(position + n - 16, SeekOrigin::begin);
  }
  if (block_at < 0) return;

  // The extra bytes leave room for the zero written at block[n]. Once stored in the catalogue, the
  // block belongs to it and is not freed here.
  char* block = static_cast<char*>(mem_alloc(kBlockReadSize + 1024));
  if (!block) return;
  file.seek(block_at, SeekOrigin::begin);
  int n = file.read(block, kBlockReadSize);
  if (n < 0) n = 0;
  block[n] = 0;
  int out = 0;
  // Decoding works in place, since out never passes i, and stops at the first zero byte. Escaped
  // \n and \r become real control characters inside a record. Only real line ends become
  // kRecordSeparator, so only they split records. A backslash before any other character is kept
  // as it is.
  for (int i = 0; i < n && block[i]; i++) {
    char c = block[i];
    if (c == '\\' && i + 1 < n) {
      char e = block[i + 1];
      char r = 0;
      switch (e) {
        case 'n': r = '\n'; break;
        case 'r': r = '\r'; break;
        case 't': r = '\t'; break;
        case '"': r = '"'; break;
        case '\\': r = '\\'; break;
        default: break;
      }
      if (r) {
        block[out++] = r;
        i++;
        continue;
      }
    }
    block[out++] = (c == '\r' || c == '\n') ? kRecordSeparator : c;
  }
  block[out] = 0;
  catalogue.block = block;
  catalogue.message_block_length = out;
}

}  // namespace

void load_message_block(MessageCatalogue& catalogue, const char* file_name) {
  read_message_block(catalogue, file_name);
  // A dialog resource named "RTL" asks for the right-to-left layout, with or without a
  // block; otherwise the block's translation of the layout-direction key decides.
  if (has_dialog_resource("RTL")) {
    catalogue.right_to_left = true;
  } else {
    char direction[kPathSize];
    // With no block, translate copies "LTR" back unchanged, so right_to_left stays false.
    translate(catalogue, "LTR", direction, sizeof(direction), "LTR", '$');
    catalogue.right_to_left = std::strcmp(direction, "RTL") == 0;
  }
}

void translate(MessageCatalogue& catalogue, const char* text, char* output, int output_size,
               const char* dialog_name, char kind) {
  if (output_size <= 0) return;
  if (catalogue.block) {
    // The key is the complement of a CRC-32 over the kind byte, the dialog name when there is one,
    // and the text. It is written as 8 hex digits, and a record matches when it starts with those
    // 8 characters followed by =".
    uint32_t crc = 0xFFFFFFFFu;
    crc = crc32_update(crc, &kind, 1);
    if (dialog_name) crc = crc32_update(crc, dialog_name, std::strlen(dialog_name));
    crc = crc32_update(crc, text, std::strlen(text));
    char key[16];
    format_text(key, sizeof(key), "%08x", ~crc);

    const char* p = catalogue.block;
    const char* end = catalogue.block + catalogue.message_block_length;
    while (p < end) {
      if (end - p >= 10 && std::memcmp(p, key, 8) == 0 && p[8] == '=' && p[9] == '"') {
        const char* start = p + 10;
        const char* stop = static_cast<const char*>(std::memchr(start, kRecordSeparator, end - start));
        bool last = stop == nullptr;
        if (last) stop = end;
        size_t len = static_cast<size_t>(stop - start);
        // The value is capped three times: at 255 bytes when it is the last record and has no
        // separator; then at 255 for kind 's' or 1023 otherwise; then at output_size - 1. result
        // therefore never needs more than 1024 bytes.
        if (last && len > 255) len = 255;
        size_t limit = kind == 's' ? 255 : 1023;
        if (len > limit) len = limit;
        if (len > static_cast<size_t>(output_size - 1)) len = static_cast<size_t>(output_size - 1);
        char result[1024];
        std::memcpy(result, start, len);
        result[len] = 0;
        // The last quote in the value ends it. This drops the closing quote and anything after it,
        // while earlier quotes inside the value are kept.
        char* quote = std::strrchr(result, '"');
        if (quote) *quote = 0;
        copy_bounded(output, result, static_cast<size_t>(output_size));
        return;
      }
      const char* sep = static_cast<const char*>(std::memchr(p, kRecordSeparator, end - p));
      if (!sep) break;
      // Skips runs of separators, so blank lines between records cost nothing.
      p = sep;
      while (p < end && *p == kRecordSeparator) p++;
    }
  }
  // When there is no block or no match, the text is copied, unless output is the text itself, as
  // it is in message_text.
  if (output != text) copy_bounded(output, text, static_cast<size_t>(output_size));
}

const char* message_text(int id) {
  // The eight buffers rotate, so a returned pointer keeps its text until eight more calls have
  // been made.
  static char buffers[8][kMessageSize];
  static int next = 0;
  next = (next + 1) & 7;
  char* b = buffers[next];
  b[0] = 0;
  load_resource_string(id, b, kMessageSize);
  translate(message_catalogue, b, b, kMessageSize, nullptr, 's');
  return b;
}
