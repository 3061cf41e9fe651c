// The allocator's entry points: small requests go to the size classes,
// larger ones to page runs; every pointer given to free or realloc is
// looked up in the host-side page map before anything is touched.
#include "runtime/alloc.h"
#include "runtime/alloc_internal.h"

#include "platform/log.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if QNL_SANITIZE
#include <mutex>
#include <sanitizer/asan_interface.h>
#include <unordered_map>
#endif

using namespace qnl_alloc;

static std::atomic<bool> alloc_running{false};

static void reset_bookkeeping(void);

// Offset of ptr in the range when it may be a block (inside the usable
// part); false for anything else. Before the range exists every page's
// entry is 0, so what passes here names no block either.
static bool offset_of(const void *ptr, uint32_t *offset)
{
    uintptr_t delta = (uintptr_t)ptr - (uintptr_t)allocated_chunk;
    if (delta >= (uint64_t)usable_pages << page_shift) return false;
    *offset = (uint32_t)delta;
    return true;
}

static void *block_at(uint32_t offset)
{
    return allocated_chunk + offset;
}

static void *raw_malloc(size_t size)
{
    if (!alloc_running.load(std::memory_order_acquire)) return nullptr;
    uint32_t offset;
    if (size <= largest_small) {
        if (!small_alloc(size, &offset)) return nullptr;
    } else if (!large_alloc(size, &offset)) {
        return nullptr;
    }
    return block_at(offset);
}

// The usable size of the live block at ptr, 0 when ptr names none.
static size_t raw_usable(const void *ptr)
{
    uint32_t offset;
    if (!offset_of(ptr, &offset)) return 0;
    uint32_t entry = page_map[offset >> page_shift].load(std::memory_order_acquire);
    if ((entry & tag_mask) == tag_slab) return small_usable(offset, entry);
    if ((entry & tag_mask) == tag_large && !(offset & (page_bytes - 1))) return (size_t)(entry & payload_mask) << page_shift;
    return 0;
}

static bool raw_free(void *ptr)
{
    uint32_t offset;
    if (!offset_of(ptr, &offset)) return false;
    uint32_t entry = page_map[offset >> page_shift].load(std::memory_order_acquire);
    if ((entry & tag_mask) == tag_slab) return small_free(offset, entry);
    if ((entry & tag_mask) == tag_large) return large_free(offset);
    return false;
}

static void refused(const char *what)
{
    log_cb(QNL_LOG_WARN, "%s: not a live block, ignored\n", what);
}

// Zeroes a block of `bytes` that raw_malloc just made.
static void zero_block(void *p, size_t bytes)
{
#if !QNL_SANITIZE
    // Whole pages given back read as zero; nothing else writes there yet.
    if (bytes >= (size_t(1) << 20)) {
        pages_clear((uint8_t *)p, bytes);
        return;
    }
#endif
    memset(p, 0, bytes);
}

int qnl_malloc_initialize(void)
{
    log_cb(QNL_LOG_DEBUG, "qnl_malloc_initialize\n");
    if (!allocated_chunk && !range_reserve()) return 0;
    if (!alloc_running.load(std::memory_order_acquire) && !slabs_start()) return 0;
    alloc_running.store(true, std::memory_order_release);
    log_cb(QNL_LOG_DEBUG, "qnl_malloc_initialize complete\n");
    return 1;
}

void qnl_malloc_cleanup(void)
{
    log_cb(QNL_LOG_DEBUG, "qnl_malloc_cleanup\n");
    if (alloc_running.exchange(false, std::memory_order_acq_rel)) {
#if QNL_SANITIZE
        // Only blocks are ever poisoned.
        ASAN_UNPOISON_MEMORY_REGION(allocated_chunk, (size_t)pages_top() << page_shift);
#endif
        // All of it: scripts may have written past the blocks too.
        pages_discard(allocated_chunk, reseved_address_space);
        reset_bookkeeping();
    }
    log_cb(QNL_LOG_DEBUG, "qnl_malloc_cleanup complete\n");
}

// The library leaves the process: its host-side records go with it.
__attribute__((destructor)) static void drop_bookkeeping(void)
{
    alloc_running.store(false, std::memory_order_release);
    reset_bookkeeping();
    slabs_unmap();
}

#if !QNL_SANITIZE

static void reset_bookkeeping(void)
{
    slabs_reset();
    pages_reset();
}

void *qnl_malloc(size_t size)
{
    return raw_malloc(size);
}

void qnl_free(void *ptr)
{
    if (ptr && !raw_free(ptr)) refused("qnl_free");
}

void *qnl_realloc(void *ptr, size_t size)
{
    if (!ptr) return qnl_malloc(size);
    size_t old = raw_usable(ptr);
    if (!old) {
        refused("qnl_realloc");
        return nullptr;
    }
    if (old <= largest_small) {
        // Kept while it fits and is no more than half empty.
        if (size <= old && (size > old / 2 || old <= 64)) return ptr;
    } else if (size > largest_small) {
        uint32_t offset = (uint32_t)((uint8_t *)ptr - allocated_chunk);
        if (large_resize(offset, size)) return ptr;
    }
    void *fresh = raw_malloc(size);
    if (!fresh) {
        // The pages after it may have been waiting to go back.
        uint32_t offset = (uint32_t)((uint8_t *)ptr - allocated_chunk);
        if (old > largest_small && size > largest_small && large_resize(offset, size)) return ptr;
        return nullptr;
    }
    memcpy(fresh, ptr, old < size ? old : size);
    raw_free(ptr);
    return fresh;
}

