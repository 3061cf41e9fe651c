// Drawing functions: primitives drawn at once into the drawing map, or kept
// as drawing objects that the render list draws on the screen every frame.
#include <algorithm>
#include <new>

#include "engine/draw/draw.h"
#include "engine/render/render.h"
#include "modules/draw/mod_draw.h"
#include "runtime/handles.h"
#include "runtime/sysfunc.h"

namespace
{

// The drawing map, as its library and code; found again on every use, so an
// unloaded graph is never drawn into.
bool drawing_map_set = false;
int32_t drawing_file = 0, drawing_code = 0;
// Handed to gr_new_object when an object is made, so a change counts only for objects made later.
int32_t drawing_z = -512;

// Drawing objects at once.
HANDLE_TABLE<DRAWING_OBJECT, 16, 32768> drawing_handles;

// Null when no map is chosen or its graph is gone; primitive() then makes a drawing object
// instead.
BITMAP *drawing_graph(void)
{
    return drawing_map_set ? bitmap_get(drawing_file, drawing_code) : nullptr;
}

// The box is worked out from the parameters on each call, so a moved object needs no further
// notice. The depth is left as the caller has it.
int draw_object_info(void *what, REGION *bbox, int *z, int *ready)
{
    *ready = 1;
    *bbox = drawing_object_box((const DRAWING_OBJECT *)what);
    return 1;
}

// Lines, rectangles and boxes are stored as two points but drawn from a point and a difference: x1
// = 10 and x2 = 30 pass 10 and 20. An unknown kind draws nothing.
void draw_kind(BITMAP *dest, REGION *clip, int kind, const int32_t *p)
{
    switch (kind) {
    case DRAW_KIND_LINE: draw_line(dest, clip, p[0], p[1], p[2] - p[0], p[3] - p[1]); break;
    case DRAW_KIND_RECT: draw_rectangle(dest, clip, p[0], p[1], p[2] - p[0], p[3] - p[1]); break;
    case DRAW_KIND_BOX: draw_box(dest, clip, p[0], p[1], p[2] - p[0], p[3] - p[1]); break;
    case DRAW_KIND_CIRCLE: draw_circle(dest, clip, p[0], p[1], p[2]); break;
    case DRAW_KIND_FCIRCLE: draw_fcircle(dest, clip, p[0], p[1], p[2]); break;
    case DRAW_KIND_CURVE: draw_bezier(dest, clip, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]); break;
    }
}

// The primitives take their colour from the global pixel colours, so the object's own are swapped
// in for the call and the script's put back afterwards. Without that, the next primitive would
// inherit the colour of the last object drawn. Alpha is not kept per object: the current one
// applies, and unless it is 255 it is set again after each change of colours.
void draw_object_draw(void *what, REGION *clip)
{
    const DRAWING_OBJECT *o = (const DRAWING_OBJECT *)what;
    int32_t c8 = pixel_color8;
    uint16_t c16 = pixel_color16;
    uint32_t c32 = pixel_color32;
    pixel_color8 = (int32_t)o->colour8;
    pixel_color16 = (uint16_t)o->colour16;
    pixel_color32 = o->colour32;
    if (pixel_alpha != 255) gr_setalpha(pixel_alpha);
    draw_kind(scrbitmap, clip, o->kind, o->params);
    pixel_color8 = c8;
    pixel_color16 = c16;
    pixel_color32 = c32;
    if (pixel_alpha != 255) gr_setalpha(pixel_alpha);
}

// A primitive: drawn into the drawing map at once (1), or a new drawing
// object (its handle; -1 when it cannot be made).
int32_t primitive(int kind, const int32_t *p, int count)
{
    if (BITMAP *map = drawing_graph()) {
        DRAW_WORK_SCOPE counting;
        draw_kind(map, nullptr, kind, p);
        return 1;
    }
    // Value-initialised: the failure path below relies on object being 0 when no handle was given,
    // and a null prev marks the head of the list.
    DRAWING_OBJECT *o = new (std::nothrow) DRAWING_OBJECT{};
    if (!o) return -1;
    o->kind = kind;
    std::copy(p, p + count, o->params);
    o->colour8 = (uint32_t)pixel_color8;
    o->colour16 = pixel_color16;
    o->colour32 = pixel_color32;
    o->handle = drawing_handles.add(o);
    if (o->handle) o->object = gr_new_object(drawing_z, draw_object_info, draw_object_draw, o);
    // The object is linked only once it has both a handle and a render object, so destroy() can
    // release both without checking.
    if (!o->handle || !o->object) {
        drawing_handles.remove(o->handle);
        delete o;
        return -1;
    }
    o->next = drawing_objects;
    if (drawing_objects) drawing_objects->prev = o;
    drawing_objects = o;
    return o->handle;
}

