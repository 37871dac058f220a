/*
 * Wraps one operating-system file handle per DiskFile, keeping its names, a cached file position
 * and an entry in open_file_table, and adds the name-level helpers for attributes, folders, times
 * and renames. A successful open or create enters the file into the table and a successful close
 * takes it out, so close_all can close or delete whatever is still open on the fatal path. The
 * cached position_ spares system calls in seek and tell and becomes -1 after any failure or
 * relative seek. Times pass through FileTimes, which hands null for absent stamps so those stay
 * unchanged.
 */
#include "platform/file.h"

#include <cstring>

#include "app/report.h"
#include "platform/os_file.h"
#include "platform/system.h"
#include "platform/text.h"

// Files in no particular order; an empty slot is null.
DiskFile* open_file_table[kOpenFileSlots];

namespace {
// Above zero while close_all runs; then a close whose system call fails keeps its slot, so
// close_all sees the failure and reports false.
int closing_all = 0;
}

DiskFile::DiskFile() = default;

// A still open file that this object created is deleted unless delete_if_unfinished was cleared,
// so an interrupted output does not stay behind.
DiskFile::~DiskFile() {
  if (handle != kClosed) {
    if (created_here && delete_if_unfinished) close_and_delete();
    else close();
  }
}

// The wide name is copied up to kPathSize-1 characters; the narrow name comes from name, else is
// converted from the wide one, else is empty. close_and_delete, set_attributes and the error
// reports use these names.
void DiskFile::take_names(const char* name, const WChar* wide) {
  if (wide) {
    size_t i = 0;
    for (; i < kPathSize - 1 && wide[i]; i++) wide_name[i] = wide[i];
    wide_name[i] = 0;
  } else {
    wide_name[0] = 0;
  }
  if (name) copy_bounded(narrow_name, name, sizeof(narrow_name));
  else if (!wide || !wide_to_ansi(wide, narrow_name, sizeof(narrow_name))) narrow_name[0] = 0;
}

// Registers each file once; a full table leaves the file unregistered.
void DiskFile::register_open() {
  for (DiskFile* slot : open_file_table)
    if (slot == this) return;
  for (DiskFile*& slot : open_file_table) {
    if (!slot) {
      slot = this;
      return;
    }
  }
}

void DiskFile::unregister() {
  for (DiskFile*& slot : open_file_table)
    if (slot == this) slot = nullptr;
}

// The share_for_writing member widens sharing just as the share_write argument does; created_here
// is cleared even when the open fails.
bool DiskFile::open(const char* name, const WChar* wide, bool for_update, bool share_write) {
  intptr_t h = os::open_file(name, wide, for_update, share_write || share_for_writing);
  created_here = false;
  if (h == os::kInvalidHandle) return false;
  handle = h;
  position_ = 0;
  take_names(name, wide);
  register_open();
  return true;
}

bool DiskFile::open_or_report(const char* name, const WChar* wide) {
  if (open(name, wide)) return true;
  report_open_error(nullptr, name);
  return false;
}

// Unlike create_new, the handle and the names are set even on failure, leaving handle at kClosed.
bool DiskFile::create(const char* name, const WChar* wide) {
  handle = os::create_file(name, wide);
  created_here = true;
  position_ = 0;
  LastErrorKeeper keep;  // the caller may tell access denied from other failures
  take_names(name, wide);
  if (handle == kClosed) return false;
  register_open();
  return true;
}

bool DiskFile::create_new(const char* name, const WChar* wide) {
  intptr_t h = os::create_new_file(name, wide);
  if (h == os::kInvalidHandle) return false;
  handle = h;
  created_here = true;
  position_ = 0;
  LastErrorKeeper keep;
  take_names(name, wide);
  register_open();
  return true;
}

bool DiskFile::create_or_report(const char* name, const WChar* wide) {
  if (create(name, wide)) return true;
  raise_exit_code(kExitCreate);
  report_create_error(nullptr, name);
  return false;
}

// Every call, even on a closed file, raises close_count, which FilePositionKeeper compares to know
// whether to seek back.
bool DiskFile::close() {
  if (handle == kClosed) {
    close_count++;
    return true;
  }
  bool ok = os::close_file(handle);
  if (ok || closing_all == 0) unregister();
  handle = kClosed;
  position_ = -1;
  close_count++;
  if (!ok && report_errors) report_close_error(narrow_name);
  return ok;
}

bool DiskFile::close_and_delete() {
  if (handle != kClosed) close();
  return delete_file(narrow_name, wide_name[0] ? wide_name : nullptr);
}

