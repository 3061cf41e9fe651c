// Rows of a keyed 16-bit source in blocks: a block without a visible pixel
// is skipped; where the drawer copies visible pixels, or mixes them 50 % by
// arithmetic, a block is drawn whole under its key mask; other blocks go
// pixel by pixel. SSE2 and NEON blocks are 16 pixels, AVX2 blocks 32 (used
// when the processor has AVX2, see blit_simd_level).
#pragma once

#include "engine/blit/span_pixel.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define QNL_BLIT_AVX2 1
#elif defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON) && defined(__aarch64__)
#include <arm_neon.h>
#endif

#ifdef __GNUC__
#define QNL_BLIT_INLINE inline __attribute__((always_inline))
#else
#define QNL_BLIT_INLINE inline
#endif

namespace span
{

// Blocks of 16 with SSE2, or NEON on aarch64. Always inlined: for a narrow
// row a call would cost more than the row.
template <class P>
QNL_BLIT_INLINE void keyed_row16_sse2(typename P::dst_t *__restrict d, const uint16_t *__restrict s,
                                      int width, const ctx &x)
{
    int i = 0;
#ifdef __SSE2__
    {
        const __m128i zero = _mm_setzero_si128();
        for (; i + 16 <= width; i += 16) {
            __m128i a = _mm_loadu_si128((const __m128i *)(s + i));
            __m128i b = _mm_loadu_si128((const __m128i *)(s + i + 8));
            __m128i za = _mm_cmpeq_epi16(a, zero), zb = _mm_cmpeq_epi16(b, zero);
            if (_mm_movemask_epi8(_mm_and_si128(za, zb)) == 0xFFFF) continue;
            __m128i *da = (__m128i *)(d + i), *db = (__m128i *)(d + i + 8);
            if constexpr (P::plain_copy) {
                // Visible pixels over the destination's where the key is.
                _mm_storeu_si128(da, _mm_or_si128(a, _mm_and_si128(za, _mm_loadu_si128(da))));
                _mm_storeu_si128(db, _mm_or_si128(b, _mm_and_si128(zb, _mm_loadu_si128(db))));
            } else if constexpr (P::half_mix) {
                // Both halved within their channels and added.
                const __m128i h = _mm_set1_epi16((short)P::half_mask);
                __m128i oa = _mm_loadu_si128(da), ob = _mm_loadu_si128(db);
                __m128i ma = _mm_add_epi16(_mm_and_si128(_mm_srli_epi16(oa, 1), h),
                                           _mm_and_si128(_mm_srli_epi16(a, 1), h));
                __m128i mb = _mm_add_epi16(_mm_and_si128(_mm_srli_epi16(ob, 1), h),
                                           _mm_and_si128(_mm_srli_epi16(b, 1), h));
                _mm_storeu_si128(da, _mm_or_si128(_mm_andnot_si128(za, ma), _mm_and_si128(za, oa)));
                _mm_storeu_si128(db, _mm_or_si128(_mm_andnot_si128(zb, mb), _mm_and_si128(zb, ob)));
            } else {
                for (int j = 0; j < 16; j++)
                    store<P>(d + i + j, s[i + j], x);
            }
        }
    }
#elif defined(__ARM_NEON) && defined(__aarch64__)
    for (; i + 16 <= width; i += 16) {
        uint16x8_t a = vld1q_u16(s + i), b = vld1q_u16(s + i + 8);
        if (vmaxvq_u16(vorrq_u16(a, b)) == 0) continue;
        uint16x8_t za = vceqzq_u16(a), zb = vceqzq_u16(b);
        if constexpr (P::plain_copy) {
            // Visible pixels over the destination's where the key is.
            uint16_t *p = (uint16_t *)(d + i);
            vst1q_u16(p, vbslq_u16(za, vld1q_u16(p), a));
            vst1q_u16(p + 8, vbslq_u16(zb, vld1q_u16(p + 8), b));
        } else if constexpr (P::half_mix) {
            // Both halved within their channels and added.
            uint16_t *p = (uint16_t *)(d + i);
            const uint16x8_t h = vdupq_n_u16((uint16_t)P::half_mask);
            uint16x8_t oa = vld1q_u16(p), ob = vld1q_u16(p + 8);
            uint16x8_t ma = vaddq_u16(vandq_u16(vshrq_n_u16(oa, 1), h), vandq_u16(vshrq_n_u16(a, 1), h));
            uint16x8_t mb = vaddq_u16(vandq_u16(vshrq_n_u16(ob, 1), h), vandq_u16(vshrq_n_u16(b, 1), h));
            vst1q_u16(p, vbslq_u16(za, oa, ma));
            vst1q_u16(p + 8, vbslq_u16(zb, ob, mb));
        } else {
            for (int j = 0; j < 16; j++)
                store<P>(d + i + j, s[i + j], x);
        }
    }
#endif
    for (; i < width; i++)
        store<P>(d + i, s[i], x);
}

#ifdef QNL_BLIT_AVX2
// Sixteen pixels at d from source pixels a (at s), whose transparent lanes
// are z.
template <class P>
__attribute__((target("avx2"))) inline void keyed_block16_avx2(typename P::dst_t *d, const uint16_t *s,
                                                               __m256i a, __m256i z, const ctx &x)
{
    if constexpr (P::plain_copy) {
        __m256i *p = (__m256i *)d;
        _mm256_storeu_si256(p, _mm256_blendv_epi8(a, _mm256_loadu_si256(p), z));
    } else if constexpr (P::half_mix) {
        // Both halved within their channels and added.
        __m256i *p = (__m256i *)d;
        const __m256i h = _mm256_set1_epi16((short)P::half_mask);
        __m256i o = _mm256_loadu_si256(p);
        __m256i m = _mm256_add_epi16(_mm256_and_si256(_mm256_srli_epi16(o, 1), h),
                                     _mm256_and_si256(_mm256_srli_epi16(a, 1), h));
        _mm256_storeu_si256(p, _mm256_blendv_epi8(m, o, z));
    } else {
        for (int j = 0; j < 16; j++)
            store<P>(d + j, s[j], x);
    }
}

// Blocks of 32 pixels while the row is that wide, the rest of the row in
// blocks of 16.
template <class P>
__attribute__((target("avx2"))) void keyed_rows16_avx2(uint8_t *dst, const uint8_t *src, int width, int rows,
                                                       ptrdiff_t dpitch, ptrdiff_t spitch, const ctx &x)
{
    using dst_t = typename P::dst_t;
    const __m256i zero = _mm256_setzero_si256();
    if (width < 32) {
        // Narrow rows have a loop of their own: at most one block of 16,
        // then the rest.
        for (; rows > 0; rows--, dst += dpitch, src += spitch) {
            dst_t *__restrict d = (dst_t *)dst;
            const uint16_t *__restrict s = (const uint16_t *)src;
            int i = 0;
            if (width >= 16) {
                __m256i a = _mm256_loadu_si256((const __m256i *)s);
                if (!_mm256_testz_si256(a, a)) keyed_block16_avx2<P>(d, s, a, _mm256_cmpeq_epi16(a, zero), x);
                i = 16;
            }
            if (i < width) keyed_row16_sse2<P>(d + i, s + i, width - i, x);
        }
        return;
    }
    for (; rows > 0; rows--, dst += dpitch, src += spitch) {
        dst_t *__restrict d = (dst_t *)dst;
        const uint16_t *__restrict s = (const uint16_t *)src;
        int i = 0;
        for (; i + 32 <= width; i += 32) {
            __m256i a = _mm256_loadu_si256((const __m256i *)(s + i));
            __m256i b = _mm256_loadu_si256((const __m256i *)(s + i + 16));
            __m256i any = _mm256_or_si256(a, b);
            if (_mm256_testz_si256(any, any)) continue;
            keyed_block16_avx2<P>(d + i, s + i, a, _mm256_cmpeq_epi16(a, zero), x);
            keyed_block16_avx2<P>(d + i + 16, s + i + 16, b, _mm256_cmpeq_epi16(b, zero), x);
        }
        if (i < width) keyed_row16_sse2<P>(d + i, s + i, width - i, x);
    }
}
#endif

template <class P>
inline void keyed_rows16(uint8_t *dst, const uint8_t *src, int width, int rows, ptrdiff_t dpitch,
                         ptrdiff_t spitch, const ctx &x)
{
#ifdef QNL_BLIT_AVX2
    if (blit_simd_level >= 2) {
        keyed_rows16_avx2<P>(dst, src, width, rows, dpitch, spitch, x);
        return;
    }
#endif
    using dst_t = typename P::dst_t;
    if (blit_simd_level >= 1) {
        for (; rows > 0; rows--, dst += dpitch, src += spitch)
            keyed_row16_sse2<P>((dst_t *)dst, (const uint16_t *)src, width, x);
    } else {
        for (; rows > 0; rows--, dst += dpitch, src += spitch)
            for (int i = 0; i < width; i++)
                store<P>((dst_t *)dst + i, ((const uint16_t *)src)[i], x);
    }
}

} // namespace span
