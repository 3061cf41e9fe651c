// The lists of instances: by id, by address, by process type and by
// priority, and the walks over them.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runtime/alloc.h"
#include "runtime/instances.h"

INSTANCE *first_instance = nullptr;
int32_t instance_maxid = FIRST_INSTANCE_ID;
INSTANCE **hashed_by_id = nullptr;
INSTANCE **hashed_by_instance = nullptr;
INSTANCE **hashed_by_type = nullptr;
INSTANCE **hashed_by_priority = nullptr;
int32_t instance_min_actual_prio = PRIORITY_MAX;
int32_t instance_max_actual_prio = PRIORITY_MIN;
INSTANCE *iterator_by_priority = nullptr;
int32_t iterator_pos = 0;

uint64_t instance_id_search_words = 0;

namespace
{

constexpr size_t HASH_SIZE = 65536;

// Ids in use by their low 16 bits: one bit each, and one bit per full word
// of those, so a free id is found in a bounded number of word reads.
uint64_t id_used[HASH_SIZE / 64];
uint64_t id_word_full[HASH_SIZE / 64 / 64];

void mark_id(uint32_t slot, bool used)
{
    uint32_t w = slot >> 6;
    uint64_t bit = uint64_t(1) << (slot & 63);
    if (used)
        id_used[w] |= bit;
    else
        id_used[w] &= ~bit;
    uint64_t full_bit = uint64_t(1) << (w & 63);
    if (id_used[w] == ~uint64_t(0))
        id_word_full[w >> 6] |= full_bit;
    else
        id_word_full[w >> 6] &= ~full_bit;
}

// First word at or after w with a free slot; HASH_SIZE / 64 when none.
uint32_t next_open_word(uint32_t w)
{
    constexpr uint32_t words = HASH_SIZE / 64;
    for (uint32_t s = w >> 6; s < words / 64; s++) {
        instance_id_search_words++;
        uint64_t open = ~id_word_full[s];
        if (s == w >> 6) open &= ~uint64_t(0) << (w & 63);
        if (open) return s * 64 + (uint32_t)__builtin_ctzll(open);
    }
    return words;
}

uint32_t address_key(const INSTANCE *i)
{
    return (qnl_ptr_to_sp(i) >> 2) & 0xFFFF;
}
INSTANCE *&bucket(int32_t priority)
{
    return hashed_by_priority[priority + 0x8000];
}

// The instance the priority walk visits after i.
INSTANCE *walk_after(const INSTANCE *i)
{
    if (i->next_by_priority) return i->next_by_priority;
    for (int32_t p = i->last_priority - 1; p >= instance_min_actual_prio; p--)
        if (bucket(p)) {
            iterator_pos = p;
            return bucket(p);
        }
    return nullptr;
}

} // namespace

bool instance_tables_ready(void)
{
    if (hashed_by_id && hashed_by_instance && hashed_by_type && hashed_by_priority) return true;
    INSTANCE ***tables[] = {&hashed_by_id, &hashed_by_instance, &hashed_by_type, &hashed_by_priority};
    if (!hashed_by_id) {
        // A new id table: no id is in use.
        memset(id_used, 0, sizeof id_used);
        memset(id_word_full, 0, sizeof id_word_full);
    }
    for (INSTANCE ***t : tables)
        // Host memory: the tables hold host pointers, out of the scripts' reach.
        if (!*t && !(*t = (INSTANCE **)calloc(HASH_SIZE, sizeof(INSTANCE *)))) return false;
    return true;
}

void instance_add_to_list_by_id(INSTANCE *i, int32_t id)
{
    i->list_id = id;
    hashed_by_id[id & 0xFFFF] = i;
    mark_id((uint32_t)id & 0xFFFF, true);
}

void instance_remove_from_list_by_id(INSTANCE *i)
{
    INSTANCE *&slot = hashed_by_id[i->list_id & 0xFFFF];
    if (slot != i) return;
    slot = nullptr;
    mark_id((uint32_t)i->list_id & 0xFFFF, false);
}

int32_t instance_free_id(int32_t from, int32_t to)
{
    from = std::max(from, FIRST_INSTANCE_ID);
    to = std::min(to, LAST_INSTANCE_ID + 1);
    if (from >= to) return -1;
    uint32_t slot = (uint32_t)(from - FIRST_INSTANCE_ID);
    uint32_t w = slot >> 6;
    instance_id_search_words++;
    uint64_t open = ~id_used[w] & (~uint64_t(0) << (slot & 63));
    if (!open) {
        w = next_open_word(w + 1);
        if (w == HASH_SIZE / 64) return -1;
        instance_id_search_words++;
        open = ~id_used[w];
    }
    int32_t id = FIRST_INSTANCE_ID + (int32_t)(w * 64 + (uint32_t)__builtin_ctzll(open));
    return id < to ? id : -1;
}

void instance_add_to_list_by_instance(INSTANCE *i)
{
    INSTANCE *&head = hashed_by_instance[address_key(i)];
    i->prev_by_instance = nullptr;
    i->next_by_instance = head;
    if (head) head->prev_by_instance = i;
    head = i;
}

void instance_remove_from_list_by_instance(INSTANCE *i)
{
    if (i->prev_by_instance)
        i->prev_by_instance->next_by_instance = i->next_by_instance;
    else
        hashed_by_instance[address_key(i)] = i->next_by_instance;
    if (i->next_by_instance) i->next_by_instance->prev_by_instance = i->prev_by_instance;
    i->next_by_instance = i->prev_by_instance = nullptr;
}

