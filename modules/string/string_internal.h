// Shared parts of mod_string.
#pragma once

#include <cstdint>

#include "runtime/sysfunc.h"

// Longest padding and most decimals a script may ask for (1 MiB of text);
// a call asking for more is refused.
constexpr int32_t STRING_WIDTH_MAX = 1 << 20;

// STRING_BUFFER, STRING_ALLOC and STRING_RELEASE (string_blocks.cpp).
qnl::Ptr<char> modstring_get_buffer(qnl::Str text);
qnl::Ptr<int32_t> modstring_string_alloc(void);
qnl::Ptr<int32_t> modstring_string_alloc2(qnl::Str text);
int32_t modstring_string_release(qnl::Ptr<uint32_t> var);
// Module start and end: the made buffers are forgotten (at the end their
// uses and blocks are given back first).
void modstring_blocks_initialize(void);
void modstring_blocks_finalize(void);
