// Scroll planes and the scroll functions: clamping and wrapping, parallax,
// the camera's dead zone, hard limit and speed, the processes of a plane in
// z and id order, the plane's depth, drawing into a graph, and plane,
// region and graph numbers that must be refused.
#include "engine/scroll/scroll.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/render/render.h"
#include "engine/video/video.h"
#include "tests/support/golden.h"
#include "tests/support/plane_fixture.h"

// call() looks functions up in this module's export table, so the tests go through the names and
// parameter strings listed there.
extern const DL_MODULE mod_scroll_module;

namespace
{

// The initialiser runs before main, which registers the environment in time for the first test.
// googletest takes ownership of the object, so nothing here deletes it.
const auto *const env = ::testing::AddGlobalTestEnvironment(new qnl_runtime_environment);

// Against the 32 x 16 view the foreground has 8 columns and 4 rows to spare, and the background 32
// and 16. These differences are the upper limits of clamped positions in the tests below.
constexpr int FG_W = 40, FG_H = 20, BG_W = 64, BG_H = 32;
constexpr int FG = 11, BG = 5; // blue markers of the layers

// Every eighth foreground column is a hole that shows the background.
bool fg_hole(int x, int)
{
    // Columns 7, 15, 23, 31 and 39 are holes. The column is one of the graph, not of the screen,
    // so the holes move with the plane.
    return x % 8 == 7;
}

// Finds an export by its name and its number of arguments, one character of paramtypes for each,
// so SCROLL_START with six and with eight arguments can be separate entries. An unknown pair fails
// the test and returns -99. The function gets a null calling process.
int32_t call(const char *name, std::vector<int32_t> args)
{
    // The entry with a null name ends the table.
    for (const FUNCTION_EXPORT *f = mod_scroll_module.functions_exports; f->name; f++)
        if (!strcmp(f->name, name) && strlen(f->paramtypes) == args.size())
            return f->func(nullptr, args.data());
    ADD_FAILURE() << name;
    return -99;
}

int wrapped(int v, int size)
{
    // The remainder keeps the sign of v in C++: -5 % 40 is -5, and adding 40 before the second
    // remainder gives 35.
    return ((v % size) + size) % size;
}

class Scroll : public qnl_plane_test
{
  protected:
    void SetUp() override
    {
        qnl_plane_test::SetUp();
        bind({&libscroll_module});
        fg = coded_graph(FG_W, FG_H, FG, fg_hole);
        bg = coded_graph(BG_W, BG_H, BG);
        // Plane 9 is the last one. A fatal failure here keeps the test body from running, so the
        // tests can use rec() without checking for null.
        ASSERT_NE(scroll_record(9), nullptr);
    }
    void TearDown() override
    {
        // The scroll module is finalised while what the base fixture set up still exists, so this
        // comes before the base TearDown.
        libscroll_module_finalize();
        qnl_plane_test::TearDown();
    }
    // The record is the plane's block of script variables, indexed by the SR_ constants. Writing
    // to it stands for a script's assignment, and the next move or frame picks it up.
    int32_t *rec(int n) { return scroll_record(n); }
    // A process in scroll coordinates showing a graph.
    INSTANCE *sprite(BITMAP *g, int x, int y, int z = 0, int cnumber = 0)
    {
        INSTANCE *i = process();
        local(i, "ctype") = 1;
        local(i, "graph") = g->code;
        local(i, "x") = x, local(i, "y") = y, local(i, "z") = z;
        local(i, "cnumber") = cnumber;
        return i;
    }
    // The pixel plane 0 should show at screen (sx, sy), from its offsets.
    uint16_t expected(int sx, int sy, bool with_bg)
    {
        // The offsets are the ones the engine worked out, so this checks the drawing only. A wrong
        // offset has to be caught by comparing fg_x and the others, or the record, with fixed
        // numbers.
        const SCROLL_PLANE &p = scrolls[0];
        // x2 and y2 belong to the view, hence the strict comparisons. Everything around the view
        // must be 0.
        if (sx < VIEW.x || sx > VIEW.x2 || sy < VIEW.y || sy > VIEW.y2) return 0;
        // With fg_x 35, view column 4 reads graph column 39 and view column 5 reads column 0 of
        // the next tile.
        uint16_t f = at(fg, wrapped(sx - VIEW.x + p.fg_x, FG_W), wrapped(sy - VIEW.y + p.fg_y, FG_H));
        if (f || !with_bg) return f;
        return at(bg, wrapped(sx - VIEW.x + p.bg_x, BG_W), wrapped(sy - VIEW.y + p.bg_y, BG_H));
    }
    // Lists the screen pixels that differ from expected(), and an empty string means a full match.
    // The size limit is tested once a row, so a bad row is still listed whole.
    std::string screen_differences(bool with_bg)
    {
        std::string out;
        for (int y = 0; y < SCREEN_H && out.size() < 200; y++)
            for (int x = 0; x < SCREEN_W; x++)
                if (at(scrbitmap, x, y) != expected(x, y, with_bg))
                    out += "(" + std::to_string(x) + "," + std::to_string(y) + ") ";
        return out;
    }
    BITMAP *fg = nullptr, *bg = nullptr;
};

TEST_F(Scroll, ClampsOrWrapsEachAxisByItsFlag)
{
    // The foreground is 40 x 20 on a 32 x 16 view: clamped positions lie in
    // 0..8 and 0..4, wrapped ones keep the position and tile the graph.
    struct {
        int flags, offset;
        int x0, y0;     // the record afterwards
        int fg_x, fg_y; // the offsets drawn
    } cases[] = {
        {0, -5, 0, 0, 0, 0},   {0, 0, 0, 0, 0, 0},        {0, 40, 8, 4, 8, 4},     {0, 100, 8, 4, 8, 4},
        {1, -5, -5, 0, 35, 0}, {1, 40, 40, 4, 0, 4},      {1, 100, 100, 4, 20, 4}, {2, -5, 0, -5, 0, 15},
        {2, 40, 8, 40, 8, 0},  {2, 100, 8, 100, 8, 0},    {3, -5, -5, -5, 35, 15}, {3, 0, 0, 0, 0, 0},
        {3, 40, 40, 40, 0, 0}, {3, 100, 100, 100, 20, 0},
    };
    // Bit 1 of the flags wraps x and bit 2 wraps y; an axis without its bit is clamped. With flags
    // 1 and offset 100, x stays 100 in the record and is drawn from 100 - 2 * 40 = 20, while y is
    // cut to 4.
    for (const auto &c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags) + " offset " + std::to_string(c.offset));
        call("SCROLL_START", {0, 0, fg->code, 0, 1, c.flags});
        rec(0)[SR_X0] = rec(0)[SR_Y0] = c.offset;
        frame();
        EXPECT_EQ(rec(0)[SR_X0], c.x0);
        EXPECT_EQ(rec(0)[SR_Y0], c.y0);
        EXPECT_EQ(scrolls[0].fg_x, c.fg_x);
        EXPECT_EQ(scrolls[0].fg_y, c.fg_y);
        EXPECT_EQ(screen_differences(false), "");
    }
}

