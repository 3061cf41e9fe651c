// The rows of mixes of the 50 % table with AVX2: sixteen pairs of a row
// searched at once, one to a 16-bit lane. A distance is the sum of the three
// squares with unsigned saturation: the mix of entries j and i is at most
// 3 x 128^2 from either, so the least distance among j..i is always exact
// and below every saturated one.
#include "engine/grbase/grbase_internal.h"

#include <algorithm>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define QNL_NEAREST_LANES 1
#endif

namespace
{

int lanes_detect()
{
#ifdef QNL_NEAREST_LANES
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return 1;
#endif
    return 0;
}

#ifdef QNL_NEAREST_LANES

#define QNL_AVX2 __attribute__((target("avx2"), always_inline)) inline

constexpr int LANES = 16;

// 16 lanes of ones, 16 of zeros, 16 of ones: 16 read from 16 - s have ones
// below lane s; from 31 - t, ones above lane t.
struct EDGES {
    int16_t v[3 * LANES];
};
constexpr EDGES make_edges()
{
    EDGES e{};
    for (int k = 0; k < 3 * LANES; k++)
        e.v[k] = k < LANES || k >= 2 * LANES ? -1 : 0;
    return e;
}
constexpr EDGES edges = make_edges();

QNL_AVX2 __m256i edge_at(int at)
{
    return _mm256_loadu_si256((const __m256i *)(edges.v + at));
}

// Sixteen pairs (i, j) of a row at once, j = at .. at + 15: lane by lane the
// nearest so far of the entries seen, the distance replaced only by a
// smaller one as the entries come in index order.
struct PAIRS {
    __m256i r, g, b; // the mixes
    __m256i dist, index;
};

QNL_AVX2 void pairs_start(PAIRS *p, const NEAREST_LANES *l, int at, __m256i hr, __m256i hg, __m256i hb)
{
    p->r = _mm256_add_epi16(hr, _mm256_loadu_si256((const __m256i *)&l->half[0][at]));
    p->g = _mm256_add_epi16(hg, _mm256_loadu_si256((const __m256i *)&l->half[1][at]));
    p->b = _mm256_add_epi16(hb, _mm256_loadu_si256((const __m256i *)&l->half[2][at]));
    p->dist = _mm256_set1_epi16(-1);
    p->index = _mm256_setzero_si256();
}

// Entry e, its colour in every lane; hide has ones in the lanes of pairs
// whose range does not hold it.
struct ENTRY {
    __m256i r, g, b, e;
};

QNL_AVX2 ENTRY entry_at(const NEAREST_LANES *l, int e)
{
    return {_mm256_set1_epi16(l->chan[0][e]), _mm256_set1_epi16(l->chan[1][e]), _mm256_set1_epi16(l->chan[2][e]),
            _mm256_set1_epi16((int16_t)e)};
}

QNL_AVX2 void pairs_see(PAIRS *p, const ENTRY &c, __m256i hide)
{
    __m256i dr = _mm256_sub_epi16(p->r, c.r), dg = _mm256_sub_epi16(p->g, c.g), db = _mm256_sub_epi16(p->b, c.b);
    __m256i d = _mm256_adds_epu16(_mm256_adds_epu16(_mm256_mullo_epi16(dr, dr), _mm256_mullo_epi16(dg, dg)),
                                  _mm256_mullo_epi16(db, db));
    d = _mm256_or_si256(d, hide);
    __m256i least = _mm256_min_epu16(d, p->dist);
    __m256i kept = _mm256_cmpeq_epi16(least, p->dist);
    p->index = _mm256_blendv_epi8(c.e, p->index, kept);
    p->dist = least;
}

QNL_AVX2 void pairs_store(const PAIRS *p, uint8_t *out)
{
    __m128i lo = _mm256_castsi256_si128(p->index), hi = _mm256_extracti128_si256(p->index, 1);
    _mm_storeu_si128((__m128i *)out, _mm_packus_epi16(lo, hi));
}

// Entry e is not among j..i for the lanes j above it.
QNL_AVX2 __m256i hide_above(int lane)
{
    return edge_at(2 * LANES - 1 - lane);
}

__attribute__((target("avx2"))) void mix_row(const NEAREST_LANES *l, int i, uint8_t *out)
{
    __m256i hr = _mm256_set1_epi16(l->half[0][i]), hg = _mm256_set1_epi16(l->half[1][i]),
            hb = _mm256_set1_epi16(l->half[2][i]);
    const __m256i none = _mm256_setzero_si256();
    // Two sets of pairs at a time share each entry's colour.
    int at = 0;
    for (; at + LANES < i; at += 2 * LANES) {
        PAIRS a, b;
        pairs_start(&a, l, at, hr, hg, hb);
        pairs_start(&b, l, at + LANES, hr, hg, hb);
        int e = at;
        for (; e < at + LANES; e++)
            pairs_see(&a, entry_at(l, e), hide_above(e - at));
        for (int edge = std::min(at + 2 * LANES - 1, i); e <= edge; e++) {
            ENTRY c = entry_at(l, e);
            pairs_see(&a, c, none);
            pairs_see(&b, c, hide_above(e - at - LANES));
        }
        for (; e <= i; e++) {
            ENTRY c = entry_at(l, e);
            pairs_see(&a, c, none);
            pairs_see(&b, c, none);
        }
        pairs_store(&a, out + at);
        pairs_store(&b, out + at + LANES);
    }
    if (at < i) {
        PAIRS a;
        pairs_start(&a, l, at, hr, hg, hb);
        int e = at;
        for (int edge = std::min(at + LANES - 1, i); e <= edge; e++)
            pairs_see(&a, entry_at(l, e), hide_above(e - at));
        for (; e <= i; e++)
            pairs_see(&a, entry_at(l, e), none);
        pairs_store(&a, out + at);
    }
}

#endif

} // namespace

int nearest_lanes_level = lanes_detect();

void nearest_lanes_make(NEAREST_LANES *l, const uint8_t *rgb)
{
    for (int e = 0; e < 256; e++)
        for (int ch = 0; ch < 3; ch++) {
            l->chan[ch][e] = rgb[e * 3 + ch];
            l->half[ch][e] = (int16_t)(rgb[e * 3 + ch] / 2);
        }
}

void nearest_lanes_mix_row(const NEAREST_LANES *l, int i, uint8_t *out)
{
#ifdef QNL_NEAREST_LANES
    mix_row(l, i, out);
#endif
}
