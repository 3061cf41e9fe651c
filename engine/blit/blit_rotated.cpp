// gr_rotated_blit: the transformed rectangle rasterised row by row through
// the rotated drawers; its corners and bounding box.
#include "engine/blit/blit_internal.h"

#include "runtime/fixed.h"
#include "runtime/work.h"

#include <algorithm>
#include <cmath>
#include <utility>

// Corners stay this far from the origin (hundredths of a pixel), so that
// every difference of two fits the arithmetic below.
static constexpr float CORNER_LIMIT = 1073741824.0f;

static int32_t corner_coord(float v)
{
    if (!(v > -CORNER_LIMIT)) return -(int32_t)CORNER_LIMIT;
    if (!(v < CORNER_LIMIT)) return (int32_t)CORNER_LIMIT;
    return (int32_t)v;
}

void gr_calculate_corners(BITMAP *gr, int x, int y, int flags, int angle, int size_x, int size_y,
                          int *corners)
{
    float w = (float)gr->width, h = (float)gr->height, cx, cy;
    if (gr->ncpoints > 0 && gr->cpoints[0].x != CPOINT_UNDEFINED) {
        cx = gr->cpoints[0].x + 0.5f;
        cy = gr->cpoints[0].y + 0.5f;
    } else {
        cx = w * 0.5f;
        cy = h * 0.5f;
    }
    float sx = (float)std::max(size_x, 0), sy = (float)std::max(size_y, 0);
    float left = -cx * sx, right = (w - cx) * sx, top = -cy * sy, bottom = (h - cy) * sy;
    if (std::trunc(left) != std::trunc(right)) left += 0.5f, right -= 0.5f;
    if (std::trunc(top) != std::trunc(bottom)) top += 0.5f, bottom -= 0.5f;

    float c = (float)fixcos(angle) / 10000.0f, s = (float)fixsin(angle) / 10000.0f;
    float mx = flags & BLIT_HMIRROR ? -1.0f : 1.0f, my = flags & BLIT_VMIRROR ? 1.0f : -1.0f;
    float X = (float)((x + 0.5) * 100.0), Y = (float)((y + 0.5) * 100.0);
    const float uv[4][2] = {{left, top}, {right, top}, {left, bottom}, {right, bottom}};
    for (int i = 0; i < 4; i++) {
        float u = uv[i][0], v = uv[i][1];
        corners[i * 2] = corner_coord((c * u + s * v) * mx + X);
        corners[i * 2 + 1] = corner_coord((s * u - c * v) * my + Y);
    }
}

void gr_get_bbox(REGION *bbox, REGION *region, int x, int y, int flags, int angle, int size_x, int size_y,
                 BITMAP *gr)
{
    if (!bbox || !gr) return;
    int c[8];
    gr_calculate_corners(gr, x, y, flags, angle, size_x, size_y, c);
    int minx = std::min({c[0], c[2], c[4], c[6]}), maxx = std::max({c[0], c[2], c[4], c[6]});
    int miny = std::min({c[1], c[3], c[5], c[7]}), maxy = std::max({c[1], c[3], c[5], c[7]});
    bbox->x = minx / 100;
    bbox->y = miny / 100;
    bbox->x2 = maxx / 100;
    bbox->y2 = maxy / 100;
}

int compare_vertex_y(const void *a, const void *b)
{
    const VERTEX *va = (const VERTEX *)a, *vb = (const VERTEX *)b;
    if (va->y != vb->y) return va->y < vb->y ? -1 : 1;
    if (va->x != vb->x) return va->x < vb->x ? -1 : 1;
    return 0;
}

namespace
{

struct edge {
    int64_t x;
    float u, v;
};

// A segment of an edge from vertex p to vertex q, walked one row a step. The
// edge's x on row k is x0 + dx * k / n (truncated); the walk keeps the
// quotient and remainder of |dx| * k / n, so that a step adds |dx| / n and
// |dx| % n instead of dividing.
struct segment {
    int64_t n;      // rows after the first
    int64_t x0, dx; // p.x / 100 and (q.x - p.x) / 100
    float u0, v0, su, sv;
    int64_t k = 0, quot = 0, rem = 0; // the row reached and |dx| * k / n, % n
    int64_t quot_step = 0, rem_step = 0;

