// Mode 7 views: the horizon and which rows are floor, ceilings, mirroring,
// the repetition of the outside graph, translucency, the processes on the
// floor (farthest first, none behind the eye), and numbers to refuse.
#include "modules/m7/mod_m7.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/render/render.h"
#include "engine/video/video.h"
#include "tests/support/golden.h"
#include "tests/support/plane_fixture.h"

namespace
{

// Registered while globals are initialized, before the tests run; GoogleTest takes ownership of
// the environment and deletes it.
const auto *const env = ::testing::AddGlobalTestEnvironment(new qnl_runtime_environment);

constexpr uint16_t COLOUR = 0x1234;

int32_t call(const char *name, std::vector<int32_t> args)
{
    // Rows are told apart by name and number of parameters, which is enough to separate the six
    // and eight argument forms of MODE7_START. An unknown row records a failure and returns -99.
    for (const FUNCTION_EXPORT *f = mod_m7_module.functions_exports; f->name; f++)
        if (!strcmp(f->name, name) && strlen(f->paramtypes) == args.size())
            return f->func(nullptr, args.data());
    ADD_FAILURE() << name;
    return -99;
}

class Mode7 : public qnl_plane_test
{
  protected:
    void SetUp() override
    {
        qnl_plane_test::SetUp();
        bind({&mod_m7_module});
        camera = process();
        local(camera, "x") = 100, local(camera, "y") = 100;
    }
    void TearDown() override
    {
        // The module is finalized before the base fixture is torn down, the reverse of SetUp.
        mod_m7_module.module_finalize();
        qnl_plane_test::TearDown();
    }
    // View 0 in region 1, its camera set, showing the colour beyond the floor.
    void start(int floor = 0, int outside = 0, int region = 1)
    {
        // A failed ASSERT leaves only start(), not the test that called it.
        ASSERT_EQ(call("MODE7_START", {0, 0, floor, outside, region, 7}), 1);
        // The record is filled in after the view has started. It holds the camera's process id,
        // and with 0 there nothing is drawn.
        m7_record(0)[M7_CAMERA] = local(camera, "id");
        m7_record(0)[M7_COLOR] = COLOUR;
    }
    // Rows of the view (0 = its top) that show anything.
    std::string drawn_rows()
    {
        std::string rows;
        // One pixel per row, in the column x + 3, stands for the whole row. y2 is the last row
        // inside the view, hence the + 1.
        for (int r = 0; r < VIEW.y2 - VIEW.y + 1; r++)
            rows += at(scrbitmap, VIEW.x + 3, VIEW.y + r) ? '#' : '.';
        return rows;
    }
    INSTANCE *camera = nullptr;
};

TEST_F(Mode7, HorizonAndFloorRows)
{
    start();
    // The last argument given by start(), 7, is kept in the record, and the focus begins at 256
    // without being set.
    EXPECT_EQ(m7_record(0)[M7_EXTRA], 7);
    EXPECT_EQ(m7_record(0)[M7_FOCUS], 256);
    frame();
    // Nine dots and seven marks: rows 0 to 8 stay empty, the horizon's own row among them, and
    // rows 9 to 15 are floor.
    EXPECT_EQ(drawn_rows(), ".........#######") << "horizon row 8 of 16, floor below it";
    // There is no floor graph here, so the colour fills everything below the horizon.
    EXPECT_EQ(at(scrbitmap, VIEW.x, VIEW.y2), COLOUR);
    EXPECT_EQ(at(scrbitmap, VIEW.x - 1, VIEW.y2), 0) << "inside the region only";
    EXPECT_EQ(at(scrbitmap, VIEW.x2 + 1, VIEW.y2), 0);

    m7_record(0)[M7_FLAGS] = M7_CEILING;
    frame();
    // The horizon row 8 is empty in this case as well, so the ceiling is rows 0 to 7 only.
    EXPECT_EQ(drawn_rows(), "########........") << "a ceiling above the horizon";

    m7_record(0)[M7_CAMERA] = 0;
    frame();
    EXPECT_EQ(drawn_rows(), "................") << "no camera draws nothing";
}

TEST_F(Mode7, OddHeightsWithoutHorizonAndOverTallRegionsDrawNothing)
{
    region_define(2, 4, 4, 32, 15);
    start(0, 0, 2);
    frame();
    EXPECT_EQ(drawn_rows(), "................");
    region_define(2, 4, 4, 32, 1300);
    frame();
    EXPECT_EQ(drawn_rows(), "................") << "taller than the row table";
}

TEST_F(Mode7, FloorGoldenPlainAndMirrored)
{
    BITMAP *floor = coded_graph(64, 32, 9);
    // Looking along x from the floor's left edge: the near rows show the
    // floor, the rows towards the horizon what lies beyond its right edge.
    local(camera, "x") = -10, local(camera, "y") = 16;
    start(floor->code);
    // With distance 0 the eye stands at the camera's own position instead of behind it.
    m7_record(0)[M7_HEIGHT] = 8;
    m7_record(0)[M7_DISTANCE] = 0;
    frame();
    EXPECT_EQ(golden_compare("m7_floor", scrbitmap), "");
    // Saved now because the mirrored frame draws over the same screen.
    uint16_t plain_left = at(scrbitmap, VIEW.x, VIEW.y2);
    m7_record(0)[M7_FLAGS] = M7_MIRROR;
    frame();
    EXPECT_EQ(golden_compare("m7_floor_mirrored", scrbitmap), "");
    // The row runs the other way: its right end shows the floor row's first
    // texel (give or take the rounding of the column step).
    int plain_row = plain_left >> 11, mirrored_row = at(scrbitmap, VIEW.x2, VIEW.y2) >> 11;
    // The upper five bits of each 16-bit pixel are compared, with a difference of one allowed for
    // rounding.
    EXPECT_LE(std::abs(plain_row - mirrored_row), 1);
    // This rules out a mirror flag that does nothing: the left end must have changed.
    EXPECT_NE(at(scrbitmap, VIEW.x, VIEW.y2), plain_left);
}

TEST_F(Mode7, OutsideGraphRepeatsItsTopLeftPart)
{
    // 64 x 64: white outside its top-left 32 x 32, which is coded.
    BITMAP *outside = coded_graph(64, 64, 3);
    // White marks the part that must never be sampled, so a single wrong texel shows as 0xFFFF in
    // the view.
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++)
            if (x >= 32 || y >= 32) ((uint16_t *)(outside->data + y * outside->pitch))[x] = 0xFFFF;
    start(0, outside->code);
    m7_record(0)[M7_HEIGHT] = 200; // far over the floor: much of it in view
    frame();
    int coded = 0;
    for (int y = VIEW.y; y <= VIEW.y2; y++)
        for (int x = VIEW.x; x <= VIEW.x2; x++) {
            EXPECT_NE(at(scrbitmap, x, y), 0xFFFF) << x << "," << y;
            coded += at(scrbitmap, x, y) != 0;
        }
    // An empty view would pass the loop above, so a fair number of pixels must really have been
    // drawn.
    EXPECT_GT(coded, 100);
}

