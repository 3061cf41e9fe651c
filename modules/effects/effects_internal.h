// Pixel access shared by the effects.
#pragma once

#include <cstdint>

#include "engine/grbase/grbase.h"

struct RGBA {
    int r, g, b, a;
};

// The graph of a script's library and code when it has 16 or 32 bits a
// pixel; none otherwise.
BITMAP *effects_graph(int32_t library, int32_t code);

// One pixel; -1 outside the graph.
uint32_t fx_get_pixel(const BITMAP *map, int64_t x, int64_t y);
// Nothing outside the graph; marks the graph's information stale.
void fx_put_pixel(BITMAP *map, int64_t x, int64_t y, uint32_t value);
RGBA fx_unpack(const BITMAP *map, uint32_t pixel);
uint32_t fx_pack(const BITMAP *map, int r, int g, int b, int a);

// Luminance: 0.3 red + 0.59 green + 0.11 blue, truncated.
inline int fx_luminance(const RGBA &c)
{
    return (int)(c.r * 0.3 + c.g * 0.59 + c.b * 0.11);
}

int32_t effects_blur(int32_t library, int32_t code, uint8_t mode);
int32_t effects_filter(int32_t library, int32_t code, const int32_t *kernel);
