// Blits drawn in bands of rows.
#include "engine/blit/blit_internal.h"

#include <algorithm>

static bool in_bands(BITMAP *dest, REGION *clip, int x, int y, int flags, int angle, int size_x, int size_y,
                     BITMAP *gr, int64_t band_pixels, bool (*stop)(int64_t pixels))
{
    bool rotated = blit_is_rotated(angle, size_x, size_y);
    auto draw = [&](REGION *region) {
        if (rotated)
            gr_rotated_blit(dest, region, x, y, flags, angle, size_x, size_y, gr);
        else
            gr_blit(dest, region, x, y, flags, gr);
    };
    // A blit onto its own pixels reads a copy made when it starts: in bands
    // the later ones would read rows already drawn.
    REGION area;
    if (!dest || !gr || !dest->data || !gr->data || blit_overlaps(dest, gr) ||
        !gr_blit_area(&area, dest, clip, x, y, flags, angle, size_x, size_y, gr)) {
        draw(clip);
        return true;
    }
    int64_t cols = (int64_t)area.x2 - area.x + 1;
    if (cols * ((int64_t)area.y2 - area.y + 1) <= band_pixels) {
        draw(clip);
        return true;
    }
    // Each band keeps the columns of the clip and cuts only the rows.
    const BLIT_BOUNDS b = blit_bounds(dest, clip);
    int64_t rows = std::max<int64_t>(1, band_pixels / cols);
    for (int64_t row = area.y; row <= area.y2; row += rows) {
        int64_t last = std::min<int64_t>(row + rows - 1, area.y2);
        REGION band = {(int32_t)b.x1, (int32_t)row, (int32_t)b.x2, (int32_t)last};
        draw(&band);
        if (stop && stop(cols * (last - row + 1))) return false;
    }
    return true;
}

bool gr_blit_bands(BITMAP *dest, REGION *clip, int x, int y, int flags, int angle, int size_x, int size_y,
                   BITMAP *gr, int64_t band_pixels, bool (*stop)(int64_t pixels))
{
    if (!dest) dest = scrbitmap;
    if (!stop || !dest || !gr || !dest->data || !gr->data || !blit_overlaps(dest, gr))
        return in_bands(dest, clip, x, y, flags, angle, size_x, size_y, gr, band_pixels, stop);
    // Onto its own pixels: the bands read a copy made first, its rows
    // counted; none (stopped, or no memory) draws nothing.
    BITMAP *copy = bitmap_clone(gr, true);
    if (!copy) return false;
    bool done = in_bands(dest, clip, x, y, flags, angle, size_x, size_y, copy, band_pixels, stop);
    bitmap_destroy(copy);
    return done;
}
