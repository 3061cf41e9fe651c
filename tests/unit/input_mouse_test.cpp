// The mouse library through the frontend driver and the media library's
// event queue: positions through the output mapping of every mode, buttons
// and wheel, warps that read back as written, and the pointer object.
#include "tests/unit/input_fixture.h"

#include <string>
#include <vector>

#include "engine/render/render.h"
#include "engine/video/video.h"
#include "runtime/alloc.h"
#include "runtime/fixed.h"
#include "runtime/host_services.h"

using namespace input_test;

namespace
{

// The settings a test varies. set_mode copies the four numbers into video slots 0, 3, 4 and 5;
// slots 1 and 2 keep their zeros.
struct video_config {
    const char *name;
    int32_t graph_mode, resolution, aspect, orientation;
};

const video_config plain = {"plain", 0, -1, 0, 0};
const video_config doubled = {"2x", MODE_2XSCALE, -1, 0, 0};
// resolution packs the output size as width * 10000 + height, so 6400400 is 640x400. With aspect 0
// the 320x200 picture fills the whole output, even where the two axes then scale differently, as
// in 640x480.
const video_config stretched0 = {"stretched 640x400", 0, 6400400, 0, 0};
const video_config stretched0_480 = {"stretched 640x480", 0, 6400480, 0, 0};
const video_config stretched1 = {"stretched, orientation 1", 0, 6400400, 0, 1};
const video_config stretched2 = {"stretched, orientation 2", 0, 6400400, 0, 2};
const video_config stretched3 = {"stretched, orientation 3", 0, 6400400, 0, 3};
// Aspect 1 keeps the picture's shape and centres it. In 800x400 the game's 320x200 becomes 640x400
// with 80 border columns on each side; in 640x480 it has 40 border rows above and below.
const video_config boxed0 = {"letterboxed 800x400", 0, 8000400, 1, 0};
const video_config boxed0_480 = {"letterboxed 640x480", 0, 6400480, 1, 0};
const video_config boxed1 = {"letterboxed, orientation 1", 0, 8000400, 1, 1};
const video_config boxed2 = {"letterboxed, orientation 2", 0, 8000400, 1, 2};
const video_config boxed3 = {"letterboxed, orientation 3", 0, 8000400, 1, 3};

const video_config *const all_configs[] = {&plain,      &doubled,    &stretched0, &stretched0_480,
                                           &stretched1, &stretched2, &stretched3, &boxed0,
                                           &boxed0_480, &boxed1,     &boxed2,     &boxed3};

// Backs the mouse and video globals with plain arrays, so that a test plays the game's part by
// writing m and reads results from the same place. A frame run by run_frame carries frontend input
// through the event queue into m.
class Mouse : public ::testing::Test
{
  protected:
    // Indexed by the MG_ constants, which have to follow the row order of libmouse_globals_fixup
    // because SetUp binds the two by index.
    int32_t m[MG_COUNT] = {};
    // graph_mode, scale_mode, full_screen, scale_resolution, aspect ratio, orientation
    int32_t video[6] = {0, 0, 0, -1, 0, 0};

    void SetUp() override
    {
        ASSERT_EQ(qnl_malloc_initialize(), 1);
        libgrbase_module_initialize();
        host_services.depth = 16;
        host_services.scale_override = -1;
        install_frontend();
        for (int i = 0; i < 6; i++)
            bind(libvideo_globals_fixup[i], &video[i]);
        for (int i = 0; i < MG_COUNT; i++)
            bind(libmouse_globals_fixup[i], &m[i]);
        // Size is a percentage: at 100 the 8x8 arrow of the pointer tests covers 8x8 pixels. The
        // zero from the initializer would not give that.
        m[MG_SIZE] = 100;
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0);
        libsdlhandler_module_initialize();
        libmouse_reset();
    }
    // The fixups point into arrays that are members of this test object, so they are unbound
    // before the object goes away. The mouse and render modules are reset first, while their
    // globals are still bound.
    void TearDown() override
    {
        librender_reset();
        libmouse_reset();
        for (int i = 0; i < MG_COUNT; i++)
            unbind(libmouse_globals_fixup[i]);
        for (int i = 0; i < 6; i++)
            unbind(libvideo_globals_fixup[i]);
        libvideo_reset();
        libsdlhandler_module_finalize();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        remove_frontend();
        libgrbase_reset();
        qnl_malloc_cleanup();
    }

