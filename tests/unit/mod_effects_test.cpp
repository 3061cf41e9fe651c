// mod_effects: exact values of single pixels, refused graphs and kernels,
// blurs of one-pixel-wide graphs, and every effect on a small picture
// compared with golden images. QNL_UPDATE_GOLDEN=1 rewrites
// tests/golden/effects_*.png.
#include "modules/effects/effects.h"

#include <cmath>

#include "runtime/alloc.h"
#include "tests/support/golden.h"
#include "tests/support/module_rows.h"

namespace
{

class Effects : public graphics_test
{
  protected:
    std::vector<int32_t> filed;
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
    int32_t one = kernel({0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    const struct {
        const char *name, *sig;
        std::vector<int32_t> extra;
    } rows[] = {{"GRAYSCALE", "IIB", {0}},
                {"RGBSCALE", "IIFFF", {float_word(1), float_word(1), float_word(1)}},
                {"BLUR", "IIB", {1}},
                {"FILTER", "IIP", {one}}};
    for (const auto &r : rows) {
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
    test_put_pixel(m, 10, 6, 0xFF000000u);
    EXPECT_EQ(test_rgba(m), before);

    BITMAP *u = graph(5, 4, 32, 0xFF306090);
    int32_t ucode = file(u);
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
        EXPECT_EQ(golden_compare(c.name, m), "") << c.name;
        // Transparent pixels stay transparent.
        EXPECT_EQ(test_get_pixel(m, 0, 0), 0u) << c.name;
    }
    BITMAP *m = picture();
    EXPECT_EQ(golden_compare("effects_picture", m), "");
}

} // namespace
