// Spans, lines, rectangle outlines and filled boxes.
#include <algorithm>
#include <cstring>

#include "engine/draw/draw_internal.h"

namespace
{

// Draws straight shapes whose width and height are signed distances to the far end, so a width of
// w covers |w| + 1 pixels. draw_line passes vertical and horizontal cases to draw_vline and
// draw_hline, which clip and end in span; other slopes are cut to the clip and walked here.
// draw_rectangle is built from four such sides, while draw_box fills rows directly and ignores the
// stipple. The line routines restore the pattern on return, so successive calls start from the
// same bit.
int64_t sign(int64_t v)
{
    return v < 0 ? -1 : v > 0;
}

// a * b / c truncated toward zero, without overflow; 0 when c is 0.
int64_t muldiv(int64_t a, int64_t b, int64_t c)
{
    if (!c) return 0;
    return (int64_t)((__int128)a * b / c);
}

// Pixels from..to (inclusive) of a row or a column, in order, with the stipple.
void span(BITMAP *d, int64_t fixed, int64_t from, int64_t to, bool horizontal)
{
    // An empty span still counts as one unit, because draw_work raises its argument to at least 1;
    // the loop below then does nothing.
    if (draw_work(to - from + 1)) return;
    uint32_t c = draw_current_color(d);
    for (int64_t i = from; i <= to; i++)
        if (stipple_step()) horizontal ? draw_pixel(d, (int)i, (int)fixed, c, true) : draw_pixel(d, (int)fixed, (int)i, c, true);
}

} // namespace

void draw_hline(BITMAP *dest, REGION *clip, int x, int y, int w)
{
    BITMAP *d = draw_target(dest);
    if (!d) return;
    draw_mark(d);
    DRAW_CLIP c = draw_clip(d, clip);
    if (y < c.y1 || y > c.y2) return;
    // A negative width is turned round, so the pattern runs left to right either way: x = 10, w =
    // -3 gives 7..10. The sums are 64-bit so x + w cannot wrap.
    int64_t from = std::min<int64_t>(x, (int64_t)x + w), to = from + std::abs((int64_t)w);
    STIPPLE_SCOPE keep;
    // The span starts at the clipped edge, so the first visible pixel takes bit 0 of the pattern.
    span(d, y, std::max(from, c.x1), std::min(to, c.x2), true);
}

void draw_vline(BITMAP *dest, REGION *clip, int x, int y, int h)
{
    BITMAP *d = draw_target(dest);
    if (!d) return;
    draw_mark(d);
    DRAW_CLIP c = draw_clip(d, clip);
    if (x < c.x1 || x > c.x2) return;
    int64_t from = std::min<int64_t>(y, (int64_t)y + h), to = from + std::abs((int64_t)h);
    STIPPLE_SCOPE keep;
    span(d, x, std::max(from, c.y1), std::min(to, c.y2), false);
}

