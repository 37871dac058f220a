// What every fuzz target of the core shares: a heap that counts and can reclaim what a
// run allocated (the memory bound), a way back from the fatal-error exit, a guard on the
// paths the platform layer writes (no write outside the destination), and a scratch
// folder per process.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Bytes the current run holds (through mem_alloc and new), and their peak.
size_t live_bytes();
size_t peak_bytes();

// Starts a run: later allocations are the run's, the peak restarts. Holding more than
// kMemoryBound at once traps.
void begin_run();
// Frees what the run left allocated (after a fatal exit skipped its destructors).
void release_run();

// The largest a run may hold at once: the 4 MB window and its slack, the largest PPM
// arena a stream can ask for, the filter machine, and room for the buffers and tables
// of the reader, the pipe and the decoders.
constexpr size_t kMemoryBound = (4u << 20) + (256u << 20) + (2u << 20) + (8u << 20);

// Runs `body` as a run (begin_run). A fatal error (fatal_error, exit_process) inside it
// comes back here instead of ending the process; true when it did, and the run's
// allocations are released then. The body must not hand heap objects it made to the
// caller.
bool runs_to_fatal_exit(void (*body)(void*), void* context);

// Writes (creating, deleting, renaming, changing attributes or times) are allowed only
// below this folder while it is set; any other traps. Empty: no guard.
void guard_writes_below(const std::string& folder);

// A fresh folder of this process in the system's temporary folder (made once).
const std::string& scratch_folder();
// Calls visit(path, is_folder) for every entry below a folder, a folder before what it
// holds; symbolic links count as files.
void for_each_entry(const std::string& folder, void (*visit)(void* context, const std::string& path, bool is_folder),
                    void* context);
// Removes everything inside a folder (not the folder itself).
void empty_folder(const std::string& folder);
// Writes bytes to a file, replacing it.
void write_file(const std::string& path, const uint8_t* data, size_t size);
// Every regular file or folder below `folder` whose path does not start with one of the
// allowed prefixes traps; so does a symbolic link.
void check_tree(const std::string& folder, const std::string& allowed_a, const std::string& allowed_b);

// Resets the process-wide run state between inputs (exit code, break flag, password).
void reset_run_state();

// Traps with a short reason on stderr.
[[noreturn]] void fail(const char* why);

}  // namespace fuzz