    void set(const VERTEX *p, const VERTEX *q)
    {
        n = ((int64_t)q->y - p->y) / 100;
        x0 = p->x / 100;
        dx = ((int64_t)q->x - p->x) / 100;
        u0 = p->u, v0 = p->v;
        su = n ? (q->u - p->u) / (float)n : 0.0f;
        sv = n ? (q->v - p->v) / (float)n : 0.0f;
        if (n) quot_step = magnitude() / n, rem_step = magnitude() % n;
    }
    int64_t magnitude() const { return dx < 0 ? -dx : dx; }
    void seek(int64_t row)
    {
        k = row;
        quot = n ? magnitude() * row / n : 0;
        rem = n ? magnitude() * row % n : 0;
    }
    void advance()
    {
        k++;
        quot += quot_step;
        rem += rem_step;
        if (rem >= n) quot++, rem -= n;
    }
    edge current() const
    {
        if (k == 0 || n == 0) return {x0, u0, v0};
        return {x0 + (dx < 0 ? -quot : quot), u0 + (float)k * su, v0 + (float)k * sv};
    }
};

// One side of the shape: up to two segments walked one after the other from
// the first row, then held at the bottom vertex.
struct chain {
    segment seg[2];
    int nseg;
    int cur = 0; // the segment walked
    edge end;

    chain(const VERTEX *a, const VERTEX *b, const VERTEX *c, int count)
    {
        nseg = count;
        seg[0].set(a, b);
        if (count > 1) seg[1].set(b, c);
        const VERTEX *last = count > 1 ? c : b;
        end = {last->x / 100, last->u, last->v};
    }
    // Places the walk on row k counted from the first row.
    void seek(int64_t k)
    {
        for (cur = 0; cur < nseg && k > seg[cur].n; cur++)
            k -= seg[cur].n + 1;
        if (cur < nseg) seg[cur].seek(k);
    }
    void advance()
    {
        if (cur >= nseg) return;
        if (seg[cur].k < seg[cur].n) {
            seg[cur].advance();
        } else if (++cur < nseg) {
            seg[cur].seek(0);
        }
    }
    edge current() const { return cur < nseg ? seg[cur].current() : end; }
};

// Start u0 and step du of a span of n + 1 pixels kept inside 0 .. limit - 1
// (16.16): the float ends may round just outside the source.
inline void keep_inside(int64_t &u0, int64_t &du, int64_t n, int64_t limit)
{
    int64_t u1 = u0 + du * n;
    if (u0 >= 0 && u0 < limit && u1 >= 0 && u1 < limit) return;
    u0 = std::clamp<int64_t>(u0, 0, limit - 1);
    u1 = std::clamp<int64_t>(u1, 0, limit - 1);
    du = (u1 - u0) / n;
}

// One row of the shape inside the clip: n + 1 pixels from column xl, the
// source walked from (u0, v0) by (du, dv), 16.16.
struct row_span {
    int64_t xl, n, u0, v0, du, dv;
};

// False when the row draws nothing.
inline __attribute__((always_inline)) bool span_of(const chain &left, const chain &right, int64_t x1,
                                                   int64_t x2, int64_t ulimit, int64_t vlimit, row_span *s)
{
    edge l = left.current(), r = right.current();
    int64_t xl = l.x, xr = r.x;
    float uL = l.u, vL = l.v, uR = r.u, vR = r.v;
    if (x1 > xl && xr > xl) {
        float k = (float)(x1 - xl), n = (float)(xr - xl);
        uL += k * ((uR - uL) / n);
        vL += k * ((vR - vL) / n);
        xl = x1;
    }
    if (xr > x2 && xr > xl) {
        float k = (float)(xr - x2), n = (float)(xr - xl);
        uR -= k * ((uR - uL) / n);
        vR -= k * ((vR - vL) / n);
        xr = x2;
    }
    int64_t n = xr - xl;
    if (n <= 0) return false;
    float fn = (float)n;
    int64_t u0 = (int64_t)(uL * 65536.0f), v0 = (int64_t)(vL * 65536.0f);
    int64_t du = (int64_t)((uR - uL) / fn * 65536.0f), dv = (int64_t)((vR - vL) / fn * 65536.0f);
    keep_inside(u0, du, n, ulimit);
    keep_inside(v0, dv, n, vlimit);
    *s = {xl, n, u0, v0, du, dv};
    return true;
}

} // namespace

