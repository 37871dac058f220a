/*
 * Draws a single progress line on stderr for kez, rewritten in place with a carriage return, plus
 * helpers that format byte counts, durations and ratios. A ProgressLine draws only when not quiet
 * and stderr is a terminal. update limits redraws to one per quarter second, draw pads over the
 * previous text, and finish or the destructor erases the line and may print a summary, after which
 * nothing is drawn.
 */
#include "tools/kez/progress.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr double kRedrawSeconds = 0.25;

double since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

bool stderr_is_terminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(2) != 0;
#endif
}

std::string byte_text(uint64_t bytes) {
  char b[32];
  // Below 1024 it prints whole bytes, then units of 1024: 1536 gives 1.5 KB, 3221225472 gives 3.00
  // GB.
  if (bytes < 1024) std::snprintf(b, sizeof b, "%llu B", static_cast<unsigned long long>(bytes));
  else if (bytes < (uint64_t(1) << 20)) std::snprintf(b, sizeof b, "%.1f KB", bytes / 1024.0);
  else if (bytes < (uint64_t(1) << 30)) std::snprintf(b, sizeof b, "%.1f MB", bytes / 1048576.0);
  else std::snprintf(b, sizeof b, "%.2f GB", bytes / 1073741824.0);
  return b;
}

std::string duration_text(double seconds) {
  char b[32];
  if (seconds < 60) {
    std::snprintf(b, sizeof b, "%.1f s", seconds);
  } else {
    // Past a minute it rounds to whole seconds: 3725.4 gives 3725, shown as 1:02:05.
    unsigned long s = static_cast<unsigned long>(seconds + 0.5);
    if (s < 3600) std::snprintf(b, sizeof b, "%lu:%02lu", s / 60, s % 60);
    else std::snprintf(b, sizeof b, "%lu:%02lu:%02lu", s / 3600, s / 60 % 60, s % 60);
  }
  return b;
}

std::string ratio_text(uint64_t in, uint64_t out) {
  char b[32];
  // A zero input gives a dash instead of a division by zero.
  if (in == 0) return "-";
  std::snprintf(b, sizeof b, "%.1f%%", 100.0 * static_cast<double>(out) / static_cast<double>(in));
  return b;
}

ProgressLine::ProgressLine(const char* verb, uint64_t total, bool quiet)
    : verb_(verb), total_(total), shown_(!quiet && stderr_is_terminal()) {
  start_ = last_ = std::chrono::steady_clock::now();
}

ProgressLine::~ProgressLine() {
  if (drawn_) finish(std::string());
}

double ProgressLine::seconds() const { return since(start_); }

void ProgressLine::update(uint64_t done) {
  if (!shown_) return;
  // The first draw happens at once; later ones wait until a quarter second has passed since the
  // last.
  if (drawn_ && since(last_) < kRedrawSeconds) return;
  last_ = std::chrono::steady_clock::now();
  draw(done);
}

void ProgressLine::draw(uint64_t done) {
  if (done > total_) done = total_;
  double t = since(start_);
  double rate = t > 0 ? static_cast<double>(done) / t : 0;
  int percent = total_ ? static_cast<int>(100.0 * static_cast<double>(done) / static_cast<double>(total_)) : 0;
  std::string line = "kez: " + verb_ + " " + byte_text(done) + " of " + byte_text(total_);
  char b[96];
  std::snprintf(b, sizeof b, "  %3d%%  %s/s", percent, byte_text(static_cast<uint64_t>(rate)).c_str());
  line += b;
  // The time left assumes the average rate so far holds.
  if (rate > 0 && done < total_) line += "  " + duration_text(static_cast<double>(total_ - done) / rate) + " left";
  size_t length = line.size();
  // Padding to the previous width lets a shorter line cover every old character after the carriage
  // return.
  if (length < width_) line.append(width_ - length, ' ');
  width_ = length;
  std::fprintf(stderr, "\r%s", line.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressLine::clear() {
  if (!drawn_) return;
  std::fprintf(stderr, "\r%s\r", std::string(width_, ' ').c_str());
  drawn_ = false;
  width_ = 0;
}

void ProgressLine::finish(const std::string& summary) {
  if (!shown_) return;
  clear();
  if (!summary.empty()) std::fprintf(stderr, "kez: %s\n", summary.c_str());
  std::fflush(stderr);
  // Later updates and the destructor then draw nothing.
  shown_ = false;
}
