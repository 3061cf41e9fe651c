// Screen and region functions: their return values and the pixels they put
// on the background, the region test in screen and scroll coordinates, and
// the copy of the screen.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/render/render.h"
#include "engine/scroll/scroll.h"
#include "engine/video/video.h"
#include "tests/support/plane_fixture.h"

extern const DL_MODULE mod_screen_module;
extern const DL_MODULE mod_scroll_module;

namespace
{

// Built during static initialisation, so the environment is registered before the tests run.
// googletest takes ownership of the pointer, so nothing here may delete it.
const auto *const env = ::testing::AddGlobalTestEnvironment(new qnl_runtime_environment);

// Finds a function by name and parameter count, searching the screen module before the scroll
// module. The count is the length of the signature, which works because these functions use one
// letter for each word. An unknown name or a wrong number of arguments fails the test and gives
// -99.
int32_t call(const char *name, std::vector<int32_t> args = {})
{
    for (const DL_MODULE *m : {&mod_screen_module, &mod_scroll_module})
        for (const FUNCTION_EXPORT *f = m->functions_exports; f->name; f++)
            if (!strcmp(f->name, name) && strlen(f->paramtypes) == args.size())
                return f->func(nullptr, args.data());
    ADD_FAILURE() << name;
    return -99;
}

class ModScreen : public qnl_plane_test
{
  protected:
    void SetUp() override
    {
        qnl_plane_test::SetUp();
        bind({&libscroll_module, &mod_screen_module});
        // 4 x 2: red on the left, green on the right, one colour 0 pixel.
        g = solid_graph(4, 2, 0xF800);
        // The pitch counts bytes, so the row offset is added before the cast to 16-bit pixels.
        // Columns 2 and 3 turn green.
        for (int y = 0; y < 2; y++)
            for (int x = 2; x < 4; x++)
                ((uint16_t *)(g->data + y * g->pitch))[x] = 0x07E0;
        ((uint16_t *)g->data)[0] = 0;
        // The pixels were written straight into the data, so the analysis has to come after them
        // to see the green half and the colour 0 pixel.
        bitmap_analize(g);
    }
    void TearDown() override
    {
        // The modules are shut down in the reverse order of SetUp, before the base fixture takes
        // its own state away.
        mod_screen_module.module_finalize();
        libscroll_module_finalize();
        qnl_plane_test::TearDown();
    }
    BITMAP *g = nullptr;
};

TEST_F(ModScreen, ReturnValuesOfEveryFunction)
{
    INSTANCE *bare = process();
    struct {
        const char *name;
        std::vector<int32_t> args;
        int32_t result;
    } cases[] = {
        {"REGION_DEFINE", {2, 1, 2, 3, 4}, 2},
        {"DEFINE_REGION", {40, 1, 2, 3, 4}, 40},
        {"REGION_DEFINE", {-1, 1, 2, 3, 4}, -1},
        {"OUT_REGION", {12345, 0}, 0},
        {"REGION_OUT", {local(bare, "id"), 0}, 0},
        {"PUT", {0, 999, 5, 5}, 0},
        {"PUT", {0, g->code, 5, 5}, 1},
        {"XPUT", {0, 999, 5, 5, 0, 100, 0, 0}, 0},
        {"XPUT", {0, g->code, 5, 5, 0, 100, 0, 32}, 0},
        {"XPUT", {0, g->code, 5, 5, 0, 100, 0, -1}, 0},
        {"XPUT", {0, g->code, 5, 5, 0, 100, 0, 0}, 1},
        {"SCREEN_PUT", {0, 999}, 0},
        {"PUT_SCREEN", {0, g->code}, 1},
        {"SCREEN_CLEAR", {}, 1},
        {"CLEAR_SCREEN", {}, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(call(c.name, c.args), c.result) << c.name << " " << c.args[0];
    // Region 2 was defined as x 1, y 2, width 3, height 4. The far edge is inclusive, so y2 is 2 +
    // 4 - 1 = 5.
    EXPECT_EQ(regions[2].x, 1);
    EXPECT_EQ(regions[2].y2, 5);
}

TEST_F(ModScreen, RegionDefineMarksBothRectangles)
{
    region_define(3, 2, 2, 4, 4);
    // Drops the marks of the first definition, so what is marked below comes from the move alone.
    gr_rects_clear();
    call("REGION_DEFINE", {3, 30, 16, 4, 4});
    REGION rects[MAX_UPDATERECTS];
    int n = gr_mark_rects(rects);
    ASSERT_GT(n, 0);
    REGION all = rects[0];
    // The marked area may come back in several pieces, so the test joins them. The union has to
    // reach from the old corner (2, 2) to the new far corner (33, 19), since 30 + 4 - 1 = 33 and
    // 16 + 4 - 1 = 19.
    for (int i = 1; i < n; i++)
        all = {std::min(all.x, rects[i].x), std::min(all.y, rects[i].y), std::max(all.x2, rects[i].x2),
               std::max(all.y2, rects[i].y2)};
    EXPECT_LE(all.x, 2);
    EXPECT_LE(all.y, 2);
    EXPECT_GE(all.x2, 33);
    EXPECT_GE(all.y2, 19);

    call("REGION_DEFINE", {0, 5, 5, 3, 3});
    EXPECT_GT(gr_mark_rects(rects), 0) << "region 0 marks";
    EXPECT_EQ(regions[0].x2, SCREEN_W - 1) << "but stays the whole screen";
    call("REGION_DEFINE", {40, 5, 5, 3, 3});
    EXPECT_EQ(gr_mark_rects(rects), 0) << "region 40 does nothing";
}

TEST_F(ModScreen, RegionOutInScreenAndScrollCoordinates)
{
    INSTANCE *p = process();
    local(p, "graph") = g->code;
    local(p, "x") = 10, local(p, "y") = 10;
    region_define(2, 0, 0, 9, 12); // the box, x 8..11, touches it
    // Covers columns 20 to 27. The 4 pixel wide graph covers x - 2 to x + 1, so at x 10 it is
    // outside and at view x 26 it fills 24 to 27.
    region_define(3, 20, 0, 8, 12);
    struct {
        int ctype, x, region, out;
    } cases[] = {
        {0, 10, 2, 0},
        {0, 10, 3, 1},
        {0, 10, 32, 0},
        {0, 10, -1, 0},
        // In scroll coordinates plane 0 sits at x0 = 14: world 40 is view 26.
        {0, 40, 3, 1},
        {1, 40, 2, 1},
        {1, 40, 3, 0},
    };
    call("SCROLL_START", {0, 0, solid_graph(64, 64, 0x1111)->code, 0, 1, 0});
    // The position is written into the record by hand, and the SCROLL_MOVE that follows puts it
    // into effect for the view.
    scroll_record(0)[SR_X0] = 14;
    call("SCROLL_MOVE", {0});
    for (const auto &c : cases) {
        local(p, "ctype") = c.ctype, local(p, "x") = c.x;
        EXPECT_EQ(call("REGION_OUT", {local(p, "id"), c.region}), c.out)
            << "ctype " << c.ctype << " x " << c.x << " region " << c.region;
    }
    // World 40 now stays view 40, so the box covers 38 to 41: outside region 3 but still inside
    // the whole screen.
    local(p, "cnumber") = 2; // plane 1 only, which stands at 0
    call("SCROLL_START", {1, 0, solid_graph(64, 64, 0x1111)->code, 0, 1, 0});
    call("SCROLL_MOVE", {1});
    EXPECT_EQ(call("REGION_OUT", {local(p, "id"), 3}), 1);
    EXPECT_EQ(call("REGION_OUT", {local(p, "id"), 0}), 0);
}

TEST_F(ModScreen, PutXputAndScreenPutPixels)
{
    call("PUT", {0, g->code, 10, 6});
    // Centred on (10, 6): columns 8..11, rows 5..6; colour 0 stays transparent.
    EXPECT_EQ(at(background, 8, 5), 0);
    EXPECT_EQ(at(background, 9, 5), 0xF800);
    EXPECT_EQ(at(background, 11, 6), 0x07E0);
    EXPECT_NE(background->modified, 0);

    // Region 2 is columns 20 and 21. The graph centred on 21 covers 19 to 22, so its first and
    // last columns are cut and one red and one green column remain.
    region_define(2, 20, 0, 2, 24);
    call("XPUT", {0, g->code, 21, 10, 0, 100, 0, 2});
    EXPECT_EQ(at(background, 20, 10), 0xF800);
    EXPECT_EQ(at(background, 21, 10), 0x07E0);
    EXPECT_EQ(at(background, 22, 10), 0) << "clipped to the region";
    // At 50 percent the 8 x 8 graph becomes 4 x 4. Centred on (30, 12) it covers columns 28 to 31
    // and rows 10 to 13, which leaves column 27 empty.
    BITMAP *big = solid_graph(8, 8, 0x001F);
    call("XPUT", {0, big->code, 30, 12, 0, 50, 0, 0});
    EXPECT_EQ(at(background, 29, 11), 0x001F);
    EXPECT_EQ(at(background, 27, 12), 0) << "half size";

    call("SCREEN_PUT", {0, g->code});
    EXPECT_EQ(at(background, 9, 5), 0) << "cleared first";
    EXPECT_EQ(at(background, 18, 11), 0) << "colour 0 copied";
    EXPECT_EQ(at(background, 19, 11), 0xF800);
    EXPECT_EQ(at(background, 21, 12), 0x07E0);
    // If SCREEN_PUT used this centre point, the top left corner would land on (20, 12) and (19,
    // 11) would be empty.
    bitmap_set_cpoint(g, 0, 0, 0);
    call("SCREEN_PUT", {0, g->code});
    EXPECT_EQ(at(background, 19, 11), 0xF800) << "the middle still lands on the middle";
    EXPECT_EQ(at(background, 17, 11), 0);

    call("SCREEN_CLEAR");
    EXPECT_EQ(at(background, 19, 11), 0);
    EXPECT_TRUE(background->info_flags & BITMAP_ALL_TRANSPARENT);
}

TEST_F(ModScreen, ScreenGetCopiesTheScreen)
{
    // The pointer is put back right after the one call that needs it null, with no assertion
    // between that could leave the test early.
    BITMAP *screen_graph = scrbitmap;
    scrbitmap = nullptr;
    EXPECT_EQ(call("SCREEN_GET"), 0) << "no screen yet";
    scrbitmap = screen_graph;
    ((uint16_t *)scrbitmap->data)[3] = 0xABCD;
    // Two calls have to give two graphs, each under its own code, so a script can keep an earlier
    // copy.
    int32_t a = call("SCREEN_GET"), b = call("GET_SCREEN");
    ASSERT_GE(a, 1000);
    EXPECT_NE(a, b);
    BITMAP *copy = bitmap_get(0, a);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->info_flags, BITMAP_NO_TRANSPARENT);
    EXPECT_EQ(copy->cpoints[0].x, CPOINT_UNDEFINED);
    EXPECT_EQ(at(copy, 3, 0), 0xABCD);
    EXPECT_EQ(copy->width, (uint32_t)SCREEN_W);
}

} // namespace
