/*
 * Sets video modes through gr_set_mode and compares the library's globals, tables and SDL surface
 * with expected values. The fixture binds six script variables to the library's fixup rows, so a
 * test picks a mode by writing to g and host_services before the call. Larger sets of cases are
 * tables run in a loop inside one test, where modes are set over one another without a reset.
 * Other tests cover failed and oversized modes, the tables and point mapping of a resampled
 * output, the caption and the icon.
 */
#include "engine/video/video.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/log.h"
#include "runtime/alloc.h"
#include "runtime/host_services.h"

namespace
{

// The script's libvideo globals, bound to the fixup rows as a program that
// declares them would have them.
struct script_globals {
    // The -1 in scale_resolution turns resampling off. The fixup rows point at these fields, so
    // the object must stay in place until unbind has run.
    int32_t graph_mode = 0, scale_mode = 0, full_screen = 0, scale_resolution = -1, aspectratio = 0,
            orientation = 0;
};

void bind(VAR_FIXUP &row, int32_t *var)
{
    row.data = var;
    row.size = 4;
    row.elements = 1;
}

void unbind(VAR_FIXUP &row)
{
    row.data = nullptr;
    row.size = row.elements = -1;
}

// googletest builds a new fixture for every test, so g starts from its defaults each time, while
// the library's globals and host_services are shared and have to be put back by TearDown.
class VideoMode : public ::testing::Test
{
  protected:
    script_globals g;

    void SetUp() override
    {
        ASSERT_EQ(qnl_malloc_initialize(), 1);
        libgrbase_module_initialize();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0);
        // The order must follow the rows of libvideo_globals_fixup, since the loop pairs them by
        // index alone; a swap would still compile and feed one setting into another.
        int32_t *vars[] = {&g.graph_mode,       &g.scale_mode,  &g.full_screen,
                           &g.scale_resolution, &g.aspectratio, &g.orientation};
        for (int i = 0; i < 6; i++)
            bind(libvideo_globals_fixup[i], vars[i]);
        host_services.depth = 16;
        host_services.scale_override = -1;
    }
    void TearDown() override
    {
        // The rows let go of g first, as they outlive it. The allocator goes last, so that
        // anything the resets release still has an allocator to go back to.
        for (int i = 0; i < 6; i++)
            unbind(libvideo_globals_fixup[i]);
        libvideo_reset();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        libgrbase_reset();
        qnl_malloc_cleanup();
        host_services.depth = 16;
        host_services.scale_override = -1;
    }
};

// One request and the state it must leave. w and h are the game's size; the surface is twice that
// in each direction when a scaler is in force.
struct mode_case {
    const char *name;
    int host_depth, graph_mode, scale_mode, override_mode;
    int w, h;
    int surface_w, surface_h, bpp;
    uint32_t rmask, gmask, bmask;
    int scaler; // scale_mode in force afterwards
    // White with each channel halved and rounded down: in 5-6-5, 31, 63 and 31 become 15, 31 and
    // 15, which pack to 0x7BEF; in 5-5-5, three times 15 packs to 0x3DEF.
    uint16_t ghost_of_white;
};

const mode_case mode_cases[] = {
    {"16 bits", 16, 0, 0, -1, 320, 240, 320, 240, 16, 0xF800, 0x07E0, 0x001F, 0, 0x7BEF},
    {"15 bits", 15, 0, 0, -1, 320, 240, 320, 240, 15, 0x7C00, 0x03E0, 0x001F, 0, 0x3DEF},
    {"scanlines", 16, 0, 3, -1, 320, 240, 640, 480, 16, 0xF800, 0x07E0, 0x001F, 3, 0x7BEF},
    // The frontend reads 0RGB1555 at every size.
    {"hq2x on a 15-bit host is 5-5-5", 15, 0, 2, -1, 320, 200, 640, 400, 15, 0x7C00, 0x03E0, 0x001F, 2,
     0x3DEF},
    {"2x flag picks Scale2x", 16, MODE_2XSCALE, 0, -1, 160, 100, 320, 200, 16, 0xF800, 0x07E0, 0x001F, 1,
     0x7BEF},
    {"scaler option over the game's choice", 16, 0, 0, 4, 100, 80, 200, 160, 16, 0xF800, 0x07E0, 0x001F, 4,
     0x7BEF},
    {"1x option over the game's scaler", 16, 0, 2, 0, 100, 80, 100, 80, 16, 0xF800, 0x07E0, 0x001F, 0,
     0x7BEF},
    {"1x option over the game's 2x flag", 16, MODE_2XSCALE, 0, 0, 100, 80, 100, 80, 16, 0xF800, 0x07E0,
     0x001F, 0, 0x7BEF},
};

