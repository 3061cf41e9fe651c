// What a pass through a procedure's code can cost before it reaches a
// counted point, worked out once at load. Private to the interpreter.
//
// A pass is the code a process runs from a run's start (a call, or a resume
// after FRAME), from a backward jump's target, a local call's target or the
// exit handler, going forward only: a backward jump starts the next pass.
// Calls and system functions inside it do not end it (the caller goes on
// with its pass once they return), FRAME and the end of the run do. So a
// pass is a forward path through the code, at most as long as the code.
//
// The weight of a procedure is its longest pass in VM_WEIGHT_STEP
// instructions, at least 1 and at most VM_WEIGHT_MAX. A procedure of weight
// above 1 counts its weight in processes made (vm.h) at every start of a
// pass: its threaded code starts each pass-start position with a handler
// that counts, and its resumed runs count on their way in. A procedure of
// short passes counts nothing more than before.
#pragma once

#include <cstdint>

#include "runtime/vm.h"
#include "runtime/work.h"

// Instructions a pass of weight 1 may run.
constexpr uint32_t VM_WEIGHT_STEP = 1 << 10;
// The weight at which a pass alone spends the whole work budget.
constexpr int32_t VM_WEIGHT_MAX = WORK_UNITS / VM_PROCESS_UNITS;

// Instructions of the longest pass through words of checked code and its
// closing END (starts: its instruction-start map).
uint32_t vm_longest_pass(const uint32_t *code, uint32_t words, const uint8_t *starts);
// The weight of a procedure whose longest pass runs that many instructions.
constexpr int32_t vm_weight_of(uint32_t longest)
{
    const uint32_t w = longest / VM_WEIGHT_STEP + (longest % VM_WEIGHT_STEP != 0);
    return w < 1 ? 1 : w > (uint32_t)VM_WEIGHT_MAX ? VM_WEIGHT_MAX : (int32_t)w;
}
// Sets marks[p] (words + 1 entries, cleared by the caller) at every position
// where a pass starts inside a run: the first word, the target of every
// backward jump and local call, the exit handlers.
void vm_pass_starts(const uint32_t *code, uint32_t words, uint32_t exitcode, uint8_t *marks);