TEST_F(Scroll, WrappedTilesAndBackgroundGolden)
{
    call("SCROLL_START", {0, 0, fg->code, bg->code, 1, 15});
    // The foreground is drawn from column 35 and row 13, so both of its seams, at 40 and 20, fall
    // inside the view. In the background 70 becomes column 6.
    rec(0)[SR_X0] = -5, rec(0)[SR_Y0] = 13;
    rec(0)[SR_X1] = 70, rec(0)[SR_Y1] = -3;
    frame();
    EXPECT_EQ(screen_differences(true), "");
    // expected() relies on the engine's own offsets; the stored picture also catches offsets that
    // are wrong.
    EXPECT_EQ(golden_compare("scroll_wrap_background", scrbitmap), "");
}

TEST_F(Scroll, TilesLandByTheirCornerWhateverTheirControlPoint)
{
    // The draw makes up for the centre the blitter uses, so a defined point
    // 0 and an undefined one tile alike.
    for (int cx : {3, 0, (int)CPOINT_UNDEFINED}) {
        bitmap_set_cpoint(fg, 0, cx, cx == CPOINT_UNDEFINED ? CPOINT_UNDEFINED : 2);
        call("SCROLL_START", {0, 0, fg->code, 0, 1, 3});
        rec(0)[SR_X0] = 7, rec(0)[SR_Y0] = -3;
        frame();
        EXPECT_EQ(screen_differences(false), "") << "point 0 at x " << cx;
    }
}

TEST_F(Scroll, WrapOfARegionWideGraphDrawsTwoTiles)
{
    // The graph is exactly as large as the view, so at offset 1 one tile covers only view columns
    // 0 to 30, and column 31 needs a second one.
    BITMAP *narrow = coded_graph(32, 16, FG);
    call("SCROLL_START", {0, 0, narrow->code, 0, 1, 1});
    rec(0)[SR_X0] = 1;
    frame();
    EXPECT_EQ(at(scrbitmap, VIEW.x2, VIEW.y), at(narrow, 0, 0))
        << "the last column comes from the second tile";
    EXPECT_EQ(at(scrbitmap, VIEW.x, VIEW.y), at(narrow, 1, 0));
}

