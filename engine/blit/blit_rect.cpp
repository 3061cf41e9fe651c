// gr_blit: unrotated 1:1 blit with mirroring, through the rectangle drawers.
#include "engine/blit/blit_internal.h"

#include <algorithm>

BLIT_POINT gr_blit_center(const BITMAP *gr, int flags)
{
    int64_t w = gr->width, h = gr->height;
    BLIT_POINT c = {w >> 1, h >> 1};
    if (gr->ncpoints > 0 && gr->cpoints[0].x != CPOINT_UNDEFINED) c = {gr->cpoints[0].x, gr->cpoints[0].y};
    if (flags & BLIT_HMIRROR) c.x = w - 1 - c.x;
    if (flags & BLIT_VMIRROR) c.y = h - 1 - c.y;
    return c;
}

// 64-bit coordinates: positions and clips come from scripts.
bool blit_place(const BITMAP *dest, const REGION *clip, int x, int y, int flags, const BITMAP *gr,
                BLIT_PLACE *place)
{
    int64_t w = gr->width, h = gr->height;
    const auto [x1, y1, x2, y2] = blit_bounds(dest, clip);
    const BLIT_POINT c = gr_blit_center(gr, flags);
    int64_t left = x - c.x, top = y - c.y;

    int64_t skip_rows = std::max<int64_t>(0, y1 - top), row0 = std::max(top, y1), rows = h - skip_rows;
    if (row0 + rows - 1 > y2) rows -= row0 + rows - 1 - y2;
    int64_t skip_cols = std::max<int64_t>(0, x1 - left), col0 = std::max(left, x1), cols = w - skip_cols;
    if (col0 + cols - 1 > x2) cols -= col0 + cols - 1 - x2;
    if (cols <= 0 || rows <= 0) return false;

    int64_t scol = flags & BLIT_HMIRROR ? w - 1 - skip_cols : skip_cols;
    int64_t srow = flags & BLIT_VMIRROR ? h - 1 - skip_rows : skip_rows;
    *place = {col0, row0, cols, rows, scol, srow};
    return true;
}

void gr_blit(BITMAP *dest, REGION *clip, int x, int y, int flags, BITMAP *gr)
{
    if (!dest) dest = scrbitmap;
    const SPAN_DRAWER *drawer = blit_prepare(dest, gr, flags);
    if (!drawer) return;
    BLIT_PLACE at;
    if (!blit_place(dest, clip, x, y, flags, gr, &at)) return;

    // A graph drawn onto its own pixels is read from a copy.
    BITMAP *copy = nullptr;
    if (blit_overlaps(dest, gr)) {
        copy = bitmap_clone(gr);
        if (!copy) return;
    }
    const BITMAP *src = copy ? copy : gr;

    posx = (int32_t)at.scol;
    int dbpp = dest->format->bytes_per_pixel, sdepth = blit_depth(src);
    uint8_t *d = dest->data + (size_t)at.row0 * dest->pitch + (size_t)at.col0 * dbpp;
    const uint8_t *s =
        src->data + (size_t)at.srow * src->pitch +
        (sdepth == 1 ? (size_t)(at.scol >> 3) : (size_t)at.scol * src->format->bytes_per_pixel);
    ptrdiff_t spitch = flags & BLIT_VMIRROR ? -(ptrdiff_t)src->pitch : (ptrdiff_t)src->pitch;
    drawer->hspan(d, s, (int)at.cols, flags & BLIT_HMIRROR ? -1 : 1, (int)at.rows, (ptrdiff_t)dest->pitch,
                  spitch);

    bitmap_destroy(copy);
    blit_mark_dest(dest);
}
