// Script functions that make, clear and release graphs.
#include <algorithm>

#include "modules/map/map_internal.h"
#include "runtime/work.h"

namespace
{

// Bytes of rows cleared between two looks at the clock.
constexpr uint64_t CLEAR_BAND_BYTES = 1 << 20;

// gr_clear_as over bands of rows, each a view of the graph, so that the
// pixels and flags are those of one clear. False when the call is stopped.
bool clear_in_bands(BITMAP *map, uint32_t color)
{
    if (!map || !map->data || !map->pitch) {
        gr_clear_as(map, color);
        return true;
    }
    uint32_t rows = (uint32_t)std::max<uint64_t>(1, CLEAR_BAND_BYTES / map->pitch);
    BITMAP band = *map;
    for (uint32_t y = 0; y < map->height; y += rows) {
        band.data = map->data + (size_t)y * map->pitch;
        band.height = std::min(rows, map->height - y);
        band.info_flags = map->info_flags;
        gr_clear_as(&band, color);
        if (work_done((int32_t)std::min<uint64_t>((uint64_t)band.height * map->pitch / 64 + 1, WORK_UNITS)))
            return false;
    }
    map->modified = band.modified;
    map->info_flags = band.info_flags;
    return true;
}

// Graphs of 1, 8, 16 and 32 bits; other depths and sizes the graph library
// refuses give none.
BITMAP *new_graph(int32_t width, int32_t height, int32_t depth)
{
    if (depth != 1 && depth != 8 && depth != 16 && depth != 32) return nullptr;
    return bitmap_new_syslib(width, height, depth);
}

} // namespace

// A graph whose clearing is stopped is given back.
int32_t modmap_new_map(int32_t width, int32_t height, int32_t depth)
{
    BITMAP *map = new_graph(width, height, depth);
    if (!map) return 0;
    if (!clear_in_bands(map, 0)) {
        grlib_unload_map(0, map->code);
        return 0;
    }
    return map->code;
}

// The fourth argument is a flag word: bit 0 clears the new graph.
int32_t modmap_new_map_extend(int32_t width, int32_t height, int32_t depth, int32_t flags)
{
    BITMAP *map = new_graph(width, height, depth);
    if (!map) return 0;
    if ((flags & 1) && !clear_in_bands(map, 0)) {
        grlib_unload_map(0, map->code);
        return 0;
    }
    return map->code;
}

int32_t modmap_map_clear(int32_t library, int32_t code, int32_t color)
{
    return clear_in_bands(bitmap_get(library, code), (uint32_t)color) ? 1 : 0;
}

int32_t modmap_unload_map(int32_t library, int32_t code)
{
    return grlib_unload_map(library, code);
}
