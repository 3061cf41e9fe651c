// Circle outlines, filled circles and cubic curves.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/draw/draw_internal.h"

namespace
{

// Rasterises circles and cubic curves with incremental arithmetic. Both circle routines resolve
// and mark the destination, reject a shape whose square misses the clip, then walk one octant with
// the same integer decision value and mirror it. The outline writes its clipped pixels itself,
// while the filled circle hands rows to draw_hline and the curve hands short segments to
// draw_line. When draw_work reports a stop, the walk ends and what is already drawn stays.
int clamp_radius(int r)
{
    return std::clamp(r, -DRAW_MAX_RADIUS, DRAW_MAX_RADIUS);
}

// True when the square of half side |r| about (x, y) misses the clip.
bool misses(const DRAW_CLIP &c, int64_t x, int64_t y, int64_t r)
{
    // draw_circle lets a negative radius through and then draws just the four extreme points, so
    // the square needs the absolute value.
    r = std::abs(r);
    return c.x1 > c.x2 || c.y1 > c.y2 || x + r < c.x1 || x - r > c.x2 || y + r < c.y1 || y - r > c.y2;
}

// Truncation toward zero, saturated; NaN gives 0.
int32_t trunc32(float v)
{
    if (!(v == v)) return 0;
    // As a float, 2147483647 rounds up to 2^31, so this catches exactly the values too large for
    // the cast, which would be undefined.
    if (v >= 2147483647.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return (int32_t)v;
}

void point(BITMAP *d, const DRAW_CLIP &c, int64_t x, int64_t y, uint32_t color)
{
    if (draw_inside(c, x, y)) draw_pixel(d, (int)x, (int)y, color, false);
}

} // namespace

void draw_circle(BITMAP *dest, REGION *clip, int x, int y, int radius)
{
    BITMAP *d = draw_target(dest);
    if (!d) return;
    draw_mark(d);
    DRAW_CLIP c = draw_clip(d, clip);
    int64_t r = clamp_radius(radius);
    if (misses(c, x, y, r)) return;
    uint32_t color = draw_current_color(d);
    STIPPLE_SCOPE keep;
    if (stipple_step()) {
        point(d, c, x, y - r, color);
        if (r) {
            point(d, c, x, y + r, color);
            point(d, c, x - r, y, color);
            point(d, c, x + r, y, color);
        }
    }
    // The sign of df decides whether the next column keeps cy or lowers it. Radius 3 gives (0,3),
    // (1,3), (2,2), and the walk ends once cx passes cy.
    int64_t cx = 0, cy = r, df = 1 - r, de = 3, dse = 5 - 2 * r;
    auto advance = [&] {
        if (df < 0) {
            df += de, de += 2, dse += 2;
        } else {
            df += dse, de += 2, dse += 4, cy--;
        }
        cx++;
    };
    advance();
    for (; cx <= cy; advance()) {
        if (!(cx & 1023) && draw_work(8 * 1024)) return;
        if (!stipple_step()) continue;
        point(d, c, x - cx, y - cy, color);
        point(d, c, x + cx, y - cy, color);
        point(d, c, x - cx, y + cy, color);
        point(d, c, x + cx, y + cy, color);
        // On the diagonal these four points equal the four above; drawing them again would blend
        // twice when alpha is below 255.
        if (cx != cy) {
            point(d, c, x - cy, y - cx, color);
            point(d, c, x + cy, y - cx, color);
            point(d, c, x - cy, y + cx, color);
            point(d, c, x + cy, y + cx, color);
        }
    }
}

void draw_fcircle(BITMAP *dest, REGION *clip, int x, int y, int radius)
{
    BITMAP *d = draw_target(dest);
    if (!d) return;
    draw_mark(d);
    DRAW_CLIP c = draw_clip(d, clip);
    int64_t r = clamp_radius(radius);
    if (r < 0 || misses(c, x, y, r)) return;
    STIPPLE_SCOPE keep;
    // draw_hline applies the stipple, so the fill forces a solid pattern; keep puts the old one
    // back.
    drawing_stipple = 0xFFFFFFFF;
    // Spans in 64 bits: a centre near the int range's ends must not wrap.
    auto row = [&](int64_t left, int64_t right, int64_t at) {
        if (at < c.y1 || at > c.y2) return;
        left = std::max(left, c.x1), right = std::min(right, c.x2);
        if (left <= right) draw_hline(d, clip, (int)left, (int)at, (int)(right - left));
    };
    int64_t cx = 0, cy = r, df = 1 - r, de = 3, dse = 5 - 2 * r;
    while (cx <= cy) {
        if (draw_work(1)) return;
        row(x - cy, x + cy, y - cx);
        if (cx) row(x - cy, x + cy, y + cx);
        if (df < 0) {
            df += de, de += 2, dse += 2;
        } else {
            // The rows at distance cy are drawn only when cy is about to shrink, when they are
            // widest, so no row is blended twice. Radius 3 draws rows 0, 1, 3, 2 with half widths
            // 3, 3, 1, 2.
            if (cx != cy) {
                row(x - cx, x + cx, y - cy);
                if (cy) row(x - cx, x + cx, y + cy);
            }
            df += dse, de += 2, dse += 4, cy--;
        }
        cx++;
    }
}

void draw_bezier(BITMAP *dest, REGION *clip, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                 int level)
{
    level = std::clamp(level, 1, 15);
    float h = 1.0f / (float)(1 << level), h2 = h * h, h3 = h2 * h;
    // Turns four control values into the first, second and third forward differences for step h,
    // so each point costs only additions. Values 0, 10, 20, 30 at level 1 give d1 = 15 and d2 = d3
    // = 0, hence 0, 15, 30.
    auto coefficients = [&](int64_t p1, int64_t p2, int64_t p3, int64_t p4, float *d1, float *d2, float *d3) {
        float a = (float)(-p1 + 3 * p2 - 3 * p3 + p4), b = (float)(3 * p1 - 6 * p2 + 3 * p3), c = (float)(3 * p2 - 3 * p1);
        *d1 = a * h3 + b * h2 + c * h;
        *d2 = 6 * a * h3 + 2 * b * h2;
        *d3 = 6 * a * h3;
    };
    float dx1, dx2, dx3, dy1, dy2, dy3;
    coefficients(x1, x2, x3, x4, &dx1, &dx2, &dx3);
    coefficients(y1, y2, y3, y4, &dy1, &dy2, &dy3);
    float cx = (float)x1, cy = (float)y1;
    for (int step = 0; step < (1 << level); step++) {
        if (draw_work(1)) return;
        float nx = cx + dx1, ny = cy + dy1;
        int16_t ax = (int16_t)trunc32(cx), ay = (int16_t)trunc32(cy);
        int16_t bx = (int16_t)trunc32(nx), by = (int16_t)trunc32(ny);
        if (ax != bx || ay != by) draw_line(dest, clip, ax, ay, bx - ax, by - ay);
        // The first difference must take the old second one before that is advanced; cx and cy
        // stay unrounded so truncation does not build up.
        dx1 += dx2, dx2 += dx3;
        dy1 += dy2, dy2 += dy3;
        cx = nx, cy = ny;
    }
}
