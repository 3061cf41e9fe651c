// The system's pages under the range: the granule the kernel gives pages
// back in (4, 16 or 64 KiB; never less than the map's page), and the only
// two ways the allocator gives memory back.
#include "runtime/alloc.h"
#include "runtime/alloc_internal.h"

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace qnl_alloc
{

uint32_t granule_override = 0;
uint32_t sys_page = 0;

static int discard_system(void *addr, size_t len)
{
    return madvise(addr, len, MADV_DONTNEED);
}

int (*discard_hook)(void *addr, size_t len) = discard_system;

void granule_setup(void)
{
    long system = sysconf(_SC_PAGESIZE);
    uint32_t g = page_bytes;
    if (system > (long)g && system <= (long)range_tail && !(system & (system - 1))) g = (uint32_t)system;
    if (granule_override > g && granule_override <= range_tail && !(granule_override & (granule_override - 1)))
        g = granule_override;
    sys_page = g;
}

static uint8_t *round_up(uint8_t *p)
{
    return (uint8_t *)(((uintptr_t)p + sys_page - 1) & ~(uintptr_t)(sys_page - 1));
}

static uint8_t *round_down(uint8_t *p)
{
    return (uint8_t *)((uintptr_t)p & ~(uintptr_t)(sys_page - 1));
}

void pages_discard(uint8_t *p, size_t len)
{
    uint8_t *lo = round_up(p), *hi = round_down(p + len);
    if (hi > lo) discard_hook(lo, (size_t)(hi - lo));
}

void pages_clear(uint8_t *p, size_t len)
{
    uint8_t *lo = round_up(p), *hi = round_down(p + len);
    if (hi <= lo) {
        memset(p, 0, len);
        return;
    }
    memset(p, 0, (size_t)(lo - p));
    if (discard_hook(lo, (size_t)(hi - lo)) != 0) memset(lo, 0, (size_t)(hi - lo));
    memset(hi, 0, (size_t)(p + len - hi));
}

} // namespace qnl_alloc
