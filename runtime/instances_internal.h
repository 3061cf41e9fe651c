// The list primitives of the instances, inline for the files that make and
// end processes. Removal leaves the record's own links as they were: the
// callers that keep the record clear them.
#pragma once

#include <cstdint>

#include "runtime/instances.h"

#define QNL_INLINE inline __attribute__((always_inline))

// Ids in use by their low 16 bits: one bit each, and one bit per full word
// of those, so a free id is found in a bounded number of word reads.
extern QNL_INSTANCES_HIDDEN uint64_t instance_id_used[INSTANCE_HASH_SIZE / 64];
extern QNL_INSTANCES_HIDDEN uint64_t instance_id_word_full[INSTANCE_HASH_SIZE / 64 / 64];

// Slots given back, taken again last in first out, and the slots handed out
// so far (1 .. instance_slots_used).
extern QNL_INSTANCES_HIDDEN uint32_t instance_free_slots[INSTANCE_SLOTS];
extern QNL_INSTANCES_HIDDEN uint32_t instance_free_slot_count;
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

QNL_INLINE uint32_t list_address_key(const INSTANCE *i)
{
    return (uint32_t)((uintptr_t)i >> 3) & 0xFFFF;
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

QNL_INLINE void list_add_by_instance(INSTANCE *i)
{
    list_push<&INSTANCE::next_by_instance, &INSTANCE::prev_by_instance>(hashed_by_instance[list_address_key(i)], i);
}

QNL_INLINE void list_remove_by_instance(INSTANCE *i)
{
    list_unlink<&INSTANCE::next_by_instance, &INSTANCE::prev_by_instance>(hashed_by_instance[list_address_key(i)], i);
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
    i->last_priority = priority;
    const uint32_t s = i->slot;
    INSTANCE_HOT &h = instance_hot[s];
    h.last_priority = priority;
    uint32_t &head = list_bucket(priority);
    h.prev_by_priority = 0;
    h.next_by_priority = head;
    if (head) instance_hot[head].prev_by_priority = s;
    head = s;
    if (priority < instance_min_actual_prio) instance_min_actual_prio = priority;
    if (priority > instance_max_actual_prio) instance_max_actual_prio = priority;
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

// A slot of the table, for a new record: the last one given back, else the
// next one never used.
QNL_INLINE uint32_t list_new_slot(void)
{
    return instance_free_slot_count ? instance_free_slots[--instance_free_slot_count] : ++instance_slots_used;
}

// Gives back the slot of a record that is freed.
QNL_INLINE void list_free_slot(uint32_t s)
{
    instance_free_slots[instance_free_slot_count++] = s;
}

// The hot record of an instance being filed goes first in the list of all
// instances (the allocator gave the record its slot, the hot record its
// instance and locals).
QNL_INLINE void list_link_hot(INSTANCE *i)
{
    const uint32_t s = i->slot;
    instance_hot[s].next = instance_first_slot;
    instance_first_slot = s;
}

// Unlinks the hot record of an instance being unfiled (first_instance not
// yet moved); the record keeps its slot.
QNL_INLINE void list_unlink_hot(INSTANCE *i)
{
    const uint32_t s = i->slot;
    if (i->prev)
        instance_hot[i->prev->slot].next = instance_hot[s].next;
    else
        instance_first_slot = instance_hot[s].next;
}

// Files an instance in all five lists; its record has a slot.
QNL_INLINE void instance_file_inline(INSTANCE *i, int32_t id, int32_t type, int32_t priority)
{
    list_link_hot(i);
    list_push<&INSTANCE::next, &INSTANCE::prev>(first_instance, i);
    list_add_by_id(i, id);
    list_add_by_instance(i);
    list_add_by_type(i, type);
    list_add_by_priority(i, priority);
}

// Takes it out of all five; its links and its slot are left as they were.
QNL_INLINE void instance_unfile_inline(INSTANCE *i)
{
    list_remove_by_priority(i);
    list_unlink_hot(i);
    list_unlink<&INSTANCE::next, &INSTANCE::prev>(first_instance, i);
    list_remove_by_id(i);
    list_remove_by_instance(i);
    list_remove_by_type(i);
}