// Unlinks the object and releases its handle and render object before the memory, since the render
// object holds a pointer to it. An object without prev is the head, so the list start moves on.
void destroy(DRAWING_OBJECT *o)
{
    if (o->prev) o->prev->next = o->next;
    else drawing_objects = o->next;
    if (o->next) o->next->prev = o->prev;
    drawing_handles.remove(o->handle);
    gr_destroy_object(o->object);
    delete o;
}

int32_t moddraw_drawing_map(int32_t file, int32_t graph)
{
    drawing_file = file;
    drawing_code = graph;
    // A graph that cannot be found turns map drawing off, so later primitives become objects; the
    // script still gets 1.
    drawing_map_set = bitmap_get(file, graph) != nullptr;
    return 1;
}

int32_t moddraw_drawing_color(int32_t color)
{
    gr_setcolor(color);
    return 1;
}

int32_t moddraw_line(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    const int32_t p[] = {x1, y1, x2, y2};
    return primitive(DRAW_KIND_LINE, p, 4);
}

int32_t moddraw_rect(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    const int32_t p[] = {x1, y1, x2, y2};
    return primitive(DRAW_KIND_RECT, p, 4);
}

int32_t moddraw_box(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    const int32_t p[] = {x1, y1, x2, y2};
    return primitive(DRAW_KIND_BOX, p, 4);
}

int32_t moddraw_circle(int32_t x, int32_t y, int32_t r)
{
    const int32_t p[] = {x, y, r};
    return primitive(DRAW_KIND_CIRCLE, p, 3);
}

int32_t moddraw_fcircle(int32_t x, int32_t y, int32_t r)
{
    const int32_t p[] = {x, y, r};
    return primitive(DRAW_KIND_FCIRCLE, p, 3);
}

int32_t moddraw_curve(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4, int32_t y4,
                      int32_t level)
{
    const int32_t p[] = {x1, y1, x2, y2, x3, y3, x4, y4, level};
    return primitive(DRAW_KIND_CURVE, p, 9);
}

// Also leaves the drawing map: after DRAWING_MAP, a DRAWING_Z(-10) makes the next DRAW_LINE an
// object at depth -10 instead of pixels in the map.
int32_t moddraw_drawing_z(int32_t z)
{
    drawing_map_set = false;
    drawing_z = z;
    return 1;
}

int32_t moddraw_delete_draw(int32_t handle)
{
    // Handle 0 deletes every object; destroy() advances the list head, which ends the loop. A
    // handle that is not found is ignored.
    if (!handle) {
        while (drawing_objects)
            destroy(drawing_objects);
    } else if (DRAWING_OBJECT *o = drawing_handles.get(handle)) {
        destroy(o);
    }
    return 1;
}

int32_t moddraw_move_draw(int32_t handle, int32_t x, int32_t y)
{
    if (DRAWING_OBJECT *o = drawing_handles.get(handle)) drawing_object_move(o, x, y);
    return 1;
}

int32_t moddraw_drawing_alpha(int32_t alpha)
{
    gr_setalpha(alpha);
    return 1;
}

// Not stored in the objects, unlike the colours.
int32_t moddraw_drawing_stipple(int32_t pattern)
{
    drawing_stipple = (uint32_t)pattern;
    return 1;
}

int32_t moddraw_put_pixel(int32_t x, int32_t y, int32_t color)
{
    if (background) gr_put_pixel(background, x, y, (uint32_t)color);
    return 1;
}

int32_t moddraw_get_pixel(int32_t x, int32_t y)
{
    return background ? gr_get_pixel(background, x, y) : -1;
}

int32_t moddraw_map_get_pixel(int32_t file, int32_t graph, int32_t x, int32_t y)
{
    BITMAP *map = bitmap_get(file, graph);
    return map ? gr_get_pixel(map, x, y) : -1;
}

// Returns 0 when the graph is not found, whereas PUT_PIXEL returns 1 even without a background.
int32_t moddraw_map_put_pixel(int32_t file, int32_t graph, int32_t x, int32_t y, int32_t color)
{
    BITMAP *map = bitmap_get(file, graph);
    if (!map) return 0;
    gr_put_pixel(map, x, y, (uint32_t)color);
    return 1;
}

// Every object goes with the game; the state is as at start.
void mod_draw_module_finalize(void)
{
    // Must come before the handle table is cleared: destroy() removes each handle and frees its
    // object, so the clear gets a callback that frees nothing.
    while (drawing_objects)
        destroy(drawing_objects);
    drawing_handles.clear([](DRAWING_OBJECT *) {});
    drawing_map_set = false;
    drawing_file = drawing_code = 0;
    drawing_z = -512;
    draw_state_reset();
}

