/*
 * Fades 16- and 32-bit graphs in place through one 32-entry table a channel, so the percentage
 * arithmetic runs once per level and each pixel costs three lookups.
 */
#include "engine/grbase/grbase_internal.h"

static int clamp_percent(int p)
{
    return p < 0 ? 0 : (p > 200 ? 200 : p);
}

// Faded values of the 32 five-bit levels of one channel, already in place.
static void fade_channel(uint32_t *out, int percent, uint8_t loss, uint8_t shift)
{
    for (int i = 0; i < 32; i++) {
        int v = 8 * i + 7;
        // Up to 100 the value scales toward 0; above that it closes the gap to 255. Level 16 is v
        // = 135, giving 67 at 50 percent and 195 at 150, which a loss of 3 packs as 8 and 24.
        int faded = percent <= 100 ? v * percent / 100 : (v * 100 + (255 - v) * (percent - 100)) / 100;
        out[i] = ((uint32_t)faded >> loss) << shift;
    }
}

template <typename T> static void fade_pixels(BITMAP *map, const PIXEL_FORMAT *f, int r, int g, int b)
{
    uint32_t tr[32], tg[32], tb[32];
    fade_channel(tr, r, f->Rloss, f->Rshift);
    fade_channel(tg, g, f->Gloss, f->Gshift);
    fade_channel(tb, b, f->Bloss, f->Bshift);
    for (uint32_t y = 0; y < map->height; y++) {
        T *row = (T *)(map->data + (size_t)y * map->pitch);
        for (uint32_t x = 0; x < map->width; x++) {
            uint32_t p = row[x];
            row[x] = (T)(tr[chan_r(f, p) >> 3] | tg[chan_g(f, p) >> 3] | tb[chan_b(f, p) >> 3]);
        }
    }
}

void gr_fade16(BITMAP *map, int r, int g, int b)
{
    if (!map || !map->data) return;
    // Above 200 a faded value could pass 255 and spill into the neighbouring channel's bits.
    r = clamp_percent(r), g = clamp_percent(g), b = clamp_percent(b);
    if (depth_is_16(map->format->depth))
        fade_pixels<uint16_t>(map, gr_format16(), r, g, b);
    else if (map->format->depth == 32)
        fade_pixels<uint32_t>(map, gr_format32(), r, g, b);
}
