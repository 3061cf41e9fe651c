/*
 * Checks the drawing primitives by the pixels they leave on small graphs at 1, 8, 16 and 32 bits.
 * For shapes, the fixture's drawn() makes a cleared graph, runs one primitive on it and returns
 * the coloured pixels as a set, which a test compares with a set written out by hand or with
 * another drawing. Colour, alpha and stipple are global state that the primitives read when
 * called, so a test sets them before it draws and the fixture resets the drawing state around each
 * test. Tests of blending and of graph flags build their own graphs, because they need known old
 * pixels.
 */
#include "engine/draw/draw.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <utility>

#include "tests/support/grbase_fixture.h"
#include "tests/support/graphs.h"

namespace
{

using points = std::set<std::pair<int, int>>;

class Draw : public qnl_grbase_test
{
  protected:
    // The 16-bit screen is set again for each test, so a test may switch to another depth without
    // putting it back.
    void SetUp() override
    {
        qnl_grbase_test::SetUp();
        qnl_set_screen(16);
        draw_state_reset();
    }
    void TearDown() override
    {
        // Drops a stipple or alpha the test has set, which would otherwise change what later tests
        // draw.
        draw_state_reset();
        qnl_grbase_test::TearDown();
    }
    // A cleared graph drawn into by f in colour 1 (all bits at 32 bits).
    template <class F> static points drawn(int depth, F f, int w = 10, int h = 10)
    {
        // Only the colour is set here. Stipple and alpha stay as the caller left them, which is
        // how the stipple tests act on the primitive run by f.
        BITMAP *map = bitmap_new(0, w, h, depth);
        memset(map->data, 0, (size_t)map->pitch * map->height);
        gr_setcolor(depth == 32 ? -1 : 1);
        f(map);
        points out;
        // The graph starts as all zeros and the loops stay inside it, so a value other than 0 can
        // only come from f.
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if (gr_get_pixel(map, x, y)) out.insert({x, y});
        bitmap_destroy(map);
        return out;
    }
    // Both corners are included: rect(1, 2, 3, 3) holds 3 x 2 = 6 points.
    static points rect(int x1, int y1, int x2, int y2)
    {
        points p;
        for (int y = y1; y <= y2; y++)
            for (int x = x1; x <= x2; x++)
                p.insert({x, y});
        return p;
    }
};

// The random test picks from this list with round % 4, so a change in its length must be made
// there too.
const int depths[] = {1, 8, 16, 32};

TEST_F(Draw, PrimitivesDrawTheSamePixelsAtEveryDepth)
{
    // Extents are offsets to the last pixel, not sizes: w = 0 still draws one pixel, and the box
    // at (3,3) with -2, -1 runs back to (1,2). A null region leaves the whole graph open, and what
    // falls outside is dropped: the vline from y 8 with 5 would end at 13 but keeps 8 and 9. On
    // the line to (4,2) the half steps round up, so x 1 lands on y 1 and x 3 on y 2. The lambdas
    // capture nothing, as they must to become plain function pointers.
    struct {
        const char *what;
        void (*draw)(BITMAP *);
        points want;
    } cases[] = {
        {"hline w=0", [](BITMAP *m) { draw_hline(m, nullptr, 4, 2, 0); }, {{4, 2}}},
        {"hline w=-3 from 10", [](BITMAP *m) { draw_hline(m, nullptr, 9, 1, -3); }, {{6, 1}, {7, 1}, {8, 1}, {9, 1}}},
        {"vline", [](BITMAP *m) { draw_vline(m, nullptr, 3, 8, 5); }, {{3, 8}, {3, 9}}},
        {"line (4,2)", [](BITMAP *m) { draw_line(m, nullptr, 0, 0, 4, 2); }, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        {"line (0,4)", [](BITMAP *m) { draw_line(m, nullptr, 0, 0, 0, 4); }, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}}},
        {"rectangle", [](BITMAP *m) { draw_rectangle(m, nullptr, 1, 1, 2, 2); },
         {{1, 1}, {2, 1}, {3, 1}, {3, 2}, {3, 3}, {2, 3}, {1, 3}, {1, 2}}},
        {"box, corners swapped", [](BITMAP *m) { draw_box(m, nullptr, 3, 3, -2, -1); }, rect(1, 2, 3, 3)},
        {"fcircle r=0", [](BITMAP *m) { draw_fcircle(m, nullptr, 5, 5, 0); }, {{5, 5}}},
        {"fcircle r=1", [](BITMAP *m) { draw_fcircle(m, nullptr, 5, 5, 1); }, {{5, 4}, {4, 5}, {5, 5}, {6, 5}, {5, 6}}},
        {"circle r=1", [](BITMAP *m) { draw_circle(m, nullptr, 5, 5, 1); }, {{5, 4}, {4, 5}, {6, 5}, {5, 6}}},
        {"circle r=-2", [](BITMAP *m) { draw_circle(m, nullptr, 5, 5, -2); }, {{5, 3}, {3, 5}, {7, 5}, {5, 7}}},
    };
    // A filled circle of radius 2 is the 5 x 5 square around its centre without the four corners,
    // 21 pixels.
    points fc2 = rect(3, 3, 7, 7);
    for (auto corner : {std::pair{3, 3}, {7, 3}, {3, 7}, {7, 7}})
        fc2.erase(corner);
    for (int depth : depths) {
        for (auto &c : cases)
            EXPECT_EQ(drawn(depth, c.draw), c.want) << c.what << " at depth " << depth;
        EXPECT_EQ(drawn(depth, [](BITMAP *m) { draw_fcircle(m, nullptr, 5, 5, 2); }), fc2) << depth;
    }
}

