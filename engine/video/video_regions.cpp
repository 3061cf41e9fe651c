/*
 * Keeps a fixed table of clipping rectangles and the arithmetic on them. A region stores its first
 * and last pixel, both inclusive, so the tests compare corners without adding sizes.
 */
#include "engine/video/video.h"

#include <algorithm>

#include "runtime/alloc.h"

REGION regions[MAX_REGIONS];

namespace
{

// The last pixel of a run of length pixels from start, kept in 32 bits.
int32_t last_of(int32_t start, int32_t length)
{
    // Start 10 and length 5 give 14; length 0 gives 9, before the start, which region_is_empty
    // reports as empty.
    int64_t v = (int64_t)start + length - 1;
    return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
}

} // namespace

void region_define(int32_t n, int32_t x, int32_t y, int32_t width, int32_t height)
{
    // Slot 0 cannot be redefined here, though region_get hands it out.
    if (n < 1 || n >= MAX_REGIONS) return;
    regions[n] = {x, y, last_of(x, width), last_of(y, height)};
}

REGION *region_get(int32_t n)
{
    if (n < 0 || n >= MAX_REGIONS) return nullptr;
    return &regions[n];
}

// Despite its name this shrinks a to its overlap with b; without one, a ends up empty.
void region_union(REGION *a, const REGION *b)
{
    if (!a || !b) return;
    a->x = std::max(a->x, b->x);
    a->y = std::max(a->y, b->y);
    a->x2 = std::min(a->x2, b->x2);
    a->y2 = std::min(a->y2, b->y2);
}

int32_t region_is_empty(const REGION *a)
{
    return !a || a->x2 < a->x || a->y2 < a->y;
}

int32_t region_is_out(const REGION *a, const REGION *b)
{
    if (!a || !b) return 1;
    return b->x > a->x2 || b->y > a->y2 || b->x2 < a->x || b->y2 < a->y;
}

REGION *region_new(int32_t x, int32_t y, int32_t width, int32_t height)
{
    REGION *r = (REGION *)qnl_malloc(sizeof(REGION));
    if (r) *r = {x, y, last_of(x, width), last_of(y, height)};
    return r;
}

void region_destroy(REGION *r)
{
    qnl_free(r);
}
