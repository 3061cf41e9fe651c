// The list primitives and the records of the instances, inline for the files
// that make, run and end processes. Removal leaves the record's own links as
// they were: the callers that keep the record clear them.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/instances.h"
#include "runtime/string_table.h"
#include "runtime/sysprocs.h"

#define QNL_INLINE inline __attribute__((always_inline))

// Ids in use by their low 16 bits: one bit each, and one bit per full word
// of those, so a free id is found in a bounded number of word reads.
extern QNL_INSTANCES_HIDDEN uint64_t instance_id_used[INSTANCE_HASH_SIZE / 64];
extern QNL_INSTANCES_HIDDEN uint64_t instance_id_word_full[INSTANCE_HASH_SIZE / 64 / 64];

// Slots given back, taken again last in first out (sanitizer builds: a ring
// from instance_free_slot_first, oldest first), and the slots handed out so
// far (1 .. instance_slots_used).
extern QNL_INSTANCES_HIDDEN uint32_t instance_free_slots[INSTANCE_SLOTS];
extern QNL_INSTANCES_HIDDEN uint32_t instance_free_slot_count;
extern QNL_INSTANCES_HIDDEN uint32_t instance_free_slot_first;
extern QNL_INSTANCES_HIDDEN uint32_t instance_slots_used;

// The slot the priority walk visits after the one at the end of its bucket
// (it moves iterator_pos), 0 none.
uint32_t instance_walk_to_next_bucket(int32_t priority);

// The slot the priority walk visits after s.
QNL_INLINE uint32_t instance_walk_after(uint32_t s)
{
    const INSTANCE_HOT &h = instance_hot[s];
    return h.next_by_priority ? h.next_by_priority : instance_walk_to_next_bucket(h.last_priority);
}
// Moves the priority bounds after bucket p became empty.
void instance_bucket_emptied(int32_t p);

// The full bit changes only when a word fills up or stops being full.
QNL_INLINE void list_mark_id(uint32_t slot, bool used)
{
    uint32_t w = slot >> 6;
    uint64_t bit = uint64_t(1) << (slot & 63);
    uint64_t full_bit = uint64_t(1) << (w & 63);
    if (used) {
        if ((instance_id_used[w] |= bit) == ~uint64_t(0)) instance_id_word_full[w >> 6] |= full_bit;
    } else {
        if (instance_id_used[w] == ~uint64_t(0)) instance_id_word_full[w >> 6] &= ~full_bit;
        instance_id_used[w] &= ~bit;
    }
}

QNL_INLINE uint32_t &list_bucket(int32_t priority)
{
    return hashed_by_priority[priority + 0x8000];
}

QNL_INLINE void list_add_by_id(INSTANCE *i, int32_t id)
{
    i->list_id = id;
    hashed_by_id[id & 0xFFFF] = i;
    list_mark_id((uint32_t)id & 0xFFFF, true);
}

QNL_INLINE void list_remove_by_id(INSTANCE *i)
{
    INSTANCE *&slot = hashed_by_id[i->list_id & 0xFFFF];
    if (slot != i) return;
    slot = nullptr;
    list_mark_id((uint32_t)i->list_id & 0xFFFF, false);
}

// One of the doubly linked lists through NEXT and PREV: i goes first.
template <INSTANCE *INSTANCE::*NEXT, INSTANCE *INSTANCE::*PREV>
QNL_INLINE void list_push(INSTANCE *&head, INSTANCE *i)
{
    i->*PREV = nullptr;
    i->*NEXT = head;
    if (head) head->*PREV = i;
    head = i;
}

// Takes i out of that list (its own links stay).
template <INSTANCE *INSTANCE::*NEXT, INSTANCE *INSTANCE::*PREV>
QNL_INLINE void list_unlink(INSTANCE *&head, INSTANCE *i)
{
    if (i->*PREV)
        (i->*PREV)->*NEXT = i->*NEXT;
    else
        head = i->*NEXT;
    if (i->*NEXT) (i->*NEXT)->*PREV = i->*PREV;
}

