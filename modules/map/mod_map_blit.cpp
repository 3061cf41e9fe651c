// Script functions that draw one graph into another.
#include <algorithm>

#include "engine/blit/blit.h"
#include "modules/map/map_internal.h"
#include "modules/map/map_rows.h"

int32_t modmap_map_put(int32_t library, int32_t dest, int32_t src, int32_t x, int32_t y)
{
    BITMAP *d = bitmap_get(library, dest), *s = bitmap_get(library, src);
    if (!d || !s) return 0;
    gr_blit(d, nullptr, x, y, 0, s);
    return 1;
}

int32_t modmap_map_xput(int32_t library, int32_t dest, int32_t src, int32_t x, int32_t y, int32_t angle,
                        int32_t size, int32_t flags)
{
    BITMAP *d = bitmap_get(library, dest), *s = bitmap_get(library, src);
    if (!d || !s) return 0;
    if (angle == 0 && size == 100)
        gr_blit(d, nullptr, x, y, flags, s);
    else
        gr_rotated_blit(d, nullptr, x, y, flags, angle, size, size, s);
    return 1;
}

// A destination that does not exist stands for the screen.
int32_t modmap_map_xputnp(int32_t dlib, int32_t dcode, int32_t slib, int32_t scode, int32_t x, int32_t y,
                          int32_t angle, int32_t scale_x, int32_t scale_y, int32_t flags)
{
    BITMAP *d = bitmap_get(dlib, dcode), *s = bitmap_get(slib, scode);
    if (!s) return 1;
    if (angle == 0 && scale_x == 100 && scale_y == 100)
        gr_blit(d, nullptr, x, y, flags, s);
    else
        gr_rotated_blit(d, nullptr, x, y, flags, angle, scale_x, scale_y, s);
    return 1;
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
    gr_blit(d, &region, (int)(ax.to - ax.from + cx), (int)(ay.to - ay.from + cy), flags, s);
    return 1;
}
