// The lists of instances: by id, by process type and by priority, the
// walks over them, and the records found by their address.
#include <algorithm>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

#include "runtime/alloc.h"
#include "runtime/instances.h"
#include "runtime/instances_internal.h"

INSTANCE *first_instance = nullptr;
int32_t instance_maxid = FIRST_INSTANCE_ID;
INSTANCE *hashed_by_id[INSTANCE_HASH_SIZE];
INSTANCE *hashed_by_type[INSTANCE_HASH_SIZE];
uint32_t instance_type_changes[INSTANCE_HASH_SIZE];
uint32_t hashed_by_priority[INSTANCE_HASH_SIZE];
// The bounds start crossed, lowest above highest, so a walk from the highest down to the lowest
// runs zero times while no bucket is filled.
int32_t instance_min_actual_prio = PRIORITY_MAX;
int32_t instance_max_actual_prio = PRIORITY_MIN;
uint32_t iterator_by_priority = 0;
int32_t iterator_pos = 0;
INSTANCE_HOT instance_hot[INSTANCE_SLOTS];
uint32_t instance_running_slot = 0;
uint32_t instance_free_slots[INSTANCE_SLOTS];
uint32_t instance_free_slot_count = 0;
uint32_t instance_free_slot_first = 0;
uint32_t instance_slots_used = 0;

// Counts the bitmap words read by id searches, at both levels.
uint64_t instance_id_search_words = 0;

namespace
{

constexpr size_t HASH_SIZE = INSTANCE_HASH_SIZE;

// First word at or after w with a free slot; HASH_SIZE / 64 when none.
uint32_t next_open_word(uint32_t w)
{
    constexpr uint32_t words = HASH_SIZE / 64;
    for (uint32_t s = w >> 6; s < words / 64; s++) {
        instance_id_search_words++;
        uint64_t open = ~instance_id_word_full[s];
        // Only the first summary word needs the mask, which drops the id words before w. For w =
        // 70, s is 1 and bits 0 to 5 are cleared.
        if (s == w >> 6) open &= ~uint64_t(0) << (w & 63);
        if (open) return s * 64 + (uint32_t)__builtin_ctzll(open);
    }
    return words;
}

} // namespace

// Bit n is set while id FIRST_INSTANCE_ID + n is taken. In the summary below, one bit stands for a
// whole word here and is set when that word has no free id.
uint64_t instance_id_used[INSTANCE_HASH_SIZE / 64];
uint64_t instance_id_word_full[INSTANCE_HASH_SIZE / 64 / 64];

// Finds the nearest filled bucket below the given priority and moves iterator_pos to it. Returns
// its first slot, or 0, which means no slot, when the walk is over.
uint32_t instance_walk_to_next_bucket(int32_t priority)
{
    for (int32_t p = priority - 1; p >= instance_min_actual_prio; p--)
        if (list_bucket(p)) {
            iterator_pos = p;
            return list_bucket(p);
        }
    return 0;
}

bool instance_tables_ready(void)
{
    return true;
}

void instance_tables_clear(void)
{
    for (INSTANCE **t : {hashed_by_id, hashed_by_type})
        memset(t, 0, INSTANCE_HASH_SIZE * sizeof *t);
    memset(hashed_by_priority, 0, sizeof hashed_by_priority);
    memset(instance_type_changes, 0, sizeof instance_type_changes);
    memset(instance_hot, 0, sizeof instance_hot);
    instance_running_slot = 0;
    instance_free_slot_count = 0;
    instance_free_slot_first = 0;
    instance_slots_used = 0;
    memset(instance_id_used, 0, sizeof instance_id_used);
    memset(instance_id_word_full, 0, sizeof instance_id_word_full);
}

// Returns the lowest free id in from..to, with to excluded, or -1. For from = FIRST_INSTANCE_ID +
// 70 it reads word 1 with bits 0 to 5 masked off, then lets the summary skip full words.
int32_t instance_free_id(int32_t from, int32_t to)
{
    from = std::max(from, FIRST_INSTANCE_ID);
    to = std::min(to, LAST_INSTANCE_ID + 1);
    // Also keeps the word index below inside the bitmap.
    if (from >= to) return -1;
    uint32_t slot = (uint32_t)(from - FIRST_INSTANCE_ID);
    uint32_t w = slot >> 6;
    instance_id_search_words++;
    uint64_t open = ~instance_id_used[w] & (~uint64_t(0) << (slot & 63));
    if (!open) {
        w = next_open_word(w + 1);
        if (w == HASH_SIZE / 64) return -1;
        instance_id_search_words++;
        // Needs no mask, as this word lies wholly after from. The summary must agree with the
        // bitmap, because __builtin_ctzll is undefined for 0.
        open = ~instance_id_used[w];
    }
    int32_t id = FIRST_INSTANCE_ID + (int32_t)(w * 64 + (uint32_t)__builtin_ctzll(open));
    // The search itself ignores the upper limit, so a hit beyond it means the range is full.
    return id < to ? id : -1;
}