// On failure the position becomes unknown; a device that fails a read of more than 20000 bytes is
// read again with 20000.
int DiskFile::read_raw(void* buffer, int count) {
  int n = os::read_file(handle, buffer, count);
  if (n < 0) {
    position_ = -1;
    if (is_device() && count > 20000) return read_raw(buffer, 20000);
    return n;
  }
  if (position_ >= 0) position_ += n;
  return n;
}

int DiskFile::read(void* buffer, int count) {
  int n = read_raw(buffer, count);
  if (n != -1) return n;
  if (!report_errors) return -1;
  report_read_error(narrow_name);
}

int DiskFile::read_byte() {
  unsigned char b = 0;
  read(&b, 1);
  return b;
}

// Loops until the whole buffer is written; a failure returns silently when errors go unreported,
// otherwise the user is asked whether to retry and a refusal goes to report_write_error.
void DiskFile::write(const void* buffer, int size) {
  if (size <= 0) return;
  for (;;) {
    int written = 0;
    if (os::write_file(handle, buffer, size, &written)) {
      if (position_ >= 0) position_ += size;
      return;
    }
    position_ = -1;
    if (!report_errors) return;
    if (!ask_write_retry(narrow_name)) report_write_error(narrow_name);
    // After a partial write the file goes back by the bytes written, so the retry, which writes
    // the whole buffer again, starts where this call began.
    if (written > 0 && written < size) seek(tell() - written, SeekOrigin::begin);
  }
}

bool DiskFile::seek_raw(int64_t offset, SeekOrigin origin) {
  if (handle == kClosed) return true;
  // Negative offsets from the current position or the end become absolute: -4 from the end of a
  // 100-byte file is offset 96.
  if (offset < 0 && origin != SeekOrigin::begin) {
    offset += origin == SeekOrigin::current ? tell() : length();
    origin = SeekOrigin::begin;
  }
  // The position is kept while it is known, so that seeking to where the file already is
  // (the usual case after reading a header or an entry's data) costs no system call.
  if (position_ >= 0 && ((origin == SeekOrigin::begin && offset == position_) ||
                         (origin == SeekOrigin::current && offset == 0)))
    return true;
  if (!os::seek_file(handle, offset, static_cast<int>(origin))) {
    position_ = -1;
    return false;
  }
  // A seek from current or end leaves the position unknown, for the next tell to fetch from the
  // system.
  position_ = origin == SeekOrigin::begin ? offset : -1;
  return true;
}

bool DiskFile::seek(int64_t offset, SeekOrigin origin) {
  if (seek_raw(offset, origin)) return true;
  if (report_errors) report_seek_error(narrow_name);
  return false;
}

// Answers from the cached position when it is known; otherwise asks the system and caches a valid
// answer.
int64_t DiskFile::tell() {
  if (position_ >= 0 && handle != kClosed) return position_;
  int64_t p = os::tell_file(handle);
  if (p < 0 && report_errors) report_seek_error(narrow_name);
  if (p >= 0 && handle != kClosed) position_ = p;
  return p;
}

int64_t DiskFile::length() {
  // The keeper seeks back to the old position when length returns, unless the file got closed.
  FilePositionKeeper keep(*this);
  seek(0, SeekOrigin::end);
  return tell();
}

bool DiskFile::truncate_here() { return os::truncate_file(handle); }

// Sets the length to new_length by truncating at that offset, and leaves the file at position 0.
bool DiskFile::presize(int64_t new_length) {
  if (!seek_raw(new_length, SeekOrigin::begin)) return false;
  truncate_here();
  return seek(0, SeekOrigin::begin);
}

namespace {

// The file times of the present TimeStamps; pointers to them, null for absent ones.
struct FileTimes {
  // The pointers point into this object's own fields, so a FileTimes must not be copied or moved.
  FileTime m = 0, c = 0, a = 0;
  const FileTime *pm = nullptr, *pc = nullptr, *pa = nullptr;
  FileTimes(const TimeStamp* modification, const TimeStamp* creation, const TimeStamp* access) {
    if (modification && modification->present()) m = to_file_time(*modification), pm = &m;
    if (creation && creation->present()) c = to_file_time(*creation), pc = &c;
    if (access && access->present()) a = to_file_time(*access), pa = &a;
  }
};

}  // namespace

bool DiskFile::set_times(const TimeStamp* modification, const TimeStamp* creation, const TimeStamp* access) {
  FileTimes t(modification, creation, access);
  // os::set_file_time takes creation, access and modification in that order.
  return os::set_file_time(handle, t.pc, t.pa, t.pm);
}

