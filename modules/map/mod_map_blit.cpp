// Script functions that draw one graph into another.
#include <algorithm>

#include "engine/blit/blit.h"
#include "modules/map/map_internal.h"
#include "modules/map/map_rows.h"
#include "runtime/work.h"

namespace
{

// Pixels of the destination drawn between two looks at the clock.
constexpr int64_t BAND_PIXELS = 1 << 16;

bool band_drawn(int64_t pixels)
{
    return work_done((int32_t)std::min<int64_t>(pixels, WORK_UNITS));
}

// Draws the blit (unrotated 1:1 when angle is 0 and both sizes 100) in bands
// of rows, giving the frontend its turn between them. No dest: the screen;
// no clip: the whole destination. False when the call is stopped.
bool draw_in_bands(BITMAP *dest, REGION *clip, int x, int y, int flags, int angle, int size_x, int size_y,
                   BITMAP *src)
{
    return gr_blit_bands(dest, clip, x, y, flags, angle, size_x, size_y, src, BAND_PIXELS, band_drawn);
}

} // namespace

int32_t modmap_map_put(int32_t library, int32_t dest, int32_t src, int32_t x, int32_t y)
{
    BITMAP *d = bitmap_get(library, dest), *s = bitmap_get(library, src);
    if (!d || !s) return 0;
    return draw_in_bands(d, nullptr, x, y, 0, 0, 100, 100, s) ? 1 : 0;
}

int32_t modmap_map_xput(int32_t library, int32_t dest, int32_t src, int32_t x, int32_t y, int32_t angle,
                        int32_t size, int32_t flags)
{
    BITMAP *d = bitmap_get(library, dest), *s = bitmap_get(library, src);
    if (!d || !s) return 0;
    return draw_in_bands(d, nullptr, x, y, flags, angle, size, size, s) ? 1 : 0;
}

// A destination that does not exist stands for the screen.
int32_t modmap_map_xputnp(int32_t dlib, int32_t dcode, int32_t slib, int32_t scode, int32_t x, int32_t y,
                          int32_t angle, int32_t scale_x, int32_t scale_y, int32_t flags)
{
    BITMAP *d = bitmap_get(dlib, dcode), *s = bitmap_get(slib, scode);
    if (!s) return 1;
    return draw_in_bands(d, nullptr, x, y, flags, angle, scale_x, scale_y, s) ? 1 : 0;
}

// The rectangle is clipped to both graphs in 64 bits, whatever the offsets
// and sizes: a part left of or above either graph moves the other corner
// along, so nothing outside either graph is read or written.
int32_t modmap_map_block_copy(int32_t library, int32_t dest, int32_t dx, int32_t dy, int32_t src, int32_t sx,
                              int32_t sy, int32_t w, int32_t h, int32_t flags)
{
    BITMAP *d = bitmap_get(library, dest), *s = bitmap_get(library, src);
    if (!d || !s) return 0;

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

    // The whole source, its corner at (to - from) on each axis, mirrored or not.
    const BLIT_POINT c = gr_blit_center(s, flags);
    REGION region = {(int32_t)ax.to, (int32_t)ay.to, (int32_t)(ax.to + ax.len - 1),
                     (int32_t)(ay.to + ay.len - 1)};
    int x = (int)(ax.to - ax.from + c.x), y = (int)(ay.to - ay.from + c.y);
    return draw_in_bands(d, &region, x, y, flags, 0, 100, 100, s) ? 1 : 0;
}
