// Hooks of the console user interface for tests: called where the module's dialog
// would handle window messages, so a test can press Cancel in the middle of a run.
#pragma once

#include <cstdint>

extern void (*console_pump_hook)();

// Plain log lines (progress) are not shown; error lines still are.
extern bool console_quiet;

// Where the module's dialog moves its progress bar: the archive's size and the bytes read
// so far. Null: nothing is shown.
extern void (*console_progress_hook)(uint64_t total, uint64_t done);
// Called before a line is written to stderr (a progress line can make room for it).
extern void (*console_line_hook)();
