// What kez tells about an input file that does not read as a sound archive: it cannot be
// opened (6), it holds no archive (2), or its headers are damaged (3). The module itself
// reports the last two as warnings; a script running kez needs to tell them from one.
#include <cstdio>
#include <cstring>

#include "app/report.h"
#include "archive/archive_reader.h"
#include "tools/kez/kez.h"
#include "ui/console/console_hooks.h"

namespace {

// True when the first half megabyte of the file holds the archive signature.
bool holds_signature(const std::string& name) {
  std::FILE* f = open_file_utf8(name, "rb");
  if (!f) return false;
  std::vector<uint8_t> head(kMaxSignatureSearch + kSignatureSize);
  size_t n = std::fread(head.data(), 1, head.size(), f);
  std::fclose(f);
  static const uint8_t kSignature[kSignatureSize] = {'K', 'e', 'z', '!', 0x1A, 0x07, 0x00};
  for (size_t i = 0; i + kSignatureSize <= n; i++)
    if (head[i] == 'K' && std::memcmp(&head[i], kSignature, kSignatureSize) == 0) return true;
  return false;
}

// Runs f with the log silenced and the exit status kept as it was.
template <typename F>
auto quietly(F f) {
  ExitCode saved = run_state.exit_status;
  bool muted = console_muted;
  console_muted = true;
  reset_exit_status();
  auto result = f();
  console_muted = muted;
  run_state.exit_status = saved;
  return result;
}

}  // namespace

int check_input(const std::string& name, const char* narrow, const WChar* wide) {
  if (std::FILE* f = open_file_utf8(name, "rb")) {
    std::fclose(f);
  } else {
    print_error("cannot open " + name + ": " + system_reason());
    return kExitOpen;
  }
  if (!holds_signature(name)) {
    print_error(name + " is not an archive");
    return kExitFatal;
  }
  bool readable = quietly([&] {
    ArchiveReader reader;
    return reader.open(narrow, wide) && reader.check_archive(false);
  });
  if (!readable) {
    print_error(name + ": the archive header is damaged");
    return kExitCrc;
  }
  return 0;
}

bool headers_damaged(const char* narrow, const WChar* wide) {
  return quietly([&] {
    ArchiveReader reader;
    if (!reader.open(narrow, wide) || !reader.check_archive(false)) return true;
    bool ended = false;
    while (reader.read_header() == HeaderOutcome::kRead) {
      if (reader.current_type == kBlockEnd) {
        ended = true;
        break;
      }
      reader.skip_block();
    }
    return reader.broken_header || !ended;
  });
}
