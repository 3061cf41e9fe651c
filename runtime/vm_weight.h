// What a pass through a procedure's code can cost before it reaches a
// counted point, worked out once at load. Private to the interpreter.
//
// A pass is the code a process runs between two counted points: it starts
// at a run's start (a call, or a resume after FRAME), after a backward jump
// or local call, or at the exit handler, and it goes forward only (a
// backward jump counts and starts the next pass). Calls and system
// functions inside it do not end it: the caller goes on with its pass once
// they return. So a pass is a forward path through the code, and its length
// is at most the code's.
//
// The weight of a procedure is its longest pass in VM_WEIGHT_STEP
// instructions, at least 1 and at most VM_WEIGHT_MAX. The counted points of
// its passes (making one of its processes, its backward jumps, a resume)
// count its weight where a procedure of short passes counts 1.
#pragma once

#include <cstdint>

// Instructions a pass of weight 1 may run.
constexpr uint32_t VM_WEIGHT_STEP = 1 << 10;
// The weight at which a pass alone spends a whole time slice.
constexpr int32_t VM_WEIGHT_MAX = 1 << 12;

// Instructions of the longest pass through words of checked code and its
// closing END (starts: its instruction-start map).
uint32_t vm_longest_pass(const uint32_t *code, uint32_t words, const uint8_t *starts);
// The weight of a procedure whose longest pass runs that many instructions.
constexpr int32_t vm_weight_of(uint32_t longest)
{
    const uint32_t w = longest / VM_WEIGHT_STEP + (longest % VM_WEIGHT_STEP != 0);
    return w < 1 ? 1 : w > (uint32_t)VM_WEIGHT_MAX ? VM_WEIGHT_MAX : (int32_t)w;
}
