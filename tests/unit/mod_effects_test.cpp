// mod_effects: exact values of single pixels, refused graphs and kernels,
// blurs of one-pixel-wide graphs, every effect on a small picture compared
// with golden images, and every effect on random graphs compared with a
// plain per-pixel loop. QNL_UPDATE_GOLDEN=1 rewrites
// tests/golden/effects_*.png.
#include "modules/effects/effects.h"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "runtime/alloc.h"
#include "runtime/host_services.h"
#include "tests/support/golden.h"
#include "tests/support/module_rows.h"

namespace
{

// The effects as a plain loop over the pixels through the colour packing,
// one pixel at a time: what the module's own loops must give byte for byte.
namespace pixel_loop
{

struct RGBA {
    int r, g, b, a;
};

// Coordinates are signed 64-bit so that a neighbour left of or above the graph is a plain negative
// number, not a wrapped one. Outside the graph the result is all ones. The value is copied out
// with memcpy, which needs no alignment and no cast of the byte pointer.
uint32_t get(const BITMAP *map, int64_t x, int64_t y)
{
    if (x < 0 || y < 0 || x >= map->width || y >= map->height) return 0xFFFFFFFFu;
    const uint8_t *row = map->data + (size_t)y * map->pitch;
    if (map->format->depth == 16) {
        uint16_t v;
        memcpy(&v, row + (size_t)x * 2, 2);
        return v;
    }
    uint32_t v;
    memcpy(&v, row + (size_t)x * 4, 4);
    return v;
}

// Writes outside are dropped. Each write inside sets modified to 2, even when the value is the
// same, so the flag tells whether an effect has written at all; the comparison at the end relies
// on that.
void put(BITMAP *map, int64_t x, int64_t y, uint32_t value)
{
    if (x < 0 || y < 0 || x >= map->width || y >= map->height) return;
    uint8_t *row = map->data + (size_t)y * map->pitch;
    if (map->format->depth == 16) {
        uint16_t v = (uint16_t)value;
        memcpy(row + (size_t)x * 2, &v, 2);
    } else {
        memcpy(row + (size_t)x * 4, &value, 4);
    }
    map->modified = 2;
}

RGBA unpack(const BITMAP *map, uint32_t pixel)
{
    // Starts as opaque black, so a channel that the call leaves alone still has a defined value.
    RGBA c{0, 0, 0, 255};
    gr_get_rgba_depth(map->format->depth, pixel, &c.r, &c.g, &c.b, &c.a);
    return c;
}

uint32_t pack(const BITMAP *map, int r, int g, int b, int a)
{
    return gr_rgba_depth(map->format->depth, r, g, b, a);
}

// Summed in double and then cut, not rounded: pure red gives 76.5 and so 76, pure green 150.45 and
// so 150.
int luminance(const RGBA &c)
{
    return (int)(c.r * 0.3 + c.g * 0.59 + c.b * 0.11);
}

// The negated test sends NaN to 0 along with zero and negative values. The upper bound is checked
// before the conversion, since turning an infinity or a huge float into an int is undefined.
// Fractions are cut: 127.5 becomes 127.
int channel(float v)
{
    if (!(v > 0.0f)) return 0;
    return v >= 255.0f ? 255 : (int)v;
}

// Hands f the channels of each pixel that has some colour and stores what it returns. Pixels of
// value 0 are skipped as transparent, and pixels whose three channels are all 0 are skipped as
// well, so opaque black keeps its value and alpha.
template <class F> void each_coloured(BITMAP *map, F f)
{
    for (uint32_t y = 0; y < map->height; y++)
        for (uint32_t x = 0; x < map->width; x++) {
            uint32_t p = get(map, x, y);
            if (!p) continue;
            RGBA c = unpack(map, p);
            if (!c.r && !c.g && !c.b) continue;
            put(map, x, y, f(c));
        }
}

int32_t grayscale(BITMAP *map, uint8_t method)
{
    if (method > 6) return 1;
    // Bit 1 stands for red, 2 for green and 4 for blue. Method 0 gives 7, grey in all three;
    // method 5 gives 5, which puts the grey into red and blue and sets green to 0.
    static const uint8_t channels[7] = {7, 1, 2, 4, 3, 5, 6};
    uint8_t m = channels[method];
    each_coloured(map, [&](const RGBA &c) {
        int l = luminance(c);
        return pack(map, m & 1 ? l : 0, m & 2 ? l : 0, m & 4 ? l : 0, c.a);
    });
    return 1;
}

// The factors scale the pixel's grey value, not its own channels, so the result is a tint: white
// with a green factor of 0.5 gives 127 in green.
int32_t rgbscale(BITMAP *map, float r, float g, float b)
{
    each_coloured(map, [&](const RGBA &c) {
        float l = (float)luminance(c);
        return pack(map, channel(r * l), channel(g * l), channel(l * b), c.a);
    });
    return 1;
}

struct sum {
    int64_t r = 0, g = 0, b = 0, n = 0;
    void add(const RGBA &c) { r += c.r, g += c.g, b += c.b, n++; }
};

// Averages the square of the given radius, cut off at the edges. The pixel itself is added before
// the loop and again within it, so it weighs double: away from the edges radius 1 divides by 10,
// in a corner by 5. Transparent neighbours are counted as well and pull the average towards black.
// The alpha is the pixel's own.
uint32_t block_average(const BITMAP *map, int64_t x, int64_t y, int radius, uint32_t p)
{
    RGBA self = unpack(map, p);
    sum s;
    s.add(self);
    for (int64_t j = y - radius; j <= y + radius; j++)
        for (int64_t i = x - radius; i <= x + radius; i++)
            if (i >= 0 && j >= 0 && i < map->width && j < map->height) s.add(unpack(map, get(map, i, j)));
    return pack(map, (int)(s.r / s.n), (int)(s.g / s.n), (int)(s.b / s.n), self.a);
}

// The preceding row or column; for the first one it is the second, and in a graph one pixel across
// the pixel itself. The result therefore lies inside the graph.
int64_t before(int64_t v, uint32_t size)
{
    if (v > 0) return v - 1;
    return size > 1 ? 1 : 0;
}

// Modes 0 to 2 write into the graph as they go, so later pixels average ones that are already
// blurred, and the order, column by column from the top, is part of the result. Mode 3 has the
// radius of mode 2 but reads only original pixels, because its results wait in out until the end.
int32_t blur(BITMAP *map, uint8_t mode)
{
    if (mode > 3) return 1;
    uint32_t w = map->width, h = map->height;
    std::vector<uint32_t> out(mode == 3 ? (size_t)w * h : 0);
    for (uint32_t x = 0; x < w; x++)
        for (uint32_t y = 0; y < h; y++) {
            uint32_t p = get(map, x, y);
            // Stored before the test for transparency, so that a skipped pixel is written back
            // with its old value.
            if (mode == 3) out[(size_t)y * w + x] = p;
            if (!p) continue;
            if (mode == 0) {
                RGBA self = unpack(map, p);
                sum s;
                s.add(self);
                s.add(unpack(map, get(map, before(x, w), y)));
                s.add(unpack(map, get(map, x, before(y, h))));
                // Always a third: at the edges before supplies a substitute, so there are three
                // samples everywhere.
                put(map, x, y, pack(map, (int)(s.r / 3), (int)(s.g / 3), (int)(s.b / 3), self.a));
            } else if (mode == 3) {
                out[(size_t)y * w + x] = block_average(map, x, y, 2, p);
            } else {
                put(map, x, y, block_average(map, x, y, mode == 1 ? 1 : 2, p));
            }
        }
    // Puts every pixel, transparent ones included, so mode 3 marks even a wholly transparent graph
    // as modified.
    if (mode == 3)
        for (uint32_t y = 0; y < h; y++)
            for (uint32_t x = 0; x < w; x++)
                put(map, x, y, out[(size_t)y * w + x]);
    return 1;
}

int64_t clamp_to(int64_t v, uint32_t size)
{
    return v < 0 ? 0 : (v >= size ? size - 1 : v);
}

// Takes ten integers: nine weights row by row, then the divisor. A null kernel or a divisor of 0
// returns 0 before anything is read from or written to the graph. Samples beyond an edge repeat
// the edge pixel.
int32_t filter(BITMAP *map, const int32_t *kernel)
{
    if (!kernel || kernel[9] == 0) return 0;
    float divisor = (float)kernel[9];
    uint32_t w = map->width, h = map->height;
    std::vector<uint32_t> out((size_t)w * h);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            uint32_t p = get(map, x, y);
            out[(size_t)y * w + x] = p;
            if (!p) continue;
            float sr = 0, sg = 0, sb = 0;
            for (int row = 0; row < 3; row++) {
                int64_t ny = clamp_to((int64_t)y + row - 1, h);
                // A transparent neighbour is replaced by the last coloured one to its left in the
                // same row of the kernel. With transparent, red, transparent, the first adds
                // nothing and the third counts as red. Declared inside the row loop, so that
                // colours do not carry over from one row to the next.
                RGBA last{0, 0, 0, 0};
                for (int col = 0; col < 3; col++) {
                    int64_t nx = clamp_to((int64_t)x + col - 1, w);
                    uint32_t v = get(map, nx, ny);
                    if (v) last = unpack(map, v);
                    // The product is formed in 64 bits, since 255 times a large weight overflows
                    // 32. It is rounded to float only when added, so the order of the additions
                    // can change the last digits and has to match the module's.
                    int64_t k = kernel[row * 3 + col];
                    sr += (float)(last.r * k);
                    sg += (float)(last.g * k);
                    sb += (float)(last.b * k);
                }
            }
            int r = channel(sr / divisor), g = channel(sg / divisor), b = channel(sb / divisor);
            // When all three channels come out as 0 the pixel becomes 0, that is transparent,
            // instead of black with its alpha.
            out[(size_t)y * w + x] = r || g || b ? pack(map, r, g, b, unpack(map, p).a) : 0;
        }
    // Written back only after all sums are done, so each sum sees original pixels.
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++)
            put(map, x, y, out[(size_t)y * w + x]);
    return 1;
}

} // namespace pixel_loop

