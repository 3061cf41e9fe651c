// Keys of typed data and their comparators. No comparator subtracts: every
// one answers with (a > b) - (a < b), and a float NaN sorts after every
// number.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "modules/sort/sort_internal.h"
#include "runtime/alloc.h"
#include "runtime/string_table.h"

DCB_TYPEDEF sort_type_tail(const DCB_TYPEDEF &type)
{
    DCB_TYPEDEF tail{};
    for (int i = 0; i + 1 < DCB_TYPE_LEVELS; i++) {
        tail.BaseType[i] = type.BaseType[i + 1];
        tail.Count[i] = type.Count[i + 1];
    }
    tail.Members = type.Members;
    return tail;
}

bool sort_key_of(DCB_TYPEDEF type, uint32_t offset, SORT_KEY *key)
{
    // The loader refuses structures that contain themselves, so the chain of
    // first members ends within the nesting limit.
    for (int depth = 0; depth <= DCB_STRUCT_DEPTH_MAX + 1; depth++) {
        int level = 0;
        while (level < DCB_TYPE_LEVELS && type.BaseType[level] == TYPE_ARRAY)
            level++;
        if (level == DCB_TYPE_LEVELS) return false;
        uint8_t code = type.BaseType[level];
        if (code != TYPE_STRUCT) {
            key->offset = offset;
            key->type = code;
            return true;
        }
        uint32_t vs = type.Members;
        if (vs >= dcb.data.NVarSpaces || !dcb.varspace || !dcb.varspace_vars || !dcb.varspace[vs].NVars ||
            !dcb.varspace_vars[vs])
            return false;
        const DCB_VAR &first = dcb.varspace_vars[vs][0];
        if ((uint64_t)offset + first.Offset > UINT32_MAX) return false;
        offset += first.Offset;
        type = first.Type;
    }
    return false;
}

namespace
{

template <class T> int compare_values(T a, T b)
{
    if constexpr (std::is_floating_point_v<T>) {
        bool na = std::isnan(a), nb = std::isnan(b);
        if (na || nb) return (int)na - (int)nb;
    }
    return (a > b) - (a < b);
}

template <class T> int compare_key(const void *a, const void *b, void *context)
{
    uint32_t offset = *(const uint32_t *)context;
    T x, y;
    memcpy(&x, (const uint8_t *)a + offset, sizeof x);
    memcpy(&y, (const uint8_t *)b + offset, sizeof y);
    return compare_values(x, y);
}

int compare_string_key(const void *a, const void *b, void *context)
{
    uint32_t offset = *(const uint32_t *)context;
    int32_t x, y;
    memcpy(&x, (const uint8_t *)a + offset, sizeof x);
    memcpy(&y, (const uint8_t *)b + offset, sizeof y);
    int c = strcmp(string_get(x), string_get(y));
    return (c > 0) - (c < 0);
}

struct key_kind {
    uint8_t type;
    uint32_t size;
    sort_compare compare;
};

const key_kind key_kinds[] = {
    {TYPE_INT, 4, compare_key<int32_t>},   {TYPE_DWORD, 4, compare_key<uint32_t>},
    {TYPE_SHORT, 2, compare_key<int16_t>}, {TYPE_WORD, 2, compare_key<uint16_t>},
    {TYPE_SBYTE, 1, compare_key<int8_t>},  {TYPE_BYTE, 1, compare_key<uint8_t>},
    {TYPE_CHAR, 1, compare_key<uint8_t>},  {TYPE_FLOAT, 4, compare_key<float>},
    {TYPE_STRING, 4, compare_string_key},
};

const key_kind *find_kind(uint8_t type)
{
    for (const key_kind &k : key_kinds)
        if (k.type == type) return &k;
    return nullptr;
}

} // namespace

int32_t sort_elements(uint32_t data, uint64_t count, uint32_t elem_size, SORT_KEY key)
{
    const key_kind *kind = find_kind(key.type);
    if (!kind) return 0;
    if ((uint64_t)key.offset + kind->size > elem_size) return 0;
    if (count < 2) return 1;
    if (count > UINT32_MAX) return 0;
    void *base = qnl_sp_to_ptr_checked(data, (size_t)(count * elem_size));
    if (!base) return 0;
    uint32_t offset = key.offset;
    return sort_stable(base, count, elem_size, kind->compare, &offset);
}
