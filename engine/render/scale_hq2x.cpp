#include "engine/render/scalers.h"

#include <array>
#include <cstdlib>

#include "engine/grbase/grbase.h"

int32_t RGBtoYUV[65536];
int32_t hq2xinited = 0;

namespace
{

// The neighbourhood of a source pixel, numbered
//   1 2 3
//   4 5 6
//   7 8 9
// Each output pixel mixes the centre with up to two neighbours, picked by
// which neighbours differ from the centre. The rules are written for the
// top-left output pixel; the other three use them turned by quarter turns.

// A mix: centre, first and second neighbour weighed, then shifted right.
struct HQ_MIX {
    uint8_t center, first, second, shift;
    uint8_t pos_first, pos_second;
};

// A rule: when the two neighbours at cond_a and cond_b differ the first
// mix, else the second; cond_a 0 always takes the second.
struct HQ_RULE {
    uint8_t cond_a, cond_b;
    HQ_MIX differ, same;
};

enum : uint8_t {
    MIX_0,   // the centre
    MIX_10,  // 3:1 with 1
    MIX_11,  // 3:1 with 4
    MIX_12,  // 3:1 with 2
    MIX_20,  // 2:1:1 with 4 and 2
    MIX_21,  // 2:1:1 with 1 and 2
    MIX_22,  // 2:1:1 with 1 and 4
    MIX_60,  // 5:2:1 with 2 and 4
    MIX_61,  // 5:2:1 with 4 and 2
    MIX_70,  // 6:1:1 with 4 and 2
    MIX_90,  // 2:3:3 with 4 and 2
    MIX_100, // 14:1:1 with 4 and 2
};

constexpr HQ_MIX mixes[] = {
    {1, 0, 0, 0, 5, 5}, {3, 1, 0, 2, 1, 5}, {3, 1, 0, 2, 4, 5}, {3, 1, 0, 2, 2, 5},
    {2, 1, 1, 2, 4, 2}, {2, 1, 1, 2, 1, 2}, {2, 1, 1, 2, 1, 4}, {5, 2, 1, 3, 2, 4},
    {5, 2, 1, 3, 4, 2}, {6, 1, 1, 3, 4, 2}, {2, 3, 3, 3, 4, 2}, {14, 1, 1, 4, 4, 2},
};

struct HQ_CASE {
    uint8_t cond_a, cond_b, differ, same;
};

// The cases of the top-left output pixel.
constexpr HQ_CASE cases[] = {
    {0, 0, MIX_20, MIX_20}, {0, 0, MIX_21, MIX_21}, {0, 0, MIX_22, MIX_22}, {0, 0, MIX_10, MIX_10},
    {0, 0, MIX_11, MIX_11}, {0, 0, MIX_12, MIX_12}, {2, 4, MIX_0, MIX_20},  {2, 4, MIX_0, MIX_90},
    {2, 4, MIX_0, MIX_100}, {2, 4, MIX_10, MIX_20}, {2, 4, MIX_10, MIX_70}, {2, 4, MIX_10, MIX_90},
    {2, 6, MIX_11, MIX_60}, {4, 8, MIX_12, MIX_61},
};

// The case of each pattern of the top-left output pixel; pattern bit 0 is
// set when neighbour 1 differs from the centre, then 2, 3, 4, 6, 7, 8, 9.
// clang-format off
constexpr uint8_t top_left_case[256] = {
    0, 0, 2, 4, 0, 0, 2, 4, 1, 5, 9, 6, 1, 5, 11, 7,
    0, 0, 2, 12, 0, 0, 2, 12, 1, 5, 6, 6, 1, 5, 3, 6,
    0, 0, 2, 4, 0, 0, 2, 4, 1, 5, 11, 7, 1, 5, 10, 8,
    0, 0, 2, 12, 0, 0, 2, 12, 1, 5, 10, 6, 1, 5, 3, 8,
    0, 0, 2, 4, 0, 0, 2, 4, 1, 13, 6, 6, 1, 13, 10, 6,
    0, 0, 2, 4, 0, 0, 2, 4, 1, 5, 10, 6, 1, 5, 10, 6,
    0, 0, 2, 4, 0, 0, 2, 4, 1, 13, 3, 6, 1, 13, 3, 8,
    0, 0, 2, 4, 0, 0, 2, 12, 1, 5, 10, 6, 1, 13, 3, 8,
    0, 0, 2, 4, 0, 0, 2, 4, 1, 5, 9, 6, 1, 5, 11, 7,
    0, 0, 2, 4, 0, 0, 2, 4, 1, 5, 10, 6, 1, 5, 10, 6,
    0, 0, 2, 4, 0, 0, 2, 4, 1, 5, 11, 7, 1, 5, 10, 8,
    0, 0, 2, 4, 0, 0, 2, 4, 1, 5, 10, 7, 1, 5, 3, 8,
    0, 0, 2, 4, 0, 0, 2, 4, 1, 5, 10, 6, 1, 5, 10, 7,
    0, 0, 2, 4, 0, 0, 2, 4, 1, 5, 10, 6, 1, 5, 3, 6,
    0, 0, 2, 4, 0, 0, 2, 4, 1, 5, 10, 6, 1, 5, 3, 8,
    0, 0, 2, 4, 0, 0, 2, 4, 1, 5, 3, 6, 1, 5, 3, 8,
};
// clang-format on

// A quarter turn clockwise of the neighbourhood: the top-left output pixel
// onto the top-right one, and so on round.
constexpr uint8_t turn[10] = {0, 3, 6, 9, 2, 5, 8, 1, 4, 7};
// Pattern bit of each neighbour.
constexpr uint8_t bit_of[10] = {0, 0, 1, 2, 3, 0, 4, 5, 6, 7};
constexpr uint8_t neighbours[8] = {1, 2, 3, 4, 6, 7, 8, 9};

constexpr uint8_t turned(uint8_t pos, int quarters)
{
    for (int i = 0; i < quarters; i++)
        pos = turn[pos];
    return pos;
}

constexpr HQ_MIX turned_mix(const HQ_MIX &m, int quarters)
{
    return {
        m.center, m.first, m.second, m.shift, turned(m.pos_first, quarters), turned(m.pos_second, quarters)};
}

// Output pixel q (0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left):
// its rule for each pattern of the real neighbourhood.
using QUADRANT_RULES = std::array<std::array<HQ_RULE, 256>, 4>;

constexpr QUADRANT_RULES make_rules(void)
{
    QUADRANT_RULES rules{};
    for (int q = 0; q < 4; q++) {
        for (int pattern = 0; pattern < 256; pattern++) {
            // The pattern as the top-left pixel sees it.
            int seen = 0;
            for (uint8_t n : neighbours)
                if (pattern >> bit_of[turned(n, q)] & 1) seen |= 1 << bit_of[n];
            const HQ_CASE &c = cases[top_left_case[seen]];
            rules[q][pattern] = {c.cond_a ? turned(c.cond_a, q) : (uint8_t)0,
                                 c.cond_b ? turned(c.cond_b, q) : (uint8_t)0, turned_mix(mixes[c.differ], q),
                                 turned_mix(mixes[c.same], q)};
        }
    }
    return rules;
}

constexpr QUADRANT_RULES rules = make_rules();

// Channel masks the table was made with; the mixes use them too.
uint32_t yuv_r = 0, yuv_g = 0, yuv_b = 0;

constexpr PIXEL_FORMAT format565 = {nullptr, 16, 2, 3, 2, 3, 0, 11, 5, 0, 0, 0xF800, 0x07E0, 0x001F, 0};

const PIXEL_FORMAT *yuv_format(void)
{
    if (sys_pixel_format && sys_pixel_format->bytes_per_pixel == 2) return sys_pixel_format;
    return &format565;
}

void make_yuv_table(const PIXEL_FORMAT *f)
{
    for (int i = 0; i < 65536; i++) {
        uint32_t p = (uint32_t)i;
        int r = (int)(((p & f->Rmask) >> f->Rshift) << f->Rloss);
        int g = (int)(((p & f->Gmask) >> f->Gshift) << f->Gloss);
        int b = (int)(((p & f->Bmask) >> f->Bshift) << f->Bloss);
        int y = (r + g + b) >> 2;
        int u = 128 + ((r - b) >> 2);
        int v = 128 + ((2 * g - r - b) >> 3);
        RGBtoYUV[i] = (y << 16) | (u << 8) | v;
    }
    yuv_r = f->Rmask;
    yuv_g = f->Gmask;
    yuv_b = f->Bmask;
    hq2xinited = 1;
}

bool yuv_differ(int32_t a, int32_t b)
{
    return std::abs((a >> 16) - (b >> 16)) > 48 || std::abs(((a >> 8) & 0xFF) - ((b >> 8) & 0xFF)) > 7 ||
           std::abs((a & 0xFF) - (b & 0xFF)) > 6;
}

bool differ(uint16_t a, uint16_t b)
{
    return a != b && yuv_differ(RGBtoYUV[a], RGBtoYUV[b]);
}

uint16_t mix(const HQ_MIX &m, const uint16_t *w)
{
    uint32_t c = w[5], p = w[m.pos_first], s = w[m.pos_second];
    uint32_t rb = yuv_r | yuv_b;
    uint32_t g =
        (((c & yuv_g) * m.center + (p & yuv_g) * m.first + (s & yuv_g) * m.second) >> m.shift) & yuv_g;
    uint32_t r = (((c & rb) * m.center + (p & rb) * m.first + (s & rb) * m.second) >> m.shift) & rb;
    return (uint16_t)(g | r);
}

// One source pixel: w holds its neighbourhood at indexes 1 to 9; writes the
// 2 x 2 block at out0 (upper row) and out1 (lower row).
void hq2x_main(const uint16_t *w, uint16_t *out0, uint16_t *out1)
{
    int32_t center = RGBtoYUV[w[5]];
    int pattern = 0;
    for (uint8_t n : neighbours)
        if (w[n] != w[5] && yuv_differ(center, RGBtoYUV[w[n]])) pattern |= 1 << bit_of[n];
    uint16_t *out[4] = {out0, out0 + 1, out1 + 1, out1};
    for (int q = 0; q < 4; q++) {
        const HQ_RULE &r = rules[q][pattern];
        bool d = r.cond_a && differ(w[r.cond_a], w[r.cond_b]);
        *out[q] = mix(d ? r.differ : r.same, w);
    }
}

} // namespace