TEST_F(Mode7, TranslucentFloorOn16Bits)
{
    // Each entry is its 5-6-5 colour at half strength; the mask drops bits that the shift moves
    // into the neighbouring channel. 0x1234 gives 0x090A and 0x8410 gives 0x4208, so the
    // translucent floor pixel is expected to be 0x4B12.
    for (int v = 0; v < 65536; v++)
        colorghost[v] = (uint16_t)((v >> 1) & 0x7BEF);
    gr_clear_as(background, 0x8410);
    start();
    m7_record(0)[M7_FLAGS] = M7_TRANSLUCENT;
    frame();
    EXPECT_EQ(at(scrbitmap, VIEW.x, VIEW.y2), (uint16_t)(colorghost[0x8410] + colorghost[COLOUR]));
    // The top row lies above the horizon, so the background shows there unblended.
    EXPECT_EQ(at(scrbitmap, VIEW.x, VIEW.y), 0x8410);
    // The table is global; it goes back to zero so the blend does not leak into other tests.
    for (uint16_t &g : colorghost)
        g = 0;
}

TEST_F(Mode7, ProcessesFarthestFirstNoneBehindTheEye)
{
    // The camera looks along x from (100, 100); its eye stands at x 36.
    BITMAP *red = solid_graph(40, 40, 0xF800), *green = solid_graph(40, 40, 0x07E0),
           *blue = solid_graph(40, 40, 0x001F);
    // The walkers share the camera's y of 100, which puts them straight ahead of it or straight
    // behind.
    auto walker = [&](BITMAP *g, int x) {
        INSTANCE *i = process();
        local(i, "ctype") = 2;
        local(i, "graph") = g->code;
        local(i, "x") = x, local(i, "y") = 100;
        return i;
    };
    INSTANCE *far = walker(red, 200), *near = walker(green, 150), *behind = walker(blue, 0);
    start();
    frame();
    // The value is the distance from the eye times 10000: 200 - 36 = 164 gives 1640000, and 150 -
    // 36 = 114 gives 1140000.
    EXPECT_EQ(local(far, "_m7_reserved.distance1"), 1640000);
    EXPECT_EQ(local(near, "_m7_reserved.distance1"), 1140000);
    // The distance has no sign: x 0 is 36 behind the eye and gives 360000, like a point 36 ahead.
    // It cannot tell front from back by itself.
    EXPECT_EQ(local(behind, "_m7_reserved.distance1"), 360000);
    EXPECT_EQ(local(far, "size"), 100) << "put back after the draw";
    EXPECT_EQ(at(scrbitmap, 20, 16), 0x07E0) << "the nearer one over the farther";
    bool blue_seen = false;
    // The whole screen is searched, not just the view, so a stray draw outside the region is
    // caught too.
    for (int y = 0; y < SCREEN_H; y++)
        for (int x = 0; x < SCREEN_W; x++)
            blue_seen |= at(scrbitmap, x, y) == 0x001F;
    EXPECT_FALSE(blue_seen) << "behind the eye";
    EXPECT_EQ(golden_compare("m7_processes", scrbitmap), "");

    // The number is a mask with one bit per view: 2 is bit 1. View 0 then leaves the green process
    // out and the red one behind it shows.
    local(near, "cnumber") = 2; // view 1 only
    frame();
    EXPECT_EQ(at(scrbitmap, 20, 16), 0xF800);
}

