// Script functions that make, clear and release graphs.
#include "modules/map/map.h"

int32_t modmap_new_map(INSTANCE *, int32_t *params)
{
    BITMAP *map = bitmap_new_syslib(params[0], params[1], params[2]);
    if (!map) return 0;
    gr_clear(map);
    return map->code;
}

// The fourth argument is a flag word: bit 0 clears the new graph.
int32_t modmap_new_map_extend(INSTANCE *, int32_t *params)
{
    BITMAP *map = bitmap_new_syslib(params[0], params[1], params[2]);
    if (!map) return 0;
    if (params[3] & 1) gr_clear(map);
    return map->code;
}

int32_t modmap_map_clear(INSTANCE *, int32_t *params)
{
    gr_clear_as(bitmap_get(params[0], params[1]), (uint32_t)params[2]);
    return 1;
}

int32_t modmap_unload_map(INSTANCE *, int32_t *params)
{
    return grlib_unload_map(params[0], params[1]);
}