QNL_INLINE void list_add_by_type(INSTANCE *i, int32_t type)
{
    i->list_type = type;
    instance_type_changes[type & 0xFFFF]++;
    list_push<&INSTANCE::next_by_type, &INSTANCE::prev_by_type>(hashed_by_type[type & 0xFFFF], i);
}

QNL_INLINE void list_remove_by_type(INSTANCE *i)
{
    instance_type_changes[i->list_type & 0xFFFF]++;
    list_unlink<&INSTANCE::next_by_type, &INSTANCE::prev_by_type>(hashed_by_type[i->list_type & 0xFFFF], i);
}

QNL_INLINE void list_add_by_priority(INSTANCE *i, int32_t priority)
{
    if (priority < PRIORITY_MIN) priority = PRIORITY_MIN;
    if (priority > PRIORITY_MAX) priority = PRIORITY_MAX;
    const uint32_t s = i->slot;
    INSTANCE_HOT &h = instance_hot[s];
    h.last_priority = priority;
    uint32_t &head = list_bucket(priority);
    h.prev_by_priority = 0;
    h.next_by_priority = head;
    // The bounds already take in a bucket that is not empty.
    if (head) {
        instance_hot[head].prev_by_priority = s;
    } else {
        if (priority < instance_min_actual_prio) instance_min_actual_prio = priority;
        if (priority > instance_max_actual_prio) instance_max_actual_prio = priority;
    }
    head = s;
}

QNL_INLINE void list_remove_by_priority(INSTANCE *i)
{
    const uint32_t s = i->slot;
    if (__builtin_expect(iterator_by_priority == s, 0)) iterator_by_priority = instance_walk_after(s);
    const INSTANCE_HOT &h = instance_hot[s];
    const int32_t p = h.last_priority;
    if (h.prev_by_priority)
        instance_hot[h.prev_by_priority].next_by_priority = h.next_by_priority;
    else
        list_bucket(p) = h.next_by_priority;
    if (h.next_by_priority) instance_hot[h.next_by_priority].prev_by_priority = h.prev_by_priority;
    if (!list_bucket(p)) instance_bucket_emptied(p);
}

#if QNL_SANITIZE
// Slots given back wait while fewer than this many do (a record lies at its
// slot: a stale pointer meets poisoned memory until the slot is taken again).
constexpr uint32_t INSTANCE_SLOTS_RESTING = 1024;
#endif

// A slot of the table, for a new record: the last one given back, else the
// next one never used. Sanitizer builds take the oldest one given back, and
// only once enough wait.
QNL_INLINE uint32_t list_new_slot(void)
{
#if QNL_SANITIZE
    if (instance_free_slot_count &&
        (instance_free_slot_count >= INSTANCE_SLOTS_RESTING || instance_slots_used == INSTANCE_SLOTS - 1)) {
        const uint32_t s = instance_free_slots[instance_free_slot_first];
        instance_free_slot_first = (instance_free_slot_first + 1) % INSTANCE_SLOTS;
        instance_free_slot_count--;
        return s;
    }
    return ++instance_slots_used;
#else
    return instance_free_slot_count ? instance_free_slots[--instance_free_slot_count] : ++instance_slots_used;
#endif
}

// Gives back the slot of a record that is freed (a walk ahead that meets
// it finds no instance there).
QNL_INLINE void list_free_slot(uint32_t s)
{
    instance_hot[s].instance = nullptr;
#if QNL_SANITIZE
    instance_free_slots[(instance_free_slot_first + instance_free_slot_count++) % INSTANCE_SLOTS] = s;
#else
    instance_free_slots[instance_free_slot_count++] = s;
#endif
}

// An instance being filed goes first in the list of all instances (the
// allocator gave the record its slot, the hot record its instance and
// locals).
QNL_INLINE void list_link_all(INSTANCE *i)
{
    const uint32_t s = i->slot;
    INSTANCE_HOT &h = instance_hot[s];
    h.prev = 0;
    h.next = 0;
    if (first_instance) {
        h.next = first_instance->slot;
        instance_hot[h.next].prev = s;
    }
    first_instance = i;
}

