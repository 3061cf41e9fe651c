// Script-range allocator: the data scripts may address lives inside one
// reserved 4 GiB address range, so each block can be named by a 32-bit
// script pointer (0 none, p the byte at allocated_chunk + p - 1).
#pragma once

#include <cstddef>
#include <cstdint>

// Base of the reserved range; null until qnl_malloc_initialize has run once.
// Both are read at every run of a process: direct addressing inside the library.
extern __attribute__((visibility("hidden"))) uint8_t *allocated_chunk;
// Size of the range: 0x100000000.
extern __attribute__((visibility("hidden"))) uint64_t reseved_address_space;

// Maps the range (once per process, readable and writable throughout) and
// starts the allocator on it.
// 1 on success, 0 on failure. May be called again after qnl_malloc_cleanup.
int qnl_malloc_initialize(void);
// Ends the allocator's use of the range: every block is gone, the pages are
// given back to the system; the address space stays reserved for reuse.
// No other thread may allocate or free meanwhile.
void qnl_malloc_cleanup(void);

// All return null when the request does not fit in the range (or before
// qnl_malloc_initialize). Any thread may allocate; blocks are 16-byte
// aligned. The allocator keeps its records outside the range and never
// reads the range back, so what a script writes there cannot mislead it.
void *qnl_malloc(size_t size);
void *qnl_calloc(size_t count, size_t size); // zeroed; null when count * size overflows
// Null when ptr is not a live block (logged, ptr left as it was).
void *qnl_realloc(void *ptr, size_t size);
char *qnl_strdup(const char *s);
// Null is ignored; a block may be freed by a thread other than its
// allocator's. A pointer that is not a live block (freed already, from
// elsewhere, inside a block) is ignored with a log line.
void qnl_free(void *ptr);

// Freed blocks of 64 MiB and more are not usable at once: their pages wait
// to go back to the system, which takes a while for a big block. This gives
// back up to max_bytes of them (at least one system page when any wait) and
// makes them usable again; returns the bytes given back. Any thread. The
// host's side alone calls it: its hand-back (host_hand_back) a slice at a
// time, and host_services.make_room, which an allocation that finds no room
// while pages wait asks (on the allocating thread) before it fails; the
// allocator never gives them back on its own.
size_t qnl_alloc_discard_pending(size_t max_bytes);
// Room for a run of `bytes` from one waiting block,
// its pages kept: for a request that is about to write them, giving them
// back first would only cost time. The part of the block that, with the
// free pages beside it, makes the run becomes usable at once; the rest of
// it keeps waiting. The bytes made usable, 0 when no waiting block makes
// such a run. Any thread; called by the host's side alone.
size_t qnl_alloc_reuse_pending(size_t bytes);
// What may wait: the hand-back gives back whatever lies above it, so the
// memory in use stays within the live blocks plus this.
constexpr size_t QNL_ALLOC_PENDING_CAP = size_t(256) << 20;
// The bytes that wait.
size_t qnl_alloc_pending_bytes(void);
// The system's page: what is given back comes in whole ones.
size_t qnl_alloc_page_bytes(void);

// Script pointers.

// An address inside the range (or null) to its script pointer.
inline uint32_t qnl_ptr_to_sp(const void *ptr)
{
    if (!ptr) return 0;
    return (uint32_t)((uintptr_t)ptr - (uintptr_t)allocated_chunk + 1);
}

// A script pointer to its address (0 gives null). Unchecked: only for values
// the runtime made itself.
inline void *qnl_sp_to_ptr(uint32_t sp)
{
    if (!sp) return nullptr;
    return allocated_chunk + (sp - 1);
}

// True when ptr lies inside the range.
inline bool qnl_ptr_in_range(const void *ptr)
{
    uintptr_t base = (uintptr_t)allocated_chunk;
    return base && (uintptr_t)ptr >= base && (uintptr_t)ptr - base < reseved_address_space;
}

// A script pointer from outside (a script or a file) to its address, checked
// against a range's base and size: null when sp is 0, base is null, or
// [p, p + len) does not lie inside the range.
inline uint8_t *qnl_sp_to_ptr_in(uint8_t *base, uint64_t size, uint32_t sp, size_t len)
{
    if (!sp || !base) return nullptr;
    uint64_t off = (uint64_t)sp - 1;
    if (len > size - off) return nullptr;
    return base + off;
}

// The same against the allocator's range (null before it is reserved).
inline void *qnl_sp_to_ptr_checked(uint32_t sp, size_t len)
{
    return qnl_sp_to_ptr_in(allocated_chunk, reseved_address_space, sp, len);
}
