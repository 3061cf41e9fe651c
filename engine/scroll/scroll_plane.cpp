// Scroll planes: starting and stopping, the render object of each plane and
// the update of its position (follow, camera, clamping and wrapping).
#include "engine/scroll/scroll_internal.h"

#include <algorithm>
#include <initializer_list>

#include "engine/render/render.h"
#include "engine/video/video.h"

// Runs the planes as render objects. Starting a plane fills its slot and creates its object; the
// object's info callback then updates the position, and its draw callback paints from the result.
// An update reads the plane's script record, applies follow, camera, clamping and ratio in that
// order, and writes the position back to both the record and the slot. Drawing and scroll_region
// use the slot, so they show the position of the last update.
SCROLL_PLANE scrolls[MAX_SCROLLS];
uint32_t scrolls_objects[MAX_SCROLLS];

namespace
{

int32_t cut32(int64_t v)
{
    return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
}

// v modulo size, in 0 to size - 1 (size positive).
int32_t wrap(int64_t v, int64_t size)
{
    // The remainder takes the sign of v: with size 320, -1 gives -1 and becomes 319.
    int64_t m = v % size;
    return (int32_t)(m < 0 ? m + size : m);
}

// Turns an out-of-range number from the script into -1, so the result can index its table after a
// single test for >= 0.
int32_t number_or_none(int32_t v, int32_t count)
{
    return v >= 0 && v < count ? v : -1;
}

BITMAP *sized_graph(int32_t file, int32_t code)
{
    BITMAP *g = bitmap_get(file, code);
    return g && g->width > 0 && g->height > 0 ? g : nullptr;
}

int info_scroll(void *what, REGION *bbox, int *z, int *ready)
{
    // The plane number itself travels in the pointer, so there is nothing to free with the object.
    int32_t n = (int32_t)(intptr_t)what;
    const SCROLL_PLANE &p = scrolls[n];
    *z = p.z;
    *ready = 1;
    *bbox = regions[p.region];
    // The z given out above was copied before this call, so a new z in the record counts from the
    // next call on.
    scroll_update(n);
    // A target graph keeps its pixels between frames, so the region is emptied before the plane is
    // drawn into it again.
    if (p.destgraph)
        if (BITMAP *dest = bitmap_get(p.destfile, p.destgraph)) gr_clear_region(dest, &regions[p.region]);
    return 1;
}

void draw_scroll(void *what, REGION *clip)
{
    scroll_draw((int32_t)(intptr_t)what, clip);
}

// Moves v towards target by step at most, increasing only; never past it.
void step_up(int64_t &v, int64_t target, int64_t step)
{
    // From 10 towards 25 with step 20 the result is 25, not 30.
    if (v < target) v = std::min(v + step, target);
}

void step_down(int64_t &v, int64_t target, int64_t step)
{
    if (v > target) v = std::max(v - step, target);
}

// The camera's pull on the plane: the step the dead zone and the hard limit
// allow, then the move of (x0, y0) towards the point that centres it.
void follow_camera(SCROLL_PLANE &p, INSTANCE *camera, int64_t w, int64_t h, int64_t &x0, int64_t &y0)
{
    // Speed 0 stands for a step so large that the plane normally reaches the camera at once.
    int64_t step = p.speed ? p.speed : 9999999;
    if (BITMAP *g = instance_graph(camera)) {
        REGION box;
        instance_get_bbox(camera, g, &box);
        // The camera's box in view coordinates, the ones regions are given in.
        int64_t bx = box.x - x0, by = box.y - y0, bx2 = box.x2 - x0, by2 = box.y2 - y0;
        if (p.region1 >= 0 && bx < regions[p.region1].x2 && by < regions[p.region1].y2 &&
            bx2 > regions[p.region1].x && by2 > regions[p.region1].y) {
            // While the box overlaps the dead zone the plane stands still.
            step = 0;
        } else if (p.region2 >= 0) {
            const REGION &r = regions[p.region2];
            // Each value is how far the box lies beyond one edge of the limit. With r.x2 = 300 and
            // bx = 330 the step becomes 30, whatever the speed; if several are positive, the last
            // one counts.
            for (int64_t out : {bx - r.x2, by - r.y2, r.x - bx2, r.y - by2})
                if (out > 0) step = out;
        }
    }
    int32_t res = scroll_local(camera, SL_RESOLUTION);
    // A camera at x 500 in a view 320 wide aims for x0 = 340.
    int64_t tx = resolve_position(scroll_local(camera, SL_X), res) - w / 2;
    int64_t ty = resolve_position(scroll_local(camera, SL_Y), res) - h / 2;
    // At most one of the two calls moves each axis, since step_up stops at the target.
    step_up(x0, tx, step);
    step_up(y0, ty, step);
    step_down(x0, tx, step);
    step_down(y0, ty, step);
}

} // namespace

bool scroll_plane_graphs(int32_t n, BITMAP **fg, BITMAP **bg)
{
    if (n < 0 || n >= MAX_SCROLLS) return false;
    const SCROLL_PLANE &p = scrolls[n];
    if (!p.active || !p.graph) return false;
    *fg = sized_graph(p.file, p.graph);
    *bg = p.backgraph ? sized_graph(p.file, p.backgraph) : nullptr;
    // A named background that cannot be found stops the whole plane, not just its background.
    return *fg && (!p.backgraph || *bg);
}

