// The console's 6 x 8 text: colours and escapes at 8, 16 and 32 bits,
// clipping, the font's rules and the joining tree glyphs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "modules/debug/console_internal.h"
#include "runtime/alloc.h"
#include "tests/support/grbase_fixture.h"

using namespace qnl_dbg;

namespace
{

// Draws text into small in-memory bitmaps and compares the result pixel by pixel with the font
// table. A test first calls screen(), which installs a pixel format, makes the bitmap the screen
// and floods it with MARK, so a pixel still holding MARK was not drawn. The expected pixels come
// from the font's rows and from colours converted by color(). Text colours and the clip region are
// state outside the fixture that carries over from one drawing call to the next, so the order of
// calls within a test matters.
constexpr uint32_t MARK = 0x55;

// Borrows the global screen bitmap and pixel format: SetUp saves both, screen() swaps in its own,
// and TearDown puts the saved ones back. The fixture owns dest and whatever format differs from
// saved_format.
struct Systext : qnl_grbase_test {
    BITMAP *dest = nullptr, *saved = nullptr;
    PIXEL_FORMAT *saved_format = nullptr;

    void SetUp() override
    {
        qnl_grbase_test::SetUp();
        saved = scrbitmap;
        saved_format = sys_pixel_format;
        systext_clip = nullptr;
    }
    void TearDown() override
    {
        bitmap_destroy(dest);
        scrbitmap = saved;
        // Frees only a format made by screen(); the saved one belongs to the base fixture's setup
        // and has to outlive the test.
        if (sys_pixel_format != saved_format) free(sys_pixel_format);
        sys_pixel_format = saved_format;
        qnl_grbase_test::TearDown();
    }
    // May be called repeatedly in one test, as the depth loop does; each call releases the
    // previous bitmap and format first. The default 48 x 16 holds 8 x 2 cells.
    void screen(int depth, int w = 48, int h = 16)
    {
        bitmap_destroy(dest);
        if (sys_pixel_format != saved_format) free(sys_pixel_format);
        sys_pixel_format = bitmap_create_format(depth);
        dest = bitmap_new(0, w, h, depth);
        // A failed ASSERT returns from this function only, so the calling test would carry on.
        ASSERT_NE(dest, nullptr);
        scrbitmap = dest;
        for (uint32_t y = 0; y < dest->height; y++)
            for (uint32_t x = 0; x < dest->width; x++)
                put(x, y, MARK);
    }
    uint32_t at(uint32_t x, uint32_t y) const
    {
        uint8_t *row = dest->data + (size_t)y * dest->pitch;
        switch (dest->format->depth) {
        case 8: return row[x];
        case 16: return ((uint16_t *)row)[x];
        default: return ((uint32_t *)row)[x];
        }
    }
    void put(uint32_t x, uint32_t y, uint32_t v)
    {
        uint8_t *row = dest->data + (size_t)y * dest->pitch;
        switch (dest->format->depth) {
        case 8: row[x] = (uint8_t)v; break;
        case 16: ((uint16_t *)row)[x] = (uint16_t)v; break;
        default: ((uint32_t *)row)[x] = v; break;
        }
    }
    // The screen colour of 0xRRGGBB, as the text layer takes it.
    uint32_t color(uint32_t rgb) const
    {
        // Shift binds tighter than &, so each channel is shifted down and then masked to 0..255.
        // At 8 bits the result is a palette index, at other depths a packed pixel.
        int r = rgb >> 16 & 255, g = rgb >> 8 & 255, b = rgb & 255;
        return dest->format->depth == 8 ? (uint32_t)gr_find_nearest_color(r, g, b) : gr_rgb(r, g, b);
    }
    // Checks the cell at (x0, y0) against glyph c in colours f and b
    // (b_keep: clear pixels keep the mark).
    void expect_cell(int x0, int y0, unsigned char c, uint32_t f, uint32_t b, bool b_keep = false)
    {
        const char *const *g = sysfont[sysfont_glyph(c)];
        for (int r = 0; r < GLYPH_H; r++)
            for (int col = 0; col < GLYPH_W; col++) {
                uint32_t want = g[r][col] == 'X' ? f : (b_keep ? MARK : b);
                ASSERT_EQ(at(x0 + col, y0 + r), want) << "'" << c << "' " << col << "," << r;
            }
    }
};

TEST_F(Systext, EscapesAndPaddingAtEveryDepth)
{
    for (int depth : {8, 16, 32}) {
        SCOPED_TRACE(depth);
        screen(depth);
        systext_color(0xFFFFFF, 0x000020);
        const uint32_t bgc = color(0x000020);
        // The literal is split after \xAC because a hex escape would otherwise swallow the digits
        // 04. The escape takes no cell: n = 4 counts I, d and two padding spaces, so pixels 0..23
        // are painted and x = 24 keeps the mark.
        systext_puts(dest, 0, 0,
                     "\xAC"
                     "04Id",
                     4);
        expect_cell(0, 0, 'I', color(0x00C000), bgc);
        expect_cell(6, 0, 'd', color(0x00C000), bgc);
        expect_cell(12, 0, ' ', 0, bgc);
        expect_cell(18, 0, ' ', 0, bgc);
        EXPECT_EQ(at(24, 0), MARK);

        // 16: white without a background; 17: white on dark blue.
        systext_puts(dest, 0, 8,
                     "\xAC"
                     "16A\xAC"
                     "17B",
                     2);
        expect_cell(0, 8, 'A', color(0xFFFFFF), 0, true);
        expect_cell(6, 8, 'B', color(0xFFFFFF), color(0x0000C0));
        // An escape with no digit is colour 0; above 31 nothing changes.
        systext_puts(dest, 12, 8,
                     "\xAC"
                     "Z\xAC"
                     "99Y",
                     2);
        // The dark blue background was set by escape 17 in the previous call and still holds here.
        expect_cell(12, 8, 'Z', color(0x000000), color(0x0000C0));
        expect_cell(18, 8, 'Y', color(0x000000), color(0x0000C0));
        // Nothing for n = 0; a negative background leaves it.
        systext_color(0xFF0000, -1);
        systext_puts(dest, 24, 8, "Q", 0);
        EXPECT_EQ(at(24, 8), MARK);
        systext_putchar(dest, 24, 8, 'Q');
        expect_cell(24, 8, 'Q', color(0xFF0000), color(0x0000C0));
    }
}

TEST_F(Systext, ClipsAtTheEdgesAndTheClipRegion)
{
    screen(16, 12, 8);
    // A foreground of -1 has to come out as white in the checks below, unlike a negative
    // background, which leaves the current one.
    systext_color(-1, 0x000020);
    systext_putchar(dest, -3, 0, 'A');
    const char *const *g = sysfont[sysfont_glyph('A')];
    for (int r = 0; r < 8; r++) {
        // Glyph columns 3..5 land on x = 0..2, hence the x + 3.
        for (int x = 0; x < 3; x++)
            EXPECT_EQ(at(x, r), g[r][x + 3] == 'X' ? color(0xFFFFFF) : color(0x000020)) << x << "," << r;
        for (int x = 3; x < 12; x++)
            EXPECT_EQ(at(x, r), MARK);
    }
    // Beyond the bottom right, and inside a clip region only.
    systext_putchar(dest, 9, 5, 'H');
    EXPECT_EQ(at(9, 5), color(0xFFFFFF));
    REGION clip{6, 0, 7, 7};
    systext_clip = &clip;
    systext_putchar(dest, 5, 0, 'H');
    // The pointer refers to a local, so it is cleared before the test ends.
    systext_clip = nullptr;
    // Columns 0, 1 and 3 of the H fall on x = 5, 6 and 8; only x = 6 lies within the region's
    // 6..7.
    EXPECT_EQ(at(5, 3), MARK);
    EXPECT_EQ(at(6, 3), color(0xFFFFFF)); // the bar of the H
    EXPECT_EQ(at(8, 3), MARK);
    systext_putchar(dest, 100, 100, 'H');
    systext_putchar(dest, -100, -100, 'H');
}

TEST_F(Systext, BackgroundZeroIsAColourNotTransparency)
{
    screen(8);
    systext_color(0xFFFFFF, 0x000001);
    // The test needs a nonzero RGB value whose palette index is 0: the background is then drawn,
    // while RGB 0 leaves the pixels alone. Transparency must be decided on the RGB value, not on
    // the converted pixel.
    ASSERT_EQ(color(0x000001), 0u);
    systext_putchar(dest, 0, 0, ' ');
    EXPECT_EQ(at(0, 0), 0u);
    systext_color(0xFFFFFF, 0);
    systext_putchar(dest, 6, 0, ' ');
    EXPECT_EQ(at(6, 0), MARK);
}

TEST_F(Systext, OtherDepthsAreLeftAlone)
{
    screen(8);
    BITMAP *b24 = bitmap_new(0, 8, 8, 24);
    ASSERT_NE(b24, nullptr);
    memset(b24->data, 0x55, (size_t)b24->pitch * 8);
    systext_color(0xFFFFFF, 0x000020);
    systext_putchar(b24, 0, 0, 'A');
    // Covers the full pitch, so stray writes into row padding would show too.
    for (uint32_t i = 0; i < b24->pitch * 8; i++)
        ASSERT_EQ(b24->data[i], 0x55);
    bitmap_destroy(b24);
}

TEST_F(Systext, TreeGlyphsJoin)
{
    screen(32, 18, 16);
    systext_color(0xFFFFFF, 0);
    systext_puts(dest, 0, 0, "\x03", 1);
    systext_puts(dest, 0, 8, "\x01\x02", 2);
    const uint32_t w = color(0xFFFFFF);
    for (int y = 0; y < 16; y++)
        EXPECT_EQ(at(2, y), w) << y; // one vertical line through both rows
    // y = 12 is row 4 of the lower cells; x = 2..5 belongs to the first glyph and 6..11 to the
    // second.
    for (int x = 2; x < 12; x++)
        EXPECT_EQ(at(x, 12), w) << x; // the branch runs on into the line
}

TEST_F(Systext, FontRules)
{
    // The only glyphs allowed ink in the last column or the bottom row; the others leave those
    // blank, which keeps neighbouring cells apart.
    const std::string col5 = "\\/\x01\x02", row7 = ";,gjpqy\x01\x03";
    // A character's position here must equal its glyph index, so the font table and this string
    // have to change together.
    const std::string order =
        std::string(" ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.:;=%abcdefghijklmnopqrstuvwxyz") +
        "[](){}-><_,\\/+*!\xA1?\xBF\"'\x01\x02\x03\xC1\xC9\xCD\xD3\xDA\xD1\xE1\xE9\xED\xF3\xFA\xF1";
    ASSERT_EQ(order.size(), (size_t)SYSFONT_GLYPHS);
    for (int i = 0; i < SYSFONT_GLYPHS; i++) {
        unsigned char c = (unsigned char)order[(size_t)i];
        EXPECT_EQ(sysfont_glyph(c), i) << i;
        bool in5 = false, in7 = false;
        for (int r = 0; r < GLYPH_H; r++) {
            ASSERT_EQ(strlen(sysfont[i][r]), 6u);
            in5 |= sysfont[i][r][5] == 'X';
        }
        in7 = strchr(sysfont[i][7], 'X') != nullptr;
        EXPECT_EQ(in5, col5.find((char)c) != std::string::npos) << i;
        EXPECT_EQ(in7, row7.find((char)c) != std::string::npos) << i;
    }
    // Bytes without a glyph, the escape byte 0xAC among them, map to index 0, the space.
    for (int c : {0, (int)'@', (int)'#', (int)'&', 0x7F, 0xFF, 0xAC})
        EXPECT_EQ(sysfont_glyph((unsigned char)c), 0) << c;
    const char *const a[] = {" XXX  ", "X   X ", "X   X ", "XXXXX ", "X   X ", "X   X ", "X   X ", "      "};
    for (int r = 0; r < 8; r++)
        EXPECT_STREQ(sysfont[sysfont_glyph('A')][r], a[r]);
}

} // namespace
