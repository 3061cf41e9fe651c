// A stable sort that counts its work, with loops of its own for each key
// type and item size. Elements of 1, 2, 4 or 8 bytes with a numeric key are
// merged themselves, in passes of doubling width through a buffer as large
// as the data. Others are sorted as pairs of key and index: a numeric key
// (an unsigned value in the key's order) a byte at a time, a text key (the
// string id) by the same merge. Elements of up to 256 bytes are then
// gathered in order into a buffer as large as the data, and larger ones
// stay where they are while each cycle of the order moves once. Equal keys
// keep their order.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "modules/sort/sort_internal.h"
#include "runtime/alloc.h"
#include "runtime/string_table.h"
#include "runtime/work.h"
#include "runtime/work_bytes.h"

namespace
{

// Items of a sort: their size and whether b goes before a (b's key below
// a's). Elements of S bytes with a key of type T at offset:
template <class T, size_t S> struct element_items {
    static constexpr size_t size = S;
    uint32_t offset;
    bool before(const uint8_t *b, const uint8_t *a) const
    {
        return sort_key_order<T>(b + offset) < sort_key_order<T>(a + offset);
    }
};

uint64_t load_pair(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// Pairs of a string id and the index, compared by text.
struct text_items {
    static constexpr size_t size = 8;
    static const char *text(const uint8_t *p) { return string_get((int32_t)(load_pair(p) >> 32)); }
    bool before(const uint8_t *b, const uint8_t *a) const { return strcmp(text(b), text(a)) < 0; }
};

// Runs of the first pass, sorted by insertion.
constexpr uint64_t FIRST_RUN = 8;
// Items worked through between two counts of the work.
constexpr size_t PIECE = 1024;

// Each run of FIRST_RUN items sorted in place, stable. False when stopped
// (between two runs: every item is in place).
template <class It> bool sort_runs(const It &it, uint8_t *base, uint64_t count)
{
    constexpr size_t S = It::size;
    uint8_t held[S];
    for (uint64_t lo = 0; lo < count; lo += FIRST_RUN) {
        uint64_t hi = std::min(lo + FIRST_RUN, count);
        for (uint64_t k = lo + 1; k < hi; k++) {
            if (!it.before(base + k * S, base + (k - 1) * S)) continue;
            memcpy(held, base + k * S, S);
            uint64_t j = k;
            do {
                memcpy(base + j * S, base + (j - 1) * S, S);
                j--;
            } while (j > lo && it.before(held, base + (j - 1) * S));
            memcpy(base + j * S, held, S);
        }
        if (work_done((int32_t)(FIRST_RUN * 2))) return false;
    }
    return true;
}

// One pass: runs of width from src merged into dst. False when stopped
// (src is then whole).
template <class It>
bool merge_pass(const It &it, const uint8_t *src, uint8_t *dst, uint64_t count, uint64_t width)
{
    constexpr size_t S = It::size;
    for (uint64_t lo = 0; lo < count; lo += 2 * width) {
        uint64_t mid = std::min(lo + width, count), hi = std::min(mid + width, count);
        const uint8_t *i = src + lo * S, *j = src + mid * S;
        const uint8_t *const i_end = src + mid * S, *const j_end = src + hi * S;
        uint8_t *o = dst + lo * S;
        while (i < i_end && j < j_end) {
            // Neither run ends within a piece.
            size_t n = std::min({(size_t)(i_end - i), (size_t)(j_end - j), PIECE * S}) / S;
            for (size_t k = 0; k < n; k++) {
                // Without a branch: which run gives is a coin toss.
                uintptr_t right = -(uintptr_t)it.before(j, i);
                memcpy(o, (const uint8_t *)(((uintptr_t)j & right) | ((uintptr_t)i & ~right)), S);
                o += S;
                i += S & ~right;
                j += S & right;
            }
            if (work_done((int32_t)n)) return false;
        }
        memcpy(o, i, (size_t)(i_end - i));
        o += i_end - i;
        memcpy(o, j, (size_t)(j_end - j));
        if (!work_bytes((size_t)(i_end - i) + (size_t)(j_end - j))) return false;
    }
    return true;
}

// Sorts count items at data through other (as large). 1 when sorted, 0 when
// stopped; *at tells where a whole set of the items lies, sorted or not.
template <class It> int merge_sort(const It &it, uint8_t *data, uint8_t *other, uint64_t count, uint8_t **at)
{
    *at = data;
    if (!sort_runs(it, data, count)) return 0;
    for (uint64_t width = FIRST_RUN; width < count; width *= 2) {
        if (!merge_pass(it, *at, other, count, width)) return 0;
        std::swap(*at, other);
    }
    return 1;
}

// Brings the elements back to base from a whole copy at from: counted while
// the sort goes on, at once when it is stopped (the array keeps every
// element). The result of the sort.
int settle(uint8_t *base, const uint8_t *from, size_t bytes, int going)
{
    if (from == base) return going;
    if (going && work_memmove(base, from, bytes)) return 1;
    memcpy(base, from, bytes);
    return 0;
}

// Elements of S bytes merged themselves.
template <class T, size_t S> int sort_direct(uint8_t *base, uint64_t count, uint32_t offset)
{
    uint8_t *other = nullptr;
    if (count > FIRST_RUN && !(other = (uint8_t *)malloc((size_t)count * S))) return 0;
    uint8_t *at;
    int result = merge_sort(element_items<T, S>{offset}, base, other, count, &at);
    result = settle(base, at, (size_t)count * S, result);
    free(other);
    return result;
}

// Elements up to this size are gathered in order into a buffer.
constexpr size_t GATHER_SIZE = 256;

// Element k of the order goes to place k, into out, for elements of S
// bytes (0: of size bytes). False when stopped.
template <size_t S>
bool gather(const uint8_t *base, size_t size, const uint64_t *order, uint64_t count, uint8_t *out)
{
    const size_t width = S ? S : size;
    for (uint64_t k = 0; k < count; k++) {
        memcpy(out + k * width, base + (size_t)(uint32_t)order[k] * width, S ? S : size);
        if (k % PIECE == PIECE - 1 && work_done(PIECE)) return false;
    }
    return true;
}

bool gather_any(const uint8_t *base, size_t size, const uint64_t *order, uint64_t count, uint8_t *out)
{
    switch (size) {
    case 12: return gather<12>(base, size, order, count, out);
    case 16: return gather<16>(base, size, order, count, out);
    case 20: return gather<20>(base, size, order, count, out);
    case 24: return gather<24>(base, size, order, count, out);
    case 32: return gather<32>(base, size, order, count, out);
    }
    return gather<0>(base, size, order, count, out);
}

// Puts element order[k] (its low half) at place k for every k; order ends
// as 0, 1, 2...
bool apply_order(uint8_t *base, size_t size, uint64_t *order, uint64_t count, uint8_t *held)
{
    for (uint64_t start = 0; start < count; start++) {
        if ((uint32_t)order[start] == start) continue;
        memcpy(held, base + start * size, size);
        uint64_t to = start;
        while ((uint32_t)order[to] != start) {
            uint64_t from = (uint32_t)order[to];
            memcpy(base + to * size, base + from * size, size);
            order[to] = to;
            to = from;
            if (!work_bytes(size)) {
                // Every element stays in the array, in no particular order.
                memcpy(base + to * size, held, size);
                return false;
            }
        }
        memcpy(base + to * size, held, size);
        order[to] = to;
    }
    return true;
}

// Elements sorted as pairs of key and index: order(pairs, other, &at) makes
// and sorts them (false when stopped), leaving at where the sorted pairs lie.
template <class Order> int sort_pairs(uint8_t *base, uint64_t count, size_t size, Order order)
{
    uint64_t *pairs = (uint64_t *)malloc((size_t)count * sizeof *pairs);
    uint64_t *other = (uint64_t *)malloc((size_t)count * sizeof *other);
    uint8_t *out = (uint8_t *)malloc(size <= GATHER_SIZE ? (size_t)count * size : size);
    uint64_t *at = pairs;
    int result = pairs && other && out && order(pairs, other, &at) ? 1 : 0;
    if (result && size <= GATHER_SIZE)
        result = gather_any(base, size, at, count, out) ? settle(base, out, (size_t)count * size, 1) : 0;
    else if (result)
        result = apply_order(base, size, at, count, out) ? 1 : 0;
    free(pairs);
    free(other);
    free(out);
    return result;
}

// The pairs of keys read by key(element) and indices. False when stopped.
template <class Key>
bool fill_pairs(const uint8_t *base, uint64_t count, size_t size, uint64_t *pairs, Key key)
{
    for (uint64_t k = 0; k < count; k++) {
        pairs[k] = (uint64_t)key(base + k * size) << 32 | k;
        if (k % PIECE == PIECE - 1 && work_done(PIECE)) return false;
    }
    return true;
}

// Pairs with a numeric key sorted by it a byte at a time, the lowest first,
// each pass stable (the indices stay in order among equal keys); a pass
// where every key has the same byte is skipped. From pairs through other;
// *at ends where the sorted pairs lie. False when stopped.
bool radix_pairs(uint64_t *pairs, uint64_t *other, uint64_t count, uint64_t **at)
{
    uint32_t places[4][256] = {};
    for (uint64_t k = 0; k < count; k++) {
        uint32_t key = (uint32_t)(pairs[k] >> 32);
        for (int d = 0; d < 4; d++)
            places[d][key >> 8 * d & 255]++;
        if (k % PIECE == PIECE - 1 && work_done(PIECE)) return false;
    }
    *at = pairs;
    for (int d = 0; d < 4; d++) {
        uint32_t *place = places[d];
        const int shift = 32 + 8 * d;
        if (place[pairs[0] >> shift & 255] == count) continue;
        uint32_t sum = 0;
        for (int b = 0; b < 256; b++) {
            uint32_t n = place[b];
            place[b] = sum;
            sum += n;
        }
        const uint64_t *src = *at;
        uint64_t *dst = src == pairs ? other : pairs;
        for (uint64_t k = 0; k < count; k++) {
            uint64_t p = src[k];
            dst[place[p >> shift & 255]++] = p;
            if (k % PIECE == PIECE - 1 && work_done(PIECE)) return false;
        }
        *at = dst;
    }
    return true;
}

typedef int (*sorter)(uint8_t *base, uint64_t count, size_t size, uint32_t offset);

template <class T> int sort_by(uint8_t *base, uint64_t count, size_t size, uint32_t offset)
{
    switch (size) {
    case 1:
        if constexpr (sizeof(T) == 1) return sort_direct<T, 1>(base, count, offset);
        break;
    case 2:
        if constexpr (sizeof(T) <= 2) return sort_direct<T, 2>(base, count, offset);
        break;
    case 4: return sort_direct<T, 4>(base, count, offset);
    case 8: return sort_direct<T, 8>(base, count, offset);
    }
    return sort_pairs(base, count, size, [=](uint64_t *pairs, uint64_t *other, uint64_t **at) {
        return fill_pairs(base, count, size, pairs,
                          [=](const uint8_t *e) { return sort_key_order<T>(e + offset); }) &&
               radix_pairs(pairs, other, count, at);
    });
}

int sort_by_text(uint8_t *base, uint64_t count, size_t size, uint32_t offset)
{
    return sort_pairs(base, count, size, [=](uint64_t *pairs, uint64_t *other, uint64_t **at) {
        uint8_t *sorted = (uint8_t *)pairs;
        bool done = fill_pairs(base, count, size, pairs,
                               [=](const uint8_t *e) {
                                   uint32_t id;
                                   memcpy(&id, e + offset, sizeof id);
                                   return id;
                               }) &&
                    merge_sort(text_items{}, (uint8_t *)pairs, (uint8_t *)other, count, &sorted);
        *at = (uint64_t *)sorted;
        return done;
    });
}

struct key_kind {
    uint8_t type;
    uint32_t size;
    sorter sort;
};

const key_kind key_kinds[] = {
    {TYPE_INT, 4, sort_by<int32_t>},   {TYPE_DWORD, 4, sort_by<uint32_t>}, {TYPE_SHORT, 2, sort_by<int16_t>},
    {TYPE_WORD, 2, sort_by<uint16_t>}, {TYPE_SBYTE, 1, sort_by<int8_t>},   {TYPE_BYTE, 1, sort_by<uint8_t>},
    {TYPE_CHAR, 1, sort_by<uint8_t>},  {TYPE_FLOAT, 4, sort_by<float>},    {TYPE_STRING, 4, sort_by_text},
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
    uint8_t *base = (uint8_t *)qnl_sp_to_ptr_checked(data, (size_t)(count * elem_size));
    if (!base) return 0;
    return kind->sort(base, count, elem_size, key.offset);
}