TEST_F(Draw, StipplesRestartAndCircleStepsAreWholeOrNothing)
{
    // Bit 0 first, then the pattern rotates left: bit 31, bit 30, ...
    drawing_stipple = 0x80000001;
    // The line has steps 0 to 5. Bits 0 and 31 are set, so steps 0 and 1 are drawn, and bits 30 to
    // 27 leave the other four blank.
    EXPECT_EQ(drawn(8, [](BITMAP *m) { draw_hline(m, nullptr, 0, 0, 5); }), (points{{0, 0}, {1, 0}}));
    EXPECT_EQ(drawing_stipple, 0x80000001u) << "the pattern is put back";
    // Each side of a rectangle starts the pattern again at its own corner.
    EXPECT_EQ(drawn(8, [](BITMAP *m) { draw_rectangle(m, nullptr, 0, 0, 3, 3); }),
              (points{{0, 0}, {1, 0}, {3, 0}, {3, 1}, {1, 3}, {2, 3}, {0, 1}, {0, 2}}));
    // Boxes and filled circles are solid whatever the pattern.
    EXPECT_EQ(drawn(8, [](BITMAP *m) { draw_box(m, nullptr, 0, 0, 2, 0); }), rect(0, 0, 2, 0));

    drawing_stipple = 0x55555555; // steps 0, 2, 4 ...
    // The circle spans 2 to 18 on a graph of 21 x 21, so no missing pixel is due to clipping. One
    // step sets all its mirrored points or none: (9,2) and (11,18) both lie one pixel off the
    // vertical axis and belong to step 1.
    points stippled = drawn(8, [](BITMAP *m) { draw_circle(m, nullptr, 10, 10, 8); }, 21, 21);
    drawing_stipple = 0xFFFFFFFF;
    points solid = drawn(8, [](BITMAP *m) { draw_circle(m, nullptr, 10, 10, 8); }, 21, 21);
    EXPECT_TRUE(stippled.count({10, 2}) && stippled.count({18, 10})) << "step 0";
    EXPECT_FALSE(stippled.count({9, 2})) << "step 1 is skipped whole";
    EXPECT_FALSE(stippled.count({11, 18}));
    EXPECT_TRUE(stippled.count({8, 2}) && stippled.count({12, 18})) << "step 2";
    EXPECT_LT(stippled.size(), solid.size());
    for (auto &p : stippled)
        EXPECT_TRUE(solid.count(p));
}

