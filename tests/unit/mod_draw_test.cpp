/*
 * Draws through the module's rows on a 32 x 24 screen of 16 bits and reads back pixels, results
 * and the object list. With no drawing map set, a primitive becomes an object in drawing_objects
 * and its row returns a handle; frame then paints the objects into scrbitmap. With a map set, the
 * primitive goes straight into that graph and the row returns 1. Colour, alpha and target persist
 * between calls, so the order of calls matters within a test, and SetUp resets them.
 */
#include "modules/draw/mod_draw.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/draw/draw.h"
#include "engine/render/render.h"
#include "engine/video/video.h"
#include "tests/support/grbase_fixture.h"

extern const DL_MODULE mod_draw_module;

namespace
{

// Rows are matched by name alone and the argument count is not checked, so the caller has to pass
// as many words as the row reads.
int32_t call(const char *name, std::vector<int32_t> args = {})
{
    for (const FUNCTION_EXPORT *f = mod_draw_module.functions_exports; f->name; f++)
        if (!strcmp(f->name, name)) return f->func(nullptr, args.data());
    ADD_FAILURE() << name;
    return -99;
}

class ModDraw : public qnl_grbase_test
{
  protected:
    void SetUp() override
    {
        qnl_grbase_test::SetUp();
        sys_pixel_format = bitmap_create_format(16);
        scr_width = 32, scr_height = 24;
        scrbitmap = bitmap_new(0, 32, 24, 16);
        background = bitmap_new(0, 32, 24, 16);
        // The tests expect 0 wherever nothing has been drawn, so the background is cleared
        // explicitly.
        memset(background->data, 0, (size_t)background->pitch * 24);
        bitmap_set_cpoint(background, 0, 0, 0); // drawn from its corner, as the video mode sets it
        draw_state_reset();
    }
    void TearDown() override
    {
        mod_draw_module.module_finalize();
        librender_reset();
        scr_width = scr_height = 0;
        qnl_grbase_test::TearDown();
    }
    // The pitch is in bytes, so the row offset is added before the cast to 16-bit pixels.
    static uint16_t at(const BITMAP *m, int x, int y) { return ((const uint16_t *)(m->data + y * m->pitch))[x]; }
    void frame() { gr_draw_screen(scrbitmap, 0, 0); }
};

TEST_F(ModDraw, BoxesAndMovesOfEachKind)
{
    // Boxes come out ordered whatever the order of the corners, while a move shifts all points
    // alike and keeps their order. The rect moves by 20 - 10 and 20 - 8, so its second corner (2,
    // 3) becomes (12, 15). A radius of -3 gives the box of 3 but stays -3, and the curve's ninth
    // value is not a coordinate and is not shifted.
    struct {
        int kind;
        std::vector<int32_t> params;
        REGION box;
        std::vector<int32_t> moved; // after a move to (20, 20)
    } cases[] = {
        {DRAW_KIND_LINE, {0, 0, 10, 5}, {0, 0, 10, 5}, {20, 20, 30, 25}},
        {DRAW_KIND_RECT, {10, 8, 2, 3}, {2, 3, 10, 8}, {20, 20, 12, 15}},
        {DRAW_KIND_BOX, {-4, 6, 6, -4}, {-4, -4, 6, 6}, {20, 20, 30, 10}},
        {DRAW_KIND_CIRCLE, {50, 60, 7}, {43, 53, 57, 67}, {20, 20, 7}},
        {DRAW_KIND_FCIRCLE, {0, 0, -3}, {-3, -3, 3, 3}, {20, 20, -3}},
        {DRAW_KIND_CURVE, {0, 0, 40, -10, -5, 30, 10, 10, 4}, {-5, -10, 40, 30}, {20, 20, 60, 10, 15, 50, 30, 30, 4}},
    };
    for (auto &c : cases) {
        DRAWING_OBJECT o = {};
        o.kind = c.kind;
        std::copy(c.params.begin(), c.params.end(), o.params);
        REGION b = drawing_object_box(&o);
        EXPECT_EQ(std::vector<int32_t>({b.x, b.y, b.x2, b.y2}), std::vector<int32_t>({c.box.x, c.box.y, c.box.x2, c.box.y2}))
            << "kind " << c.kind;
        drawing_object_move(&o, 20, 20);
        EXPECT_EQ(std::vector<int32_t>(o.params, o.params + c.moved.size()), c.moved) << "kind " << c.kind;
    }
}

TEST_F(ModDraw, ObjectsKeepTheirColourAndFollowAlpha)
{
    call("DRAWING_COLOR", {0x1234});
    int32_t box = call("DRAW_BOX", {2, 2, 5, 5});
    ASSERT_GT(box, 0);
    call("DRAWING_COLOR", {0x0F0F});
    frame();
    EXPECT_EQ(at(scrbitmap, 3, 3), 0x1234) << "the colour of its making";
    EXPECT_EQ(at(scrbitmap, 8, 8), 0);
    call("DRAWING_ALPHA", {128});
    frame();
    // The two weights add up to 255: the object's colour at 128 plus the background's 0 at 127.
    EXPECT_EQ(at(scrbitmap, 3, 3), (uint16_t)(gr_alpha16(128)[0x1234] + gr_alpha16(127)[0]));
    EXPECT_EQ(pixel_color16, 0x0F0F) << "the current colour comes back";
    EXPECT_EQ(pixel_color16_alpha, gr_alpha16(128)[0x0F0F]);
    // Full opacity again, so that the moved box can be compared with its plain colour.
    call("DRAWING_ALPHA", {255});

    // The corner (2, 2) goes to (20, 10), so the box now covers 20 to 23 by 10 to 13 and (22, 12)
    // lies inside.
    call("MOVE_DRAW", {box, 20, 10});
    frame();
    EXPECT_EQ(at(scrbitmap, 3, 3), 0) << "moved away";
    EXPECT_EQ(at(scrbitmap, 22, 12), 0x1234);
    call("DELETE_DRAW", {box});
    frame();
    EXPECT_EQ(at(scrbitmap, 22, 12), 0);
}

TEST_F(ModDraw, MadeUpAndDeletedHandlesDoNothing)
{
    int32_t a = call("DRAW_LINE", {0, 0, 10, 10}), b = call("DRAW_CIRCLE", {5, 5, 3});
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ASSERT_EQ(drawing_objects->handle, b) << "newest first";
    // The rows answer 1 for these too, so the check that nothing was hit is the list further down,
    // where b must still be present.
    for (int32_t bogus : {a ^ 0x20000, b + 1, -1, 0x7FFFFFFF}) {
        EXPECT_EQ(call("DELETE_DRAW", {bogus}), 1);
        EXPECT_EQ(call("MOVE_DRAW", {bogus, 1, 1}), 1);
    }
    EXPECT_EQ(call("DELETE_DRAW", {a}), 1);
    EXPECT_EQ(call("DELETE_DRAW", {a}), 1) << "twice frees once";
    EXPECT_EQ(call("MOVE_DRAW", {a, 9, 9}), 1);
    ASSERT_NE(drawing_objects, nullptr);
    EXPECT_EQ(drawing_objects->next, nullptr);
    int32_t c = call("DRAW_BOX", {0, 0, 1, 1});
    EXPECT_NE(c, a) << "a reused slot does not answer to the old handle";
    // Handle 0 stands for all objects and empties the list.
    call("DELETE_DRAW", {0});
    EXPECT_EQ(drawing_objects, nullptr);
}

TEST_F(ModDraw, DrawingMapIsFoundAgainOnEveryCall)
{
    BITMAP *g = bitmap_new(bitmap_next_code(), 8, 8, 8);
    memset(g->data, 0, (size_t)g->pitch * 8);
    grlib_add_map(0, g);
    int32_t code = g->code;
    call("DRAWING_COLOR", {7});
    call("DRAWING_MAP", {0, code});
    EXPECT_EQ(call("DRAW_LINE", {0, 0, 7, 0}), 1) << "drawn at once";
    EXPECT_EQ(gr_get_pixel(g, 7, 0), 7);
    EXPECT_EQ(call("MAP_GET_PIXEL", {0, code, 7, 0}), 7);
    EXPECT_EQ(call("MAP_PUT_PIXEL", {0, code, 1, 1, 3}), 1);
    EXPECT_EQ(gr_get_pixel(g, 1, 1), 3);
    // The drawing map still names this code. From here on g must not be touched; only the code is
    // passed.
    grlib_unload_map(0, code);
    EXPECT_EQ(call("MAP_GET_PIXEL", {0, code, 7, 0}), -1);
    EXPECT_EQ(call("MAP_PUT_PIXEL", {0, code, 1, 1, 3}), 0);
    // The unloaded map is not drawn into: the primitive becomes an object.
    EXPECT_GT(call("DRAW_LINE", {0, 0, 7, 0}), 1);
    // Map (0, 0) is the background, as are PUT_PIXEL and GET_PIXEL.
    call("DRAWING_MAP", {0, 0});
    call("DRAWING_COLOR", {0x00FF});
    EXPECT_EQ(call("DRAW_BOX", {0, 0, 1, 1}), 1);
    EXPECT_EQ(at(background, 1, 1), 0x00FF);
    EXPECT_EQ(call("PUT_PIXEL", {4, 4, 0x0ABC}), 1);
    EXPECT_EQ(call("GET_PIXEL", {4, 4}), 0x0ABC);
    EXPECT_EQ(call("GET_PIXEL", {40, 4}), -1);
    EXPECT_EQ(at(scrbitmap, 4, 4), 0) << "not the screen graph";
    // Setting a depth also ends drawing into the map.
    call("DRAWING_Z", {0});
    EXPECT_GT(call("DRAW_BOX", {0, 0, 1, 1}), 1) << "objects again";
}

} // namespace
