// gr_blit: unrotated 1:1 blit with mirroring, through the rectangle drawers;
// the area a blit draws into.
#include "engine/blit/blit_internal.h"

#include <algorithm>

namespace
{

// Where gr_blit draws: the first destination column and row, the count of
// each, and the source column and row drawn there.
struct place {
    // scol and srow belong to the top left destination pixel, so with mirroring they are the
    // highest source column and row used, not the lowest.
    int64_t col0, row0, cols, rows, scol, srow;
};

inline __attribute__((always_inline)) BLIT_POINT center_of(const BITMAP *gr, int flags)
{
    int64_t w = gr->width, h = gr->height;
    BLIT_POINT c = {w >> 1, h >> 1};
    if (gr->ncpoints > 0 && gr->cpoints[0].x != CPOINT_UNDEFINED) c = {gr->cpoints[0].x, gr->cpoints[0].y};
    // Mirroring reflects the point within the graph: at width 4 the middle column 2 becomes 1.
    if (flags & BLIT_HMIRROR) c.x = w - 1 - c.x;
    if (flags & BLIT_VMIRROR) c.y = h - 1 - c.y;
    return c;
}

// False when clipping leaves nothing. 64-bit coordinates: positions and
// clips come from scripts.
inline __attribute__((always_inline)) bool place_of(const BITMAP *dest, const REGION *clip, int x, int y,
                                                    int flags, const BITMAP *gr, place *at)
{
    int64_t w = gr->width, h = gr->height;
    const auto [x1, y1, x2, y2] = blit_bounds(dest, clip);
    const BLIT_POINT c = center_of(gr, flags);
    int64_t left = x - c.x, top = y - c.y;

    // What the clip cuts off at the top or left is skipped in the source as well. A graph 10 wide
    // with left at -3 and x1 at 0 skips 3 columns and keeps 7 from column 0.
    int64_t skip_rows = std::max<int64_t>(0, y1 - top), row0 = std::max(top, y1), rows = h - skip_rows;
    if (row0 + rows - 1 > y2) rows -= row0 + rows - 1 - y2;
    int64_t skip_cols = std::max<int64_t>(0, x1 - left), col0 = std::max(left, x1), cols = w - skip_cols;
    // Cutting at the right only shortens the run: with x2 at 4 those 7 columns become 5. A graph
    // entirely past the edge ends up at zero or below and is rejected next.
    if (col0 + cols - 1 > x2) cols -= col0 + cols - 1 - x2;
    if (cols <= 0 || rows <= 0) return false;

    // In the same example a mirrored row starts at source column 10 - 1 - 3 = 6 and is read
    // leftward.
    int64_t scol = flags & BLIT_HMIRROR ? w - 1 - skip_cols : skip_cols;
    int64_t srow = flags & BLIT_VMIRROR ? h - 1 - skip_rows : skip_rows;
    *at = {col0, row0, cols, rows, scol, srow};
    return true;
}

} // namespace

BLIT_POINT gr_blit_center(const BITMAP *gr, int flags)
{
    return center_of(gr, flags);
}

void gr_blit(BITMAP *dest, REGION *clip, int x, int y, int flags, BITMAP *gr)
{
    if (!dest) dest = scrbitmap;
    // The preparation also rejects missing graphs, so it has to come before place_of, which reads
    // both without checking.
    const SPAN_DRAWER *drawer = blit_prepare(dest, gr, flags);
    if (!drawer) return;
    place at;
    if (!place_of(dest, clip, x, y, flags, gr, &at)) return;

    posx = (int32_t)at.scol;
    int dbpp = dest->format->bytes_per_pixel, sdepth = blit_depth(gr);
    uint8_t *d = dest->data + (size_t)at.row0 * dest->pitch + (size_t)at.col0 * dbpp;
    int64_t sbpp = gr->format->bytes_per_pixel;
    int64_t first = sdepth == 1 ? at.scol >> 3 : at.scol * sbpp;
    const uint8_t *s = gr->data + (size_t)at.srow * gr->pitch + (size_t)first;
    ptrdiff_t spitch = (ptrdiff_t)gr->pitch;
    // A graph drawn onto its own pixels is read from a copy of the rows
    // and columns the blit reads, no more.
    BLIT_READ_COPY copy;
    if (blit_overlaps(dest, gr)) {
        // A mirrored draw walks down from srow, so the copy starts at the far end: srow 6 with 5
        // rows reads rows 2 to 6.
        int64_t row = flags & BLIT_VMIRROR ? at.srow - (at.rows - 1) : at.srow;
        int64_t col = flags & BLIT_HMIRROR ? at.scol - (at.cols - 1) : at.scol;
        if (!blit_read_copy(gr, col, row, col + at.cols - 1, row + at.rows - 1, &copy)) return;
        int64_t from = sdepth == 1 ? copy.col >> 3 : copy.col * sbpp;
        // Points at the same starting pixel inside the copy, which is the copy's last row when
        // mirrored vertically.
        s = copy.data + (size_t)(at.srow - row) * (size_t)copy.pitch + (size_t)(first - from);
        spitch = (ptrdiff_t)copy.pitch;
    }
    // Negated only now, so that it applies to the pitch of the graph or of the copy, whichever is
    // read.
    if (flags & BLIT_VMIRROR) spitch = -spitch;
    drawer->hspan(d, s, (int)at.cols, flags & BLIT_HMIRROR ? -1 : 1, (int)at.rows, (ptrdiff_t)dest->pitch,
                  spitch);
    blit_mark_dest(dest);
}

bool gr_blit_area(REGION *area, BITMAP *dest, REGION *clip, int x, int y, int flags, int angle, int size_x,
                  int size_y, BITMAP *gr)
{
    if (!dest) dest = scrbitmap;
    if (!area || !dest || !gr) return false;
    if (!blit_is_rotated(angle, size_x, size_y)) {
        place at;
        // Sharing place_of with gr_blit is what keeps this area equal to the pixels drawn.
        if (!place_of(dest, clip, x, y, flags, gr, &at)) return false;
        *area = {(int32_t)at.col0, (int32_t)at.row0, (int32_t)(at.col0 + at.cols - 1),
                 (int32_t)(at.row0 + at.rows - 1)};
        return true;
    }
    // gr_rotated_blit draws nothing at such sizes, yet the corner calculation would still yield a
    // box.
    if (size_x <= 0 || size_y <= 0) return false;
    REGION box;
    gr_get_bbox(&box, nullptr, x, y, flags, angle, size_x, size_y, gr);
    const BLIT_BOUNDS b = blit_bounds(dest, clip);
    int64_t x1 = std::max<int64_t>(box.x, b.x1), y1 = std::max<int64_t>(box.y, b.y1);
    int64_t x2 = std::min<int64_t>(box.x2, b.x2), y2 = std::min<int64_t>(box.y2, b.y2);
    if (x1 > x2 || y1 > y2) return false;
    *area = {(int32_t)x1, (int32_t)y1, (int32_t)x2, (int32_t)y2};
    return true;
}
