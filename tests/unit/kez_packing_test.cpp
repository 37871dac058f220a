// kez create as a build step uses it: the archive does not depend on the thread count,
// the order in which files were made, the umask or the files' times (with
// SOURCE_DATE_EPOCH or --mtime); and the progress line shows on a terminal only.
#include <gtest/gtest.h>

#if defined(QUILLO_KEZ) && !defined(_WIN32)

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kez_run.h"

namespace fs = std::filesystem;

namespace {

using kezrun::KezRun;
using kezrun::slurp;

// Runs kez with args and extra environment entries ("NAME=value"); no terminal.
KezRun kez(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  // No working folder is given, so the tests below pass full paths under dir_.
  return kezrun::run_kez(args, {{}, env, false});
}

// Runs kez with stdout and stderr on a pseudo-terminal; returns what the terminal got.
KezRun kez_on_terminal(const std::vector<std::string>& args) {
  KezRun r;
  // Opens the master side of a new pseudo-terminal. grantpt and unlockpt must succeed before the
  // slave can be opened; on any failure an empty result comes back.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return r;
  std::string slave_name = ptsname(master);
  pid_t pid = fork();
  if (pid == 0) {
    // The child starts a new session with no controlling terminal. Opening the slave without
    // O_NOCTTY then makes it the child's terminal.
    setsid();
    int slave = open(slave_name.c_str(), O_RDWR);
    // stdout and stderr both go to the terminal, so everything kez prints lands in r.err and r.out
    // stays empty.
    dup2(slave, 1);
    dup2(slave, 2);
    close(master);
    std::vector<char*> argv{const_cast<char*>(QUILLO_KEZ)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(QUILLO_KEZ, argv.data());
    // Reached only if execv fails. _exit ends the child without flushing the stdio buffers it
    // copied from the parent.
    _exit(127);
  }
  char buffer[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    // Gives up after 60 seconds with no output, so a hung kez cannot stall the test. Otherwise the
    // failing read after the child closes the terminal ends the loop.
    if (poll(&p, 1, 60000) <= 0) break;
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // the child has gone and closed the terminal
    r.err.append(buffer, size_t(n));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  // A child killed by a signal reports -1.
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Uses open with an explicit mode, so the umask of the run applies to the permissions. An ASSERT
// failure here returns only from this helper.
void write_file(const fs::path& p, const std::string& data, mode_t mode = 0644) {
  fs::create_directories(p.parent_path());
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  ASSERT_GE(fd, 0) << p;
  ASSERT_EQ(write(fd, data.data(), data.size()), ssize_t(data.size()));
  close(fd);
}

void set_mtime(const fs::path& p, int64_t seconds) {
  // Access and modification time both get the same second plus 123456789 ns. A listing with seven
  // fractional digits therefore shows .1234567. AT_SYMLINK_NOFOLLOW sets the time of a link
  // itself.
  timespec times[2] = {{seconds, 123456789}, {seconds, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Makes text from a seed. Each step advances the state and picks one of the ten pieces by bits 16
// and up, then the result is cut to exactly n bytes, so equal seeds give equal text.
std::string text_of(int seed, size_t n) {
  std::string s;
  unsigned x = unsigned(seed) * 2654435761u + 1;
  const char* words[] = {"pack", "the ", "files", " into", " one", " archive", "\n", " of", " data", " and"};
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    s += words[(x >> 16) % 10];
  }
  s.resize(n);
  return s;
}

struct TreeFile {
  std::string name, data;
};

std::vector<TreeFile> tree_files() {
  // 300 << 10 = 307200 bytes of patterned binary. Each byte is the low 8 bits of i*7919 xor i>>9.
  std::string binary(300 << 10, '\0');
  for (size_t i = 0; i < binary.size(); i++) binary[i] = char((i * 7919) ^ (i >> 9));
  // readme.txt and docs/y.txt share seed and length, so they hold the same bytes; app/empty is a
  // zero-byte file.
  return {{"app/readme.txt", text_of(1, 40000)},
          {"app/lib/a.dat", binary},
          {"app/lib/b.txt", text_of(2, 90000)},
          {"app/empty", ""},
          {"app/docs/z.txt", text_of(3, 5000)},
          {"app/docs/y.txt", text_of(1, 40000)}};
}

// Makes the tree under root, files in the given order, with the given permissions and a
// time for everything.
void make_tree(const fs::path& root, bool reversed, mode_t mode, int64_t mtime) {
  std::vector<TreeFile> files = tree_files();
  // Reversing changes only the order in which files are created, which the archive must not depend
  // on.
  if (reversed) std::reverse(files.begin(), files.end());
  for (const TreeFile& f : files) write_file(root / f.name, f.data, mode);
  // Times are set only after every file exists, since creating a file changes its folder's time.
  // Folders come last for the same reason.
  for (const TreeFile& f : files) set_mtime(root / f.name, mtime);
  for (const char* d : {"app/lib", "app/docs", "app"}) set_mtime(root / d, mtime);
}

class KezPacking : public ::testing::Test {
 protected:
  void SetUp() override {
    // Uses one folder per process id. Removing it first clears whatever an earlier run with the
    // same id left behind.
    dir_ = fs::temp_directory_path() / ("quillo_packing_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

}  // namespace

TEST_F(KezPacking, ThreadCountNeverChangesTheArchive) {
  make_tree(dir_ / "t", false, 0644, 1500000000);
  // Separate streams are coded a file per thread; a solid stream parses segments on them.
  struct Case {
    const char* mode;
    std::vector<const char*> levels;
  };
  // Each mode is tried at several levels, and each level with 1, 2 and 3 threads.
  const Case cases[] = {{"--solid", {"--level=2", "--level=4"}},
                        {"--method=lz", {"--level=2", "--level=4"}},
                        {"--method=auto", {"--level=1", "--level=3", "--level=5"}}};
  for (const Case& c : cases) {
    const char* mode = c.mode;
    for (const char* level : c.levels) {
      SCOPED_TRACE(std::string(mode) + " " + level);
      std::string first;
      for (const char* threads : {"--threads=1", "--threads=2", "--threads=3"}) {
        // Gives names such as a--threads=2.kez, which are rewritten for every level.
        fs::path out = dir_ / (std::string("a") + threads + ".kez");
        KezRun r = kez({"create", "-q", mode, level, threads, "-o", out.string(), (dir_ / "t" / "app").string()});
        ASSERT_EQ(r.exit, 0) << r.err;
        std::string bytes = slurp(out);
        // The 1-thread archive is the reference that the others must equal byte for byte.
        if (first.empty()) first = bytes;
        EXPECT_TRUE(bytes == first) << threads;
      }
      // Only the last archive written, the 3-thread one, is checked for validity.
      EXPECT_EQ(kez({"test", (dir_ / "a--threads=3.kez").string()}).exit, 0);
    }
  }
}

TEST_F(KezPacking, AFreshCopyGivesTheSameArchive) {
  // Two copies made in different orders, with different permissions and times: with
  // SOURCE_DATE_EPOCH before both times, or with --mtime, the archives are the same.
  make_tree(dir_ / "one", false, 0644, 1600000000);
  // The second copy differs in creation order, in permissions (0600 against 0644) and in time
  // (1700000000 against 1600000000).
  make_tree(dir_ / "two", true, 0600, 1700000000);
  // 1500000000 lies before both tree times, so every time in both trees is lowered to it.
  const std::string epoch = "SOURCE_DATE_EPOCH=1500000000";
  struct Case {
    std::vector<std::string> options, env;
  } cases[] = {{{}, {epoch, "TZ=UTC"}}, {{"--mtime=2020-02-29 12:34:56"}, {"TZ=UTC"}}, {{"--mtime=@1500000000"}, {"TZ=UTC"}}};
  for (const Case& c : cases) {
    std::string archives[2];
    for (int i = 0; i < 2; i++) {
      fs::path out = dir_ / ("copy" + std::to_string(i) + ".kez");
      std::vector<std::string> args = {"create", "-q", "--solid", "-o", out.string()};
      args.insert(args.end(), c.options.begin(), c.options.end());
      args.push_back((dir_ / (i ? "two" : "one") / "app").string());
      KezRun r = kez(args, c.env);
      ASSERT_EQ(r.exit, 0) << r.err;
      archives[i] = slurp(out);
    }
    EXPECT_TRUE(archives[0] == archives[1]) << (c.options.empty() ? epoch : c.options[0]);
  }
  // Without them the times differ, and so do the archives.
  KezRun a = kez({"create", "-q", "-o", (dir_ / "x.kez").string(), (dir_ / "one" / "app").string()});
  KezRun b = kez({"create", "-q", "-o", (dir_ / "y.kez").string(), (dir_ / "two" / "app").string()});
  ASSERT_EQ(a.exit + b.exit, 0);
  EXPECT_FALSE(slurp(dir_ / "x.kez") == slurp(dir_ / "y.kez"));
}

TEST_F(KezPacking, SourceDateEpochLowersLaterTimesOnly) {
  write_file(dir_ / "t" / "old.txt", "old");
  write_file(dir_ / "t" / "new.txt", "new");
  set_mtime(dir_ / "t" / "old.txt", 946684800);   // 2000-01-01 00:00:00 UTC
  set_mtime(dir_ / "t" / "new.txt", 1700000000);  // 2023-11-14 22:13:20 UTC
  fs::path out = dir_ / "t.kez";
  // The epoch 1262304000 lies between the two file times. old.txt keeps its time and fraction,
  // while new.txt is lowered to the epoch with a zero fraction.
  KezRun r = kez({"create", "-q", "-o", out.string(), (dir_ / "t" / "old.txt").string(), (dir_ / "t" / "new.txt").string()},
              {"SOURCE_DATE_EPOCH=1262304000", "TZ=UTC"});  // 2010-01-01 00:00:00 UTC
  ASSERT_EQ(r.exit, 0) << r.err;
  // The listing shows seven fractional digits, so the 123456789 ns set earlier appear as .1234567,
  // and no 2023 date may remain.
  KezRun list = kez({"list", out.string()}, {"TZ=UTC"});
  EXPECT_NE(list.out.find("2000-01-01 00:00:00.1234567"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("2010-01-01 00:00:00.0000000"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("2023-"), std::string::npos) << list.out;

  // An unparsable, negative or empty SOURCE_DATE_EPOCH is a usage error with exit 2.
  for (const char* bad : {"SOURCE_DATE_EPOCH=yesterday", "SOURCE_DATE_EPOCH=-5", "SOURCE_DATE_EPOCH="}) {
    EXPECT_EQ(kez({"create", "-o", out.string(), (dir_ / "t").string()}, {bad}).exit, 2) << bad;
  }
  // Month 13, a date before 1980, a non-number after @ and hour 25 are all refused with exit 2.
  for (const char* bad : {"--mtime=2020-13-01", "--mtime=1979-12-31", "--mtime=@x", "--mtime=2020-01-01 25:00:00"}) {
    EXPECT_EQ(kez({"create", bad, "-o", out.string(), (dir_ / "t").string()}).exit, 2) << bad;
  }
}

TEST_F(KezPacking, ProgressLineOnATerminalOnly) {
  // The tree holds six files, which the "6 files" summaries count.
  make_tree(dir_ / "t", false, 0644, 1500000000);
  const std::string archive = (dir_ / "p.kez").string();
  const std::string tree = (dir_ / "t" / "app").string();
  struct Case {
    std::vector<std::string> args;
    const char* line;     // the progress line starts so
    const char* summary;  // and the summary line so
  } cases[] = {
      {{"create", "-o", archive, tree}, "kez: packing ", "packed into"},
      {{"test", archive}, "kez: testing ", "kez: tested 6 files"},
      {{"extract", "-C", (dir_ / "out").string(), archive}, "kez: extracting ", "kez: extracted 6 files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // On a terminal the progress line is redrawn after a carriage return and shows " of " and a
    // percentage, and the summary follows.
    KezRun tty = kez_on_terminal(c.args);
    ASSERT_EQ(tty.exit, 0) << tty.err;
    EXPECT_NE(tty.err.find(std::string("\r") + c.line), std::string::npos) << tty.err;
    EXPECT_NE(tty.err.find(" of "), std::string::npos) << tty.err;
    EXPECT_NE(tty.err.find("%"), std::string::npos) << tty.err;
    EXPECT_NE(tty.err.find(c.summary), std::string::npos) << tty.err;

    // Extracting again into the same folder would meet existing files, so the output is cleared
    // before each further run.
    if (c.args[0] == "extract") fs::remove_all(dir_ / "out");
    // Through a pipe there must be no progress line and no carriage return at all.
    KezRun piped = kez(c.args);
    ASSERT_EQ(piped.exit, 0) << piped.err;
    EXPECT_EQ(piped.err.find(c.line), std::string::npos) << piped.err;
    EXPECT_EQ(piped.err.find('\r'), std::string::npos) << piped.err;

    if (c.args[0] == "extract") fs::remove_all(dir_ / "out");
    std::vector<std::string> quiet = c.args;
    // -q goes right after the command word. On a terminal it must silence both the progress line
    // and the summary.
    quiet.insert(quiet.begin() + 1, "-q");
    KezRun silent = kez_on_terminal(quiet);
    ASSERT_EQ(silent.exit, 0) << silent.err;
    EXPECT_EQ(silent.err.find(c.line), std::string::npos) << silent.err;
    EXPECT_EQ(silent.err.find('\r' + std::string("kez")), std::string::npos) << silent.err;
    EXPECT_EQ(silent.err.find(c.summary), std::string::npos) << silent.err;
  }
}

#endif
