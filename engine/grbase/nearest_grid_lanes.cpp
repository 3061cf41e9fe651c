// Rows of the grid searched sixteen colours at a time in 32-bit vector
// lanes (AVX-512 where the processor has it; elsewhere the scalar row). A
// pair cell is answered from one word per cell made after the build, its
// test taken from the cell's low corner so that 16-bit products hold it; a
// cell of several, once cut, from the cut cells; the uncut ones by
// nearest_grid_many in row order, as the scalar row does, so that the cuts
// and the work counted are the same.
#include "engine/grbase/grbase_internal.h"

#include "runtime/alloc.h"

#if defined(__GNUC__) && defined(__x86_64__)
#if !defined(__clang__)
// GCC's AVX-512 intrinsics start some results from an undefined value.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#define QNL_GRID_AVX512 1
#endif

namespace
{

constexpr int CELL_BITS = NEAREST_GRID_CELL_BITS, AXIS_BITS = 8 - CELL_BITS;
constexpr int CELLS = 1 << (3 * AXIS_BITS);
// The pair test over a cell: b where step.(p - lo) + base > 0, the first
// term within +-255 x 7 x 3, so that a base beyond this decides alone.
constexpr int BASE_LIMIT = 16383;
// Beyond the steps: a cell of more than NEAREST_FEW; or of a few, their
// count from bit FEW_COUNT.
constexpr uint64_t MANY_WORD = 1u << 31, FEW_WORD = 1u << 30;
constexpr int FEW_COUNT = 24;

} // namespace

// Per cell: the steps in red, green and blue in 9 bits each from bit 0
// (MANY_WORD instead for a cell of many); from bit 32 the base, clamped,
// in 16 bits, then a and b. A cell of a few: FEW_WORD and their count, from
// bit 32 the first four's indices a byte each, from bit 0 the next three's
// (the last again where fewer).
struct NEAREST_LANE_CELLS {
    uint64_t word[CELLS];
    uint32_t entry[256]; // each entry's red | green << 8 | blue << 16
    uint8_t plane[3][256]; // each entry's red, green and blue
};

namespace
{

int lanes_detect()
{
#if defined(QNL_GRID_AVX512)
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw") ||
        !__builtin_cpu_supports("avx512vl") || !__builtin_cpu_supports("avx512dq"))
        return 0;
    return __builtin_cpu_supports("avx512vbmi") ? 2 : 1;
#else
    return 0;
#endif
}

#if defined(QNL_GRID_AVX512)
#define QNL_GRID_LANES __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq")))

// The channels of the 64 entries whose indices are the bytes of at, a byte
// each in place.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void lanes_planes(const NEAREST_LANE_CELLS *lc,
                                                                          const __m512i *at, __m512i *out)
{
    __mmask64 high = _mm512_movepi8_mask(*at);
    for (int ch = 0; ch < 3; ch++) {
        const uint8_t *p = lc->plane[ch];
        __m512i low = _mm512_permutex2var_epi8(_mm512_loadu_si512(p), *at, _mm512_loadu_si512(p + 64));
        __m512i up = _mm512_permutex2var_epi8(_mm512_loadu_si512(p + 128), *at, _mm512_loadu_si512(p + 192));
        out[ch] = _mm512_mask_blend_epi8(high, low, up);
    }
}

QNL_GRID_LANES inline __m512i lanes_cell(__m512i r, __m512i g, __m512i b)
{
    __m512i cell = _mm512_slli_epi32(_mm512_srli_epi32(r, CELL_BITS), 2 * AXIS_BITS);
    cell = _mm512_or_si512(cell, _mm512_slli_epi32(_mm512_srli_epi32(g, CELL_BITS), AXIS_BITS));
    return _mm512_or_si512(cell, _mm512_srli_epi32(b, CELL_BITS));
}

// The crowded lanes of a row: their places and colours.
struct CROWDED {
    int32_t k[256 + 16], r[256 + 16], g[256 + 16], b[256 + 16];
    int n;
};

