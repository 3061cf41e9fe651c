// The two walks of the span drawers over a pixel policy of span_pixel.h:
// the rectangle walk (whole clipped rectangle, source stepping +1 or -1) and
// the rotated walk (one row, source stepped in 16.16 fixed point).
#pragma once

#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "engine/blit/span_pixel.h"

namespace span
{

// One destination pixel from source value s.
template <class P> inline void store(typename P::dst_t *d, typename P::src_t s, const ctx &x)
{
    if constexpr (!P::key)
        *d = P::put(s, *d, x);
    else if constexpr (P::select)
        *d = s ? P::put(s, *d, x) : *d;
    else if (s)
        *d = P::put(s, *d, x);
}

// One row of a keyed 16-bit source, 16 pixels a block: a block without a
// visible pixel is skipped; where the drawer copies visible pixels, or mixes
// them 50 % by arithmetic, a block is drawn whole with its key mask; other
// blocks go pixel by pixel.
template <class P>
inline void keyed_row16(typename P::dst_t *__restrict d, const uint16_t *__restrict s, int width,
                        const ctx &x)
{
    int i = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= width; i += 16) {
        __m128i a = _mm_loadu_si128((const __m128i *)(s + i));
        __m128i b = _mm_loadu_si128((const __m128i *)(s + i + 8));
        __m128i za = _mm_cmpeq_epi16(a, zero), zb = _mm_cmpeq_epi16(b, zero);
        if (_mm_movemask_epi8(_mm_and_si128(za, zb)) == 0xFFFF) continue;
        __m128i *da = (__m128i *)(d + i), *db = (__m128i *)(d + i + 8);
        if constexpr (P::plain_copy) {
            // Without a branch on the block's kind: visible pixels over the
            // destination's where the key is.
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
#endif
    for (; i < width; i++)
        store<P>(d + i, s[i], x);
}

template <class P, int STEP>
inline void rect_rows(uint8_t *dst, const uint8_t *src, int width, int rows, ptrdiff_t dpitch,
                      ptrdiff_t spitch, const ctx &x)
{
    using src_t = typename P::src_t;
    using dst_t = typename P::dst_t;
    for (; rows > 0; rows--, dst += dpitch, src += spitch) {
        dst_t *__restrict d = (dst_t *)dst;
        if constexpr (P::sd == 1) {
            const uint8_t *s = src;
            uint32_t mask = 0x80u >> (x.posx & 7);
            for (int i = 0; i < width; i++) {
                store<P>(d + i, (src_t)((*s & mask) != 0), x);
                if constexpr (STEP > 0) {
                    mask >>= 1;
                    if (!mask) mask = 0x80, s++;
                } else {
                    mask <<= 1;
                    if (mask == 0x100) mask = 1, s--;
                }
            }
        } else if constexpr (P::copy && STEP > 0) {
            memcpy(d, src, (size_t)width * sizeof(dst_t));
        } else if constexpr (P::key && P::select && P::sd == 16 && STEP > 0) {
            keyed_row16<P>(d, (const uint16_t *)src, width, x);
        } else {
            const src_t *__restrict s = (const src_t *)src;
            for (int i = 0; i < width; i++)
                store<P>(d + i, s[STEP > 0 ? i : -i], x);
        }
    }
}

template <class P>
void draw_hspan(uint8_t *dst, const uint8_t *src, int width, int step, int rows, ptrdiff_t dpitch,
                ptrdiff_t spitch)
{
    if (width <= 0) return;
    ctx x = ctx_load<(int)sizeof(typename P::dst_t) * 8>();
    if (step < 0)
        rect_rows<P, -1>(dst, src, width, rows, dpitch, spitch, x);
    else
        rect_rows<P, 1>(dst, src, width, rows, dpitch, spitch, x);
}

template <class P> inline typename P::src_t fetch(const uint8_t *row, int64_t col)
{
    if constexpr (P::sd == 1)
        return (typename P::src_t)((row[col >> 3] >> (7 - (col & 7))) & 1);
    else
        return ((const typename P::src_t *)row)[col];
}

template <class P>
void draw_span(BITMAP *dest, const BITMAP *src, int x0, int y, int count, int64_t u, int64_t v, int64_t du,
               int64_t dv)
{
    if (count <= 0) return;
    using dst_t = typename P::dst_t;
    ctx x = ctx_load<(int)sizeof(dst_t) * 8>();
    dst_t *__restrict d = (dst_t *)(dest->data + (size_t)y * dest->pitch) + x0;
    const uint8_t *base = src->data;
    size_t pitch = src->pitch;
    if (dv == 0) {
        // Scaled without rotation: one source row for the whole span.
        const uint8_t *row = base + (size_t)(v >> 16) * pitch;
        for (int i = 0; i < count; i++, u += du)
            store<P>(d + i, fetch<P>(row, u >> 16), x);
    } else {
        for (int i = 0; i < count; i++, u += du, v += dv)
            store<P>(d + i, fetch<P>(base + (size_t)(v >> 16) * pitch, u >> 16), x);
    }
}

} // namespace span
