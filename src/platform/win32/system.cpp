/*
 * Gives the module process-level services over Win32 and reports failures as false or 0 instead of
 * the system's own conventions. The NT major version is queried once and cached. An override set
 * with a value of 0 or more replaces it, and use_wide_api, which the file primitives consult,
 * follows whichever is in effect. An override must therefore be set before the first file call
 * whose wide-or-narrow choice matters.
 */
#include "platform/system.h"

#include <windows.h>

#include <cstdio>

#include "platform/memory.h"
#include "platform/text.h"

uint32_t tick_count() { return GetTickCount(); }
uint32_t last_system_error() { return GetLastError(); }
void set_last_system_error(uint32_t code) { SetLastError(code); }

void exit_process(int code) {
  std::fflush(nullptr);  // the console tools' buffered output
  ExitProcess(static_cast<UINT>(code));
}
void sleep_ms(uint32_t ms) { Sleep(ms); }

namespace {
// -1 means no override. Any value of 0 or more, including 0, is returned as the major version.
int g_nt_major_override = -1;
}

void override_nt_major_version(int major) { g_nt_major_override = major; }

// 0 stands for a non-NT platform or a failed query; either way the query is not repeated.
int nt_major_version() {
  static int asked = 0;
  static int major = 0;
  if (g_nt_major_override >= 0) return g_nt_major_override;
  if (!asked) {
    OSVERSIONINFOA info;
    ZeroMemory(&info, sizeof(info));
    info.dwOSVersionInfoSize = sizeof(info);
    if (GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT)
      major = static_cast<int>(info.dwMajorVersion);
    asked = 1;
  }
  return major;
}

// True on the NT family; an override of 0 forces every file primitive onto the A functions.
bool use_wide_api() { return nt_major_version() != 0; }

const char* process_command_line() { return GetCommandLineA(); }

// A path cut short (n equal to size) still returns true, with the buffer terminated at its last
// byte. Only a failed call returns false.
bool get_module_path(char* buffer, int size) {
  DWORD n = GetModuleFileNameA(nullptr, buffer, static_cast<DWORD>(size));
  if (n == 0 || n >= static_cast<DWORD>(size)) {
    if (n >= static_cast<DWORD>(size) && size > 0) buffer[size - 1] = 0;
    return n != 0;
  }
  return true;
}

bool set_environment_variable(const char* name, const char* value) {
  return SetEnvironmentVariableA(name, value) != 0;
}

// When expansion fails, the buffer receives the text unexpanded and the result is false.
bool expand_environment(const char* text, char* buffer, int size) {
  char expanded[kLineSize];
  DWORD n = ExpandEnvironmentStringsA(text, expanded, sizeof(expanded));
  // n counts the terminator; a value above the buffer's size means the line buffer was too small
  // and n bytes are needed.
  if (n > sizeof(expanded)) {
    // Longer than a line: expand the whole text once more into a buffer of the size the
    // system asked for and keep its beginning.
    char* whole = static_cast<char*>(mem_alloc(n));
    DWORD m = whole ? ExpandEnvironmentStringsA(text, whole, n) : 0;
    bool expanded_whole = m != 0 && m <= n;
    if (expanded_whole) copy_bounded(buffer, whole, static_cast<size_t>(size));
    mem_free(whole);
    if (expanded_whole) return true;
  } else if (n != 0) {
    copy_bounded(buffer, expanded, static_cast<size_t>(size));
    return true;
  }
  copy_bounded(buffer, text, static_cast<size_t>(size));
  return false;
}

// A folder that does not fit leaves the buffer empty and returns false, unlike get_module_path,
// which keeps a cut path.
bool get_current_folder(char* buffer, int size) {
  DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(size), buffer);
  if (n == 0 || n >= static_cast<DWORD>(size)) {
    if (size > 0) buffer[0] = 0;
    return false;
  }
  return true;
}

bool set_current_folder(const char* path) { return SetCurrentDirectoryA(path) != 0; }

bool get_temp_folder(char* buffer, int size) {
  DWORD n = GetTempPathA(static_cast<DWORD>(size), buffer);
  return n != 0 && n < static_cast<DWORD>(size);
}

// Returns the characters kept, terminator excluded. Output is capped at 1024 characters, then at
// size - 1; with size 10, 9 characters and the NUL are written.
int format_text_v(char* buffer, int size, const char* format, va_list args) {
  if (size <= 0) return 0;
  // wvsprintfA writes at most 1024 characters; format into a buffer of that size.
  char local[1025];
  int n = wvsprintfA(local, format, args);
  if (n < 0) n = 0;
  local[1024] = 0;
  if (n > 1024) n = 1024;
  if (n >= size) n = size - 1;
  CopyMemory(buffer, local, static_cast<SIZE_T>(n));
  buffer[n] = 0;
  return n;
}

int format_text(char* buffer, int size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = format_text_v(buffer, size, format, args);
  va_end(args);
  return n;
}