// The least of key and the keys (distance << 8 | index) of the four entries
// whose indices are the bytes of each lane of at, in the lanes of live.
// Permute: byte permutes are there (else a gather for each entry).
QNL_GRID_LANES inline __m512i few_keys(const NEAREST_LANE_CELLS *lc, __m512i at, __m512i R, __m512i G, __m512i B,
                                       __mmask16 live, bool permute, __m512i key)
{
    const __m512i byte = _mm512_set1_epi32(0xFF);
    __m512i planes[3];
    if (permute) lanes_planes(lc, &at, planes);
    for (int t = 0; t < 4; t++) {
        __m512i e = _mm512_and_si512(_mm512_srli_epi32(at, 8 * t), byte), cr, cg, cb;
        if (permute) {
            cr = _mm512_and_si512(_mm512_srli_epi32(planes[0], 8 * t), byte);
            cg = _mm512_and_si512(_mm512_srli_epi32(planes[1], 8 * t), byte);
            cb = _mm512_and_si512(_mm512_srli_epi32(planes[2], 8 * t), byte);
        } else {
            __m512i colour = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), live, e, (const int *)lc->entry, 4);
            cr = _mm512_and_si512(colour, byte);
            cg = _mm512_and_si512(_mm512_srli_epi32(colour, 8), byte);
            cb = _mm512_srli_epi32(colour, 16);
        }
        __m512i dr = _mm512_sub_epi32(cr, R), dg = _mm512_sub_epi32(cg, G), db = _mm512_sub_epi32(cb, B);
        __m512i d = _mm512_add_epi32(_mm512_add_epi32(_mm512_mullo_epi32(dr, dr), _mm512_mullo_epi32(dg, dg)),
                                     _mm512_mullo_epi32(db, db));
        key = _mm512_min_epu32(key, _mm512_or_si512(_mm512_slli_epi32(d, 8), e));
    }
    return key;
}

