// Inside the script-range allocator. Every record here lives in host memory
// (statics or the host heap), never in the range: a script may write any
// byte of the range without reaching the allocator's bookkeeping, and
// nothing the allocator decides comes from reading the range.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qnl_alloc
{

// The page map's page. The system's page (sys_page) may be larger: blocks
// start on map pages, and memory goes back to the system only in whole
// system pages that lie inside one block.
constexpr unsigned page_shift = 12;
constexpr uint32_t page_bytes = 1u << page_shift;
// The range's last 32 MiB are never handed out, so no block's script
// pointer wraps to 0; the range is aligned to the same size.
constexpr uint64_t range_tail = uint64_t(32) << 20;
constexpr uint32_t usable_pages = (uint32_t)((0x100000000ull - range_tail) >> page_shift);
// Nor its first 64 KiB: no block has a script pointer as small as a count.
constexpr uint32_t first_usable_page = 16;
constexpr uint32_t map_entries = 1u << 20;

// One entry per page of the range: what starts or lies there.
//   0                  nothing a free may name (free, or inside a large block)
//   tag_slab | id      a page of slab `id`
//   tag_large | pages  the first page of a large block of that many pages
constexpr uint32_t tag_mask = 3u << 30;
constexpr uint32_t tag_slab = 1u << 30;
constexpr uint32_t tag_large = 2u << 30;
constexpr uint32_t payload_mask = ~tag_mask;
extern std::atomic<uint32_t> page_map[map_entries];

// A lock for short sections that are rarely contended: spins briefly, then
// yields the processor.
struct spin_lock {
    std::atomic<bool> held{false};
    void lock()
    {
        if (!held.exchange(true, std::memory_order_acquire)) return;
        lock_slow();
    }
    void unlock() { held.store(false, std::memory_order_release); }
    void lock_slow();
};

struct lock_guard {
    spin_lock &l;
    explicit lock_guard(spin_lock &lock) : l(lock) { l.lock(); }
    ~lock_guard() { l.unlock(); }
    lock_guard(const lock_guard &) = delete;
    lock_guard &operator=(const lock_guard &) = delete;
};

// System pages (alloc_system.cpp). sys_page is the system's page size (a
// power of two, at least page_bytes), read by granule_setup when the range
// is set up; granule_override, when larger and a power of two, stands in
// for it (tests run the allocator as on a system with larger pages).
extern uint32_t granule_override;
extern uint32_t sys_page;
void granule_setup(void);
// Every range of whole system pages given back goes through discard_hook
// (madvise MADV_DONTNEED; 0 on success).
extern int (*discard_hook)(void *addr, size_t len);
// Gives back the whole system pages inside [p, p + len); the rest keeps
// what it holds.
void pages_discard(uint8_t *p, size_t len);
// Zeroes [p, p + len): the whole system pages inside are given back, the
// partial ones at the edges cleared by hand.
void pages_clear(uint8_t *p, size_t len);

// Range (alloc_range.cpp): maps the 4 GiB range once per process, or finds
// the one a copy of the library unloaded earlier left; sets allocated_chunk.
bool range_reserve(void);

// Pages (alloc_pages.cpp). Offsets are byte offsets from the range's base.
// A run of free pages for a slab; false when the range is full.
bool pages_take(uint32_t count, uint32_t *first);
void pages_give(uint32_t first, uint32_t count);
// A large block of at least `bytes` (page-aligned offset); false when full.
bool large_alloc(uint64_t bytes, uint32_t *offset);
// Frees the large block starting at offset; false (nothing changed) when
// no large block starts there.
bool large_free(uint32_t offset);
// Resizes a large block in place to `bytes` when the pages after it allow;
// false (nothing changed) otherwise.
bool large_resize(uint32_t offset, uint64_t bytes);
// Every block lies in the pages below pages_top().
uint32_t pages_top(void);
void pages_reset(void);

// Size classes and slabs (alloc_slabs.cpp).
constexpr uint32_t largest_small = 8192;
constexpr unsigned no_class = 0xFF;
// A slot for `bytes` (at most largest_small); false when the range is full.
bool small_alloc(size_t bytes, uint32_t *offset);
// Frees the slot starting at offset (the page's entry is `entry`); false
// (nothing changed) when no live slot starts there.
bool small_free(uint32_t offset, uint32_t entry);
// The slot size of a live slot at offset, 0 when there is none.
uint32_t small_usable(uint32_t offset, uint32_t entry);
// When the allocator starts (no other thread allocates meanwhile): the
// calling thread keeps slots at hand from now on. False when the host
// table of live slots cannot be mapped.
bool slabs_start(void);
void slabs_reset(void);
// The library leaves the process: the host table of live slots goes too.
void slabs_unmap(void);

} // namespace qnl_alloc
