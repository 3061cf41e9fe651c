// mod_sort's script functions and its module record. SORT and KSORT read
// the variable's type descriptor from the script, so every level, count and
// structure index in it is checked before use.
#include "modules/sort/sort.h"

#include "modules/sort/sort_internal.h"
#include "runtime/sysfunc.h"

namespace
{

// What a sort runs over: the data, the element count and type.
struct sort_target {
    uint32_t data;
    uint64_t count;
    DCB_TYPEDEF elem;
};

bool read_type(uint32_t sp, DCB_TYPEDEF *type)
{
    return qnl::Ptr<DCB_TYPEDEF>{sp}.load(*type);
}

// An array variable of more than one element, described by one descriptor.
bool array_target(const qnl::Var &v, sort_target *t)
{
    DCB_TYPEDEF type;
    if (v.count > 1 || !read_type(v.type, &type)) return false;
    if (type.BaseType[0] != TYPE_ARRAY || type.Count[0] <= 1) return false;
    *t = {v.data, type.Count[0], sort_type_tail(type)};
    return true;
}

// Any variable with an element count: a pointer sorts what it points to, and
// a type that is not an array is the element type.
bool counted_target(const qnl::Var &v, int32_t count, sort_target *t)
{
    DCB_TYPEDEF type;
    if (v.count > 1 || !read_type(v.type, &type)) return false;
    uint32_t data = v.data;
    if (type.BaseType[0] == TYPE_POINTER) {
        if (!qnl::Ptr<uint32_t>{data}.load(data)) return false;
        type = sort_type_tail(type);
    }
    if (type.BaseType[0] == TYPE_ARRAY) type = sort_type_tail(type);
    *t = {data, count > 0 ? (uint64_t)count : 0, type};
    return true;
}

// The element's size; 0 for one that cannot be measured.
uint32_t elem_size(const sort_target &t)
{
    int32_t n = tsize(&t.elem);
    return n > 0 ? (uint32_t)n : 0;
}

int32_t sort_by_first_key(const sort_target &t)
{
    SORT_KEY key;
    if (!sort_key_of(t.elem, 0, &key)) return 0;
    return sort_elements(t.data, t.count, elem_size(t), key);
}

// The key variable must lie inside the first element.
int32_t sort_by_key(const sort_target &t, const qnl::Var &k)
{
    DCB_TYPEDEF type;
    if (!read_type(k.type, &type)) return 0;
    uint32_t size = elem_size(t);
    int64_t offset = (int64_t)k.data - (int64_t)t.data;
    if (offset < 0 || offset >= (int64_t)size) return 0;
    SORT_KEY key;
    if (!sort_key_of(type, (uint32_t)offset, &key)) return 0;
    return sort_elements(t.data, t.count, size, key);
}

// SORT(array)
int32_t sort_array(qnl::Var v)
{
    sort_target t;
    return array_target(v, &t) ? sort_by_first_key(t) : 0;
}

// SORT(variable, count)
int32_t sort_counted(qnl::Var v, int32_t count)
{
    sort_target t;
    return counted_target(v, count, &t) ? sort_by_first_key(t) : 0;
}

// KSORT(array, key)
int32_t ksort_array(qnl::Var v, qnl::Var key)
{
    sort_target t;
    return array_target(v, &t) ? sort_by_key(t, key) : 0;
}

// KSORT(variable, key, count)
int32_t ksort_counted(qnl::Var v, qnl::Var key, int32_t count)
{
    sort_target t;
    return counted_target(v, count, &t) ? sort_by_key(t, key) : 0;
}

FUNCTION_EXPORT exports[] = {
    qnl::fn<&sort_quicksort>("QUICKSORT"), qnl::fn<&sort_array>("SORT"),     qnl::fn<&sort_counted>("SORT"),
    qnl::fn<&ksort_array>("KSORT"),        qnl::fn<&ksort_counted>("KSORT"), qnl::end_of_exports(),
};

} // namespace

extern const DL_MODULE mod_sort_module = {.name = "mod_sort", .functions_exports = exports};
