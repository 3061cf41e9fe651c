// The chunks that hold the instances' records and stacks by slot.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

#include "runtime/instances.h"
#include "runtime/instances_internal.h"

#if QNL_SANITIZE
#include <sanitizer/asan_interface.h>
#endif

uint8_t *instance_chunks[INSTANCE_CHUNKS];
uint16_t instance_chunk_places[INSTANCE_CHUNK_PLACES];
uint64_t instance_chunk_places_read = 0;

namespace
{

// A chunk on a boundary of its size, so that the system can give it one
// large page (LARGE: asked for; the first chunk of a game is not, so a game
// of few processes takes only the pages it touches); null without memory.
uint8_t *map_chunk(bool large)
{
    constexpr size_t size = INSTANCE_CHUNK_BYTES, span = 2 * size;
    void *raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t start = (uintptr_t)raw, at = (start + size - 1) & ~(size - 1);
    if (at > start) munmap(raw, at - start);
    if (at + size < start + span) munmap((void *)(at + size), start + span - at - size);
#ifdef MADV_HUGEPAGE
    if (large) madvise((void *)at, size, MADV_HUGEPAGE);
#else
    (void)large;
#endif
    return (uint8_t *)at;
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

// Chunk k, just made, at the first empty place from its own.
void place_chunk(uint32_t k)
{
    uint32_t h = chunk_place((uintptr_t)instance_chunks[k]);
    while (instance_chunk_places[h])
        h = (h + 1) % INSTANCE_CHUNK_PLACES;
    instance_chunk_places[h] = (uint16_t)(k + 1);
}

} // namespace

INSTANCE_BLOCK *instance_slot_block(uint32_t s)
{
    const uint32_t k = s / INSTANCE_CHUNK_SLOTS;
    uint8_t *&c = instance_chunks[k];
    if (!c) {
        if (!(c = map_chunk(k > 0))) return nullptr;
        place_chunk(k);
    }
    INSTANCE_BLOCK *b =
        reinterpret_cast<INSTANCE_BLOCK *>(c + INSTANCE_CHUNK_BLOCKS_AT) + s % INSTANCE_CHUNK_SLOTS;
    poison(b, slot_stack(s), false);
    return b;
}

void instance_slot_block_gone(INSTANCE_BLOCK *b)
{
    poison(b, slot_stack(b->record.slot), true);
}

void instance_chunks_release(void)
{
    for (uint8_t *&c : instance_chunks) {
        if (!c) continue;
#if QNL_SANITIZE
        ASAN_UNPOISON_MEMORY_REGION(c, INSTANCE_CHUNK_BYTES);
#endif
        munmap(c, INSTANCE_CHUNK_BYTES);
        c = nullptr;
    }
    memset(instance_chunk_places, 0, sizeof instance_chunk_places);
}
