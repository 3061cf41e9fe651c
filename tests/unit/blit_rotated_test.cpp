// gr_rotated_blit: coverage for angles and sizes, orientation, mirrors,
// clipping, extreme arguments; corners and bounding boxes.
#include "engine/blit/blit_internal.h"

#include "runtime/host_services.h"
#include "runtime/work.h"
#include "tests/support/golden.h"

#include <climits>
#include <cstdlib>

namespace
{

// Pairs a source whose pixels tell where they came from with a scan of what was drawn. Both rest
// on 0 meaning an undrawn pixel; numbered gives values from 1 to w * h, so up to 255 pixels they
// are all nonzero and distinct in 8 bits.
class BlitRotated : public graphics_test
{
  protected:
    // A w x h 8-bit graph whose pixel (x, y) is 1 + x + w * y.
    BITMAP *numbered(int w, int h)
    {
        BITMAP *map = graph(w, h, 8);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                test_put_pixel(map, x, y, (uint32_t)(1 + x + w * y));
        return map;
    }
    // The bounds start inside out, so the first pixel found sets all four. With nothing drawn they
    // stay that way and checks such as x1 >= box.x pass by themselves; count tells the cases
    // apart.
    struct extent {
        int count = 0, x1 = INT_MAX, y1 = INT_MAX, x2 = INT_MIN, y2 = INT_MIN;
    };
    static extent drawn(const BITMAP *map)
    {
        extent e;
        for (int y = 0; y < (int)map->height; y++) {
            for (int x = 0; x < (int)map->width; x++) {
                // A transparent source pixel can't be told from one that was never reached: both
                // are left out of the count.
                if (!test_get_pixel(map, x, y)) continue;
                e.count++;
                e.x1 = std::min(e.x1, x), e.y1 = std::min(e.y1, y);
                e.x2 = std::max(e.x2, x), e.y2 = std::max(e.y2, y);
            }
        }
        return e;
    }
};

TEST_F(BlitRotated, AngleZeroCoversOneMoreRowAndColumnThanThePlainBlit)
{
    BITMAP *src = numbered(10, 10);
    BITMAP *dst = graph(200, 200, 8);
    gr_rotated_blit(dst, nullptr, 100, 100, 0, 0, 100, 100, src);
    // Source column 4 and the last row appear twice.
    const int cols[] = {0, 1, 2, 3, 4, 4, 5, 6, 7, 8, 9}, rows[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9};
    for (int y = 90; y < 110; y++) {
        for (int x = 90; x < 110; x++) {
            // The rotated blit spreads 10 source pixels over 11, from 95 to 105, so one column and
            // one row repeat: x = 99 and x = 100 both read column 4.
            uint32_t want = 0;
            if (x >= 95 && x <= 105 && y >= 95 && y <= 105)
                want = (uint32_t)(1 + cols[x - 95] + 10 * rows[y - 95]);
            ASSERT_EQ(test_get_pixel(dst, x, y), want) << x << ", " << y;
        }
    }
    BITMAP *plain = graph(200, 200, 8);
    gr_blit(plain, nullptr, 100, 100, 0, src);
    extent e = drawn(plain);
    EXPECT_EQ(e.x1, 95);
    EXPECT_EQ(e.x2, 104);
    REGION box;
    // The bounding box follows the rotated blit, not the plain one: it ends at 105 where gr_blit
    // ends at 104.
    gr_get_bbox(&box, nullptr, 100, 100, 0, 0, 100, 100, src);
    EXPECT_EQ(box.x, 95);
    EXPECT_EQ(box.y, 95);
    EXPECT_EQ(box.x2, 105);
    EXPECT_EQ(box.y2, 105);
}

TEST_F(BlitRotated, CoverageForAnglesAndSizes)
{
    // Angles are in thousandths of a degree, including negative ones and more than a full turn;
    // sizes are percentages.
    struct {
        int w, h, angle, sx, sy;
    } cases[] = {
        {10, 10, 0, 100, 100},     {10, 10, 90000, 100, 100}, {10, 10, 45000, 100, 100},
        {16, 8, 30000, 150, 150},  {16, 8, 180000, 50, 50},   {16, 8, 270000, 200, 100},
        {7, 13, 123456, 333, 250}, {5, 3, -60000, 400, 400},  {20, 20, 359999, 100, 100},
        {1, 1, 45000, 1000, 1000}, {3, 40, 10000, 120, 80},   {32, 32, 45000, 25, 25},
        {9, 9, 720000, 100, 100},  {12, 6, 15000, 100, 300},  {6, 12, -135000, 300, 100},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.w << "x" << c.h << " angle " << c.angle << " size " << c.sx << "/" << c.sy);
        BITMAP *src = numbered(c.w, c.h);
        BITMAP *dst = graph(160, 160, 8);
        gr_rotated_blit(dst, nullptr, 80, 80, 0, c.angle, c.sx, c.sy, src);
        extent e = drawn(dst);
        REGION box;
        gr_get_bbox(&box, nullptr, 80, 80, 0, c.angle, c.sx, c.sy, src);
        // The box need only contain the drawing; it may be larger than the pixels found.
        EXPECT_GE(e.x1, box.x);
        EXPECT_GE(e.y1, box.y);
        EXPECT_LE(e.x2, box.x2);
        EXPECT_LE(e.y2, box.y2);
        // The area drawn is the scaled area, give or take the edges.
        double w = c.w * c.sx / 100.0, h = c.h * c.sy / 100.0;
        // The allowance grows with the outline. A 10 x 10 graph at 100 percent expects 100 give or
        // take 44, which admits the 121 pixels of an unturned one.
        EXPECT_NEAR(e.count, w * h, 2 * (w + h) + 4);
        EXPECT_NE(test_get_pixel(dst, 80, 80), 0u);
        EXPECT_EQ(dst->modified, 2);
    }
}