    // The settings go in before gr_set_mode so that the new mode is built from them. The reset and
    // the frame after it use up the mouse hook's first frame, in which a written position is not
    // yet turned into a warp; a test can write m[MG_X] straight after this call.
    void set_mode(const video_config &c, int w = 320, int h = 200)
    {
        video[0] = c.graph_mode;
        video[3] = c.resolution;
        video[4] = c.aspect;
        video[5] = c.orientation;
        ASSERT_EQ(gr_set_mode(w, h), 0) << c.name;
        libmouse_reset();
        run_frame(false, true);
    }
    // Moves the frontend's pointer to (ex, ey) of the output, from its
    // top-left corner.
    void point_at(int ex, int ey)
    {
        // The frontend only reports relative motion. A push by the int16_t minimum drives the
        // pointer into the top-left corner from anywhere in these outputs, and from there a
        // relative move equals an absolute position. The deltas are cleared at the end, or each
        // later frame would move the pointer again.
        frontend.mouse_dx = frontend.mouse_dy = -32768;
        run_frame(false, true);
        frontend.mouse_dx = (int16_t)ex;
        frontend.mouse_dy = (int16_t)ey;
        run_frame(false, true);
        frontend.mouse_dx = frontend.mouse_dy = 0;
    }
    // Puts a button event straight into the media library's queue, past the frontend, so that a
    // test can choose the order of several events within one frame.
    void push_button(int button, bool pressed)
    {
        SDL_Event e = {};
        e.type = pressed ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = (Uint8)button;
        e.button.state = pressed ? SDL_PRESSED : SDL_RELEASED;
        ASSERT_EQ(SDL_PushEvent(&e), 0);
    }
};

// The order of the names matters as much as their spelling, since the tests reach the globals by
// index. Both tables end in a row with a null pointer.
TEST_F(Mouse, ModuleRows)
{
    const char *fields[] = {"x",     "y",      "z",    "file",   "graph", "angle",   "size",
                            "flags", "region", "left", "middle", "right", "wheelup", "wheeldown"};
    for (int i = 0; i < MG_COUNT; i++)
        EXPECT_EQ(std::string(libmouse_globals_fixup[i].var), std::string("mouse.") + fields[i]);
    EXPECT_EQ(libmouse_globals_fixup[MG_COUNT].var, nullptr);
    EXPECT_EQ(libmouse_handler_hooks[0].prio, 4800);
    EXPECT_EQ(libmouse_handler_hooks[0].hook, do_mouse_events);
    EXPECT_EQ(libmouse_handler_hooks[1].hook, nullptr);
}

TEST_F(Mouse, OutputPointsMapToGamePixels)
{
    struct point_case {
        const video_config *config;
        int ex, ey;
        int32_t x, y;
    };
    // For exact 2x output: orientation 1 shows game x along the output's
    // height from the bottom, 2 mirrors both axes, 3 shows game y along the
    // width from the right. Border points give the nearest picture pixel.
    const point_case cases[] = {
        {&plain, 100, 51, 100, 51},
        {&plain, 319, 199, 319, 199},
        {&doubled, 100, 51, 50, 25},
        {&doubled, 639, 399, 319, 199},
        {&stretched0, 100, 51, 50, 25},
        {&stretched0, 639, 399, 319, 199},
        {&stretched0_480, 639, 479, 319, 199},
        {&stretched0_480, 0, 0, 0, 0},
        {&stretched1, 0, 639, 0, 0},
        {&stretched1, 399, 0, 319, 199},
        {&stretched1, 100, 51, 294, 50},
        {&stretched2, 0, 0, 319, 199},
        {&stretched2, 639, 399, 0, 0},
        {&stretched2, 100, 51, 269, 174},
        {&stretched3, 399, 0, 0, 0},
        {&stretched3, 0, 639, 319, 199},
        {&stretched3, 100, 51, 25, 149},
        {&boxed0, 80, 0, 0, 0},
        {&boxed0, 719, 399, 319, 199},
        {&boxed0, 100, 51, 10, 25},
        {&boxed0, 10, 10, 0, 5},
        {&boxed0, 790, 10, 319, 5},
        {&boxed0_480, 100, 51, 50, 5},
        {&boxed0_480, 0, 0, 0, 0},
        {&boxed0_480, 639, 479, 319, 199},
        {&boxed0_480, 5, 460, 2, 199},
        {&boxed1, 100, 500, 109, 50},
        {&boxed1, 100, 10, 319, 50},
        {&boxed2, 100, 51, 309, 174},
        {&boxed2, 10, 10, 319, 194},
        {&boxed3, 100, 500, 210, 149},
    };
    for (const point_case &c : cases) {
        SCOPED_TRACE(std::string(c.config->name) + " at " + std::to_string(c.ex) + "," +
                     std::to_string(c.ey));
        set_mode(*c.config);
        // The globals and the module's remembered position get the same impossible value, so they
        // agree with each other and an axis that the frame fails to update shows up as -99.
        m[MG_X] = m[MG_Y] = -99;
        last_mouse_x = last_mouse_y = -99;
        point_at(c.ex, c.ey);
        int sx, sy;
        // Checks first that the pointer reached the intended output point, so that a failure below
        // is one of mapping and not of movement.
        SDL_GetMouseState(&sx, &sy);
        ASSERT_EQ(sx, c.ex);
        ASSERT_EQ(sy, c.ey);
        EXPECT_EQ(m[MG_X], c.x);
        EXPECT_EQ(m[MG_Y], c.y);
    }
}

