// Box blurs and the 3 x 3 convolution. The blurs in place go column by
// column (x outer, y inner) and read neighbours already blurred; their
// block blurs keep a sum of each row's span of columns and a running window
// sum down the column, corrected whenever a pixel is rewritten. Mode 3 and
// the convolution read the graph as it was, row by row.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

#include "modules/effects/effects_internal.h"
#include "runtime/work.h"

namespace
{

// The rows of a graph, read once: stores of pixels may alias the graph.
struct rows_of {
    uint8_t *data;
    size_t pitch;
    explicit rows_of(const BITMAP *map) : data(map->data), pitch(map->pitch) {}
    uint8_t *operator()(uint32_t y) const { return data + (size_t)y * pitch; }
};

// Mode 0: the pixel, the one to its left and the one above, in place (at
// x = 0 the pixel at x = 1, at y = 0 the one at y = 1, not yet blurred; on
// a side of one pixel the pixel itself).
template <class P> bool blur_left_up(BITMAP *map)
{
    uint32_t w = map->width, h = map->height;
    rows_of row_at(map);
    for (uint32_t x = 0; x < w; x++) {
        uint32_t left = x > 0 ? x - 1 : (w > 1 ? 1 : 0);
        chans up = P::split(fx_load<P>(row_at(h > 1 ? 1 : 0), x));
        bool wrote = false;
        // Units of a pixel: the pixels it reads.
        bool on = fx_spans(0, h, 3, [&](uint32_t y0, uint32_t y1) {
            for (uint32_t y = y0; y < y1; y++) {
                uint8_t *row = row_at(y);
                uint32_t p = fx_load<P>(row, x);
                chans now = 0;
                if (p) {
                    chans s = P::split(p) + P::split(fx_load<P>(row, left)) + up;
                    uint32_t v = P::join(chan_red(s) / 3, chan_green(s) / 3, chan_blue(s) / 3, P::alpha(p));
                    fx_store<P>(row, x, v);
                    now = P::split(v);
                    wrote = true;
                }
                up = now;
            }
        });
        if (wrote) map->modified = 2;
        if (!on) return false;
    }
    return true;
}

// n / d for n below 2^16 and d from 2 to 26: (n * reciprocal(d)) >> 32.
uint32_t reciprocal(uint32_t d)
{
    return (uint32_t)((uint64_t(1) << 32) / d + 1);
}
uint32_t divided(uint32_t n, uint32_t reciprocal)
{
    return (uint32_t)(((uint64_t)n * reciprocal) >> 32);
}

// The average of the pixel and its block of radius R inside the graph, in
// place.
template <class P, int R> bool blur_block(BITMAP *map)
{
    uint32_t w = map->width, h = map->height;
    rows_of row_at(map);
    // Units of a pixel: the pixels of its block and itself, one of them
    // counted where the next column's spans are made.
    constexpr int32_t units = (2 * R + 1) * (2 * R + 1);
    // sums[y]: the row's pixels in columns x - R to x + R as they are now;
    // R zero rows before the first and R + 1 after the last.
    std::unique_ptr<chans[]> rows(new (std::nothrow) chans[(size_t)h + 2 * R + 1]());
    // by[y]: the reciprocal of the count of the block at row y.
    std::unique_ptr<uint32_t[]> by(new (std::nothrow) uint32_t[h]);
    if (!rows || !by) return false;
    chans *sums = rows.get() + R;
    bool on = fx_spans(0, h, 1, [&](uint32_t y0, uint32_t y1) {
        for (uint32_t y = y0; y < y1; y++) {
            const uint8_t *row = row_at(y);
            for (uint32_t c = 0; c <= std::min<uint32_t>(w - 1, R); c++)
                sums[y] += P::split(fx_load<P>(row, c));
        }
    });
    if (!on) return false;
    uint32_t span_of = 0;
    for (uint32_t x = 0; x < w; x++) {
        uint32_t across = std::min<uint32_t>(w - 1, x + R) - (x > R ? x - R : 0) + 1;
        if (across != span_of) {
            span_of = across;
            on = fx_spans(0, h, 1, [&](uint32_t y0, uint32_t y1) {
                for (uint32_t y = y0; y < y1; y++)
                    by[y] = reciprocal(1 + across * (std::min<uint32_t>(h - 1, y + R) - (y > R ? y - R : 0) + 1));
            });
            if (!on) return false;
        }
        chans window = 0;
        for (uint32_t j = 0; j <= std::min<uint32_t>(h - 1, R); j++)
            window += sums[j];
        bool wrote = false;
        on = fx_spans(0, h, units, [&](uint32_t y0, uint32_t y1) {
            for (uint32_t y = y0; y < y1; y++) {
                uint8_t *row = row_at(y);
                uint32_t p = fx_load<P>(row, x);
                if (p) {
                    chans self = P::split(p), s = window + self;
                    uint32_t m = by[y];
                    uint32_t v = P::join(divided(chan_red(s), m), divided(chan_green(s), m), divided(chan_blue(s), m),
                                P::alpha(p));
                    fx_store<P>(row, x, v);
                    chans change = P::split(v) - self;
                    sums[y] += change;
                    window += change;
                    wrote = true;
                }
                window += sums[(ptrdiff_t)y + R + 1] - sums[(ptrdiff_t)y - R];
            }
        });
        if (wrote) map->modified = 2;
        if (!on) return false;
        if (x + 1 == w) break;
        // The next column's spans: column x - R leaves, x + R + 1 comes.
        bool leaves = x >= R, comes = x + R + 1 < w;
        on = fx_spans(0, h, 1, [&](uint32_t y0, uint32_t y1) {
            for (uint32_t y = y0; y < y1; y++) {
                const uint8_t *row = row_at(y);
                if (comes) sums[y] += P::split(fx_load<P>(row, x + R + 1));
                if (leaves) sums[y] -= P::split(fx_load<P>(row, x - R));
            }
        });
        if (!on) return false;
    }
    return true;
}

// Row y of the graph from w pixels.
template <class P> bool copy_row(BITMAP *map, uint32_t y, const uint32_t *from)
{
    uint8_t *row = rows_of(map)(y);
    map->modified = 2;
    return fx_spans(0, map->width, 1, [&](uint32_t x0, uint32_t x1) {
        for (uint32_t x = x0; x < x1; x++)
            fx_store<P>(row, x, from[x]);
    });
}

// Mode 3: the average of the pixel and its block of radius 2 inside the
// graph, all read from the graph as it was. Row by row, with column sums
// moved down a row at a time and R + 2 result rows: row y goes back once it
// has left the column sums, as row y + R + 1 is made.
template <class P> bool blur_spread(BITMAP *map)
{
    constexpr uint32_t R = 2, KEPT = R + 2;
    uint32_t w = map->width, h = map->height;
    rows_of row_at(map);
    // down[x]: the sum of column x over the block's rows.
    std::unique_ptr<chans[]> down(new (std::nothrow) chans[w]());
    std::unique_ptr<uint32_t[]> out(new (std::nothrow) uint32_t[(size_t)w * KEPT]);
    if (!down || !out) return false;
    for (uint32_t y = 0; y < h; y++) {
        uint32_t top = y > R ? y - R : 0, bottom = std::min<uint32_t>(h - 1, y + R);
        // by[n]: the reciprocal of the count of a block n columns across.
        uint32_t by[2 * R + 2];
        for (uint32_t n = 1; n <= 2 * R + 1; n++)
            by[n] = reciprocal(1 + n * (bottom - top + 1));
        // The first row sums its block; then row y + R comes and row
        // y - R - 1 leaves. Units of a pixel: the pixels of its column in
        // the block.
        const uint8_t *comes = y > 0 && y + R < h ? row_at(y + R) : nullptr;
        const uint8_t *leaves = y > R ? row_at(y - R - 1) : nullptr;
        bool on = fx_spans(0, w, (int32_t)(bottom - top + 1), [&](uint32_t x0, uint32_t x1) {
            for (uint32_t j = top; y == 0 && j <= bottom; j++) {
                const uint8_t *row = row_at(j);
                for (uint32_t x = x0; x < x1; x++)
                    down[x] += P::split(fx_load<P>(row, x));
            }
            if (comes)
                for (uint32_t x = x0; x < x1; x++)
                    down[x] += P::split(fx_load<P>(comes, x));
            if (leaves)
                for (uint32_t x = x0; x < x1; x++)
                    down[x] -= P::split(fx_load<P>(leaves, x));
        });
        if (!on) return false;
        uint32_t *to = out.get() + (size_t)(y % KEPT) * w;
        const uint8_t *self = row_at(y);
        chans window = 0;
        for (uint32_t c = 0; c <= std::min<uint32_t>(w - 1, R); c++)
            window += down[c];
        on = fx_spans(0, w, 1, [&](uint32_t x0, uint32_t x1) {
            for (uint32_t x = x0; x < x1; x++) {
                uint32_t p = fx_load<P>(self, x), v = 0;
                if (p) {
                    chans s = window + P::split(p);
                    uint32_t m = by[std::min<uint32_t>(w - 1, x + R) - (x > R ? x - R : 0) + 1];
                    v = P::join(divided(chan_red(s), m), divided(chan_green(s), m), divided(chan_blue(s), m),
                                P::alpha(p));
                }
                to[x] = v;
                if (x + R + 1 < w) window += down[x + R + 1];
                if (x >= R) window -= down[x - R];
            }
        });
        if (!on) return false;
        if (y > R && !copy_row<P>(map, y - R - 1, out.get() + (size_t)((y - R - 1) % KEPT) * w)) return false;
    }
    for (uint32_t y = h > R + 1 ? h - R - 1 : 0; y < h; y++)
        if (!copy_row<P>(map, y, out.get() + (size_t)(y % KEPT) * w)) return false;
    return true;
}

template <class P> int32_t blur_graph(BITMAP *map, uint8_t mode)
{
    if (mode == 0) return blur_left_up<P>(map);
    if (mode == 1) return blur_block<P, 1>(map);
    if (mode == 2) return blur_block<P, 2>(map);
    return blur_spread<P>(map);
}

} // namespace

