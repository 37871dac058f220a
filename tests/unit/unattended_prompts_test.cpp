// The prompts of an unattended run (-u): nobody is asked; the Overwrite settings still
// answer the replace question, every other question is refused with a log line that
// names what was missing, and the exit code becomes 255 unless an error came first.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/report.h"
#include "app/run_state.h"
#include "ui/ui.h"

namespace {

struct Outcome {
  std::string log;
  int exit;
  int user_break;
};

// Runs one prompt with the run state of an unattended run and collects what it left.
template <typename Prompt>
Outcome unattended(Prompt prompt, int code_before = 0) {
  RunState saved = run_state;
  run_state.unattended = true;
  reset_exit_status();
  if (code_before) raise_exit_code(code_before);
  ::testing::internal::CaptureStderr();
  prompt();
  std::fflush(stderr);
  Outcome o{::testing::internal::GetCapturedStderr(), exit_code(), run_state.user_break};
  run_state = saved;
  reset_exit_status();
  return o;
}

}  // namespace

TEST(UnattendedPrompts, ReplaceFollowsTheOverwriteModeOrIsRefused) {
  struct Case {
    bool overwrite_all, skip_all;
    char answer;
    int exit;
  } cases[] = {
      {true, false, 'Y', 0},  // Overwrite, Overwrite=1
      {false, true, 'N', 0},  // Overwrite=2
      {false, false, 'C', 255},  // no Overwrite command: the script asks, nobody answers
  };
  for (const Case& c : cases) {
    char answer = 0;
    char name[kPathSize] = "app\\index.html";
    Outcome o = unattended([&] {
      run_state.overwrite_all = c.overwrite_all;
      run_state.skip_all_existing = c.skip_all;
      ask_replace(&answer, name, 10, 0);
    });
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(o.exit, c.exit);
    EXPECT_EQ(o.user_break, c.answer == 'C' ? 1 : 0);
    bool logged = o.log.find("app\\index.html already exists") != std::string::npos;
    EXPECT_EQ(logged, c.answer == 'C') << o.log;
  }
}

TEST(UnattendedPrompts, PasswordAndVolumeAreRefusedWithTheReason) {
  char password[kPasswordSize] = "left over";
  bool got = true;
  Outcome o = unattended([&] { got = ask_password(1, "app\\data.bin", password, sizeof(password)); });
  EXPECT_FALSE(got);
  EXPECT_EQ(password[0], 0);
  EXPECT_EQ(o.exit, 255);
  EXPECT_EQ(o.user_break, 1);
  EXPECT_NE(o.log.find("app\\data.bin needs a password"), std::string::npos) << o.log;

  char volume[kPathSize] = "C:\\dl\\setup.k01";
  int r = -1;
  o = unattended([&] { r = ask_next_volume(volume); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(o.exit, 255);
  EXPECT_NE(o.log.find("The volume C:\\dl\\setup.k01 was not found"), std::string::npos) << o.log;

  // An error that came first keeps its code.
  o = unattended([&] { ask_next_volume(volume); }, 3);
  EXPECT_EQ(o.exit, 3);
}

TEST(UnattendedPrompts, AGivenPasswordNeedsNoQuestion) {
  char password[kPasswordSize] = {};
  bool got = false;
  Outcome o = unattended([&] {
    std::strcpy(run_state.password, "secret");
    got = ask_password(2, "setup.exe", password, sizeof(password));
  });
  EXPECT_TRUE(got);
  EXPECT_STREQ(password, "secret");
  EXPECT_EQ(o.exit, 0);
  EXPECT_EQ(o.log, "");
}
