// Pixels of the effects: the 5-6-5 words of 16-bit graphs and the ARGB
// words of 32-bit graphs, split into channels and joined again by the
// channel rule of the standard layouts (what the colour packing gives at
// those depths), without a call per pixel.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/grbase/grbase.h"
#include "runtime/work.h"

// The graph of a script's library and code when it has 16 or 32 bits a
// pixel; none otherwise.
BITMAP *effects_graph(int32_t library, int32_t code);

// Red, green and blue of a pixel in one word, 16 bits each from the low
// end: sums of up to 257 pixels add and subtract in one step.
using chans = uint64_t;
inline uint32_t chan_red(chans c)
{
    return (uint32_t)(c & 0xFFFF);
}
inline uint32_t chan_green(chans c)
{
    return (uint32_t)(c >> 16 & 0xFFFF);
}
inline uint32_t chan_blue(chans c)
{
    return (uint32_t)(c >> 32 & 0xFFFF);
}
inline chans make_chans(uint32_t r, uint32_t g, uint32_t b)
{
    return r | (chans)g << 16 | (chans)b << 32;
}

// Luminance: 0.3 red + 0.59 green + 0.11 blue, truncated.
inline int fx_luminance(int r, int g, int b)
{
    return (int)(r * 0.3 + g * 0.59 + b * 0.11);
}

// A float cut to a channel: NaN and below 0 give 0, above 255 gives 255.
inline int fx_channel(float v)
{
    if (!(v > 0.0f)) return 0;
    return v >= 255.0f ? 255 : (int)v;
}

// 16-bit pixels: 5-6-5, no alpha; a colour that packs to 0 (transparent)
// is written as 1.
struct px16 {
    using word = uint16_t;
    static chans split(uint32_t p) { return make_chans((p >> 11) << 3, (p >> 5 & 63) << 2, (p & 31) << 3); }
    static uint32_t alpha(uint32_t) { return 0; }
    static uint32_t join(uint32_t r, uint32_t g, uint32_t b, uint32_t alpha)
    {
        uint32_t v = (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
        return v ? v : 1;
    }
    // Not 0 and not black: every non-zero 16-bit value has a colour.
    static bool coloured(uint32_t p) { return p != 0; }
};

// 32-bit pixels: alpha, red, green, blue from the top byte down.
struct px32 {
    using word = uint32_t;
    static chans split(uint32_t p) { return make_chans(p >> 16 & 255, p >> 8 & 255, p & 255); }
    static uint32_t alpha(uint32_t p) { return p & 0xFF000000u; }
    static uint32_t join(uint32_t r, uint32_t g, uint32_t b, uint32_t alpha) { return r << 16 | g << 8 | b | alpha; }
    static bool coloured(uint32_t p) { return (p & 0xFFFFFFu) != 0; }
};

// Pixel x of a row (rows need not be aligned).
template <class P> inline uint32_t fx_load(const uint8_t *row, size_t x)
{
    typename P::word v;
    memcpy(&v, row + x * sizeof v, sizeof v);
    return v;
}
template <class P> inline void fx_store(uint8_t *row, size_t x, uint32_t value)
{
    typename P::word v = (typename P::word)value;
    memcpy(row + x * sizeof v, &v, sizeof v);
}

// f(first, end) over the pixels from to end of a row or column in spans,
// units of work a pixel counted before each; false when the call is
// stopped.
template <class F> bool fx_spans(uint32_t from, uint32_t end, int32_t units, F f)
{
    constexpr uint32_t span = 4096;
    for (uint32_t i = from; i < end; i += span) {
        uint32_t stop = end - i < span ? end : i + span;
        if (work_done(units * (int32_t)(stop - i))) return false;
        f(i, stop);
    }
    return true;
}

int32_t effects_blur(int32_t library, int32_t code, uint8_t mode);
int32_t effects_filter(int32_t library, int32_t code, const int32_t *kernel);
