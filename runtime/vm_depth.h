// The evaluation-stack depth of every instruction of a procedure's checked
// code, worked out once at load. Private to the interpreter.
//
// A procedure is proven when every path from its start (and from its exit
// handler, entered with an empty stack) reaches each instruction with one
// depth, no instruction takes more words than the stack holds there, and no
// depth exceeds the room of a process's stack. A process of a proven
// procedure whose stack depth at a position equals the proven depth there
// runs without per-instruction stack checks until the next full check.
#pragma once

#include <cstdint>

#include "runtime/dcb.h"
#include "runtime/instances.h"

// Words of a process's stack its instructions may use (word 0 is its size).
constexpr int32_t VM_STACK_ROOM = STACK_WORDS - 1;

struct vm_callee_params {
    const PROCDEF *procs; // the program's procedures (CALL, PROCESS)
    int32_t proc_count;
    // The parameters of the system function of each code (SYSCALL,
    // SYSPROC), DCB_SYSPROC_CODE_MAX + 1 entries (vm_sysproc_params).
    const int32_t *sysproc_params;
};

// depths: words + 1 entries, -1 where no depth is proven. Returns the
// greatest depth, or -1 (all of depths -1) when the procedure is not proven.
int32_t vm_stack_depths(const uint32_t *code, uint32_t words, const uint8_t *starts, uint32_t exitcode,
                        const vm_callee_params &callees, int16_t *depths);
