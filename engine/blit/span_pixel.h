// Per-pixel arithmetic of the span drawers, one template for every pair of
// depths and every mode; the walks over the source are in span_walk.h.
#pragma once

#include <cstdint>

#include "engine/blit/blit_internal.h"

namespace span
{

// 16-bit pixel layouts. For the colour functions a pixel is spread over 32
// bits (green moved to the upper half) so that every channel has a guard bit
// above it: saturation without a compare per channel, and loops vectorise.
struct fmt565 {
    // Every channel halved within its own field.
    static constexpr uint32_t half = 0x7BEF;
    static constexpr uint32_t spread_mask = 0x07E0F81F;
    static constexpr uint32_t guard5 = 0x00010020, guard6 = 0x08000000;
    // To 8-8-8, the dropped low bits 0.
    static uint32_t expand(uint32_t s) { return (s & 0xF800) << 8 | (s & 0x07E0) << 5 | (s & 0x001F) << 3; }
};
struct fmt555 {
    static constexpr uint32_t half = 0x3DEF;
    static constexpr uint32_t spread_mask = 0x03E07C1F;
    static constexpr uint32_t guard5 = 0x04008020, guard6 = 0;
    static uint32_t expand(uint32_t s) { return (s & 0x7C00) << 9 | (s & 0x03E0) << 6 | (s & 0x001F) << 3; }
};

// Per channel sum of the spread pixels, and for each channel whose sum
// reached its guard bit a mask of the channel's bits.
template <class F> inline uint32_t spread_sum(uint32_t s, uint32_t d, uint32_t &over)
{
    uint32_t x = ((s | s << 16) & F::spread_mask) + ((d | d << 16) & F::spread_mask);
    uint32_t c5 = x & F::guard5, c6 = x & F::guard6;
    over = (c5 - (c5 >> 5)) | (c6 - (c6 >> 6));
    return x;
}

template <class F> inline uint32_t unspread(uint32_t x)
{
    x &= F::spread_mask;
    return (x | x >> 16) & 0xFFFF;
}

// Per channel the sum, at most the channel's maximum.
template <class F> inline uint32_t add16(uint32_t s, uint32_t d)
{
    uint32_t over, x = spread_sum<F>(s, d, over);
    return unspread<F>(x | over);
}

// Per channel source + destination - (maximum + 1), at least 0: the sum
// without its guard bit where the guard bit is set, else 0.
template <class F> inline uint32_t sub16(uint32_t s, uint32_t d)
{
    uint32_t over, x = spread_sum<F>(s, d, over);
    return unspread<F>(x & over);
}

// The same for 8-8-8 colours: red and blue in one word, green in another,
// each channel with 8 bits of room above it. Alpha byte 0.
inline uint32_t add32(uint32_t s, uint32_t d)
{
    uint32_t rb = (s & 0xFF00FF) + (d & 0xFF00FF), g = (s & 0xFF00) + (d & 0xFF00);
    uint32_t crb = rb & 0x01000100, cg = g & 0x10000;
    return ((rb | (crb - (crb >> 8))) & 0xFF00FF) | ((g | (cg - (cg >> 8))) & 0xFF00);
}

inline uint32_t sub32(uint32_t s, uint32_t d)
{
    uint32_t rb = (s & 0xFF00FF) + (d & 0xFF00FF), g = (s & 0xFF00) + (d & 0xFF00);
    uint32_t crb = rb & 0x01000100, cg = g & 0x10000;
    return (rb & (crb - (crb >> 8)) & 0xFF00FF) | (g & (cg - (cg >> 8)) & 0xFF00);
}

// Red, green and blue of s and d weighted ws and wd (ws + wd <= 256) and
// shifted down by 8; red and blue share one multiply. Alpha byte 0.
inline uint32_t mix32(uint32_t s, uint32_t d, uint32_t ws, uint32_t wd)
{
    uint32_t rb = (((s & 0xFF00FF) * ws + (d & 0xFF00FF) * wd) >> 8) & 0xFF00FF;
    uint32_t g = (((s & 0xFF00) * ws + (d & 0xFF00) * wd) >> 8) & 0xFF00;
    return rb | g;
}

inline uint32_t max_alpha(uint32_t a, uint32_t b)
{
    a &= 0xFF000000, b &= 0xFF000000;
    return a > b ? a : b;
}

// The mode state as one drawer call reads it.
struct ctx {
    const uint16_t *g1, *g2;
    const uint8_t *g8;
    uint32_t f1, f2;
    const uint32_t *equiv;
    uint16_t *memo;
    uint32_t color; // drawing colour for 1-bit sources
    uint32_t posx;
};

template <int DD> inline ctx ctx_load()
{
    uint32_t color = DD == 8 ? (uint32_t)(uint8_t)pixel_color8 : DD == 16 ? pixel_color16 : pixel_color32;
    return {ghost1,      ghost2,      ghost8, (uint32_t)_factor, (uint32_t)_factor2,
            pcolorequiv, blend8_memo, color,  (uint32_t)posx};
}

template <int D> struct pixel_type;
template <> struct pixel_type<1> {
    using type = uint8_t;
};
template <> struct pixel_type<8> {
    using type = uint8_t;
};
template <> struct pixel_type<16> {
    using type = uint16_t;
};
template <> struct pixel_type<32> {
    using type = uint32_t;
};

// Additive or subtractive colour function of the destination depth.
template <int DD, int OP, class F> inline uint32_t blend(uint32_t c, uint32_t d, const ctx &x)
{
    if constexpr (DD == 8) {
        uint32_t i = c << 8 | d;
        uint32_t m = x.memo[i];
        if (m > 255)
            m = x.memo[i] = (uint16_t)(OP == SPAN_OP_ADD ? additive_blend8(c, d) : substractive_blend8(c, d));
        return m;
    } else if constexpr (DD == 16) {
        return OP == SPAN_OP_ADD ? add16<F>(c, d) : sub16<F>(c, d);
    } else {
        return OP == SPAN_OP_ADD ? add32(c, d) : sub32(c, d);
    }
}

// One drawer's per-pixel effect. SD and DD: source and destination depths;
// MODE and OP: the blend; F: the 16-bit layout; HALF: 16-bit translucency at
// 50 % by arithmetic instead of the ghost tables.
template <int SD, int DD, int MODE, int OP, class F, bool HALF> struct pix {
    using src_t = typename pixel_type<SD>::type;
    using dst_t = typename pixel_type<DD>::type;
    static constexpr int sd = SD;
    // Source value 0 leaves the destination.
    static constexpr bool key = MODE != SPAN_NOCOLORKEY;
    // A whole row is a copy of the source row.
    static constexpr bool copy = MODE == SPAN_NOCOLORKEY && SD == DD;
    // A visible pixel is the source value (a keyed copy between equal depths).
    static constexpr bool plain_copy = MODE == SPAN_PLAIN && SD == DD && SD != 32;
    // A visible pixel is the 50 % mix of two 16-bit pixels by arithmetic.
    static constexpr bool half_mix = MODE == SPAN_TRANSLUCENT && HALF && SD == 16 && DD == 16;
    static constexpr uint32_t half_mask = F::half;
    // Reads tables (other than the colour equivalents) for each pixel.
    static constexpr bool lookup =
        (DD == 8 && MODE != SPAN_PLAIN && MODE != SPAN_NOCOLORKEY && MODE != SPAN_MONO) ||
        (DD == 16 && !HALF && (MODE == SPAN_TRANSLUCENT || MODE == SPAN_TABLEND));
    // Pure arithmetic is computed for skipped pixels too and the result
    // selected, without a branch per pixel, so that loops vectorise.
    static constexpr bool select = !lookup;

    // The source colour in the destination's terms.
    static inline uint32_t conv(uint32_t s, const ctx &x)
    {
        if constexpr (SD == 8 && DD != 8)
            return DD == 16 ? (uint16_t)x.equiv[s] : x.equiv[s];
        else if constexpr (SD == 16 && DD == 32)
            return F::expand(s);
        else
            return s;
    }

    // Weights of a 32-bit source of alpha a in the translucent modes.
    static inline void weights(uint32_t a, const ctx &x, uint32_t &ws, uint32_t &wd)
    {
        if (a == 255) {
            ws = x.f1, wd = x.f2;
        } else {
            ws = a * x.f1 / 255, wd = 255 - ws;
        }
    }

    static inline dst_t put(src_t s, dst_t dv, const ctx &x)
    {
        uint32_t d = dv;
        if constexpr (MODE == SPAN_MONO) {
            return (dst_t)(DD == 32 ? (x.color | (d & 0xFF000000)) : x.color);
        } else if constexpr (DD == 8) {
            if constexpr (MODE == SPAN_PLAIN || MODE == SPAN_NOCOLORKEY)
                return s;
            else if constexpr (MODE == SPAN_TRANSLUCENT)
                return x.g8[(uint32_t)s << 8 | d];
            else if constexpr (MODE == SPAN_ABLEND)
                return (dst_t)blend<8, OP, F>(s, d, x);
            else
                return x.g8[blend<8, OP, F>(s, d, x) << 8 | d];
        } else if constexpr (DD == 16) {
            uint32_t c = conv(s, x);
            if constexpr (MODE == SPAN_PLAIN || MODE == SPAN_NOCOLORKEY) {
                return (dst_t)c;
            } else {
                if constexpr (MODE == SPAN_ABLEND) return (dst_t)blend<16, OP, F>(c, d, x);
                if constexpr (MODE == SPAN_TABLEND) c = blend<16, OP, F>(c, d, x);
                if constexpr (HALF)
                    return (dst_t)(((d >> 1) & F::half) + ((c >> 1) & F::half));
                else
                    return (dst_t)(x.g2[d] + x.g1[c]);
            }
        } else if constexpr (SD != 32) {
            uint32_t c = conv(s, x), da = d & 0xFF000000;
            if constexpr (MODE == SPAN_PLAIN || MODE == SPAN_NOCOLORKEY)
                return c | da;
            else if constexpr (MODE == SPAN_TRANSLUCENT)
                return mix32(c, d, x.f1, x.f2) | da;
            else if constexpr (MODE == SPAN_ABLEND)
                return blend<32, OP, F>(c, d, x) | da;
            else
                return mix32(blend<32, OP, F>(c, d, x), d, x.f1, x.f2) | da;
        } else {
            // 32-bit source with its own alpha.
            uint32_t a = (uint32_t)s >> 24;
            if constexpr (MODE == SPAN_NOCOLORKEY) {
                return s;
            } else if constexpr (MODE == SPAN_PLAIN) {
                if (s == 0xFF000000) return s;
                return mix32(s, d, a, 255 - a) | max_alpha(s, d);
            } else if constexpr (MODE == SPAN_TRANSLUCENT) {
                uint32_t ws, wd;
                weights(a, x, ws, wd);
                return mix32(s, d, ws, wd) | max_alpha(s, d);
            } else if constexpr (MODE == SPAN_ABLEND) {
                uint32_t b = blend<32, OP, F>(s, d, x);
                if (s == 0xFF000000) return b | 0xFF000000;
                return mix32(b, d, a, 255 - a) | (d & 0xFF000000);
            } else {
                uint32_t ws, wd;
                weights(a, x, ws, wd);
                return mix32(blend<32, OP, F>(s, d, x), d, ws, wd) | (d & 0xFF000000);
            }
        }
    }
};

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

} // namespace span
