// Strings built a piece at a time: a block of the script range that grows
// by doubling and is adopted as the string, so that every copy of its bytes
// is counted and none is left for the end.
#include <climits>

#include "runtime/alloc.h"
#include "runtime/string_internal.h"
#include "runtime/string_table.h"
#include "runtime/work_bytes.h"

namespace
{

// The largest block a text needs: INT_MAX bytes and the NUL.
constexpr size_t TEXT_CAP_MAX = (size_t)INT_MAX + 1;

// Room for need bytes: a block twice as large (64 bytes at first) as often
// as it takes, the bytes so far moved over. Near the range's size a block
// twice as large may find no room beside the old one: then a quarter
// larger. False when the range has no room or the call must stop.
bool grow(STRING_BUILD *t, size_t need)
{
    size_t cap = t->cap ? t->cap : 64;
    while (cap < need)
        cap *= 2;
    if (cap > TEXT_CAP_MAX) cap = TEXT_CAP_MAX;
    char *p = (char *)qnl_malloc(cap);
    if (!p && t->cap) {
        cap = t->cap + t->cap / 4 < need ? need : t->cap + t->cap / 4;
        if (cap > TEXT_CAP_MAX) cap = TEXT_CAP_MAX;
        p = (char *)qnl_malloc(cap);
    }
    if (!p) {
        t->full = true;
        return false;
    }
    if (t->len && !work_memmove(p, t->p, t->len)) {
        qnl_free(p);
        return false;
    }
    qnl_free(t->p);
    t->p = p;
    t->cap = cap;
    return true;
}

} // namespace

bool string_build_append(STRING_BUILD *t, const char *s, size_t n)
{
    if (!n) return true;
    if (n > (size_t)INT_MAX - t->len) {
        t->full = true;
        return false;
    }
    // One byte more for the NUL the string ends with.
    if (t->len + n >= t->cap && !grow(t, t->len + n + 1)) return false;
    if (!work_memmove(t->p + t->len, s, n)) return false;
    t->len += n;
    return true;
}

int32_t string_build_string(STRING_BUILD *t)
{
    if (!t->p) return string_new("");
    t->p[t->len] = 0;
    // A large block shrinks in place; a small one is kept or moved (a few
    // KiB at most).
    char *fit = (char *)qnl_realloc(t->p, t->len + 1);
    int32_t id = string_adopt(fit ? fit : t->p);
    *t = STRING_BUILD{};
    return id;
}

void string_build_free(STRING_BUILD *t)
{
    qnl_free(t->p);
    *t = STRING_BUILD{};
}
