/*
 * Reads glibc's heap counters and tells from the environment whether its per-thread cache blurs
 * them.
 */
#include "tests/support/host_heap.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>

bool qnl_heap_exact(void)
{
    const char *tunables = getenv("GLIBC_TUNABLES");
    return tunables && strstr(tunables, "glibc.malloc.tcache_count=0");
}

size_t qnl_heap_in_use(void)
{
    // Blocks obtained directly through mmap are counted in hblkhd, not in uordblks.
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}
