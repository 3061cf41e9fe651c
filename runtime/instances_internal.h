// The list primitives of the instances, inline for the files that make and
// end processes. Removal leaves the record's own links as they were: the
// callers that keep the record clear them.
#pragma once

#include <cstdint>

#include "runtime/instances.h"

#define QNL_INLINE inline __attribute__((always_inline))

// Ids in use by their low 16 bits: one bit each, and one bit per full word
// of those, so a free id is found in a bounded number of word reads.
extern uint64_t instance_id_used[INSTANCE_HASH_SIZE / 64];
extern uint64_t instance_id_word_full[INSTANCE_HASH_SIZE / 64 / 64];

// The instance the priority walk visits after i (it moves iterator_pos).
INSTANCE *instance_walk_after(const INSTANCE *i);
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

QNL_INLINE INSTANCE *&list_bucket(int32_t priority)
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

QNL_INLINE void list_add_by_instance(INSTANCE *i)
{
    INSTANCE *&head = hashed_by_instance[list_address_key(i)];
    i->prev_by_instance = nullptr;
    i->next_by_instance = head;
    if (head) head->prev_by_instance = i;
    head = i;
}

QNL_INLINE void list_remove_by_instance(INSTANCE *i)
{
    if (i->prev_by_instance)
        i->prev_by_instance->next_by_instance = i->next_by_instance;
    else
        hashed_by_instance[list_address_key(i)] = i->next_by_instance;
    if (i->next_by_instance) i->next_by_instance->prev_by_instance = i->prev_by_instance;
}

QNL_INLINE void list_add_by_type(INSTANCE *i, int32_t type)
{
    INSTANCE *&head = hashed_by_type[type & 0xFFFF];
    i->list_type = type;
    i->prev_by_type = nullptr;
    i->next_by_type = head;
    if (head) head->prev_by_type = i;
    head = i;
}

QNL_INLINE void list_remove_by_type(INSTANCE *i)
{
    if (i->prev_by_type)
        i->prev_by_type->next_by_type = i->next_by_type;
    else
        hashed_by_type[i->list_type & 0xFFFF] = i->next_by_type;
    if (i->next_by_type) i->next_by_type->prev_by_type = i->prev_by_type;
}

QNL_INLINE void list_add_by_priority(INSTANCE *i, int32_t priority)
{
    if (priority < PRIORITY_MIN) priority = PRIORITY_MIN;
    if (priority > PRIORITY_MAX) priority = PRIORITY_MAX;
    INSTANCE *&head = list_bucket(priority);
    i->last_priority = priority;
    i->prev_by_priority = nullptr;
    i->next_by_priority = head;
    if (head) head->prev_by_priority = i;
    head = i;
    if (priority < instance_min_actual_prio) instance_min_actual_prio = priority;
    if (priority > instance_max_actual_prio) instance_max_actual_prio = priority;
}

QNL_INLINE void list_remove_by_priority(INSTANCE *i)
{
    if (iterator_by_priority == i) iterator_by_priority = instance_walk_after(i);
    int32_t p = i->last_priority;
    if (i->prev_by_priority)
        i->prev_by_priority->next_by_priority = i->next_by_priority;
    else
        list_bucket(p) = i->next_by_priority;
    if (i->next_by_priority) i->next_by_priority->prev_by_priority = i->prev_by_priority;
    if (!list_bucket(p)) instance_bucket_emptied(p);
}

// Files an instance in all five lists.
QNL_INLINE void instance_file_inline(INSTANCE *i, int32_t id, int32_t type, int32_t priority)
{
    i->prev = nullptr;
    i->next = first_instance;
    if (first_instance) first_instance->prev = i;
    first_instance = i;
    list_add_by_id(i, id);
    list_add_by_instance(i);
    list_add_by_type(i, type);
    list_add_by_priority(i, priority);
}

// Takes it out of all five; its links are left as they were.
QNL_INLINE void instance_unfile_inline(INSTANCE *i)
{
    if (i->prev)
        i->prev->next = i->next;
    else
        first_instance = i->next;
    if (i->next) i->next->prev = i->prev;
    list_remove_by_id(i);
    list_remove_by_instance(i);
    list_remove_by_type(i);
    list_remove_by_priority(i);
}
