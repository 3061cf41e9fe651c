#include "runtime/alloc.h"

#include "platform/log.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mimalloc.h>
#include <sys/mman.h>

#if QNL_SANITIZE
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#include <cstdio>
#include <mutex>
#endif

uint8_t *allocated_chunk = nullptr;
uint64_t reseved_address_space = 0x100000000ull;

// mimalloc hands out whole segments of this size from an arena; the arena's
// start must be aligned to it.
static constexpr size_t arena_block = size_t(32) << 20;

static mi_arena_id_t arena_id;
static std::atomic<bool> alloc_running{false};
// Bumped by every cleanup: a thread whose heap is of an older generation
// drops it and makes a new one.
static std::atomic<uint32_t> alloc_generation{0};

#if QNL_SANITIZE
static void forget_blocks(mi_heap_t *heap);
static void quarantine_reset(void);
#endif

// Frees every block of a heap at once (on the heap's own thread).
static void drop_heap(mi_heap_t *heap)
{
#if QNL_SANITIZE
    forget_blocks(heap);
#endif
    mi_heap_destroy(heap);
}

// Plain data, so no thread-exit destructor keeps the library loaded. A
// loader thread ends before the run that made its heap is cleaned up, and
// mimalloc takes the heap back when a thread ends.
struct qnl_thread_heap {
    mi_heap_t *heap;
    uint32_t generation;
};
static thread_local qnl_thread_heap thread_heap = {};