void draw_line(BITMAP *dest, REGION *clip, int x0, int y0, int w0, int h0)
{
    // This also covers w0 and h0 both zero, which draws a single pixel.
    if (!w0) return draw_vline(dest, clip, x0, y0, h0);
    if (!h0) return draw_hline(dest, clip, x0, y0, w0);
    BITMAP *d = draw_target(dest);
    if (!d) return;
    draw_mark(d);
    DRAW_CLIP c = draw_clip(d, clip);
    if (c.x1 > c.x2 || c.y1 > c.y2) return;

    // Cut the segment to the clip rectangle; the slope stays the uncut one.
    int64_t x = x0, y = y0, w = w0, h = h0, t;
    const int64_t dx = std::abs(w), dy = std::abs(h);
    if (x < c.x1) {
        if (x + w < c.x1) return;
        // The start moves to the clip edge and y takes its share of the slope. With x = -4, w =
        // 10, h = 5 and an edge at 0, t is 2, leaving w = 6 and h = 3. t must be computed before w
        // changes, and w before x.
        t = muldiv(c.x1 - x, h, std::abs(w));
        y += t, h -= t, w -= c.x1 - x, x = c.x1;
    }
    // Here the far end lies outside, so only the lengths shrink and the start stays. Each later
    // cut works on the values left by the earlier ones.
    if (x + w < c.x1) h -= muldiv(c.x1 - x - w, h, std::abs(w)), w = c.x1 - x;
    if (y < c.y1) {
        if (y + h < c.y1) return;
        t = muldiv(w, c.y1 - y, std::abs(h));
        x += t, w -= t, h -= c.y1 - y, y = c.y1;
    }
    if (y + h < c.y1) w -= muldiv(c.y1 - y - h, w, std::abs(h)), h = c.y1 - y;
    if (x > c.x2) {
        if (x + w > c.x2) return;
        t = muldiv(h, x - c.x2, std::abs(w));
        y += t, h -= t, w += x - c.x2, x = c.x2;
    }
    if (x + w > c.x2) h -= muldiv(x + w - c.x2, h, std::abs(w)), w -= x + w - c.x2;
    if (y > c.y2) {
        if (y + h > c.y2) return;
        t = muldiv(w, y - c.y2, std::abs(h));
        x += t, w -= t, h += y - c.y2, y = c.y2;
    }
    if (y + h > c.y2) w -= muldiv(y + h - c.y2, w, std::abs(h)), h -= y + h - c.y2;

    bool xmajor = std::abs(w) > std::abs(h);
    int64_t n = xmajor ? std::abs(w) : std::abs(h);
    int64_t dmajor = xmajor ? dx : dy, dminor = xmajor ? dy : dx;
    int64_t inc_straight = 2 * dminor, inc_diagonal = 2 * (dminor - dmajor);
    // For an uncut line n equals dmajor, and this is the usual Bresenham start of 2 * dminor -
    // dmajor. For w = 5, h = 2 it is -1, with steps of +4 and -6, so y rises on reaching x = 2 and
    // x = 4.
    int64_t decision = 2 * dminor - 2 * dmajor + n;
    int64_t sx = sign(w), sy = sign(h);
    // The walk can leave the clip (the decision term comes from the uncut
    // line): every pixel is tested, and the walk is no longer than the clip.
    n = std::min(n, (c.x2 - c.x1) + (c.y2 - c.y1) + 2);
    if (draw_work(n + 1)) return;
    uint32_t color = draw_current_color(d);
    STIPPLE_SCOPE keep;
    for (int64_t i = 0; i <= n; i++) {
        // stipple_step comes first so that the pattern also advances over pixels outside the clip.
        if (stipple_step() && draw_inside(c, x, y)) draw_pixel(d, (int)x, (int)y, color, true);
        if (xmajor) x += sx;
        else y += sy;
        if (decision >= 0) {
            if (xmajor) y += sy;
            else x += sx;
            decision += inc_diagonal;
        } else {
            decision += inc_straight;
        }
    }
}

void draw_rectangle(BITMAP *dest, REGION *clip, int x, int y, int w, int h)
{
    // Each side stops one pixel short of the corner where the next begins, so with both lengths
    // nonzero no corner is blended twice. For w = 4, h = 3 at the origin, the top covers x 0..3
    // and the right side y 0..2.
    int sw = (int)sign(w), sh = (int)sign(h);
    draw_hline(dest, clip, x, y, w - sw);
    if (!h) return;
    draw_vline(dest, clip, x + w, y, h - sh);
    if (!w) return;
    draw_hline(dest, clip, x + w, y + h, -(w - sw));
    draw_vline(dest, clip, x, y + h, sh - h);
}

void draw_box(BITMAP *dest, REGION *clip, int x, int y, int w, int h)
{
    BITMAP *d = draw_target(dest);
    if (!d) return;
    draw_mark(d);
    DRAW_CLIP c = draw_clip(d, clip);
    // Sorting the corners in 64 bits lets negative sizes work: x = 5, w = -2 covers columns 3..5.
    int64_t x1 = std::max(std::min<int64_t>(x, (int64_t)x + w), c.x1);
    int64_t y1 = std::max(std::min<int64_t>(y, (int64_t)y + h), c.y1);
    int64_t x2 = std::min(std::max<int64_t>(x, (int64_t)x + w), c.x2);
    int64_t y2 = std::min(std::max<int64_t>(y, (int64_t)y + h), c.y2);
    if (x1 > x2 || y1 > y2) return;
    int n = (int)(x2 - x1);
    for (int64_t row = y1; row <= y2; row++) {
        if (draw_work(n + 1)) return;
        uint8_t *p = d->data + (size_t)row * d->pitch;
        switch (d->format->depth) {
        case 8:
            if (pixel_alpha == 255) {
                memset(p + x1, pixel_color8, (size_t)n + 1);
                break;
            }
            for (int64_t i = x1; i <= x2; i++)
                draw_pixel(d, (int)i, (int)row, (uint32_t)pixel_color8, true);
            break;
        case 16:
            if (pixel_alpha == 255) {
                std::fill((uint16_t *)p + x1, (uint16_t *)p + x2 + 1, pixel_color16);
                break;
            }
            for (int64_t i = x1; i <= x2; i++)
                draw_pixel(d, (int)i, (int)row, pixel_color16, true);
            break;
        case 32: _HLine32_nostipple((uint32_t *)p + x1, n); break;
        default: {
            // Only depth 1 gets here, since draw_target admits no others; span would apply the
            // stipple, so it is made solid for this row.
            STIPPLE_SCOPE keep;
            drawing_stipple = 0xFFFFFFFF;
            span(d, row, x1, x2, true);
        }
        }
    }
}
