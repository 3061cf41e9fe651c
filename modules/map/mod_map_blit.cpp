// Script functions that draw one graph into another.
#include <algorithm>

#include "engine/blit/blit.h"
#include "modules/map/map_internal.h"
#include "modules/map/map_rows.h"
#include "runtime/work.h"

namespace
{

// A blit of a script: unrotated 1:1 when angle is 0 and both sizes 100.
struct blit_call {
    BITMAP *dest; // null: the screen
    REGION *clip; // null: the whole destination
    int x, y, flags, angle, size_x, size_y;
    BITMAP *src;

    bool rotated() const { return angle != 0 || size_x != 100 || size_y != 100; }
    void draw(REGION *region) const
    {
        if (rotated())
            gr_rotated_blit(dest, region, x, y, flags, angle, size_x, size_y, src);
        else
            gr_blit(dest, region, x, y, flags, src);
    }
};

// Pixels of the destination drawn between two looks at the clock.
constexpr int64_t BAND_PIXELS = 1 << 16;

bool overlapping(const BITMAP *a, const BITMAP *b)
{
    uintptr_t a0 = (uintptr_t)a->data, a1 = a0 + (uintptr_t)a->height * a->pitch;
    uintptr_t b0 = (uintptr_t)b->data, b1 = b0 + (uintptr_t)b->height * b->pitch;
    return a0 < b1 && b0 < a1;
}

// Draws the blit; one that covers many pixels of its destination is drawn
// in bands of rows, each clipped exactly, so the pixels are those of one
// blit. A blit onto its own graph's pixels is drawn at once (it reads from
// a copy made when it starts). False when the call is stopped.
bool draw_in_bands(const blit_call &b)
{
    BITMAP *dest = b.dest ? b.dest : scrbitmap;
    if (!dest || !b.src || !dest->data || !b.src->data || overlapping(dest, b.src)) {
        b.draw(b.clip);
        return true;
    }
    int64_t x1 = 0, y1 = 0, x2 = (int64_t)dest->width - 1, y2 = (int64_t)dest->height - 1;
    if (b.clip) {
        x1 = std::max<int64_t>(x1, b.clip->x), y1 = std::max<int64_t>(y1, b.clip->y);
        x2 = std::min<int64_t>(x2, b.clip->x2), y2 = std::min<int64_t>(y2, b.clip->y2);
    }
    // The rectangle the blit covers.
    int64_t left, top, right, bottom;
    if (b.rotated()) {
        REGION box;
        gr_get_bbox(&box, nullptr, b.x, b.y, b.flags, b.angle, b.size_x, b.size_y, b.src);
        left = box.x, top = box.y, right = box.x2, bottom = box.y2;
    } else {
        const BITMAP *s = b.src;
        bool point = s->ncpoints > 0 && s->cpoints[0].x != CPOINT_UNDEFINED;
        int64_t cx = point ? s->cpoints[0].x : s->width >> 1, cy = point ? s->cpoints[0].y : s->height >> 1;
        if (b.flags & BLIT_HMIRROR) cx = (int64_t)s->width - 1 - cx;
        if (b.flags & BLIT_VMIRROR) cy = (int64_t)s->height - 1 - cy;
        left = b.x - cx, top = b.y - cy;
        right = left + s->width - 1, bottom = top + s->height - 1;
    }
    left = std::max(left, x1), right = std::min(right, x2);
    top = std::max(top, y1), bottom = std::min(bottom, y2);
    int64_t cols = right - left + 1;
    if (cols <= 0 || top > bottom || cols * (bottom - top + 1) <= BAND_PIXELS) {
        b.draw(b.clip);
        return true;
    }
    int64_t rows = std::max<int64_t>(1, BAND_PIXELS / cols);
    for (int64_t row = top; row <= bottom; row += rows) {
        int64_t last = std::min(row + rows - 1, bottom);
        REGION band = {(int32_t)x1, (int32_t)row, (int32_t)x2, (int32_t)last};
        b.draw(&band);
        if (work_done((int32_t)std::min<int64_t>(cols * (last - row + 1), WORK_UNITS))) return false;
    }
    return true;
}

} // namespace

int32_t modmap_map_put(int32_t library, int32_t dest, int32_t src, int32_t x, int32_t y)
{
    BITMAP *d = bitmap_get(library, dest), *s = bitmap_get(library, src);
    if (!d || !s) return 0;
    return draw_in_bands({d, nullptr, x, y, 0, 0, 100, 100, s}) ? 1 : 0;
}

int32_t modmap_map_xput(int32_t library, int32_t dest, int32_t src, int32_t x, int32_t y, int32_t angle,
                        int32_t size, int32_t flags)
{
    BITMAP *d = bitmap_get(library, dest), *s = bitmap_get(library, src);
    if (!d || !s) return 0;
    return draw_in_bands({d, nullptr, x, y, flags, angle, size, size, s}) ? 1 : 0;
}

// A destination that does not exist stands for the screen.
int32_t modmap_map_xputnp(int32_t dlib, int32_t dcode, int32_t slib, int32_t scode, int32_t x, int32_t y,
                          int32_t angle, int32_t scale_x, int32_t scale_y, int32_t flags)
{
    BITMAP *d = bitmap_get(dlib, dcode), *s = bitmap_get(slib, scode);
    if (!s) return 1;
    return draw_in_bands({d, nullptr, x, y, flags, angle, scale_x, scale_y, s}) ? 1 : 0;
}

// The rectangle is clipped to both graphs in 64 bits, whatever the offsets
// and sizes: a part left of or above either graph moves the other corner
// along, so nothing outside either graph is read or written.
int32_t modmap_map_block_copy(int32_t library, int32_t dest, int32_t dx, int32_t dy, int32_t src, int32_t sx,
                              int32_t sy, int32_t w, int32_t h, int32_t flags)
{
    BITMAP *d = bitmap_get(library, dest), *s = bitmap_get(library, src);
    if (!d || !s) return 0;

    int64_t cx = s->ncpoints && s->cpoints[0].x != CPOINT_UNDEFINED ? s->cpoints[0].x : s->width / 2;
    int64_t cy = s->ncpoints && s->cpoints[0].x != CPOINT_UNDEFINED ? s->cpoints[0].y : s->height / 2;
    if (flags & BLIT_HMIRROR) cx = (int64_t)s->width - 1 - cx;
    if (flags & BLIT_VMIRROR) cy = (int64_t)s->height - 1 - cy;

    struct axis {
        int64_t to, from, len;
    };
    // One axis: the source start, destination start and length, clipped.
    auto clip = [](axis a, int64_t src_size, int64_t dst_size) {
        if (a.from < 0) a.to -= a.from, a.len += a.from, a.from = 0;
        if (a.to < 0) a.from -= a.to, a.len += a.to, a.to = 0;
        a.len = std::min({a.len, src_size - a.from, dst_size - a.to});
        return a;
    };
    axis ax = clip({dx, sx, w}, s->width, d->width);
    axis ay = clip({dy, sy, h}, s->height, d->height);
    if (ax.len <= 0 || ay.len <= 0) return 0;

    REGION region = {(int32_t)ax.to, (int32_t)ay.to, (int32_t)(ax.to + ax.len - 1), (int32_t)(ay.to + ay.len - 1)};
    blit_call b = {d, &region, (int)(ax.to - ax.from + cx), (int)(ay.to - ay.from + cy), flags, 0, 100, 100, s};
    return draw_in_bands(b) ? 1 : 0;
}