void *qnl_calloc(size_t count, size_t size)
{
    if (size && count > SIZE_MAX / size) return nullptr;
    void *p = raw_malloc(count * size);
    if (p) zero_block(p, count * size);
    return p;
}

#else

// Sanitizer build: each block has red zones either side, poisoned, and a
// freed block stays poisoned in a quarantine for a while before its slot
// is reused. The requested sizes are kept in a host map; a pointer the map
// does not hold is refused before the allocator sees it.
static constexpr size_t red_zone = 16;
static constexpr size_t quarantine_slots = 4096;
static constexpr size_t quarantine_budget = size_t(64) << 20;

struct quarantined {
    void *raw;
    size_t usable;
};

static std::mutex watch_lock;
static std::unordered_map<uintptr_t, size_t> *live_sizes; // user pointer -> size
static quarantined quarantine[quarantine_slots];
static size_t quarantine_head, quarantine_count, quarantine_bytes;

static void reset_bookkeeping(void)
{
    {
        std::lock_guard<std::mutex> guard(watch_lock);
        delete live_sizes;
        live_sizes = nullptr;
        quarantine_head = quarantine_count = quarantine_bytes = 0;
    }
    slabs_reset();
    pages_reset();
}

static void release_block(const quarantined &q)
{
    ASAN_UNPOISON_MEMORY_REGION(q.raw, q.usable);
    raw_free(q.raw);
}

void *qnl_malloc(size_t size)
{
    if (size > SIZE_MAX - 2 * red_zone) return nullptr;
    uint8_t *raw = (uint8_t *)raw_malloc(size + 2 * red_zone);
    if (!raw) return nullptr;
    size_t usable = raw_usable(raw);
    uint8_t *user = raw + red_zone;
    ASAN_UNPOISON_MEMORY_REGION(raw, usable);
    ASAN_POISON_MEMORY_REGION(raw, red_zone);
    ASAN_POISON_MEMORY_REGION(user + size, usable - red_zone - size);
    std::lock_guard<std::mutex> guard(watch_lock);
    if (!live_sizes) live_sizes = new std::unordered_map<uintptr_t, size_t>;
    (*live_sizes)[(uintptr_t)user] = size;
    return user;
}

// The size of the live block at ptr; false when ptr names none. `forget`
// takes the block out of the map.
static bool live_size(void *ptr, size_t *size, bool forget = false)
{
    std::lock_guard<std::mutex> guard(watch_lock);
    if (!live_sizes) return false;
    auto it = live_sizes->find((uintptr_t)ptr);
    if (it == live_sizes->end()) return false;
    *size = it->second;
    if (forget) live_sizes->erase(it);
    return true;
}

void qnl_free(void *ptr)
{
    size_t size;
    if (!ptr) return;
    if (!live_size(ptr, &size, true)) {
        refused("qnl_free");
        return;
    }
    quarantined q = {(uint8_t *)ptr - red_zone, raw_usable((uint8_t *)ptr - red_zone)};
    ASAN_POISON_MEMORY_REGION(q.raw, q.usable);
    if (q.usable > quarantine_budget) {
        release_block(q);
        return;
    }
    std::lock_guard<std::mutex> guard(watch_lock);
    while (quarantine_count == quarantine_slots || quarantine_bytes + q.usable > quarantine_budget) {
        quarantined &old = quarantine[quarantine_head];
        quarantine_head = (quarantine_head + 1) % quarantine_slots;
        quarantine_count--;
        quarantine_bytes -= old.usable;
        release_block(old);
    }
    quarantine[(quarantine_head + quarantine_count) % quarantine_slots] = q;
    quarantine_count++;
    quarantine_bytes += q.usable;
}

void *qnl_realloc(void *ptr, size_t size)
{
    if (!ptr) return qnl_malloc(size);
    size_t old;
    if (!live_size(ptr, &old)) {
        refused("qnl_realloc");
        return nullptr;
    }
    void *fresh = qnl_malloc(size);
    if (!fresh) return nullptr;
    memcpy(fresh, ptr, old < size ? old : size);
    qnl_free(ptr);
    return fresh;
}

void *qnl_calloc(size_t count, size_t size)
{
    if (size && count > SIZE_MAX / size) return nullptr;
    void *p = qnl_malloc(count * size);
    if (p) zero_block(p, count * size);
    return p;
}

#endif

char *qnl_strdup(const char *s)
{
    if (!s) return nullptr;
    size_t n = strlen(s) + 1;
    char *p = (char *)qnl_malloc(n);
    if (p) memcpy(p, s, n);
    return p;
}