void instance_add_to_list_by_type(INSTANCE *i, int32_t type)
{
    INSTANCE *&head = hashed_by_type[type & 0xFFFF];
    i->list_type = type;
    i->prev_by_type = nullptr;
    i->next_by_type = head;
    if (head) head->prev_by_type = i;
    head = i;
}

void instance_remove_from_list_by_type(INSTANCE *i)
{
    if (i->prev_by_type)
        i->prev_by_type->next_by_type = i->next_by_type;
    else
        hashed_by_type[i->list_type & 0xFFFF] = i->next_by_type;
    if (i->next_by_type) i->next_by_type->prev_by_type = i->prev_by_type;
    i->next_by_type = i->prev_by_type = nullptr;
}

void instance_add_to_list_by_priority(INSTANCE *i, int32_t priority)
{
    if (priority < PRIORITY_MIN) priority = PRIORITY_MIN;
    if (priority > PRIORITY_MAX) priority = PRIORITY_MAX;
    INSTANCE *&head = bucket(priority);
    i->last_priority = priority;
    i->prev_by_priority = nullptr;
    i->next_by_priority = head;
    if (head) head->prev_by_priority = i;
    head = i;
    if (priority < instance_min_actual_prio) instance_min_actual_prio = priority;
    if (priority > instance_max_actual_prio) instance_max_actual_prio = priority;
}

void instance_remove_from_list_by_priority(INSTANCE *i)
{
    if (iterator_by_priority == i) iterator_by_priority = walk_after(i);
    int32_t p = i->last_priority;
    if (i->prev_by_priority)
        i->prev_by_priority->next_by_priority = i->next_by_priority;
    else
        bucket(p) = i->next_by_priority;
    if (i->next_by_priority) i->next_by_priority->prev_by_priority = i->prev_by_priority;
    i->next_by_priority = i->prev_by_priority = nullptr;

    if (bucket(p)) return;
    if (p == instance_min_actual_prio) {
        while (instance_min_actual_prio < instance_max_actual_prio && !bucket(instance_min_actual_prio))
            instance_min_actual_prio++;
    }
    if (p == instance_max_actual_prio) {
        while (instance_max_actual_prio > instance_min_actual_prio && !bucket(instance_max_actual_prio))
            instance_max_actual_prio--;
    }
    if (instance_min_actual_prio == instance_max_actual_prio && !bucket(instance_min_actual_prio)) {
        instance_min_actual_prio = PRIORITY_MAX;
        instance_max_actual_prio = PRIORITY_MIN;
    }
}

void instance_dirty(INSTANCE *i)
{
    instance_remove_from_list_by_priority(i);
    int32_t &priority = instance_local(i, LOC_PRIORITY);
    if (priority < PRIORITY_MIN) priority = PRIORITY_MIN;
    if (priority > PRIORITY_MAX) priority = PRIORITY_MAX;
    instance_add_to_list_by_priority(i, priority);
}

void instance_reset_iterator_by_priority(void)
{
    iterator_by_priority = nullptr;
    if (!hashed_by_priority) return;
    for (int32_t p = instance_max_actual_prio; p >= instance_min_actual_prio; p--)
        if (bucket(p)) {
            iterator_by_priority = bucket(p);
            iterator_pos = p;
            return;
        }
}

INSTANCE *instance_next_by_priority(void)
{
    INSTANCE *r = iterator_by_priority;
    if (r) iterator_by_priority = walk_after(r);
    return r;
}

int instance_exists(const INSTANCE *i)
{
    if (!i || !hashed_by_instance) return 0;
    for (const INSTANCE *c = hashed_by_instance[address_key(i)]; c; c = c->next_by_instance)
        if (c == i) return 1;
    return 0;
}

INSTANCE *instance_scan_end(void)
{
    return (INSTANCE *)qnl_sp_to_ptr(0xFFFFFFFFu);
}

INSTANCE *instance_get_by_type(int32_t type, INSTANCE **cursor)
{
    if (!type || !cursor) return nullptr;
    INSTANCE *c = *cursor;
    *cursor = nullptr;
    if (c == instance_scan_end() || !hashed_by_type) return nullptr;
    if (!c) {
        c = hashed_by_type[type & 0xFFFF];
        while (c && c->list_type != type)
            c = c->next_by_type;
    } else if (!instance_exists(c) || c->list_type != type) {
        return nullptr;
    }
    if (!c) return nullptr;
    INSTANCE *n = c->next_by_type;
    while (n && n->list_type != type)
        n = n->next_by_type;
    *cursor = n ? n : instance_scan_end();
    return c;
}

// The list primitives inlined: these run for every process made and ended.
__attribute__((flatten)) void instance_file(INSTANCE *i, int32_t id, int32_t type, int32_t priority)
{
    i->prev = nullptr;
    i->next = first_instance;
    if (first_instance) first_instance->prev = i;
    first_instance = i;
    instance_add_to_list_by_id(i, id);
    instance_add_to_list_by_instance(i);
    instance_add_to_list_by_type(i, type);
    instance_add_to_list_by_priority(i, priority);
}

__attribute__((flatten)) void instance_unfile(INSTANCE *i)
{
    if (i->prev)
        i->prev->next = i->next;
    else
        first_instance = i->next;
    if (i->next) i->next->prev = i->prev;
    instance_remove_from_list_by_id(i);
    instance_remove_from_list_by_instance(i);
    instance_remove_from_list_by_type(i);
    instance_remove_from_list_by_priority(i);
}
