// The rows of mixes of the 50 % table with AVX2: every entry of a range
// measured at once, 16 to a vector of 16-bit lanes. A distance is the sum of
// the three squares with unsigned saturation: the mix of entries j and i is
// at most 3 x 128^2 from either, so the least distance among j..i is always
// exact and below every saturated one.
#include "engine/grbase/grbase_internal.h"

#include <cstring>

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

constexpr int LANES = 16, BLOCKS = 256 / LANES;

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

// Distances of block k's entries from the colour.
QNL_AVX2 __m256i block_dist(const NEAREST_LANES *l, int k, __m256i r, __m256i g, __m256i b)
{
    __m256i dr = _mm256_sub_epi16(_mm256_load_si256((const __m256i *)&l->chan[0][k * LANES]), r);
    __m256i dg = _mm256_sub_epi16(_mm256_load_si256((const __m256i *)&l->chan[1][k * LANES]), g);
    __m256i db = _mm256_sub_epi16(_mm256_load_si256((const __m256i *)&l->chan[2][k * LANES]), b);
    return _mm256_adds_epu16(_mm256_adds_epu16(_mm256_mullo_epi16(dr, dr), _mm256_mullo_epi16(dg, dg)),
                             _mm256_mullo_epi16(db, db));
}

// The nearest of first..last (first <= last): the least distance over the
// blocks, then the first lane that holds it.
QNL_AVX2 int range_find(const NEAREST_LANES *l, int first, int last, __m256i r, __m256i g, __m256i b)
{
    __m256i dist[BLOCKS];
    int kb = first / LANES, ke = last / LANES, k = kb;
    __m256i d = _mm256_or_si256(block_dist(l, k, r, g, b), edge_at(LANES - first % LANES));
    __m256i least = _mm256_set1_epi16(-1);
    for (; k < ke; k++) {
        dist[k] = d;
        least = _mm256_min_epu16(least, d);
        d = block_dist(l, k + 1, r, g, b);
    }
    d = _mm256_or_si256(d, edge_at(2 * LANES - 1 - last % LANES));
    dist[k] = d;
    least = _mm256_min_epu16(least, d);
    __m128i half = _mm_min_epu16(_mm256_castsi256_si128(least), _mm256_extracti128_si256(least, 1));
    __m256i want = _mm256_broadcastw_epi16(_mm_minpos_epu16(half));
    for (k = kb;; k++) {
        uint32_t bits = (uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi16(dist[k], want));
        if (bits) return k * LANES + __builtin_ctz(bits) / 2;
    }
}

__attribute__((target("avx2"))) void mix_row(const NEAREST_LANES *l, int i, uint8_t *out)
{
    __m256i hr = _mm256_set1_epi16(l->half[0][i]), hg = _mm256_set1_epi16(l->half[1][i]),
            hb = _mm256_set1_epi16(l->half[2][i]);
    for (int j = 0; j < i; j++) {
        __m256i r = _mm256_add_epi16(hr, _mm256_set1_epi16(l->half[0][j]));
        __m256i g = _mm256_add_epi16(hg, _mm256_set1_epi16(l->half[1][j]));
        __m256i b = _mm256_add_epi16(hb, _mm256_set1_epi16(l->half[2][j]));
        out[j] = (uint8_t)range_find(l, j, i, r, g, b);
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