TEST_F(VideoMode, SurfacesFormatAndScreenSizeForEachDepthAndScaler)
{
    for (const mode_case &c : mode_cases) {
        SCOPED_TRACE(c.name);
        host_services.depth = c.host_depth;
        host_services.scale_override = c.override_mode;
        g.graph_mode = c.graph_mode;
        g.scale_mode = c.scale_mode;
        ASSERT_EQ(gr_set_mode(c.w, c.h), 0) << SDL_GetError();
        ASSERT_NE(screen, nullptr);
        EXPECT_EQ(screen, SDL_GetVideoSurface());
        EXPECT_EQ(scale_screen, nullptr);
        EXPECT_EQ(screen->w, c.surface_w);
        EXPECT_EQ(screen->h, c.surface_h);
        EXPECT_EQ(screen->format->BitsPerPixel, c.bpp);
        EXPECT_EQ(screen->format->Rmask, c.rmask);
        EXPECT_EQ(screen->format->Gmask, c.gmask);
        EXPECT_EQ(screen->format->Bmask, c.bmask);
        EXPECT_EQ(scale_mode, c.scaler);
        EXPECT_EQ(enable_scale, c.scaler != 0);
        // The game's own size is kept even when the surface is doubled: in the scanlines row
        // scr_width is 320 on a surface 640 wide.
        EXPECT_EQ(scr_width, c.w);
        EXPECT_EQ(scr_height, c.h);
        EXPECT_EQ(host_services.content_width, c.w);
        EXPECT_EQ(host_services.content_height, c.h);

        ASSERT_NE(sys_pixel_format, nullptr);
        EXPECT_EQ(sys_pixel_format->depth, c.bpp);
        EXPECT_EQ(sys_pixel_format->Rmask, c.rmask);
        EXPECT_EQ(sys_pixel_format->Gmask, c.gmask);
        EXPECT_EQ(colorghost[c.rmask | c.gmask | c.bmask], c.ghost_of_white);
        EXPECT_EQ(colorghost[0], 0);

        ASSERT_NE(background, nullptr);
        EXPECT_EQ(background->width, (uint32_t)c.w);
        EXPECT_EQ(background->height, (uint32_t)c.h);
        EXPECT_EQ(background->format->depth, c.bpp);
        EXPECT_EQ(background->modified, 1);
        EXPECT_EQ(scrbitmap, nullptr);

        const REGION *r0 = region_get(0);
        EXPECT_EQ(r0->x, 0);
        EXPECT_EQ(r0->y, 0);
        EXPECT_EQ(r0->x2, c.w - 1);
        EXPECT_EQ(r0->y2, c.h - 1);
    }
}

TEST_F(VideoMode, ModeFlagsFromGraphModeAndTheScript)
{
    g.graph_mode = MODE_DOUBLEBUFFER | MODE_FRAMELESS | MODE_WAITVSYNC | MODE_GRABINPUT | MODE_HARDWARE;
    ASSERT_EQ(gr_set_mode(320, 200), 0);
    EXPECT_EQ(double_buffer, 1);
    EXPECT_EQ(frameless, 1);
    EXPECT_EQ(waitvsync, 1);
    EXPECT_EQ(grab_input, 1);
    EXPECT_EQ(hardware_scr, 1);
    EXPECT_EQ(full_screen, 0);
    EXPECT_EQ(enable_scale, 0);

    g.graph_mode = 0;
    g.full_screen = 1;
    ASSERT_EQ(gr_set_mode(320, 200), 0);
    EXPECT_EQ(full_screen, 1);
    EXPECT_EQ(double_buffer, 0);
    EXPECT_TRUE(SDL_GetVideoSurface()->flags & SDL_FULLSCREEN);
}

