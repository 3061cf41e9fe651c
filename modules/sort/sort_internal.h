// The parts of mod_sort: the walk over type descriptors, the stable sort of
// typed elements and QUICKSORT.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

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

// Sorts count elements of elem_size bytes at the script pointer data by
// key (ascending, stable: equal keys keep their order). 1 when sorted (a
// count below 2 sorts nothing); 0 for a key type that cannot be compared, a
// key that does not lie inside the element, elements that do not lie inside
// the script range, without the memory for the sort, or when the call is
// stopped (every element is then still in the array, in no particular
// order).
int32_t sort_elements(uint32_t data, uint64_t count, uint32_t elem_size, SORT_KEY key);

// QUICKSORT(data, size, count, key offset, key size, key type).
int32_t sort_quicksort(qnl::Ptr<> data, int32_t size, int32_t count, int32_t offset, uint8_t key_size,
                       uint8_t key_type);

// A float's bits as an unsigned value in its order: -0 as 0, and every NaN
// one value after every number.
inline uint32_t sort_float_order(uint32_t bits)
{
    uint32_t magnitude = bits & 0x7FFFFFFFu;
    if (magnitude > 0x7F800000u) return 0xFFFFFFFFu;
    if (!magnitude) return 0x80000000u;
    return bits & 0x80000000u ? ~bits : bits | 0x80000000u;
}

// The key of type T at p as an unsigned value in the key's order (for an
// integer type from 0 at its least value): equal keys give equal values.
template <class T> inline uint32_t sort_key_order(const uint8_t *p)
{
    T v;
    memcpy(&v, p, sizeof v);
    if constexpr (std::is_same_v<T, float>) {
        uint32_t bits;
        memcpy(&bits, &v, sizeof bits);
        return sort_float_order(bits);
    } else if constexpr (std::is_signed_v<T>) {
        return (uint32_t)(int32_t)v + (1u << (8 * sizeof(T) - 1));
    } else {
        return v;
    }
}