// Files fixture graphs in the system library so that rows can find them by code, and keeps the
// kernels alive for as long as a test may pass them.
class Effects : public graphics_test
{
  protected:
    std::vector<int32_t> filed;
    // The slots in the library are emptied before the base class destroys the graphs; otherwise
    // the library would be left holding pointers to destroyed graphs.
    void TearDown() override
    {
        // The fixture destroys its graphs itself.
        for (int32_t c : filed)
            syslib->maps[c] = nullptr;
        for (int32_t *p : kernels)
            qnl_free(p);
        graphics_test::TearDown();
    }
    // A fixture graph filed in the system library; its code.
    int32_t file(BITMAP *map)
    {
        // The code has to be set before the graph is added, because the graph is filed under it
        // and TearDown clears the slot of that number.
        map->code = bitmap_next_code();
        grlib_add_map(0, map);
        filed.push_back(map->code);
        return map->code;
    }
    static int32_t call(const char *name, const char *sig, std::vector<int32_t> words)
    {
        return call_row(mod_effects_module, name, sig, std::move(words));
    }
    // A 32-bit pixel's red, green, blue and alpha.
    static std::vector<int> rgba(uint32_t v) { return {int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255), int(v >> 24)}; }
    // A kernel of nine weights and a divisor in the script range.
    int32_t kernel(std::vector<int32_t> k)
    {
        // Exactly ten words, so k must not hold more; any left out stay 0. The block comes from
        // the runtime's allocator because the row receives it as a script address, which
        // qnl_ptr_to_sp makes from the pointer.
        int32_t *p = (int32_t *)qnl_calloc(10, 4);
        for (size_t i = 0; i < k.size(); i++)
            p[i] = k[i];
        kernels.push_back(p);
        return (int32_t)qnl_ptr_to_sp(p);
    }
    std::vector<int32_t *> kernels;

    // 12 x 8, 32 bits: a colour ramp, a white bar, a black pixel and a
    // transparent corner.
    BITMAP *picture()
    {
        BITMAP *m = graph(12, 8, 32);
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 12; x++) {
                // The largest values are 11 * 21 = 231 for red, 7 * 32 = 224 for green and 255 for
                // blue, so no channel spills into the next. The lines below override the ramp in
                // turn.
                uint32_t v = 0xFF000000u | (uint32_t)(x * 21) << 16 | (uint32_t)(y * 32) << 8 | (uint32_t)(255 - x * 20);
                if (y == 3 && x > 2 && x < 9) v = 0xFFFFFFFFu;
                if (x == 10 && y == 6) v = 0xFF000000u;
                if (x < 2 && y < 2) v = 0;
                test_put_pixel(m, x, y, v);
            }
        return m;
    }
};