TEST_F(VideoMode, BackgroundIsKeptWhileItFits)
{
    ASSERT_EQ(gr_set_mode(320, 200), 0);
    BITMAP *first = background;
    ASSERT_NE(first, nullptr);
    ASSERT_GE(first->ncpoints, 1u);
    EXPECT_EQ(first->cpoints[0].x, 0);
    EXPECT_EQ(first->cpoints[0].y, 0);
    EXPECT_EQ(first->data[0], 0);
    // A mark in the first pixel tells a kept bitmap from a cleared one, and modified is lowered so
    // that the next mode has to raise it again.
    first->data[0] = 7;
    first->modified = 0;

    ASSERT_EQ(gr_set_mode(320, 200), 0);
    EXPECT_EQ(background, first);
    EXPECT_EQ(background->data[0], 7);
    EXPECT_EQ(background->modified, 1);

    // A smaller size gives a zeroed background. first may dangle from here on, and comparing
    // addresses would prove nothing, as an allocator can hand the same block out again; the
    // missing mark is the evidence.
    ASSERT_EQ(gr_set_mode(200, 100), 0);
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(background->width, 200u);
    EXPECT_EQ(background->data[0], 0);
}

TEST_F(VideoMode, SystemPaletteSurvivesAModeChange)
{
    ASSERT_EQ(gr_set_mode(320, 200), 0);
    uint8_t rgb[768] = {};
    rgb[3] = 255; // entry 1 red
    PALETTE *pal = pal_new_rgb(rgb);
    ASSERT_NE(pal, nullptr);
    pal_set_system(pal);
    // Full red is 0xF800 in the first mode's 5-6-5 and 0x7C00 in 5-5-5, so the last check fails if
    // colorequiv still holds values for the old depth.
    host_services.depth = 15;
    ASSERT_EQ(gr_set_mode(320, 200), 0);
    ASSERT_EQ(sys_pixel_format->depth, 15);
    EXPECT_EQ(pal_system(), pal);
    // Its colours are in the new screen's terms.
    EXPECT_EQ(pal->colorequiv[1], 0x7C00u);
}

TEST_F(VideoMode, FailedModeLeavesNoScreen)
{
    // A working mode comes first, so the null pointers below show that a failure clears what was
    // there, not merely that nothing was ever made.
    ASSERT_EQ(gr_set_mode(320, 200), 0);
    EXPECT_EQ(gr_set_mode(-5, 100), -1);
    EXPECT_EQ(screen, nullptr);
    EXPECT_EQ(scale_screen, nullptr);
    EXPECT_EQ(scrbitmap, nullptr);
    EXPECT_TRUE(region_is_empty(region_get(0)));

    // A 2x mode too large to double, and a resampled mode whose game size
    // cannot be made.
    g.scale_mode = 1;
    EXPECT_EQ(gr_set_mode(20000, 100), -1);
    EXPECT_EQ(screen, nullptr);
    g.scale_mode = 0;
    // The value packs width * 10000 + height, here 640 by 480. That output is possible; the game
    // width of -3 is what fails, and the resampling state must then go back to off with no table
    // left.
    g.scale_resolution = 6400480;
    EXPECT_EQ(gr_set_mode(-3, 200), -1);
    EXPECT_EQ(screen, nullptr);
    EXPECT_EQ(scale_screen, nullptr);
    EXPECT_EQ(scale_resolution, -1);
    EXPECT_EQ(scale_resolution_table_w, nullptr);

    g.scale_resolution = -1;
    ASSERT_EQ(gr_set_mode(320, 200), 0);
    EXPECT_EQ(screen, SDL_GetVideoSurface());
    EXPECT_EQ(scr_width, 320);
}

// ---- sizes the frontend can take ----

int refusals = 0;
// Looks at the format string, not the formatted text, so the word has to be part of the format
// itself. Errors without it are not counted.
void count_refusal(int level, const char *fmt, ...)
{
    if (level == QNL_LOG_ERROR && strstr(fmt, "refused")) refusals++;
}

struct size_case {
    const char *name;
    int32_t scale_mode, resolution;
    int w, h;
    bool refused;
};

// Two limits meet here: no side above 16384 and no area above 2^23 = 8388608 pixels. 16384 x 512
// and 4096 x 2048 hit the area exactly, while 16385 x 1 fails on its side alone. With a scaler the
// doubled picture counts, so 2048 x 1025 is judged as 4096 x 2050. When resampling, the output and
// the game screen are each held to the limits.
const size_case size_cases[] = {
    {"largest area", 0, -1, 16384, 512, false},
    {"a side too long", 0, -1, 16385, 1, true},
    {"one row too many", 0, -1, 4096, 2049, true},
    {"largest arguments", 0, -1, 32767, 32767, true},
    {"2x picture of the largest area", 1, -1, 2048, 1024, false},
    {"2x picture too large", 1, -1, 2048, 1025, true},
    {"resampled output too large", 0, 40962049, 320, 200, true},
    {"resampled game screen too large", 0, 6400480, 4096, 2049, true},
    {"resampled output taken as the screen", 0, 40962048, 0, 0, false},
};

