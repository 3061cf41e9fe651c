/*
 * Checks clearing, filling, fading and 16-bit pixel conversion on small graphs whose results can
 * be worked out by hand. Most tests fill a graph with a known byte, run one operation, and read
 * pixels back through a helper that knows each depth's layout, along with the modified mark and
 * the transparency flags. The screen format is a global that fading and conversion depend on, so
 * the 5-5-5 tests replace it before they call them.
 */
#include "engine/grbase/grbase.h"

#include "runtime/alloc.h"
#include "tests/support/grbase_fixture.h"

#include <cstring>
#include <gtest/gtest.h>

namespace
{

class Clears : public qnl_grbase_test
{
  protected:
    void SetUp() override
    {
        qnl_grbase_test::SetUp();
        sys_pixel_format = bitmap_create_format(16);
    }
    static BITMAP *filled(int w, int h, int depth, uint8_t byte)
    {
        BITMAP *map = bitmap_new(0, w, h, depth);
        // The fill covers whole rows by pitch, padding included, so writes past the width show up
        // as changed bytes.
        memset(map->data, byte, (size_t)map->pitch * map->height);
        return map;
    }
    // Returns the raw stored value. One-bit pixels run from the high bit down: x = 9 is in byte 1,
    // shifted right by 6. The default case reads four bytes a pixel, so it suits 32-bit graphs and
    // not 24-bit ones.
    static uint32_t pixel(const BITMAP *map, int x, int y)
    {
        const uint8_t *row = map->data + (size_t)y * map->pitch;
        switch (map->format->depth) {
        case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
        case 8: return row[x];
        case 15:
        case 16: return ((const uint16_t *)row)[x];
        default: return ((const uint32_t *)row)[x];
        }
    }
};

TEST_F(Clears, ClearingAndFillingWithZero)
{
    for (int depth : {1, 8, 16, 32, 24}) {
        BITMAP *map = filled(9, 3, depth, 0x5A);
        // Starting from the opposite flag shows that clearing replaces the flags and does not just
        // add one.
        map->info_flags = BITMAP_NO_TRANSPARENT;
        gr_clear_as(map, 0);
        for (uint32_t i = 0; i < map->pitch * map->height; i++)
            ASSERT_EQ(map->data[i], 0) << depth;
        EXPECT_EQ(map->info_flags, BITMAP_ALL_TRANSPARENT) << depth;
        EXPECT_EQ(map->modified, 1);
        bitmap_destroy(map);
    }
}

TEST_F(Clears, FillingByDepth)
{
    struct {
        int depth;
        uint32_t color, pixel;
        uint32_t flags;
    } cases[] = {
        {1, 0x20, 1, BITMAP_NO_TRANSPARENT},
        {8, 0x1234, 0x34, BITMAP_NO_TRANSPARENT},
        {16, 0xABCDEF, 0xCDEF, BITMAP_NO_TRANSPARENT},
        {15, 0x7FFF, 0x7FFF, BITMAP_NO_TRANSPARENT},
        {32, 0xFFFF0000, 0xFFFF0000, BITMAP_NO_TRANSPARENT},
        {32, 0x80FF0000, 0x80FF0000, 0},
    };
    for (auto &c : cases) {
        BITMAP *map = filled(9, 3, c.depth, 0);
        // The graph starts with flags that must change: BITMAP_ALL_TRANSPARENT has to go in each
        // case, and BITMAP_NO_TRANSPARENT has to be set or dropped by the fill.
        map->info_flags = BITMAP_ALL_TRANSPARENT | (c.flags ? 0u : (uint32_t)BITMAP_NO_TRANSPARENT);
        gr_clear_as(map, c.color);
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 9; x++)
                ASSERT_EQ(pixel(map, x, y), c.pixel) << c.depth << " " << x << "," << y;
        EXPECT_EQ(map->info_flags, c.flags) << c.depth << " " << c.color;
        EXPECT_EQ(map->modified, 1);
        if (c.depth == 1) {
            EXPECT_EQ(map->data[3], 0xFF); // padding bytes too
        }
        // Nine pixels take 18 bytes, so byte 18 is the first one after row 0's pixels.
        if (c.depth == 16) {
            EXPECT_EQ(map->data[18], 0); // 16-bit rows stop at the width
        }
        bitmap_destroy(map);
    }
    // Depths without a fill are left alone.
    BITMAP *map24 = filled(2, 2, 24, 0x11);
    // At 24 bits only zero is filled, as the first test shows; this nonzero colour changes neither
    // pixels nor modified.
    gr_clear_as(map24, 0x123456);
    EXPECT_EQ(map24->data[0], 0x11);
    EXPECT_EQ(map24->modified, 0);
    bitmap_destroy(map24);
}

