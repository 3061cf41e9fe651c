// The handler of every word of a procedure's checked code, with frequent
// instruction sequences fused into one handler at their first word.
// Private to the interpreter.
#pragma once

#include <cstdint>

#include "runtime/vm_dispatch.h"

// handlers: words + 1 entries (the code and its closing END). starts: the
// loader's map of instruction starts. Words that are no instruction start
// get H_invalid.
void vm_fuse_code(const uint32_t *code, uint32_t words, const uint8_t *starts, uint32_t private_size,
                  uint16_t *handlers);