FUNCTION_EXPORT mod_draw_functions_exports[] = {
    qnl::fn<&moddraw_drawing_map>("DRAWING_MAP"),
    qnl::fn<&moddraw_drawing_color>("DRAWING_COLOR"),
    qnl::fn<&moddraw_line>("DRAW_LINE"),
    qnl::fn<&moddraw_rect>("DRAW_RECT"),
    qnl::fn<&moddraw_box>("DRAW_BOX"),
    qnl::fn<&moddraw_circle>("DRAW_CIRCLE"),
    qnl::fn<&moddraw_fcircle>("DRAW_FCIRCLE"),
    qnl::fn<&moddraw_curve>("DRAW_CURVE"),
    qnl::fn<&moddraw_drawing_z>("DRAWING_Z"),
    qnl::fn<&moddraw_delete_draw>("DELETE_DRAW"),
    qnl::fn<&moddraw_move_draw>("MOVE_DRAW"),
    qnl::fn<&moddraw_drawing_alpha>("DRAWING_ALPHA"),
    qnl::fn<&moddraw_drawing_stipple>("DRAWING_STIPPLE"),
    qnl::fn<&moddraw_put_pixel>("PUT_PIXEL"),
    qnl::fn<&moddraw_get_pixel>("GET_PIXEL"),
    qnl::fn<&moddraw_map_get_pixel>("MAP_GET_PIXEL"),
    qnl::fn<&moddraw_map_put_pixel>("MAP_PUT_PIXEL"),
    qnl::end_of_exports(),
};

const char *mod_draw_modules_dependency[] = {"libgrbase", "librender", "libdraw", nullptr};

} // namespace

DRAWING_OBJECT *drawing_objects = nullptr;

// Works in 64 bits so that a centre plus a radius cannot overflow, then clamps to the 32-bit
// range. A circle at x = 5 with radius 10 spans -5 to 15. A curve's box takes in all four points;
// a Bezier curve stays within their hull, so the box may be larger than the curve but never cuts
// it.
REGION drawing_object_box(const DRAWING_OBJECT *o)
{
    const int32_t *p = o->params;
    int64_t x1, y1, x2, y2;
    auto widen = [&](int64_t x, int64_t y) {
        x1 = std::min(x1, x), y1 = std::min(y1, y), x2 = std::max(x2, x), y2 = std::max(y2, y);
    };
    if (o->kind == DRAW_KIND_CIRCLE || o->kind == DRAW_KIND_FCIRCLE) {
        int64_t r = p[2];
        x1 = x2 = (int64_t)p[0] - r, y1 = y2 = (int64_t)p[1] - r;
        widen((int64_t)p[0] + r, (int64_t)p[1] + r);
    } else {
        x1 = x2 = p[0], y1 = y2 = p[1];
        widen(p[2], p[3]);
        if (o->kind == DRAW_KIND_CURVE) widen(p[4], p[5]), widen(p[6], p[7]);
    }
    auto cut = [](int64_t v) { return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); };
    return REGION{cut(x1), cut(y1), cut(x2), cut(y2)};
}

// The offset is taken before the loop, whose first pass overwrites the first point. A line from
// (10, 10) to (30, 15) moved to (0, 0) gets the offset (-10, -10) and ends at (20, 5).
void drawing_object_move(DRAWING_OBJECT *o, int32_t x, int32_t y)
{
    int32_t *p = o->params;
    if (o->kind == DRAW_KIND_CIRCLE || o->kind == DRAW_KIND_FCIRCLE) {
        p[0] = x, p[1] = y;
        return;
    }
    // Offsets wrap as 32-bit values do in scripts.
    uint32_t dx = (uint32_t)x - (uint32_t)p[0], dy = (uint32_t)y - (uint32_t)p[1];
    // A curve's ninth parameter, the level, is no coordinate and stays as it is.
    int points = o->kind == DRAW_KIND_CURVE ? 4 : 2;
    for (int i = 0; i < points; i++) {
        p[2 * i] = (int32_t)((uint32_t)p[2 * i] + dx);
        p[2 * i + 1] = (int32_t)((uint32_t)p[2 * i + 1] + dy);
    }
}

extern const DL_MODULE mod_draw_module = {
    .name = "mod_draw",
    .functions_exports = mod_draw_functions_exports,
    .module_finalize = mod_draw_module_finalize,
    .modules_dependency = mod_draw_modules_dependency,
};
