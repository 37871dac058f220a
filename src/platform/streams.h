// Security descriptors and alternate streams stored after a file's block.
#pragma once

#include "platform/memory.h"
#include "platform/types.h"

class DiskFile;

// The sub-block being applied, as its reader presents it: the platform layer applies
// what it is given and knows nothing of the archive.
class SubBlockSource {
 public:
  // The sub-block's name ("ACL", "STM", ...).
  virtual const char* name() const = 0;
  // The header's own data (a stream's name, UTF-16 little-endian).
  virtual const GrowArray<uint8_t>& header_data() const = 0;
  // Reads the sub-block's data into memory or into a file; false when it cannot be read.
  virtual bool read_data(GrowArray<uint8_t>* memory, DiskFile* file) = 0;

 protected:
  ~SubBlockSource() = default;
};

// What applying a sub-block left for the caller to report.
enum class SubBlockOutcome {
  kDone,            // applied, or nothing to apply on this system or in this run
  kSecurityNotSet,  // the security descriptor could not be set on the file
  kBadStreamName,   // the stream's name is too long or does not start with ':'
};

// Applies an "ACL" (only when restore_security is set) or "STM" sub-block to the file
// just extracted; other sub-blocks are left alone.
SubBlockOutcome apply_sub_block(SubBlockSource& block, bool restore_security, const char* narrow,
                                const WChar* wide);