void scroll_start(int32_t n, int32_t file, int32_t graph, int32_t backgraph, int32_t region, int32_t flags,
                  int32_t destfile, int32_t destgraph)
{
    if (n < 0 || n >= MAX_SCROLLS) return;
    SCROLL_PLANE &p = scrolls[n];
    p.active = 1;
    p.file = file;
    p.graph = graph;
    p.backgraph = backgraph;
    // As unsigned, a negative number is huge, so one comparison catches both ends.
    p.region = (uint32_t)region >= MAX_REGIONS ? 0 : region;
    p.flags = flags;
    p.destfile = destfile;
    p.destgraph = destgraph;
    p.region1 = p.region2 = p.follow = -1;
    if (int32_t *rec = scroll_record(n)) rec[SR_PLANE] = n;
    // The old object goes first, so a restart does not leave the plane with two.
    gr_destroy_object(scrolls_objects[n]);
    scrolls_objects[n] = gr_new_object(0, info_scroll, draw_scroll, (void *)(intptr_t)n);
}

void scroll_stop(int32_t n)
{
    if (n < 0 || n >= MAX_SCROLLS) return;
    gr_destroy_object(scrolls_objects[n]);
    scrolls_objects[n] = 0;
    // The position stays in the slot, so a plane that follows this one holds on to its last place.
    scrolls[n].active = 0;
}

void scroll_update(int32_t n)
{
    BITMAP *fg, *bg;
    if (!scroll_plane_graphs(n, &fg, &bg)) return;
    int32_t *rec = scroll_record(n);
    if (!rec) return;
    SCROLL_PLANE &p = scrolls[n];
    const REGION &r = regions[p.region];
    int64_t w = (int64_t)r.x2 - r.x + 1, h = (int64_t)r.y2 - r.y + 1;

    p.z = rec[SR_Z];
    p.ratio = rec[SR_RATIO];
    p.speed = rec[SR_SPEED];
    INSTANCE *camera = instance_get(rec[SR_CAMERA]);
    // The id of a process that no longer exists becomes 0.
    p.camera = camera ? rec[SR_CAMERA] : 0;
    p.follow = number_or_none(rec[SR_FOLLOW], MAX_SCROLLS);
    p.region1 = number_or_none(rec[SR_REGION1], MAX_REGIONS);
    p.region2 = number_or_none(rec[SR_REGION2], MAX_REGIONS);

    int64_t x0 = rec[SR_X0], y0 = rec[SR_Y0];
    if (p.follow >= 0) {
        const SCROLL_PLANE &f = scrolls[p.follow];
        // The ratio is a percentage: a followed offset of 300 at ratio 200 gives 150, and ratio 0
        // copies it unchanged.
        x0 = p.ratio ? (int64_t)f.fg_x * 100 / p.ratio : f.fg_x;
        y0 = p.ratio ? (int64_t)f.fg_y * 100 / p.ratio : f.fg_y;
    }
    if (camera) follow_camera(p, camera, w, h, x0, y0);
    x0 = cut32(x0), y0 = cut32(y0);
    // The outer max wins when the graph is smaller than the region: 200 wide in a region of 320
    // gives a limit of -120, and the result is 0.
    if (!(p.flags & SCROLL_FG_WRAP_X)) x0 = std::max<int64_t>(0, std::min<int64_t>(x0, fg->width - w));
    if (!(p.flags & SCROLL_FG_WRAP_Y)) y0 = std::max<int64_t>(0, std::min<int64_t>(y0, fg->height - h));

    int64_t x1 = rec[SR_X1], y1 = rec[SR_Y1];
    // With a ratio the background's position is derived and the script's x1 and y1 are
    // overwritten; with 0 the script moves it itself.
    if (p.ratio) {
        x1 = cut32(x0 * 100 / p.ratio);
        y1 = cut32(y0 * 100 / p.ratio);
    }
    if (bg) {
        if (!(p.flags & SCROLL_BG_WRAP_X)) x1 = std::max<int64_t>(0, std::min<int64_t>(x1, bg->width - w));
        if (!(p.flags & SCROLL_BG_WRAP_Y)) y1 = std::max<int64_t>(0, std::min<int64_t>(y1, bg->height - h));
    }

    rec[SR_X0] = (int32_t)x0, rec[SR_Y0] = (int32_t)y0;
    rec[SR_X1] = (int32_t)x1, rec[SR_Y1] = (int32_t)y1;
    // Processes need the unwrapped position, while the tiles need an offset within one graph.
    p.pos_x = (int32_t)x0, p.pos_y = (int32_t)y0;
    p.fg_x = wrap(x0, fg->width), p.fg_y = wrap(y0, fg->height);
    if (bg) p.bg_x = wrap(x1, bg->width), p.bg_y = wrap(y1, bg->height);
}

void scroll_region(int32_t n, REGION *r)
{
    if (n < 0 || n >= MAX_SCROLLS || !r) return;
    const SCROLL_PLANE &p = scrolls[n];
    r->x = cut32((int64_t)r->x - p.pos_x), r->x2 = cut32((int64_t)r->x2 - p.pos_x);
    r->y = cut32((int64_t)r->y - p.pos_y), r->y2 = cut32((int64_t)r->y2 - p.pos_y);
}