TEST_F(BlitRotated, QuarterTurnIsCounterClockwise)
{
    // 4 x 2 source, drawn 4 times larger and turned by 90 degrees: the
    // right column ends up at the top, the top row at the left.
    BITMAP *src = numbered(4, 2);
    BITMAP *dst = graph(64, 64, 8);
    gr_rotated_blit(dst, nullptr, 32, 32, 0, 90000, 400, 400, src);
    extent e = drawn(dst);
    // The 2 source rows give the width, 2 * 4 + 1 = 9, and the 4 columns the height, 4 * 4 + 1 =
    // 17; the extra one is the added row and column. The samples below sit one pixel in from each
    // corner.
    EXPECT_EQ(e.x2 - e.x1 + 1, 9);
    EXPECT_EQ(e.y2 - e.y1 + 1, 17);
    EXPECT_EQ(test_get_pixel(dst, e.x1 + 1, e.y1 + 1), 4u); // x 3, y 0
    EXPECT_EQ(test_get_pixel(dst, e.x2 - 1, e.y1 + 1), 8u); // x 3, y 1
    EXPECT_EQ(test_get_pixel(dst, e.x1 + 1, e.y2 - 1), 1u); // x 0, y 0
    EXPECT_EQ(test_get_pixel(dst, e.x2 - 1, e.y2 - 1), 5u); // x 0, y 1
}

TEST_F(BlitRotated, MirrorsReflectAboutTheCentre)
{
    // The source rows are 1 2 3 4 and 5 6 7 8. Mirrored across they read 4 3 2 1 and 8 7 6 5, so
    // the corners are 4 and 5.
    struct {
        int flags;
        uint32_t top_left, bottom_right;
    } cases[] = {{0, 1, 8}, {BLIT_HMIRROR, 4, 5}, {BLIT_VMIRROR, 5, 4}, {BLIT_HMIRROR | BLIT_VMIRROR, 8, 1}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.flags);
        BITMAP *src = numbered(4, 2);
        BITMAP *dst = graph(64, 64, 8);
        gr_rotated_blit(dst, nullptr, 32, 32, c.flags, 0, 300, 300, src);
        extent e = drawn(dst);
        EXPECT_EQ(test_get_pixel(dst, e.x1, e.y1), c.top_left);
        EXPECT_EQ(test_get_pixel(dst, e.x2, e.y2), c.bottom_right);
    }
}

