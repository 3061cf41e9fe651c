#include "runtime/alloc.h"

#include "platform/log.h"

#include <atomic>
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

struct qnl_thread_heap {
    mi_heap_t *heap = nullptr;
    uint32_t generation = 0;
    ~qnl_thread_heap()
    {
        // A heap of the running generation stays: mimalloc keeps its blocks
        // alive after the thread ends (other threads may still use them).
        if (heap && generation != alloc_generation.load(std::memory_order_acquire)) drop_heap(heap);
    }
};
static thread_local qnl_thread_heap thread_heap;

// The range: 4 GiB of address space, aligned for the arena, mapped once per
// process, readable and writable throughout, so that no access a script
// makes inside it can fault (pages never touched cost nothing).
static bool reserve_range(void)
{
    size_t span = size_t(reseved_address_space) + arena_block;
    void *raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED) return false;
    uintptr_t start = ((uintptr_t)raw + arena_block - 1) & ~(uintptr_t)(arena_block - 1);
    uintptr_t end = start + reseved_address_space;
    if (start > (uintptr_t)raw) munmap(raw, start - (uintptr_t)raw);
    if ((uintptr_t)raw + span > end) munmap((void *)end, (uintptr_t)raw + span - end);
    // The last block stays out of the arena, so no object's script pointer
    // wraps to 0.
    // Not known to be zero, as scripts may write anywhere in the range before
    // mimalloc hands the memory out. mimalloc "commits" and purges it with
    // mprotect to read-write and madvise, which leave it accessible.
    if (!mi_manage_os_memory_ex((void *)start, reseved_address_space - arena_block, false, false, false, -1,
                                true, &arena_id)) {
        munmap((void *)start, reseved_address_space);
        return false;
    }
    allocated_chunk = (uint8_t *)start;
    return true;
}

int qnl_malloc_initialize(void)
{
    log_cb(QNL_LOG_DEBUG, "qnl_malloc_initialize\n");
    if (!allocated_chunk) {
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
