// Security descriptors ("ACL") and alternate streams ("STM") stored after a file's block.
#include "platform/streams.h"

#include <cstring>

#include "platform/file.h"
#include "platform/os_file.h"
#include "platform/os_security.h"
#include "platform/paths.h"
#include "platform/scan.h"
#include "platform/text.h"

namespace {

// Set by the single privilege request; it decides whether the auditing part is restored too.
bool security_privilege_enabled = false;
bool privileges_tried = false;

constexpr uint32_t kOwnerGroupDacl = 7;  // owner, group and DACL information
constexpr uint32_t kSacl = 8;            // the auditing part

// Asks only once per process, on the first ACL applied, whatever the outcome.
void enable_restore_privileges() {
  if (privileges_tried) return;
  privileges_tried = true;
  os::enable_restore_privileges(&security_privilege_enabled);
}

SubBlockOutcome apply_security(SubBlockSource& block, const char* narrow, const WChar* wide) {
  if (!os::ntfs_data_supported()) return SubBlockOutcome::kDone;
  GrowArray<uint8_t> descriptor;
  if (!block.read_data(&descriptor, nullptr)) return SubBlockOutcome::kDone;
  enable_restore_privileges();
  uint32_t information = kOwnerGroupDacl | (security_privilege_enabled ? kSacl : 0);
  // An empty descriptor is reported as not set, the same as a failed call.
  if (descriptor.count == 0 || !os::set_file_security(narrow, wide, descriptor.items, information))
    return SubBlockOutcome::kSecurityNotSet;
  return SubBlockOutcome::kDone;
}

SubBlockOutcome extract_stream(SubBlockSource& block, const char* narrow, const WChar* wide) {
  if (!os::ntfs_data_supported()) return SubBlockOutcome::kDone;
  constexpr size_t kStreamPathSize = 1026;
  WChar target[kPathSize];
  if (wide && *wide) {
    wide_copy_bounded(target, wide, kPathSize - 1);
    target[kPathSize - 1] = 0;
  } else if (!ansi_to_wide(narrow, target, kPathSize)) {
    target[0] = 0;
  }
  WChar stream_path[kStreamPathSize + 2];
  stream_path[0] = 0;
  // For a one-character target such as "a", the path becomes ".\a", so the appended ":name" gives
  // ".\a:name" instead of "a:name", which reads as drive a:.
  if (wide_length(target) == 1) {
    stream_path[0] = '.';
    stream_path[1] = '\\';
    stream_path[2] = 0;
  }
  wide_append(stream_path, target);

  // The stream name: the header's own data, UTF-16 little-endian (an odd byte ignored).
  const GrowArray<uint8_t>& name_bytes = block.header_data();
  // count / 2 drops an odd trailing byte; the name ends at the first zero unit or at the end of
  // the data.
  size_t units = name_bytes.count / 2;
  size_t n = 0;
  while (n < units && (name_bytes[2 * n] | name_bytes[2 * n + 1])) n++;
  size_t start = wide_length(stream_path);
  if (start + n >= kStreamPathSize) return SubBlockOutcome::kBadStreamName;
  for (size_t i = 0; i < n; i++)
    stream_path[start + i] = static_cast<WChar>(name_bytes[2 * i] | (name_bytes[2 * i + 1] << 8));
  stream_path[start + n] = 0;
  // Only a name beginning with ':' names a stream of the target; anything else is refused before
  // any file is touched.
  if (stream_path[start] != ':') return SubBlockOutcome::kBadStreamName;
  // The stream name can carry no drive, root or ".." components.
  WChar cleaned[kPathSize];
  make_safe_relative(stream_path + start + 1, cleaned);
  // If the cleaned name no longer fits, the stream is skipped without an error.
  if (start + 1 + wide_length(cleaned) >= kStreamPathSize) return SubBlockOutcome::kDone;
  wide_copy(stream_path + start + 1, cleaned);

  FindRecord found;
  bool target_found = find_one(narrow, wide, found);
  // A read-only target has that attribute cleared while the stream is created; the times and
  // attributes found here are set back afterwards.
  if (target_found && (found.attributes & kAttrReadOnly))
    set_attributes(narrow, wide, found.attributes & ~kAttrReadOnly);

  char stream_narrow[kPathSize];
  if (!wide_to_ansi(stream_path, stream_narrow, sizeof(stream_narrow))) stream_narrow[0] = 0;
  DiskFile stream;
  if (stream.create_or_report(stream_narrow, stream_path)) {
    if (block.read_data(nullptr, &stream)) stream.close();
  }
  DiskFile file;
  if (target_found) {
    if (file.open(narrow, wide, true, true))
      os::set_file_time(file.handle, &found.raw_ctime, &found.raw_atime, &found.raw_mtime);
    set_attributes(narrow, wide, found.attributes);
  }
  return SubBlockOutcome::kDone;
}

}  // namespace

SubBlockOutcome apply_sub_block(SubBlockSource& block, bool restore_security, const char* narrow,
                                const WChar* wide) {
  if (std::strcmp(block.name(), "ACL") == 0) {
    // An ACL sub-block with restore_security off falls through to kDone unapplied.
    if (restore_security) return apply_security(block, narrow, wide);
  } else if (std::strcmp(block.name(), "STM") == 0) {
    return extract_stream(block, narrow, wide);
  }
  return SubBlockOutcome::kDone;
}