TEST_F(BlitRotated, ClipKeepsInsideTheRegion)
{
    // Nothing is drawn for a clip wholly left of or above the destination, or for one whose
    // corners are swapped (40, 40, 20, 20).
    struct {
        REGION clip;
        bool any;
    } cases[] = {
        {{0, 0, 63, 63}, true},       {{20, 20, 40, 40}, true},
        {{-100, -100, 30, 30}, true}, {{30, 30, 500, 500}, true},
        {{-10, 0, -1, 63}, false},    {{0, -10, 63, -1}, false},
        {{40, 40, 20, 20}, false},    {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.clip.x << "," << c.clip.y << "," << c.clip.x2 << "," << c.clip.y2);
        BITMAP *dst = graph(64, 64, 8);
        REGION clip = c.clip;
        gr_rotated_blit(dst, &clip, 32, 32, 0, 30000, 400, 400, numbered(8, 8));
        extent e = drawn(dst);
        EXPECT_EQ(e.count > 0, c.any);
        if (e.count) {
            // The clip is cut to the 64 x 64 destination first, so a clip from -100 still means
            // nothing left of 0.
            EXPECT_GE(e.x1, std::max(c.clip.x, 0));
            EXPECT_GE(e.y1, std::max(c.clip.y, 0));
            EXPECT_LE(e.x2, std::min(c.clip.x2, 63));
            EXPECT_LE(e.y2, std::min(c.clip.y2, 63));
        }
        // Past the preparation the destination is marked, drawn or not.
        EXPECT_EQ(dst->modified, 2);
    }
}

TEST_F(BlitRotated, ExtremeSizesAndPositions)
{
    // Where fills is false nothing is claimed about the pixels: the call has to return and the box
    // has to be in order.
    struct {
        int x, y, angle, sx, sy;
        bool fills; // covers the whole destination
    } cases[] = {
        {16, 16, 0, INT_MAX, INT_MAX, true},
        {16, 16, 45000, INT_MAX, INT_MAX, true},
        {16, 16, 0, INT_MAX, 1, false},
        {16, 16, 90000, 1, INT_MAX, false},
        {INT_MAX, 16, 0, 100, 100, false},
        {INT_MIN, INT_MIN, 45000, 100, 100, false},
        {16, INT_MAX, 0, INT_MAX, INT_MAX, false},
        {INT_MIN, 16, 30000, INT_MAX, 50, false},
        {16, 16, INT_MIN, 100, 100, false},
        {16, 16, INT_MAX, 1000, 1000, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.angle << " " << c.sx << " " << c.sy);
        BITMAP *dst = graph(32, 32, 8);
        gr_rotated_blit(dst, nullptr, c.x, c.y, 0, c.angle, c.sx, c.sy, numbered(10, 10));
        if (c.fills) {
            EXPECT_EQ(drawn(dst).count, 32 * 32);
        }
        REGION box;
        gr_get_bbox(&box, nullptr, c.x, c.y, 0, c.angle, c.sx, c.sy, numbered(10, 10));
        // The box must not turn inside out when position plus size goes beyond the range of int.
        EXPECT_LE(box.x, box.x2);
        EXPECT_LE(box.y, box.y2);
    }
}

TEST_F(BlitRotated, NonPositiveSizeDrawsNothing)
{
    for (auto size : {std::pair{0, 100}, {100, 0}, {-50, 100}, {100, INT_MIN}}) {
        BITMAP *dst = graph(32, 32, 8);
        gr_rotated_blit(dst, nullptr, 16, 16, 0, 0, size.first, size.second, numbered(4, 4));
        EXPECT_EQ(drawn(dst).count, 0);
        // A size of 0 or less is turned away before the destination is marked, unlike a blit that
        // is merely clipped away.
        EXPECT_EQ(dst->modified, 0);
    }
}

TEST_F(BlitRotated, OneBitSourceColumns)
{
    // 16 x 1, only column 9 set; scaled 1:1 the span steps 15/16 of a
    // source pixel per destination pixel, so column 9 lands 10 pixels in.
    BITMAP *src = graph(16, 1, 1);
    test_put_pixel(src, 9, 0, 1);
    BITMAP *dst = graph(40, 10, 8);
    gr_rotated_blit(dst, nullptr, 20, 5, 0, 0, 100, 100, src);
    // The 17 destination pixels start at 20 - 8 = 12. Pixel 10 reads 10 * 15 / 16 = 9.375, column
    // 9, while its neighbours read 8 and 10, so only x = 22 is set.
    extent e = drawn(dst);
    EXPECT_EQ(e.count, 1);
    // A set bit of a 1-bit source is drawn in the current pixel_color8.
    EXPECT_EQ(test_get_pixel(dst, 22, 5), (uint32_t)pixel_color8);
}

