// Running an extraction from a test: the job as the packer's extract command builds it,
// with the log captured and split into error lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/report.h"
#include "archive_fixtures.h"
#include "extract/extraction.h"
#include "platform/memory.h"
#include "platform/system.h"
#include "platform/text.h"
#include "ui/catalogue.h"

namespace extract_support {

namespace fs = std::filesystem;

struct RunResult {
  int exit = 0;
  std::string log;
  std::vector<std::string> errors;  // error lines, without the marker
  uint32_t error_lines = 0;
  int user_break = 0;
};

inline void reset_run_state() {
  run_state.user_break = 0;
  run_state.error_lines = 0;
  run_state.password[0] = 0;
  run_state.typed_password[0] = 0;
  run_state.overwrite_all = false;
  run_state.skip_all_existing = false;
  reset_exit_status();
}

// A destination as the core writes paths: backslashes separate the folders.
inline std::string core_destination(const fs::path& dest) {
  std::string d = dest.string();
  for (char& c : d)
    if (c == '/') c = '\\';
  return d + "\\";
}

// The job of the packer's extract command over archive into dest, run as it is.
inline void run_extraction_into(const std::string& archive, const fs::path& dest, char command = 'X') {
  fill_lead_byte_table();
  ExtractionJob job;
  job.command[0] = command;
  add_name(job.include_masks, "*", nullptr);
  add_name(job.archive_names, archive.c_str(), nullptr);
  copy_bounded(job.destination, core_destination(dest).c_str(), sizeof(job.destination));
  run_extraction(job);
}

// Runs the job over archive into dest with the log captured. The run state set by the
// caller before (password, overwrite mode) is kept for the run and reset after it.
inline RunResult extract_with(const std::string& archive, const fs::path& dest, char command = 'X') {
  ::testing::internal::CaptureStderr();
  run_extraction_into(archive, dest, command);
  RunResult r;
  r.log = ::testing::internal::GetCapturedStderr();
  r.exit = exit_code();
  r.error_lines = static_cast<uint32_t>(run_state.error_lines);
  r.user_break = run_state.user_break;
  std::istringstream in(r.log);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("! ", 0) == 0) r.errors.push_back(line.substr(2));
  reset_run_state();
  return r;
}

inline RunResult extract(const std::string& archive, const fs::path& dest, char command = 'X') {
  reset_run_state();
  return extract_with(archive, dest, command);
}

// A fresh folder whose name does not depend on what ran before in the process: a death
// test's child runs the test body again, alone, and must reach the same folders.
inline fs::path fixed_folder(const std::string& name) {
  fs::path p = fs::temp_directory_path() / ("quillo_fixed_" + name);
  std::error_code ec;
  fs::remove_all(p, ec);
  fs::create_directories(p);
  return p;
}

// The console takes prompt answers from this file, one line each, opened at the first
// prompt of the process (so only a fresh process, such as a death test's, can change it).
// An empty file refuses every prompt.
inline void use_answers(const std::string& file) {
#ifdef _WIN32
  _putenv_s("QUILLO_ANSWERS", file.c_str());
#else
  setenv("QUILLO_ANSWERS", file.c_str(), 1);
#endif
}

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text of message id formatted with one argument, as the log shows it.
inline std::string message(int id, const std::string& arg = "") {
  char buffer[1024];
  format_text(buffer, sizeof(buffer), message_text(id), arg.c_str());
  return buffer;
}

inline fixtures::Bytes stored(const std::string& name, const std::string& data, uint16_t extra_flags = 0) {
  fixtures::Entry e;
  e.name = name;
  e.data.assign(data.begin(), data.end());
  e.flags = static_cast<uint16_t>(0x8000 | extra_flags);
  return fixtures::file_block(e);
}

inline std::string archive_file(const std::vector<fixtures::Bytes>& blocks, uint16_t main_flags = 0) {
  fixtures::Bytes a = fixtures::archive_of(blocks, main_flags);
  fixtures::append(a, fixtures::end_block());
  return fixtures::write_temp(a);
}

}  // namespace extract_support
