#pragma once
// The host heap's bytes in use, as the C library counts them.
//
// The C library's per-thread cache keeps up to a few hundred freed blocks
// counted as used, and what it holds drifts from run to run, so a flat heap
// can look as if it grew by kilobytes. Tests that measure run with the cache
// off: ctest starts them with GLIBC_TUNABLES=glibc.malloc.tcache_count=0.
#include <cstddef>

// True when the count is exact: the cache is off.
bool qnl_heap_exact(void);
size_t qnl_heap_in_use(void);
