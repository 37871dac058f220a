#include "archive/volume.h"

#include <cstring>

#include "app/report.h"
#include "archive/archive_reader.h"
#include "extract/data_pipe.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "ui/catalogue.h"
#include "ui/ui.h"

namespace {

inline bool is_digit_char(char c) { return c >= '0' && c <= '9'; }

bool equal_ignoring_case(const char* a, const char* b) {
  for (; *a && *b; a++, b++) {
    char x = (*a >= 'A' && *a <= 'Z') ? char(*a + 32) : *a;
    char y = (*b >= 'A' && *b <= 'Z') ? char(*b + 32) : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

// The extension of the last path component (after its last dot), or null.
char* volume_extension(char* name) {
  char* dot = find_last_char_dbcs(name_part(name), '.');
  return dot ? dot + 1 : nullptr;
}

// Inserts one character at p (the name holds kPathSize bytes); false when it does not fit.
bool insert_char(char* name, char* p, char c) {
  size_t length = std::strlen(name);
  if (length + 2 > static_cast<size_t>(kPathSize)) return false;
  std::memmove(p + 1, p, length - static_cast<size_t>(p - name) + 1);
  *p = c;
  return true;
}

// The wide name of the next volume: the wide name of the current one up to where the
// narrow names part, then the rest of the next narrow name.
void next_wide_name(const char* old_narrow, const WChar* old_wide, const char* next, WChar* out) {
  out[0] = 0;
  if (!old_wide || !old_wide[0]) return;
  // The volume-number group of the next name, and the character before it.
  const char* digit = volume_number_position(next);
  const char* group = digit;
  while (group > next && is_digit_char(group[-1])) group--;
  size_t cut = group > next ? static_cast<size_t>(group - 1 - next) : 0;
  size_t common = 0;
  while (old_narrow[common] && old_narrow[common] == next[common]) common++;
  if (cut > common) cut = common;

  WChar old_tail[kPathSize];
  if (!ansi_to_wide(old_narrow + cut, old_tail, kPathSize)) return;
  size_t old_length = wide_length(old_wide), tail_length = wide_length(old_tail);
  if (tail_length > old_length) return;
  size_t keep = old_length - tail_length;
  WChar new_tail[kPathSize];
  if (!ansi_to_wide(next + cut, new_tail, kPathSize)) return;
  size_t new_length = wide_length(new_tail);
  if (keep + new_length + 1 > static_cast<size_t>(kPathSize)) return;
  std::memcpy(out, old_wide, keep * sizeof(WChar));
  std::memcpy(out + keep, new_tail, (new_length + 1) * sizeof(WChar));
}

}  // namespace

void next_volume_name(char* name, bool old_style) {
  char* ext = volume_extension(name);
  if (!ext) {
    if (std::strlen(name) + 5 > static_cast<size_t>(kPathSize)) return;
    std::strcat(name, ".kez");
    ext = volume_extension(name);
  } else if (!*ext || equal_ignoring_case(ext, "exe") || equal_ignoring_case(ext, "sfx")) {
    if (static_cast<size_t>(ext - name) + 4 > static_cast<size_t>(kPathSize)) return;
    std::strcpy(ext, "kez");
  }

  if (old_style) {
    size_t ext_length = std::strlen(ext);
    if (ext_length >= 3 && is_digit_char(ext[1]) && is_digit_char(ext[2])) {
      for (int i = 2;; i--) {
        if (i == 0) {
          // The carry reaches the first character: k becomes l, 9 becomes A.
          ext[0] = ext[0] == '9' ? 'A' : char(ext[0] + 1);
          break;
        }
        if (ext[i] != '9') {
          ext[i]++;
          break;
        }
        ext[i] = '0';
      }
    } else {
      if (ext_length < 3 && static_cast<size_t>(ext - name) + 4 > static_cast<size_t>(kPathSize)) return;
      if (ext_length < 1) ext[0] = 'k';
      ext[1] = '0';
      ext[2] = '0';
      if (ext_length < 3) ext[3] = 0;
    }
    return;
  }

  char* p = volume_number_position(name);
  if (!is_digit_char(*p)) return;  // no number to count up
  for (;;) {
    if (*p != '9') {
      (*p)++;
      return;
    }
    *p = '0';
    if (p > name && is_digit_char(p[-1])) {
      p--;
      continue;
    }
    insert_char(name, p, '1');
    return;
  }
}

bool next_volume(ArchiveReader& reader, DataPipe* pipe, char command) {
  (void)command;
  // The interrupted block.
  const uint8_t type = reader.current_type;
  const FileHeader& header = type == kBlockSub ? reader.sub : reader.file;
  const bool split = (type == kBlockFile || type == kBlockSub) && (header.block_flags & kFileSplitAfter);

  // A file's name is in the ANSI code page by now (the extraction converts it before
  // the data is read); sub-block names are taken as they stand.
  if (pipe && split && header.method_version >= 20 && header.data_crc != 0xFFFFFFFFu &&
      pipe->packed_crc != ~header.data_crc) {
    log_error(message_text(114), header.name);
  }

  const int64_t position = reader.tell();
  static char previous[kPathSize];
  static WChar previous_wide[kPathSize];
  copy_bounded(previous, reader.narrow_name, sizeof(previous));
  wide_copy_bounded(previous_wide, reader.wide_name, kPathSize - 1);
  previous_wide[kPathSize - 1] = 0;
  reader.close();

  static char name[kPathSize];
  static WChar wide[kPathSize];
  copy_bounded(name, previous, sizeof(name));
  next_volume_name(name, !(reader.main.block_flags & kMainNewNumbering));
  next_wide_name(previous, previous_wide, name, wide);

  bool opened = reader.open(name, wide[0] ? wide : nullptr);
  bool first_failure = true;
  while (!opened) {
    if (first_failure) {
      first_failure = false;
      static char old_style[kPathSize];
      copy_bounded(old_style, previous, sizeof(old_style));
      next_volume_name(old_style, true);
      if (reader.open(old_style, nullptr)) {
        copy_bounded(name, old_style, sizeof(name));
        opened = true;
        break;
      }
    }
    if (!ask_next_volume(name)) break;
    opened = reader.open(name, nullptr);
  }
  if (!opened) {
    log_error(message_text(119));
    reader.open(previous, previous_wide[0] ? previous_wide : nullptr);
    reader.seek(position, SeekOrigin::begin);
    return false;
  }

  // A next volume that is no archive of this set ends the run: nothing can follow it.
  if (!reader.check_archive(true)) {
    log_error(message_text(120));
    fatal_error(kExitFatal);
  }
  log_line(message_text(121), name_part(reader.narrow_name));

  int found = split ? reader.find_block(type)
              : reader.read_header() == HeaderOutcome::kRead ? reader.header_size : 0;
  if (found > 0 && reader.current_type == kBlockFile) {
    reader.normalize_attributes();
    reader.seek(reader.next_block - static_cast<int64_t>(reader.file.packed_size), SeekOrigin::begin);
  }
  if (!pipe) return true;
  if (type == kBlockEnd) {
    pipe->continues = false;
  } else if (found > 0) {
    const FileHeader& next = reader.current_type == kBlockSub ? reader.sub : reader.file;
    pipe->continues = (next.block_flags & kFileSplitAfter) != 0;
    pipe->packed_left = next.packed_size;
  } else {
    // The new volume holds no continuation: the entry's data ends here.
    pipe->continues = false;
    pipe->packed_left = 0;
  }
  int64_t size = reader.length();
  pipe->archive_size = size > 0 ? static_cast<uint64_t>(size) : 0;
  pipe->packed_read = 0;
  pipe->packed_crc = 0xFFFFFFFFu;
  return true;
}