// Sixteen colours from k (those of the lanes in valid only): the answers
// of pairs and of a few to out (the few's entries counted to visited), the
// others' places and colours to crowded. Permute: byte permutes are there.
QNL_GRID_LANES __attribute__((always_inline)) inline void row_pairs(const NEAREST_LANE_CELLS *lc, const int *r, const int *g, const int *b, int k,
                                     __mmask16 valid, uint8_t *out, CROWDED *crowded, int32_t *visited, bool permute)
{
    const __m512i low3 = _mm512_set1_epi32((1 << CELL_BITS) - 1);
    __m512i R = _mm512_loadu_si512(r + k), G = _mm512_loadu_si512(g + k), B = _mm512_loadu_si512(b + k);
    __m512i cell = lanes_cell(R, G, B);
    // The words of eight lanes a gather, their halves apart.
    const long long *words = (const long long *)lc->word;
    __m512i w0 = _mm512_i32gather_epi64(_mm512_castsi512_si256(cell), words, 8);
    __m512i w1 = _mm512_i32gather_epi64(_mm512_extracti64x4_epi64(cell, 1), words, 8);
    const __m512i even = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    __m512i steps = _mm512_permutex2var_epi32(w0, even, w1);
    __m512i base_ab = _mm512_permutex2var_epi32(w0, _mm512_add_epi32(even, _mm512_set1_epi32(1)), w1);
    // Red and green as 16-bit halves, blue and the base sign-extended.
    __m512i rg = _mm512_or_si512(_mm512_and_si512(_mm512_srai_epi32(_mm512_slli_epi32(steps, 23), 23),
                                                  _mm512_set1_epi32(0xFFFF)),
                                 _mm512_slli_epi32(_mm512_srai_epi32(_mm512_slli_epi32(steps, 14), 23), 16));
    __m512i blue = _mm512_srai_epi32(_mm512_slli_epi32(steps, 5), 23);
    __m512i base = _mm512_srai_epi32(_mm512_slli_epi32(base_ab, 16), 16);
    __m512i in_rg = _mm512_or_si512(_mm512_and_si512(R, low3), _mm512_slli_epi32(_mm512_and_si512(G, low3), 16));
    __m512i s = _mm512_add_epi32(_mm512_add_epi32(_mm512_madd_epi16(rg, in_rg),
                                                  _mm512_mullo_epi32(blue, _mm512_and_si512(B, low3))),
                                 base);
    __m512i found = _mm512_mask_blend_epi32(_mm512_cmpgt_epi32_mask(s, _mm512_setzero_si512()),
                                            _mm512_and_si512(_mm512_srli_epi32(base_ab, 16), _mm512_set1_epi32(0xFF)),
                                            _mm512_srli_epi32(base_ab, 24));
    __mmask16 few = _mm512_test_epi32_mask(steps, _mm512_set1_epi32((int)FEW_WORD)) & valid;
    if (few) {
        const __m512i byte = _mm512_set1_epi32(0xFF);
        __m512i n = _mm512_and_si512(_mm512_srli_epi32(steps, FEW_COUNT), _mm512_set1_epi32(15));
        __m512i key = few_keys(lc, base_ab, R, G, B, few, permute, _mm512_set1_epi32(-1));
        __mmask16 more = _mm512_mask_cmpgt_epi32_mask(few, n, _mm512_set1_epi32(4));
        if (more) {
            // The seventh again in place of the count.
            __m512i rest = _mm512_ternarylogic_epi32(steps, _mm512_slli_epi32(steps, 8), _mm512_set1_epi32(0xFFFFFF),
                                                     0xE4);
            key = _mm512_mask_mov_epi32(key, more, few_keys(lc, rest, R, G, B, more, permute, key));
        }
        found = _mm512_mask_and_epi32(found, few, key, byte);
        *visited += _mm512_mask_reduce_add_epi32(few, n);
    }
    _mm_storeu_si128((__m128i *)(out + k), _mm512_cvtepi32_epi8(found));
    __mmask16 many = _mm512_movepi32_mask(steps) & valid;
    if (!many) return;
    __m512i at = _mm512_add_epi32(_mm512_set1_epi32(k),
                                  _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
    int n = crowded->n;
    _mm512_storeu_si512(crowded->k + n, _mm512_maskz_compress_epi32(many, at));
    _mm512_storeu_si512(crowded->r + n, _mm512_maskz_compress_epi32(many, R));
    _mm512_storeu_si512(crowded->g + n, _mm512_maskz_compress_epi32(many, G));
    _mm512_storeu_si512(crowded->b + n, _mm512_maskz_compress_epi32(many, B));
    crowded->n = n + __builtin_popcount(many);
}

// Sixteen crowded lanes from i: those whose cell is cut answered at once
// (a listed octant scanned lane by lane, its entries counted as visited as
// scan_list counts them), the others in order by nearest_grid_many.
QNL_GRID_LANES inline void row_crowded(NEAREST_GRID *grid, const CROWDED *c, int i, uint8_t *out)
{
    int count = c->n - i < 16 ? c->n - i : 16;
    __mmask16 valid = (__mmask16)((1u << count) - 1);
    __m512i R = _mm512_loadu_si512(c->r + i), G = _mm512_loadu_si512(c->g + i), B = _mm512_loadu_si512(c->b + i);
    __m512i cell = lanes_cell(R, G, B);
    const __m512i zero = _mm512_setzero_si512();
    __m512i sub = _mm512_mask_i32gather_epi32(zero, valid, cell, (const int *)grid->sub_at, 4);
    __mmask16 cut = _mm512_cmpge_epi32_mask(sub, zero) & valid;
    alignas(64) int32_t found[16];
    __mmask16 answered = 0;
    if (cut) {
        // The octant: the middle bit of each channel within the cell.
        constexpr int HALF = CELL_BITS - 1;
        const __m512i one = _mm512_set1_epi32(1);
        __m512i octant = _mm512_slli_epi32(_mm512_and_si512(_mm512_srli_epi32(R, HALF), one), 2);
        octant = _mm512_or_si512(octant, _mm512_slli_epi32(_mm512_and_si512(_mm512_srli_epi32(G, HALF), one), 1));
        octant = _mm512_or_si512(octant, _mm512_and_si512(_mm512_srli_epi32(B, HALF), one));
        __m512i at = _mm512_add_epi32(sub, octant);
        // A cell's first word is steps 0 and 1, its second step 2, a and b.
        const int *subs = (const int *)grid->subs;
        __m512i w0 = _mm512_mask_i32gather_epi32(zero, cut, at, subs, 8);
        __m512i w1 = _mm512_mask_i32gather_epi32(zero, cut, at, subs + 1, 8);
        __mmask16 pair = _mm512_mask_cmpneq_epi32_mask(cut, _mm512_and_si512(w0, _mm512_set1_epi32(0xFFFF)),
                                             _mm512_set1_epi32((uint16_t)NEAREST_MANY));
        const __m512i byte = _mm512_set1_epi32(0xFF);
        __m512i a = _mm512_and_si512(_mm512_srli_epi32(w1, 16), byte), b = _mm512_srli_epi32(w1, 24);
        __m512i na = _mm512_mask_i32gather_epi32(zero, pair, a, grid->norm, 4);
        __m512i nb = _mm512_mask_i32gather_epi32(zero, pair, b, grid->norm, 4);
        // The high half of the blue operand is 0: a and b drop out.
        __m512i dot = _mm512_add_epi32(_mm512_madd_epi16(w0, _mm512_or_si512(R, _mm512_slli_epi32(G, 16))),
                                       _mm512_madd_epi16(w1, B));
        __m512i s = _mm512_add_epi32(_mm512_sub_epi32(_mm512_add_epi32(dot, dot), nb), na);
        __m512i best = _mm512_mask_blend_epi32(_mm512_cmpgt_epi32_mask(s, zero), a, b);
        __mmask16 listed = cut & ~pair;
        if (listed) {
            // A listed cell's place in sub_list is steps 1 and 2, a its
            // count less one. Its bytes are read in aligned words (the list
            // is allocated in whole words).
            __m512i from = _mm512_or_si512(_mm512_srli_epi32(w0, 16), _mm512_slli_epi32(w1, 16));
            __m512i n = _mm512_add_epi32(a, one);
            int most = _mm512_mask_reduce_max_epi32(listed, n);
            const int *list = (const int *)grid->sub_list.at, *entry = (const int *)grid->lanes->entry;
            __m512i key = _mm512_set1_epi32(-1);
            for (int t = 0; t < most; t++) {
                __mmask16 live = _mm512_mask_cmpgt_epi32_mask(listed, n, _mm512_set1_epi32(t));
                __m512i at_byte = _mm512_add_epi32(from, _mm512_set1_epi32(t));
                __m512i word = _mm512_mask_i32gather_epi32(zero, live, _mm512_srli_epi32(at_byte, 2), list, 4);
                __m512i shift = _mm512_slli_epi32(_mm512_and_si512(at_byte, _mm512_set1_epi32(3)), 3);
                __m512i e = _mm512_and_si512(_mm512_srlv_epi32(word, shift), byte);
                __m512i colour = _mm512_mask_i32gather_epi32(zero, live, e, entry, 4);
                __m512i dr = _mm512_sub_epi32(_mm512_and_si512(colour, byte), R);
                __m512i dg = _mm512_sub_epi32(_mm512_and_si512(_mm512_srli_epi32(colour, 8), byte), G);
                __m512i db = _mm512_sub_epi32(_mm512_srli_epi32(colour, 16), B);
                __m512i d = _mm512_add_epi32(_mm512_add_epi32(_mm512_mullo_epi32(dr, dr), _mm512_mullo_epi32(dg, dg)),
                                             _mm512_mullo_epi32(db, db));
                key = _mm512_mask_min_epu32(key, live, key, _mm512_or_si512(_mm512_slli_epi32(d, 8), e));
            }
            grid->visited += _mm512_mask_reduce_add_epi32(listed, n);
            best = _mm512_mask_and_epi32(best, listed, key, byte);
        }
        _mm512_store_si512(found, best);
        answered = pair | listed;
    }
    for (int l = 0; l < count; l++) {
        int k = c->k[i + l];
        out[k] = (uint8_t)((answered >> l) & 1 ? found[l]
                                           : nearest_grid_many(grid, nearest_grid_cell(c->r[i + l], c->g[i + l],
                                                                                       c->b[i + l]),
                                                               c->r[i + l], c->g[i + l], c->b[i + l]));
    }
}

QNL_GRID_LANES void lanes_row(NEAREST_GRID *grid, const int *r, const int *g, const int *b, uint8_t *out, int n)
{
    const NEAREST_LANE_CELLS *lc = grid->lanes;
    CROWDED crowded;
    crowded.n = 0;
    bool permute = nearest_grid_lanes_level > 1;
    int k = 0;
    for (; k + 16 <= n; k += 16)
        row_pairs(lc, r, g, b, k, 0xFFFF, out, &crowded, &grid->visited, permute);
    if (k < n) {
        // The last few through a padded copy.
        int tr[16] = {}, tg[16] = {}, tb[16] = {};
        uint8_t to[16];
        for (int l = 0; l < n - k; l++)
            tr[l] = r[k + l], tg[l] = g[k + l], tb[l] = b[k + l];
        int from = crowded.n;
        row_pairs(lc, tr, tg, tb, 0, (__mmask16)((1u << (n - k)) - 1), to, &crowded, &grid->visited, permute);
        for (int l = from; l < crowded.n; l++)
            crowded.k[l] += k;
        for (int l = 0; l < n - k; l++)
            out[k + l] = to[l];
    }
    for (int i = 0; i < crowded.n; i += 16)
        row_crowded(grid, &crowded, i, out);
}

// out[m] = from[at[m]] for 256 m, 64 at a time: bit 7 of at picks between
// two tables of 128.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void lanes_pick(const uint8_t *from, const uint8_t *at,
                                                                        uint8_t *out)
{
    __m512i f0 = _mm512_loadu_si512(from), f1 = _mm512_loadu_si512(from + 64);
    __m512i f2 = _mm512_loadu_si512(from + 128), f3 = _mm512_loadu_si512(from + 192);
    for (int m = 0; m < 256; m += 64) {
        __m512i place = _mm512_loadu_si512(at + m);
        __m512i low = _mm512_permutex2var_epi8(f0, place, f1), high = _mm512_permutex2var_epi8(f2, place, f3);
        _mm512_storeu_si512(out + m, _mm512_mask_blend_epi8(_mm512_movepi8_mask(place), low, high));
    }
}
#endif

} // namespace

