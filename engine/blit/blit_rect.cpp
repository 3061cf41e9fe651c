// gr_blit: unrotated 1:1 blit with mirroring, through the rectangle drawers.
#include "engine/blit/blit_internal.h"

#include <algorithm>

void gr_blit(BITMAP *dest, REGION *clip, int x, int y, int flags, BITMAP *gr)
{
    if (!dest) dest = scrbitmap;
    const SPAN_DRAWER *drawer = blit_prepare(dest, gr, flags);
    if (!drawer) return;

    // 64-bit coordinates: positions and clips come from scripts.
    int64_t w = gr->width, h = gr->height;
    const auto [x1, y1, x2, y2] = blit_bounds(dest, clip);

    int64_t cx = w >> 1, cy = h >> 1;
    if (gr->ncpoints > 0 && gr->cpoints[0].x != CPOINT_UNDEFINED)
        cx = gr->cpoints[0].x, cy = gr->cpoints[0].y;
    if (flags & BLIT_HMIRROR) cx = w - 1 - cx;
    if (flags & BLIT_VMIRROR) cy = h - 1 - cy;
    int64_t left = x - cx, top = y - cy;

    int64_t skip_rows = std::max<int64_t>(0, y1 - top), row0 = std::max(top, y1), rows = h - skip_rows;
    if (row0 + rows - 1 > y2) rows -= row0 + rows - 1 - y2;
    int64_t skip_cols = std::max<int64_t>(0, x1 - left), col0 = std::max(left, x1), cols = w - skip_cols;
    if (col0 + cols - 1 > x2) cols -= col0 + cols - 1 - x2;
    if (cols <= 0 || rows <= 0) return;

    // A graph drawn onto its own pixels is read from a copy.
    BITMAP *copy = nullptr;
    if (blit_overlaps(dest, gr)) {
        copy = bitmap_clone(gr);
        if (!copy) return;
    }
    const BITMAP *src = copy ? copy : gr;

    int64_t scol = flags & BLIT_HMIRROR ? w - 1 - skip_cols : skip_cols;
    int64_t srow = flags & BLIT_VMIRROR ? h - 1 - skip_rows : skip_rows;
    posx = (int32_t)scol;
    int dbpp = dest->format->bytes_per_pixel, sdepth = blit_depth(src);
    uint8_t *d = dest->data + (size_t)row0 * dest->pitch + (size_t)col0 * dbpp;
    const uint8_t *s = src->data + (size_t)srow * src->pitch +
                       (sdepth == 1 ? (size_t)(scol >> 3) : (size_t)scol * src->format->bytes_per_pixel);
    ptrdiff_t spitch = flags & BLIT_VMIRROR ? -(ptrdiff_t)src->pitch : (ptrdiff_t)src->pitch;
    drawer->hspan(d, s, (int)cols, flags & BLIT_HMIRROR ? -1 : 1, (int)rows, (ptrdiff_t)dest->pitch, spitch);

    bitmap_destroy(copy);
    blit_mark_dest(dest);
}