void hq2x(const uint8_t *src, uint32_t src_pitch, uint8_t *dst, uint32_t dst_pitch, int width, int height)
{
    if (width <= 0 || height <= 0) return;
    const PIXEL_FORMAT *f = yuv_format();
    if (!hq2xinited || f->Rmask != yuv_r || f->Gmask != yuv_g || f->Bmask != yuv_b) make_yuv_table(f);

    for (int y = 0; y < height; y++) {
        const uint16_t *rows[3];
        for (int i = 0; i < 3; i++) {
            int sy = y - 1 + i;
            rows[i] = sy >= 0 && sy < height ? (const uint16_t *)(src + (size_t)sy * src_pitch) : nullptr;
        }
        uint16_t *out0 = (uint16_t *)(dst + (size_t)(2 * y) * dst_pitch);
        uint16_t *out1 = (uint16_t *)((uint8_t *)out0 + dst_pitch);
        for (int x = 0; x < width; x++) {
            // Outside the picture the neighbours are black.
            uint16_t w[10];
            w[0] = 0;
            for (int i = 0; i < 3; i++)
                for (int j = 0; j < 3; j++) {
                    int sx = x - 1 + j;
                    w[1 + 3 * i + j] = rows[i] && sx >= 0 && sx < width ? rows[i][sx] : 0;
                }
            hq2x_main(w, out0 + 2 * x, out1 + 2 * x);
        }
    }
}
