/*
 * Checks parse_command_line, which writes its results into fields of the shared run_state rather
 * than returning them. Every case goes through parse(), which zeroes those fields, parses, copies
 * them into a Parsed value and zeroes them again, so the cases do not depend on each other's
 * order. The cases cover the defaults, the skipped program path, quoting, the silent levels, the
 * exact tokens, the last switch winning and the cutting of overlong values.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/cmdline.h"
#include "app/run_state.h"

namespace {

// A copy of the command-line fields of run_state, taken as strings so it survives the clearing
// that follows the parse.
struct Parsed {
  std::string destination, password, setup_parameters;
  int silent_level;
  bool silent_from_command_line, elevated_instance, unattended, help_requested;
};

// Zeroes the character arrays whole, so a shorter value parsed later cannot show leftovers of a
// longer one.
void clear_command_line_fields() {
  std::memset(run_state.destination, 0, sizeof(run_state.destination));
  std::memset(run_state.password, 0, sizeof(run_state.password));
  std::memset(run_state.setup_parameters, 0, sizeof(run_state.setup_parameters));
  run_state.silent_level = 0;
  run_state.silent_from_command_line = false;
  run_state.elevated_instance = false;
  run_state.unattended = false;
  run_state.help_requested = false;
}

Parsed parse(const char* text) {
  clear_command_line_fields();
  parse_command_line(text);
  // Each array is read up to its first NUL, which the zeroing above guarantees is there.
  Parsed p{run_state.destination, run_state.password, run_state.setup_parameters,
           run_state.silent_level, run_state.silent_from_command_line, run_state.elevated_instance,
           run_state.unattended, run_state.help_requested};
  clear_command_line_fields();  // leave the shared run state clean for other tests
  return p;
}

}  // namespace

// "-s1" alone sets nothing because the first token is always taken as the program path; "-x", "-q"
// and "/z" are not switches the parser knows.
TEST(CommandLine, DefaultsWithoutSwitches) {
  for (const char* text : {"", "setup.exe", "  \"C:\\my setup\\setup.exe\"  \t", "setup.exe plain words",
                           "setup.exe -x -q /z", "-s1"}) {
    Parsed p = parse(text);
    EXPECT_EQ(p.destination, "") << text;
    EXPECT_EQ(p.password, "") << text;
    EXPECT_EQ(p.setup_parameters, "") << text;
    EXPECT_EQ(p.silent_level, 0) << text;
    EXPECT_FALSE(p.silent_from_command_line) << text;
    EXPECT_FALSE(p.elevated_instance) << text;
  }
}

TEST(CommandLine, ProgramPathIsSkippedWhateverItLooksLike) {
  // The first "-dC:\x" is skipped as the program path, and only "-dD:\y" is read as a switch.
  EXPECT_EQ(parse("-dC:\\x -dD:\\y").destination, "D:\\y");
  EXPECT_EQ(parse("\"-dC:\\x\" -pP").destination, "");
  // A quoted part glued to the text after it stays one token, so the whole of "a b"-dC:\x is the
  // program path.
  EXPECT_EQ(parse("\"a b\"-dC:\\x -pP").destination, "");
}

TEST(CommandLine, QuotesAndBlanks) {
  struct Case {
    const char* text;
    const char* destination;
  } cases[] = {
      {"setup.exe -d\"D:\\a b\"", "D:\\a b"},
      {"setup.exe \"-dD:\\a b\"", "D:\\a b"},
      {"setup.exe -d\"D:\\a  \t b\"\\c", "D:\\a  \t b\\c"},
      {"setup.exe \t -dD:\\x\t-pq", "D:\\x"},
      {"setup.exe -d\"\"C:\\", "C:\\"},
      {"setup.exe -dC:\\a\\\"b c\"", "C:\\a\\b c"},  // a backslash does not escape a quote
      {"setup.exe -d\"C:\\open quote", "C:\\open quote"},
      {"setup.exe -d", ""},
  };
  // Quotes only group characters and are dropped wherever they stand. An unclosed quote runs to
  // the end of the line, and a bare "-d" gives an empty destination.
  for (const Case& c : cases) EXPECT_EQ(parse(c.text).destination, c.destination) << c.text;
}

// "-s" and "-s1" give level 1 and "-s2" gives level 2, with anything after the digit ignored.
// "-s3" and "-sx" are no silent switch, so after "-s2" they leave 2 in place. "-sp" is the
// setup-parameters switch, and "--s1" is not a switch at all.
TEST(CommandLine, SilentLevels) {
  struct Case {
    const char* text;
    int level;
    bool from_command_line;
  } cases[] = {
      {"x -s", 1, true},        {"x -s1", 1, true},     {"x /S1", 1, true},    {"x -S", 1, true},
      {"x -s2", 2, true},       {"x /s2", 2, true},     {"x -s1abc", 1, true}, {"x -s2xyz", 2, true},
      {"x -s3", 0, false},      {"x -sx", 0, false},    {"x -s -s2", 2, true}, {"x -s2 -s", 1, true},
      {"x -s2 -s3", 2, true},   {"x -spX", 0, false},   {"x s1", 0, false},    {"x --s1", 0, false},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.text);
    EXPECT_EQ(p.silent_level, c.level) << c.text;
    EXPECT_EQ(p.silent_from_command_line, c.from_command_line) << c.text;
  }
}

// The token must be exactly "el" after the dash or slash, in any letter case and with its quotes
// removed.
TEST(CommandLine, ElevatedNeedsTheExactToken) {
  struct Case {
    const char* text;
    bool elevated;
  } cases[] = {
      {"x -el", true}, {"x -EL", true}, {"x /eL", true}, {"x \"-el\"", true},
      {"x -el1", false}, {"x -elx", false}, {"x -e", false}, {"x -ell", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text).elevated_instance, c.elevated) << c.text;
}

TEST(CommandLine, ValuesAndLastWins) {
  // Traced: the password goes "first", then "Second"; the setup parameters go "a b c", then "",
  // then "Last"; the destination goes "1", then "2".
  Parsed p = parse("x -pfirst -PSecond \"-SPa b c\" -d1 /D2 -sp -spLast -s2 -el");
  EXPECT_EQ(p.password, "Second");
  EXPECT_EQ(p.setup_parameters, "Last");
  EXPECT_EQ(p.destination, "2");
  EXPECT_EQ(p.silent_level, 2);
  EXPECT_TRUE(p.elevated_instance);
  // The value keeps its own letter case and everything after the switch letters.
  EXPECT_EQ(parse("x \"-sp/S -x=1 2\" -x").setup_parameters, "/S -x=1 2");
  // An unquoted blank ends the token, so only "/S" is kept, and the quoted "1 2" belongs to the
  // next token.
  EXPECT_EQ(parse("x -sp/S -x=\"1 2\"").setup_parameters, "/S");
  // A value takes everything after its switch letters, so "-s2" here is the password and not a
  // silent switch.
  EXPECT_EQ(parse("x -p-s2").password, "-s2");
  EXPECT_EQ(parse("x -p-s2").silent_level, 0);
}

TEST(CommandLine, OverlongValuesAreCut) {
  std::string long_password(200, 'p');
  // Position 126 is the last character kept when the password is cut to 127, so the 'L' is kept.
  long_password[126] = 'L';
  Parsed p = parse(("x -p" + long_password).c_str());
  EXPECT_EQ(p.password, long_password.substr(0, 127));

  // A token holds 1023 characters: "-d" and 1021 of the path; the rest is dropped, and
  // the next token still counts.
  std::string path(1500, 'a');
  // The token holds 1023 characters: 2 for "-d" and 1021 for the path, whose last kept character,
  // at position 1020, is the 'Z'.
  path[1020] = 'Z';
  p = parse(("x -d" + path + " -s2").c_str());
  EXPECT_EQ(p.destination, path.substr(0, 1021));
  EXPECT_EQ(p.silent_level, 2);

  std::string parameters(1100, 'q');
  p = parse(("x \"-sp" + parameters + "\" -el").c_str());
  // The token, with its quotes removed, is "-sp" followed by the parameters: 1023 - 3 leaves 1020
  // characters.
  EXPECT_EQ(p.setup_parameters, parameters.substr(0, 1020));
  EXPECT_TRUE(p.elevated_instance);
}

TEST(CommandLine, ElevatedRelaunchLineRoundTrips) {
  // The line the start dialog builds for the elevated instance.
  Parsed p = parse("\"C:\\dl\\setup.exe\" -el -s2 \"-dC:\\Program Files\\App\" \"-psecret word\" \"-sp/q /norestart\"");
  EXPECT_TRUE(p.elevated_instance);
  EXPECT_EQ(p.silent_level, 2);
  EXPECT_EQ(p.destination, "C:\\Program Files\\App");
  EXPECT_EQ(p.password, "secret word");
  EXPECT_EQ(p.setup_parameters, "/q /norestart");
}

// "-u" sets silent level 1 whatever its order relative to "-s2". The help tokens are "/?", "-?"
// and "--help", in any letter case and only as whole tokens.
TEST(CommandLine, UnattendedAndHelpSwitches) {
  struct Case {
    const char* text;
    bool unattended, help;
    int level;
  } cases[] = {
      {"x -u", true, false, 1},         {"x /U", true, false, 1},
      {"x -s2 -u", true, false, 1},     {"x -u -s2", true, false, 1},  // unattended wins over -s2
      {"x -ux", false, false, 0},       {"x -unattended", false, false, 0},
      {"x u", false, false, 0},         {"x -pu", false, false, 0},
      {"x /?", false, true, 0},         {"x -?", false, true, 0},
      {"x --help", false, true, 0},     {"x --HELP", false, true, 0},
      {"x \"/?\"", false, true, 0},     {"x -?x", false, false, 0},
      {"x --helpx", false, false, 0},   {"x -help", false, false, 0},
      {"x /? -u -s2", true, true, 1},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.text);
    EXPECT_EQ(p.unattended, c.unattended) << c.text;
    EXPECT_EQ(p.help_requested, c.help) << c.text;
    EXPECT_EQ(p.silent_level, c.level) << c.text;
    // In these cases the flag is set exactly when some switch set a non-zero level.
    EXPECT_EQ(p.silent_from_command_line, c.level != 0) << c.text;
  }
}
