#include "runtime/alloc.h"
#include "runtime/alloc_internal.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>

uint8_t *allocated_chunk = nullptr;
uint64_t reseved_address_space = 0x100000000ull;

namespace qnl_alloc
{

// The range outlives the library: it is never unmapped, and a copy of the
// library loaded later into the same process finds it again by the anchor
// in the system page just past its end (which no script pointer reaches),
// so no load costs address space. The anchor names its owner: a range claimed by
// a library that is still loaded is never taken by another one.
struct range_anchor {
    uint64_t magic;
    uint64_t base;
    std::atomic<uintptr_t> owner; // an address inside the owning library; 0 free
    uint64_t check;               // base ^ magic
};
static constexpr uint64_t anchor_magic = 0x51A110C8A2C4012Dull;
static constexpr size_t range_align = range_tail;
// Mappings larger than this (the sanitizer's shadow) are not searched.
static constexpr uint64_t largest_searched = uint64_t(64) << 30;
static range_anchor *anchor = nullptr;
static const char owner_token = 0;

static range_anchor *anchor_of(uintptr_t start)
{
    return (range_anchor *)(start + reseved_address_space);
}

// Reads a page of another mapping, which may be the sanitizer's own.
__attribute__((no_sanitize("address"))) static bool anchor_valid(const range_anchor *a, uintptr_t start)
{
    return a->magic == anchor_magic && a->base == start && a->check == (start ^ anchor_magic);
}

// Looks through the process's read-write anonymous mappings for a page on
// an aligned boundary that holds a free anchor; claims it.
static uintptr_t find_free_range(size_t anchor_page)
{
    FILE *maps = fopen("/proc/self/maps", "r");
    if (!maps) return 0;
    char line[512];
    uintptr_t found = 0;
    while (!found && fgets(line, sizeof line, maps)) {
        unsigned long lo, hi, inode = 1;
        char perms[8] = {};
        if (sscanf(line, "%lx-%lx %7s %*s %*s %lu", &lo, &hi, perms, &inode) != 4) continue;
        if (inode != 0 || strncmp(perms, "rw", 2) != 0 || hi - lo > largest_searched) continue;
        uintptr_t p = (lo + range_align - 1) & ~(uintptr_t)(range_align - 1);
        for (; !found && p + anchor_page <= hi; p += range_align) {
            if (p < reseved_address_space) continue;
            uintptr_t start = p - reseved_address_space;
            range_anchor *a = (range_anchor *)p;
            if (!anchor_valid(a, start)) continue;
            uintptr_t free_owner = 0;
            if (a->owner.compare_exchange_strong(free_owner, (uintptr_t)&owner_token)) found = start;
        }
    }
    fclose(maps);
    return found;
}

// The range: 4 GiB of address space, aligned, mapped once per process,
// readable and writable throughout, so that no access a script makes inside
// it can fault (pages never touched cost nothing); the anchor page follows.
static uintptr_t reserve_new_range(size_t anchor_page)
{
    size_t span = size_t(reseved_address_space) + range_align + anchor_page;
    void *raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED) return 0;
    uintptr_t start = ((uintptr_t)raw + range_align - 1) & ~(uintptr_t)(range_align - 1);
    uintptr_t end = start + reseved_address_space + anchor_page;
    if (start > (uintptr_t)raw) munmap(raw, start - (uintptr_t)raw);
    if ((uintptr_t)raw + span > end) munmap((void *)end, (uintptr_t)raw + span - end);
    range_anchor *a = anchor_of(start);
    a->magic = anchor_magic;
    a->base = start;
    a->owner.store((uintptr_t)&owner_token);
    a->check = start ^ anchor_magic;
    return start;
}

bool range_reserve(void)
{
    granule_setup();
    size_t anchor_page = sys_page;
    uintptr_t start = find_free_range(anchor_page);
    if (start) {
        // Whatever the last owner left: fresh pages that cost nothing.
        void *range = mmap((void *)start, reseved_address_space, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
        if (range == MAP_FAILED) {
            anchor_of(start)->owner.store(0);
            return false;
        }
    } else {
        start = reserve_new_range(anchor_page);
        if (!start) return false;
    }
    anchor = anchor_of(start);
    allocated_chunk = (uint8_t *)start;
    return true;
}

// The library leaves the process: the range is free for the next copy.
__attribute__((destructor)) static void release_range(void)
{
    if (anchor) anchor->owner.store(0);
}

} // namespace qnl_alloc
