// The sorting rows of calls_bench: QUICKSORT, SORT and KSORT of 10^5 and
// 10^6 records of 12 bytes (and of ints and of 40-byte records) beside
// std::sort of the same records by the same key, best of the rounds, and
// their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "modules/sort/sort_internal.h"
#include "runtime/alloc.h"

namespace
{

using clock_type = std::chrono::steady_clock;

// Records of size bytes (a multiple of 4) with random int keys at 0 and 4.
struct sort_case {
    const char *what;
    uint32_t count, size;
};

struct sort_run {
    const char *name;
    // Sorts the records by the int at offset; false when the sort refused them.
    bool (*run)(uint8_t *recs, uint32_t count, uint32_t size, uint32_t offset);
    uint32_t key_offset;
};

bool run_quicksort(uint8_t *recs, uint32_t count, uint32_t size, uint32_t offset)
{
    return sort_quicksort({qnl_ptr_to_sp(recs)}, (int32_t)size, (int32_t)count, (int32_t)offset, 4, 0) == 1;
}
bool run_stable(uint8_t *recs, uint32_t count, uint32_t size, uint32_t offset)
{
    return sort_elements(qnl_ptr_to_sp(recs), count, size, {offset, TYPE_INT}) == 1;
}

// SORT keys on the first member, KSORT here on the second.
const sort_run runs[] = {{"QUICKSORT", run_quicksort, 4}, {"SORT", run_stable, 0}, {"KSORT", run_stable, 4}};

void fill(uint8_t *recs, const sort_case &c)
{
    std::mt19937 r(c.count + c.size);
    for (size_t i = 0; i < (size_t)c.count * c.size / 4; i++) {
        int32_t v = (int32_t)r();
        memcpy(recs + i * 4, &v, 4);
    }
}

// The anchor: std::sort of the records by the int at offset.
template <uint32_t SIZE> double std_sort_ms(uint8_t *recs, uint32_t count, uint32_t offset)
{
    struct rec {
        uint8_t b[SIZE];
    };
    std::vector<rec> copy(count);
    memcpy(copy.data(), recs, (size_t)count * SIZE);
    auto t0 = clock_type::now();
    std::sort(copy.begin(), copy.end(), [offset](const rec &a, const rec &b) {
        int32_t x, y;
        memcpy(&x, a.b + offset, 4);
        memcpy(&y, b.b + offset, 4);
        return x < y;
    });
    return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

double anchor_ms(uint8_t *recs, const sort_case &c, uint32_t offset)
{
    if (c.size == 4) return std_sort_ms<4>(recs, c.count, offset);
    if (c.size == 12) return std_sort_ms<12>(recs, c.count, offset);
    return std_sort_ms<40>(recs, c.count, offset);
}

} // namespace

void sort_rows(int rounds)
{
    const sort_case cases[] = {{"10^5 x 12 bytes", 100000, 12},
                               {"10^6 x 12 bytes", 1000000, 12},
                               {"10^6 x 4 bytes", 1000000, 4},
                               {"10^5 x 40 bytes", 100000, 40},
                               {"10^6 x 40 bytes", 1000000, 40}};
    for (const sort_case &c : cases) {
        uint8_t *recs = (uint8_t *)qnl_malloc((size_t)c.count * c.size);
        if (!recs) continue;
        for (const sort_run &s : runs) {
            uint32_t offset = c.size == 4 ? 0 : s.key_offset;
            double anchor = 1e30, ms = 1e30;
            for (int i = 0; i < rounds; i++) {
                fill(recs, c);
                anchor = std::min(anchor, anchor_ms(recs, c, offset));
                auto t0 = clock_type::now();
                bool sorted = s.run(recs, c.count, c.size, offset);
                double t = std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
                ms = std::min(ms, sorted ? t : 1e30);
            }
            std::string name = std::string(s.name) + ", " + c.what;
            printf("%-34s %10.3f %10.3f %7.2fx\n", name.c_str(), ms, anchor, ms / anchor);
        }
        qnl_free(recs);
    }
}