int32_t effects_blur(int32_t library, int32_t code, uint8_t mode)
{
    BITMAP *map = effects_graph(library, code);
    if (!map) return 0;
    if (mode > 3) return 1;
    return map->format->depth == 16 ? blur_graph<px16>(map, mode) : blur_graph<px32>(map, mode);
}

namespace
{

// How the sums are made. The float sums of the products, in the block's
// order; when no sum can leave the integers a float holds exactly (below
// 2^24) they equal the integer sums in any order; and when no channel's
// sum of the positive or of the negative products reaches 2^16, those go
// three channels at a time.
enum sums_kind { FLOAT_SUMS, INTEGER_SUMS, PACKED_SUMS };

// The kernel as the sums take it: each weight's product with each channel
// value as a float, the weights, their positive and negative parts, and
// the divisor as a float.
struct weights {
    float product[9][256];
    int32_t weight[9];
    uint64_t plus[9], minus[9];
    float divisor;
};

// The block's three rows of three neighbours (a neighbour that is 0 already
// replaced by the nearest one to its left that is not, or black): the
// pixel's channels; 0 when all three are 0.
template <class P, sums_kind SUMS>
[[gnu::always_inline]] inline uint32_t convolve(const weights &k, const chans (&e)[9], uint32_t p)
{
    float sr = 0, sg = 0, sb = 0;
    if (SUMS == PACKED_SUMS) {
        chans plus = 0, minus = 0;
#pragma GCC unroll 9
        for (int i = 0; i < 9; i++)
            plus += e[i] * k.plus[i], minus += e[i] * k.minus[i];
        sr = (float)((int32_t)chan_red(plus) - (int32_t)chan_red(minus));
        sg = (float)((int32_t)chan_green(plus) - (int32_t)chan_green(minus));
        sb = (float)((int32_t)chan_blue(plus) - (int32_t)chan_blue(minus));
    } else if (SUMS == INTEGER_SUMS) {
        int32_t ir = 0, ig = 0, ib = 0;
#pragma GCC unroll 9
        for (int i = 0; i < 9; i++) {
            int32_t w = k.weight[i];
            ir += (int32_t)chan_red(e[i]) * w, ig += (int32_t)chan_green(e[i]) * w, ib += (int32_t)chan_blue(e[i]) * w;
        }
        sr = (float)ir, sg = (float)ig, sb = (float)ib;
    } else {
#pragma GCC unroll 9
        for (int i = 0; i < 9; i++) {
            const float *t = k.product[i];
            sr += t[chan_red(e[i])];
            sg += t[chan_green(e[i])];
            sb += t[chan_blue(e[i])];
        }
    }
    int r = fx_channel(sr / k.divisor), g = fx_channel(sg / k.divisor), b = fx_channel(sb / k.divisor);
    return r || g || b ? P::join(r, g, b, P::alpha(p)) : 0;
}

// One block row read with its columns clamped to the graph.
template <class P> void clamped_row(const uint8_t *row, int64_t x, uint32_t w, chans *e)
{
    chans last = 0;
    for (int c = 0; c < 3; c++) {
        int64_t nx = std::clamp<int64_t>(x + c - 1, 0, (int64_t)w - 1);
        uint32_t v = fx_load<P>(row, (size_t)nx);
        if (v) last = P::split(v);
        e[c] = last;
    }
}

// Row y of the result into out; false when stopped.
template <class P, sums_kind SUMS> bool filter_row(BITMAP *map, const weights &k, uint32_t y, uint32_t *out)
{
    uint32_t w = map->width, h = map->height;
    rows_of row_at(map);
    const uint8_t *rows[3] = {row_at(y ? y - 1 : 0), row_at(y), row_at(y + 1 < h ? y + 1 : y)};
    const uint8_t *self = rows[1];
    chans e[9];
    // The edge columns with their clamps; then the inside, where each
    // block row slides one pixel: its middle becomes its left, its right
    // its middle.
    if (work_done(10 * (int32_t)std::min(w, 2u))) return false;
    for (uint32_t x : {0u, w - 1}) {
        uint32_t p = fx_load<P>(self, x);
        if (p) {
            for (int i = 0; i < 3; i++)
                clamped_row<P>(rows[i], x, w, e + 3 * i);
            p = convolve<P, SUMS>(k, e, p);
        }
        out[x] = p;
    }
    if (w < 3) return true;
    // Per block row: the channels of the pixels at x - 1 and x, and whether
    // the one at x is 0.
    chans left[3], mid[3];
    bool mid_set[3];
    for (int i = 0; i < 3; i++) {
        left[i] = P::split(fx_load<P>(rows[i], 0));
        uint32_t v = fx_load<P>(rows[i], 1);
        mid[i] = P::split(v);
        mid_set[i] = v != 0;
    }
    // Units of a pixel: the pixels it reads and itself.
    return fx_spans(1, w - 1, 10, [&](uint32_t x0, uint32_t x1) {
        for (uint32_t x = x0; x < x1; x++) {
#pragma GCC unroll 3
            for (int i = 0; i < 3; i++) {
                uint32_t v = fx_load<P>(rows[i], x + 1);
                chans right = P::split(v);
                e[3 * i] = left[i];
                e[3 * i + 1] = mid_set[i] ? mid[i] : left[i];
                e[3 * i + 2] = v ? right : e[3 * i + 1];
                left[i] = mid[i], mid[i] = right, mid_set[i] = v != 0;
            }
            uint32_t p = fx_load<P>(self, x);
            out[x] = p ? convolve<P, SUMS>(k, e, p) : 0;
        }
    });
}

template <class P> int32_t filter_graph(BITMAP *map, const int32_t *kernel)
{
    uint32_t w = map->width, h = map->height;
    std::unique_ptr<weights> k(new (std::nothrow) weights);
    // Two result rows: row y goes back once row y + 1, the last to read it,
    // is made (a result of the whole graph would be as large as the graph,
    // and freeing it one long step).
    std::unique_ptr<uint32_t[]> out(new (std::nothrow) uint32_t[(size_t)w * 2]);
    if (!k || !out) return 0;
    int64_t reach = 0;
    for (int i = 0; i < 9; i++) {
        int64_t weight = kernel[i];
        for (int v = 0; v < 256; v++)
            k->product[i][v] = (float)(v * weight);
        k->weight[i] = kernel[i];
        k->plus[i] = weight > 0 ? (uint64_t)weight : 0;
        k->minus[i] = weight < 0 ? (uint64_t)-weight : 0;
        reach += 255 * std::abs(weight);
    }
    k->divisor = (float)kernel[9];
    bool (*row_of)(BITMAP *, const weights &, uint32_t, uint32_t *) =
        reach < (1 << 16) ? filter_row<P, PACKED_SUMS>
                          : (reach < (1 << 24) ? filter_row<P, INTEGER_SUMS> : filter_row<P, FLOAT_SUMS>);
    for (uint32_t y = 0; y < h; y++) {
        if (!row_of(map, *k, y, out.get() + (size_t)(y & 1) * w)) return 0;
        if (y > 0 && !copy_row<P>(map, y - 1, out.get() + (size_t)((y - 1) & 1) * w)) return 0;
    }
    return h == 0 || copy_row<P>(map, h - 1, out.get() + (size_t)((h - 1) & 1) * w);
}

} // namespace

int32_t effects_filter(int32_t library, int32_t code, const int32_t *kernel)
{
    BITMAP *map = effects_graph(library, code);
    // No kernel or a divisor of 0 changes nothing.
    if (!map || !kernel || kernel[9] == 0) return 0;
    return map->format->depth == 16 ? filter_graph<px16>(map, kernel) : filter_graph<px32>(map, kernel);
}
