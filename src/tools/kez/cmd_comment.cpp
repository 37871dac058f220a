// kez comment: the installation script of an archive or installer, as the module reads it.
#include <cstdio>
#include <string>

#include "app/report.h"
#include "archive/comment.h"
#include "platform/memory.h"
#include "platform/text.h"
#include "tools/kez/kez.h"

namespace {

const char kCommentUsage[] =
    "usage: kez comment ARCHIVE\n"
    "\n"
    "Prints the installation script (the archive comment) of ARCHIVE, an archive or an\n"
    "installer, byte for byte as stored (a Unicode script as UTF-8). Nothing is printed\n"
    "when there is no script.\n";

}  // namespace

int command_comment(const Args& args) {
  std::string archive;
  for (const std::string& a : args) {
    if (a == "-h" || a == "--help") {
      std::fputs(kCommentUsage, stdout);
      return 0;
    }
    if (a == "-v" || a == "--verbose") continue;  // the script is all there is to print
    if (a.size() > 1 && a[0] == '-') {
      print_error("unknown option " + a + " (try kez comment --help)");
      return 2;
    }
    if (!archive.empty()) {
      print_error("give one archive");
      return 2;
    }
    archive = a;
  }
  if (archive.empty()) {
    print_error("no archive given (kez comment ARCHIVE)");
    return 2;
  }
  static char narrow[kPathSize];
  static WChar wide[kPathSize];
  core_names(archive, narrow, wide);
  if (int problem = check_input(archive, narrow, wide)) return problem;
  char* text = nullptr;
  int size = 0;
  read_script_comment(narrow, &text, &size);
  int code = exit_code();
  if (text) {
    std::string script(text, static_cast<size_t>(size));
#ifdef _WIN32
    // The script arrives in the ANSI code page; the console prints UTF-8.
    GrowArray<WChar> wide_text;
    wide_text.resize(static_cast<uint32_t>(size) + 1);
    if (ansi_to_wide(text, wide_text.items, size + 1)) script = wide_to_utf8_string(wide_text.items);
#endif
    std::fwrite(script.data(), 1, script.size(), stdout);
    mem_free(text);
  }
  std::fflush(stdout);
  if (code == kExitWarning) code = kExitCrc;  // a damaged comment header: damaged input
  return code;
}
