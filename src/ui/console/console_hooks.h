// Hooks of the console user interface for tests: called where the module's dialog
// would handle window messages, so a test can press Cancel in the middle of a run.
#pragma once

#include <cstdint>

extern void (*console_pump_hook)();

// Plain log lines (progress) are not shown; error lines still are.
extern bool console_quiet;

// Nothing is written at all (a second look at an archive whose messages were already
// shown).
extern bool console_muted;

// Backslashes in log lines are written as "/" (the paths of kez on Linux).
extern bool console_slashes;

// When set, called for every error line: may write a text to append to it (the reason of
// a failed file operation, for kez), or leave suffix empty.
extern void (*console_error_suffix)(const char* line, char* suffix, int size);

// Where the module's dialog moves its progress bar: the archive's size and the bytes read
// so far. Null: nothing is shown.
extern void (*console_progress_hook)(uint64_t total, uint64_t done);
// Called before a line is written to stderr (a progress line can make room for it).
extern void (*console_line_hook)();
