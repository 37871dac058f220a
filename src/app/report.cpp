/*
 * Turns every failure into a log line and an exit code: formatted text goes to the log pane, error
 * lines are counted in run_state.error_lines, and codes are merged into run_state.exit_status by
 * the precedence in raise_exit_code. The read, write, close, seek and memory reports end the
 * process through fatal_error, which closes all disk files, waits for the window to close, logs an
 * unattended result and exits with the merged code, not necessarily the one passed. A static
 * initializer installs the file-error policy table and the out-of-memory handler built from these
 * reports. Long jobs call keep_ui_alive to pump messages and to end the process once a break is
 * set.
 */
#include "app/report.h"

#include <cstdarg>
#include <cstring>

#include "platform/file.h"
#include "platform/memory.h"
#include "platform/system.h"
#include "platform/text.h"
#include "ui/catalogue.h"
#include "ui/ui.h"

// Warning and user break only replace success, fatal replaces success or warning, and every other
// code always overwrites: with 3 held, raising 2 keeps 3 while raising 5 gives 5; raises counts
// every call.
void raise_exit_code(int code) {
  ExitCode& s = run_state.exit_status;
  switch (code) {
    case kExitWarning:
    case kExitUserBreak:
      if (s.code == kExitSuccess) s.code = code;
      break;
    case kExitFatal:
      if (s.code == kExitSuccess || s.code == kExitWarning) s.code = code;
      break;
    default:
      s.code = code;
      break;
  }
  s.raises++;
}

void reset_exit_status() {
  run_state.exit_status.code = 0;
  run_state.exit_status.raises = 0;
}

int exit_code() { return run_state.exit_status.code; }

void report(const char* context, const char* format, ...) {
  (void)context;
  // context is ignored; nothing is written or counted during a break or for a null or empty
  // format.
  if (run_state.user_break || !format || !*format) return;
  LastErrorKeeper keep;
  char text[4096];
  va_list args;
  va_start(args, format);
  format_text_v(text, sizeof(text), format, args);
  va_end(args);
  log_pane_append(text, true);
  run_state.error_lines++;
}

void report_open_error(const char* archive, const char* name) { report(archive, message_text(109), name); }
void report_create_error(const char* archive, const char* name) { report(archive, message_text(110), name); }

void report_read_error(const char* name) {
  report(nullptr, message_text(117), name);
  fatal_error(kExitFatal);
}

void report_write_error(const char* name) {
  report(nullptr, message_text(116), name);
  fatal_error(kExitWrite);
}

void report_close_error(const char* name) {
  report(nullptr, message_text(118), name);
  fatal_error(kExitFatal);
}

void report_seek_error(const char* name) {
  report(nullptr, message_text(516), name);
  fatal_error(kExitFatal);
}

void report_memory_error() {
  report(nullptr, message_text(107));
  fatal_error(kExitMemory);
}

bool ask_write_retry(const char* name) {
  // Without a prompt the answer is no, so the caller goes on to report the write error.
  if (run_state.unattended) return false;  // nobody to make room: the write error stands
  LastErrorKeeper keep;
  char text[1024];
  format_text(text, sizeof(text), message_text(116), name);
  return show_retry_box(text, message_text(126));
}

namespace {

// The module's policy for failed file operations: open and create failures are
// reported (a create failure raises exit code 9), a failed write asks whether to try
// again and ends the process when not, every other failure ends it.
void file_open_failed(const char* name) { report_open_error(nullptr, name); }
void file_create_failed(const char* name) {
  raise_exit_code(kExitCreate);
  report_create_error(nullptr, name);
}
// Returns true only after the user agreed to retry; a refusal ends the process inside
// report_write_error.
bool file_retry_write(const char* name) {
  if (!ask_write_retry(name)) report_write_error(name);
  return true;
}

const FileErrorPolicy kReportingPolicy = {file_open_failed,  file_create_failed, report_read_error,
                                          file_retry_write,  report_close_error, report_seek_error};

}  // namespace

void install_error_policies() {
  set_file_error_policy(&kReportingPolicy);
  set_out_of_memory_handler(report_memory_error);
}

// Installed before anything runs, so every program built on the core (the module, kez,
// the tests) has it from the start.
[[maybe_unused]] static const bool policies_installed = (install_error_policies(), true);

// The order matters: the code is merged first, files are closed before the wait, and the
// unattended line then shows the code actually used for the exit.
void fatal_error(int code) {
  raise_exit_code(code);
  DiskFile::close_all();
  wait_for_close();
  log_unattended_result();
  exit_process(run_state.exit_status.code);
}

void log_unattended_result() {
  if (run_state.unattended) log_line(message_text(174), run_state.exit_status.code);
}

void log_line(const char* format, ...) {
  if (!format) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  format_text_v(text, sizeof(text), format, args);
  va_end(args);
  log_pane_append(text, false);
}

void log_error(const char* format, ...) {
  // A null format counts an error line without writing one; an empty format neither writes nor
  // counts.
  if (!format) {
    run_state.error_lines++;
    return;
  }
  if (!*format) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  format_text_v(text, sizeof(text), format, args);
  va_end(args);
  log_pane_append(text, true);
  run_state.error_lines++;
}

bool progress_line(const char* name, bool skipping) {
  // Message 102 for a skipped file, 101 otherwise; one message is pumped so a cancel can be seen.
  log_line(message_text(skipping ? 102 : 101), name);
  pump_one_message();
  return run_state.user_break == 0;
}

void keep_ui_alive() {
  // The first call only records the tick; later calls do nothing until more than 100 ticks have
  // passed since then, after which every call checks for a break and pumps messages.
  static bool started = false;
  static uint32_t first_tick = 0;
  if (!started) {
    started = true;
    first_tick = tick_count();
    return;
  }
  // Unsigned subtraction keeps the elapsed count right across a wrap of the tick counter.
  if (static_cast<uint32_t>(tick_count() - first_tick) <= 100) return;
  if (run_state.user_break) {
    raise_exit_code(kExitUserBreak);
    fatal_error(kExitUserBreak);
  }
  pump_pending_messages();
}
