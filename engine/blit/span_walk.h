// The two walks of the span drawers over a pixel policy of span_pixel.h:
// the rectangle walk (whole clipped rectangle, source stepping +1 or -1) and
// the rotated walk (one row, source stepped in 16.16 fixed point).
#pragma once

#include <algorithm>
#include <cstring>

#include "engine/blit/span_keyed16.h"

namespace span
{

template <class P, int STEP>
inline void rect_rows(uint8_t *dst, const uint8_t *src, int width, int rows, ptrdiff_t dpitch,
                      ptrdiff_t spitch, const ctx &x)
{
    using src_t = typename P::src_t;
    using dst_t = typename P::dst_t;
    if constexpr (P::key && P::select && P::sd == 16 && STEP > 0) {
        keyed_rows16<P>(dst, src, width, rows, dpitch, spitch, x);
        return;
    } else if constexpr (P::sd == 1 && P::key && STEP > 0) {
        // Clear bits leave the destination: only the set ones are drawn,
        // found bit by bit in each source byte.
        for (; rows > 0; rows--, dst += dpitch, src += spitch) {
            dst_t *__restrict d = (dst_t *)dst;
            const uint8_t *s = src;
            int lead = x.posx & 7;
            for (int i = 0; i < width; s++) {
                const int n = std::min(8 - lead, width - i);
                // Columns i to i + n - 1 in bits 7 down to 8 - n.
                uint32_t bits = ((uint32_t)*s << lead) & (0xFF00u >> n) & 0xFFu;
                for (; bits; bits &= bits - 1) {
                    const int k = 7 - __builtin_ctz(bits);
                    d[i + k] = P::put(1, d[i + k], x);
                }
                i += n;
                lead = 0;
            }
        }
        return;
    }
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