TEST_F(Clears, RegionsAreOrderedAndClipped)
{
    // Both corners belong to the region, and they may come in either order. On this 16 by 16 graph
    // {-3, 2, 2, 40} is cut to columns 0..2 and rows 2..15, while {16, 0, 20, 5} starts one column
    // past the edge and clears nothing.
    struct {
        REGION region;
        int x, y, x2, y2; // cleared rectangle, x2 < x when none
    } cases[] = {
        {{10, 10, 5, 5}, 5, 5, 10, 10},  {{5, 5, 10, 10}, 5, 5, 10, 10}, {{-5, -5, -1, 3}, 0, 0, -1, -1},
        {{0, -9, 30, -1}, 0, 0, -1, -1}, {{-3, 2, 2, 40}, 0, 2, 2, 15},  {{14, 14, 99, 99}, 14, 14, 15, 15},
        {{16, 0, 20, 5}, 0, 0, -1, -1},  {{3, 3, 3, 3}, 3, 3, 3, 3},
    };
    for (int depth : {1, 8, 15, 16, 32}) {
        for (auto &c : cases) {
            BITMAP *map = filled(16, 16, depth, 0xFF);
            map->info_flags = BITMAP_NO_TRANSPARENT;
            gr_clear_region(map, &c.region);
            for (int y = 0; y < 16; y++)
                for (int x = 0; x < 16; x++) {
                    bool inside = x >= c.x && x <= c.x2 && y >= c.y && y <= c.y2;
                    ASSERT_EQ(pixel(map, x, y) == 0, inside)
                        << "depth " << depth << " region " << c.region.x << "," << c.region.y << ","
                        << c.region.x2 << "," << c.region.y2 << " at " << x << "," << y;
                }
            bool changed = c.x2 >= c.x;
            EXPECT_EQ(map->modified, changed ? 1 : 0);
            // A partly cleared graph is neither fully transparent nor free of transparent pixels,
            // so both flags go; a region wholly outside must leave them as they were.
            EXPECT_EQ(map->info_flags, changed ? 0u : BITMAP_NO_TRANSPARENT);
            bitmap_destroy(map);
        }
    }
}

TEST_F(Clears, OneBitRegionsClearBitsNotBytes)
{
    struct {
        // The spans cover the ways bits can meet bytes: inside one byte, exactly one byte, two
        // partial bytes, the two bits beside a byte border, partial ends around whole bytes, and a
        // single bit.
        int x, x2;
    } cases[] = {{2, 5}, {0, 7}, {3, 12}, {7, 8}, {1, 30}, {9, 9}};
    for (auto &c : cases) {
        BITMAP *map = filled(31, 2, 1, 0xFF);
        REGION r = {c.x, 1, c.x2, 1};
        gr_clear_region(map, &r);
        for (int x = 0; x < 31; x++) {
            EXPECT_EQ(pixel(map, x, 0), 1u) << x;
            EXPECT_EQ(pixel(map, x, 1), (x >= c.x && x <= c.x2) ? 0u : 1u)
                << c.x << ".." << c.x2 << " at " << x;
        }
        // Columns 24..30 share their byte with an unused 32nd bit, which has to survive even when
        // the span runs to column 30.
        EXPECT_EQ(map->data[map->pitch + 3] & 1, 1) << "bit past the width";
        bitmap_destroy(map);
    }
}

TEST_F(Clears, DefaultsAreTheScreenAndTheWholeGraph)
{
    scrbitmap = filled(4, 4, 8, 0x33);
    // A null graph means scrbitmap and a null region means all of it.
    gr_clear_region(nullptr, nullptr);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(pixel(scrbitmap, x, y), 0u);
    gr_clear(nullptr);
    gr_clear_as(nullptr, 3);
}

