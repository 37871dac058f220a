// Existing files in the way of an entry, answered through the replace prompt: keep,
// rename in place or elsewhere, cancel. The console takes the answers from the file that
// QUILLO_ANSWERS names, opened at the first prompt of the process; each case therefore
// runs in a process of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "extract_audit_support.h"

namespace fs = std::filesystem;
using namespace extract_support;

namespace {

struct PromptCase {
  const char* name;
  const char* answers;  // lines; {dest} stands for the destination with its separator
  int exit;
  std::vector<std::pair<std::string, std::string>> files;  // path -> content afterwards
  std::vector<std::string> absent;
};

const PromptCase kPromptCases[] = {
    {"keep", "n\n", 0, {{"sub/a.txt", "old"}, {"b.txt", "b"}}, {}},
    {"rename", "r\nrenamed.txt\n", 0,  // a bare name stays in the entry's folder
     {{"sub/a.txt", "old"}, {"sub/renamed.txt", "new"}, {"b.txt", "b"}}, {"renamed.txt"}},
    // A path (at most 79 characters) goes where it says, its folders created.
    {"move", "r\n{dest}x\\m.txt\n", 0, {{"sub/a.txt", "old"}, {"x/m.txt", "new"}, {"b.txt", "b"}}, {"sub/m.txt"}},
    {"cancel", "c\n", 255, {{"sub/a.txt", "old"}}, {"b.txt"}},
};

class ReplacePromptDeathTest : public ::testing::TestWithParam<PromptCase> {};

}  // namespace

TEST_P(ReplacePromptDeathTest, AnswerDecides) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const PromptCase& c = GetParam();
  fs::path base = fixed_folder(std::string("rp_") + c.name);
  fs::path dest = base / "o";
  fs::create_directories(dest / "sub");
  { std::ofstream(dest / "sub" / "a.txt") << "old"; }
  std::string answers = c.answers;
  for (size_t at; (at = answers.find("{dest}")) != std::string::npos;) answers.replace(at, 6, core_destination(dest));
  const std::string answers_file = (base / "answers.txt").string();
  { std::ofstream(answers_file) << answers; }
  std::string archive = archive_file({stored("sub\\a.txt", "new"), stored("b.txt", "b")});
  EXPECT_EXIT(
      {
        use_answers(answers_file);
        reset_run_state();
        run_extraction_into(archive, dest);
        std::exit(exit_code());
      },
      ::testing::ExitedWithCode(c.exit), "");
  for (const auto& f : c.files) EXPECT_EQ(slurp(dest / f.first), f.second) << f.first;
  for (const std::string& p : c.absent) EXPECT_FALSE(fs::exists(dest / p)) << p;
}

INSTANTIATE_TEST_SUITE_P(Answers, ReplacePromptDeathTest, ::testing::ValuesIn(kPromptCases),
                         [](const ::testing::TestParamInfo<PromptCase>& i) { return std::string(i.param.name); });