// Fractions of a game pixel must not be lost between frames. In 2x mode, 7 output pixels per frame
// give x = 3, 7, 10, 14; halving each step by itself would give 3, 6, 9, 12.
TEST_F(Mouse, RelativeMotionMovesThePointerInGamePixels)
{
    set_mode(doubled);
    point_at(0, 0);
    EXPECT_EQ(m[MG_X], 0);
    frontend.mouse_dx = 7;
    frontend.mouse_dy = 3;
    for (int k = 1; k <= 4; k++) {
        run_frame(false, true);
        EXPECT_EQ(m[MG_X], 7 * k / 2);
        EXPECT_EQ(m[MG_Y], 3 * k / 2);
    }
    // A frame without motion leaves the position alone.
    frontend.mouse_dx = frontend.mouse_dy = 0;
    // The stale wheel count proves that the hook ran in this frame: it is cleared to 0 while the
    // position stays where it was.
    m[MG_WHEELUP] = 9;
    run_frame(false, true);
    EXPECT_EQ(m[MG_X], 14);
    EXPECT_EQ(m[MG_Y], 6);
    EXPECT_EQ(m[MG_WHEELUP], 0);
}

// A game that writes a position must find the same one after the frame, though it went to output
// pixels and back. Truncating both ways would break this at 480 rows: y = 199 becomes 477, and 477
// * 200 / 480 is 198.
TEST_F(Mouse, PositionsTheGameWritesReadBackAsWritten)
{
    const int32_t xs[] = {0, 1, 37, 160, 318, 319};
    const int32_t ys[] = {0, 1, 99, 198, 199};
    for (const video_config *c : all_configs) {
        SCOPED_TRACE(c->name);
        set_mode(*c);
        for (int32_t x : xs)
            for (int32_t y : ys) {
                SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
                m[MG_X] = x;
                m[MG_Y] = y;
                run_frame(false, true);
                EXPECT_EQ(m[MG_X], x);
                EXPECT_EQ(m[MG_Y], y);
                // The remembered position has to match too, since a difference between it and the
                // global is what marks a write by the game.
                EXPECT_EQ(last_mouse_x, x);
                EXPECT_EQ(last_mouse_y, y);
            }
    }
}

