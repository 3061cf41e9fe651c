// The scheduler and the runtime's entry and exit steps.
//
// instance_go_all runs frame after frame: passes over the processes in
// priority order until a pass runs none, then the frame close, then the
// modules' handler hooks (the frame drawing hook hands control to the host).
// It returns exit_value when no process is left or must_exit is set.
#pragma once

#include <cstdint>

// Word offsets of the predefined globals the runtime fills in.
enum {
    GLOBAL_ARGC = 0,     // argument count
    GLOBAL_ARGV = 1,     // words 1 .. 32: argument strings
    GLOBAL_OS_ID = 34,   // operating-system id
    GLOBAL_ARGV_MAX = 32 // arguments stored
};

int32_t instance_go_all(void);

// Closes a frame: saved statuses, frame percentages, moved priorities.
void instance_frame_close(void);

// Stores the arguments and the operating-system id ("OS_ID", else 1) in the
// predefined globals and builds the cosine table.
void qnlrtm_entry(int argc, char *argv[]);
// Asks the host to end (it returns when the host resumes the engine for the
// last time), then runs the modules' finalisers. The value is not used.
void qnlrtm_exit(int value);
