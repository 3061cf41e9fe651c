/*
 * Exercises the font table and the cutting of fonts out of bitmaps. Each test starts with the
 * system font in slot 0, put there by the fixture, and then makes, cuts or destroys further fonts
 * through the public calls. The checks look at glyph pixels, advances and font_count, which is the
 * highest used number plus one. The later tests swap the host's work_pause hook to see when a long
 * cut gives up its turn and what is left after it is stopped, so hook and work budget have to be
 * restored before the next test.
 */
#include "engine/font/font.h"

#include <gtest/gtest.h>

#include <cstring>

#include "runtime/alloc.h"
#include "runtime/host_services.h"
#include "runtime/work.h"
#include "tests/support/golden.h"
#include "tests/support/grbase_fixture.h"
#include "tests/support/work_fake.h"

namespace
{

class Fonts : public qnl_grbase_test
{
  protected:
    void SetUp() override
    {
        qnl_grbase_test::SetUp();
        libfont_module_initialize();
    }
    void TearDown() override
    {
        // The tests leave their own hook and a partly spent work budget behind, so both go back to
        // their start values before the modules are closed.
        host_services = host_services_defaults();
        work_left = WORK_UNITS;
        libfont_module_finalize();
        qnl_grbase_test::TearDown();
    }
    // Reads only the first byte of the row, which is the whole row for glyphs up to eight pixels
    // wide.
    static uint8_t mono_row(const BITMAP *g, int y) { return g->data[(size_t)y * g->pitch]; }
};

TEST_F(Fonts, SystemFontAfterStartUp)
{
    FONT *f = gr_font_get(0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->charset, 1);
    EXPECT_EQ(f->bpp, 1);
    EXPECT_EQ(f->maxwidth, 8);
    EXPECT_EQ(f->maxheight, 8);
    EXPECT_EQ(font_count, 1);
    const uint8_t A[8] = {0x00, 0x3E, 0x63, 0x63, 0x7F, 0x63, 0x63, 0x00};
    EXPECT_EQ(memcmp(default_font + 'A' * 8, A, 8), 0);
    // 'A' moves one pixel left in the glyph; the built-in data stays as it is.
    const GLYPH &a = f->glyph['A'];
    ASSERT_NE(a.bitmap, nullptr);
    // Row 1 of the built-in shape, 0x3E, has to come out as 0x7C: the clear column on the left is
    // gone.
    for (int y = 0; y < 8; y++)
        EXPECT_EQ(mono_row(a.bitmap, y), (uint8_t)(A[y] << 1)) << "row " << y;
    struct {
        unsigned char c;
        int advance;
    } advances[] = {{'A', 8}, {'i', 5}, {' ', 5}, {'l', 5}, {'W', 8}, {'.', 5}};
    for (auto &c : advances)
        EXPECT_EQ(f->glyph[c.c].xadvance, c.advance) << c.c;
    for (int c = 33; c < 127; c++)
        EXPECT_NE(memcmp(default_font + c * 8, "\0\0\0\0\0\0\0\0", 8), 0) << "glyph " << c << " is drawn";
    // Row 0 is left out of the comparison, so the accented letter may differ from the plain one
    // there and nowhere else.
    EXPECT_EQ(memcmp(default_font + 0xE9 * 8 + 1, default_font + 'e' * 8 + 1, 7), 0)
        << "accented on its base";
}

// Freeing a slot in the middle keeps font_count, while freeing the last one lowers it past every
// empty slot below. With 0 to 5 in use, destroying 3 leaves 6, destroying 5 gives 5, and
// destroying 4 then gives 3 because slot 3 is already empty.
TEST_F(Fonts, TableSlotsAndCount)
{
    for (int i = 1; i < 6; i++)
        ASSERT_EQ(gr_font_new(1, 8), i);
    gr_font_destroy(3);
    EXPECT_EQ(font_count, 6);
    gr_font_destroy(5);
    EXPECT_EQ(font_count, 5);
    gr_font_destroy(4);
    EXPECT_EQ(font_count, 3);
    // Three numbers lie outside the table and 3 is a freed slot; both kinds give null.
    for (int id : {-1, 256, 300, 3})
        EXPECT_EQ(gr_font_get(id), nullptr) << id;
    gr_font_destroy(-5);
    gr_font_destroy(999);
    // The assertion inside the loop also ends it, should a slot be refused before the count
    // reaches 255.
    while (font_count < 255)
        ASSERT_GE(gr_font_new(1, 8), 0);
    EXPECT_EQ(gr_font_new(1, 8), -1) << "numbers 0 to 254 in use";
    // Remaking the system font keeps the count.
    EXPECT_EQ(gr_font_systemfont(default_font), 1);
    EXPECT_EQ(font_count, 255);
    ASSERT_NE(gr_font_get(0), nullptr);
    EXPECT_EQ(gr_font_get(0)->glyph['i'].xadvance, 5);
}

// The 128x64 graph holds 8 cells of 16x16 in a row. Characters 32 to 39 fill the first row and 40
// to 47 the second, so a last character of 40 still brings in 41 to 47, and the remaining two rows
// are not cut.
TEST_F(Fonts, CutsRowsWholeAndStopsAfterLast)
{
    BITMAP *map = test_graph(128, 64, 8, 7);
    int id = gr_font_newfrombitmap(map, 1, 16, 16, 32, 40, 0);
    ASSERT_GT(id, 0);
    FONT *f = gr_font_get(id);
    for (int c = 0; c < 256; c++)
        EXPECT_EQ(f->glyph[c].bitmap != nullptr, c >= 32 && c <= 47) << c;
    // The space gets an advance of 10 although its cell is fully painted like that of 33, which
    // gets the full 16.
    EXPECT_EQ(f->glyph[32].xadvance, 10);
    EXPECT_EQ(f->glyph[33].xadvance, 16);
    EXPECT_EQ(f->maxwidth, 16);
    EXPECT_EQ(f->maxheight, 16);
    bitmap_destroy(map);
}

TEST_F(Fonts, FixedAndProportionalCuts)
{
    BITMAP *map = test_graph(20, 10, 8, 0);
    test_put_pixel(map, 5, 3, 9); // cell 0: only column 5
    for (int x = 12; x < 18; x++) // cell 1: columns 2 to 7
        test_put_pixel(map, x, 4, 9);
    // Option 1 makes a fixed cut: pixels stay in their columns and the advance is the cell width
    // plus one, 10 + 1 = 11.
    int fixed = gr_font_newfrombitmap(map, 1, 10, 10, 'a', 'b', 1);
    ASSERT_GT(fixed, 0);
    EXPECT_EQ(gr_font_get(fixed)->glyph['a'].xadvance, 11);
    EXPECT_EQ(gr_font_get(fixed)->glyph['b'].xadvance, 11);
    EXPECT_EQ(test_get_pixel(gr_font_get(fixed)->glyph['a'].bitmap, 5, 3), 9u);

    int prop = gr_font_newfrombitmap(map, 1, 10, 10, 'a', 'b', 0);
    ASSERT_GT(prop, 0);
    const GLYPH &a = gr_font_get(prop)->glyph['a'], &b = gr_font_get(prop)->glyph['b'];
    EXPECT_EQ(test_get_pixel(a.bitmap, 0, 3), 9u) << "moved to column 0";
    EXPECT_EQ(test_get_pixel(a.bitmap, 5, 3), 0u);
    // The advance does not simply follow the drawn width: this glyph ends in column 0 and gets 7,
    // while b ends in column 5 and gets 6.
    EXPECT_EQ(a.xadvance, 7);
    EXPECT_EQ(b.xadvance, 6) << "last column 5 after the move";
    EXPECT_EQ(test_get_pixel(map, 5, 3), 9u) << "the source graph is untouched";

    // A blank space gets 6 rather than 11, even in a fixed cut.
    BITMAP *space = test_graph(10, 10, 8, 0);
    int spaced = gr_font_newfrombitmap(space, 1, 10, 10, ' ', ' ', 1);
    EXPECT_EQ(gr_font_get(spaced)->glyph[' '].xadvance, 6);
    bitmap_destroy(space);
    bitmap_destroy(map);
}

// Aligning has to shift the bits of the glyph and not those of the graph. Cell 0 starts at column
// 4, so 0x0F becomes 0xF0; cell 1 starts at column 2, so 0x30 becomes 0xC0.
TEST_F(Fonts, MonoCutLeavesTheSourceAlone)
{
    BITMAP *map = test_graph(16, 8, 1, 0);
    map->data[0] = 0x0F; // cell 0 row 0
    map->data[1] = 0x30; // cell 1 row 0
    uint8_t before[2] = {map->data[0], map->data[1]};
    int id = gr_font_newfrombitmap(map, 1, 8, 8, 0, 1, 0);
    ASSERT_GT(id, 0);
    EXPECT_EQ(memcmp(map->data, before, 2), 0);
    EXPECT_EQ(mono_row(gr_font_get(id)->glyph[0].bitmap, 0), 0xF0);
    EXPECT_EQ(mono_row(gr_font_get(id)->glyph[1].bitmap, 0), 0xC0);
    EXPECT_EQ(gr_font_get(id)->glyph[0].xadvance, 5);
    bitmap_destroy(map);
}

TEST_F(Fonts, BadCutsAreRefused)
{
    BITMAP *map = test_graph(16, 16, 8, 1);
    // Compared after the refused calls, to show that none of them took a slot.
    int count = font_count;
    struct {
        int w, h, first;
    } bad[] = {{0, 8, 0}, {8, 0, 0}, {-8, 8, 0}, {8, 8, -1}, {8, 8, -300}};
    for (auto &b : bad)
        EXPECT_EQ(gr_font_newfrombitmap(map, 1, b.w, b.h, b.first, 255, 0), -1)
            << b.w << "x" << b.h << " " << b.first;
    EXPECT_EQ(gr_font_newfrombitmap(nullptr, 1, 8, 8, 0, 255, 0), -1);
    EXPECT_EQ(font_count, count);
    // Past 255 nothing is made.
    int id = gr_font_newfrombitmap(map, 1, 8, 8, 254, 300, 0);
    ASSERT_GT(id, 0);
    // The graph has four cells, which would number 254 to 257; the cut fills 255 and stops there.
    EXPECT_NE(gr_font_get(id)->glyph[255].bitmap, nullptr);
    bitmap_destroy(map);
}

// The pixels of glyph 0 of the font being cut at the first look at the clock;
// the host closes the game at the second.
uint8_t *first_pixels = nullptr;
bool close_at_second_look(void)
{
    // The font being cut is taken to be in the last slot. The counter is still 0 here because it
    // moves on only in the call at the end.
    if (work_fake::looks == 0 && font_count > 0 && fonts[font_count - 1] && fonts[font_count - 1]->glyph[0].bitmap)
        first_pixels = fonts[font_count - 1]->glyph[0].bitmap->data;
    if (work_fake::looks == 1) work_fake::closing = true;
    return work_fake::pause();
}

// Glyph pixels and advances of a font.
std::vector<uint8_t> glyph_bytes(const FONT *f)
{
    // Characters without a bitmap add nothing, and the advance is kept as its low byte only, so
    // 256 would read as 0. That is enough for comparing two cuts of the same graph.
    std::vector<uint8_t> out;
    for (const GLYPH &g : f->glyph)
        if (g.bitmap) {
            out.insert(out.end(), g.bitmap->data, g.bitmap->data + (size_t)g.bitmap->pitch * g.bitmap->height);
            out.push_back((uint8_t)g.xadvance);
        }
    return out;
}

// Each graph is cut three times: without a hook for reference, with a stop at the second look, and
// with a hook that lets it finish. Every case has 8 x 8 = 64 cells, and the four depths each get a
// turn.
TEST_F(Fonts, CutsOfLargeGraphsHandBackAndAStopLeavesNoFont)
{
    struct {
        int depth, side, cell, options;
    } cases[] = {{1, 2048, 256, 0}, {8, 1024, 128, 0}, {16, 1024, 128, 1}, {32, 1024, 128, 0}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.depth);
        BITMAP *map = test_graph(c.side, c.side, c.depth, 0);
        // The number of clear bytes at the left changes from row to row, from 0 to 36.
        for (uint32_t y = 0; y < map->height; y++)
            for (uint32_t i = y % 37; i < map->pitch; i++) // leading clear pixels to align
                map->data[(size_t)y * map->pitch + i] = (uint8_t)(i * 7 + y);
        int count = font_count;
        host_services.work_pause = nullptr;
        int id = gr_font_newfrombitmap(map, 1, c.cell, c.cell, 0, 255, c.options);
        ASSERT_GT(id, 0);
        std::vector<uint8_t> whole = glyph_bytes(fonts[id]);
        gr_font_destroy(id);

        work_fake::looks = 0;
        work_fake::closing = false;
        first_pixels = nullptr;
        host_services.work_pause = close_at_second_look;
        work_left = WORK_UNITS;
        EXPECT_EQ(gr_font_newfrombitmap(map, 1, c.cell, c.cell, 0, 255, c.options), -1);
        // Exactly two looks: after the host asks for the stop, the cut does not ask again.
        EXPECT_EQ(work_fake::looks, 2);
        EXPECT_EQ(font_count, count);
        EXPECT_EQ(gr_font_get(id), nullptr);
        ASSERT_NE(first_pixels, nullptr);
        // The null result is read as the allocator no longer knowing the block, so the glyph filed
        // before the stop has been freed.
        EXPECT_EQ(qnl_realloc(first_pixels, 16), nullptr) << "the stopped cut kept a glyph";

        work_fake::looks = 0;
        work_fake::closing = false;
        host_services.work_pause = [] { return work_fake::pause(); };
        // The same number comes back, which shows that the stopped cut released its slot.
        EXPECT_EQ(gr_font_newfrombitmap(map, 1, c.cell, c.cell, 0, 255, c.options), id);
        EXPECT_GE(work_fake::looks, 3);
        EXPECT_TRUE(glyph_bytes(fonts[id]) == whole);
        gr_font_destroy(id);
        bitmap_destroy(map);
    }
}

// The system font is made under the resources lock: it never hands back.
TEST_F(Fonts, SystemFontIsNotCounted)
{
    work_fake::looks = 0;
    work_fake::closing = true;
    host_services.work_pause = [] { return work_fake::pause(); };
    // With one unit left and the host already closing, any counted work would soon cause a look
    // and a stop; the count of 0 shows there was none.
    work_left = 1;
    EXPECT_EQ(gr_font_systemfont(default_font), 1);
    EXPECT_EQ(work_fake::looks, 0);
    ASSERT_NE(gr_font_get(0), nullptr);
    EXPECT_EQ(gr_font_get(0)->glyph['i'].xadvance, 5);
}

} // namespace
