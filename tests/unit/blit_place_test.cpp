// Placement, mirroring and clipping of gr_blit; the area a blit draws into
// and blits drawn in bands.
#include "engine/blit/blit.h"

#include "tests/support/golden.h"

#include <climits>
#include <vector>

namespace
{

// Supplies the graphs of the band tests. Each call builds a new graph with the same pixels, so a
// test can draw one in bands and another in one go, then compare them.
class BlitPlace : public graphics_test
{
  protected:
    // A 23 x 17 graph of 16-bit pixels, every seventh transparent.
    BITMAP *band_sprite()
    {
        BITMAP *src = graph(23, 17, 16);
        // x + 23 * y numbers the pixels in reading order. The visible values run up to 0x1000 +
        // 977 * 22 + 131 * 16 = 27686, so they are nonzero and have the top bit clear.
        for (int y = 0; y < 17; y++)
            for (int x = 0; x < 23; x++)
                test_put_pixel(src, x, y, (x + 23 * y) % 7 ? (uint32_t)(0x1000 + 977 * x + 131 * y) : 0);
        return src;
    }
    // A 40 x 32 16-bit destination with a pattern of its own.
    static uint32_t under(int x, int y) { return (uint32_t)(0x8421 ^ (x * 613 + y * 89)); }
    BITMAP *band_dest()
    {
        BITMAP *d = graph(40, 32, 16);
        // x * 613 + y * 89 is at most 26666, below 0x8000, so the XOR leaves the top bit set in
        // every background pixel. A sprite pixel copied over it therefore always differs from it.
        for (int y = 0; y < 32; y++)
            for (int x = 0; x < 40; x++)
                test_put_pixel(d, x, y, under(x, y));
        return d;
    }
};

// Source 4 x 3: pixel (x, y) has the value 1 + y * 4 + x.
constexpr int SW = 4, SH = 3, DW = 16, DH = 12;

// Gives 1 to 12, all different and none 0, so every source pixel is visible, can be told from the
// empty destination and fits in 8 bits.
uint32_t src_value(int x, int y)
{
    return (uint32_t)(1 + y * SW + x);
}

// One blit with the result worked out by hand. The expected rectangle is what remains after
// clipping, and sx, sy is the source pixel seen at its top-left corner, after mirroring.
struct place_case {
    const char *what;
    int x, y, flags;
    bool has_clip;
    REGION clip;
    int cpx, cpy; // control point 0, or none when cpx is -1
    // Covered rectangle (inclusive) and the source pixel at its top-left
    // corner; x2 < x1 when nothing is drawn.
    int x1, y1, x2, y2, sx, sy;
};

// Without a control point the graph's pixel (2, 1) lands on x, y: at 5, 5 it covers 3 to 6 by 4 to
// 6. Mirrored across, the same pixel stays on x, so the columns become 4 to 7. At x = 0 the plain
// graph would cover -2 to 1; two columns are cut and the first one shown is source column 2.
const place_case place_cases[] = {
    {"centre", 5, 5, 0, false, {}, -1, 0, 3, 4, 6, 6, 0, 0},
    {"h-mirror", 5, 5, BLIT_HMIRROR, false, {}, -1, 0, 4, 4, 7, 6, 3, 0},
    {"v-mirror", 5, 5, BLIT_VMIRROR, false, {}, -1, 0, 3, 4, 6, 6, 0, 2},
    {"both mirrors", 5, 5, BLIT_HMIRROR | BLIT_VMIRROR, false, {}, -1, 0, 4, 4, 7, 6, 3, 2},
    {"control point", 5, 5, 0, false, {}, 0, 0, 5, 5, 8, 7, 0, 0},
    {"control point mirrored", 5, 5, BLIT_HMIRROR, false, {}, 0, 0, 2, 5, 5, 7, 3, 0},
    {"undefined control point", 5, 5, 0, false, {}, 0x7fff, 0x7fff, 3, 4, 6, 6, 0, 0},
    {"left edge", 0, 5, 0, false, {}, -1, 0, 0, 4, 1, 6, 2, 0},
    {"left edge mirrored", 0, 5, BLIT_HMIRROR, false, {}, -1, 0, 0, 4, 2, 6, 2, 0},
    {"right edge", 15, 5, 0, false, {}, -1, 0, 13, 4, 15, 6, 0, 0},
    {"top edge", 5, 0, 0, false, {}, -1, 0, 3, 0, 6, 1, 0, 1},
    {"top edge v-mirrored", 5, 0, BLIT_VMIRROR, false, {}, -1, 0, 3, 0, 6, 1, 0, 1},
    {"bottom edge", 5, 11, 0, false, {}, -1, 0, 3, 10, 6, 11, 0, 0},
    {"corner", 0, 0, 0, false, {}, -1, 0, 0, 0, 1, 1, 2, 1},
    {"clip inside", 5, 5, 0, true, {4, 5, 5, 5}, -1, 0, 4, 5, 5, 5, 1, 1},
    {"clip larger than graph", 5, 5, 0, true, {-50, -50, 500, 500}, -1, 0, 3, 4, 6, 6, 0, 0},
    {"clip right of graph", 5, 5, 0, true, {7, 0, 15, 11}, -1, 0, 0, 0, -1, -1, 0, 0},
    {"clip with negative x2", 0, 0, 0, true, {-10, 0, -1, 11}, -1, 0, 0, 0, -1, -1, 0, 0},
    {"clip with negative y2", 0, 0, 0, true, {0, -10, 15, -1}, -1, 0, 0, 0, -1, -1, 0, 0},
    {"fully outside", 40, 5, 0, false, {}, -1, 0, 0, 0, -1, -1, 0, 0},
    {"huge x", INT_MAX, 5, 0, false, {}, -1, 0, 0, 0, -1, -1, 0, 0},
    {"huge negative x", INT_MIN, 5, BLIT_HMIRROR, false, {}, -1, 0, 0, 0, -1, -1, 0, 0},
    {"huge y", 5, INT_MAX, 0, false, {}, -1, 0, 0, 0, -1, -1, 0, 0},
    {"huge clip", 5, 5, 0, true, {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, -1, 0, 3, 4, 6, 6, 0, 0},
};

TEST_F(BlitPlace, PlacementMirrorsAndClips)
{
    for (int depth : {8, 16, 32}) {
        for (const place_case &c : place_cases) {
            SCOPED_TRACE(std::string(c.what) + " at depth " + std::to_string(depth));
            BITMAP *src = graph(SW, SH, depth);
            for (int y = 0; y < SH; y++)
                for (int x = 0; x < SW; x++)
                    test_put_pixel(src, x, y, src_value(x, y));
            // The 0x7fff case does set the point, yet expects the same rectangle as the centred
            // case.
            if (c.cpx >= 0) bitmap_set_cpoint(src, 0, c.cpx, c.cpy);
            BITMAP *dst = graph(DW, DH, depth);
            REGION clip = c.clip;
            // 32-bit sources blend by their alpha; the copy keeps the values.
            int flags = c.flags | (depth == 32 ? BLIT_NOCOLORKEY : 0);
            gr_blit(dst, c.has_clip ? &clip : nullptr, c.x, c.y, flags, src);
            // The same placement asked for without drawing: angle 0 and sizes of 100 percent. The
            // answer must agree with the pixels gr_blit has just changed.
            REGION area = {-1, -1, -1, -1};
            bool covered =
                gr_blit_area(&area, dst, c.has_clip ? &clip : nullptr, c.x, c.y, flags, 0, 100, 100, src);

            // A mirrored blit walks the source backwards from sx: "h-mirror" starts at column 3,
            // so destination columns 4 to 7 expect source columns 3, 2, 1, 0.
            int stepx = c.flags & BLIT_HMIRROR ? -1 : 1, stepy = c.flags & BLIT_VMIRROR ? -1 : 1;
            // The cases that draw nothing hold the rectangle 0, 0, -1, -1, which makes this false.
            bool drawn = c.x2 >= c.x1;
            for (int y = 0; y < DH; y++) {
                for (int x = 0; x < DW; x++) {
                    // Pixels outside the rectangle must still be 0, so drawing too much fails as
                    // well as drawing too little.
                    uint32_t want = 0;
                    if (drawn && x >= c.x1 && x <= c.x2 && y >= c.y1 && y <= c.y2)
                        want = src_value(c.sx + (x - c.x1) * stepx, c.sy + (y - c.y1) * stepy);
                    ASSERT_EQ(test_get_pixel(dst, x, y), want) << "at " << x << ", " << y;
                }
            }
            // A plain blit that is clipped away entirely leaves the destination unmarked, unlike
            // gr_rotated_blit, which marks it even then.
            EXPECT_EQ(dst->modified, drawn ? 2 : 0);
            EXPECT_EQ(covered, drawn);
            if (drawn) {
                EXPECT_EQ(area.x, c.x1);
                EXPECT_EQ(area.y, c.y1);
                EXPECT_EQ(area.x2, c.x2);
                EXPECT_EQ(area.y2, c.y2);
            }
        }
    }
}

// Holds no expected rectangle: the result is compared with the same blit drawn in one go, so a new
// case needs only its arguments.
struct band_case {
    const char *what;
    int x, y, flags, angle, size_x, size_y;
    bool has_clip;
    REGION clip;
    int cpx, cpy; // control point 0, or none when cpx is -1
};

// An angle other than 0 or a size other than 100 sends the case down the rotated path; the others
// compare against gr_blit.
const band_case band_cases[] = {
    {"centre", 20, 15, 0, 0, 100, 100, false, {}, -1, 0},
    {"mirrors", 20, 15, BLIT_HMIRROR | BLIT_VMIRROR, 0, 100, 100, false, {}, -1, 0},
    {"control point mirrored", 10, 4, BLIT_VMIRROR, 0, 100, 100, false, {}, 21, 2},
    {"clipped above and left", 3, 2, BLIT_HMIRROR, 0, 100, 100, true, {5, 4, 30, 25}, -1, 0},
    {"clip below the graph", 20, 15, 0, 0, 100, 100, true, {0, 20, 39, 26}, 0, 0},
    {"clip beside the graph", 20, 15, 0, 0, 100, 100, true, {30, 0, 39, 31}, 0, 0},
    {"translucent", 20, 15, BLIT_TRANSLUCENT, 0, 100, 100, true, {-9, 9, 99, 99}, -1, 0},
    {"alpha, no colour key", 22, 14, BLIT_ALPHA | 77 << 8 | BLIT_NOCOLORKEY, 0, 100, 100, false, {}, 3, 16},
    {"additive", 20, 15, BLIT_ADDITIVE, 0, 100, 100, false, {}, -1, 0},
    {"rotated", 20, 15, 0, 33333, 100, 100, false, {}, -1, 0},
    {"rotated, scaled, mirrored", 18, 13, BLIT_HMIRROR, -123456, 160, 70, false, {}, 2, 5},
    {"rotated in a clip", 20, 15, BLIT_TRANSLUCENT, 90000, 150, 150, true, {4, 6, 33, 22}, 1, 1},
    {"rotated off the clip", 20, 15, 0, 45000, 100, 100, true, {0, 0, 39, 1}, -1, 0},
    {"scaled to nothing", 20, 15, 0, 0, 0, 100, false, {}, -1, 0},
};

// Copies every byte of the rows, including whatever the pitch adds beyond the width. The copy
// doesn't change when the graph is drawn on later.
std::vector<uint8_t> pixels_of(const BITMAP *map)
{
    return std::vector<uint8_t>(map->data, map->data + (size_t)map->pitch * map->height);
}

// The callbacks get only a pixel count, so their results go through these globals. Each test
// zeroes them before its gr_blit_bands call.
int64_t band_total, band_calls;
// Returning false lets the bands go on to the end, and gr_blit_bands then returns true.
bool count_band(int64_t pixels)
{
    band_total += pixels;
    band_calls++;
    return false;
}
// Returning true ends the blit after the band just counted, and gr_blit_bands then returns false.
bool stop_at_once(int64_t pixels)
{
    band_total += pixels;
    band_calls++;
    return true;
}

TEST_F(BlitPlace, NullDestinationIsTheScreen)
{
    scrbitmap = test_graph(8, 8, 16);
    // The centre of a 2 x 2 graph is its pixel (1, 1), so drawing at 4, 4 covers 3 to 4 both ways
    // and leaves 5, 5 empty.
    BITMAP *src = graph(2, 2, 16, 0x1234);
    gr_blit(nullptr, nullptr, 4, 4, 0, src);
    EXPECT_EQ(test_get_pixel(scrbitmap, 3, 3), 0x1234u);
    EXPECT_EQ(test_get_pixel(scrbitmap, 4, 4), 0x1234u);
    EXPECT_EQ(test_get_pixel(scrbitmap, 5, 5), 0u);
}

TEST_F(BlitPlace, DrawnDestinationIsMarkedForAnalysis)
{
    BITMAP *dst = graph(4, 4, 8);
    // Set by hand, so the test sees the blit clear it: once visible pixels are drawn the flag
    // would no longer be true.
    dst->info_flags |= BITMAP_ALL_TRANSPARENT;
    gr_blit(dst, nullptr, 1, 1, 0, graph(2, 2, 8, 7));
    EXPECT_EQ(dst->modified, 2);
    EXPECT_EQ(dst->info_flags & BITMAP_ALL_TRANSPARENT, 0u);
}

TEST_F(BlitPlace, GraphOntoItselfReadsTheOldPixels)
{
    // Shifting a row right by one over itself: every pixel comes from the
    // unchanged source, not from pixels already written.
    BITMAP *map = graph(4, 1, 8);
    for (int x = 0; x < 4; x++)
        test_put_pixel(map, x, 0, (uint32_t)(x + 1));
    // With the control point at the left pixel, x = 1 means a shift by exactly one; centred, the
    // row would start at -1 instead.
    bitmap_set_cpoint(map, 0, 0, 0);
    gr_blit(map, nullptr, 1, 0, 0, map);
    // Pixel 0 isn't covered and keeps its 1. Copying left to right in place would spread that 1
    // over the whole row: 1, 1, 1, 1.
    const uint32_t want[] = {1, 1, 2, 3};
    for (int x = 0; x < 4; x++)
        EXPECT_EQ(test_get_pixel(map, x, 0), want[x]) << x;
}

TEST_F(BlitPlace, GraphOntoItselfClippedAndMirroredIsTheBlitOfACopy)
{
    // The copy holds only the pixels the blit reads: clipped, mirrored,
    // rotated, scaled and off the edges, the graph gets what a blit of its
    // old pixels from another graph gives.
    struct self_case {
        const char *what;
        int x, y, flags;
        REGION clip;
        bool has_clip;
        int angle = 0, size_x = 100, size_y = 100;
    };
    // Entries that stop after has_clip take the default angle and sizes and so go through gr_blit;
    // the rest use gr_rotated_blit.
    const self_case cases[] = {
        {"shifted", 13, 9, 0, {}, false},
        {"clipped", 11, 7, 0, {3, 2, 17, 9}, true},
        {"mirrored across", 12, 8, BLIT_HMIRROR, {5, 1, 14, 12}, true},
        {"mirrored down", 10, 10, BLIT_VMIRROR, {2, 4, 20, 8}, true},
        {"mirrored both", 14, 6, BLIT_HMIRROR | BLIT_VMIRROR, {1, 1, 9, 15}, true},
        {"off the top left", -3, -2, BLIT_HMIRROR, {}, false},
        {"off the bottom right", 30, 20, BLIT_VMIRROR, {18, 11, 40, 30}, true},
        {"rotated", 11, 8, 0, {}, false, 33333},
        {"rotated, scaled down in a clip", 12, 9, BLIT_HMIRROR, {4, 3, 15, 12}, true, -123456, 60, 80},
        {"scaled up, its middle read", 11, 8, BLIT_VMIRROR, {}, false, 0, 300, 250},
        {"rotated, scaled up in a clip", 14, 5, 0, {2, 9, 12, 14}, true, 75000, 220, 340},
        {"rotated off the edges", -4, 20, BLIT_HMIRROR | BLIT_VMIRROR, {}, false, 200000, 150, 150},
        {"rotated, its rows right of the graph", 11, 8, 0, {30, 0, 40, 16}, true, 10000},
        {"rotated, translucent", 9, 10, BLIT_TRANSLUCENT, {}, false, -45000, 130, 130},
    };
    for (int depth : {8, 16, 32})
        for (const self_case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(depth) + " bits");
            // map is both source and destination. want starts with the same pixels and is drawn
            // from old, which nothing writes to, so want shows what map must become.
            BITMAP *map = graph(23, 17, depth), *old = graph(23, 17, depth), *want = graph(23, 17, depth);
            for (int y = 0; y < 17; y++)
                for (int x = 0; x < 23; x++) {
                    // Every fifth pixel along a row is transparent. Elsewhere the masked product
                    // is 0x0301 times the pixel's number counted from 1: pixel (1, 0) gets 0x0602,
                    // or 0x02 at 8 bits.
                    uint32_t v = (x + 3 * y) % 5 ? (uint32_t)(0x01020301u * (1 + x + 23 * y)) & 0xFFFFu : 0;
                    if (depth == 8) v &= 0xFF;
                    for (BITMAP *m : {map, old, want})
                        test_put_pixel(m, x, y, v);
                }
            REGION clip = c.clip, *region = c.has_clip ? &clip : nullptr;
            // The two functions don't cover the same pixels even at angle 0 and size 100, so both
            // graphs must be drawn by the same one.
            if (c.angle || c.size_x != 100 || c.size_y != 100) {
                gr_rotated_blit(want, region, c.x, c.y, c.flags, c.angle, c.size_x, c.size_y, old);
                gr_rotated_blit(map, region, c.x, c.y, c.flags, c.angle, c.size_x, c.size_y, map);
            } else {
                gr_blit(want, region, c.x, c.y, c.flags, old);
                gr_blit(map, region, c.x, c.y, c.flags, map);
            }
            EXPECT_TRUE(pixels_of(map) == pixels_of(want));
            EXPECT_EQ(map->modified, want->modified);
        }
}

TEST_F(BlitPlace, MissingPixelsDrawNothing)
{
    BITMAP *dst = graph(4, 4, 8);
    BITMAP *src = graph(2, 2, 8, 3);
    uint8_t *data = src->data;
    // Only the pixel pointer is taken away, so size and depth still describe a valid graph; the
    // pointer is put back right after the call.
    src->data = nullptr;
    gr_blit(dst, nullptr, 1, 1, 0, src);
    src->data = data;
    EXPECT_EQ(test_get_pixel(dst, 1, 1), 0u);
    EXPECT_EQ(dst->modified, 0);
}

TEST_F(BlitPlace, BandsGiveThePixelsOfOneBlit)
{
    for (const band_case &c : band_cases) {
        // A band of 1 is less than a row, 40 and 97 are no whole number of 23-pixel rows, and 1 <<
        // 20 exceeds the 40 x 32 destination, so nothing is split.
        for (int64_t band : {int64_t(1), int64_t(40), int64_t(97), int64_t(1) << 20}) {
            SCOPED_TRACE(std::string(c.what) + ", bands of " + std::to_string(band));
            BITMAP *src = band_sprite();
            if (c.cpx >= 0) bitmap_set_cpoint(src, 0, c.cpx, c.cpy);
            BITMAP *banded = band_dest(), *whole = band_dest();
            REGION clip = c.clip, *region = c.has_clip ? &clip : nullptr;
            // The reference must take the path that gr_blit_bands takes for these arguments: the
            // rotated one covers an extra row and column.
            bool rotated = c.angle || c.size_x != 100 || c.size_y != 100;
            band_total = band_calls = 0;
            EXPECT_TRUE(gr_blit_bands(banded, region, c.x, c.y, c.flags, c.angle, c.size_x, c.size_y, src,
                                      band, count_band));
            if (rotated)
                gr_rotated_blit(whole, region, c.x, c.y, c.flags, c.angle, c.size_x, c.size_y, src);
            else
                gr_blit(whole, region, c.x, c.y, c.flags, src);
            EXPECT_TRUE(pixels_of(banded) == pixels_of(whole));
            EXPECT_EQ(banded->modified, whole->modified);
            EXPECT_EQ(banded->info_flags, whole->info_flags);

            // Every pixel drawn lies in the area, and each band is counted.
            REGION area;
            bool any =
                gr_blit_area(&area, banded, region, c.x, c.y, c.flags, c.angle, c.size_x, c.size_y, src);
            // The area's corners are inclusive, hence the + 1; the centred sprite gives 23 * 17 =
            // 391 pixels.
            int64_t pixels = any ? ((int64_t)area.x2 - area.x + 1) * ((int64_t)area.y2 - area.y + 1) : 0;
            // The callback runs only when the area is larger than one band, and then its counts
            // add up to the whole area. For 391 pixels, bands of 40 and 97 are counted and 1 << 20
            // makes no call.
            EXPECT_EQ(band_total, pixels > band ? pixels : 0);
            EXPECT_EQ(band_calls > 0, pixels > band);
            for (int y = 0; y < 32; y++)
                for (int x = 0; x < 40; x++) {
                    bool inside = any && x >= area.x && x <= area.x2 && y >= area.y && y <= area.y2;
                    // Only the outside is checked, since transparent pixels may leave the
                    // background showing inside the area too. Looking at whole is enough: banded
                    // has been compared with it above.
                    if (!inside) {
                        ASSERT_EQ(test_get_pixel(whole, x, y), under(x, y)) << "at " << x << ", " << y;
                    }
                }
        }
    }
}

TEST_F(BlitPlace, BandsStopWhereTheyAreTold)
{
    BITMAP *src = band_sprite();
    // Empty destinations here, not band_dest, so a row that was never drawn reads as 0.
    BITMAP *banded = graph(40, 32, 16), *whole = graph(40, 32, 16);
    band_total = band_calls = 0;
    // Bands of two rows of 23 pixels: the first is drawn, then it stops.
    EXPECT_FALSE(gr_blit_bands(banded, nullptr, 20, 15, 0, 0, 100, 100, src, 46, stop_at_once));
    EXPECT_EQ(band_calls, 1);
    EXPECT_EQ(band_total, 46);
    gr_blit(whole, nullptr, 20, 15, 0, src);
    // The sprite is 17 rows high and centred on 15, so it starts at row 15 - 8 = 7; the first band
    // of 46 pixels is rows 7 and 8.
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 40; x++)
            ASSERT_EQ(test_get_pixel(banded, x, y), y == 7 || y == 8 ? test_get_pixel(whole, x, y) : 0u)
                << "at " << x << ", " << y;
}

TEST_F(BlitPlace, BandsOntoTheGraphItselfAreOneBlit)
{
    // Shifting a graph down over itself in bands would read rows already
    // drawn: the bands read a copy of the old pixels.
    BITMAP *map = graph(8, 40, 8), *want = graph(8, 40, 8);
    // Row y of map holds 1 + y. Moved down by one, row y must hold the old row y - 1, which is y,
    // while row 0 is not covered and keeps 1.
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 8; x++)
            test_put_pixel(map, x, y, (uint32_t)(1 + y)), test_put_pixel(want, x, y, (uint32_t)(y ? y : 1));
    bitmap_set_cpoint(map, 0, 0, 0);
    band_total = band_calls = 0;
    // A band of 8 pixels is one row of this graph. Reading rows already drawn would carry the 1 of
    // row 0 all the way down.
    EXPECT_TRUE(gr_blit_bands(map, nullptr, 0, 1, 0, 0, 100, 100, map, 8, count_band));
    EXPECT_GT(band_calls, 1);
    EXPECT_TRUE(pixels_of(map) == pixels_of(want));
}

} // namespace