TEST_F(Scroll, RatioMovesTheBackgroundAtItsOwnSpeed)
{
    call("SCROLL_START", {0, 0, fg->code, bg->code, 1, 0});
    // The ratio is a percentage that divides: the background goes to x0 * 100 / 200, so 8 gives 4,
    // and y 4 gives 2.
    rec(0)[SR_RATIO] = 200;
    for (int x0 : {0, 4, 8}) {
        rec(0)[SR_X0] = x0, rec(0)[SR_Y0] = 4;
        frame();
        EXPECT_EQ(rec(0)[SR_X1], x0 / 2);
        EXPECT_EQ(rec(0)[SR_Y1], 2);
        EXPECT_EQ(screen_differences(true), "") << x0;
    }
    rec(0)[SR_RATIO] = 0;
    rec(0)[SR_X1] = 30;
    frame();
    EXPECT_EQ(rec(0)[SR_X1], 30) << "ratio 0 leaves the background to the script";
    // 90 lies beyond the 64 - 32 = 32 columns the background has to spare.
    rec(0)[SR_X1] = 90;
    frame();
    EXPECT_EQ(rec(0)[SR_X1], BG_W - 32) << "clamped without flag 4";
}

TEST_F(Scroll, FollowTakesAnotherPlanesOffsets)
{
    call("SCROLL_START", {0, 0, fg->code, 0, 1, 3});
    call("SCROLL_START", {1, 0, fg->code, 0, 1, 3});
    rec(0)[SR_X0] = 46, rec(0)[SR_Y0] = 3;
    rec(1)[SR_FOLLOW] = 0;
    rec(1)[SR_RATIO] = 50;
    // The leader moves first, because the follower reads the offset this call works out: 46 wraps
    // to 6, and 6 * 100 / 50 is 12. Had it taken the position 46, the result would be 92.
    call("SCROLL_MOVE", {0});
    call("SCROLL_MOVE", {1});
    EXPECT_EQ(rec(1)[SR_X0], 12) << "twice the leader's offset 6";
    EXPECT_EQ(rec(1)[SR_Y0], 6);
    for (int bad : {-1, 10}) {
        rec(1)[SR_FOLLOW] = bad;
        rec(1)[SR_X0] = 7;
        call("SCROLL_MOVE", {1});
        EXPECT_EQ(rec(1)[SR_X0], 7) << "follow " << bad << " names no plane";
    }
}

TEST_F(Scroll, CameraSpeedDeadZoneAndHardLimit)
{
    // The plane tries to keep the camera at the middle of the view, (16, 8), so its target is the
    // camera's position less that. The 200 x 100 graph leaves enough room that clamping does not
    // affect the numbers here.
    BITMAP *ship = solid_graph(4, 4, 0x1234);
    INSTANCE *cam = sprite(ship, 16, 8);
    call("SCROLL_START", {0, 0, coded_graph(200, 100, FG)->code, 0, 1, 0});
    rec(0)[SR_CAMERA] = local(cam, "id");
    rec(0)[SR_SPEED] = 4;

    // The camera at (76, 38) wants the plane at (60, 30), 4 pixels a frame.
    local(cam, "x") = 76, local(cam, "y") = 38;
    call("SCROLL_MOVE", {0});
    EXPECT_EQ(rec(0)[SR_X0], 4);
    EXPECT_EQ(rec(0)[SR_Y0], 4);
    // The plane is now 2 short of the target in x and 3 past it in y, both less than the speed of
    // 4, and from opposite sides.
    rec(0)[SR_X0] = 58, rec(0)[SR_Y0] = 33;
    call("SCROLL_MOVE", {0});
    EXPECT_EQ(rec(0)[SR_X0], 60) << "no step passes the target";
    EXPECT_EQ(rec(0)[SR_Y0], 30);

    // Inside the dead zone (view coordinates) the plane stays.
    region_define(2, 10, 10, 12, 12);
    rec(0)[SR_REGION1] = 2;
    // With the plane at (60, 30) the camera is at view (19, 15), inside the zone that starts at 10
    // and is 12 wide and high. Without the zone the plane would head for (63, 37).
    local(cam, "x") = 79, local(cam, "y") = 45;
    call("SCROLL_MOVE", {0});
    EXPECT_EQ(rec(0)[SR_X0], 60);
    EXPECT_EQ(rec(0)[SR_Y0], 30);

    // 30 pixels beyond the hard limit the step becomes 30.
    rec(0)[SR_REGION1] = -1;
    region_define(3, 0, 0, 20, 20);
    rec(0)[SR_REGION2] = 3;
    // The target is now x 111 - 16 = 95. Speed alone would give 64 and a jump to the target 95, so
    // the 90 below can only come from the limit.
    local(cam, "x") = 111, local(cam, "y") = 38;
    call("SCROLL_MOVE", {0});
    EXPECT_EQ(rec(0)[SR_X0], 90) << "moved by the 30 it sticks out";
    EXPECT_EQ(rec(0)[SR_Y0], 30);

    // Camera ids that name no process move nothing.
    for (int bad : {0, -1, 12345}) {
        rec(0)[SR_CAMERA] = bad;
        int32_t before = rec(0)[SR_X0];
        call("SCROLL_MOVE", {0});
        EXPECT_EQ(rec(0)[SR_X0], before) << bad;
    }
    // Region numbers outside 0..31 are no regions.
    rec(0)[SR_CAMERA] = local(cam, "id");
    // 32 is the first number past the range. With both regions ignored only the speed counts, and
    // the plane goes from 90 to 94, still short of its target 95.
    rec(0)[SR_REGION2] = 32;
    rec(0)[SR_REGION1] = -5;
    int32_t before = rec(0)[SR_X0];
    call("SCROLL_MOVE", {0});
    EXPECT_EQ(rec(0)[SR_X0], before + 4);
}

