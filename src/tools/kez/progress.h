// The progress line of kez on a terminal: bytes done of the total, percent, rate and time
// left on one line of stderr, redrawn in place at most four times a second; nothing when
// stderr is not a terminal or the command is quiet.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class ProgressLine {
 public:
  // verb names the work ("packing", "extracting", "testing").
  ProgressLine(const char* verb, uint64_t total, bool quiet);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Redraws the line when enough time has passed since the last drawing.
  void update(uint64_t done);
  void set_total(uint64_t total) { total_ = total; }
  // Takes the line away until the next update (another line is about to be written).
  void clear();
  // Clears the line and, when the line is shown, prints summary in its place.
  void finish(const std::string& summary);

  bool shown() const { return shown_; }
  double seconds() const;

 private:
  void draw(uint64_t done);
  std::string verb_;
  uint64_t total_;
  bool shown_;
  bool drawn_ = false;
  size_t width_ = 0;
  std::chrono::steady_clock::time_point start_, last_;
};

// "12.3 MB", "512 KB", "999 B".
std::string byte_text(uint64_t bytes);
// "packed 1.2 GB into 300.1 MB (25.0%) in 1:02" and the like: the ratio of out to in.
std::string ratio_text(uint64_t in, uint64_t out);
std::string duration_text(double seconds);
// True when stderr is a terminal.
bool stderr_is_terminal();
