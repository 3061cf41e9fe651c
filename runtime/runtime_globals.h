// Runtime state shared by the interpreter, the scheduler, the host and the
// modules, and the one way the runtime ends the process.
#pragma once

#include <cstdint>

extern int32_t must_exit;       // exit request, tested before every instruction
extern int32_t exit_value;      // what the scheduler returns
extern int32_t frame_completed; // 1 from the close of a frame to the next frame's first pass
extern int32_t debug;           // debug level; 0 when the program has no source files

// Ends the process with the given status after flushing the standard streams.
// Every fatal runtime error goes through here.
[[noreturn]] void qnl_fatal_exit(int status);