// Takes an instance being unfiled out of the list of all instances; its
// hot record keeps its links and the record its slot.
QNL_INLINE void list_unlink_all(INSTANCE *i)
{
    const INSTANCE_HOT &h = instance_hot[i->slot];
    if (h.prev)
        instance_hot[h.prev].next = h.next;
    else
        first_instance = instance_hot[h.next].instance;
    if (h.next) instance_hot[h.next].prev = h.prev;
}

// Files an instance in the list of all instances and by id, type and
// priority; its record has a slot. Its slot is not parked yet (one waiting
// in instance_unfiled is in no walk: its slot may keep what the last record
// there left).
QNL_INLINE void instance_file_inline(INSTANCE *i, int32_t id, int32_t type, int32_t priority)
{
    instance_hot[i->slot].parked = 0;
    list_link_all(i);
    list_add_by_id(i, id);
    list_add_by_type(i, type);
    list_add_by_priority(i, priority);
}

// Takes it out of those four; its links and its slot are left as they were.
QNL_INLINE void instance_unfile_inline(INSTANCE *i)
{
    list_remove_by_priority(i);
    list_unlink_all(i);
    list_remove_by_id(i);
    list_remove_by_type(i);
}

// Files an instance made by CALL or PROCESS later: it waits in
// instance_unfiled (to be filed under its list_id and type, in bucket 0).
QNL_INLINE void instance_file_later(INSTANCE *i, int32_t type)
{
    if (__builtin_expect(instance_unfiled_count == INSTANCE_UNFILED_MAX, 0)) instance_file_waiting();
    i->list_type = type;
    i->unfiled = 1;
    instance_unfiled[instance_unfiled_count++] = i;
}

// Takes an instance out of the lists it is in: a waiting one, the innermost
// run and so the last of the table, only out of the table.
QNL_INLINE void instance_unfile_any(INSTANCE *i)
{
    if (i->unfiled) {
        assert(instance_unfiled_count > 0 && instance_unfiled[instance_unfiled_count - 1] == i);
        if (__builtin_expect(instance_unfiled[instance_unfiled_count - 1] == i, 1)) {
            instance_unfiled_count--;
            i->unfiled = 0;
            return;
        }
        instance_file_waiting();
    }
    instance_unfile_inline(i);
}

// ---- records ----
// A record, host memory out of the scripts' reach, at its slot among the
// blocks of a chunk, its stack apart in the same chunk: the walks meet
// consecutive records, and the stacks stay out of their way. The
// record keeps its slot for as long as the block lives, and the slot's hot
// record points to it: a kept block is filed under no id, so
// instance_exists tells it from a live one without work at every process's
// start and end.
struct alignas(64) INSTANCE_BLOCK {
    INSTANCE record;
    size_t areas_size;         // a kept block's data block (its record's locals), 0 none
    INSTANCE_BLOCK *next_kept; // the kept blocks' list
    // That data block while areas_size is not 0, so always while the record
    // is live: the paths that make and end processes read it here, beside
    // the block's other fields, not through the hot record.
    uint8_t *areas;
};
static_assert(offsetof(INSTANCE_BLOCK, record) == 0);
static_assert(sizeof(INSTANCE_BLOCK) == 192, "three cache lines a record");

// A chunk of 2 MiB, one large page where the system gives them (all but the
// first), holds the stacks of INSTANCE_CHUNK_SLOTS slots a line more than a
// stack apart (so that their first lines do not all fall in the same cache
// sets), then their blocks.
constexpr uint32_t INSTANCE_CHUNK_SLOTS = 480;
constexpr size_t INSTANCE_STACK_STRIDE = STACK_SIZE + 64;
constexpr size_t INSTANCE_CHUNK_BLOCKS_AT = INSTANCE_CHUNK_SLOTS * INSTANCE_STACK_STRIDE;
constexpr size_t INSTANCE_CHUNK_BYTES = size_t(2) << 20;
static_assert(INSTANCE_CHUNK_BLOCKS_AT % alignof(INSTANCE_BLOCK) == 0);
static_assert(INSTANCE_CHUNK_BLOCKS_AT + INSTANCE_CHUNK_SLOTS * sizeof(INSTANCE_BLOCK) <= INSTANCE_CHUNK_BYTES);
constexpr uint32_t INSTANCE_CHUNKS = (INSTANCE_SLOTS + INSTANCE_CHUNK_SLOTS - 1) / INSTANCE_CHUNK_SLOTS;
// Made when a slot of theirs is first taken, freed at the end of a run.
extern QNL_INSTANCES_HIDDEN uint8_t *instance_chunks[INSTANCE_CHUNKS];

