// The parts of mod_sort: the walk over type descriptors, the key
// comparators and QUICKSORT.
#pragma once

#include <cstdint>

#include "runtime/dcb.h"
#include "runtime/sysfunc.h"

// The sort key inside an element: its byte offset and its base type.
struct SORT_KEY {
    uint32_t offset;
    uint8_t type;
};

// The descriptor from its second level on (the element of an array, the
// target of a pointer).
DCB_TYPEDEF sort_type_tail(const DCB_TYPEDEF &type);
// The key of a type, starting at offset: array levels are stepped over (the
// first element) and a structure becomes its first member, until a base type
// remains. False when no base type is reached.
bool sort_key_of(DCB_TYPEDEF type, uint32_t offset, SORT_KEY *key);
typedef int (*sort_compare)(const void *a, const void *b, void *context);
// Sorts count elements of size bytes at base, stable (equal elements keep
// their order). 1 when sorted; 0 without the memory for the order or when
// the call is stopped (the elements are then in no particular order).
int sort_stable(void *base, uint64_t count, size_t size, sort_compare compare, void *context);

// Sorts count elements of elem_size bytes at the script pointer data by
// key (ascending, stable). 1 when sorted (a count below 2 sorts nothing);
// 0 for a key type that cannot be compared, a key that does not lie inside
// the element, elements that do not lie inside the script range, or as
// sort_stable.
int32_t sort_elements(uint32_t data, uint64_t count, uint32_t elem_size, SORT_KEY key);

// QUICKSORT(data, size, count, key offset, key size, key type).
int32_t sort_quicksort(qnl::Ptr<> data, int32_t size, int32_t count, int32_t offset, uint8_t key_size,
                       uint8_t key_type);
