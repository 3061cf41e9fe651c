// The mouse pointer: the game's pointer graph as one render object.
#include "engine/input/input_internal.h"

#include "engine/blit/blit.h"
#include "engine/render/render.h"
#include "engine/video/video.h"

// Registers the mouse pointer with the renderer and supplies the object's two callbacks.
// mouse_info looks up the graph and reports the box and whether anything changed; mouse_draw then
// draws the bitmap that mouse_info left in mouse_map. The last_ values are a snapshot of the state
// last reported as changed, against which the next mouse_info call compares.
BITMAP *mouse_map = nullptr;
int32_t last_mousex = 0, last_mousey = 0, last_mousez = 0, last_mousefile = 0, last_mousegraph = 0,
        last_mouseangle = 0, last_mousesize = 0, last_mouseflags = 0, last_mouseregion = 0;
int32_t last_mousecenterx = -1, last_mousecentery = -1;
uint32_t mouse_object = 0;

void libmouse_reset(void)
{
    last_mouse_x = last_mouse_y = -1;
    mouse_map = nullptr;
    last_mousex = last_mousey = last_mousez = last_mousefile = last_mousegraph = 0;
    last_mouseangle = last_mousesize = last_mouseflags = last_mouseregion = 0;
    last_mousecenterx = last_mousecentery = -1;
    mouse_object = 0;
}

void libmouse_module_initialize(void)
{
    // The reset zeroes mouse_object, so it has to come before the new object's id is stored.
    libmouse_reset();
    mouse_object = gr_new_object(mouse_global(MG_Z), mouse_info, mouse_draw, nullptr);
}

int mouse_info(void *what, REGION *bbox, int *z, int *ready)
{
    int32_t x = mouse_global(MG_X), y = mouse_global(MG_Y);
    int32_t file = mouse_global(MG_FILE), graph = mouse_global(MG_GRAPH);
    int32_t angle = mouse_global(MG_ANGLE), size = mouse_global(MG_SIZE);
    int32_t flags = mouse_global(MG_FLAGS), region = mouse_global(MG_REGION);
    *z = mouse_global(MG_Z);

    // Looked up again on each call, so that mouse_draw works with the graph that file and graph
    // name now, or with none.
    mouse_map = graph > 0 ? bitmap_get(file, graph) : nullptr;
    if (!mouse_map) {
        *ready = 0;
        return 0;
    }
    *ready = 1;

    // Point 0 is compared as well, because moving it can shift the box while x and y stay the
    // same.
    bool has_center = mouse_map->ncpoints > 0 && mouse_map->cpoints;
    int32_t cx = has_center ? mouse_map->cpoints[0].x : CPOINT_UNDEFINED;
    int32_t cy = has_center ? mouse_map->cpoints[0].y : CPOINT_UNDEFINED;
    // A set modified flag forces a change report until mouse_draw clears it. When nothing changed,
    // 0 is returned and bbox is left unwritten, though ready is already 1.
    if (!mouse_map->modified && x == last_mousex && y == last_mousey && *z == last_mousez &&
        file == last_mousefile && graph == last_mousegraph && angle == last_mouseangle &&
        size == last_mousesize && flags == last_mouseflags && region == last_mouseregion &&
        (!has_center || (cx == last_mousecenterx && cy == last_mousecentery)))
        return 0;

    last_mousex = x;
    last_mousey = y;
    last_mousez = *z;
    last_mousefile = file;
    last_mousegraph = graph;
    last_mouseangle = angle;
    last_mousesize = size;
    last_mouseflags = flags;
    last_mouseregion = region;
    last_mousecenterx = cx;
    last_mousecentery = cy;
    gr_get_bbox(bbox, nullptr, x, y, flags, angle, size, size, mouse_map);
    return 1;
}

void mouse_draw(void *what, REGION *clip)
{
    if (!mouse_map) return;
    int32_t n = mouse_global(MG_REGION);
    // A region number out of range falls back to region 0. The region is copied so that combining
    // it with clip does not alter the shared one.
    REGION r = *region_get(n >= 0 && n < MAX_REGIONS ? n : 0);
    if (clip) region_union(&r, clip);
    int32_t x = mouse_global(MG_X), y = mouse_global(MG_Y), flags = mouse_global(MG_FLAGS);
    int32_t angle = mouse_global(MG_ANGLE), size = mouse_global(MG_SIZE);
    // Angle 0 and size 100 mean the graph as it is, so the plain blit is enough.
    if (angle != 0 || size != 100)
        gr_rotated_blit(nullptr, &r, x, y, flags, angle, size, size, mouse_map);
    else
        gr_blit(nullptr, &r, x, y, flags, mouse_map);
    mouse_map->modified = 0;
}
