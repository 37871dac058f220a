// File primitives over the Win32 API. Each applies the wide/narrow rule: the W function
// with the wide name on the NT family when the wide name is given, else the A function.
#include "platform/os_file.h"

#include <windows.h>

#include "platform/system.h"
#include "platform/text.h"

namespace {

// True only for a non-empty wide name on a system where use_wide_api holds. A null or empty wide
// name sends every primitive here to its A function, through Narrow.
bool wide_rule(const WChar* wide) { return wide && *wide && use_wide_api(); }
// Reinterprets the WChar pointer as the W functions' string type; nothing is converted or copied.
LPCWSTR W(const WChar* s) { return reinterpret_cast<LPCWSTR>(s); }
// Handles travel through the os interface as intptr_t; this turns them back into a HANDLE.
HANDLE H(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// The name for an A function: the narrow name, or the wide one converted when only that
// was given.
struct Narrow {
  // Used only when no narrow name was given: the wide name in the ANSI code page, at most
  // kPathSize bytes.
  char converted[kPathSize];
  const char* name;
  // A given narrow name wins even when a wide one is also given. With neither name, or when the
  // conversion fails, name points at an empty string, and the A call gets "".
  Narrow(const char* narrow, const WChar* wide) : name(narrow) {
    if (!name) {
      if (!wide || !wide_to_ansi(wide, converted, sizeof(converted))) converted[0] = 0;
      name = converted;
    }
  }
};

}  // namespace

namespace os {

// Opens an existing file only (OPEN_EXISTING). Writing is allowed when for_update is set. Other
// openers may always read, and may also write when share_write is set. The HANDLE comes back as an
// integer, INVALID_HANDLE_VALUE on failure.
intptr_t open_file(const char* narrow, const WChar* wide, bool for_update, bool share_write) {
  DWORD access = GENERIC_READ | (for_update ? GENERIC_WRITE : 0);
  DWORD share = FILE_SHARE_READ | (share_write ? FILE_SHARE_WRITE : 0);
  // Narrow(...) is a temporary that lives until the end of the full expression, so its name
  // pointer stays valid throughout the CreateFileA call.
  HANDLE h = wide_rule(wide)
                 ? CreateFileW(W(wide), access, share, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)
                 : CreateFileA(Narrow(narrow, wide).name, access, share, nullptr, OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  return reinterpret_cast<intptr_t>(h);
}

// CREATE_ALWAYS: a missing file is created and an existing one is cut to zero length, opened
// read-write.
intptr_t create_file(const char* narrow, const WChar* wide) {
  HANDLE h = wide_rule(wide) ? CreateFileW(W(wide), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                           CREATE_ALWAYS, 0, nullptr)
                             : CreateFileA(Narrow(narrow, wide).name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                           CREATE_ALWAYS, 0, nullptr);
  return reinterpret_cast<intptr_t>(h);
}

// Same access as create_file, but CREATE_NEW makes the call fail when the file already exists.
intptr_t create_new_file(const char* narrow, const WChar* wide) {
  HANDLE h = wide_rule(wide) ? CreateFileW(W(wide), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                           CREATE_NEW, 0, nullptr)
                             : CreateFileA(Narrow(narrow, wide).name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                           CREATE_NEW, 0, nullptr);
  return reinterpret_cast<intptr_t>(h);
}

bool close_file(intptr_t handle) { return CloseHandle(H(handle)) != 0; }

// The byte count read, 0 at end of file, or -1 when ReadFile reports failure.
int read_file(intptr_t handle, void* buffer, int count) {
  DWORD n = 0;
  if (!ReadFile(H(handle), buffer, static_cast<DWORD>(count), &n, nullptr)) return -1;
  return static_cast<int>(n);
}

// written always receives WriteFile's count, even on failure. Success needs every byte, so a short
// write returns false.
bool write_file(intptr_t handle, const void* buffer, int size, int* written) {
  DWORD n = 0;
  BOOL ok = WriteFile(H(handle), buffer, static_cast<DWORD>(size), &n, nullptr);
  *written = static_cast<int>(n);
  return ok && n == static_cast<DWORD>(size);
}

// origin follows fseek: 0 is the start, 1 the current position, any other value the end. The
// 64-bit offset is split, e.g. 0x100000010 gives high 1 and low 0x10.
bool seek_file(intptr_t handle, int64_t offset, int origin) {
  LONG high = static_cast<LONG>(offset >> 32);
  DWORD method = origin == 0 ? FILE_BEGIN : origin == 1 ? FILE_CURRENT : FILE_END;
  // 0xFFFFFFFF is also a valid low part: only a fresh error tells a failure.
  SetLastError(NO_ERROR);
  DWORD low = SetFilePointer(H(handle), static_cast<LONG>(offset & 0xFFFFFFFF), &high, method);
  return !(low == 0xFFFFFFFF && GetLastError() != 0);
}

// Moves zero bytes from the current position to learn it, then rejoins the halves: high 1 and low
// 0x10 give 0x100000010. Returns -1 on error.
int64_t tell_file(intptr_t handle) {
  LONG high = 0;
  SetLastError(NO_ERROR);
  DWORD low = SetFilePointer(H(handle), 0, &high, FILE_CURRENT);
  if (low == 0xFFFFFFFF && GetLastError() != 0) return -1;
  return (static_cast<int64_t>(high) << 32) | low;
}

// Cuts the file at its current position, so the caller seeks first.
bool truncate_file(intptr_t handle) { return SetEndOfFile(H(handle)) != 0; }

int file_type(intptr_t handle) { return static_cast<int>(GetFileType(H(handle))); }

// A null time pointer leaves that time unchanged: fill then hands SetFileTime a null pointer.
// FileTime's 64 bits are split into the low and high DWORDs.
bool set_file_time(intptr_t handle, const FileTime* creation, const FileTime* access,
                   const FileTime* modification) {
  FILETIME c, a, m;
  auto fill = [](const FileTime* t, FILETIME& f) -> const FILETIME* {
    if (!t) return nullptr;
    f.dwLowDateTime = static_cast<DWORD>(*t);
    f.dwHighDateTime = static_cast<DWORD>(*t >> 32);
    return &f;
  };
  return SetFileTime(H(handle), fill(creation, c), fill(access, a), fill(modification, m)) != 0;
}

bool set_file_info(intptr_t handle, const FileTime* creation, const FileTime* access, const FileTime* modification,
                   uint32_t attributes) {
  // SetFileInformationByHandle exists from Windows Vista on; the module also runs where
  // it does not, so it is looked up once.
  typedef BOOL(WINAPI * SetInformation)(HANDLE, int, void*, DWORD);
  // The lookup runs once per process; later calls reuse its result, a null one included, so a
  // missing function is never searched for again.
  static bool looked_up = false;
  static SetInformation set_information = nullptr;
  if (!looked_up) {
    looked_up = true;
    if (HMODULE kernel = GetModuleHandleA("kernel32.dll"))
      set_information =
          reinterpret_cast<SetInformation>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetFileInformationByHandle")));
  }
  // Returns false without touching the file when the function is unavailable.
  if (!set_information) return false;
  // The FILE_BASIC_INFO record (information class 0): a time of 0 is left unchanged; the
  // attributes are taken as SetFileAttributes takes them (the settable bits, and
  // FILE_ATTRIBUTE_NORMAL for none, since 0 would leave them unchanged).
  constexpr DWORD kSettable = 0x31A7;
  struct BasicInfo {
    LARGE_INTEGER creation, access, modification, change;
    DWORD attributes;
  } info;
  ZeroMemory(&info, sizeof(info));
  // A null pointer becomes 0, which keeps that time, matching set_file_time's null. The change
  // time stays 0 from ZeroMemory.
  info.creation.QuadPart = creation ? static_cast<LONGLONG>(*creation) : 0;
  info.access.QuadPart = access ? static_cast<LONGLONG>(*access) : 0;
  info.modification.QuadPart = modification ? static_cast<LONGLONG>(*modification) : 0;
  // Bits outside kSettable are dropped. When nothing settable remains, for example attributes 0,
  // FILE_ATTRIBUTE_NORMAL is sent instead.
  info.attributes = (attributes & kSettable) ? (attributes & kSettable) : FILE_ATTRIBUTE_NORMAL;
  return set_information(H(handle), 0, &info, sizeof(info)) != 0;
}

// Returns the system's attribute word unchanged, INVALID_FILE_ATTRIBUTES included.
uint32_t get_attributes(const char* narrow, const WChar* wide) {
  return wide_rule(wide) ? GetFileAttributesW(W(wide)) : GetFileAttributesA(Narrow(narrow, wide).name);
}

bool set_attributes(const char* narrow, const WChar* wide, uint32_t attributes) {
  return (wide_rule(wide) ? SetFileAttributesW(W(wide), attributes) : SetFileAttributesA(Narrow(narrow, wide).name, attributes)) != 0;
}

bool delete_file(const char* narrow, const WChar* wide) {
  return (wide_rule(wide) ? DeleteFileW(W(wide)) : DeleteFileA(Narrow(narrow, wide).name)) != 0;
}

bool create_directory(const char* narrow, const WChar* wide) {
  return (wide_rule(wide) ? CreateDirectoryW(W(wide), nullptr) : CreateDirectoryA(Narrow(narrow, wide).name, nullptr)) != 0;
}

bool remove_directory(const char* narrow, const WChar* wide) {
  return (wide_rule(wide) ? RemoveDirectoryW(W(wide)) : RemoveDirectoryA(Narrow(narrow, wide).name)) != 0;
}

// MoveFileW only when both names pass wide_rule. Otherwise both go through MoveFileA, each
// converted from its wide form only where its narrow form is null.
bool rename_file(const char* from, const WChar* from_wide, const char* to, const WChar* to_wide) {
  if (wide_rule(from_wide) && wide_rule(to_wide)) return MoveFileW(W(from_wide), W(to_wide)) != 0;
  return MoveFileA(Narrow(from, from_wide).name, Narrow(to, to_wide).name) != 0;
}

// Narrow name only, write access, FILE_FLAG_BACKUP_SEMANTICS so folders open as well; others may
// keep reading and writing.
intptr_t open_for_times(const char* narrow) {
  HANDLE h = CreateFileA(narrow, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  return reinterpret_cast<intptr_t>(h);
}

}  // namespace os
