// The rows of mixes of the 50 % table in vector lanes (AVX2, or NEON on
// aarch64): sixteen pairs of a row searched at once, one to a 16-bit lane.
// A distance is the sum of the three squares with unsigned saturation: the
// mix of entries j and i is at most 3 x 128^2 from either, so the least
// distance among j..i is always exact and below every saturated one.
#include "engine/grbase/nearest/nearest.h"

#include <algorithm>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define QNL_LANES_AVX2 1
#elif defined(__ARM_NEON) && defined(__aarch64__)
#include <arm_neon.h>
#define QNL_LANES_NEON 1
#endif

namespace
{

// A vector of sixteen 16-bit lanes: one AVX2 register, or two NEON ones.
#if defined(QNL_LANES_AVX2)
#define QNL_NEAREST_LANES 1
#define QNL_LANES __attribute__((target("avx2"), always_inline)) inline
#define QNL_LANES_ROW __attribute__((target("avx2")))
using LANES16 = __m256i;
QNL_LANES LANES16 lanes_set1(int v)
{
    return _mm256_set1_epi16((int16_t)v);
}
QNL_LANES LANES16 lanes_load(const int16_t *p)
{
    return _mm256_loadu_si256((const __m256i *)p);
}
QNL_LANES LANES16 lanes_add(LANES16 a, LANES16 b)
{
    return _mm256_add_epi16(a, b);
}
QNL_LANES LANES16 lanes_square_of_difference(LANES16 a, LANES16 b)
{
    LANES16 d = _mm256_sub_epi16(a, b);
    return _mm256_mullo_epi16(d, d);
}
QNL_LANES LANES16 lanes_add_saturated(LANES16 a, LANES16 b)
{
    return _mm256_adds_epu16(a, b);
}
QNL_LANES LANES16 lanes_min(LANES16 a, LANES16 b)
{
    return _mm256_min_epu16(a, b);
}
QNL_LANES LANES16 lanes_equal(LANES16 a, LANES16 b)
{
    return _mm256_cmpeq_epi16(a, b);
}
QNL_LANES LANES16 lanes_or(LANES16 a, LANES16 b)
{
    return _mm256_or_si256(a, b);
}
// a where mask has ones, else b.
QNL_LANES LANES16 lanes_pick(LANES16 mask, LANES16 a, LANES16 b)
{
    return _mm256_blendv_epi8(b, a, mask);
}
// Each lane's low byte.
QNL_LANES void lanes_store_bytes(LANES16 a, uint8_t *out)
{
    __m128i lo = _mm256_castsi256_si128(a), hi = _mm256_extracti128_si256(a, 1);
    _mm_storeu_si128((__m128i *)out, _mm_packus_epi16(lo, hi));
}
#elif defined(QNL_LANES_NEON)
#define QNL_NEAREST_LANES 1
#define QNL_LANES __attribute__((always_inline)) inline
#define QNL_LANES_ROW
struct LANES16 {
    uint16x8_t lo, hi;
};
QNL_LANES LANES16 lanes_set1(int v)
{
    return {vdupq_n_u16((uint16_t)v), vdupq_n_u16((uint16_t)v)};
}
QNL_LANES LANES16 lanes_load(const int16_t *p)
{
    return {vld1q_u16((const uint16_t *)p), vld1q_u16((const uint16_t *)p + 8)};
}
QNL_LANES LANES16 lanes_add(LANES16 a, LANES16 b)
{
    return {vaddq_u16(a.lo, b.lo), vaddq_u16(a.hi, b.hi)};
}
QNL_LANES LANES16 lanes_square_of_difference(LANES16 a, LANES16 b)
{
    uint16x8_t lo = vsubq_u16(a.lo, b.lo), hi = vsubq_u16(a.hi, b.hi);
    return {vmulq_u16(lo, lo), vmulq_u16(hi, hi)};
}
QNL_LANES LANES16 lanes_add_saturated(LANES16 a, LANES16 b)
{
    return {vqaddq_u16(a.lo, b.lo), vqaddq_u16(a.hi, b.hi)};
}
QNL_LANES LANES16 lanes_min(LANES16 a, LANES16 b)
{
    return {vminq_u16(a.lo, b.lo), vminq_u16(a.hi, b.hi)};
}
QNL_LANES LANES16 lanes_equal(LANES16 a, LANES16 b)
{
    return {vceqq_u16(a.lo, b.lo), vceqq_u16(a.hi, b.hi)};
}
QNL_LANES LANES16 lanes_or(LANES16 a, LANES16 b)
{
    return {vorrq_u16(a.lo, b.lo), vorrq_u16(a.hi, b.hi)};
}
QNL_LANES LANES16 lanes_pick(LANES16 mask, LANES16 a, LANES16 b)
{
    return {vbslq_u16(mask.lo, a.lo, b.lo), vbslq_u16(mask.hi, a.hi, b.hi)};
}
QNL_LANES void lanes_store_bytes(LANES16 a, uint8_t *out)
{
    vst1q_u8(out, vcombine_u8(vmovn_u16(a.lo), vmovn_u16(a.hi)));
}
#endif

int lanes_detect()
{
#if defined(QNL_LANES_AVX2)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? 1 : 0;
#elif defined(QNL_LANES_NEON)
    return 1;
#else
    return 0;
#endif
}

#ifdef QNL_NEAREST_LANES

constexpr int LANES = 16;

// 16 lanes of zeros, 16 of ones: 16 read from 15 - t have ones above lane t.
struct EDGES {
    int16_t v[2 * LANES];
};
constexpr EDGES make_edges()
{
    EDGES e{};
    for (int k = LANES; k < 2 * LANES; k++)
        e.v[k] = -1;
    return e;
}
constexpr EDGES edges = make_edges();

// Sixteen pairs (i, j) of a row at once, j = at .. at + 15: lane by lane the
// nearest so far of the entries seen, the distance replaced only by a
// smaller one as the entries come in index order.
struct PAIRS {
    LANES16 r, g, b; // the mixes
    LANES16 dist, index;
};

QNL_LANES void pairs_start(PAIRS *p, const NEAREST_LANES *l, int at, const LANES16 *half_i)
{
    p->r = lanes_add(half_i[0], lanes_load(&l->half[0][at]));
    p->g = lanes_add(half_i[1], lanes_load(&l->half[1][at]));
    p->b = lanes_add(half_i[2], lanes_load(&l->half[2][at]));
    p->dist = lanes_set1(0xFFFF);
    p->index = lanes_set1(0);
}

// Entry e, its colour and index in every lane.
struct ENTRY {
    LANES16 r, g, b, e;
};

QNL_LANES ENTRY entry_at(const NEAREST_LANES *l, int e)
{
    return {lanes_set1(l->chan[0][e]), lanes_set1(l->chan[1][e]), lanes_set1(l->chan[2][e]), lanes_set1(e)};
}

// hide has ones in the lanes of the pairs whose range does not hold c.
QNL_LANES void pairs_see(PAIRS *p, const ENTRY &c, LANES16 hide)
{
    LANES16 d = lanes_add_saturated(
        lanes_add_saturated(lanes_square_of_difference(p->r, c.r), lanes_square_of_difference(p->g, c.g)),
        lanes_square_of_difference(p->b, c.b));
    LANES16 least = lanes_min(lanes_or(d, hide), p->dist);
    p->index = lanes_pick(lanes_equal(least, p->dist), p->index, c.e);
    p->dist = least;
}

// Ones in the lanes above lane, whose pairs begin after the entry.
QNL_LANES LANES16 hide_above(int lane)
{
    return lanes_load(edges.v + LANES - 1 - lane);
}

QNL_LANES_ROW void mix_row(const NEAREST_LANES *l, int i, uint8_t *out)
{
    const LANES16 half_i[3] = {lanes_set1(l->half[0][i]), lanes_set1(l->half[1][i]), lanes_set1(l->half[2][i])};
    const LANES16 none = lanes_set1(0);
    // Two sets of pairs at a time share each entry's colour.
    int at = 0;
    for (; at + LANES < i; at += 2 * LANES) {
        PAIRS a, b;
        pairs_start(&a, l, at, half_i);
        pairs_start(&b, l, at + LANES, half_i);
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
        lanes_store_bytes(a.index, out + at);
        lanes_store_bytes(b.index, out + at + LANES);
    }
    if (at < i) {
        PAIRS a;
        pairs_start(&a, l, at, half_i);
        int e = at;
        for (int edge = std::min(at + LANES - 1, i); e <= edge; e++)
            pairs_see(&a, entry_at(l, e), hide_above(e - at));
        for (; e <= i; e++)
            pairs_see(&a, entry_at(l, e), none);
        lanes_store_bytes(a.index, out + at);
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
