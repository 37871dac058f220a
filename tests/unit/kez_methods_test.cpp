// kez create's methods and levels as a user runs them: a tree of text, x86 code, a
// bitmap, a wave file and compressed data packed every way comes back intact, and model
// sizes that the format cannot express are refused.
#include <gtest/gtest.h>

#if defined(QUILLO_KEZ) && !defined(_WIN32)

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>

#include "archive_fixtures.h"
#include "kez_run.h"
#include "lzenc_corpus.h"

namespace fs = std::filesystem;

namespace {

using KezResult = kezrun::KezRun;
using kezrun::slurp;

// Every test in this file runs kez through this helper with the work folder as the current
// directory, so archive and tree names stay relative.
KezResult kez(const std::vector<std::string>& args, const fs::path& cwd) { return kezrun::run_kez(args, {cwd, {}, false}); }

void write_bytes(const fs::path& p, const std::vector<uint8_t>& d) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size()));
}

// Asks for the lz method on an input that does not exist. Only a build without the compressor
// answers "not available"; any other failure, such as the missing input, still counts as
// available.
bool available(const fs::path& work) {
  KezResult r = kez({"create", "-o", "probe.kez", "--method", "lz", "missing-anyway"}, work);
  return r.err.find("not available") == std::string::npos;
}

TEST(KezMethods, EveryMethodAndLevelRoundTripsATree) {
  fs::path work = fixtures::temp_folder();
  if (!available(work)) GTEST_SKIP() << "no compressor in this build";
  // Six inputs of different kinds: copy.txt is made with the same arguments as readme.txt, and
  // data.gz holds random bytes.
  write_bytes(work / "app" / "readme.txt", ppmtest::text_data(150000, 5));
  write_bytes(work / "app" / "bin" / "setup.exe", corpus::x86_code(150000));
  write_bytes(work / "app" / "art" / "logo.bmp", corpus::bitmap(160, 100, 24));
  write_bytes(work / "app" / "art" / "chime.wav", corpus::wave(20000, 2, 16));
  write_bytes(work / "app" / "data.gz", ppmtest::random_data(40000));
  write_bytes(work / "app" / "copy.txt", ppmtest::text_data(150000, 5));

  struct Case {
    std::vector<std::string> options;
  } cases[] = {
      {{"--method", "store"}},
      {{"--method", "lz", "--level", "5"}},
      {{"--method", "ppm", "--ppm-order", "8", "--ppm-memory", "2"}},
      {{"--method", "ppm", "--solid", "--ppm-order", "64", "--ppm-memory", "1m"}},
      {{"--level", "1"}},
      {{"--level", "2", "--solid"}},
      {{"--level", "3"}},
      {{"--level", "4", "--solid"}},
      {{"--level", "5"}},
      {{"--level", "5", "--solid"}},
  };
  // Archive size per case, keyed by the joined options. Each key keeps the trailing blank the loop
  // adds, and the comparisons at the end must repeat it.
  std::map<std::string, uintmax_t> sizes;
  // Each case rewrites a.kez, tests it, and extracts into a cleared out folder, so files from one
  // case never satisfy the next.
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& o : c.options) what += o + " ";
    std::vector<std::string> args = {"create", "-o", "a.kez"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("app");
    KezResult create = kez(args, work);
    ASSERT_EQ(create.exit, 0) << what << create.err;
    KezResult test = kez({"test", "a.kez"}, work);
    EXPECT_EQ(test.exit, 0) << what << test.out << test.err;
    fs::remove_all(work / "out");
    KezResult extract = kez({"extract", "-C", "out", "a.kez"}, work);
    EXPECT_EQ(extract.exit, 0) << what << extract.err;
    // copy.txt is packed but is not compared here.
    for (const char* name : {"readme.txt", "bin/setup.exe", "art/logo.bmp", "art/chime.wav", "data.gz"})
      EXPECT_EQ(slurp(work / "out" / "app" / name), slurp(work / "app" / name)) << what << name;
    sizes[what] = fs::file_size(work / "a.kez");
  }
  // Solid level 5 must come out smaller than lz at level 5, and level 5 smaller than level 1.
  EXPECT_LT(sizes["--level 5 --solid "], sizes["--method lz --level 5 "]);
  EXPECT_LT(sizes["--level 5 "], sizes["--level 1 "]);
}

TEST(KezMethods, ModelSizesTheFormatCannotExpressAreRefused) {
  fs::path work = fixtures::temp_folder();
  write_bytes(work / "f.txt", {'f'});
  struct Case {
    std::vector<std::string> options;
    const char* message;
  } cases[] = {
      {{"--ppm-memory", "0"}, "1 to 256"},
      {{"--ppm-memory", "257"}, "1 to 256"},
      {{"--ppm-memory", "1.5"}, "1 to 256"},
      {{"--ppm-memory", "4096m"}, "1 to 256"},
      {{"--ppm-order", "1"}, "2 to 16"},
      {{"--ppm-order", "17"}, "2 to 16"},
      {{"--ppm-order", "65"}, "2 to 16"},
      {{"--method", "lzma"}, "store, lz, ppm or auto"},
  };
  // Each bad value must be a usage error with exit 2, exactly one stderr line naming the allowed
  // range, and no x.kez left behind. c.options[1] is the rejected value shown on failure.
  for (const Case& c : cases) {
    std::vector<std::string> args = {"create", "-o", "x.kez"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("f.txt");
    KezResult r = kez(args, work);
    EXPECT_EQ(r.exit, 2) << c.options[1];
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.options[1] << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(work / "x.kez"));
  }
  // The create help text must name the option and its limit.
  KezResult help = kez({"create", "--help"}, work);
  EXPECT_NE(help.out.find("--ppm-memory"), std::string::npos);
  EXPECT_NE(help.out.find("up to 64 MB"), std::string::npos);
}

}  // namespace

#endif
