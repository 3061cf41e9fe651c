// Pixel access of the effects.
#include "modules/effects/effects_internal.h"

#include <cstring>

BITMAP *effects_graph(int32_t library, int32_t code)
{
    BITMAP *map = bitmap_get(library, code);
    if (!map || !map->data || !map->format) return nullptr;
    int depth = map->format->depth;
    return depth == 16 || depth == 32 ? map : nullptr;
}

uint32_t fx_get_pixel(const BITMAP *map, int64_t x, int64_t y)
{
    if (x < 0 || y < 0 || x >= map->width || y >= map->height) return 0xFFFFFFFFu;
    const uint8_t *row = map->data + (size_t)y * map->pitch;
    if (map->format->depth == 16) {
        uint16_t v;
        memcpy(&v, row + (size_t)x * 2, 2);
        return v;
    }
    uint32_t v;
    memcpy(&v, row + (size_t)x * 4, 4);
    return v;
}

void fx_put_pixel(BITMAP *map, int64_t x, int64_t y, uint32_t value)
{
    if (x < 0 || y < 0 || x >= map->width || y >= map->height) return;
    uint8_t *row = map->data + (size_t)y * map->pitch;
    if (map->format->depth == 16) {
        uint16_t v = (uint16_t)value;
        memcpy(row + (size_t)x * 2, &v, 2);
    } else {
        memcpy(row + (size_t)x * 4, &value, 4);
    }
    map->modified = 2;
}

RGBA fx_unpack(const BITMAP *map, uint32_t pixel)
{
    RGBA c{0, 0, 0, 255};
    gr_get_rgba_depth(map->format->depth, pixel, &c.r, &c.g, &c.b, &c.a);
    return c;
}

uint32_t fx_pack(const BITMAP *map, int r, int g, int b, int a)
{
    return gr_rgba_depth(map->format->depth, r, g, b, a);
}