TEST_F(BlitRotated, WideSourceDoesNotOverflowTheSourceCoordinates)
{
    // Wider than 32767 pixels: 16.16 coordinates need more than 32 bits.
    BITMAP *src = graph(40000, 1, 8, 3);
    test_put_pixel(src, 39999, 0, 9);
    BITMAP *dst = graph(64, 4, 8);
    // At 1 percent the graph is about 400 pixels wide and centred on -150, so it ends near x = 50.
    // At x = 0 the source column is already about 35000, and 35000 << 16 doesn't fit in a signed
    // 32-bit int.
    gr_rotated_blit(dst, nullptr, -150, 1, 0, 0, 1, 100, src);
    extent e = drawn(dst);
    EXPECT_GT(e.count, 0);
    EXPECT_EQ(test_get_pixel(dst, e.x2, 1), 9u);
}

TEST_F(BlitRotated, CornersAndVertexOrder)
{
    BITMAP *src = graph(10, 10, 8);
    int c[8];
    gr_calculate_corners(src, 100, 100, 0, 0, 100, 100, c);
    // Pairs of x and y in hundredths of a pixel: top left, top right, bottom left, bottom right.
    // 9550 is 95.50, the middle of the first pixel covered.
    const int want[8] = {9550, 9550, 10549, 9550, 9550, 10549, 10549, 10549};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(c[i], want[i]) << i;
    // Mirrored: the same shape, the corners swapped.
    gr_calculate_corners(src, 100, 100, BLIT_HMIRROR, 0, 100, 100, c);
    EXPECT_EQ(c[0], 10549);
    EXPECT_EQ(c[2], 9550);

    // The order is by y first and then by x: a comes before d on the same row, and d before b
    // although its x is larger.
    VERTEX a = {5, 1, 0, 0}, b = {3, 2, 0, 0}, d = {7, 1, 0, 0};
    EXPECT_LT(compare_vertex_y(&a, &b), 0);
    EXPECT_LT(compare_vertex_y(&a, &d), 0);
    EXPECT_GT(compare_vertex_y(&b, &d), 0);
    EXPECT_EQ(compare_vertex_y(&a, &a), 0);
}

// The host's side: counts the looks at the clock and closes the game from
// the look numbered stop_at on (0: never).
int looks = 0, stop_at = 0;
// Counts the look before deciding, so stop_at = 1 stops at the very first one.
bool counting_pause(void)
{
    looks++;
    return stop_at && looks >= stop_at;
}

TEST_F(BlitRotated, OntoItselfTheCopyIsCountedAndAStopDrawsNothing)
{
    // 4 MiB of pixels, nearly all read by the turned blit: the copy looks
    // at the clock a few times; stopped at any look, nothing is drawn.
    constexpr int W = 1024, H = 1024;
    BITMAP *map = graph(W, H, 32), *old = graph(W, H, 32), *want = graph(W, H, 32);
    for (BITMAP *m : {map, old, want})
        for (int i = 0; i < W * H; i++)
            ((uint32_t *)m->data)[i] = (uint32_t)i * 2654435761u;
    const std::vector<uint8_t> before(map->data, map->data + (size_t)W * H * 4);
    // Drawn before the counting hook is installed, so these looks aren't counted.
    gr_rotated_blit(want, nullptr, 500, 530, BLIT_HMIRROR, 30000, 90, 110, old);

    host_services.work_pause = counting_pause;
    // The stopped runs come first because they must leave map as it was; the run to the end
    // overwrites it, and after that neither before nor want would fit.
    for (int stop : {1, 2, 0}) {
        SCOPED_TRACE(stop);
        // A full allowance of work for each run, so what an earlier run used up doesn't shift the
        // looks of the next.
        looks = 0, stop_at = stop, work_left = WORK_UNITS;
        map->modified = 0;
        gr_rotated_blit(map, nullptr, 500, 530, BLIT_HMIRROR, 30000, 90, 110, map);
        std::vector<uint8_t> got(map->data, map->data + (size_t)W * H * 4);
        if (stop) {
            // Once told to stop, the blit doesn't look at the clock again.
            EXPECT_EQ(looks, stop);
            EXPECT_TRUE(got == before);
            EXPECT_EQ(map->modified, 0);
        } else {
            // At least three looks mean that stops 1 and 2 both came before the copy had looked
            // for the last time.
            EXPECT_GE(looks, 3);
            EXPECT_TRUE(got == std::vector<uint8_t>(want->data, want->data + (size_t)W * H * 4));
            EXPECT_EQ(map->modified, 2);
        }
    }
    // Only EXPECT checks stand above, so this line is reached even after a failure; an ASSERT
    // there would leave the hook in place for later tests.
    host_services.work_pause = host_services_defaults().work_pause;
}

} // namespace