TEST_F(Mode7, NumbersOutsideTheirRangesAreRefused)
{
    // The first number is the view, 0 to 9, and the fifth the region, 0 to 31. The cases step just
    // outside each end, and the last one takes view 9 with region 0.
    struct {
        std::vector<int32_t> args;
        int32_t result;
    } cases[] = {
        {{-1, 0, 0, 0, 1, 0}, 0}, {{10, 0, 0, 0, 1, 0}, 0}, {{0, 0, 0, 0, 32, 0}, 0},
        {{0, 0, 0, 0, -1, 0}, 0}, {{9, 0, 0, 0, 0, 0}, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(call("START_MODE7", c.args), c.result) << c.args[0] << " region " << c.args[4];
    // A refused start must leave nothing behind, so views 0 to 8 still have no object.
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(mode7_inf[i].object, 0u);
    EXPECT_NE(mode7_inf[9].object, 0u);
    // Stopping answers 1 for numbers out of range and for views that never started; only 9 is
    // running here.
    for (int n : {-1, 10, 3, 9})
        EXPECT_EQ(call("STOP_MODE7", {n}), 1);
    EXPECT_EQ(mode7_inf[9].object, 0u);
}

TEST_F(Mode7, FifteenBitDestinationsTakeSixteenBitFloors)
{
    BITMAP *target = bitmap_new_syslib(SCREEN_W, SCREEN_H, 15);
    ASSERT_NE(target, nullptr);
    BITMAP *floor = coded_graph(16, 16, 9);
    // The eight argument form is called directly, since start() has no place for a destination
    // graph, the last argument.
    ASSERT_EQ(call("MODE7_START", {0, 0, floor->code, 0, 1, 0, 0, target->code}), 1);
    m7_record(0)[M7_CAMERA] = local(camera, "id");
    m7_record(0)[M7_COLOR] = COLOUR;
    frame();
    // The camera at (100, 100) is well off the 16 x 16 floor, so the bottom row shows the colour.
    EXPECT_EQ(at(target, VIEW.x + 3, VIEW.y2), COLOUR);
    EXPECT_EQ(at(target, VIEW.x + 3, VIEW.y), 0);
    EXPECT_EQ(at(scrbitmap, VIEW.x + 3, VIEW.y2), 0) << "nothing on the screen";
}

TEST_F(Mode7, FloorOfAnotherDepthDrawsNothing)
{
    BITMAP *floor8 = bitmap_new_syslib(16, 16, 8);
    gr_clear_as(floor8, 5);
    start(floor8->code);
    frame();
    // Even the colour beyond the floor is missing: a floor of the wrong depth stops the whole
    // view, not just the graph.
    EXPECT_EQ(drawn_rows(), "................");
}

} // namespace
