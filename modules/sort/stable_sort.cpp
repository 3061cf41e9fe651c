// A stable merge sort that counts its work, in passes of doubling width.
// Small elements are merged themselves, through a buffer as large as the
// data; large ones stay where they are while a list of their indices is
// merged, then each cycle of the order moves once. Equal elements keep their
// order.
#include <cstdlib>
#include <cstring>

#include "modules/sort/sort_internal.h"
#include "runtime/work.h"
#include "runtime/work_bytes.h"

namespace
{

struct merge_state {
    const uint8_t *base;
    size_t size;
    sort_compare compare;
    void *context;

    const uint8_t *at(uint32_t n) const { return base + (size_t)n * size; }
};

// One pass: runs of width from src merged into dst. False when stopped.
bool merge_pass(const merge_state &m, const uint32_t *src, uint32_t *dst, uint64_t count, uint64_t width)
{
    for (uint64_t lo = 0; lo < count; lo += 2 * width) {
        uint64_t mid = lo + width < count ? lo + width : count;
        uint64_t hi = mid + width < count ? mid + width : count;
        uint64_t i = lo, j = mid, o = lo;
        while (i < mid && j < hi) {
            dst[o++] = m.compare(m.at(src[i]), m.at(src[j]), m.context) <= 0 ? src[i++] : src[j++];
            if (work_done()) return false;
        }
        memcpy(dst + o, src + i, (size_t)(mid - i) * sizeof *dst);
        o += mid - i;
        memcpy(dst + o, src + j, (size_t)(hi - j) * sizeof *dst);
        if (!work_bytes((size_t)(hi - lo) * sizeof *dst)) return false;
    }
    return true;
}

// Puts element order[k] at place k for every k; order ends as 0, 1, 2...
bool apply_order(uint8_t *base, size_t size, uint32_t *order, uint64_t count, uint8_t *held)
{
    for (uint64_t start = 0; start < count; start++) {
        if (order[start] == start) continue;
        memcpy(held, base + start * size, size);
        uint64_t to = start;
        while (order[to] != start) {
            uint64_t from = order[to];
            memcpy(base + to * size, base + from * size, size);
            order[to] = (uint32_t)to;
            to = from;
            if (!work_bytes(size)) {
                // Every element stays in the array, in no particular order.
                memcpy(base + to * size, held, size);
                return false;
            }
        }
        memcpy(base + to * size, held, size);
        order[to] = (uint32_t)to;
    }
    return true;
}

// Elements of up to this size are merged themselves.
constexpr size_t DIRECT_SIZE = 32;

inline void move_element(uint8_t *to, const uint8_t *from, size_t size)
{
    if (size == 4)
        memcpy(to, from, 4);
    else if (size == 8)
        memcpy(to, from, 8);
    else
        memcpy(to, from, size);
}

// One pass over the elements themselves. False when stopped.
bool merge_direct_pass(const uint8_t *src, uint8_t *dst, uint64_t count, size_t size, sort_compare compare,
                       void *context, uint64_t width)
{
    for (uint64_t lo = 0; lo < count; lo += 2 * width) {
        uint64_t mid = lo + width < count ? lo + width : count;
        uint64_t hi = mid + width < count ? mid + width : count;
        const uint8_t *i = src + lo * size, *j = src + mid * size;
        const uint8_t *i_end = src + mid * size, *j_end = src + hi * size;
        uint8_t *o = dst + lo * size;
        while (i < i_end && j < j_end) {
            if (compare(i, j, context) <= 0) {
                move_element(o, i, size);
                i += size;
            } else {
                move_element(o, j, size);
                j += size;
            }
            o += size;
            if (work_done()) return false;
        }
        memcpy(o, i, (size_t)(i_end - i));
        o += i_end - i;
        memcpy(o, j, (size_t)(j_end - j));
        if (!work_bytes((size_t)(hi - lo) * size)) return false;
    }
    return true;
}

// Runs of the first pass, sorted by insertion.
constexpr uint64_t FIRST_RUN = 8;

// Each run of FIRST_RUN elements sorted in place, stable. False when stopped.
bool sort_runs(uint8_t *base, uint64_t count, size_t size, sort_compare compare, void *context)
{
    uint8_t held[DIRECT_SIZE];
    for (uint64_t lo = 0; lo < count; lo += FIRST_RUN) {
        uint64_t hi = lo + FIRST_RUN < count ? lo + FIRST_RUN : count;
        for (uint64_t k = lo + 1; k < hi; k++) {
            uint64_t j = k;
            if (compare(base + (j - 1) * size, base + k * size, context) <= 0) continue;
            memcpy(held, base + k * size, size);
            do {
                memcpy(base + j * size, base + (j - 1) * size, size);
                j--;
            } while (j > lo && compare(base + (j - 1) * size, held, context) > 0);
            memcpy(base + j * size, held, size);
        }
        if (work_done((int32_t)(FIRST_RUN * 2))) return false;
    }
    return true;
}

int sort_direct(uint8_t *base, uint64_t count, size_t size, sort_compare compare, void *context)
{
    uint8_t *other = nullptr;
    if (count > FIRST_RUN && !(other = (uint8_t *)malloc((size_t)count * size))) return 0;
    if (!sort_runs(base, count, size, compare, context)) {
        free(other);
        return 0;
    }
    uint8_t *src = base, *dst = other;
    int result = 1;
    for (uint64_t width = FIRST_RUN; result && width < count; width *= 2) {
        if (!merge_direct_pass(src, dst, count, size, compare, context, width)) result = 0;
        uint8_t *t = src;
        src = dst;
        dst = t;
    }
    if (result && src != base && !work_memmove(base, src, (size_t)count * size)) result = 0;
    free(other);
    return result;
}

} // namespace

int sort_stable(void *base, uint64_t count, size_t size, sort_compare compare, void *context)
{
    if (count < 2) return 1;
    if (count > UINT32_MAX || !size) return 0;
    if (size <= DIRECT_SIZE) return sort_direct((uint8_t *)base, count, size, compare, context);
    uint32_t *order = (uint32_t *)malloc((size_t)count * sizeof *order);
    uint32_t *other = (uint32_t *)malloc((size_t)count * sizeof *other);
    uint8_t *held = (uint8_t *)malloc(size);
    int result = order && other && held ? 1 : 0;
    if (result) {
        for (uint64_t i = 0; result && i < count; i++) {
            order[i] = (uint32_t)i;
            if (i % WORK_UNITS == WORK_UNITS - 1 && work_done(WORK_UNITS / 16)) result = 0;
        }
        merge_state m{(const uint8_t *)base, size, compare, context};
        for (uint64_t width = 1; result && width < count; width *= 2) {
            if (!merge_pass(m, order, other, count, width)) result = 0;
            uint32_t *t = order;
            order = other;
            other = t;
        }
        if (result && !apply_order((uint8_t *)base, size, order, count, held)) result = 0;
    }
    free(order);
    free(other);
    free(held);
    return result;
}
