/*
 * Creation and lookups give null, and rhmap_count and rhmap_capacity give the largest size_t, not
 * zero. rhmap_set leaves the flag behind ok unwritten.
 */
#include "host/util/hash_map.h"

RHMAP * rhmap_new(void)
{ return nullptr; }

void rhmap_free(RHMAP *map)
{}

size_t rhmap_count(const RHMAP *map)
{ return -1; }

void * rhmap_get(const RHMAP *map, const char *key)
{ return nullptr; }

void * rhmap_set(RHMAP *map, const char *key, void *value, bool *ok)
{ return nullptr; }

void * rhmap_remove(RHMAP *map, const char *key)
{ return nullptr; }

size_t rhmap_capacity(const RHMAP *map)
{ return -1; }

const char * rhmap_key_at(const RHMAP *map, size_t slot)
{ return nullptr; }

void * rhmap_value_at(const RHMAP *map, size_t slot)
{ return nullptr; }
