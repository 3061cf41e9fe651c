// Graphs of the tests.
#include "tests/support/graphs.h"

#include <cstdlib>
#include <cstring>

#include "runtime/alloc.h"

void qnl_set_screen(int depth)
{
    PIXEL_FORMAT *f = bitmap_create_format(depth);
    if (sys_pixel_format) {
        // The palette is handed over before the old structure is freed; without an old format the
        // new one keeps the palette it was created with.
        f->palette = sys_pixel_format->palette;
        free(sys_pixel_format);
    }
    sys_pixel_format = f;
}

BITMAP *qnl_random_graph(int32_t code, int w, int h, int depth, uint32_t seed)
{
    BITMAP *map = bitmap_new(code, w, h, depth);
    for (int y = 0; y < h; y++) {
        uint8_t *row = map->data + (size_t)y * map->pitch;
        for (uint32_t b = 0; b < map->widthb; b++) {
            // A linear congruential step that wraps at 32 bits. Bits 16 to 23 are used because the
            // low bits of such a generator repeat quickly. Row padding beyond widthb is not
            // filled.
            seed = seed * 1103515245 + 12345;
            row[b] = (uint8_t)(seed >> 16);
        }
    }
    return map;
}

bool qnl_same_pixels(const BITMAP *a, const BITMAP *b)
{
    if (a->width != b->width || a->height != b->height || a->format->depth != b->format->depth) return false;
    // Compares widthb bytes per row, so the pitches and the padding may differ.
    for (uint32_t y = 0; y < a->height; y++)
        if (memcmp(a->data + (size_t)y * a->pitch, b->data + (size_t)y * b->pitch, a->widthb)) return false;
    return true;
}