TEST_F(VideoMode, ModesLargerThanTheFrontendTakesAreRefused)
{
    qnl_log_printf_t saved = log_cb;
    log_cb = count_refusal;
    for (const size_case &c : size_cases) {
        refusals = 0;
        g.scale_mode = 0;
        g.scale_resolution = -1;
        // A plain 320 x 200 mode before each row gives a refusal something to clear, and its width
        // shows below whether SDL was left alone.
        ASSERT_EQ(gr_set_mode(320, 200), 0) << c.name;
        g.scale_mode = c.scale_mode;
        g.scale_resolution = c.resolution;
        if (c.refused) {
            EXPECT_EQ(gr_set_mode(c.w, c.h), -1) << c.name;
            EXPECT_EQ(refusals, 1) << c.name;
            EXPECT_EQ(screen, nullptr) << c.name;
            EXPECT_EQ(scrbitmap, nullptr) << c.name;
            EXPECT_TRUE(region_is_empty(region_get(0))) << c.name;
            // Nothing of the size was made: the media library keeps the last mode.
            ASSERT_NE(SDL_GetVideoSurface(), nullptr) << c.name;
            EXPECT_EQ(SDL_GetVideoSurface()->w, 320) << c.name;
        } else {
            EXPECT_EQ(gr_set_mode(c.w, c.h), 0) << c.name << ": " << SDL_GetError();
            EXPECT_EQ(refusals, 0) << c.name;
            ASSERT_NE(screen, nullptr) << c.name;
            // The accepted rows all land exactly on the area limit; a row added with a smaller
            // size would fail here.
            EXPECT_EQ((int64_t)screen->w * screen->h, int64_t(1) << 23) << c.name;
        }
    }
    // The game goes on in a mode it may have.
    g.scale_mode = 0;
    g.scale_resolution = -1;
    EXPECT_EQ(gr_set_mode(640, 480), 0);
    EXPECT_EQ(scr_width, 640);
    // The counter was last reset at the start of the final row, so this holds only while that row
    // is an accepted one.
    EXPECT_EQ(refusals, 0);
    log_cb = saved;
}

// ---- scale resolution ----

struct resampling_case {
    const char *name;
    // resolution is width * 10000 + height before turning; an odd orientation swaps the two, so
    // 6400480 gives a 480 x 640 surface. An aspect of 1 keeps the picture's proportions and
    // centres it.
    int32_t resolution, orientation, aspect;
    int w, h;
    int out_w, out_h; // the output surface
    int offx, offy;
    // Expected entries: {index, source column or row} of the column and row
    // tables (rows given in rows, -1 a border).
    std::vector<std::pair<int, int>> columns, rows;
};

