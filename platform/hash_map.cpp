/*
 * Open-addressing table with linear probing. A lookup starts at the hash masked to the capacity
 * and steps forward, wrapping round, until it meets the key or an empty slot. Removal leaves a
 * deleted mark, which an insertion may reuse and a rebuild drops. Nothing here locks, so threads
 * sharing a map must serialise their calls.
 */
#include "platform/hash_map.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{

// SLOT_EMPTY must stay 0: the calloc in grow relies on it to make fresh slots empty.
enum : uint8_t { SLOT_EMPTY, SLOT_USED, SLOT_DELETED };

struct rhmap_slot {
    char *key;
    void *value;
    uint32_t hash;
    uint8_t state;
};

uint32_t hash_key(const char *key)
{
    uint32_t h = 2166136261u; // FNV-1a
    for (const unsigned char *p = (const unsigned char *)key; *p; p++)
        h = (h ^ *p) * 16777619u;
    return h;
}

} // namespace

struct RHMAP {
    rhmap_slot *slots;
    size_t capacity; // a power of two, or 0
    size_t count;
    size_t deleted;
};

RHMAP *rhmap_new(void)
{
    return (RHMAP *)calloc(1, sizeof(RHMAP));
}

void rhmap_free(RHMAP *map)
{
    if (!map) return;
    for (size_t i = 0; i < map->capacity; i++)
        if (map->slots[i].state == SLOT_USED) free(map->slots[i].key);
    free(map->slots);
    free(map);
}

size_t rhmap_count(const RHMAP *map)
{
    return map ? map->count : 0;
}

static rhmap_slot *find_slot(const RHMAP *map, const char *key, uint32_t hash)
{
    if (!map->capacity) return nullptr;
    size_t mask = map->capacity - 1;
    for (size_t i = hash & mask, n = 0; n < map->capacity; i = (i + 1) & mask, n++) {
        rhmap_slot *s = &map->slots[i];
        // Insertion never skips an empty slot, so the key cannot lie further on.
        if (s->state == SLOT_EMPTY) return nullptr;
        if (s->state == SLOT_USED && s->hash == hash && !strcmp(s->key, key)) return s;
    }
    return nullptr;
}

static bool grow(RHMAP *map)
{
    // Deleted slots do not count towards the new size: with 16 slots, 3 used and 9 deleted, the
    // rebuild stays at 16; with 12 used, 13 * 2 > 16 gives 32.
    size_t cap = map->capacity ? map->capacity : 16;
    while ((map->count + 1) * 2 > cap)
        cap *= 2;
    rhmap_slot *slots = (rhmap_slot *)calloc(cap, sizeof(rhmap_slot));
    if (!slots) return false;
    for (size_t i = 0; i < map->capacity; i++) {
        rhmap_slot *s = &map->slots[i];
        if (s->state != SLOT_USED) continue;
        size_t j = s->hash & (cap - 1);
        while (slots[j].state == SLOT_USED)
            j = (j + 1) & (cap - 1);
        slots[j] = *s;
    }
    free(map->slots);
    map->slots = slots;
    map->capacity = cap;
    map->deleted = 0;
    return true;
}

void *rhmap_get(const RHMAP *map, const char *key)
{
    if (!map || !key) return nullptr;
    rhmap_slot *s = find_slot(map, key, hash_key(key));
    return s ? s->value : nullptr;
}

void *rhmap_set(RHMAP *map, const char *key, void *value, bool *ok)
{
    if (ok) *ok = false;
    if (!map || !key) return nullptr;
    uint32_t hash = hash_key(key);
    if (rhmap_slot *s = find_slot(map, key, hash)) {
        void *old = s->value;
        s->value = value;
        if (ok) *ok = true;
        return old;
    }
    // Used and deleted slots together fill at most three quarters, so the probe below always ends.
    // Capacity 0 also passes this test and gets its first 16 slots.
    if ((map->count + map->deleted + 1) * 4 > map->capacity * 3 && !grow(map)) return nullptr;
    char *copy = strdup(key);
    if (!copy) return nullptr;
    size_t mask = map->capacity - 1;
    size_t i = hash & mask;
    // The key is known to be absent, so taking the first deleted slot cannot create a duplicate.
    while (map->slots[i].state == SLOT_USED)
        i = (i + 1) & mask;
    if (map->slots[i].state == SLOT_DELETED) map->deleted--;
    map->slots[i] = rhmap_slot{copy, value, hash, SLOT_USED};
    map->count++;
    if (ok) *ok = true;
    return nullptr;
}

void *rhmap_remove(RHMAP *map, const char *key)
{
    if (!map || !key) return nullptr;
    rhmap_slot *s = find_slot(map, key, hash_key(key));
    if (!s) return nullptr;
    void *value = s->value;
    // The slot becomes deleted, not empty, or keys that probed past it would no longer be found.
    free(s->key);
    *s = rhmap_slot{nullptr, nullptr, 0, SLOT_DELETED};
    map->count--;
    map->deleted++;
    return value;
}

size_t rhmap_capacity(const RHMAP *map)
{
    return map ? map->capacity : 0;
}

const char *rhmap_key_at(const RHMAP *map, size_t slot)
{
    if (!map || slot >= map->capacity || map->slots[slot].state != SLOT_USED) return nullptr;
    return map->slots[slot].key;
}

void *rhmap_value_at(const RHMAP *map, size_t slot)
{
    // A used slot may also hold a null value; rhmap_key_at tells the two apart.
    if (!map || slot >= map->capacity || map->slots[slot].state != SLOT_USED) return nullptr;
    return map->slots[slot].value;
}
