// Drawing of a scroll plane: the background and foreground tiles, then the
// processes in scroll coordinates, ordered by z and id.
#include "engine/scroll/scroll_internal.h"

#include <algorithm>
#include <new>
#include <vector>

#include "engine/blit/blit.h"
#include "engine/render/render.h"
#include "engine/video/video.h"

namespace
{

struct GATHERED {
    int32_t z, id;
    INSTANCE *instance;
};

// Kept between frames.
std::vector<GATHERED> gathered;

int64_t floor_div(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// The first k >= 0 with base + k * step >= v.
int64_t first_at_or_after(int64_t base, int64_t step, int64_t v)
{
    return std::max<int64_t>(0, floor_div(v - base + step - 1, step));
}

// Tiles the graph over the region from (region x - ox, region y - oy) on,
// each tile's top-left corner at its grid point. Only the tiles that reach
// the clip are drawn, so no size of region or tile loops long.
void draw_tiles(BITMAP *dest, REGION *clip, const REGION &region, int32_t ox, int32_t oy, BITMAP *tile,
                int32_t flags)
{
    int64_t cx1 = std::max<int64_t>(clip->x, 0), cy1 = std::max<int64_t>(clip->y, 0);
    int64_t cx2 = std::min<int64_t>(clip->x2, (int64_t)dest->width - 1);
    int64_t cy2 = std::min<int64_t>(clip->y2, (int64_t)dest->height - 1);
    if (cx1 > cx2 || cy1 > cy2) return;

    int64_t w = tile->width, h = tile->height;
    // A tile is drawn at (x + cx, y + cy); mirroring turns it about that
    // point, so its left column is x + sx (and its top row y + sy).
    const BLIT_POINT centre = gr_blit_center(tile, 0), drawn = gr_blit_center(tile, flags);
    int64_t cx = centre.x, cy = centre.y;
    int64_t sx = centre.x - drawn.x, sy = centre.y - drawn.y;

    int64_t bx = (int64_t)region.x - ox, by = (int64_t)region.y - oy;
    int64_t y = by + first_at_or_after(by, h, cy1 - sy - h + 1) * h;
    int64_t x_first = bx + first_at_or_after(bx, w, cx1 - sx - w + 1) * w;
    for (; y <= region.y2 && y <= cy2 - sy; y += h) {
        if (y + cy < INT32_MIN || y + cy > INT32_MAX) continue;
        for (int64_t x = x_first; x <= region.x2 && x <= cx2 - sx; x += w)
            if (x + cx >= INT32_MIN && x + cx <= INT32_MAX)
                gr_blit(dest, clip, (int)(x + cx), (int)(y + cy), flags, tile);
    }
}

int32_t cut32(int64_t v)
{
    return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
}

// The processes shown in plane n, in drawing order: z descending, then id
// ascending. Whatever could be kept when memory runs out.
void gather(int32_t n)
{
    gathered.clear();
    for (INSTANCE *i = first_instance; i; i = instance_next(i)) {
        if (scroll_local(i, SL_CTYPE) != 1) continue;
        int32_t status = scroll_local(i, SL_STATUS) & ~STATUS_WAITING_MASK;
        if (status != STATUS_RUNNING && status != STATUS_FROZEN) continue;
        int32_t cnumber = scroll_local(i, SL_CNUMBER);
        if (cnumber && !(cnumber & (1 << n))) continue;
        try {
            if (gathered.size() == gathered.capacity()) gathered.reserve(gathered.size() + 16);
            gathered.push_back(GATHERED{scroll_local(i, SL_Z), scroll_local(i, SL_ID), i});
        } catch (const std::bad_alloc &) {
            break;
        }
    }
    std::sort(gathered.begin(), gathered.end(),
              [](const GATHERED &a, const GATHERED &b) { return a.z != b.z ? a.z > b.z : a.id < b.id; });
}

} // namespace

void scroll_draw(int32_t n, REGION *clip)
{
    BITMAP *fg, *bg;
    if (!scroll_plane_graphs(n, &fg, &bg)) return;
    const SCROLL_PLANE &p = scrolls[n];
    BITMAP *dest = p.destgraph ? bitmap_get(p.destfile, p.destgraph) : scrbitmap;
    if (!dest) return;
    const REGION &region = regions[p.region];
    REGION c = region;
    if (!p.destgraph && clip) region_union(&c, clip);
    const int32_t *rec = scroll_record(n);

    if (bg) draw_tiles(dest, &c, region, p.bg_x, p.bg_y, bg, rec ? rec[SR_FLAGS2] : 0);
    draw_tiles(dest, &c, region, p.fg_x, p.fg_y, fg, rec ? rec[SR_FLAGS1] : 0);

    gather(n);
    for (const GATHERED &g : gathered) {
        int32_t res = scroll_local(g.instance, SL_RESOLUTION);
        int64_t x = resolve_position(scroll_local(g.instance, SL_X), res) - p.pos_x + region.x;
        int64_t y = resolve_position(scroll_local(g.instance, SL_Y), res) - p.pos_y + region.y;
        draw_instance_at(g.instance, &c, cut32(x), cut32(y), dest);
    }
}

void scroll_draw_reset(void)
{
    std::vector<GATHERED>().swap(gathered);
}