void gr_rotated_blit(BITMAP *dest, REGION *clip, int x, int y, int flags, int angle, int size_x, int size_y,
                     BITMAP *gr)
{
    if (!dest) dest = scrbitmap;
    if (size_x <= 0 || size_y <= 0) return;
    const SPAN_DRAWER *drawer = blit_prepare(dest, gr, flags);
    if (!drawer) return;

    int c[8];
    gr_calculate_corners(gr, x, y, flags, angle, size_x, size_y, c);
    // Plain names, not a structured binding: the row walk's lambda uses them.
    const BLIT_BOUNDS bounds = blit_bounds(dest, clip);
    const int64_t x1 = bounds.x1, y1 = bounds.y1, x2 = bounds.x2, y2 = bounds.y2;

    float w = (float)gr->width, h = (float)gr->height;
    VERTEX v[4] = {{c[0], c[1], 0.5f, 0.5f},
                   {c[2], c[3], w - 0.5f, 0.5f},
                   {c[4], c[5], 0.5f, h - 0.5f},
                   {c[6], c[7], w - 0.5f, h - 0.5f}};
    // Sorted with compare_vertex_y; four entries, by insertion (stable, as
    // the C library's merge sort is).
    for (int i = 1; i < 4; i++)
        for (int j = i; j > 0 && compare_vertex_y(&v[j - 1], &v[j]) > 0; j--)
            std::swap(v[j - 1], v[j]);

    const VERTEX *L, *R;
    if (v[2].x < v[3].x)
        L = &v[2], R = &v[1];
    else
        L = &v[1], R = &v[2];
    chain left(&v[0], L, &v[3], 2);
    chain right = R->x > v[3].x ? chain(&v[0], R, &v[3], 2) : chain(R, &v[3], nullptr, 1);

    // Only the rows inside the clip are visited: each edge's walk starts at
    // the first of them.
    int64_t first = v[0].y / 100, last = v[3].y / 100;
    int64_t row_from = std::max(first, y1), row_to = std::min(last, y2);

    int64_t ulimit = (int64_t)gr->width << 16, vlimit = (int64_t)gr->height << 16;
    // Calls each(row, span) for every row that draws; false when each does.
    auto walk = [&](auto each) {
        left.seek(row_from - first);
        right.seek(row_from - first);
        row_span s;
        for (int64_t row = row_from; row <= row_to; row++, left.advance(), right.advance())
            if (span_of(left, right, x1, x2, ulimit, vlimit, &s) && !each(row, s)) return false;
        return true;
    };

    // Onto its own pixels: a first walk finds the source rectangle the rows
    // read (each span stays between its two ends), which is copied. A stop
    // or a failed copy draws nothing and leaves the graph as it was.
    const BITMAP *src = gr;
    BITMAP view;
    BLIT_READ_COPY copy;
    if (row_from <= row_to && blit_overlaps(dest, gr)) {
        int64_t c0 = INT64_MAX, r0 = INT64_MAX, c1 = -1, r1 = -1;
        bool walked = walk([&](int64_t, const row_span &s) {
            int64_t ua = s.u0 >> 16, ub = (s.u0 + s.du * s.n) >> 16;
            int64_t va = s.v0 >> 16, vb = (s.v0 + s.dv * s.n) >> 16;
            c0 = std::min({c0, ua, ub}), c1 = std::max({c1, ua, ub});
            r0 = std::min({r0, va, vb}), r1 = std::max({r1, va, vb});
            return !work_done();
        });
        if (!walked) return;
        if (c1 >= 0) {
            if (!blit_read_copy(gr, c0, r0, c1, r1, &copy)) return;
            view = *gr;
            view.data = copy.data;
            view.pitch = (uint32_t)copy.pitch;
            src = &view;
        }
    }
    const int64_t ushift = copy.col << 16, vshift = copy.row << 16;

    walk([&](int64_t row, const row_span &s) {
        drawer->span(dest, src, (int)s.xl, (int)row, (int)(s.n + 1), s.u0 - ushift, s.v0 - vshift, s.du,
                     s.dv);
        return true;
    });

    blit_mark_dest(dest);
}