TEST_F(Scroll, ProcessesByZThenIdAndByPlaneBit)
{
    // The squares are 6 wide and their centres 2 apart, so each pair overlaps but leaves a strip
    // of its own: screen x 14 is red alone, 16 is red and green, 19 is green and blue.
    BITMAP *red = solid_graph(6, 6, 0xF800), *green = solid_graph(6, 6, 0x07E0),
           *blue = solid_graph(6, 6, 0x001F);
    call("SCROLL_START", {0, 0, fg->code, 0, 1, 0});
    rec(0)[SR_X0] = 8, rec(0)[SR_Y0] = 4;
    sprite(red, 20, 12, 5);     // oldest, smallest id
    sprite(green, 22, 12, 5);   // same z, larger id: on top of red
    sprite(blue, 24, 12, -1);   // lower z: on top of both
    sprite(blue, 40, 12, 0, 2); // only in plane 1
    INSTANCE *sleeping = sprite(red, 30, 14, 0);
    local(sleeping, "reserved.status") = STATUS_SLEEPING;
    frame();
    // World x 20 is view x 12, screen x 16.
    EXPECT_EQ(at(scrbitmap, 14, 12), 0xF800);
    EXPECT_EQ(at(scrbitmap, 16, 12), 0x07E0) << "equal z: the larger id is drawn later";
    EXPECT_EQ(at(scrbitmap, 19, 12), 0x001F) << "the lower z lies over";
    EXPECT_NE(at(scrbitmap, 36, 12), 0x001F) << "cnumber 2 is plane 1 only";
    EXPECT_EQ(at(scrbitmap, 26, 14), expected(26, 14, false)) << "a sleeping process is not drawn";
    EXPECT_EQ(golden_compare("scroll_processes", scrbitmap), "");
}

TEST_F(Scroll, DepthChangesOneFrameLater)
{
    BITMAP *over = solid_graph(8, 8, 0x07E0);
    INSTANCE *screen_proc = process();
    local(screen_proc, "graph") = over->code;
    local(screen_proc, "x") = 20, local(screen_proc, "y") = 12, local(screen_proc, "z") = 0;
    // The process is handed to the renderer by hand here, and the destroy hook at the end takes it
    // out again before the fixture is torn down.
    librender_instance_create_hook(screen_proc);
    call("SCROLL_START", {0, 0, fg->code, 0, 1, 0});
    rec(0)[SR_Z] = 10;
    // Two frames are needed, as a depth written before a frame is used for sorting only in the one
    // after it.
    frame();
    frame();
    EXPECT_EQ(at(scrbitmap, 20, 12), 0x07E0) << "the plane lies below";
    rec(0)[SR_Z] = -10;
    frame();
    EXPECT_EQ(at(scrbitmap, 20, 12), 0x07E0) << "the old depth still holds";
    frame();
    EXPECT_EQ(at(scrbitmap, 20, 12), expected(20, 12, false)) << "now the plane lies over";
    librender_instance_destroy_hook(screen_proc);
}