// One game pixel covers several output pixels, and the warp picks the one with the lowest
// coordinates. In stretched2 both axes are mirrored, so game (0,0) covers 638 to 639 by 398 to 399
// and the pointer goes to (638,398).
TEST_F(Mouse, WarpMovesTheMediaLibrarysPointer)
{
    struct warp_case {
        const video_config *config;
        int32_t x, y;
        int ex, ey;     // where the media library's pointer goes
        int32_t rx, ry; // what reads back
    };
    const warp_case cases[] = {
        {&plain, 10, 7, 10, 7, 10, 7},
        {&doubled, 10, 7, 20, 14, 10, 7},
        {&stretched0, 10, 7, 20, 14, 10, 7},
        {&stretched2, 0, 0, 638, 398, 0, 0},
        {&boxed0, 0, 0, 80, 0, 0, 0},
        // Off the screen: the pointer stops at the edge.
        {&plain, 1000, -5, 319, 0, 319, 0},
        {&doubled, -3, 500, 0, 399, 0, 199},
    };
    for (const warp_case &c : cases) {
        SCOPED_TRACE(std::string(c.config->name) + " to " + std::to_string(c.x) + "," + std::to_string(c.y));
        set_mode(*c.config);
        // Parks the pointer at (5,5) first. No case uses 5 on either axis, so the next write is a
        // change on both.
        m[MG_X] = m[MG_Y] = 5;
        run_frame(false, true);
        m[MG_X] = c.x;
        m[MG_Y] = c.y;
        run_frame(false, true);
        int sx, sy;
        SDL_GetMouseState(&sx, &sy);
        EXPECT_EQ(sx, c.ex);
        EXPECT_EQ(sy, c.ey);
        EXPECT_EQ(m[MG_X], c.rx);
        EXPECT_EQ(m[MG_Y], c.ry);
    }

    // Before the hook's first frame nothing is warped.
    set_mode(plain);
    point_at(50, 60);
    // After the reset the hook has no earlier frame to compare with. The written 5 survives, and
    // the media library's pointer stays at 50.
    libmouse_reset();
    m[MG_X] = 5;
    run_frame(false, true);
    EXPECT_EQ(m[MG_X], 5);
    int sx, sy;
    SDL_GetMouseState(&sx, &sy);
    EXPECT_EQ(sx, 50);
}

TEST_F(Mouse, ButtonsFollowTheFrontend)
{
    set_mode(plain);
    // One row is the state of the frontend during one frame. The rows run in sequence, so each
    // also tests the change from the row before.
    struct button_frame {
        uint16_t held; // libretro mouse ids
        int32_t left, middle, right, wheelup, wheeldown;
    };
    const uint16_t L = 1 << RETRO_DEVICE_ID_MOUSE_LEFT, R = 1 << RETRO_DEVICE_ID_MOUSE_RIGHT,
                   M = 1 << RETRO_DEVICE_ID_MOUSE_MIDDLE, WU = 1 << RETRO_DEVICE_ID_MOUSE_WHEELUP,
                   WD = 1 << RETRO_DEVICE_ID_MOUSE_WHEELDOWN;
    // A held button stays at 1, while a wheel bit counts as one new step in each frame it is set.
    // With both wheel bits set, only the step down is reported.
    const button_frame frames[] = {
        {L, 1, 0, 0, 0, 0},  {L, 1, 0, 0, 0, 0},       {L | R, 1, 0, 1, 0, 0},  {M, 0, 1, 0, 0, 0},
        {0, 0, 0, 0, 0, 0},  {WU, 0, 0, 0, 1, 0},      {WU, 0, 0, 0, 1, 0},     {0, 0, 0, 0, 0, 0},
        {WD, 0, 0, 0, 0, 1}, {WU | WD, 0, 0, 0, 0, 1}, {L | WU, 1, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 0},
    };
    int k = 0;
    for (const button_frame &f : frames) {
        SCOPED_TRACE(k++);
        frontend.mouse_buttons = f.held;
        run_frame(false, true);
        EXPECT_EQ(m[MG_LEFT], f.left);
        EXPECT_EQ(m[MG_MIDDLE], f.middle);
        EXPECT_EQ(m[MG_RIGHT], f.right);
        EXPECT_EQ(m[MG_WHEELUP], f.wheelup);
        EXPECT_EQ(m[MG_WHEELDOWN], f.wheeldown);
    }
}