TEST_F(Draw, ClippedLineKeepsItsSlopeAndStaysInside)
{
    REGION clip = {2, 2, 7, 7};
    points whole = drawn(8, [](BITMAP *m) { draw_line(m, nullptr, 0, 0, 9, 4); });
    // The clip bounds are inclusive, so columns and rows 2 to 7 may be drawn.
    points cut = drawn(8, [&](BITMAP *m) { draw_line(m, &clip, 0, 0, 9, 4); });
    for (auto &p : cut) {
        EXPECT_TRUE(p.first >= 2 && p.first <= 7 && p.second >= 2 && p.second <= 7);
        // Same slope: within a pixel of the uncut line in its column.
        EXPECT_TRUE(whole.count(p) || whole.count({p.first, p.second - 1}) || whole.count({p.first, p.second + 1}))
            << p.first << "," << p.second;
    }
    EXPECT_FALSE(cut.empty());
    // The uncut extents in the decision term would step past the graph's
    // right edge here; nothing is written outside.
    BITMAP *map = bitmap_new(0, 16, 10, 8);
    memset(map->data, 0, (size_t)map->pitch * map->height);
    gr_setcolor(1);
    // The graph is 16 wide but the clip ends at column 9, so a stray pixel lands in columns 10 to
    // 15, where it can be read back. The line runs from (-25,-32) to (14,13): it enters at the top
    // near x 3 and leaves through the right side near y 7, before it reaches the bottom of the
    // clip.
    REGION small = {0, 0, 9, 9};
    draw_line(map, &small, -25, -32, 39, 45);
    for (int y = 0; y < 10; y++)
        for (int x = 10; x < 16; x++)
            EXPECT_EQ(gr_get_pixel(map, x, y), 0) << x << "," << y;
    bitmap_destroy(map);
}

TEST_F(Draw, RandomPrimitivesNeverLeaveTheirClip)
{
    // The fixed seed makes each run draw the same shapes, so the round number in a failure message
    // is enough to find the case again.
    std::mt19937 rng(12345);
    auto any = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 3000; round++) {
        int depth = depths[round % 4];
        BITMAP *map = bitmap_new(0, 24, 20, depth);
        memset(map->data, 0, (size_t)map->pitch * map->height);
        gr_setcolor(depth == 32 ? -1 : 1);
        // The random pattern goes to the rounds divisible by 3, which are cases 0 and 3 of the
        // switch: the line and the circle.
        drawing_stipple = round % 3 ? 0xFFFFFFFF : (uint32_t)rng();
        REGION clip = {any(-5, 25), any(-5, 25), any(-5, 25), any(-5, 25)};
        // Every fifth round takes coordinates and extents up to 2^30 either way, so that their
        // sums come near the limits of 32 bits.
        int big = round % 5 == 0 ? 1 << 30 : 40;
        int a = any(-big, big), b = any(-big, big), c = any(-big, big), d = any(-big, big);
        switch (round % 6) {
        case 0: draw_line(map, &clip, a, b, c, d); break;
        case 1: draw_rectangle(map, &clip, a, b, c, d); break;
        case 2: draw_box(map, &clip, a, b, c, d); break;
        // The remainder keeps centres within 59 of the origin, near enough to reach the graph,
        // while the radius keeps its full range and may be negative.
        case 3: draw_circle(map, &clip, a % 60, b % 60, c); break;
        case 4: draw_fcircle(map, &clip, a % 60, b % 60, c); break;
        case 5: draw_bezier(map, &clip, a % 60, b % 60, c % 60, d % 60, any(-30, 50), any(-30, 50), a, b, any(0, 8)); break;
        }
        // The clip's corners come in either order, and these are the bounds the pixels must keep.
        // With x 5 and x2 20 they are columns 5 to 20. With x 20 and x2 5, x1 becomes 5 and x2
        // stays 5, so one column is left. With x 24 and x2 25 they are 24 and 23, and no pixel may
        // be set.
        int x1 = std::max(std::min(clip.x, clip.x2), 0), y1 = std::max(std::min(clip.y, clip.y2), 0);
        int x2 = std::min(std::max(clip.x2, x1), 23), y2 = std::min(std::max(clip.y2, y1), 19);
        for (int y = 0; y < 20; y++)
            for (int x = 0; x < 24; x++)
                if (gr_get_pixel(map, x, y)) {
                    ASSERT_TRUE(x >= x1 && x <= x2 && y >= y1 && y <= y2)
                        << "round " << round << " pixel " << x << "," << y;
                }
        bitmap_destroy(map);
    }
}