// The chunks made, by their address: chunk k as k + 1 at the first place
// from chunk_place(its address) on, 0 an empty place. The places far
// outnumber the chunks, so a search reads one or two.
constexpr uint32_t INSTANCE_CHUNK_PLACES = 512;
static_assert(INSTANCE_CHUNK_PLACES >= 2 * INSTANCE_CHUNKS && INSTANCE_CHUNKS < 0xFFFF);
extern QNL_INSTANCES_HIDDEN uint16_t instance_chunk_places[INSTANCE_CHUNK_PLACES];
// Places read by instance_slot_at so far (a measure of work).
extern uint64_t instance_chunk_places_read;

QNL_INLINE uint32_t chunk_place(uintptr_t chunk)
{
    return (uint32_t)((uint64_t)(chunk / INSTANCE_CHUNK_BYTES) * 0x9E3779B97F4A7C15u >> 55);
}
static_assert(INSTANCE_CHUNK_PLACES == 1u << (64 - 55));

// The slot whose record starts at p, found from the address alone (p is
// never read): 0 when p is not the start of a block of a chunk made. The
// block may be free (its slot's hot record then holds no instance).
QNL_INLINE uint32_t instance_slot_at(const void *p)
{
    constexpr size_t blocks_bytes = INSTANCE_CHUNK_SLOTS * sizeof(INSTANCE_BLOCK);
    const uintptr_t a = (uintptr_t)p, chunk = a & ~(uintptr_t)(INSTANCE_CHUNK_BYTES - 1);
    // Below the blocks the difference wraps past their end.
    const uintptr_t at = a - chunk - INSTANCE_CHUNK_BLOCKS_AT;
    if (at >= blocks_bytes || at % sizeof(INSTANCE_BLOCK)) return 0;
    for (uint32_t h = chunk_place(chunk);; h = (h + 1) % INSTANCE_CHUNK_PLACES) {
        instance_chunk_places_read++;
        const uint32_t k = instance_chunk_places[h];
        if (!k) return 0;
        if ((uintptr_t)instance_chunks[k - 1] != chunk) continue;
        const uint32_t s = (k - 1) * INSTANCE_CHUNK_SLOTS + (uint32_t)(at / sizeof(INSTANCE_BLOCK));
        return s < INSTANCE_SLOTS ? s : 0;
    }
}

// Starts fetching the record and the hot record of slot s, when its chunk
// is made (any s may be given).
QNL_INLINE void instance_prefetch_slot(uint32_t s)
{
    if (s - 1 >= INSTANCE_SLOTS - 1) return;
    const uint8_t *c = instance_chunks[s / INSTANCE_CHUNK_SLOTS];
    if (!c) return;
    __builtin_prefetch(c + INSTANCE_CHUNK_BLOCKS_AT + (s % INSTANCE_CHUNK_SLOTS) * sizeof(INSTANCE_BLOCK));
    __builtin_prefetch(&instance_hot[s]);
}

// Starts fetching the line at offset of slot s's locals, when it has any.
QNL_INLINE void instance_prefetch_local(uint32_t s, int offset)
{
    if (s - 1 >= INSTANCE_SLOTS - 1) return;
    if (const int32_t *l = instance_hot[s].locals) __builtin_prefetch((const uint8_t *)l + offset, 1);
}

// The locals of a live record (its block's data block).
QNL_INLINE uint8_t *record_locals(const INSTANCE *i)
{
    uint8_t *const l = reinterpret_cast<const INSTANCE_BLOCK *>(i)->areas;
    assert(l == instance_locdata(i));
    return l;
}

