/*
 * Fills graphs with zeros or one colour, whole or within a rectangle. Each fill also updates the
 * transparency flags from what it wrote, which spares a scan of the pixels. Depths the fills do
 * not handle are left untouched, flags included.
 */
#include "engine/grbase/grbase_internal.h"

#include <algorithm>
#include <cstring>

void gr_clear_flags(BITMAP *map)
{
    map->modified = 1;
    map->info_flags = (map->info_flags & ~BITMAP_NO_TRANSPARENT) | BITMAP_ALL_TRANSPARENT;
}

void gr_clear(BITMAP *map)
{
    if (!map || !map->data) return;
    // The size is counted by pitch, so the padding at the end of each row is cleared as well.
    memset(map->data, 0, (size_t)map->height * map->pitch);
    gr_clear_flags(map);
}

template <typename T> static void fill_rows(BITMAP *map, T value)
{
    for (uint32_t y = 0; y < map->height; y++) {
        T *row = (T *)(map->data + (size_t)y * map->pitch);
        std::fill(row, row + map->width, value);
    }
}

void gr_clear_as(BITMAP *map, uint32_t color)
{
    if (!map || !map->data) return;
    // Zero means transparent and needs the opposite flags, so it is left to gr_clear.
    if (color == 0) {
        gr_clear(map);
        return;
    }
    int depth = map->format->depth;
    if (depth == 1)
        memset(map->data, 0xFF, (size_t)map->height * map->pitch);
    else if (depth == 8)
        memset(map->data, (int)(color & 0xFF), (size_t)map->height * map->pitch);
    else if (depth_is_16(depth))
        fill_rows<uint16_t>(map, (uint16_t)color);
    else if (depth == 32)
        fill_rows<uint32_t>(map, color);
    else
        return;
    map->modified = 1;
    map->info_flags &= ~BITMAP_ALL_TRANSPARENT;
    // An alpha below 255 counts as transparent in bitmap_analize too, so 0x80FF0000 leaves the
    // graph with neither flag.
    if (depth == 32 && color < 0xFF000000)
        map->info_flags &= ~BITMAP_NO_TRANSPARENT;
    else
        map->info_flags |= BITMAP_NO_TRANSPARENT;
}

// Clears the bits of columns x..x2 of a 1-bit row (leftmost pixel in the
// most significant bit).
static void clear_bits(uint8_t *row, int32_t x, int32_t x2)
{
    int32_t first = x / 8, last = x2 / 8;
    // For columns 3 to 12, head is 0x1F in byte 0 and tail is 0xF8 in byte 1: the top 3 bits of
    // the first and the low 3 of the last survive.
    uint8_t head = (uint8_t)(0xFF >> (x % 8));
    uint8_t tail = (uint8_t)(0xFF << (7 - x2 % 8));
    if (first == last) {
        // Both ends lie in one byte, so only the overlap is cleared: columns 2 to 5 give 0x3F &
        // 0xFC = 0x3C.
        row[first] &= (uint8_t) ~(head & tail);
        return;
    }
    row[first] &= (uint8_t)~head;
    if (last > first + 1) memset(row + first + 1, 0, (size_t)(last - first - 1));
    row[last] &= (uint8_t)~tail;
}

void gr_clear_region(BITMAP *map, const REGION *region)
{
    if (!map) map = scrbitmap;
    if (!map || !map->data) return;
    int64_t w = map->width, h = map->height;
    int64_t x = 0, y = 0, x2 = w - 1, y2 = h - 1;
    // The corners are inclusive and may come in either order; without a region the whole graph is
    // cleared.
    if (region) {
        x = std::min(region->x, region->x2);
        x2 = std::max(region->x, region->x2);
        y = std::min(region->y, region->y2);
        y2 = std::max(region->y, region->y2);
    }
    x = std::max<int64_t>(x, 0), y = std::max<int64_t>(y, 0);
    x2 = std::min(x2, w - 1), y2 = std::min(y2, h - 1);
    // A region wholly outside the graph ends up reversed by the clipping, and nothing is touched.
    if (x > x2 || y > y2) return;
    int depth = map->format->depth;
    if (depth == 1) {
        for (int64_t row = y; row <= y2; row++)
            clear_bits(map->data + (size_t)row * map->pitch, (int32_t)x, (int32_t)x2);
    } else if (depth == 8 || depth_is_16(depth) || depth == 32) {
        size_t bpp = map->format->bytes_per_pixel;
        for (int64_t row = y; row <= y2; row++)
            memset(map->data + (size_t)row * map->pitch + (size_t)x * bpp, 0, (size_t)(x2 - x + 1) * bpp);
    } else {
        return;
    }
    map->modified = 1;
    // BITMAP_ALL_TRANSPARENT may stay, since clearing cannot make a pixel visible.
    map->info_flags &= ~BITMAP_NO_TRANSPARENT;
}