// Apart from the running sum noted below, an index maps back by game size over picture size,
// rounded down: stretched column 301 gives 301 * 320 / 640 = 150.5, so 150. In the wider letterbox
// 320 x 240 can only double, to 640 x 480, which leaves (800 - 640) / 2 = 80 columns on each side;
// column 719 is then (719 - 80) / 2 = 319, and 720 is border.
const resampling_case resampling_cases[] = {
    {"stretched",
     6400480,
     0,
     0,
     320,
     240,
     640,
     480,
     0,
     0,
     {{0, 0}, {1, 0}, {2, 1}, {301, 150}, {639, 319}},
     {{0, 0}, {1, 0}, {479, 239}}},
    {"quarter turn",
     6400480,
     1,
     0,
     320,
     240,
     480,
     640,
     0,
     0,
     {{0, 0}, {479, 239}},
     {{0, 0}, {1, 0}, {639, 319}}},
    {"half turn", 6400480, 2, 0, 320, 240, 640, 480, 0, 0, {{0, 319}, {639, 0}}, {{0, 239}, {479, 0}}},
    {"three quarters", 6400480, 3, 0, 320, 240, 480, 640, 0, 0, {{0, 239}, {479, 0}}, {{0, 319}, {639, 0}}},
    {"letterbox into a wider output",
     8000480,
     0,
     1,
     320,
     240,
     800,
     480,
     80,
     0,
     {{0, -1}, {79, -1}, {80, 0}, {81, 0}, {719, 319}, {720, -1}, {799, -1}},
     {{0, 0}, {479, 239}}},
    // The picture is wider than the output: borders above and below, the
    // whole width shown.
    {"letterbox into a narrower output",
     6400480,
     0,
     1,
     320,
     200,
     640,
     480,
     0,
     40,
     {{0, 0}, {639, 319}},
     {{0, -1}, {39, -1}, {40, 0}, {439, 199}, {440, -1}, {479, -1}}},
    // Turned, the picture is 200 wide and 320 high: it fills the height.
    {"letterbox turned",
     6400480,
     1,
     1,
     320,
     200,
     480,
     640,
     40,
     0,
     {{0, -1}, {39, -1}, {40, 0}, {439, 199}, {440, -1}},
     {{0, 0}, {639, 319}}},
    // Rows step by 200 / 480 as a running sum, which falls just short of
    // the product on 18 rows (36 and 96 among them): those show the row above.
    {"stretched by a running sum",
     6400480,
     0,
     0,
     320,
     200,
     640,
     480,
     0,
     0,
     {{0, 0}, {639, 319}},
     {{35, 14}, {36, 14}, {37, 15}, {96, 39}, {97, 40}, {479, 199}}},
    {"downscaled", 1600100, 0, 0, 320, 200, 160, 100, 0, 0, {{0, 0}, {1, 2}, {159, 318}}, {{99, 198}}},
};

TEST_F(VideoMode, ScaleResolutionSizesOffsetsAndTables)
{
    for (const resampling_case &c : resampling_cases) {
        SCOPED_TRACE(c.name);
        g.scale_resolution = c.resolution;
        g.orientation = c.orientation;
        g.aspectratio = c.aspect;
        ASSERT_EQ(gr_set_mode(c.w, c.h), 0) << SDL_GetError();
        ASSERT_NE(scale_screen, nullptr);
        ASSERT_NE(screen, nullptr);
        EXPECT_EQ(scale_screen, SDL_GetVideoSurface());
        EXPECT_NE(screen, scale_screen);
        EXPECT_EQ(scale_screen->w, c.out_w);
        EXPECT_EQ(scale_screen->h, c.out_h);
        EXPECT_EQ(screen->w, c.w);
        EXPECT_EQ(screen->h, c.h);
        EXPECT_EQ(screen->format->BitsPerPixel, scale_screen->format->BitsPerPixel);
        EXPECT_EQ(scale_resolution, c.resolution);
        EXPECT_EQ(scr_width, c.w);
        EXPECT_EQ(scale_resolution_aspectratio_offx, c.offx);
        EXPECT_EQ(scale_resolution_aspectratio_offy, c.offy);
        ASSERT_NE(scale_resolution_table_w, nullptr);
        ASSERT_NE(scale_resolution_table_h, nullptr);
        // Turned pictures have source rows (in bytes) along the output's
        // columns; plain ones along its rows.
        bool turned = c.orientation & 1;
        int column_unit = turned ? screen->pitch : 1, row_unit = turned ? 1 : screen->pitch;
        // A border is -1 in either unit, so it must not be multiplied by the pitch.
        for (auto [i, v] : c.columns)
            EXPECT_EQ(scale_resolution_table_w[i], v < 0 ? -1 : v * column_unit) << "column " << i;
        for (auto [i, v] : c.rows)
            EXPECT_EQ(scale_resolution_table_h[i], v < 0 ? -1 : v * row_unit) << "row " << i;
    }
}

// The step of 320 / 640 is 0.5, which binary floating point holds exactly, so a running sum cannot
// drift and integer division gives the expected entry for every index.
TEST_F(VideoMode, StretchedTablesMapEveryOutputColumnToHalfItsIndex)
{
    g.scale_resolution = 6400480;
    ASSERT_EQ(gr_set_mode(320, 240), 0);
    for (int c = 0; c < 640; c++)
        ASSERT_EQ(scale_resolution_table_w[c], c / 2) << c;
    for (int r = 0; r < 480; r++)
        ASSERT_EQ(scale_resolution_table_h[r], (r / 2) * screen->pitch) << r;
}