int nearest_grid_lanes_level = lanes_detect();

bool nearest_grid_lanes_make(NEAREST_GRID *grid)
{
    if (nearest_grid_lanes_level <= 0) return false;
    NEAREST_LANE_CELLS *lc = (NEAREST_LANE_CELLS *)qnl_malloc(sizeof(NEAREST_LANE_CELLS));
    if (!lc) return false;
    for (int at = 0; at < CELLS; at++) {
        const NEAREST_CELL &cell = grid->cells[at];
        if (cell.step[0] == NEAREST_MANY) {
            int n = cell.a + 1;
            if (n > NEAREST_FEW) {
                lc->word[at] = MANY_WORD;
                continue;
            }
            const uint8_t *list =
                grid->list.at + ((uint16_t)cell.step[1] | (uint32_t)(uint16_t)cell.step[2] << 16);
            uint32_t indices = 0, more = 0;
            for (int t = 0; t < 4; t++)
                indices |= (uint32_t)list[t < n ? t : n - 1] << (8 * t);
            for (int t = 0; t < 3; t++)
                more |= (uint32_t)list[t + 4 < n ? t + 4 : n - 1] << (8 * t);
            lc->word[at] = FEW_WORD | (uint64_t)n << FEW_COUNT | more | (uint64_t)indices << 32;
            continue;
        }
        int lo[3] = {(at >> (2 * AXIS_BITS)) << CELL_BITS, ((at >> AXIS_BITS) & ((1 << AXIS_BITS) - 1)) << CELL_BITS,
                     (at & ((1 << AXIS_BITS) - 1)) << CELL_BITS};
        // 2 step.p + |a|^2 - |b|^2 > 0 where step.(p - lo) + base > 0, base
        // half of what is left rounded up.
        int twice = grid->norm[cell.a] - grid->norm[cell.b];
        for (int ch = 0; ch < 3; ch++)
            twice += 2 * cell.step[ch] * lo[ch];
        int base = twice >= 0 ? (twice + 1) / 2 : -(-twice / 2);
        base = base > BASE_LIMIT ? BASE_LIMIT : (base < -BASE_LIMIT ? -BASE_LIMIT : base);
        uint32_t steps = 0;
        for (int ch = 0; ch < 3; ch++)
            steps |= ((uint32_t)cell.step[ch] & 0x1FF) << (9 * ch);
        lc->word[at] = steps | (uint64_t)((uint16_t)base | (uint32_t)cell.a << 16 | (uint32_t)cell.b << 24) << 32;
    }
    for (int e = 0; e < 256; e++) {
        lc->entry[e] = (uint32_t)(grid->rgb[e][0] | grid->rgb[e][1] << 8 | grid->rgb[e][2] << 16);
        for (int ch = 0; ch < 3; ch++)
            lc->plane[ch][e] = (uint8_t)grid->rgb[e][ch];
    }
    grid->lanes = lc;
    return true;
}

bool nearest_grid_lanes_row(NEAREST_GRID *grid, const int *r, const int *g, const int *b, uint8_t *out, int n)
{
#if defined(QNL_GRID_AVX512)
    if (nearest_grid_lanes_level > 0 && grid->lanes) {
        lanes_row(grid, r, g, b, out, n);
        return true;
    }
#endif
    return false;
}

bool nearest_grid_lanes_pick(const uint8_t *from, const uint8_t *at, uint8_t *out)
{
#if defined(QNL_GRID_AVX512)
    if (nearest_grid_lanes_level > 1) {
        lanes_pick(from, at, out);
        return true;
    }
#endif
    return false;
}