// The stack of a slot whose chunk is made.
QNL_INLINE int32_t *slot_stack(uint32_t s)
{
    return reinterpret_cast<int32_t *>(instance_chunks[s / INSTANCE_CHUNK_SLOTS] +
                                       (s % INSTANCE_CHUNK_SLOTS) * INSTANCE_STACK_STRIDE);
}
// The block of a slot just taken (its chunk made first), null without
// memory.
INSTANCE_BLOCK *instance_slot_block(uint32_t s);
// A slot's block and stack are given back with it (sanitizer builds poison
// them until the slot is taken again).
void instance_slot_block_gone(INSTANCE_BLOCK *b);
// Frees the chunks, at the end of a run.
void instance_chunks_release(void);

// Blocks of ended instances kept for the next ones (linked through
// next_kept) with their data blocks, at most INSTANCE_SPARE_CAP of them.
// Sanitizer builds free every block, so that a use of an ended record is caught.
extern QNL_INSTANCES_HIDDEN INSTANCE_BLOCK *instance_spare_blocks;
extern QNL_INSTANCES_HIDDEN int32_t instance_spare_count;
extern QNL_INSTANCES_HIDDEN int32_t instance_count; // live instances
#if QNL_SANITIZE
constexpr int32_t INSTANCE_SPARE_CAP = 0;
#else
constexpr int32_t INSTANCE_SPARE_CAP = INSTANCE_KEPT_MAX;
#endif
// A larger data block is not kept.
constexpr size_t INSTANCE_AREA_KEEP_MAX = size_t(16) << 10;

// Live: filed under its id (each live id has its own entry of the table)
// or waiting to be.
QNL_INLINE bool record_live(const INSTANCE *i)
{
    return hashed_by_id[i->list_id & 0xFFFF] == i || i->unfiled;
}

// instance_getfather of the running instance i, its locals at l: a waiting
// one's father is most often the one before it in instance_unfiled.
QNL_INLINE INSTANCE *running_father(INSTANCE *i, uint8_t *l)
{
    const int32_t id = area_local(l, LOC_FATHER);
    const int32_t n = instance_unfiled_count;
    // A waiting one is the last of the table.
    if (i->unfiled && n >= 2 && instance_unfiled[n - 2]->list_id == id) return instance_unfiled[n - 2];
    return instance_get(id);
}


// The layout of a record's data block at areas (its locals, private and
// public areas) and its stack (at its slot), for a new instance.
QNL_INLINE void set_layout(INSTANCE *i, uint8_t *areas, size_t pri, size_t pub, int32_t private_size,
                           int32_t public_size)
{
    i->pridata = areas + pri;
    i->pubdata = areas + pub;
    i->private_size = private_size;
    i->public_size = public_size;
    i->stack = slot_stack(i->slot);
    instance_hot[i->slot].locals = reinterpret_cast<int32_t *>(areas);
}

// Zeroes the rest of a record for a new instance but its slot and the
// fields file_instance sets (the list links and keys, called_by,
// stack_ptr).
QNL_INLINE void clear_run_state(INSTANCE *i)
{
    static_assert(sizeof(INSTANCE) == 136, "set_layout, clear_run_state and file_instance set every field");
    i->code = i->codeptr = nullptr;
    i->exitcode = i->errorcode = i->subcall_level = 0;
    i->proc = nullptr;
    i->first_run = 0;
    i->switchval = i->switchval_string = i->cased = i->breakpoint = 0;
    i->unfiled = 0;
}

// memcpy between separate blocks for the few bytes of most areas, without
// a library call: at most four overlapping moves up to 64 bytes.
QNL_INLINE void copy_area(uint8_t *d, const uint8_t *s, size_t n)
{
    if (n > 64) {
        memcpy(d, s, n);
    } else if (n >= 32) {
        __builtin_memcpy(d, s, 16);
        __builtin_memcpy(d + 16, s + 16, 16);
        __builtin_memcpy(d + n - 32, s + n - 32, 16);
        __builtin_memcpy(d + n - 16, s + n - 16, 16);
    } else if (n >= 16) {
        __builtin_memcpy(d + n - 16, s + n - 16, 16);
        __builtin_memcpy(d, s, 16);
    } else if (n >= 8) {
        __builtin_memcpy(d + n - 8, s + n - 8, 8);
        __builtin_memcpy(d, s, 8);
    } else if (n >= 4) {
        __builtin_memcpy(d + n - 4, s + n - 4, 4);
        __builtin_memcpy(d, s, 4);
    } else {
        for (size_t k = 0; k < n; k++)
            d[k] = s[k];
    }
}

