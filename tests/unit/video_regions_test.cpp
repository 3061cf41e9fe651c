/*
 * Checks how regions are defined, intersected, compared and tested for emptiness. Corners are
 * inclusive, so a width w at x ends at x + w - 1, and a region is empty once its far corner lies
 * before its near one. The numbered regions live in a shared array, so libvideo_reset runs after
 * each test.
 */
#include "engine/video/video.h"

#include <gtest/gtest.h>

#include <climits>

#include "runtime/alloc.h"

namespace
{

class Regions : public ::testing::Test
{
  protected:
    void TearDown() override { libvideo_reset(); }
};

bool equal(const REGION *r, REGION want)
{
    return r && r->x == want.x && r->y == want.y && r->x2 == want.x2 && r->y2 == want.y2;
}

TEST_F(Regions, DefineOnlyNumberedRegions)
{
    // Slot 0 is written directly because region_define accepts only 1 to 31.
    regions[0] = {0, 0, 319, 199};
    region_define(5, 10, 20, 30, 40);
    EXPECT_TRUE(equal(region_get(5), {10, 20, 39, 59}));
    for (int n : {0, 32, -1, INT32_MIN}) {
        region_define(n, 1, 2, 3, 4);
        SCOPED_TRACE(n);
        EXPECT_TRUE(equal(region_get(0), {0, 0, 319, 199}));
    }
    EXPECT_TRUE(equal(region_get(31), {0, 0, 0, 0}));
    EXPECT_EQ(region_get(-1), nullptr);
    EXPECT_EQ(region_get(32), nullptr);
    EXPECT_EQ(region_get(31), &regions[31]);
    // A size of 0 gives an empty region; sizes at the limits saturate.
    region_define(1, 5, 5, 0, 0);
    EXPECT_TRUE(region_is_empty(region_get(1)));
    // The far column would be 2 * INT32_MAX - 1, which int32_t cannot hold, so it stops at
    // INT32_MAX.
    region_define(2, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN);
    EXPECT_TRUE(equal(region_get(2), {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN}));
}

TEST_F(Regions, UnionIsTheIntersection)
{
    REGION a = {0, 0, 99, 99};
    REGION b = {50, 50, 199, 199};
    region_union(&a, &b);
    EXPECT_TRUE(equal(&a, {50, 50, 99, 99}));
    REGION c = {200, 0, 300, 10};
    // a now ends at column 99 and c starts at 200, so nothing is left.
    region_union(&a, &c);
    EXPECT_TRUE(region_is_empty(&a));
}

TEST_F(Regions, EmptyAndOutside)
{
    struct out_case {
        REGION b;
        int out;
    };
    const REGION a = {10, 10, 20, 20};
    // Sharing a single edge pixel is not out: a region starting at column 20 still touches a, one
    // starting at 21 does not.
    const out_case cases[] = {
        {{21, 10, 30, 20}, 1}, {{0, 21, 30, 30}, 1}, {{0, 0, 9, 30}, 1},    {{0, 0, 30, 9}, 1},
        {{20, 20, 30, 30}, 0}, {{0, 0, 10, 10}, 0},  {{12, 12, 13, 13}, 0},
    };
    for (const out_case &c : cases)
        EXPECT_EQ(region_is_out(&a, &c.b), c.out) << c.b.x << "," << c.b.y << "," << c.b.x2 << "," << c.b.y2;
    REGION line = {5, 5, 5, 5};
    EXPECT_EQ(region_is_empty(&line), 0);
    REGION wrong = {5, 5, 4, 9};
    EXPECT_EQ(region_is_empty(&wrong), 1);
}

TEST_F(Regions, FreeStandingRegions)
{
    // region_new takes its block from this allocator, which must be up first and cleaned up last.
    ASSERT_EQ(qnl_malloc_initialize(), 1);
    REGION *r = region_new(3, 4, 10, 20);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(qnl_ptr_in_range(r));
    EXPECT_TRUE(equal(r, {3, 4, 12, 23}));
    region_destroy(r);
    region_destroy(nullptr);
    qnl_malloc_cleanup();
}

} // namespace
