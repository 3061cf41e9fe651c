// Placement, mirroring and clipping of gr_blit.
#include "engine/blit/blit.h"

#include "tests/support/golden.h"

#include <climits>

namespace
{

class BlitPlace : public graphics_test
{
};

// Source 4 x 3: pixel (x, y) has the value 1 + y * 4 + x.
constexpr int SW = 4, SH = 3, DW = 16, DH = 12;

uint32_t src_value(int x, int y)
{
    return (uint32_t)(1 + y * SW + x);
}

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
            if (c.cpx >= 0) bitmap_set_cpoint(src, 0, c.cpx, c.cpy);
            BITMAP *dst = graph(DW, DH, depth);
            REGION clip = c.clip;
            // 32-bit sources blend by their alpha; the copy keeps the values.
            int flags = c.flags | (depth == 32 ? BLIT_NOCOLORKEY : 0);
            gr_blit(dst, c.has_clip ? &clip : nullptr, c.x, c.y, flags, src);

            int stepx = c.flags & BLIT_HMIRROR ? -1 : 1, stepy = c.flags & BLIT_VMIRROR ? -1 : 1;
            bool drawn = c.x2 >= c.x1;
            for (int y = 0; y < DH; y++) {
                for (int x = 0; x < DW; x++) {
                    uint32_t want = 0;
                    if (drawn && x >= c.x1 && x <= c.x2 && y >= c.y1 && y <= c.y2)
                        want = src_value(c.sx + (x - c.x1) * stepx, c.sy + (y - c.y1) * stepy);
                    ASSERT_EQ(test_get_pixel(dst, x, y), want) << "at " << x << ", " << y;
                }
            }
            EXPECT_EQ(dst->modified, drawn ? 2 : 0);
        }
    }
}

TEST_F(BlitPlace, NullDestinationIsTheScreen)
{
    scrbitmap = test_graph(8, 8, 16);
    BITMAP *src = graph(2, 2, 16, 0x1234);
    gr_blit(nullptr, nullptr, 4, 4, 0, src);
    EXPECT_EQ(test_get_pixel(scrbitmap, 3, 3), 0x1234u);
    EXPECT_EQ(test_get_pixel(scrbitmap, 4, 4), 0x1234u);
    EXPECT_EQ(test_get_pixel(scrbitmap, 5, 5), 0u);
}

TEST_F(BlitPlace, DrawnDestinationIsMarkedForAnalysis)
{
    BITMAP *dst = graph(4, 4, 8);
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
    bitmap_set_cpoint(map, 0, 0, 0);
    gr_blit(map, nullptr, 1, 0, 0, map);
    const uint32_t want[] = {1, 1, 2, 3};
    for (int x = 0; x < 4; x++)
        EXPECT_EQ(test_get_pixel(map, x, 0), want[x]) << x;
}

TEST_F(BlitPlace, MissingPixelsDrawNothing)
{
    BITMAP *dst = graph(4, 4, 8);
    BITMAP *src = graph(2, 2, 8, 3);
    uint8_t *data = src->data;
    src->data = nullptr;
    gr_blit(dst, nullptr, 1, 1, 0, src);
    src->data = data;
    EXPECT_EQ(test_get_pixel(dst, 1, 1), 0u);
    EXPECT_EQ(dst->modified, 0);
}

} // namespace