TEST_F(Draw, AlphaWritesByDepth)
{
    BITMAP *m8 = bitmap_new(0, 4, 1, 8), *m16 = bitmap_new(0, 4, 1, 16), *m32 = bitmap_new(0, 4, 1, 32);
    memset(m8->data, 3, 4);
    for (int i = 0; i < 4; i++) {
        ((uint16_t *)m16->data)[i] = 0x1234;
        ((uint32_t *)m32->data)[i] = 0xFF204060;
    }
    gr_setcolor(9);
    gr_setalpha(128 + 256); // only the low 8 bits count
    EXPECT_EQ(pixel_alpha, 128);
    draw_hline(m8, nullptr, 0, 0, 0);
    // The 8-bit table is indexed by the new colour times 256 plus the old pixel, here 9 over 3.
    EXPECT_EQ(m8->data[0], gr_alpha8(128)[9 * 256 + 3]);
    gr_setcolor(0xF800);
    draw_hline(m16, nullptr, 0, 0, 0);
    // At 16 bits each colour is looked up in the table of its own weight, 128 for the new one and
    // 255 - 128 = 127 for the old, and the two results are added.
    EXPECT_EQ(((uint16_t *)m16->data)[0], (uint16_t)(gr_alpha16(128)[0xF800] + gr_alpha16(127)[0x1234]));
    gr_setcolor((int)0xFFA0C0E0);
    draw_hline(m32, nullptr, 0, 0, 0);
    // ws = 255 * 128 / 255 = 128, wd = 127.
    uint32_t want = 128u << 24 | ((0xA0 * 128 + 0x20 * 127) >> 8) << 16 | ((0xC0 * 128 + 0x40 * 127) >> 8) << 8 |
                    ((0xE0 * 128 + 0x60 * 127) >> 8);
    // Worked out, red is (160 * 128 + 32 * 127) >> 8 = 95, green 127 and blue 159, so the pixel is
    // 0x805F7F9F. Its top byte is the new weight, not the old pixel's 0xFF.
    EXPECT_EQ(((uint32_t *)m32->data)[0], want);
    gr_setalpha(255);
    // The colour is still 0xFFA0C0E0 from the 32-bit case, and an 8-bit graph takes its low byte.
    draw_hline(m8, nullptr, 1, 0, 0);
    EXPECT_EQ(m8->data[1], 0xE0) << "opaque: the colour itself";
    bitmap_destroy(m8);
    bitmap_destroy(m16);
    bitmap_destroy(m32);
}

TEST_F(Draw, AlphaOn16BitGraphUnderA32BitScreen)
{
    // The blend must follow the depth of the graph, not of the screen: the 16-bit tables are
    // expected here too, with weights 100 and 255 - 100 = 155.
    qnl_set_screen(32);
    BITMAP *m16 = bitmap_new(0, 2, 1, 16);
    ((uint16_t *)m16->data)[0] = 0x1234;
    gr_setcolor(0x07E0);
    gr_setalpha(100);
    draw_box(m16, nullptr, 0, 0, 0, 0);
    EXPECT_EQ(((uint16_t *)m16->data)[0], (uint16_t)(gr_alpha16(100)[0x07E0] + gr_alpha16(155)[0x1234]));
    bitmap_destroy(m16);
}

