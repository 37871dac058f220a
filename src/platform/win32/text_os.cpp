// Code-page conversions through the Win32 API.
#include <windows.h>

#include "platform/text.h"

// multibyte comes from the ANSI code page's maximum character size. When GetCPInfo fails it stays
// false, while the lead flags still come from IsDBCSLeadByte.
void fill_lead_byte_table() {
  LeadByteTable table;
  CPINFO info;
  table.multibyte = GetCPInfo(CP_ACP, &info) && info.MaxCharSize > 1;
  for (int i = 0; i < 256; i++) table.lead[i] = IsDBCSLeadByte(static_cast<BYTE>(i)) != 0;
  set_lead_byte_table(table);
}

bool ansi_to_wide(const char* text, WChar* buffer, int capacity) {
  return MultiByteToWideChar(CP_ACP, 0, text, -1, reinterpret_cast<LPWSTR>(buffer), capacity) != 0;
}

bool wide_to_ansi(const WChar* text, char* buffer, int capacity) {
  return WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(text), -1, buffer, capacity, nullptr,
                             nullptr) != 0;
}

void oem_to_ansi(const char* text, char* buffer) { OemToCharA(text, buffer); }
void ansi_to_oem(const char* text, char* buffer) { CharToOemA(text, buffer); }

// Returns a static buffer, so each call overwrites the last result. The input is first copied, cut
// to kPathSize, so the conversion never reads past that length.
const char* oem_to_ansi_for_display(const char* text) {
  static char buffer[kPathSize];
  char copy[kPathSize];
  copy_bounded(copy, text, sizeof(copy));
  OemToCharA(copy, buffer);
  return buffer;
}

// Uppercases one OEM character by taking it into the ANSI code page, where CharUpperA works, and
// back.
char upper_char_oem(char c) {
  char a;
  OemToCharBuffA(&c, &a, 1);
  char up[2] = {a, 0};
  CharUpperA(up);
  char back;
  CharToOemBuffA(up, &back, 1);
  return back;
}
