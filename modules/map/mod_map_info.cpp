// Script functions that copy, name and describe graphs and their control
// points.
#include <cstring>

#include "modules/map/map_internal.h"
#include "modules/map/map_rows.h"
#include "runtime/alloc.h"

namespace
{

// The centre: point 0 where the graph has points and that coordinate is
// defined, else the half size.
int32_t centre_x(const BITMAP *map)
{
    // Each coordinate is tested on its own, so a point with only x defined gives that x here and
    // half the height in centre_y. The half is rounded down: a width of 65 gives 32.
    if (map->ncpoints && map->cpoints[0].x != CPOINT_UNDEFINED) return map->cpoints[0].x;
    return (int32_t)(map->width / 2);
}
int32_t centre_y(const BITMAP *map)
{
    if (map->ncpoints && map->cpoints[0].y != CPOINT_UNDEFINED) return map->cpoints[0].y;
    return (int32_t)(map->height / 2);
}

} // namespace

int32_t modmap_map_clone(int32_t library, int32_t code)
{
    BITMAP *map = bitmap_get(library, code);
    return map ? map_file_in_syslib(bitmap_clone(map, true)) : 0;
}

int32_t modmap_map_exists(int32_t library, int32_t code)
{
    return bitmap_get(library, code) ? 1 : 0;
}

qnl::NewStr modmap_map_name(int32_t library, int32_t code)
{
    BITMAP *map = bitmap_get(library, code);
    if (!map) return qnl::NewStr{0};
    // One byte longer than the field, so that a name filling the whole field still gets a closing
    // zero.
    char name[sizeof map->name + 1];
    memcpy(name, map->name, sizeof map->name);
    name[sizeof map->name] = 0;
    return qnl::new_str(name);
}

int32_t modmap_map_set_name(int32_t library, int32_t code, qnl::Str name)
{
    BITMAP *map = bitmap_get(library, code);
    if (map) {
        // Longer names are cut to leave room for the zero set on the next line, as strncpy writes
        // none when the text fills its limit.
        strncpy(map->name, name.c_str(), sizeof map->name - 1);
        map->name[sizeof map->name - 1] = 0;
    }
    return 0;
}

// Pixels outside the script range (a screen over outside memory) have no
// script pointer: 0.
qnl::Ptr<> modmap_map_buffer(int32_t library, int32_t code)
{
    BITMAP *map = bitmap_get(library, code);
    // Data is tested for null before its range, and either failure gives the empty pointer.
    if (!map || !map->data || !qnl_ptr_in_range(map->data)) return {};
    return {qnl_ptr_to_sp(map->data)};
}

int32_t modmap_map_info(int32_t library, int32_t code, int32_t what)
{
    BITMAP *map = bitmap_get(library, code);
    if (!map) return 0;
    switch (what) {
    case 0: return (int32_t)map->width;
    case 1: return (int32_t)map->height;
    case 2: return centre_x(map);
    case 3: return centre_y(map);
    case 4: return (int32_t)map->pitch;
    case 5: return map->format ? map->format->depth : 0;
    // An unknown what gives 1, while a missing graph gives 0.
    default: return 1;
    }
}

int32_t modmap_map_info_set(int32_t library, int32_t code, int32_t what, int32_t value)
{
    BITMAP *map = bitmap_get(library, code);
    if (!map) return 0;
    // Point 0 is set as a pair, so the coordinate that is not being changed must be carried along.
    // On a 100 by 60 graph without points, setting what 2 to 10 makes point 0 (10, 30). Any other
    // what changes nothing and still gives 1.
    int32_t cx = map->ncpoints ? map->cpoints[0].x : (int32_t)(map->width / 2);
    int32_t cy = map->ncpoints ? map->cpoints[0].y : (int32_t)(map->height / 2);
    if (what == 2) bitmap_set_cpoint(map, 0, value, cy);
    if (what == 3) bitmap_set_cpoint(map, 0, cx, value);
    return 1;
}

// Outputs that are not whole in the script range are not written.
int32_t modmap_point_get(int32_t library, int32_t code, int32_t n, qnl::Ptr<int32_t> x, qnl::Ptr<int32_t> y)
{
    BITMAP *map = bitmap_get(library, code);
    if (!map) return 0;
    // Point 0 can be read even when it was never set, and then gives the middle of the graph;
    // other points have no such default.
    if (n == 0 && (!map->ncpoints || map->cpoints[0].x == CPOINT_UNDEFINED)) {
        x.store((int32_t)(map->width / 2));
        y.store((int32_t)(map->height / 2));
        return 1;
    }
    // The sign is tested first, so the cast below only sees values from 0 up.
    if (n < 0 || (uint32_t)n >= map->ncpoints) return 0;
    const CPOINT &p = map->cpoints[n];
    // A point counts as missing only when both coordinates are undefined.
    if (p.x == CPOINT_UNDEFINED && p.y == CPOINT_UNDEFINED) return 0;
    x.store((int32_t)p.x);
    y.store((int32_t)p.y);
    return 1;
}

int32_t modmap_point_set(int32_t library, int32_t code, int32_t n, int32_t x, int32_t y)
{
    BITMAP *map = bitmap_get(library, code);
    // The cast turns a negative n into a huge number (-1 becomes 4294967295), so one comparison
    // limits n to 0 through 999.
    if (!map || (uint32_t)n > 999) return -1;
    return bitmap_set_cpoint(map, n, x, y) ? 1 : 0;
}

int32_t modmap_center_set(int32_t library, int32_t code, int32_t x, int32_t y)
{
    BITMAP *map = bitmap_get(library, code);
    if (!map) return -1;
    return bitmap_set_cpoint(map, 0, x, y) ? 1 : 0;
}
