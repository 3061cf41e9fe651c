// The graphs the effects work on.
#include "modules/effects/effects_internal.h"

BITMAP *effects_graph(int32_t library, int32_t code)
{
    BITMAP *map = bitmap_get(library, code);
    if (!map || !map->data || !map->format) return nullptr;
    int depth = map->format->depth;
    return depth == 16 || depth == 32 ? map : nullptr;
}