TEST_F(Scroll, DrawsIntoAGraphItClearsEachFrame)
{
    BITMAP *target = solid_graph(SCREEN_W, SCREEN_H, 0x0F0F);
    // The eighth argument names the graph to draw into; the six-argument form draws on the screen.
    call("SCROLL_START", {0, 0, fg->code, 0, 1, 0, 0, target->code});
    frame();
    EXPECT_EQ(at(target, 0, 0), 0x0F0F) << "outside the region it is left alone";
    EXPECT_EQ(at(target, VIEW.x, VIEW.y), at(fg, 0, 0));
    EXPECT_EQ(at(target, VIEW.x + 7, VIEW.y), 0) << "a hole shows the cleared region";
    EXPECT_EQ(at(scrbitmap, VIEW.x, VIEW.y), 0) << "nothing on the screen";
}

TEST_F(Scroll, NumbersOutsideTheirRangesAreRefused)
{
    // The functions return 1 for a refused number too, so the result says nothing. What counts is
    // that the region passed in stays as it was and that no plane becomes active.
    for (int bad : {-1, 10, INT32_MIN}) {
        EXPECT_EQ(call("SCROLL_START", {bad, 0, fg->code, 0, 1, 0}), 1);
        EXPECT_EQ(call("SCROLL_MOVE", {bad}), 1);
        EXPECT_EQ(call("SCROLL_STOP", {bad}), 1);
        REGION r = {1, 2, 3, 4};
        scroll_region(bad, &r);
        EXPECT_EQ(r.x, 1);
    }
    for (const SCROLL_PLANE &p : scrolls)
        EXPECT_EQ(p.active, 0);
    EXPECT_EQ(call("STOP_SCROLL", {3}), 1) << "a plane never started";

    for (int bad : {-1, 32}) {
        call("START_SCROLL", {2, 0, fg->code, 0, bad, 0});
        EXPECT_EQ(scrolls[2].region, 0) << "region " << bad << " means region 0";
        EXPECT_EQ(rec(2)[SR_PLANE], 2);
    }
    call("START_SCROLL", {2, 0, fg->code, 0, 1, 0});
    rec(2)[SR_X0] = 5;
    call("MOVE_SCROLL", {2});
    REGION r = {10, 10, 20, 20};
    // The region is moved from plane to view coordinates by subtracting the plane's offset: 10 - 5
    // is 5 and 20 - 5 is 15.
    scroll_region(2, &r);
    EXPECT_EQ(r.x, 5);
    EXPECT_EQ(r.x2, 15);
}

TEST_F(Scroll, GraphsOfNoSizeOrMissingDrawNothing)
{
    BITMAP *flat = coded_graph(8, 8, FG);
    flat->width = 0; // as a graph loaded with no columns would be
    struct {
        int graph, backgraph;
    } cases[] = {{flat->code, 0}, {fg->code, flat->code}, {999, 0}, {fg->code, 998}, {0, 0}};
    for (const auto &c : cases) {
        call("SCROLL_START", {0, 0, c.graph, c.backgraph, 1, 3});
        rec(0)[SR_X0] = 13;
        frame();
        EXPECT_EQ(rec(0)[SR_X0], 13) << "no update";
        // A bad background stops the good foreground as well. At position 13 this pixel would show
        // column 14, which is no hole, so a drawn foreground could not pass as 0.
        EXPECT_EQ(at(scrbitmap, VIEW.x + 1, VIEW.y + 1), 0);
    }
    // The real width is put back before the fixture cleans up.
    flat->width = 8;
}

TEST_F(Scroll, RestartReplacesTheObjectAndStopRemovesIt)
{
    auto objects = [] {
        int n = 0;
        for (OBJECT_CONTAINER *c = sorted_object_list; c; c = c->next)
            for (RENDER_OBJECT *o = c->first; o; o = o->next)
                n++;
        return n;
    };
    call("SCROLL_START", {4, 0, fg->code, 0, 1, 0});
    ASSERT_NE(gr_object_get(scrolls_objects[4]), nullptr);
    EXPECT_EQ(objects(), 1);
    rec(4)[SR_X0] = 3;
    // Started again without a stop, the plane has to drop its earlier object itself, or the count
    // would be 2.
    call("SCROLL_START", {4, 0, fg->code, 0, 1, 0});
    EXPECT_EQ(objects(), 1) << "the old object went";
    EXPECT_NE(gr_object_get(scrolls_objects[4]), nullptr);
    EXPECT_EQ(rec(4)[SR_X0], 3) << "the record is kept";
    call("SCROLL_STOP", {4});
    EXPECT_EQ(scrolls_objects[4], 0u);
    EXPECT_EQ(objects(), 0);
    frame();
    EXPECT_EQ(at(scrbitmap, VIEW.x, VIEW.y), 0) << "its area is restored";
}

} // namespace