// The range outlives the library: it is never unmapped, and a copy of the
// library loaded later into the same process finds it again by the anchor
// in the page just past its end (which no script pointer reaches), so no
// load costs address space. The anchor names its owner: a range claimed by
// a library that is still loaded is never taken by another one.
struct range_anchor {
    uint64_t magic;
    uint64_t base;
    std::atomic<uintptr_t> owner; // an address inside the owning library; 0 free
    uint64_t check;               // base ^ magic
};
static constexpr uint64_t anchor_magic = 0x51A110C8A2C4012Dull;
static constexpr size_t anchor_page = 4096;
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
// an arena block boundary that holds a free anchor; claims it.
static uintptr_t find_free_range(void)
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
        uintptr_t p = (lo + arena_block - 1) & ~(uintptr_t)(arena_block - 1);
        for (; !found && p + anchor_page <= hi; p += arena_block) {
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

// The range: 4 GiB of address space, aligned for the arena, mapped once per
// process, readable and writable throughout, so that no access a script
// makes inside it can fault (pages never touched cost nothing); the anchor
// page follows it.
static uintptr_t reserve_new_range(void)
{
    size_t span = size_t(reseved_address_space) + arena_block + anchor_page;
    void *raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED) return 0;
    uintptr_t start = ((uintptr_t)raw + arena_block - 1) & ~(uintptr_t)(arena_block - 1);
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

// The range, found again or reserved, handed to this library's mimalloc.
static bool reserve_range(void)
{
    uintptr_t start = find_free_range();
    if (start) {
        // Whatever the last owner left: fresh pages that cost nothing.
        void *range = mmap((void *)start, reseved_address_space, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
        if (range == MAP_FAILED) {
            anchor_of(start)->owner.store(0);
            return false;
        }
    } else {
        start = reserve_new_range();
        if (!start) return false;
    }
    // The last block stays out of the arena, so no object's script pointer
    // wraps to 0.
    // Not known to be zero, as scripts may write anywhere in the range before
    // mimalloc hands the memory out. mimalloc "commits" and purges it with
    // mprotect to read-write and madvise, which leave it accessible.
    if (!mi_manage_os_memory_ex((void *)start, reseved_address_space - arena_block, false, false, false, -1,
                                true, &arena_id)) {
        anchor_of(start)->owner.store(0);
        return false;
    }
    anchor = anchor_of(start);
    allocated_chunk = (uint8_t *)start;
    return true;
}

// mimalloc's key for its thread-exit call: deleted when the library leaves
// the process, so a thread that ends later calls nothing of it.
extern "C" pthread_key_t _mi_heap_default_key;

// The library leaves the process: mimalloc gives back what it holds outside
// the range (mi_option_destroy_on_exit) and the range is free for the next.
__attribute__((destructor)) static void release_range(void)
{
    if (anchor) anchor->owner.store(0);
    if (_mi_heap_default_key != (pthread_key_t)-1) pthread_key_delete(_mi_heap_default_key);
}

int qnl_malloc_initialize(void)
{
    log_cb(QNL_LOG_DEBUG, "qnl_malloc_initialize\n");
    if (!allocated_chunk) {
        mi_option_enable(mi_option_destroy_on_exit);
        log_cb(QNL_LOG_DEBUG, "mi_manage_os_memory_ex\n");
        if (!reserve_range()) return 0;
    }
    alloc_running.store(true, std::memory_order_release);
    log_cb(QNL_LOG_DEBUG, "qnl_malloc_initialize complete\n");
    return 1;
}

void qnl_malloc_cleanup(void)
{
    log_cb(QNL_LOG_DEBUG, "qnl_malloc_cleanup\n");
    if (alloc_running.exchange(false, std::memory_order_acq_rel)) {
        log_cb(QNL_LOG_DEBUG, "mi_heap_destroy\n");
        alloc_generation.fetch_add(1, std::memory_order_acq_rel);
#if QNL_SANITIZE
        quarantine_reset();
#endif
        if (thread_heap.heap) {
            // Free segments left by ended threads first, then every block of
            // this thread's heap at once.
            mi_heap_collect(thread_heap.heap, true);
            drop_heap(thread_heap.heap);
            thread_heap.heap = nullptr;
        }
        // Give the pages of cached segments back to the system now.
        mi_heap_t *sweep = mi_heap_new_in_arena(arena_id);
        if (sweep) {
            mi_heap_collect(sweep, true);
            mi_heap_destroy(sweep);
        }
    }
    log_cb(QNL_LOG_DEBUG, "qnl_malloc_cleanup complete\n");
}

static mi_heap_t *current_heap(void)
{
    if (!alloc_running.load(std::memory_order_acquire)) return nullptr;
    uint32_t gen = alloc_generation.load(std::memory_order_acquire);
    if (thread_heap.heap && thread_heap.generation == gen) return thread_heap.heap;
    if (thread_heap.heap) drop_heap(thread_heap.heap); // blocks of an ended run
    thread_heap.heap = mi_heap_new_in_arena(arena_id);
    thread_heap.generation = gen;
    return thread_heap.heap;
}

#if !QNL_SANITIZE

void *qnl_malloc(size_t size)
{
    mi_heap_t *heap = current_heap();
    return heap ? mi_heap_malloc(heap, size) : nullptr;
}

void *qnl_realloc(void *ptr, size_t size)
{
    mi_heap_t *heap = current_heap();
    return heap ? mi_heap_realloc(heap, ptr, size) : nullptr;
}

void qnl_free(void *ptr)
{
    if (ptr) mi_free(ptr);
}

#else

// Sanitizer build: AddressSanitizer does not see mimalloc's blocks, so each
// block carries red zones poisoned by hand, and a freed block stays poisoned
// in a quarantine before mimalloc gets it back. Only memory that mimalloc
// counts as allocated is ever poisoned: mimalloc writes its own structures
// into free memory (partly with memset, which the sanitizer checks).
// Layout: [size | magic] user bytes [right red zone up to the usable end].
static constexpr size_t red_zone = 16;
static constexpr uint64_t magic_live = 0x51A110C8B10CA11Eull;
static constexpr uint64_t magic_freed = 0x51A110C8F4EEDB10ull;
static constexpr size_t quarantine_slots = 4096;
static constexpr size_t quarantine_budget = size_t(64) << 20;

struct block_header {
    uint64_t size;
    uint64_t magic;
};

static std::mutex quarantine_lock;
static void *quarantine[quarantine_slots];
static size_t quarantine_head, quarantine_count, quarantine_bytes;

static void release_block(void *raw)
{
    ASAN_UNPOISON_MEMORY_REGION(raw, mi_usable_size(raw));
    mi_free(raw);
}

static bool unpoison_area(const mi_heap_t *, const mi_heap_area_t *area, void *, size_t, void *)
{
    ASAN_UNPOISON_MEMORY_REGION(area->blocks, area->reserved);
    return true;
}

static void forget_blocks(mi_heap_t *heap)
{
    mi_heap_visit_blocks(heap, false, unpoison_area, nullptr);
}

static void quarantine_reset(void)
{
    std::lock_guard<std::mutex> guard(quarantine_lock);
    quarantine_head = quarantine_count = quarantine_bytes = 0;
}

static void *watch_block(void *raw, size_t size)
{
    size_t usable = mi_usable_size(raw);
    ASAN_UNPOISON_MEMORY_REGION(raw, usable);
    block_header *h = (block_header *)raw;
    h->size = size;
    h->magic = magic_live;
    uint8_t *user = (uint8_t *)raw + red_zone;
    ASAN_POISON_MEMORY_REGION(raw, red_zone);
    ASAN_POISON_MEMORY_REGION(user + size, usable - red_zone - size);
    return user;
}

[[noreturn]] static void bad_free(void *ptr)
{
    (void)ptr;
    fprintf(stderr, "qnl_free: not a live block (double free?)\n");
    __sanitizer_print_stack_trace();
    abort();
}

static block_header *open_block(void *ptr)
{
    block_header *h = (block_header *)((uint8_t *)ptr - red_zone);
    if (!qnl_ptr_in_range(h)) bad_free(ptr);
    ASAN_UNPOISON_MEMORY_REGION(h, sizeof *h);
    if (h->magic != magic_live) bad_free(ptr);
    return h;
}

void *qnl_malloc(size_t size)
{
    mi_heap_t *heap = current_heap();
    if (!heap || size > SIZE_MAX - 2 * red_zone) return nullptr;
    void *raw = mi_heap_malloc(heap, size + 2 * red_zone);
    return raw ? watch_block(raw, size) : nullptr;
}

void *qnl_realloc(void *ptr, size_t size)
{
    if (!ptr) return qnl_malloc(size);
    block_header *h = open_block(ptr);
    size_t old = h->size;
    ASAN_POISON_MEMORY_REGION(h, sizeof *h);
    void *fresh = qnl_malloc(size);
    if (!fresh) return nullptr;
    memcpy(fresh, ptr, old < size ? old : size);
    qnl_free(ptr);
    return fresh;
}

void qnl_free(void *ptr)
{
    if (!ptr) return;
    block_header *h = open_block(ptr);
    h->magic = magic_freed;
    size_t usable = mi_usable_size(h);
    if (usable > quarantine_budget) {
        release_block(h);
        return;
    }
    ASAN_POISON_MEMORY_REGION(h, usable);
    std::lock_guard<std::mutex> guard(quarantine_lock);
    while (quarantine_count == quarantine_slots || quarantine_bytes + usable > quarantine_budget) {
        void *old = quarantine[quarantine_head];
        quarantine_head = (quarantine_head + 1) % quarantine_slots;
        quarantine_count--;
        quarantine_bytes -= mi_usable_size(old);
        release_block(old);
    }
    quarantine[(quarantine_head + quarantine_count) % quarantine_slots] = h;
    quarantine_count++;
    quarantine_bytes += usable;
}

#endif

void *qnl_calloc(size_t count, size_t size)
{
    if (size && count > SIZE_MAX / size) return nullptr;
#if QNL_SANITIZE
    void *p = qnl_malloc(count * size);
    if (p) memset(p, 0, count * size);
    return p;
#else
    mi_heap_t *heap = current_heap();
    return heap ? mi_heap_zalloc(heap, count * size) : nullptr;
#endif
}

char *qnl_strdup(const char *s)
{
    if (!s) return nullptr;
    size_t n = strlen(s) + 1;
    char *p = (char *)qnl_malloc(n);
    if (p) memcpy(p, s, n);
    return p;
}
