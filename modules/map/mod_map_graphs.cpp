// Script functions that make, clear and release graphs.
#include "modules/map/map_internal.h"

namespace
{

// Graphs of 1, 8, 16 and 32 bits; other depths and sizes the graph library
// refuses give none.
BITMAP *new_graph(int32_t width, int32_t height, int32_t depth)
{
    if (depth != 1 && depth != 8 && depth != 16 && depth != 32) return nullptr;
    return bitmap_new_syslib(width, height, depth);
}

} // namespace

int32_t modmap_new_map(int32_t width, int32_t height, int32_t depth)
{
    BITMAP *map = new_graph(width, height, depth);
    if (!map) return 0;
    gr_clear(map);
    return map->code;
}

// The fourth argument is a flag word: bit 0 clears the new graph.
int32_t modmap_new_map_extend(int32_t width, int32_t height, int32_t depth, int32_t flags)
{
    BITMAP *map = new_graph(width, height, depth);
    if (!map) return 0;
    if (flags & 1) gr_clear(map);
    return map->code;
}

int32_t modmap_map_clear(int32_t library, int32_t code, int32_t color)
{
    gr_clear_as(bitmap_get(library, code), (uint32_t)color);
    return 1;
}

int32_t modmap_unload_map(int32_t library, int32_t code)
{
    return grlib_unload_map(library, code);
}