bool DiskFile::finish(const TimeStamp* modification, const TimeStamp* creation, const TimeStamp* access,
                      uint32_t attributes) {
  if (handle != kClosed) {
    FileTimes t(modification, creation, access);
    // Times and attributes went in one system call; the result is then the close's.
    if (os::set_file_info(handle, t.pc, t.pa, t.pm, attributes)) return close();
  }
  // The way for a closed file or a system without set_file_info: times by handle, the close, then
  // attributes by name.
  set_times(modification, creation, access);
  bool closed = close();
  set_attributes(attributes);
  return closed;
}

bool DiskFile::set_attributes(uint32_t attributes) {
  return ::set_attributes(narrow_name, wide_name[0] ? wide_name : nullptr, attributes);
}

bool DiskFile::is_device() {
  if (handle == kClosed) return false;
  int t = os::file_type(handle);
  return t == 2 || t == 3;
}

// Turns off error reports of each file so the fatal path adds none, and deletes unfinished files
// this program created. A slot is freed only when its close succeeded; any failure makes the
// result false.
bool DiskFile::close_all() {
  closing_all++;
  bool ok = true;
  for (DiskFile*& slot : open_file_table) {
    DiskFile* f = slot;
    if (!f) continue;
    f->report_errors = false;
    bool r = (f->created_here && f->delete_if_unfinished) ? f->close_and_delete() : f->close();
    if (r) slot = nullptr;
    else ok = false;
  }
  closing_all--;
  return ok;
}

// Takes the position and close count now; the destructor compares the counts.
FilePositionKeeper::FilePositionKeeper(DiskFile& file)
    : file_(file), position_(file.tell()), close_count_(file.close_count) {}

FilePositionKeeper::~FilePositionKeeper() {
  if (file_.close_count == close_count_) file_.seek(position_, SeekOrigin::begin);
}

bool file_exists(const char* narrow, const WChar* wide) {
  return os::get_attributes(narrow, wide) != kInvalidAttributes;
}

uint32_t get_attributes(const char* narrow, const WChar* wide) { return os::get_attributes(narrow, wide); }

bool set_attributes(const char* narrow, const WChar* wide, uint32_t attributes) {
  return os::set_attributes(narrow, wide, attributes);
}

bool delete_file(const char* narrow, const WChar* wide) { return os::delete_file(narrow, wide); }

int create_folder(const char* narrow, const WChar* wide, uint32_t attributes) {
  if (os::create_directory(narrow, wide)) {
    LastErrorKeeper keep;  // the last error stays the one the folder creation left
    os::set_attributes(narrow, wide, attributes);
    return 0;
  }
  uint32_t e = last_system_error();
  return (e == kErrorFileNotFound || e == kErrorPathNotFound) ? 2 : 1;
}

bool remove_folder(const char* narrow, const WChar* wide) { return os::remove_directory(narrow, wide); }

// Does nothing unless use_wide_api() holds. A read-only file has its attributes cleared around the
// open for times and put back afterwards.
void set_times_by_name(const char* narrow, const TimeStamp* modification, const TimeStamp* creation,
                       const TimeStamp* access) {
  if (!use_wide_api()) return;
  uint32_t attributes = os::get_attributes(narrow, nullptr);
  bool cleared = attributes != kInvalidAttributes && (attributes & kAttrReadOnly);
  if (cleared) os::set_attributes(narrow, nullptr, 0);
  intptr_t h = os::open_for_times(narrow);
  if (h != os::kInvalidHandle) {
    FileTimes t(modification, creation, access);
    os::set_file_time(h, t.pc, t.pa, t.pm);
    os::close_file(h);
  }
  if (cleared) os::set_attributes(narrow, nullptr, attributes);
}

void set_folder_attributes_and_times(const char* narrow, const WChar* wide, uint32_t attributes,
                                     const TimeStamp* modification, const TimeStamp* creation,
                                     const TimeStamp* access) {
  // The times go by the narrow name and the attributes by the wide one: one open serves
  // both only when the two name the same folder.
  if ((!wide || !*wide) && use_wide_api()) {
    // Reached only when the wide name is empty, so this narrow open addresses the same folder the
    // attributes are meant for.
    intptr_t h = os::open_for_times(narrow);
    if (h != os::kInvalidHandle) {
      FileTimes t(modification, creation, access);
      bool done = os::set_file_info(h, t.pc, t.pa, t.pm, attributes);
      os::close_file(h);
      if (done) return;
    }
  }
  set_attributes(narrow, wide, attributes);
  set_times_by_name(narrow, modification, creation, access);
}

// A failed get_attributes result counts as no folder.
bool is_folder_attributes(uint32_t attributes) {
  return attributes != kInvalidAttributes && (attributes & kAttrDirectory);
}

bool rename_file(const char* from, const WChar* from_wide, const char* to, const WChar* to_wide) {
  return os::rename_file(from, from_wide, to, to_wide);
}
