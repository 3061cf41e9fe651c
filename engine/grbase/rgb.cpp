/*
 * Converts between red, green, blue and alpha components and pixel values. Formats of up to 8
 * bits, or no format, go through a palette: packing searches for the nearest entry and unpacking
 * reads the entry. Deeper formats use shifts and losses. The gr_ functions apply this to the
 * screen's format or to one built for a given depth, and keep black from turning into the
 * transparent value.
 */
#include "engine/grbase/grbase_internal.h"

// Compares squared distances over first to last, both included. An empty range returns 0, and on a
// tie the lowest index wins because only a smaller distance replaces the best.
int nearest_in(const uint8_t *rgb, int first, int last, int r, int g, int b)
{
    int best = 0;
    uint32_t best_dist = 0xFFFFFFFFu;
    for (int i = first; i <= last; i++) {
        // 32-bit arithmetic, wrapping like the unsigned comparison it feeds.
        uint32_t dr = (uint32_t)rgb[i * 3] - (uint32_t)r;
        uint32_t dg = (uint32_t)rgb[i * 3 + 1] - (uint32_t)g;
        uint32_t db = (uint32_t)rgb[i * 3 + 2] - (uint32_t)b;
        // Squares come out right despite the wrap: 10 - 20 is FFFFFFF6, whose square in 32 bits is
        // 100.
        uint32_t dist = dr * dr + dg * dg + db * db;
        if (dist < best_dist) {
            best_dist = dist;
            best = i;
            if (!dist) break;
        }
    }
    return best;
}

int find_nearest_color(PALETTE *pal, int first, int last, int r, int g, int b)
{
    if (first < 0) first = 0;
    if (last > 255) last = 255;
    return nearest_in(pal_colors(pal), first, last, r, g, b);
}

int gr_find_nearest_color(int r, int g, int b)
{
    return nearest_in(pal_colors(nullptr), 0, 255, r, g, b);
}

// The result is a palette index, not a packed pixel, for no format or depths up to 8. Alpha counts
// only at depth 32.
uint32_t _rgba(const PIXEL_FORMAT *format, int r, int g, int b, int a)
{
    if (!format || format->depth <= 8)
        return (uint32_t)nearest_in(pal_colors(format ? format->palette : nullptr), 0, 255, r, g, b);
    uint32_t color = pack_rgb(format, r, g, b);
    if (format->depth == 32) color |= ((uint32_t)a >> format->Aloss) << format->Ashift;
    return color;
}

uint32_t _rgb(const PIXEL_FORMAT *format, int r, int g, int b)
{
    return _rgba(format, r, g, b, 255);
}

// Any output may be none. Alpha is written only at depth 32, so callers must set *a beforehand if
// they read it for other depths.
void _get_rgba(const PIXEL_FORMAT *format, uint32_t color, int *r, int *g, int *b, int *a)
{
    if (!format || format->depth <= 8) {
        const uint8_t *rgb = pal_colors(format ? format->palette : nullptr) + (color & 0xFF) * 3;
        if (r) *r = rgb[0];
        if (g) *g = rgb[1];
        if (b) *b = rgb[2];
        return;
    }
    if (r) *r = chan_r(format, color);
    if (g) *g = chan_g(format, color);
    if (b) *b = chan_b(format, color);
    if (a && format->depth == 32) *a = chan_a(format, color);
}

void _get_rgb(const PIXEL_FORMAT *format, uint32_t color, int *r, int *g, int *b)
{
    _get_rgba(format, color, r, g, b, nullptr);
}

// Black stays visible on 16-bit graphs, whose colour 0 is transparent.
static uint32_t visible_black(int depth, uint32_t color)
{
    return color == 0 && depth_is_16(depth) ? 1 : color;
}

uint32_t gr_rgba(int r, int g, int b, int a)
{
    uint32_t color = _rgba(sys_pixel_format, r, g, b, a);
    // Without a screen format the colour is a palette index, where 0 needs no replacing.
    return sys_pixel_format ? visible_black(sys_pixel_format->depth, color) : color;
}

uint32_t gr_rgb(int r, int g, int b)
{
    return gr_rgba(r, g, b, 255);
}

void gr_get_rgba(uint32_t color, int *r, int *g, int *b, int *a)
{
    _get_rgba(sys_pixel_format, color, r, g, b, a);
}

void gr_get_rgb(uint32_t color, int *r, int *g, int *b)
{
    _get_rgba(sys_pixel_format, color, r, g, b, nullptr);
}

uint32_t gr_rgba_depth(int depth, int r, int g, int b, int a)
{
    PIXEL_FORMAT format;
    // The filled format has no palette, so depths up to 8 search the system colours. A depth
    // outside 1 to 32 is treated the same way, through no format.
    bool valid = pixel_format_fill(&format, depth);
    return visible_black(depth, _rgba(valid ? &format : nullptr, r, g, b, a));
}

uint32_t gr_rgb_depth(int depth, int r, int g, int b)
{
    return gr_rgba_depth(depth, r, g, b, 255);
}

void gr_get_rgba_depth(int depth, uint32_t color, int *r, int *g, int *b, int *a)
{
    PIXEL_FORMAT format;
    bool valid = pixel_format_fill(&format, depth);
    _get_rgba(valid ? &format : nullptr, color, r, g, b, a);
}

void gr_get_rgb_depth(int depth, uint32_t color, int *r, int *g, int *b)
{
    gr_get_rgba_depth(depth, color, r, g, b, nullptr);
}
