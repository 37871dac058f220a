// The text view's document is built once per text shown, so this is written for
// clarity: a few passes over a block that is sized for the worst case up front (every
// blank of a plain text may become "&nbsp;"; every character may take three UTF-8 bytes),
// which is why no step here ever has to grow or check its output.
#include "ui/html_document.h"

#include <cstdint>
#include <cstring>

#include "platform/memory.h"
#include "platform/text.h"
#include "ui/html_text.h"

namespace {

const char kHtmlOpen[] = "<html>";
const char kHtmlClose[] = "</html>";
const char kCharsetHead[] = "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=";
const char kCharsetName[] = "utf-8";
const char kHeadClose[] = "\"></head>";
const unsigned char kByteOrderMark[3] = {0xEF, 0xBB, 0xBF};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Whether text begins with tag (lower case), ignoring letter case.
bool begins_with_tag(const char* text, const char* tag) {
  for (; *tag; text++, tag++)
    if (lower(*text) != *tag) return false;
  return true;
}

char* append(char* out, const char* text) {
  size_t n = std::strlen(text);
  std::memcpy(out, text, n);
  return out + n;
}

// UTF-8 bytes of a UTF-16 text as wide_to_utf8 encodes it (pairs joined).
size_t utf8_length(const WChar* text) {
  size_t n = 0;
  for (size_t i = 0; text[i]; i++) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      n += 4;
      i++;
    } else {
      n += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    }
  }
  return n;
}

// Rewrites the ANSI document at the start of block (length bytes) as UTF-8 behind a
// byte-order mark; false, with the block unchanged, when the text cannot be converted.
bool convert_to_utf8(char* block, size_t block_size, size_t* length) {
  size_t n = *length;
  if (n + 1 > 0x7FFFFFFF / sizeof(WChar)) return false;
  WChar* wide = static_cast<WChar*>(mem_alloc((n + 1) * sizeof(WChar)));
  if (!wide) return false;
  bool ok = ansi_to_wide(block, wide, static_cast<int>(n + 1));
  size_t utf8 = ok ? utf8_length(wide) : 0;
  ok = ok && sizeof(kByteOrderMark) + utf8 < block_size;
  if (ok) {
    std::memcpy(block, kByteOrderMark, sizeof(kByteOrderMark));
    wide_to_utf8(wide, block + sizeof(kByteOrderMark), static_cast<int>(block_size - sizeof(kByteOrderMark)));
    size_t end = sizeof(kByteOrderMark) + utf8;
    if (end < n) std::memset(block + end, 0, n - end);
    *length = end;
  }
  mem_free(wide);
  return ok;
}

}  // namespace

size_t html_document_block_size(const char* text) {
  size_t length = std::strlen(text);
  if (length > (SIZE_MAX - 256) / 6) return 0;
  return 6 * length + 256;
}

size_t build_html_document(const char* text, bool utf8, char* block) {
  size_t block_size = html_document_block_size(text);
  bool html = looks_like_html(text);

  char* out = append(block, kHtmlOpen);
  if (utf8) {
    out = append(out, kCharsetHead);
    out = append(out, kCharsetName);
    out = append(out, kHeadClose);
  }
  const char* body = text;
  while (*body == ' ') body++;
  if (begins_with_tag(body, kHtmlOpen)) {
    out = append(out, body + std::strlen(kHtmlOpen));
  } else {
    out = append(out, text);
    out = append(out, kHtmlClose);
  }
  *out = 0;

  // The style rule of plain text goes in front of everything, "<html>" included.
  if (!html) plain_to_html(block);
  size_t length = std::strlen(block);

  if (utf8 && !convert_to_utf8(block, block_size, &length)) {
    // Left in the ANSI code page: the head must then name no character set. The head
    // comes before the text, so the first "charset=utf-8" is the head's.
    char* name = std::strstr(block, "charset=utf-8");
    if (name) name[std::strlen("charset=")] = '_';
  }
  return length;
}
