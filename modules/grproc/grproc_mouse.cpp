// Collision with the mouse pointer (target -1): the pointer against the
// process's box or circle, or the pixel of the process under it, drawn into
// a 2 x 1 scratch graph kept between calls.
#include <cmath>

#include "engine/blit/blit.h"
#include "engine/scroll/scroll.h"
#include "engine/video/video.h"
#include "modules/grproc/grproc.h"

namespace
{

BITMAP *mouse_scratch = nullptr;

int32_t global_int(int row)
{
    const VAR_FIXUP &f = grproc_globals_fixup[row];
    if (!fixup_resolved(f) || f.size < 4 || (uintptr_t)f.data % 4) return 0;
    return *(const int32_t *)fixup_global(f);
}

// The scratch graph in the screen's depth, cleared; made again (the old one
// freed) when the depth has changed.
BITMAP *scratch(void)
{
    if (!sys_pixel_format) return nullptr;
    int depth = sys_pixel_format->depth;
    if (mouse_scratch && mouse_scratch->format->depth != depth) {
        bitmap_destroy(mouse_scratch);
        mouse_scratch = nullptr;
    }
    if (!mouse_scratch) mouse_scratch = bitmap_new(0, 2, 1, depth);
    if (mouse_scratch) gr_clear(mouse_scratch);
    return mouse_scratch;
}

// The process drawn at (x, y) of the cleared scratch graph: 1 when its first
// pixel is set.
int pixel_under(const GRPROC_DRAW &d, int64_t x, int64_t y)
{
    if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) return 0;
    BITMAP *s = scratch();
    if (!s) return 0;
    REGION clip{0, 0, 1, 0};
    grproc_draw(d, s, &clip, (int)x, (int)y);
    int depth = s->format->depth;
    if (depth > 16) return *(const uint32_t *)s->data != 0;
    if (depth > 8) return *(const uint16_t *)s->data != 0;
    return s->data[0] != 0;
}

void get_bbox(const GRPROC_DRAW &d, REGION *out)
{
    gr_get_bbox(out, nullptr, d.x, d.y, d.flags, d.angle, d.size_x, d.size_y, d.graph);
}

bool inside(const REGION &r, int64_t x, int64_t y)
{
    return x >= r.x && x <= r.x2 && y >= r.y && y <= r.y2;
}

// Kinds 1 and 2 of the point (x, y) against the box m.
int point_test(int kind, const REGION &m, int64_t x, int64_t y)
{
    if (kind == COLLIDE_BOX) return inside(m, x, y);
    int64_t x1 = m.x, y1 = m.y, x2 = m.x2, y2 = m.y2;
    double dx = (double)(x - (x1 + (x2 - x1 + 1) / 2)), dy = (double)(y - (y1 + (y2 - y1 + 1) / 2));
    return (int64_t)std::sqrt(dx * dx + dy * dy) < (x2 - x1 + y2 - y1 + 2) / 4;
}

// ctype 1: the pointer in each plane whose record names a running plane and
// whose bit is in cnumber (0: all), in that plane's coordinates.
int in_planes(INSTANCE *my, const GRPROC_DRAW &d, const REGION &m, int kind, int64_t mx, int64_t my_)
{
    int32_t cnumber = grproc_get(my, GRL_CNUMBER);
    for (int32_t i = 0; i < MAX_SCROLLS; i++) {
        const int32_t *record = scroll_record_of(grproc_globals_fixup[GRG_SCROLL], i);
        if (!record) return 0;
        int32_t n = record[SR_PLANE];
        if (n < 0 || n >= MAX_SCROLLS || !scrolls[n].active) continue;
        if (cnumber && !(cnumber & (1 << i))) continue;
        const REGION *r = region_get(scrolls[n].region);
        if (!r) continue;
        int64_t sx = scrolls[n].pos_x, sy = scrolls[n].pos_y;
        int hit;
        if (kind != COLLIDE_PIXEL)
            hit = point_test(kind, m, mx - r->x + sx, my_ - r->y + sy);
        else
            hit = inside(*r, mx, my_) &&
                  pixel_under(d, r->x + (int64_t)d.x - sx - mx, r->y + (int64_t)d.y - sy - my_);
        if (hit) return 1;
    }
    return 0;
}

} // namespace

int32_t grproc_mouse_collision(INSTANCE *my, int kind)
{
    GRPROC_DRAW d;
    if (!grproc_draw_params(my, &d)) return 0;
    REGION m;
    get_bbox(d, &m);
    int64_t mx = global_int(GRG_MOUSE_X), my_ = global_int(GRG_MOUSE_Y);
    int32_t ctype = grproc_get(my, GRL_CTYPE);
    if (ctype == 1) return in_planes(my, d, m, kind, mx, my_);
    if (kind != COLLIDE_PIXEL) return point_test(kind, m, mx, my_);
    if (ctype == 0 && !inside(m, mx, my_)) return 0;
    return pixel_under(d, d.x - mx, d.y - my_);
}

void grproc_mouse_reset(void)
{
    if (mouse_scratch) bitmap_destroy(mouse_scratch);
    mouse_scratch = nullptr;
}
