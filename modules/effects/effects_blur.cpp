// Box blurs and the 3 x 3 convolution.
#include <cstdlib>
#include <memory>
#include <new>

#include "modules/effects/effects_internal.h"
#include "runtime/work.h"

namespace
{

struct sum {
    int64_t r = 0, g = 0, b = 0, n = 0;
    void add(const RGBA &c)
    {
        r += c.r, g += c.g, b += c.b, n++;
    }
};

// The average of the pixel and its block of the given radius inside the
// graph (the pixel counted twice).
uint32_t block_average(const BITMAP *map, int64_t x, int64_t y, int radius, uint32_t p)
{
    RGBA self = fx_unpack(map, p);
    sum s;
    s.add(self);
    for (int64_t j = y - radius; j <= y + radius; j++)
        for (int64_t i = x - radius; i <= x + radius; i++)
            if (i >= 0 && j >= 0 && i < map->width && j < map->height) s.add(fx_unpack(map, fx_get_pixel(map, i, j)));
    return fx_pack(map, (int)(s.r / s.n), (int)(s.g / s.n), (int)(s.b / s.n), self.a);
}

// The neighbour before or after a pixel on one axis: the other side at the
// edge, the pixel itself on a side of one pixel.
int64_t before(int64_t v, uint32_t size)
{
    if (v > 0) return v - 1;
    return size > 1 ? 1 : 0;
}

} // namespace

int32_t effects_blur(int32_t library, int32_t code, uint8_t mode)
{
    BITMAP *map = effects_graph(library, code);
    if (!map) return 0;
    if (mode > 3) return 1;
    uint32_t w = map->width, h = map->height;
    // The pixels come in as the work goes: a buffer left unfilled.
    std::unique_ptr<uint32_t[]> out;
    if (mode == 3) {
        out.reset(new (std::nothrow) uint32_t[(size_t)w * h]);
        if (!out) return 0;
    }
    // Units of one pixel: the pixels it reads.
    const int32_t units = mode == 0 ? 3 : (mode == 1 ? 10 : 26);
    for (uint32_t x = 0; x < w; x++)
        for (uint32_t y = 0; y < h; y++) {
            if (work_done(units)) return 0;
            uint32_t p = fx_get_pixel(map, x, y);
            if (mode == 3) out[(size_t)y * w + x] = p;
            if (!p) continue;
            if (mode == 0) {
                RGBA self = fx_unpack(map, p);
                sum s;
                s.add(self);
                s.add(fx_unpack(map, fx_get_pixel(map, before(x, w), y)));
                s.add(fx_unpack(map, fx_get_pixel(map, x, before(y, h))));
                fx_put_pixel(map, x, y, fx_pack(map, (int)(s.r / 3), (int)(s.g / 3), (int)(s.b / 3), self.a));
            } else if (mode == 3) {
                out[(size_t)y * w + x] = block_average(map, x, y, 2, p);
            } else {
                fx_put_pixel(map, x, y, block_average(map, x, y, mode == 1 ? 1 : 2, p));
            }
        }
    if (mode == 3)
        for (uint32_t y = 0; y < h; y++)
            for (uint32_t x = 0; x < w; x++) {
                if (work_done()) return 0;
                fx_put_pixel(map, x, y, out[(size_t)y * w + x]);
            }
    return 1;
}

namespace
{

int64_t clamp_to(int64_t v, uint32_t size)
{
    return v < 0 ? 0 : (v >= size ? size - 1 : v);
}

int channel(float v)
{
    if (!(v > 0.0f)) return 0;
    return v >= 255.0f ? 255 : (int)v;
}

} // namespace

int32_t effects_filter(int32_t library, int32_t code, const int32_t *kernel)
{
    BITMAP *map = effects_graph(library, code);
    // No kernel or a divisor of 0 changes nothing.
    if (!map || !kernel || kernel[9] == 0) return 0;
    float divisor = (float)kernel[9];
    uint32_t w = map->width, h = map->height;
    std::unique_ptr<uint32_t[]> out(new (std::nothrow) uint32_t[(size_t)w * h]);
    if (!out) return 0;
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            if (work_done(10)) return 0;
            uint32_t p = fx_get_pixel(map, x, y);
            out[(size_t)y * w + x] = p;
            if (!p) continue;
            float sr = 0, sg = 0, sb = 0;
            for (int row = 0; row < 3; row++) {
                int64_t ny = clamp_to((int64_t)y + row - 1, h);
                RGBA last{0, 0, 0, 0}; // the nearest pixel to the left that is not 0
                for (int col = 0; col < 3; col++) {
                    int64_t nx = clamp_to((int64_t)x + col - 1, w);
                    uint32_t v = fx_get_pixel(map, nx, ny);
                    if (v) last = fx_unpack(map, v);
                    int64_t k = kernel[row * 3 + col];
                    sr += (float)(last.r * k);
                    sg += (float)(last.g * k);
                    sb += (float)(last.b * k);
                }
            }
            int r = channel(sr / divisor), g = channel(sg / divisor), b = channel(sb / divisor);
            out[(size_t)y * w + x] = r || g || b ? fx_pack(map, r, g, b, fx_unpack(map, p).a) : 0;
        }
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            if (work_done()) return 0;
            fx_put_pixel(map, x, y, out[(size_t)y * w + x]);
        }
    return 1;
}