// Adds (or drops) one use of every string variable of an instance's areas.
void instance_area_strings(INSTANCE *i, void (*op)(int));

// The new instance, its locals at l, becomes father's youngest child
// (father's locals at fl).
QNL_INLINE void link_family(INSTANCE *i, uint8_t *l, INSTANCE *father, uint8_t *fl)
{
    area_local(l, LOC_SON) = 0;
    area_local(l, LOC_SMALLBRO) = 0;
    area_local(l, LOC_BIGBRO) = 0;
    area_local(l, LOC_FATHER) = 0;
    if (!father) return;
    area_local(l, LOC_FATHER) = father->list_id;
    INSTANCE *bigbro = instance_get(area_local(fl, LOC_SON));
    if (bigbro) {
        area_local(l, LOC_BIGBRO) = bigbro->list_id;
        instance_local(bigbro, LOC_SMALLBRO) = i->list_id;
    }
    area_local(fl, LOC_SON) = i->list_id;
}

// Files an instance (its locals at l) in every list (the priority bucket
// given) and finishes it; LATER (a process made by CALL or PROCESS, bucket
// 0) files it later.
template <bool LATER = false>
QNL_INLINE void file_instance(INSTANCE *i, uint8_t *l, int32_t id, int32_t type, int32_t priority)
{
    if (LATER) {
        assert(i->list_id == id);
        instance_file_later(i, type);
    } else {
        // The lists keep the order in which the instances were made.
        instance_file_pending();
        instance_file_inline(i, id, type, priority);
    }
    instance_count++;

    i->stack[0] = STACK_SIZE;
    i->stack_ptr = &i->stack[1];
    i->called_by = nullptr;
    area_local(l, LOC_STATUS) = STATUS_RUNNING;
    if (instance_create_hook_list.count) hook_list_call(instance_create_hook_list, i);
}

// A new instance of proc in the record i, its locals at l, its data block
// laid out as the procedure's template: as every instance of a procedure
// starts (LATER: made by CALL or PROCESS, see file_instance); father's
// locals at fl.
template <bool LATER>
QNL_INLINE void start_instance(INSTANCE *i, uint8_t *l, PROCDEF *proc, int32_t id, INSTANCE *father,
                               uint8_t *fl)
{
    copy_area(l, proc->image, proc->image_size);
    clear_run_state(i);
    i->proc = proc;
    i->code = proc->code;
    i->codeptr = proc->code;
    i->exitcode = proc->exitcode;
    i->errorcode = proc->errorcode;
    // Made by CALL or PROCESS: the call runs it at once (vm_call).
    i->first_run = LATER ? FIRST_RUN_CALLED : 1;

    i->list_id = id;
    area_local(l, LOC_ID) = id;
    area_local(l, LOC_PROCESS_TYPE) = proc->type;
    link_family(i, l, father, fl);
    if (proc->has_strings) instance_area_strings(i, string_use);
    // New instances wait in bucket 0 until the scheduler places them.
    file_instance<LATER>(i, l, id, proc->type, 0);
}

// instance_new for a process made by CALL or PROCESS, filed later
// (instance_file_later).
INSTANCE *instance_new_called(PROCDEF *proc, INSTANCE *father);

