// UTF-8 and UTF-16 helpers of the packer, and file names for the core.
#include <cerrno>
#include <cstring>

#include "platform/text.h"
#include "tools/kez/kez.h"

#ifdef _WIN32
#include <windows.h>
#endif

void print_error(const std::string& text) { std::fprintf(stderr, "kez: %s\n", text.c_str()); }

// Lowers only the first letter, and only when the second is not also upper case: "No such file"
// becomes "no such file", while "EOF reached" keeps its capital. A one-letter text is lowered too.
std::string reason_text(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || text[1] < 'A' || text[1] > 'Z'))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

std::string system_reason() { return reason_text(std::strerror(errno)); }

// Each lead byte sets how many continuation bytes follow. A byte from 0x80 to 0xBF, or from 0xF8
// up, gives U+FFFD and takes one byte.
std::u16string utf8_to_u16(const std::string& text) {
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    uint32_t b = static_cast<uint8_t>(text[i]);
    uint32_t cp;
    int extra;
    if (b < 0x80) cp = b, extra = 0;
    else if (b >= 0xC0 && b < 0xE0) cp = b & 0x1F, extra = 1;
    else if (b >= 0xE0 && b < 0xF0) cp = b & 0x0F, extra = 2;
    else if (b >= 0xF0 && b < 0xF8) cp = b & 0x07, extra = 3;
    else cp = 0xFFFD, extra = 0;
    size_t k = 1;
    for (; k <= static_cast<size_t>(extra) && i + k < text.size(); k++) {
      uint32_t c = static_cast<uint8_t>(text[i + k]);
      if ((c & 0xC0) != 0x80) break;
      cp = (cp << 6) | (c & 0x3F);
    }
    // k counts the lead plus the continuation bytes taken. For "\xE2\x82" at the end, extra is 2
    // but k stops at 2, so the result is U+FFFD and i moves on by 2.
    if (k != static_cast<size_t>(extra) + 1) cp = 0xFFFD;
    i += k;
    // Splits a code point above U+FFFF into a surrogate pair. For U+1F600, 0x1F600 - 0x10000 =
    // 0xF600, so the high unit is 0xD800 + 0x3D = 0xD83D and the low unit is 0xDC00 + 0x200 =
    // 0xDE00.
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      // Values above 0x10FFFF, which the 0xF5 to 0xF7 leads can produce, become U+FFFD.
      out.push_back(static_cast<char16_t>(cp > 0x10FFFF ? 0xFFFD : cp));
    }
  }
  return out;
}

std::string u16_to_utf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    uint32_t cp = text[i];
    // Joins only a high surrogate that is directly followed by a low one. A lone surrogate takes
    // the three-byte branch as it is.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      i++;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::string wide_to_utf8_string(const WChar* text) {
  std::u16string w;
  for (; *text; text++) w.push_back(*text);
  return u16_to_utf8(w);
}

// On Windows both the name and the mode go to UTF-16 for _wfopen. Elsewhere the UTF-8 bytes are
// passed through unchanged.
std::FILE* open_file_utf8(const std::string& name, const char* mode) {
#ifdef _WIN32
  std::u16string w = utf8_to_u16(name);
  std::u16string m = utf8_to_u16(mode);
  return _wfopen(reinterpret_cast<const wchar_t*>(w.c_str()), reinterpret_cast<const wchar_t*>(m.c_str()));
#else
  return std::fopen(name.c_str(), mode);
#endif
}

// Both buffers must hold kPathSize entries. The UTF-16 name is cut to kPathSize - 1 units. The
// narrow buffer is emptied before the conversion, and its last byte is forced to zero after it.
void core_names(const std::string& name, char* narrow, WChar* wide) {
  std::u16string w = utf8_to_u16(name);
  size_t n = w.size() < kPathSize - 1 ? w.size() : kPathSize - 1;
  for (size_t i = 0; i < n; i++) wide[i] = w[i];
  wide[n] = 0;
  narrow[0] = 0;
  wide_to_ansi(wide, narrow, kPathSize);
  narrow[kPathSize - 1] = 0;
}

// Returns false, with out empty, for an empty password, for one of kPasswordSize or more UTF-16
// units, and when the ANSI conversion fails.
bool password_to_ansi(const std::string& utf8, char out[kPasswordSize]) {
  out[0] = 0;
  std::u16string w = utf8_to_u16(utf8);
  if (w.empty() || w.size() >= static_cast<size_t>(kPasswordSize)) return false;
  WChar wide[kPasswordSize];
  for (size_t k = 0; k < w.size(); k++) wide[k] = w[k];
  wide[w.size()] = 0;
  if (!wide_to_ansi(wide, out, kPasswordSize)) {
    out[0] = 0;
    return false;
  }
  out[kPasswordSize - 1] = 0;
  return true;
}
