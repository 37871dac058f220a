// Console user interface of the command-line tools and the tests: the log goes to
// stderr; prompts take their answers from the file named by QUILLO_ANSWERS (one line
// per prompt, in order) or, when stdin is a terminal, from the terminal; otherwise a
// prompt counts as cancelled.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "app/run_state.h"
#include "platform/system.h"
#include "platform/text.h"
#include "ui/catalogue.h"
#include "ui/console/console_hooks.h"
#include "ui/ui.h"

namespace {

// The QUILLO_ANSWERS file is opened at most once. Later calls return the same handle, or null, and
// it is never closed.
FILE* answers_file() {
  static bool opened = false;
  static FILE* f = nullptr;
  if (!opened) {
    opened = true;
    const char* name = getenv("QUILLO_ANSWERS");
    if (name && *name) f = fopen(name, "r");
  }
  return f;
}

// The next answer line without its line end; false when there is none.
bool next_answer(const char* question, char* buffer, int size) {
  // An answers file takes the place of the terminal. Once the file is used up, prompts fail and do
  // not fall back to the terminal. The question is printed only when the terminal is read.
  FILE* f = answers_file();
  if (!f) {
    if (!isatty(0)) return false;
    fprintf(stderr, "%s ", question);
    fflush(stderr);
    f = stdin;
  }
  if (!fgets(buffer, size, f)) return false;
  size_t n = strlen(buffer);
  while (n && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r')) buffer[--n] = 0;
  return true;
}

// When QUILLO_SFX_LOG names a file, every log line is appended to it, quiet lines included.
FILE* log_copy() {
  static bool opened = false;
  static FILE* f = nullptr;
  if (!opened) {
    opened = true;
    const char* name = getenv("QUILLO_SFX_LOG");
    if (name && *name) f = fopen(name, "a");
  }
  return f;
}

}  // namespace

bool console_quiet = false;

void log_pane_append(const char* text, bool emphasised) {
  // Lines are collected and written at most every 100 ms: one system call per line would
  // cost more than extracting a small file.
  static bool buffered = false;
  static uint32_t last_flush = 0;
  if (!buffered) {
    buffered = true;
    setvbuf(stderr, nullptr, _IOFBF, 1 << 16);
    last_flush = tick_count();
  }
  run_state.log_pane_in_use = true;
  // In quiet mode a plain line goes only to the log copy. Emphasised lines are still written, with
  // a "! " prefix.
  if (console_quiet && !emphasised) {
    if (FILE* f = log_copy()) fprintf(f, "%s\n", text);
    return;
  }
  if (console_line_hook) console_line_hook();
  fprintf(stderr, "%s%s\n", emphasised ? "! " : "", text);
  // Emphasised lines are flushed at once, plain lines only after more than 100 ticks since the
  // last flush. The unsigned subtraction keeps the difference right when the tick counter wraps.
  if (emphasised || static_cast<uint32_t>(tick_count() - last_flush) > 100) {
    fflush(stderr);
    last_flush = tick_count();
  }
  if (FILE* f = log_copy()) {
    fprintf(f, "%s\n", text);
    fflush(f);
  }
}

void (*console_pump_hook)() = nullptr;

// Both pump functions only call the hook, so a test sees each of them as one chance to act.
void pump_one_message() {
  if (console_pump_hook) console_pump_hook();
}
void pump_pending_messages() {
  if (console_pump_hook) console_pump_hook();
}
void (*console_progress_hook)(uint64_t, uint64_t) = nullptr;
void (*console_line_hook)() = nullptr;

void show_progress(uint64_t total, uint64_t done) {
  if (console_progress_hook) console_progress_hook(total, done);
}

bool show_retry_box(const char* text, const char* caption) {
  fprintf(stderr, "%s: %s\n", caption, text);
  char answer[64];
  // Any answer that starts with r or R means retry. A missing answer cancels.
  if (!next_answer("[r]etry or [c]ancel?", answer, sizeof(answer))) return false;
  return answer[0] == 'r' || answer[0] == 'R';
}

// Sets the state a closed window would leave, without waiting for anything.
void wait_for_close() {
  run_state.extraction_finished = true;
  run_state.extraction_running = false;
  run_state.waiting_for_close = true;
  run_state.user_break = 2;
}

int load_resource_string(int id, char* buffer, int size) {
  // When QUILLO_MESSAGES_ZH is set, to any value, the table's first text is used; otherwise the
  // English one. An unknown id gives an empty string.
  const char* text = getenv("QUILLO_MESSAGES_ZH") ? string_table_text(id) : string_table_english(id);
  copy_bounded(buffer, text ? text : "", static_cast<size_t>(size));
  return static_cast<int>(strlen(buffer));
}

bool has_dialog_resource(const char*) { return false; }

int run_password_dialog(int kind, const char* file_name, char* typed, int size) {
  char answer[kPasswordSize + 8];
  char question[kPathSize + 32];
  snprintf(question, sizeof(question), "Password for %s:", kind == 2 ? "the archive" : file_name);
  if (!next_answer(question, answer, sizeof(answer))) return 0;
  // The answer is cut to kPasswordSize - 1 bytes before it is copied out. A missing answer returns
  // 0.
  answer[kPasswordSize - 1] = 0;
  copy_bounded(typed, answer, static_cast<size_t>(size));
  return 1;
}

int run_next_volume_dialog(char* name) {
  char answer[kPathSize];
  char question[kPathSize + 48];
  snprintf(question, sizeof(question), "Next volume needed (%s), name or empty to cancel:", name);
  if (!next_answer(question, answer, sizeof(answer)) || !answer[0]) return 0;
  // An empty answer cancels, and "." keeps the proposed name.
  if (strcmp(answer, ".") != 0) copy_bounded(name, answer, kPathSize);
  return 1;
}

int run_replace_dialog(const char* file_name, int64_t, uint32_t) {
  char answer[kPathSize];
  char question[kPathSize + 80];
  snprintf(question, sizeof(question), "%s exists: [y]es, [n]o, [a]ll, [r]ename, n[o]ne, [c]ancel?", file_name);
  // Returns 1 for yes, 2 for no, 3 for all, 4 for rename, 6 for none and 5 for cancel. A missing
  // answer or any other first letter counts as cancel.
  if (!next_answer(question, answer, sizeof(answer))) return 5;
  switch (answer[0]) {
    case 'y': case 'Y': return 1;
    case 'n': case 'N': return 2;
    case 'a': case 'A': return 3;
    case 'r': case 'R': return 4;
    case 'o': case 'O': return 6;
    default: return 5;
  }
}

int run_rename_dialog(char* name) {
  char answer[kPathSize];
  if (!next_answer("New name:", answer, sizeof(answer)) || !answer[0]) return 0;
  // The new name is cut to its first 79 bytes.
  answer[79] = 0;
  copy_bounded(name, answer, kPathSize);
  return 1;
}