// instance_new_called for the usual case, inline: the next id free and a
// kept block whose data block has the procedure's size. The father's locals
// at fl; the new one's go to l.
QNL_INLINE INSTANCE *instance_new_inline(PROCDEF *proc, INSTANCE *father, uint8_t *fl, uint8_t *&l)
{
    INSTANCE_BLOCK *const b = instance_spare_blocks;
    const int32_t id = instance_maxid;
    const bool id_in_range =
        (uint32_t)(id - FIRST_INSTANCE_ID) <= (uint32_t)(LAST_INSTANCE_ID - FIRST_INSTANCE_ID);
    if (__builtin_expect(!b || !proc->image || b->areas_size != proc->image_size || !id_in_range ||
                             hashed_by_id[id & 0xFFFF],
                         0)) {
        INSTANCE *const made = instance_new_called(proc, father);
        l = made ? instance_locdata(made) : nullptr;
        return made;
    }
    instance_maxid = id + 1;
    instance_spare_blocks = b->next_kept;
    instance_spare_count--;
    INSTANCE *i = &b->record;
    // The block keeps its data block, stack and hot record's locals; the
    // areas take the procedure's layout.
    uint8_t *const areas = b->areas;
    assert(areas == instance_locdata(i));
    i->pridata = areas + proc->image_pri;
    i->pubdata = areas + proc->image_pub;
    i->private_size = proc->private_size;
    i->public_size = proc->public_size;
    start_instance<true>(i, areas, proc, id, father, fl);
    l = areas;
    return i;
}

// Clears the references to an ended instance as the waiter of a call.
// Only a waiting instance (or a parent, for a status the scripts rewrote) can
// be referenced, so the full scan runs only for those.
void instance_forget_waiting(INSTANCE *gone);
QNL_INLINE void forget_waiter(INSTANCE *gone, uint8_t *l)
{
    if (area_local(l, LOC_STATUS) & STATUS_WAITING_MASK) {
        instance_forget_waiting(gone);
        return;
    }
    // Most end without children.
    const int32_t son = area_local(l, LOC_SON);
    if (__builtin_expect(!son, 1)) return;
    int32_t steps = instance_count;
    for (INSTANCE *c = instance_get(son); c && steps-- > 0; c = instance_getbigbro(c))
        if (c->called_by == gone) c->called_by = nullptr;
}

// The record goes to the kept blocks, or is freed with its data block.
void instance_free_block(INSTANCE *i);
// After the last instance: the kept data blocks go back to the allocator.
void instance_none_left(void);

QNL_INLINE void free_instance(INSTANCE *i)
{
    INSTANCE_BLOCK *b = reinterpret_cast<INSTANCE_BLOCK *>(i);
    if (__builtin_expect(instance_spare_count >= INSTANCE_SPARE_CAP, 0) ||
        __builtin_expect(b->areas_size > INSTANCE_AREA_KEEP_MAX, 0)) {
        instance_free_block(i);
        return;
    }
    b->next_kept = instance_spare_blocks;
    instance_spare_blocks = b;
    instance_spare_count++;
}

// i is a live instance, its locals at l; father its father, found by its id.
QNL_INLINE void destroy_live(INSTANCE *i, uint8_t *l, bool clear_waiters, INSTANCE *father)
{
    if (instance_destroy_hook_list.count) {
        hook_list_call(instance_destroy_hook_list, i);
        // A hook may have changed anything.
        father = instance_getfather(i);
    }
    if (i->proc->has_strings) instance_area_strings(i, string_discard);

    const int32_t big = area_local(l, LOC_BIGBRO), small = area_local(l, LOC_SMALLBRO);
    if (big | small) {
        INSTANCE *bigbro = instance_get(big);
        INSTANCE *smallbro = instance_get(small);
        if (bigbro) instance_local(bigbro, LOC_SMALLBRO) = small;
        if (smallbro) instance_local(smallbro, LOC_BIGBRO) = big;
    }
    if (father) {
        uint8_t *const fl = record_locals(father);
        if (area_local(fl, LOC_SON) == i->list_id) area_local(fl, LOC_SON) = big;
    }

    instance_unfile_any(i);
    instance_count--;
    if (clear_waiters) forget_waiter(i, l);
    free_instance(i);
    if (__builtin_expect(!instance_count, 0)) instance_none_left();
}

QNL_INLINE void destroy_live(INSTANCE *i, bool clear_waiters)
{
    destroy_live(i, instance_locdata(i), clear_waiters, instance_getfather(i));
}

// instance_end, inline for the interpreter; l and father as for destroy_live.
QNL_INLINE void instance_end_inline(INSTANCE *running, uint8_t *l, INSTANCE *father)
{
    destroy_live(running, l, true, father);
}
