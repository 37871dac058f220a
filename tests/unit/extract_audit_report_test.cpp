// Error reporting: which calls write a line, which count an error line, which keep the
// thread's last system error; the fatal paths and the codes they leave.
#include <gtest/gtest.h>

#include <string>

#include "app/report.h"
#include "platform/file.h"
#include "platform/system.h"
#include "ui/catalogue.h"
#include "ui/console/console_hooks.h"

namespace {

// What one reporting call left behind: the captured stderr text, the error lines it counted and
// the thread's last system error, read right after the call.
struct Logged {
  std::string log;
  int counted = 0;
  uint32_t last_error = 0;
};

// Runs call under the given break flag with the counter at zero and stderr captured; both are
// cleared again afterwards, so the next case starts from zero.
template <class F>
Logged logged(int user_break, F call) {
  run_state.error_lines = 0;
  run_state.user_break = user_break;
  ::testing::internal::CaptureStderr();
  // A known value set just before the call shows whether the call overwrote the last system error.
  set_last_system_error(1234);
  call();
  Logged r;
  r.last_error = last_system_error();
  r.log = ::testing::internal::GetCapturedStderr();
  r.counted = run_state.error_lines;
  run_state.error_lines = 0;
  run_state.user_break = 0;
  return r;
}

}  // namespace

// In the table, a report writes nothing while the break flag is set. log_error writes and counts
// its line even with the flag at 2. A null format counts a line without writing any text, and a
// message without text gives neither.
TEST(Reporting, LinesAndCountedErrors) {
  struct Case {
    const char* name;
    int user_break;
    void (*call)();
    std::string log;
    int counted;
  } cases[] = {
      {"report", 0, [] { report("archive", "bad %s", "thing"); }, "! bad thing\n", 1},
      {"report in a break", 1, [] { report("archive", "bad %s", "thing"); }, "", 0},
      {"report of a message without text", 0, [] { report("archive", message_text(1135), "x"); }, "", 0},
      {"error line", 0, [] { log_error("bad %s", "line"); }, "! bad line\n", 1},
      {"error line in a break", 2, [] { log_error("bad %s", "line"); }, "! bad line\n", 1},
      {"error without format", 0, [] { log_error(nullptr); }, "", 1},
      {"error line of a message without text", 0, [] { log_error(message_text(1110)); }, "", 0},
      {"plain line", 0, [] { log_line("plain %d", 7); }, "plain 7\n", 0},
  };
  // console_quiet is cleared for the loop and restored afterwards, so the expected lines do not
  // depend on the setting other tests left.
  bool quiet = console_quiet;
  console_quiet = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Logged r = logged(c.user_break, c.call);
    EXPECT_EQ(r.log, c.log);
    EXPECT_EQ(r.counted, c.counted);
    // A report leaves the thread's last system error as it was.
    if (std::string(c.name).rfind("report", 0) == 0) {
      EXPECT_EQ(r.last_error, 1234u);
    }
  }
  console_quiet = quiet;
}

// progress_line returns false under a break and its word turns from Extracting to Skipping;
// neither form counts an error line.
TEST(Reporting, ProgressLineTellsABreak) {
  bool quiet = console_quiet;
  console_quiet = false;
  for (int user_break : {0, 1}) {
    bool going_on = true;
    Logged r = logged(user_break, [&] { going_on = progress_line("a.txt", user_break != 0); });
    EXPECT_EQ(going_on, user_break == 0);
    EXPECT_EQ(r.log, std::string(user_break ? "Skipping a.txt" : "Extracting a.txt") + "\n");
    EXPECT_EQ(r.counted, 0);
  }
  console_quiet = quiet;
}

// The fatal paths end the process with the code the precedence rule leaves.
TEST(ReportingDeathTest, FatalPathsEndWithTheirCodes) {
  // Each EXPECT_EXIT runs in a fresh process. The table shows the precedence: a break gives 255
  // only on a clean run and keeps an earlier 3 or 1, a read error keeps an earlier 3, and a write
  // error replaces it with 5.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    int before;
    void (*call)();
    int exit;
    const char* log;
  } cases[] = {
      {"break on a clean run", 0, [] { fatal_error(kExitUserBreak); }, 255, ""},
      {"break after a CRC error", kExitCrc, [] { fatal_error(kExitUserBreak); }, 3, ""},
      {"break after a warning", kExitWarning, [] { fatal_error(kExitUserBreak); }, 1, ""},
      {"read error", 0, [] { report_read_error("in.kez"); }, 2, "! Read error in the file in.kez"},
      {"read error after a CRC error", kExitCrc, [] { report_read_error("in.kez"); }, 3, "! Read error"},
      {"write error after a CRC error", kExitCrc, [] { report_write_error("o.bin"); }, 5, "! Write error"},
      {"seek error, no text", kExitWarning, [] { report_seek_error("in.kez"); }, 2, ""},
      {"memory", 0, [] { report_memory_error(); }, 8, "! Not enough memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          reset_exit_status();
          run_state.user_break = 0;
          if (c.before) raise_exit_code(c.before);
          c.call();
        },
        ::testing::ExitedWithCode(c.exit), c.log);
  }
}

#ifndef _WIN32
// A write that fails offers the retry prompt; refusing it is a write error.
TEST(ReportingDeathTest, RefusedWriteRetryEndsWithAWriteError) {
  // Writes to /dev/full fail for lack of space; exit codes 100 and 101 mark a failed open and a
  // write that returned. The pattern wants the write error text on the prompt line and again as a
  // "! " line.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        reset_exit_status();
        DiskFile full;
        if (!full.open("/dev/full", nullptr, true)) std::exit(100);
        full.write("data", 4);  // the console answers no prompt: Cancel
        std::exit(101);
      },
      ::testing::ExitedWithCode(5), "Write error in the file /dev/full[^\n]*\n(.|\n)*! Write error in the file /dev/full");
}
#endif