// Wheel fields count the presses of a frame and ignore releases, so up gives 2 and down gives 1.
// Button fields keep the last event: left is pressed and then released, which ends at 0, and right
// is released and then pressed, which ends at 1.
TEST_F(Mouse, EventsOfOneFrameInOrder)
{
    set_mode(plain);
    run_frame(false, true);
    push_button(SDL_BUTTON_WHEELUP, true);
    push_button(SDL_BUTTON_WHEELUP, false);
    push_button(SDL_BUTTON_WHEELUP, true);
    push_button(SDL_BUTTON_WHEELDOWN, true);
    push_button(SDL_BUTTON_LEFT, true);
    push_button(SDL_BUTTON_LEFT, false);
    push_button(SDL_BUTTON_RIGHT, false);
    push_button(SDL_BUTTON_RIGHT, true);
    push_button(8, true); // no field
    // Calls the hook directly, so that it works on just the events queued above.
    do_mouse_events();
    EXPECT_EQ(m[MG_WHEELUP], 2);
    EXPECT_EQ(m[MG_WHEELDOWN], 1);
    EXPECT_EQ(m[MG_LEFT], 0);
    EXPECT_EQ(m[MG_RIGHT], 1);
    run_frame(false, true);
    EXPECT_EQ(m[MG_WHEELUP], 0);
    EXPECT_EQ(m[MG_WHEELDOWN], 0);
    EXPECT_EQ(m[MG_RIGHT], 1) << "held until a release";
}

// ---- the pointer object ----

class MousePointer : public Mouse
{
  protected:
    BITMAP *arrow = nullptr;
    static constexpr uint16_t RED = 0xF800;

    // The screen has to be locked after the mode is set, since the tests draw into scrbitmap and
    // read it back. The arrow is centred on the position: at (100,50) its 8x8 pixels cover 96 to
    // 103 by 46 to 53.
    void SetUp() override
    {
        Mouse::SetUp();
        init_cos_tables();
        set_mode(plain);
        ASSERT_EQ(gr_lock_screen(), 1);
        ASSERT_NE(scrbitmap, nullptr);
        arrow = bitmap_new_syslib(8, 8, 16);
        ASSERT_NE(arrow, nullptr);
        gr_clear_as(arrow, RED);
        m[MG_GRAPH] = arrow->code;
        m[MG_X] = 100;
        m[MG_Y] = 50;
        gr_clear(scrbitmap);
    }
    // pitch counts bytes, so the row offset is added before the cast to 16-bit pixels. The caller
    // keeps x and y inside the bitmap.
    uint16_t pixel(int x, int y) const { return ((uint16_t *)(scrbitmap->data + y * scrbitmap->pitch))[x]; }
    // Pixels of the colour in the screen: the rectangle they span, or empty.
    REGION red_area(void) const
    {
        // Starts inverted, so the first red pixel sets all four edges. With no red pixel x2 and y2
        // remain -1, which is how a test recognises an empty screen.
        REGION r = {1 << 30, 1 << 30, -1, -1};
        for (int y = 0; y < (int)scrbitmap->height; y++)
            for (int x = 0; x < (int)scrbitmap->width; x++)
                if (pixel(x, y) == RED) {
                    r.x = std::min(r.x, x), r.y = std::min(r.y, y);
                    r.x2 = std::max(r.x2, x), r.y2 = std::max(r.y2, y);
                }
        return r;
    }
    static bool same(const REGION &a, const REGION &b)
    {
        return a.x == b.x && a.y == b.y && a.x2 == b.x2 && a.y2 == b.y2;
    }
};

