// The script examples of the README, run by the interpreter: every command of the
// installation script has its section there, and each example does what the text next
// to it says.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "script_test_host.h"

using script_test::ScriptTest;
using Calls = std::vector<std::string>;

namespace {

// The ```script blocks of README.md by the "### Command" heading they stand under, within
// the section on the installation script.
std::map<std::string, std::vector<std::string>> readme_examples() {
  // The path is rooted at the QUILLO_SOURCE_DIR macro; if README.md cannot be opened, getline
  // fails at once and the map stays empty, so each example() call below fails its expectation.
  std::ifstream in(std::string(QUILLO_SOURCE_DIR) + "/README.md");
  std::map<std::string, std::vector<std::string>> examples;
  std::string line, heading, block;
  bool in_section = false, in_block = false;
  while (std::getline(in, line)) {
    // Only a "## " heading changes in_section: a "### " line does not match, because its third
    // character is '#', not a blank.
    if (line.rfind("## ", 0) == 0) in_section = line == "## The installation script";
    if (!in_section) continue;
    // A block is filed under the last "### " heading above it; a block before any such heading is
    // filed under the empty name.
    if (line.rfind("### ", 0) == 0) heading = line.substr(4);
    if (line == "```script") {
      in_block = true;
      block.clear();
    } else if (in_block && line == "```") {
      in_block = false;
      // push_back keeps README order, so example("Text", 1) is the second block under "### Text".
      examples[heading].push_back(block);
    } else if (in_block) {
      // Lines are joined with "\r\n", which is why the expected texts, such as the second Text
      // example, end in "\r\n".
      block += line + "\r\n";
    }
  }
  return examples;
}

}  // namespace

class ReadmeScript : public ScriptTest {
 protected:
  // gtest builds a new fixture for each test, so README is read once per test.
  std::map<std::string, std::vector<std::string>> examples = readme_examples();

  // The one example of a command (or the n-th).
  std::string example(const std::string& command, size_t n = 0) {
    // operator[] adds an empty list for an unknown command, so the check below reports it rather
    // than throwing.
    std::vector<std::string>& list = examples[command];
    EXPECT_GT(list.size(), n) << "README has no example for " << command;
    // A missing example becomes an empty script, so the test goes on and reports its other
    // failures.
    return list.size() > n ? list[n] : std::string();
  }

  Calls calls_of(const std::string& script, ScriptPhase phase) {
    // Only host.calls is cleared; run_state keeps what earlier runs set, which the Modes and
    // Programs tests rely on.
    host.calls.clear();
    run(script, phase);
    return host.calls;
  }
};

TEST_F(ReadmeScript, EveryCommandHasAnExample) {
  for (const char* command : {"Delete", "Text", "Title", "Path", "Silent", "Overwrite", "Setup", "TempMode", "License",
                              "Presetup", "Shortcut", "SavePath"})
    EXPECT_FALSE(examples[command].empty()) << command;
}

TEST_F(ReadmeScript, DisplayCommands) {
  run(example("Text", 0), DisplayPhase);
  ASSERT_NE(run_state.main_text, nullptr);
  EXPECT_STREQ(run_state.main_text, "Hello<br>World");
  // The state is reset so that main_text from the first Text example is not what the second check
  // sees.
  clear_state();
  run(example("Text", 1), DisplayPhase);
  ASSERT_NE(run_state.main_text, nullptr);
  EXPECT_STREQ(run_state.main_text, "<b>My App</b> installs into the folder below.\r\n");

  EXPECT_EQ(calls_of(example("Title"), DisplayPhase), Calls{"caption My App Setup"});

  host.program_files = "C:\\Program Files";
  EXPECT_EQ(calls_of(example("Path"), DisplayPhase),
            (Calls{"destination C:\\Program Files\\My App", "choice C:\\Program Files\\My App"}));

  EXPECT_EQ(calls_of(example("License"), LicensePhase), Calls{"caption License agreement"});
  ASSERT_NE(run_state.license_text, nullptr);
  EXPECT_STREQ(run_state.license_text, "Read these terms before you install My App.\r\n");
}

TEST_F(ReadmeScript, Modes) {
  run(example("Silent"), DisplayPhase);
  EXPECT_EQ(run_state.silent_level, 1);

  run(example("Overwrite"), DeletePhase);
  EXPECT_TRUE(run_state.skip_all_existing);
  EXPECT_FALSE(run_state.overwrite_all);

  host.program_files = "C:\\Program Files";
  // With this saved entry, the display run offers both folders and takes the saved one as the
  // destination, as the expected calls show.
  host.registry["C%%Program Files%My App"] = "D:\\Chosen";
  // This mode-phase run sets save_path, which the display-phase run below needs, because calls_of
  // leaves run_state as it is.
  run(example("SavePath"), ModePhase);
  EXPECT_TRUE(run_state.save_path);
  EXPECT_EQ(calls_of(example("SavePath"), DisplayPhase),
            (Calls{"destination D:\\Chosen", "choice C:\\Program Files\\My App", "choice D:\\Chosen"}));
}

TEST_F(ReadmeScript, Programs) {
  EXPECT_EQ(calls_of(example("Setup"), SetupPhase), Calls{"program setup.exe|/S||setup.exe|nowait"});

  make_file("uninstall-old.exe");
  EXPECT_EQ(calls_of(example("Presetup"), PresetupPhase),
            Calls{"program C:\\dest\\uninstall-old.exe|/quiet||uninstall-old.exe|wait"});

  // Temp mode builds its folder under host.temp, here the scratch folder, so the expected
  // destination is scratch plus "\\KezSFX0".
  host.temp = scratch;
  std::string temp_mode = example("TempMode");
  run(temp_mode, ModePhase);
  EXPECT_TRUE(run_state.temp_mode);
  EXPECT_EQ(calls_of(temp_mode, TempFolderPhase),
            (Calls{"destination " + scratch + "\\KezSFX0", "ask Install My App now?|My App Setup"}));
  EXPECT_EQ(calls_of(temp_mode, SetupPhase), Calls{"program setup.exe|(none)||setup.exe|wait"});
}

TEST_F(ReadmeScript, FilesAndShortcuts) {
  make_file("old.txt");
  make_folder("old folder");
  Calls calls = calls_of(example("Delete"), DeletePhase);
  EXPECT_FALSE(exists("old.txt"));
  // Removing a folder is checked through its "tree" call, because exists() is only tested on the
  // file.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "tree " + scratch + "\\old folder"), calls.end());

  EXPECT_EQ(calls_of(example("Shortcut"), ShortcutPhase),
            (Calls{"shortcut " + scratch + "\\Menu\\Programs\\My App\\App.lnk|C:\\dest\\app.exe|Starts the app|(none)|"
                                           "(none)|C:\\dest",
                   "notify " + scratch + "\\Menu\\Programs\\My App\\"}));
}
