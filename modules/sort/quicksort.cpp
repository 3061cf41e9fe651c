// QUICKSORT: raw records sorted in place by a numeric key, compared as
// doubles (a NaN after every number), with a loop of its own for each key
// reading and record size. Every reading gives the same order as an
// unsigned value, which the loops compare. The recursion takes the smaller
// part and the loop the larger, so the depth stays logarithmic.
#include <cstring>

#include "modules/sort/sort_internal.h"
#include "runtime/work.h"

namespace
{

// A key reading that gives one constant: every record compares equal.
struct no_key {
};

// Steps counted between two counts of the work.
constexpr int32_t STEPS = 1024;

// Counts the steps of the sort, and their work a piece at a time.
struct steps {
    int32_t n = 0;
    // True when the call must stop.
    bool add(int32_t k = 1) { return (n += k) >= STEPS && flush(); }
    bool flush()
    {
        int32_t k = n;
        n = 0;
        return work_done(k);
    }
};

// Records of S bytes (0: of size bytes, known at run time), keys of type
// K at offset.
template <class K, size_t S> struct records {
    uint8_t *base;
    size_t size;
    size_t offset;

    size_t width() const { return S ? S : size; }
    uint8_t *at(int64_t n) const { return base + (size_t)n * width(); }
    uint32_t key(int64_t n) const
    {
        if constexpr (std::is_same_v<K, no_key>)
            return 0;
        else
            return sort_key_order<K>(at(n) + offset);
    }
    // Swaps whole records; their work is counted after.
    void swap(int64_t i, int64_t j) const
    {
        uint8_t *a = at(i), *b = at(j);
        if constexpr (S != 0) {
            uint8_t t[S];
            memcpy(t, a, S);
            memcpy(a, b, S);
            memcpy(b, t, S);
        } else {
            size_t k = 0;
            for (; k + 8 <= size; k += 8) {
                uint64_t x, y;
                memcpy(&x, a + k, 8);
                memcpy(&y, b + k, 8);
                memcpy(a + k, &y, 8);
                memcpy(b + k, &x, 8);
            }
            for (; k < size; k++) {
                uint8_t x = a[k];
                a[k] = b[k];
                b[k] = x;
            }
        }
    }
};

// Ranges of at most this many records, of records up to SHORT_WIDTH bytes,
// are sorted by insertion when their keys are all different.
constexpr int64_t SHORT_RANGE = 16;
constexpr size_t SHORT_WIDTH = 64;

// Sorts records lo to hi (at most SHORT_RANGE) when no two keys are
// equal: they then have one sorted order, the one the partitions give.
// False, with nothing moved, when two keys are equal.
template <class R> bool sort_distinct(const R &r, int64_t lo, int64_t hi)
{
    uint32_t keys[SHORT_RANGE];
    uint8_t from[SHORT_RANGE];
    int n = (int)(hi - lo + 1);
    for (int k = 0; k < n; k++) {
        uint32_t key = r.key(lo + k);
        int j = k;
        for (; j > 0 && key < keys[j - 1]; j--) {
            keys[j] = keys[j - 1];
            from[j] = from[j - 1];
        }
        if (j > 0 && keys[j - 1] == key) return false;
        keys[j] = key;
        from[j] = (uint8_t)k;
    }
    uint8_t held[SHORT_RANGE * SHORT_WIDTH];
    const size_t w = r.width();
    memcpy(held, r.at(lo), (size_t)n * w);
    for (int k = 0; k < n; k++)
        memcpy(r.at(lo + k), held + from[k] * w, w);
    return true;
}

// False when the call is stopped on the way (every record whole). The
// scans need no bound: the first stops at the pivot's record at the
// latest, and after a swap the swapped records stop them. A short range
// with equal keys is not tried by insertion again, nor are its parts.
template <class R> bool sort_range(const R &r, int64_t lo, int64_t hi, steps &count, bool try_short = true)
{
    const int32_t swap_units = (int32_t)(r.width() / 64) + 1;
    while (lo < hi) {
        if (try_short && hi - lo < SHORT_RANGE && r.width() <= SHORT_WIDTH) {
            if (sort_distinct(r, lo, hi)) return !count.add((int32_t)(hi - lo + 1) * (swap_units + 2));
            try_short = false;
        }
        if (hi - lo == 1) {
            // What the partition below does with two records.
            if (!(r.key(lo) < r.key(hi))) r.swap(lo, hi);
            return !count.add(swap_units);
        }
        uint32_t pivot = r.key(lo + (hi - lo) / 2);
        int64_t i = lo, j = hi;
        do {
            int64_t i0 = i, j0 = j;
            while (r.key(i) < pivot)
                i++;
            while (pivot < r.key(j))
                j--;
            int32_t units = (int32_t)(i - i0 + j0 - j);
            if (i <= j) {
                if (i != j) {
                    r.swap(i, j);
                    units += swap_units;
                }
                i++;
                j--;
            }
            if (count.add(units)) return false;
        } while (i <= j);
        if (j - lo < hi - i) {
            if (lo < j && !sort_range(r, lo, j, count, try_short)) return false;
            lo = i;
        } else {
            if (i < hi && !sort_range(r, i, hi, count, try_short)) return false;
            hi = j;
        }
    }
    return true;
}

template <class K, size_t S> bool sort_records(uint8_t *base, size_t size, size_t count, size_t offset)
{
    records<K, S> r{base, size, offset};
    steps count_steps;
    return sort_range(r, 0, (int64_t)count - 1, count_steps) && !count_steps.flush();
}

typedef bool (*record_sorter)(uint8_t *base, size_t size, size_t count, size_t offset);

template <class K> record_sorter sorter_for(size_t size)
{
    switch (size) {
    case 4: return sort_records<K, 4>;
    case 8: return sort_records<K, 8>;
    case 12: return sort_records<K, 12>;
    case 16: return sort_records<K, 16>;
    case 20: return sort_records<K, 20>;
    case 24: return sort_records<K, 24>;
    case 32: return sort_records<K, 32>;
    case 40: return sort_records<K, 40>;
    case 48: return sort_records<K, 48>;
    case 64: return sort_records<K, 64>;
    }
    return sort_records<K, 0>;
}

} // namespace

int32_t sort_quicksort(qnl::Ptr<> data, int32_t size, int32_t count, int32_t offset, uint8_t key_size,
                       uint8_t key_type)
{
    if (count < 2) return 1;
    if (size <= 0) return 0;
    record_sorter sort = sorter_for<no_key>((size_t)size);
    uint32_t key_bytes = 0;
    if (key_size == 1) {
        sort = sorter_for<uint8_t>((size_t)size);
        key_bytes = 1;
    } else if (key_size == 2) {
        sort = sorter_for<uint16_t>((size_t)size);
        key_bytes = 2;
    } else if (key_size == 4 && key_type <= 1) {
        sort = key_type == 0 ? sorter_for<int32_t>((size_t)size) : sorter_for<float>((size_t)size);
        key_bytes = 4;
    }
    // A key that is read lies inside its record.
    if (key_bytes && (offset < 0 || (uint64_t)offset + key_bytes > (uint64_t)size)) return 0;
    uint8_t *base = (uint8_t *)data.get((size_t)size * (size_t)count);
    if (!base) return 0;
    return sort(base, (size_t)size, (size_t)count, (size_t)offset) ? 1 : 0;
}