// mouse_info returns 1 when the pointer needs redrawing: on the first call, after a change to a
// field it watches, or while the bitmap is marked modified. The second call in each pair must
// return 0, or the pointer would be redrawn in every frame.
TEST_F(MousePointer, InfoReportsChangesOnly)
{
    REGION box = {};
    int z = 99, ready = -1;
    EXPECT_EQ(mouse_info(nullptr, &box, &z, &ready), 1);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(z, 0);
    EXPECT_EQ(mouse_map, arrow);
    // The box may reach one pixel past the arrow on the right and bottom, but it must cover all of
    // it.
    EXPECT_TRUE(box.x <= 96 && box.y <= 46 && box.x2 >= 103 && box.y2 >= 53 && box.x2 <= 104 && box.y2 <= 54);
    // Cleared by hand because this test never calls mouse_draw, which is what clears the mark in
    // the drawing test.
    arrow->modified = 0;
    EXPECT_EQ(mouse_info(nullptr, &box, &z, &ready), 0);

    struct change {
        int field;
        int32_t value;
    };
    const change changes[] = {{MG_X, 120},    {MG_Y, 10},    {MG_Z, -5},     {MG_ANGLE, 90000},
                              {MG_SIZE, 200}, {MG_FLAGS, 1}, {MG_REGION, 2}, {MG_FILE, 3}};
    for (const change &c : changes) {
        SCOPED_TRACE(c.field);
        m[c.field] = c.value;
        EXPECT_EQ(mouse_info(nullptr, &box, &z, &ready), 1);
        EXPECT_EQ(mouse_info(nullptr, &box, &z, &ready), 0);
    }
    EXPECT_EQ(z, -5);
    // Without control point 0 the bitmap has no centre of its own. Setting one below must count as
    // a change and be picked up.
    EXPECT_EQ(last_mousecenterx, CPOINT_UNDEFINED);

    arrow->modified = 1;
    EXPECT_EQ(mouse_info(nullptr, &box, &z, &ready), 1);
    arrow->modified = 0;
    bitmap_set_cpoint(arrow, 0, 2, 3);
    EXPECT_EQ(mouse_info(nullptr, &box, &z, &ready), 1);
    EXPECT_EQ(last_mousecenterx, 2);
    EXPECT_EQ(last_mousecentery, 3);
    arrow->modified = 0;
    EXPECT_EQ(mouse_info(nullptr, &box, &z, &ready), 0);

    // Hidden by graph 0 or a graph that does not exist.
    for (int32_t graph : {0, -1, 999, 123456}) {
        m[MG_GRAPH] = graph;
        // Set to 1 beforehand so that the 0 must come from the call. Hiding returns 0, not 1, so a
        // caller has to look at ready to notice it.
        ready = 1;
        EXPECT_EQ(mouse_info(nullptr, &box, &z, &ready), 0);
        EXPECT_EQ(ready, 0);
        EXPECT_EQ(mouse_map, nullptr);
    }
}

TEST_F(MousePointer, DrawIsClippedToItsRegion)
{
    // Region 1 is 100 wide and 50 high, so its last pixel is (99,49) and it cuts the arrow to 96
    // to 99 by 46 to 49. Regions 0, 40 and -1 do not cut it. A clip from x = 98 is intersected
    // with the region, which leaves 98 to 99.
    region_define(1, 0, 0, 100, 50);
    struct draw_case {
        int32_t region;
        bool clip;
        REGION drawn;
    };
    const draw_case cases[] = {
        {0, false, {96, 46, 103, 53}}, {40, false, {96, 46, 103, 53}}, {-1, false, {96, 46, 103, 53}},
        {1, false, {96, 46, 99, 49}},  {0, true, {98, 46, 103, 53}},   {1, true, {98, 46, 99, 49}},
    };
    for (const draw_case &c : cases) {
        SCOPED_TRACE(c.region);
        gr_clear(scrbitmap);
        m[MG_REGION] = c.region;
        REGION box;
        int z, ready;
        // Runs before the draw because it sets mouse_map. The modified mark is then raised so that
        // the check at the end shows mouse_draw clearing it.
        mouse_info(nullptr, &box, &z, &ready);
        arrow->modified = 1;
        REGION clip = {98, 0, 319, 199};
        mouse_draw(nullptr, c.clip ? &clip : nullptr);
        EXPECT_TRUE(same(red_area(), c.drawn))
            << red_area().x << "," << red_area().y << " " << red_area().x2 << "," << red_area().y2;
        EXPECT_EQ(arrow->modified, 0);
    }
}

TEST_F(MousePointer, PointerIsARenderObjectOfTheFrame)
{
    // The fixture leaves this call out, so the tests above use mouse_info and mouse_draw directly.
    // Here the renderer calls them through the registered object.
    libmouse_module_initialize();
    ASSERT_NE(mouse_object, 0u);
    ASSERT_NE(gr_object_get(mouse_object), nullptr);
    gr_draw_screen(scrbitmap, 0, 0);
    EXPECT_TRUE(same(red_area(), REGION{96, 46, 103, 53}));

    m[MG_X] = 10;
    m[MG_Y] = 20;
    // If the old place were not restored, the red area would span from 6 to 103 instead of 6 to
    // 13.
    gr_draw_screen(scrbitmap, 0, 0);
    EXPECT_TRUE(same(red_area(), REGION{6, 16, 13, 23})) << "moved, and the old place restored";

    m[MG_GRAPH] = 0;
    gr_draw_screen(scrbitmap, 0, 0);
    EXPECT_EQ(red_area().x2, -1) << "graph 0 removes the pointer";
    EXPECT_EQ(gr_object_get(mouse_object)->ready, 0);
}

} // namespace
