// Runtime state shared by the interpreter, the scheduler, the host and the
// modules, and the one way the runtime ends the process.
#pragma once

#include <cstdint>
#include <cstdio>

// must_exit and debug are read at every run: direct addressing inside the library.
#define QNL_RUNTIME_HIDDEN __attribute__((visibility("hidden")))
extern QNL_RUNTIME_HIDDEN int32_t must_exit; // exit request, tested before every instruction
extern int32_t exit_value;                   // what the scheduler returns
extern int32_t frame_completed;              // 1 from the close of a frame to the next frame's first pass
extern QNL_RUNTIME_HIDDEN int32_t debug;     // debug level; 0 when the program has no source files

// Ends the run with the given status after flushing the standard streams.
// Every fatal runtime error goes through here. Inside a frontend the host
// takes over (it ends the game, not the frontend's process); elsewhere the
// process exits.
[[noreturn]] void qnl_fatal_exit(int status);

// Writes the formatted message to the stream, keeps it for the host's log and
// ends the run as qnl_fatal_exit does.
[[noreturn]] void qnl_fatal(int status, FILE *stream, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Brings every runtime global back to its start state at the end of a run
// (before the allocator is cleaned up): program, files, strings, processes,
// the module registry and its hook lists, the debugger's requests.
void runtime_release(void);