TEST_F(Effects, RowsAndSignatures)
{
    const char *want[][2] = {{"GRAYSCALE", "IIB"}, {"RGBSCALE", "IIFFF"}, {"BLUR", "IIB"}, {"FILTER", "IIP"}};
    for (auto &w : want) {
        const FUNCTION_EXPORT *r = module_row(mod_effects_module, w[0], w[1]);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->type, TYPE_INT);
    }
}

TEST_F(Effects, SinglePixelValues)
{
    const float nan = std::nanf("");
    // The expected values follow from cutting fractions: white scaled by 0.5 is 127.5 and gives
    // 127, green into red and blue is 150.45 and gives 150. Alpha has to come through every row
    // unchanged, which the inputs with 0x40 and 0x80 show.
    const struct {
        const char *what;
        uint32_t in;
        const char *name, *sig;
        std::vector<int32_t> args; // after library and code
        std::vector<int> want;     // red, green, blue, alpha
    } cases[] = {
        {"grey of red", 0x80FF0000, "GRAYSCALE", "IIB", {0}, {76, 76, 76, 128}},
        {"grey of white", 0xFFFFFFFF, "GRAYSCALE", "IIB", {0}, {255, 255, 255, 255}},
        {"grey into red", 0xFFFFFFFF, "GRAYSCALE", "IIB", {1}, {255, 0, 0, 255}},
        {"grey into red and blue", 0xFF00FF00, "GRAYSCALE", "IIB", {5}, {150, 0, 150, 255}},
        {"grey method 7 changes nothing", 0xFF123456, "GRAYSCALE", "IIB", {7}, {0x12, 0x34, 0x56, 255}},
        {"black stays", 0xFF000000, "GRAYSCALE", "IIB", {0}, {0, 0, 0, 255}},
        {"scale white", 0xFFFFFFFF, "RGBSCALE", "IIFFF",
         {float_word(1.0f), float_word(0.5f), float_word(0.0f)}, {255, 127, 0, 255}},
        // Products beyond a channel are cut to it, never spilling into alpha.
        {"scale beyond the channel", 0x40FFFFFF, "RGBSCALE", "IIFFF",
         {float_word(2.0f), float_word(-1.0f), float_word(INFINITY)}, {255, 0, 255, 64}},
        {"scale by NaN", 0x40FFFFFF, "RGBSCALE", "IIFFF",
         {float_word(nan), float_word(1e30f), float_word(-INFINITY)}, {0, 255, 0, 64}},
        {"scale keeps black", 0xFF000000, "RGBSCALE", "IIFFF",
         {float_word(1.0f), float_word(1.0f), float_word(1.0f)}, {0, 0, 0, 255}},
    };
    for (const auto &c : cases) {
        BITMAP *m = graph(1, 1, 32, c.in);
        std::vector<int32_t> words = {0, file(m)};
        words.insert(words.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(call(c.name, c.sig, words), 1) << c.what;
        EXPECT_EQ(rgba(test_get_pixel(m, 0, 0)), c.want) << c.what;
    }
}

TEST_F(Effects, RefusedGraphsAndKernels)
{
    BITMAP *g8 = graph(2, 2, 8, 7);
    int32_t c8 = file(g8);
    // A valid kernel that would keep colours as they are, so that a refusal in the loop can only
    // be due to the graph.
    int32_t one = kernel({0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    const struct {
        const char *name, *sig;
        std::vector<int32_t> extra;
    } rows[] = {{"GRAYSCALE", "IIB", {0}},
                {"RGBSCALE", "IIFFF", {float_word(1), float_word(1), float_word(1)}},
                {"BLUR", "IIB", {1}},
                {"FILTER", "IIP", {one}}};
    for (const auto &r : rows) {
        // One code names an 8-bit graph, the other no graph at all.
        for (int32_t code : {c8, 4999}) {
            std::vector<int32_t> words = {0, code};
            words.insert(words.end(), r.extra.begin(), r.extra.end());
            EXPECT_EQ(call(r.name, r.sig, words), 0) << r.name << " " << code;
        }
        EXPECT_EQ(test_get_pixel(g8, 1, 1), 7u);
    }
    // No kernel, one outside the range, a divisor of 0: refused, unchanged.
    BITMAP *m = graph(2, 2, 32, 0xFF808080);
    int32_t code = file(m);
    for (int32_t k : {0, -8, kernel({1, 1, 1, 1, 1, 1, 1, 1, 1, 0})}) {
        EXPECT_EQ(call("FILTER", "IIP", {0, code, k}), 0) << k;
        EXPECT_EQ(test_get_pixel(m, 1, 1), 0xFF808080u);
    }
}

TEST_F(Effects, FilterKernelsThatKeepTheGraph)
{
    BITMAP *m = picture();
    int32_t code = file(m);
    std::vector<uint8_t> before = test_rgba(m);
    EXPECT_EQ(call("FILTER", "IIP", {0, code, kernel({0, 0, 0, 0, 1, 0, 0, 0, 0, 1})}), 1);
    // All three results 0: the black pixel becomes transparent.
    EXPECT_EQ(test_get_pixel(m, 10, 6), 0u);
    // Puts the black pixel back, the one expected difference, so that the whole picture can be
    // compared exactly.
    test_put_pixel(m, 10, 6, 0xFF000000u);
    EXPECT_EQ(test_rgba(m), before);

    BITMAP *u = graph(5, 4, 32, 0xFF306090);
    int32_t ucode = file(u);
    // Nine equal samples divided by 9 give the same colour: for red 9 * 48 / 9 = 48. The edge
    // pixels also get nine samples because coordinates are clamped.
    EXPECT_EQ(call("FILTER", "IIP", {0, ucode, kernel({1, 1, 1, 1, 1, 1, 1, 1, 1, 9})}), 1);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 5; x++)
            EXPECT_EQ(test_get_pixel(u, x, y), 0xFF306090u);
}

// Graphs of one pixel across: every mode reads only the graph (the
// fixture's pixel blocks are exact, so the sanitizer sees any read past
// them) and a uniform graph stays uniform.
TEST_F(Effects, BlurOnGraphsOnePixelAcross)
{
    const int sizes[][2] = {{1, 5}, {5, 1}, {1, 1}};
    for (auto &s : sizes)
        for (int depth : {16, 32})
            for (uint8_t mode = 0; mode < 4; mode++) {
                // A mid grey in both depths, with fields 8, 16 and 8 in the 16-bit one. A stray
                // sample from elsewhere would be likely to change the average.
                uint32_t fill = depth == 16 ? 0x4208u : 0xFF404040u;
                BITMAP *m = graph(s[0], s[1], depth, fill);
                EXPECT_EQ(call("BLUR", "IIB", {0, file(m), mode}), 1);
                for (int y = 0; y < s[1]; y++)
                    for (int x = 0; x < s[0]; x++)
                        EXPECT_EQ(test_get_pixel(m, x, y), fill)
                            << s[0] << "x" << s[1] << " depth " << depth << " mode " << (int)mode;
            }
}

TEST_F(Effects, GoldenPictures)
{
    const struct {
        const char *name, *row, *sig;
        std::vector<int32_t> args;
        // Tells whether args are the ten words of a kernel, which FILTER takes by address, or
        // arguments passed on as they are.
        bool kernel;
    } cases[] = {
        {"effects_grayscale", "GRAYSCALE", "IIB", {0}, false},
        {"effects_grayscale_green", "GRAYSCALE", "IIB", {2}, false},
        {"effects_rgbscale", "RGBSCALE", "IIFFF", {float_word(1.2f), float_word(0.8f), float_word(0.3f)}, false},
        {"effects_blur0", "BLUR", "IIB", {0}, false},
        {"effects_blur1", "BLUR", "IIB", {1}, false},
        {"effects_blur2", "BLUR", "IIB", {2}, false},
        {"effects_blur3", "BLUR", "IIB", {3}, false},
        {"effects_filter_sharpen", "FILTER", "IIP", {0, -1, 0, -1, 5, -1, 0, -1, 0, 1}, true},
        {"effects_filter_edges", "FILTER", "IIP", {-1, -1, -1, -1, 8, -1, -1, -1, -1, 1}, true},
    };
    for (const auto &c : cases) {
        BITMAP *m = picture();
        std::vector<int32_t> words = {0, file(m)};
        if (c.kernel)
            words.push_back(kernel(c.args));
        else
            words.insert(words.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(call(c.row, c.sig, words), 1) << c.name;
        // An empty result means that the picture matches.
        EXPECT_EQ(golden_compare(c.name, m), "") << c.name;
        // Transparent pixels stay transparent.
        EXPECT_EQ(test_get_pixel(m, 0, 0), 0u) << c.name;
    }
    // The source picture has an image of its own, so a change to picture shows up here and is not
    // mistaken for a change in an effect.
    BITMAP *m = picture();
    EXPECT_EQ(golden_compare("effects_picture", m), "");
}

// Random graphs of both depths and awkward sizes, with transparent, black
// and near-black pixels: every mode, method and kernel gives the bytes,
// result and modified state of the plain pixel loop.
TEST_F(Effects, EveryEffectMatchesThePixelLoop)
{
    const float nan = std::nanf("");
    // Each row is nine weights and a divisor. With the divisor -45 and positive weights, the sums
    // never come out above 0, so every coloured pixel turns transparent.
    static const int32_t kernels[][10] = {
        {1, 2, 1, 2, 4, 2, 1, 2, 1, 16},
        {0, -1, 0, -1, 5, -1, 0, -1, 0, 1},
        {-1, -1, -1, -1, 8, -1, -1, -1, -1, 1},
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 9},
        {3, -7, 2, 5, 11, -4, 0, 9, -1, 7},
        {1, 2, 3, 4, 5, 6, 7, 8, 9, -45},
        // Sums of up to 257 times a channel, and beyond.
        {100, -57, 0, 0, 100, 0, 0, 0, 0, 3},
        {300, -200, 100, 50, 1000, 50, -100, 200, -300, 777},
        // Products and sums beyond a float's exact integers.
        {INT32_MAX, INT32_MIN, 123456789, -987654321, 1 << 30, 7, -3, 99999, 1, 1000003},
        {65793, 65793, 1, 1, 1, 1, 1, 1, 1, 3},
        // Float sums past 2^24 that round where the columns are clamped.
        {65000, 65001, -130000, 0, 0, 0, 0, 0, 0, 1},
    };
    struct effect {
        const char *name, *sig;
        std::vector<int32_t> args;
        int kernel; // index into kernels, -1 none
    };
    std::vector<effect> effects;
    // 4 and 255 are beyond the last mode, as 7 and 200 are beyond the last method below. The row
    // still returns 1 but must leave both the pixels and the modified flag alone.
    for (int32_t mode : {0, 1, 2, 3, 4, 255})
        effects.push_back({"BLUR", "IIB", {mode}, -1});
    for (int32_t method : {0, 1, 2, 3, 4, 5, 6, 7, 200})
        effects.push_back({"GRAYSCALE", "IIB", {method}, -1});
    const float factors[][3] = {{1.2f, 0.8f, 0.3f}, {1, 1, 1}, {2, -1, INFINITY}, {nan, 1e30f, -INFINITY},
                                {0.01f, 0.5f, 0.02f}};
    for (auto &f : factors)
        effects.push_back({"RGBSCALE", "IIFFF", {float_word(f[0]), float_word(f[1]), float_word(f[2])}, -1});
    for (int k = 0; k < (int)std::size(kernels); k++)
        effects.push_back({"FILTER", "IIP", {}, k});

    const int sizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {2, 7}, {7, 2}, {3, 3}, {4, 5},
                            {5, 4}, {6, 6}, {7, 11}, {13, 5}, {33, 17}, {300, 3}, {3, 300},
                            // Rows and columns longer than the loops' spans of work.
                            {4099, 2}, {2, 4099}};
    // A fixed seed, so that a failure comes back with the same pixels on the next run.
    std::mt19937 rng(12345);
    // Transparent, black, near-black and any pixels.
    auto pixel = [&](int depth) -> uint32_t {
        uint32_t v = rng();
        // Out of ten values two give a transparent pixel, one a black or almost black one, two a
        // dark one and five any colour. The dark mask 0x1863 keeps the two lowest bits of each
        // 5-6-5 field, where cutting fractions matters most.
        switch (v % 10) {
        case 0:
        case 1: return 0;
        case 2: return depth == 16 ? (v >> 8) % 3 : (v & 0xFF000000u);
        case 3:
        case 4: return depth == 16 ? (v >> 8) & 0x1863 : (v & 0xFF0F0F0Fu);
        default: return depth == 16 ? (v >> 8) & 0xFFFF : rng();
        }
    };
    for (int depth : {16, 32})
        for (auto &s : sizes) {
            // One set of random pixels per size and depth. Each effect starts from a fresh copy,
            // so no effect sees the output of another.
            BITMAP *model = graph(s[0], s[1], depth);
            for (int y = 0; y < s[1]; y++)
                for (int x = 0; x < s[0]; x++)
                    test_put_pixel(model, x, y, pixel(depth));
            // Covers whole rows including any padding up to the pitch. Both copies get the same
            // padding, so the comparison also notices a write past the end of a row.
            size_t bytes = (size_t)model->pitch * model->height;
            for (const effect &e : effects) {
                BITMAP *got = graph(s[0], s[1], depth), *want = graph(s[0], s[1], depth);
                memcpy(got->data, model->data, bytes);
                memcpy(want->data, model->data, bytes);
                // Cleared on both sides, so that afterwards the flag shows just what the effect
                // did.
                got->modified = want->modified = 0;
                std::vector<int32_t> words = {0, file(got)};
                int32_t expected;
                if (e.kernel >= 0) {
                    const int32_t *k = kernels[e.kernel];
                    // The module reads the weights through a script address and the plain loop
                    // straight from the table, but they are the same ten numbers.
                    words.push_back(kernel(std::vector<int32_t>(k, k + 10)));
                    expected = pixel_loop::filter(want, k);
                } else {
                    words.insert(words.end(), e.args.begin(), e.args.end());
                    if (!strcmp(e.name, "BLUR"))
                        expected = pixel_loop::blur(want, (uint8_t)e.args[0]);
                    else if (!strcmp(e.name, "GRAYSCALE"))
                        expected = pixel_loop::grayscale(want, (uint8_t)e.args[0]);
                    else {
                        // The arguments hold the bits of the floats, so they are copied back
                        // bytewise; converting the integers would give other numbers.
                        float f[3];
                        memcpy(f, e.args.data(), sizeof f);
                        expected = pixel_loop::rgbscale(want, f[0], f[1], f[2]);
                    }
                }
                std::string what = std::string(e.name) + " " + std::to_string(e.kernel >= 0 ? e.kernel : e.args[0]) +
                                   " on " + std::to_string(s[0]) + "x" + std::to_string(s[1]) + "x" +
                                   std::to_string(depth);
                EXPECT_EQ(call(e.name, e.sig, words), expected) << what;
                EXPECT_EQ(memcmp(got->data, want->data, bytes), 0) << what;
                EXPECT_EQ(got->modified, want->modified) << what;
            }
        }
}

} // namespace