TEST_F(VideoMode, ScaleResolutionsWithoutASizeAreOff)
{
    // Unpacked, 6400000 is 640 x 0 and 480 is 0 x 480, so each lacks a side. These values switch
    // resampling off and the mode still succeeds, unlike a bad game size.
    for (int32_t value : {6400000, 480, 0, -5, -6400480}) {
        SCOPED_TRACE(value);
        g.scale_resolution = value;
        ASSERT_EQ(gr_set_mode(320, 240), 0);
        EXPECT_EQ(scale_resolution, -1);
        EXPECT_EQ(scale_screen, nullptr);
        EXPECT_EQ(screen, SDL_GetVideoSurface());
        EXPECT_EQ(screen->w, 320);
        EXPECT_EQ(scale_resolution_table_w, nullptr);
    }
}

TEST_F(VideoMode, ScaleResolutionTakesThePlaceOfTheScalers)
{
    g.scale_resolution = 6400480;
    // Scaler 2 would also turn 320 x 240 into 640 x 480, so the output size alone could not tell
    // the two apart; scale_mode and enable_scale can.
    g.scale_mode = 2;
    ASSERT_EQ(gr_set_mode(320, 240), 0);
    EXPECT_EQ(scale_mode, 0);
    EXPECT_EQ(enable_scale, 0);
    EXPECT_EQ(scr_width, 320);
    EXPECT_EQ(scale_screen->w, 640);
}

TEST_F(VideoMode, ZeroSizeTakesTheOutputSize)
{
    g.scale_resolution = 4000300;
    ASSERT_EQ(gr_set_mode(0, 0), 0);
    EXPECT_EQ(screen->w, 400);
    EXPECT_EQ(screen->h, 300);
    EXPECT_EQ(scr_width, 400);
}

// ex and ey are an output point, x and y the game pixel expected there. Point (401, 201) is
// picture column 401 - 80 = 321, so x is 160, and y is 201 / 2 = 100. Point (10, 20) lies in the
// 40-row top border, so its row is clamped to 0. In turned modes x runs against the row table: for
// a quarter turn that table starts at column 0, yet point (0, 0) shows column 319.
TEST_F(VideoMode, OutputPointsMapToThePixelsTheyShow)
{
    struct point_case {
        int32_t resolution, orientation, aspect;
        int w, h;
        int ex, ey, x, y;
    };
    const point_case cases[] = {
        {8000480, 0, 1, 320, 240, 80, 0, 0, 0},
        {8000480, 0, 1, 320, 240, 0, 100, 0, 50},      // left border: nearest picture pixel
        {8000480, 0, 1, 320, 240, 799, 479, 319, 239}, // right border
        {8000480, 0, 1, 320, 240, 401, 201, 160, 100},
        {6400480, 0, 1, 320, 200, 10, 20, 5, 0}, // top border
        {6400480, 1, 0, 320, 240, 0, 0, 319, 0}, // the game's right edge at the top
        {6400480, 1, 0, 320, 240, 479, 639, 0, 239},
        {6400480, 3, 0, 320, 240, 0, 0, 0, 239},
        {6400480, 2, 0, 320, 240, 0, 0, 319, 239},
    };
    for (const point_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.orientation) + ": " + std::to_string(c.ex) + "," +
                     std::to_string(c.ey));
        g.scale_resolution = c.resolution;
        g.orientation = c.orientation;
        g.aspectratio = c.aspect;
        ASSERT_EQ(gr_set_mode(c.w, c.h), 0);
        int x = -1, y = -1;
        ASSERT_TRUE(scale_resolution_to_game(c.ex, c.ey, &x, &y));
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        // And back: the output point found shows the same game pixel.
        int ex, ey, x2, y2;
        // At twice the size four output points show one game pixel, so the way back is checked by
        // mapping its result forward again, not by expecting c.ex and c.ey.
        ASSERT_TRUE(scale_resolution_to_output(c.x, c.y, &ex, &ey));
        ASSERT_TRUE(scale_resolution_to_game(ex, ey, &x2, &y2));
        EXPECT_EQ(x2, c.x);
        EXPECT_EQ(y2, c.y);
    }
    g.scale_resolution = -1;
    ASSERT_EQ(gr_set_mode(320, 240), 0);
    int x, y;
    EXPECT_FALSE(scale_resolution_to_game(0, 0, &x, &y));
}