void instance_add_to_list_by_id(INSTANCE *i, int32_t id)
{
    list_add_by_id(i, id);
}

void instance_remove_from_list_by_id(INSTANCE *i)
{
    list_remove_by_id(i);
}

void instance_add_to_list_by_type(INSTANCE *i, int32_t type)
{
    list_add_by_type(i, type);
}

void instance_remove_from_list_by_type(INSTANCE *i)
{
    list_remove_by_type(i);
    i->next_by_type = i->prev_by_type = nullptr;
}

void instance_add_to_list_by_priority(INSTANCE *i, int32_t priority)
{
    list_add_by_priority(i, priority);
}

void instance_remove_from_list_by_priority(INSTANCE *i)
{
    list_remove_by_priority(i);
    instance_hot[i->slot].next_by_priority = instance_hot[i->slot].prev_by_priority = 0;
}

// Tightens the bounds after bucket p empties. With bounds 3 and 10 and the next filled bucket at
// 5, emptying 3 raises the minimum to 5. If both meet on an empty bucket, nothing is filed and
// they return to their crossed start values.
void instance_bucket_emptied(int32_t p)
{
    if (p == instance_min_actual_prio) {
        while (instance_min_actual_prio < instance_max_actual_prio && !list_bucket(instance_min_actual_prio))
            instance_min_actual_prio++;
    }
    if (p == instance_max_actual_prio) {
        while (instance_max_actual_prio > instance_min_actual_prio && !list_bucket(instance_max_actual_prio))
            instance_max_actual_prio--;
    }
    if (instance_min_actual_prio == instance_max_actual_prio && !list_bucket(instance_min_actual_prio)) {
        instance_min_actual_prio = PRIORITY_MAX;
        instance_max_actual_prio = PRIORITY_MIN;
    }
}

void instance_dirty(INSTANCE *i)
{
    instance_remove_from_list_by_priority(i);
    // A reference, so the clamp changes the instance's own priority variable as well as the bucket
    // chosen.
    int32_t &priority = instance_local(i, LOC_PRIORITY);
    if (priority < PRIORITY_MIN) priority = PRIORITY_MIN;
    if (priority > PRIORITY_MAX) priority = PRIORITY_MAX;
    instance_add_to_list_by_priority(i, priority);
}

void instance_reset_iterator_by_priority(void)
{
    iterator_by_priority = 0;
    for (int32_t p = instance_max_actual_prio; p >= instance_min_actual_prio; p--)
        if (list_bucket(p)) {
            iterator_by_priority = list_bucket(p);
            iterator_pos = p;
            return;
        }
}

INSTANCE *instance_next_by_priority(void)
{
    const uint32_t s = iterator_by_priority;
    if (!s) return nullptr;
    // Steps on before returning, so the iterator already stands on the successor while the caller
    // works with this instance.
    iterator_by_priority = instance_walk_after(s);
    return instance_hot[s].instance;
}

int instance_exists(const INSTANCE *i)
{
    // The hot record names the live records and the kept blocks (never a
    // freed one).
    const uint32_t s = instance_slot_at(i);
    // record_live is asked only about an address that a hot record names.
    return s && instance_hot[s].instance == i && record_live(i);
}

INSTANCE *instance_scan_end(void)
{
    return (INSTANCE *)qnl_sp_to_ptr(0xFFFFFFFFu);
}

// A null cursor starts the scan. With instances A and B, the calls return A, B, then nullptr, and
// the cursor holds B, the end mark, then null again, ready for a new scan. A saved instance that
// has died or changed type ends the scan early.
INSTANCE *instance_get_by_type(int32_t type, INSTANCE **cursor)
{
    if (!type || !cursor) return nullptr;
    INSTANCE *c = *cursor;
    *cursor = nullptr;
    if (c == instance_scan_end()) return nullptr;
    // Types equal in their low 16 bits share a bucket, such as 5 and 0x10005, so the full type is
    // passed along to pick the matches.
    if (!c)
        c = instance_of_type_from(hashed_by_type[type & 0xFFFF], type);
    else if (!instance_exists(c) || c->list_type != type)
        return nullptr;
    if (!c) return nullptr;
    INSTANCE *n = instance_of_type_from(c->next_by_type, type);
    *cursor = n ? n : instance_scan_end();
    return c;
}

void instance_file(INSTANCE *i, int32_t id, int32_t type, int32_t priority)
{
    instance_file_inline(i, id, type, priority);
}

void instance_unfile(INSTANCE *i)
{
    instance_unfile_inline(i);
}
