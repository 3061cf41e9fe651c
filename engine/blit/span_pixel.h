// Per-pixel arithmetic of the span drawers, one template for every pair of
// depths and every mode; the walks over the source are in span_walk.h.
#pragma once

#include <cstdint>

#include "engine/blit/blit_internal.h"

namespace span
{

// 16-bit pixel layouts.
struct fmt565 {
    static constexpr uint32_t r = 0xF800, g = 0x07E0, b = 0x001F;
    // Every channel halved within its own field.
    static constexpr uint32_t half = 0x7BEF;
    // To 8-8-8, the dropped low bits 0.
    static uint32_t expand(uint32_t s) { return (s & 0xF800) << 8 | (s & 0x07E0) << 5 | (s & 0x001F) << 3; }
};
struct fmt555 {
    static constexpr uint32_t r = 0x7C00, g = 0x03E0, b = 0x001F;
    static constexpr uint32_t half = 0x3DEF;
    static uint32_t expand(uint32_t s) { return (s & 0x7C00) << 9 | (s & 0x03E0) << 6 | (s & 0x001F) << 3; }
};

template <class F> inline uint32_t add16(uint32_t s, uint32_t d)
{
    uint32_t r = (s & F::r) + (d & F::r), g = (s & F::g) + (d & F::g), b = (s & F::b) + (d & F::b);
    return (r < F::r ? r : F::r) | (g < F::g ? g : F::g) | (b < F::b ? b : F::b);
}

// Per channel source + destination - (maximum + 1), at least 0.
template <class F> inline uint32_t sub16(uint32_t s, uint32_t d)
{
    constexpr int32_t r1 = F::r + (F::r & -F::r), g1 = F::g + (F::g & -F::g), b1 = F::b + 1;
    int32_t r = (int32_t)((s & F::r) + (d & F::r)) - r1, g = (int32_t)((s & F::g) + (d & F::g)) - g1,
            b = (int32_t)((s & F::b) + (d & F::b)) - b1;
    return (uint32_t)((r > 0 ? r : 0) | (g > 0 ? g : 0) | (b > 0 ? b : 0));
}

inline uint32_t add32(uint32_t s, uint32_t d)
{
    uint32_t r = ((s >> 16) & 255) + ((d >> 16) & 255), g = ((s >> 8) & 255) + ((d >> 8) & 255),
             b = (s & 255) + (d & 255);
    return (r < 255 ? r : 255) << 16 | (g < 255 ? g : 255) << 8 | (b < 255 ? b : 255);
}

inline uint32_t sub32(uint32_t s, uint32_t d)
{
    int32_t r = (int32_t)(((s >> 16) & 255) + ((d >> 16) & 255)) - 256,
            g = (int32_t)(((s >> 8) & 255) + ((d >> 8) & 255)) - 256,
            b = (int32_t)((s & 255) + (d & 255)) - 256;
    return (uint32_t)((r > 0 ? r : 0) << 16 | (g > 0 ? g : 0) << 8 | (b > 0 ? b : 0));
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
    // Cheap enough to compute for skipped pixels too (no branch per pixel).
    static constexpr bool select = MODE == SPAN_MONO || (MODE == SPAN_PLAIN && SD != 32);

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

} // namespace span
