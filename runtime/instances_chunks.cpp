// The chunks that hold the instances' records and stacks by slot.
#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>

#include "runtime/instances.h"
#include "runtime/instances_internal.h"

#if QNL_SANITIZE
#include <sanitizer/asan_interface.h>
#endif

INSTANCE_BLOCK *instance_block_chunks[INSTANCE_CHUNKS];
int32_t *instance_stack_chunks[INSTANCE_CHUNKS];

namespace
{

constexpr size_t STACK_CHUNK_BYTES = size_t(INSTANCE_CHUNK_SLOTS) * STACK_SIZE;
constexpr size_t BLOCK_CHUNK_BYTES = size_t(INSTANCE_CHUNK_SLOTS) * sizeof(INSTANCE_BLOCK);

// A chunk of stacks on a boundary of its size, so that the system can give
// it one large page; null without memory. Its pages are taken as they are
// first touched.
int32_t *map_stacks(void)
{
    constexpr size_t span = 2 * STACK_CHUNK_BYTES;
    void *raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t start = (uintptr_t)raw, at = (start + STACK_CHUNK_BYTES - 1) & ~(STACK_CHUNK_BYTES - 1);
    if (at > start) munmap(raw, at - start);
    if (at + STACK_CHUNK_BYTES < start + span)
        munmap((void *)(at + STACK_CHUNK_BYTES), start + span - at - STACK_CHUNK_BYTES);
#ifdef MADV_HUGEPAGE
    madvise((void *)at, STACK_CHUNK_BYTES, MADV_HUGEPAGE);
#endif
    return (int32_t *)at;
}

void poison(INSTANCE_BLOCK *b, int32_t *stack, bool on)
{
#if QNL_SANITIZE
    if (on) {
        ASAN_POISON_MEMORY_REGION(b, sizeof *b);
        ASAN_POISON_MEMORY_REGION(stack, STACK_SIZE);
    } else {
        ASAN_UNPOISON_MEMORY_REGION(b, sizeof *b);
        ASAN_UNPOISON_MEMORY_REGION(stack, STACK_SIZE);
    }
#else
    (void)b, (void)stack, (void)on;
#endif
}

} // namespace

INSTANCE_BLOCK *instance_slot_block(uint32_t s)
{
    const uint32_t c = s / INSTANCE_CHUNK_SLOTS;
    if (!instance_block_chunks[c]) {
        if (!instance_stack_chunks[c] && !(instance_stack_chunks[c] = map_stacks())) return nullptr;
        instance_block_chunks[c] =
            (INSTANCE_BLOCK *)aligned_alloc(alignof(INSTANCE_BLOCK), BLOCK_CHUNK_BYTES);
        if (!instance_block_chunks[c]) return nullptr;
    }
    INSTANCE_BLOCK *b = instance_block_chunks[c] + s % INSTANCE_CHUNK_SLOTS;
    poison(b, slot_stack(s), false);
    return b;
}

void instance_slot_block_gone(INSTANCE_BLOCK *b)
{
    poison(b, slot_stack(b->record.slot), true);
}

void instance_chunks_release(void)
{
    for (uint32_t c = 0; c < INSTANCE_CHUNKS; c++) {
        if (INSTANCE_BLOCK *b = instance_block_chunks[c]) {
#if QNL_SANITIZE
            ASAN_UNPOISON_MEMORY_REGION(b, BLOCK_CHUNK_BYTES);
#endif
            free(b);
            instance_block_chunks[c] = nullptr;
        }
        if (int32_t *k = instance_stack_chunks[c]) {
#if QNL_SANITIZE
            ASAN_UNPOISON_MEMORY_REGION(k, STACK_CHUNK_BYTES);
#endif
            munmap(k, STACK_CHUNK_BYTES);
            instance_stack_chunks[c] = nullptr;
        }
    }
}