// ---- caption and icon ----

TEST_F(VideoMode, CaptionIsACopy)
{
    char title[] = "First";
    gr_set_caption(title);
    // Overwriting the caller's buffer would expose a kept pointer. The new word is as long as the
    // old one, so it fits the array.
    strcpy(title, "Other");
    ASSERT_NE(apptitle, nullptr);
    EXPECT_STREQ(apptitle, "First");
    char *caption = nullptr, *icon_title = nullptr;
    SDL_WM_GetCaption(&caption, &icon_title);
    EXPECT_STREQ(caption, "First");
    ASSERT_EQ(gr_set_mode(320, 200), 0);
    SDL_WM_GetCaption(&caption, &icon_title);
    EXPECT_STREQ(caption, "First");
}

// Reads a raw pixel value without converting it. Depths 15 and 16 both take 2 bytes; the default
// branch reads 4, which suits 32-bit surfaces. Nothing checks x and y, so they must lie inside.
uint32_t surface_pixel(SDL_Surface *s, int x, int y)
{
    const uint8_t *p = (const uint8_t *)s->pixels + y * s->pitch + x * s->format->BytesPerPixel;
    switch (s->format->BytesPerPixel) {
    case 1: return *p;
    case 2: return *(const uint16_t *)p;
    default: return *(const uint32_t *)p;
    }
}

// The icon is 32 x 32 whatever the graph's size: the top left corner is copied unscaled, anything
// beyond 32 is cut off, and uncovered pixels hold the colour key. The 3 x 40 graph needs both,
// padding on the right and cutting below.
TEST_F(VideoMode, IconOfAGraphSmallerOrLargerThan32)
{
    ASSERT_EQ(gr_set_mode(320, 200), 0);
    struct icon_case {
        int depth, w, h;
    };
    for (icon_case c :
         {icon_case{8, 8, 5}, icon_case{16, 40, 33}, icon_case{32, 3, 40}, icon_case{15, 32, 32}}) {
        SCOPED_TRACE(std::to_string(c.depth) + " bits " + std::to_string(c.w) + "x" + std::to_string(c.h));
        BITMAP *map = bitmap_new(0, c.w, c.h, c.depth);
        ASSERT_NE(map, nullptr);
        int bytes = map->format->bytes_per_pixel;
        for (int y = 0; y < c.h; y++)
            for (int x = 0; x < c.w; x++) {
                // The value is never 0 and peaks at 1 + 39 + 96 = 136 for the 40 x 33 graph, so it
                // fits 8 bits; the factor 3 makes a wrong row show.
                uint32_t v = (uint32_t)(1 + x + 3 * y) & (c.depth == 8 ? 0xFF : 0x7FFF);
                memcpy(map->data + y * map->pitch + x * bytes, &v, bytes);
            }
        SDL_Surface *s = gr_icon_surface(map);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->w, 32);
        EXPECT_EQ(s->h, 32);
        EXPECT_EQ(s->format->BitsPerPixel, c.depth);
        ASSERT_TRUE(s->flags & SDL_SRCCOLORKEY);
        uint32_t key = s->format->colorkey;
        EXPECT_EQ(key, SDL_MapRGB(s->format, 0, 0, 0));
        for (int y = 0; y < 32; y++)
            for (int x = 0; x < 32; x++) {
                uint32_t want =
                    x < c.w && y < c.h ? ((uint32_t)(1 + x + 3 * y) & (c.depth == 8 ? 0xFF : 0x7FFF)) : key;
                ASSERT_EQ(surface_pixel(s, x, y), want) << x << "," << y;
            }
        SDL_FreeSurface(s);
        EXPECT_EQ(gr_set_icon(map), 1);
        EXPECT_EQ(icon, map);
        bitmap_destroy(map);
        // The kept copy serves the next mode even now that the graph is gone.
        ASSERT_EQ(gr_set_mode(320, 200), 0);
    }
    BITMAP *mono = bitmap_new(0, 8, 8, 1);
    // A 1-bit graph yields no icon surface, yet setting it as the icon still returns 1.
    EXPECT_EQ(gr_icon_surface(mono), nullptr);
    EXPECT_EQ(gr_set_icon(mono), 1);
    bitmap_destroy(mono);
    EXPECT_EQ(gr_set_icon(nullptr), 1);
    EXPECT_EQ(icon, nullptr);
}

} // namespace