TEST_F(Draw, PixelsAndGraphState)
{
    BITMAP *map = bitmap_new(0, 10, 10, 8);
    memset(map->data, 7, (size_t)map->pitch * 10);
    // Both flags are set at once so that each write shows which one it clears: a 0 ends "no
    // transparent", a 5 ends "all transparent".
    map->info_flags = BITMAP_NO_TRANSPARENT | BITMAP_ALL_TRANSPARENT;
    map->modified = 0;
    gr_put_pixel(map, 3, 4, 0);
    EXPECT_EQ(map->modified, 1);
    EXPECT_EQ(map->info_flags, (uint32_t)BITMAP_ALL_TRANSPARENT) << "may have a transparent pixel now";
    EXPECT_EQ(gr_get_pixel(map, 3, 4), 0);
    gr_put_pixel(map, 3, 4, 5);
    // The value is a state and not a count of writes: the single draw_line at the end of this test
    // takes it from 0 to 2.
    EXPECT_EQ(map->modified, 2);
    EXPECT_EQ(map->info_flags, 0u);
    map->modified = 0;
    gr_put_pixel(map, 10, 0, 5); // outside: nothing, not even the state
    gr_put_pixel(map, -1, 0, 5);
    EXPECT_EQ(map->modified, 0);
    for (auto xy : {std::pair{-1, 0}, {0, -1}, {10, 0}, {0, 10}})
        EXPECT_EQ(gr_get_pixel(map, xy.first, xy.second), -1);
    REGION clip = {2, 2, 4, 4};
    gr_put_pixelc(map, &clip, 5, 5, 9);
    // Unlike the draw_ functions, gr_put_pixelc draws nothing when its region is null.
    gr_put_pixelc(map, nullptr, 3, 3, 9);
    EXPECT_EQ(gr_get_pixel(map, 5, 5), 7);
    EXPECT_EQ(gr_get_pixel(map, 3, 3), 7);
    gr_put_pixelc(map, &clip, 4, 4, 9);
    EXPECT_EQ(gr_get_pixel(map, 4, 4), 9);
    // A primitive marks its graph even when the clip leaves nothing.
    map->modified = 0;
    REGION away = {50, 50, 60, 60};
    draw_line(map, &away, 0, 0, 3, 3);
    EXPECT_EQ(map->modified, 2);
    bitmap_destroy(map);
}

TEST_F(Draw, HugeValuesFinish)
{
    // The graph has 10 x 10 pixels, so 100 means fully covered. The results also show that ends
    // are worked out without wrapping: the box from INT32_MAX with extent INT32_MIN ends at -1 and
    // covers everything, and the last filled circle reaches 2 past INT32_MAX without coming back
    // in on the left.
    auto count = [](auto f) { return drawn(8, f).size(); };
    EXPECT_EQ(count([](BITMAP *m) { draw_hline(m, nullptr, -5, 5, INT32_MAX); }), 10u);
    EXPECT_EQ(count([](BITMAP *m) { draw_hline(m, nullptr, INT32_MIN, 5, INT32_MAX); }), 0u) << "ends at -1";
    EXPECT_EQ(count([](BITMAP *m) { draw_box(m, nullptr, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN); }), 100u);
    EXPECT_EQ(count([](BITMAP *m) { draw_line(m, nullptr, -1000000000, -1000000000, 2000000000, 2000000000); }), 10u);
    EXPECT_EQ(count([](BITMAP *m) { draw_line(m, nullptr, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX); }), 0u);
    EXPECT_EQ(count([](BITMAP *m) { draw_fcircle(m, nullptr, 5, 5, INT32_MAX); }), 100u);
    EXPECT_EQ(count([](BITMAP *m) { draw_circle(m, nullptr, INT32_MAX, 5, INT32_MAX); }), 0u);
    EXPECT_EQ(count([](BITMAP *m) { draw_fcircle(m, nullptr, INT32_MAX - 1, INT32_MAX - 1, 3); }), 0u);
}

TEST_F(Draw, BezierLevelIsForcedIntoRange)
{
    auto curve = [](int level) {
        return drawn(8, [=](BITMAP *m) { draw_bezier(m, nullptr, 0, 9, 3, 0, 6, 0, 9, 9, level); });
    };
    // Levels are held to 1 to 15: above that they act as 15, and zero or less as 1.
    EXPECT_EQ(curve(20), curve(15));
    EXPECT_EQ(curve(0), curve(1));
    EXPECT_EQ(curve(-7), curve(1));
    // Two segments: (0,9)-(4,2) and (4,2)-(9,9).
    points two = curve(1);
    EXPECT_TRUE(two.count({0, 9}) && two.count({4, 2}) && two.count({9, 9}));
}

} // namespace
