// Running the kez binary from a test: its exit status and what it wrote. Shared by the
// tests that use kez as a user would.
#pragma once

#if defined(QUILLO_KEZ) && !defined(_WIN32)

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kezrun {

struct KezRun {
  int exit = -1;
  std::string out, err;
};

// The whole content of a file ("" when it cannot be read).
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// s in single quotes for sh.
inline std::string shell_quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

struct KezOptions {
  std::filesystem::path cwd;             // where it runs (empty: here)
  std::vector<std::string> env;          // extra "NAME=value" entries
  bool no_stdin = false;                 // standard input from /dev/null
};

// Runs kez with args; stdout and stderr go to files outside cwd (never into an archive
// made there, and no terminal), and come back in the result.
inline KezRun run_kez(const std::vector<std::string>& args, const KezOptions& o = {}) {
  namespace fs = std::filesystem;
  static int serial = 0;
  const std::string stem = "quillo_kezrun_" + std::to_string(getpid()) + "_" + std::to_string(serial++);
  const fs::path out = fs::temp_directory_path() / (stem + ".out");
  const fs::path err = fs::temp_directory_path() / (stem + ".err");
  pid_t pid = fork();
  if (pid == 0) {
    if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
    int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fo, 1);
    dup2(fe, 2);
    if (o.no_stdin) {
      int fi = open("/dev/null", O_RDONLY);
      dup2(fi, 0);
    }
    for (const std::string& v : o.env) putenv(const_cast<char*>(v.c_str()));
    std::vector<char*> argv{const_cast<char*>(QUILLO_KEZ)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(QUILLO_KEZ, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  KezRun r;
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = slurp(out);
  r.err = slurp(err);
  std::error_code ec;
  fs::remove(out, ec);
  fs::remove(err, ec);
  return r;
}

}  // namespace kezrun

#endif
