// Security descriptors and alternate streams stored after a file's block.
#pragma once

#include "platform/types.h"

class ArchiveReader;

// What applying a sub-block left for the caller to report.
enum class SubBlockOutcome {
  kDone,            // applied, or nothing to apply on this system or in this run
  kSecurityNotSet,  // the security descriptor could not be set on the file
  kBadStreamName,   // the stream's name is too long or does not start with ':'
};

// Applies an "ACL" (only when restore_security is set) or "STM" sub-block (the reader is
// positioned on it) to the file just extracted; other sub-blocks are left alone.
SubBlockOutcome apply_sub_block(ArchiveReader& reader, bool restore_security, const char* narrow,
                                const WChar* wide);
