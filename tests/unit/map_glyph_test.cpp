// GLYPH_GET and GLYPH_SET: copies with their points, offsets and advances
// back, and a glyph graph owned once whatever is unloaded in which order.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/font/font.h"
#include "modules/map/map.h"
#include "runtime/chartables.h"
#include "tests/support/map_fixture.h"
#include "tests/support/module_rows.h"
#include "tests/support/runtime_fixture.h"

// Calls the two glyph rows of mod_map through call_row and then checks their effect in the fonts
// table and in library 0. Tests put a source graph in library 0, hand its code to glyph_set and
// look at the glyph slot itself, because GLYPH_SET returns 0 whether it stored a graph or refused
// it. Fonts, libraries and sys_pixel_format are shared globals, so the fixture sets them up and
// takes them down around each test.
extern const DL_MODULE mod_map_module;

namespace
{

const auto *const env = ::testing::AddGlobalTestEnvironment(new qnl_runtime_environment);

class Glyphs : public qnl_map_test
{
  protected:
    void SetUp() override
    {
        qnl_map_test::SetUp();
        // The screen format has to exist before graphs and fonts are made; 16 bits here also
        // differs from the 8-bit fonts under test.
        sys_pixel_format = bitmap_create_format(16);
    }
    void TearDown() override
    {
        // Fonts hold bitmaps of their own, so they go while the state of the base fixture still
        // stands.
        libfont_module_finalize();
        qnl_map_test::TearDown();
    }
    int32_t glyph_get(int32_t font, int32_t c) { return call_row(mod_map_module, "GLYPH_GET", "II", {font, c}); }
    int32_t glyph_set(int32_t font, int32_t c, int32_t lib, int32_t code)
    {
        return call_row(mod_map_module, "GLYPH_SET", "IIII", {font, c, lib, code});
    }
    // A new 8-bit graph in the system library, every pixel v.
    static int32_t graph(int w, int h, uint8_t v)
    {
        BITMAP *g = bitmap_new(bitmap_next_code(), w, h, 8);
        // Fills pitch * h bytes, row padding included, not just w * h.
        memset(g->data, v, (size_t)g->pitch * h);
        // From here the library holds the graph, so tests keep only its code and never destroy it
        // themselves.
        grlib_add_map(0, g);
        return g->code;
    }
};

TEST_F(Glyphs, GetGivesACopyWithCentreOffsetsAndAdvances)
{
    int32_t font = gr_font_new(1, 8);
    ASSERT_GE(font, 0);
    EXPECT_EQ(glyph_get(font, 'A'), 0) << "no graph yet";
    EXPECT_EQ(glyph_get(250, 'A'), 0) << "no such font";
    EXPECT_EQ(glyph_get(-1, 'A'), 0);

    int32_t src = graph(10, 6, 7);
    // 'A' + 256 is 321, and its low byte is 65, so slot 'A' is the one filled.
    EXPECT_EQ(glyph_set(font, 'A' + 256, 0, src), 0) << "the character is a byte";
    GLYPH &g = fonts[font]->glyph['A'];
    ASSERT_NE(g.bitmap, nullptr);
    EXPECT_EQ(g.xadvance, 12) << "10 + 10 / 5";
    // The height follows the same rule with integer division: 6 + 6 / 5 = 7.
    EXPECT_EQ(g.yadvance, 7);
    EXPECT_EQ(g.xoffset, 0);
    // Four different values, so that a swapped pair of fields would show in the points below.
    g.xoffset = 2, g.yoffset = -3, g.xadvance = 9, g.yadvance = 11;

    int32_t copy = glyph_get(font, 'A');
    ASSERT_GT(copy, 0);
    BITMAP *c = bitmap_get(0, copy);
    ASSERT_NE(c, nullptr);
    // Point 0 is the glyph's own, point 1 carries the offsets (2, -3) and point 2 the advances (9,
    // 11).
    ASSERT_EQ(c->ncpoints, 3u);
    EXPECT_EQ(c->cpoints[0].x, 0) << "the glyph's own point 0 kept";
    EXPECT_EQ(c->cpoints[1].x, 2);
    EXPECT_EQ(c->cpoints[1].y, -3);
    EXPECT_EQ(c->cpoints[2].x, 9);
    EXPECT_EQ(c->cpoints[2].y, 11);

    // Handed back, it gives the glyph its offsets and advances again.
    g.xoffset = g.yoffset = g.xadvance = g.yadvance = 0;
    // The fields were just zeroed, so the values checked next can only come from points 1 and 2 of
    // the copy.
    glyph_set(font, 'A', 0, copy);
    EXPECT_EQ(fonts[font]->glyph['A'].xoffset, 2);
    EXPECT_EQ(fonts[font]->glyph['A'].yoffset, -3);
    EXPECT_EQ(fonts[font]->glyph['A'].xadvance, 9);
    EXPECT_EQ(fonts[font]->glyph['A'].yadvance, 11);
}

TEST_F(Glyphs, CharsetZeroFontsMapThroughWinToDos)
{
    int32_t font = gr_font_new(0, 8);
    int32_t src = graph(4, 4, 1);
    glyph_set(font, 0xE9, 0, src);
    // The glyph lands at the translated index, not at 0xE9 itself as it would in a font made with
    // 1.
    EXPECT_NE(fonts[font]->glyph[win_to_dos[0xE9]].bitmap, nullptr);
}

TEST_F(Glyphs, EachGraphIsOwnedOnce)
{
    int32_t font = gr_font_new(1, 8);
    int32_t src = graph(4, 4, 3);
    glyph_set(font, 'x', 0, src);
    BITMAP *held = fonts[font]->glyph['x'].bitmap;
    ASSERT_NE(held, nullptr);
    EXPECT_NE(held, bitmap_get(0, src)) << "a copy";
    EXPECT_EQ(bitmap_get(0, held->code), nullptr) << "owned by the font alone";
    // The source goes: the glyph stays whole.
    grlib_unload_map(0, src);
    EXPECT_EQ(fonts[font]->glyph['x'].bitmap->data[0], 3);
    // Set again: the previous copy is released once; then the font goes.
    int32_t other = graph(2, 2, 5);
    glyph_set(font, 'x', 0, other);
    // The second call replaces a copy made from the same source, so that copy must be released
    // without touching the library graph.
    glyph_set(font, 'x', 0, other);
    EXPECT_EQ(fonts[font]->glyph['x'].bitmap->data[0], 5);
    gr_font_destroy(font);
    EXPECT_NE(bitmap_get(0, other), nullptr) << "a library graph is never freed with the font";
    grlib_unload_map(0, other);
}

TEST_F(Glyphs, SetRefusesMissingGraphsAndOtherDepths)
{
    int32_t font = gr_font_new(1, 8);
    BITMAP *one = bitmap_new(bitmap_next_code(), 8, 8, 1);
    memset(one->data, 0xFF, (size_t)one->pitch * 8);
    grlib_add_map(0, one);
    EXPECT_EQ(glyph_set(font, 'a', 0, 99999), 0);
    EXPECT_EQ(glyph_set(font, 'a', 0, one->code), 0);
    // The return value is 0 either way; only the empty slot proves the refusal.
    EXPECT_EQ(fonts[font]->glyph['a'].bitmap, nullptr) << "a 1-bit graph in an 8-bit font is refused";
    EXPECT_EQ(glyph_set(77, 'a', 0, one->code), 0);
}

} // namespace