TEST_F(Clears, FadingSixteenBitPictures)
{
    struct {
        int r, g, b;
        uint16_t in, out;
    } cases[] = {
        {100, 100, 100, 0x0000, 0x0020}, // each 5-bit level becomes 8i + 7
        {100, 100, 100, 0xF81F, 0xF83F}, {100, 100, 100, 0x0841, 0x0861},
        {0, 0, 0, 0xFFFF, 0x0000},       {200, 200, 200, 0x0000, 0xFFFF},
        {200, 0, 100, 0x0000, 0xF800},   {-50, 300, 100, 0x0000, 0x07E0}, // cut to 0..200
        {50, 100, 100, 0xF800, 0x7820},
    };
    for (auto &c : cases) {
        BITMAP *map = bitmap_new(0, 2, 1, 16);
        ((uint16_t *)map->data)[0] = ((uint16_t *)map->data)[1] = c.in;
        gr_fade16(map, c.r, c.g, c.b);
        EXPECT_EQ(((uint16_t *)map->data)[1], c.out)
            << c.r << "," << c.g << "," << c.b << " " << std::hex << c.in;
        bitmap_destroy(map);
    }
    BITMAP *map32 = bitmap_new(0, 1, 1, 32);
    *(uint32_t *)map32->data = 0xFF000000;
    gr_fade16(map32, 200, 200, 200);
    // The top byte comes out as 0 at 32 bits, whatever it held before.
    EXPECT_EQ(*(uint32_t *)map32->data, 0x00FFFFFFu);
    *(uint32_t *)map32->data = 0xFF808080;
    gr_fade16(map32, 0, 0, 0);
    EXPECT_EQ(*(uint32_t *)map32->data, 0u);
    bitmap_destroy(map32);
    BITMAP *map8 = filled(2, 2, 8, 9);
    gr_fade16(map8, 0, 0, 0);
    EXPECT_EQ(map8->data[0], 9);
    bitmap_destroy(map8);
}

TEST_F(Clears, FifteenBitScreensFadeFiveBitFields)
{
    free(sys_pixel_format);
    sys_pixel_format = bitmap_create_format(15);
    BITMAP *map = bitmap_new(0, 1, 1, 15);
    *(uint16_t *)map->data = 0;
    gr_fade16(map, 200, 200, 200);
    EXPECT_EQ(*(uint16_t *)map->data, 0x7FFF);
    bitmap_destroy(map);
}

TEST_F(Clears, ConversionTables)
{
    uint16_t px[4] = {0xFFFF, 0xF800, 0x07E0, 0x1234};
    gr_convert16_565ToScreen(px, 4); // 5-6-5 screen: identity
    EXPECT_EQ(px[3], 0x1234);
    EXPECT_EQ(conversion_tables_ok, 1);

    // The tables were made for 5-6-5, so the module is reset and the new format set before the
    // next conversion.
    libgrbase_reset();
    libgrbase_module_initialize();
    sys_pixel_format = bitmap_create_format(15);
    uint16_t to_screen[4] = {0xFFFF, 0xF800, 0x07E0, 0x001F};
    gr_convert16_565ToScreen(to_screen, 4);
    EXPECT_EQ(to_screen[0], 0x7FFF);
    EXPECT_EQ(to_screen[1], 0x7C00);
    EXPECT_EQ(to_screen[2], 0x03E0);
    EXPECT_EQ(to_screen[3], 0x001F);
    uint16_t to_565[3] = {0x7FFF, 0x03E0, 0x0421};
    gr_convert16_ScreenTo565(to_565, 3);
    // Green 31 of five bits becomes 62 of six, the low bit staying 0, so white comes back as
    // 0xFFDF and not 0xFFFF.
    EXPECT_EQ(to_565[0], 0xFFDF);
    EXPECT_EQ(to_565[1], 0x07C0);
    EXPECT_EQ(to_565[2], 0x0841);
    // A count of zero or less converts nothing.
    gr_convert16_ScreenTo565(to_565, 0);
    gr_convert16_ScreenTo565(to_565, -4);
    EXPECT_EQ(to_565[0], 0xFFDF);
}

} // namespace
