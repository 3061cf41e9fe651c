// QUICKSORT: raw records sorted in place by a numeric key, compared as
// doubles (a NaN after every number). The recursion takes the smaller part
// and the loop the larger, so the depth stays logarithmic.
#include <cmath>
#include <cstring>

#include "modules/sort/sort_internal.h"
#include "runtime/work.h"

namespace
{

typedef double (*key_reader)(const uint8_t *p);

double read_byte(const uint8_t *p)
{
    return *p;
}
double read_word(const uint8_t *p)
{
    uint16_t v;
    memcpy(&v, p, sizeof v);
    return v;
}
double read_int(const uint8_t *p)
{
    int32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}
double read_float(const uint8_t *p)
{
    float v;
    memcpy(&v, p, sizeof v);
    return v;
}
double read_one(const uint8_t *)
{
    return 1;
}

struct records {
    uint8_t *base;
    size_t size;
    size_t offset;
    key_reader read;

    uint8_t *at(int64_t n) const { return base + (size_t)n * size; }
    double key(int64_t n) const { return read(at(n) + offset); }
};

bool below(double a, double b)
{
    if (std::isnan(a)) return false;
    return std::isnan(b) || a < b;
}

// False when the call is stopped on the way.
bool swap_records(const records &r, int64_t i, int64_t j)
{
    uint8_t *a = r.at(i), *b = r.at(j);
    uint8_t chunk[256];
    for (size_t done = 0; done < r.size; done += sizeof chunk) {
        size_t n = r.size - done < sizeof chunk ? r.size - done : sizeof chunk;
        memcpy(chunk, a + done, n);
        memcpy(a + done, b + done, n);
        memcpy(b + done, chunk, n);
        if (work_done(sizeof chunk / 64)) return false;
    }
    return true;
}

// False when the call is stopped on the way.
bool sort_range(const records &r, int64_t lo, int64_t hi)
{
    while (lo < hi) {
        double pivot = r.key(lo + (hi - lo) / 2);
        int64_t i = lo, j = hi;
        do {
            while (i < hi && below(r.key(i), pivot)) {
                i++;
                if (work_done()) return false;
            }
            while (j > lo && below(pivot, r.key(j))) {
                j--;
                if (work_done()) return false;
            }
            if (i <= j) {
                if (i != j && !swap_records(r, i, j)) return false;
                i++;
                j--;
            }
        } while (i <= j);
        if (j - lo < hi - i) {
            if (lo < j && !sort_range(r, lo, j)) return false;
            lo = i;
        } else {
            if (i < hi && !sort_range(r, i, hi)) return false;
            hi = j;
        }
    }
    return true;
}

} // namespace

int32_t sort_quicksort(qnl::Ptr<> data, int32_t size, int32_t count, int32_t offset, uint8_t key_size,
                       uint8_t key_type)
{
    if (count < 2) return 1;
    if (size <= 0) return 0;
    key_reader read = read_one;
    uint32_t key_bytes = 0;
    if (key_size == 1) {
        read = read_byte;
        key_bytes = 1;
    } else if (key_size == 2) {
        read = read_word;
        key_bytes = 2;
    } else if (key_size == 4 && key_type <= 1) {
        read = key_type == 0 ? read_int : read_float;
        key_bytes = 4;
    }
    // A key that is read lies inside its record.
    if (key_bytes && (offset < 0 || (uint64_t)offset + key_bytes > (uint64_t)size)) return 0;
    uint8_t *base = (uint8_t *)data.get((size_t)size * (size_t)count);
    if (!base) return 0;
    records r{base, (size_t)size, (size_t)offset, read};
    return sort_range(r, 0, (int64_t)count - 1) ? 1 : 0;
}