// The system's mapped blocks (where a block the size of a graph goes) at the
// largest seen by a look at the clock.
size_t mapped_peak = 0;
// Called in place of the pause while an effect works, so it sees memory that is held only during
// the call. It returns false so that the effect carries on to its end and gives 1.
bool note_mapped(void)
{
    mapped_peak = std::max(mapped_peak, (size_t)mallinfo2().hblkhd);
    return false;
}

TEST_F(Effects, BlurAndFilterHoldRowsNotTheGraph)
{
    // 16 MiB of pixels: a result of the whole graph would be a mapped
    // block as large, alive at every look at the clock.
    BITMAP *big = graph(2048, 2048, 32);
    // Filled by rows of widthb bytes, so that no pixel is 0 and none takes the short way for
    // transparent ones.
    for (uint32_t y = 0; y < big->height; y++)
        memset(big->data + (size_t)y * big->pitch, 0x5A, big->widthb);
    int32_t code = file(big);
    int32_t k = kernel({1, 2, 1, 2, 4, 2, 1, 2, 1, 16});
    const size_t graph_bytes = (size_t)big->pitch * big->height;
    // Where the allocator is another's (a sanitizer's), its count is not
    // kept: nothing to see.
    const size_t mapped = mallinfo2().hblkhd;
    // The volatile pointer keeps the compiler from dropping an allocation whose block is never
    // used.
    void *volatile probe = malloc(graph_bytes);
    const bool counts = mallinfo2().hblkhd >= mapped + graph_bytes;
    free(probe);
    if (!counts) GTEST_SKIP() << "no count of mapped blocks";
    host_services.work_pause = note_mapped;
    struct run {
        const char *name, *sig;
        std::vector<int32_t> words;
    };
    // Blur mode 3 and the filter are the effects that need original pixels around each one. The
    // plain loop keeps a second whole graph for them, which the module must not do.
    for (const run &r : {run{"BLUR", "IIB", {0, code, 3}}, run{"FILTER", "IIP", {0, code, k}}}) {
        mapped_peak = 0;
        const size_t before = mallinfo2().hblkhd;
        EXPECT_EQ(call(r.name, r.sig, r.words), 1) << r.name;
        // The peak was set to 0 just before the call, so a value above 0 proves that at least one
        // look took place.
        EXPECT_GT(mapped_peak, 0u) << r.name;
        // The minimum keeps the unsigned subtraction from wrapping when the peak lies below the
        // starting value. The limit is a sixteenth of the graph, 1 MiB out of 16, or 128 rows of
        // 8192 bytes.
        EXPECT_LT(mapped_peak - std::min(mapped_peak, before), graph_bytes / 16) << r.name;
    }
    host_services = host_services_defaults();
}
