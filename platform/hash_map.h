// String-keyed hash map; keys are copied, values are the caller's pointers.
#pragma once

#include <cstddef>

struct RHMAP;

RHMAP *rhmap_new(void);
void rhmap_free(RHMAP *map);
size_t rhmap_count(const RHMAP *map);
// Null when the key is absent.
void *rhmap_get(const RHMAP *map, const char *key);
// Inserts or replaces; returns the replaced value (null when new). False in
// *ok when out of memory.
void *rhmap_set(RHMAP *map, const char *key, void *value, bool *ok = nullptr);
// Removes the key; returns its value (null when absent).
void *rhmap_remove(RHMAP *map, const char *key);

// Iteration by slot: slots 0 .. rhmap_capacity() - 1, an empty slot has a
// null key. Removing a key keeps every other slot where it is.
size_t rhmap_capacity(const RHMAP *map);
const char *rhmap_key_at(const RHMAP *map, size_t slot);
void *rhmap_value_at(const RHMAP *map, size_t slot);
