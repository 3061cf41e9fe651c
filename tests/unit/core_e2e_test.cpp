// The real core end to end: assembled games that set video modes, make or
// load graphs and move processes, run through the headless frontend. The
// pictures it receives have the mode's size and show the processes where
// they are; size and rate changes are announced to it.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/core_run.h"

namespace
{

const char head[] = R"(.include "prelude.qasm"
.include "prelude_render.qasm"
.import "mod_map"
.sysfunc MAP_NEW 1 "III"
.sysfunc MAP_CLEAR 1 "III"
.sysfunc LOAD_PNG 1 "S"

; SPRITE(graph, x, y, dx): shows the graph at x, y and moves it by dx a frame.
.proc SPRITE
    .param INT pg
    .param INT px
    .param INT py
    .param INT pdx
    LOCAL graph
    GET_PRIVATE pg
    LETNP
    LOCAL x
    GET_PRIVATE px
    LETNP
    LOCAL y
    GET_PRIVATE py
    LETNP
loop:
    PUSH 100
    FRAME
    LOCAL x
    GET_LOCAL x
    GET_PRIVATE pdx
    ADD
    LETNP
    JUMP loop
.end

.proc MAIN
    .private INT g
)";

const char tail[] = R"(forever:
    PUSH 100
    FRAME
    JUMP forever
.end
)";

const char frame[] = "    PUSH 100\n    FRAME\n";

std::string push(int v)
{
    return "    PUSH " + std::to_string(v) + "\n";
}

std::string call(const char *fn, std::vector<int> args, const char *sig = nullptr)
{
    std::string s;
    for (int a : args)
        s += push(a);
    s += std::string("    SYSPROC ") + fn + (sig ? std::string(" \"") + sig + "\"" : "") + "\n";
    return s;
}

std::string fps(int rate)
{
    return call("SET_FPS", {rate, 0});
}

// g = MAP_NEW(w, h, 16) filled with colour; SPRITE(g, x, y, dx).
std::string sprite(int w, int h, uint16_t colour, int x, int y, int dx)
{
    return "    PRIVATE g\n" + push(w) + push(h) + push(16) + "    SYSCALL MAP_NEW\n    LETNP\n" + push(0) +
           "    GET_PRIVATE g\n" + push(colour) + "    SYSPROC MAP_CLEAR\n" + "    GET_PRIVATE g\n" +
           push(x) + push(y) + push(dx) + "    PROCESS SPRITE\n";
}

// Graph 0 of library 0 is the background.
std::string background(uint16_t colour)
{
    return call("MAP_CLEAR", {0, 0, colour});
}

const uint16_t RED = 0xF800, BLUE = 0x001F;

struct mode_case {
    const char *what;
    std::string set_mode; // MAIN's code that sets the mode
    std::vector<qrun_option_change> options;
    unsigned width, height; // of the pictures
    int scale;              // picture pixels per game pixel
};

void PrintTo(const mode_case &c, std::ostream *os)
{
    *os << c.what;
}

class Modes : public testing::TestWithParam<mode_case>
{
};

const uint32_t red565 = qnl_rgb16(RETRO_PIXEL_FORMAT_RGB565, RED);
const uint32_t blue565 = qnl_rgb16(RETRO_PIXEL_FORMAT_RGB565, BLUE);

// The last picture shows the 16 x 16 red square centred at game pixel
// (cx, cy) on blue, s picture pixels per game pixel, and blue where it was
// a frame before (2 pixels to the left).
void expect_square(const qrun_report &r, int cx, int cy, int s, uint32_t red = red565,
                   uint32_t blue = blue565)
{
    // Its middle row and column, and what lies around it.
    for (int x = s * (cx - 8); x < s * (cx + 8); x++)
        ASSERT_EQ(qnl_pixel(r, x, s * cy), red) << x;
    for (int y = s * (cy - 8); y < s * (cy + 8); y++)
        ASSERT_EQ(qnl_pixel(r, s * cx, y), red) << y;
    EXPECT_EQ(qnl_pixel(r, s * (cx + 8), s * cy), blue);
    EXPECT_EQ(qnl_pixel(r, s * cx, s * (cy + 8)), blue);
    EXPECT_EQ(qnl_pixel(r, s * cx, s * (cy - 8) - 1), blue);
    EXPECT_EQ(qnl_pixel(r, s * (cx - 9), s * cy), blue);
    EXPECT_EQ(qnl_pixel(r, r.width - 1, r.height - 1), blue);
}

// The square starts at (40, 30) and moves 2 pixels right a frame.
std::string square_game(uint16_t red = RED, uint16_t blue = BLUE)
{
    return background(blue) + sprite(16, 16, red, 40, 30, 2) + tail;
}

TEST_P(Modes, FramesHaveTheModesSizeAndShowTheMovingProcess)
{
    const mode_case &c = GetParam();
    qnl_core_run run(QNL_CORE);
    run.config.options = c.options;
    ASSERT_EQ(run.start(qnl_assemble(head + fps(60) + c.set_mode + square_game())), QRUN_OK);
    const qrun_report &r = run.report();
    for (int n = 1; n <= 6; n++) {
        SCOPED_TRACE(n);
        ASSERT_EQ(run.frames(1), QRUN_OK);
        ASSERT_EQ(r.video_calls, n) << "one picture a frame";
        ASSERT_EQ(r.width, c.width);
        ASSERT_EQ(r.height, c.height);
        expect_square(r, 40 + 2 * n, 30, c.scale);
    }
    // Larger than the start-up size: the whole description; else the geometry.
    bool larger = c.width > 320 || c.height > 200;
    bool other = c.width != 320 || c.height != 200;
    EXPECT_EQ(r.av_info_calls, larger ? 1 : 0);
    EXPECT_EQ(r.geometry_calls, !larger && other ? 1 : 0);
    EXPECT_EQ(r.av_info.geometry.base_width, c.width);
    EXPECT_EQ(r.av_info.geometry.base_height, c.height);
    EXPECT_EQ(r.av_info.geometry.max_width, std::max(c.width, 320u));
    EXPECT_EQ(r.av_info.geometry.max_height, std::max(c.height, 200u));
    EXPECT_EQ(r.av_info.timing.fps, 60.0);
    EXPECT_EQ(run.finish(), QRUN_OK);
    EXPECT_FALSE(r.shutdown);
    EXPECT_TRUE(qnl_logged(r, RETRO_LOG_DEBUG, "qnl_malloc_cleanup complete"));
}

const std::string scaler_4 = "    GLOBAL scale_mode\n" + push(4) + "    LETNP\n";
const std::vector<qrun_option_change> option_2x = {{"quenlo_override_scaling", "2x"}};
const std::vector<qrun_option_change> option_1x = {{"quenlo_override_scaling", "1x"}};

const mode_case mode_cases[] = {
    {"start-up mode", "", {}, 320, 200, 1},
    {"width and height", call("SET_MODE", {640, 480}, "II"), {}, 640, 480, 1},
    {"one number", call("SET_MODE", {2560240}, "I"), {}, 256, 240, 1},
    {"with a depth", call("SET_MODE", {160, 100, 16}, "III"), {}, 160, 100, 1},
    {"2x flag", call("SET_MODE", {160, 100, 16, 0x100}, "IIII"), {}, 320, 200, 2},
    {"2x scaler global", scaler_4 + call("SET_MODE", {100, 80}, "II"), {}, 200, 160, 2},
    {"2x option", call("SET_MODE", {160, 100}, "II"), option_2x, 320, 200, 2},
    {"1x option over the 2x flag", call("SET_MODE", {160, 100, 16, 0x100}, "IIII"), option_1x, 160, 100, 1},
};

INSTANTIATE_TEST_SUITE_P(Video, Modes, testing::ValuesIn(mode_cases), [](const auto &info) {
    std::string name;
    for (const char *p = info.param.what; *p; p++)
        name += isalnum((unsigned char)*p) ? *p : '_';
    return name;
});

TEST(CoreEndToEnd, ScalerOptionChangesRedrawTheRunningGame)
{
    qnl_core_run run(QNL_CORE);
    ASSERT_EQ(run.start(qnl_assemble(head + fps(60) + call("SET_MODE", {160, 100}, "II") + square_game())),
              QRUN_OK);
    const qrun_report &r = run.report();
    struct {
        const char *scaling; // option value set before the frame, or none
        unsigned width;
        int scale;
    } frames[] = {{nullptr, 160, 1},        {"2x", 320, 2},  {nullptr, 320, 2},
                  {"2xunfiltered", 320, 2}, {"off", 160, 1}, {nullptr, 160, 1}};
    int n = 0;
    for (const auto &f : frames) {
        SCOPED_TRACE(++n);
        if (f.scaling) qrun_set_option("quenlo_override_scaling", f.scaling);
        ASSERT_EQ(run.frames(1), QRUN_OK);
        ASSERT_EQ(r.width, f.width);
        ASSERT_EQ(r.height, f.width * 100 / 160);
        expect_square(r, 40 + 2 * n, 30, f.scale);
    }
    EXPECT_EQ(r.av_info.geometry.max_width, 320u);
}

TEST(CoreEndToEnd, ModeAndRateChangesAreAnnounced)
{
    qnl_core_run run(QNL_CORE);
    std::string program = head + fps(60) + frame + call("SET_MODE", {640, 480}, "II") + frame +
                          call("SET_MODE", {320, 240}, "II") + frame + call("SET_MODE", {800, 600}, "II") +
                          frame + frame + fps(75) + frame + fps(30) + frame + tail;
    ASSERT_EQ(run.start(qnl_assemble(program)), QRUN_OK);
    struct step {
        unsigned width, height;
        int av_info_calls, geometry_calls;
        unsigned max_width, max_height;
        double fps;
    } steps[] = {
        {640, 480, 1, 0, 640, 480, 60.0},                                   // larger: everything
        {320, 240, 1, 1, 640, 480, 60.0},                                   // smaller: the geometry only
        {800, 600, 2, 1, 800, 600, 60.0}, {800, 600, 2, 1, 800, 600, 60.0}, // no change
        {800, 600, 3, 1, 800, 600, 75.0},                                   // a higher rate
        {800, 600, 3, 1, 800, 600, 75.0},                                   // a lower rate is not announced
    };
    const qrun_report &r = run.report();
    for (const step &s : steps) {
        SCOPED_TRACE(r.frames_run + 1);
        ASSERT_EQ(run.frames(1), QRUN_OK);
        EXPECT_EQ(r.width, s.width);
        EXPECT_EQ(r.height, s.height);
        EXPECT_EQ(r.av_info_calls, s.av_info_calls);
        EXPECT_EQ(r.geometry_calls, s.geometry_calls);
        EXPECT_EQ(r.av_info.geometry.base_width, s.width);
        EXPECT_EQ(r.av_info.geometry.base_height, s.height);
        EXPECT_EQ(r.av_info.geometry.max_width, s.max_width);
        EXPECT_EQ(r.av_info.geometry.max_height, s.max_height);
        EXPECT_EQ(r.av_info.timing.fps, s.fps);
    }
    EXPECT_EQ(r.video_calls, 6);
}

// An 8 x 4 picture: red left half, green right half, a white top row.
std::vector<uint8_t> test_png_rgb()
{
    std::vector<uint8_t> rgb;
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 8; x++) {
            uint32_t c = y == 0 ? 0xFFFFFF : x < 4 ? 0xFF0000 : 0x00FF00;
            rgb.insert(rgb.end(), {(uint8_t)(c >> 16), (uint8_t)(c >> 8), (uint8_t)c});
        }
    return rgb;
}

// On a 16-bit screen and on the 15-bit one (RGB565 refused), at 1x and
// doubled by the plain 2x scaler: a 2x screen on a 15-bit frontend holds
// 5-5-5 pixels like the 1x one.
TEST(CoreEndToEnd, GraphsLoadFromTheContentsFolder)
{
    for (bool refuse565 : {false, true})
        for (int s : {1, 2}) {
            SCOPED_TRACE(testing::Message() << "refuse565 " << refuse565 << " scale " << s);
            qnl_core_run run(QNL_CORE);
            if (refuse565) run.config.refused = {RETRO_ENVIRONMENT_SET_PIXEL_FORMAT};
            if (s == 2) run.config.options = {{"quenlo_override_scaling", "2xunfiltered"}};
            std::vector<uint8_t> rgb = test_png_rgb();
            // Names of the game's files match whatever their case on the host.
            ASSERT_TRUE(run.dir.mkdir("GFX"));
            ASSERT_TRUE(qrun_write_png(run.dir.file("GFX/Sprite.PNG").c_str(), 8, 4, rgb));
            std::string program = head + fps(60) + call("SET_MODE", {64, 48}, "II") + "    PRIVATE g\n" +
                                  "    PUSH \"gfx/sprite.png\"\n    SYSCALL LOAD_PNG\n    LETNP\n" +
                                  "    GET_PRIVATE g\n" + push(20) + push(10) + push(1) + "    PROCESS SPRITE\n" +
                                  tail;
            ASSERT_EQ(run.start(qnl_assemble(program)), QRUN_OK);
            ASSERT_EQ(run.frames(3), QRUN_OK);
            const qrun_report &r = run.report();
            ASSERT_EQ(r.width, 64u * s);
            ASSERT_EQ(r.height, 48u * s);
            // Centred at (23, 10) in frame 3: columns 19 to 26, rows 8 to 11.
            for (int y = 0; y < 4 * s; y++)
                for (int x = 0; x < 8 * s; x++) {
                    const uint8_t *p = &rgb[(size_t)(y / s * 8 + x / s) * 3];
                    uint32_t want = (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
                    EXPECT_EQ(qnl_pixel(r, 19 * s + x, 8 * s + y), want) << x << "," << y;
                }
            EXPECT_EQ(qnl_pixel(r, 18 * s, 9 * s), 0u);
            EXPECT_EQ(qnl_pixel(r, 27 * s, 9 * s), 0u);
            EXPECT_EQ(qnl_pixel(r, 22 * s, 7 * s), 0u);
            EXPECT_EQ(qnl_pixel(r, 22 * s, 12 * s), 0u);
        }
}

// With RGB565 refused the frontend's default format is in force and the
// screen is 15 bits deep, also in a 2x mode; graphs of 16 bits hold pixels
// of that format.
TEST(CoreEndToEnd, FifteenBitScreenInTheFrontendsDefaultFormat)
{
    const uint16_t red555 = 0x7C00, blue555 = 0x001F;
    for (int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        qnl_core_run run(QNL_CORE);
        run.config.refused = {RETRO_ENVIRONMENT_SET_PIXEL_FORMAT};
        std::string mode = call("SET_MODE", {128, 64, 16, scale == 2 ? 0x100 : 0}, "IIII");
        ASSERT_EQ(run.start(qnl_assemble(head + fps(60) + mode + square_game(red555, blue555))), QRUN_OK);
        const qrun_report &r = run.report();
        ASSERT_EQ(r.pixel_format, RETRO_PIXEL_FORMAT_0RGB1555);
        for (int n = 1; n <= 3; n++) {
            SCOPED_TRACE(n);
            ASSERT_EQ(run.frames(1), QRUN_OK);
            ASSERT_EQ(r.width, 128u * scale);
            ASSERT_EQ(r.height, 64u * scale);
            expect_square(r, 40 + 2 * n, 30, scale, qnl_rgb16(r.pixel_format, red555),
                          qnl_rgb16(r.pixel_format, blue555));
        }
    }
}

// Two links to the content folder itself once made the name cache walk
// every path through them: the load never ended.
TEST(CoreEndToEnd, FolderLinkedToItselfLoads)
{
    qnl_core_run run(QNL_CORE);
    std::filesystem::create_directory_symlink(".", run.dir.file("a"));
    std::filesystem::create_directory_symlink(".", run.dir.file("b"));
    ASSERT_EQ(run.start(qnl_assemble(head + fps(60) + square_game())), QRUN_OK);
    EXPECT_EQ(run.frames(2), QRUN_OK);
    EXPECT_EQ(run.report().video_calls, 2);
    EXPECT_EQ(run.finish(), QRUN_OK);
}

} // namespace

namespace
{

// The frontend keeps its turns: a process that never reaches FRAME, and a
// game without the render library, still let every retro_run return, and
// the game can be unloaded at any of them.
TEST(CoreEndToEnd, EndlessWorkStillReturnsToTheFrontendEveryFrame)
{
    const std::string render_head = R"(.include "prelude.qasm"
.include "prelude_render.qasm"
)";
    struct {
        const char *what;
        std::string program;
        bool pictures; // the game has a mode: each return shows a picture
    } cases[] = {
        {"a process looping without FRAME", render_head + R"(
.proc SPIN
    PUSH 100
    FRAME
l:
    JUMP l
.end
.proc MAIN
    PUSH 60
    PUSH 0
    SYSPROC SET_FPS
    PROCESS SPIN
forever:
    PUSH 100
    FRAME
    JUMP forever
.end
)",
         true},
        {"a loop inside a subroutine, before the first frame", render_head + R"(
.proc MAIN
    MN_NCALL sub
    END
sub:
    PUSH 1
    JTRUE sub
    PUSH 0
    RETURN
.end
)",
         true},
        {"frames of a game without the render library", R"(.include "prelude.qasm"
.proc MAIN
forever:
    PUSH 100
    FRAME
    JUMP forever
.end
)",
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        qnl_core_run run(QNL_CORE);
        // The clock moves while the work goes on (the fixed step alone
        // stands still inside a frame).
        run.config.read_step_us = 1000;
        ASSERT_EQ(run.start(qnl_assemble(c.program)), QRUN_OK);
        for (int i = 0; i < 4; i++)
            ASSERT_EQ(run.frames(1), QRUN_OK) << i;
        EXPECT_EQ(run.report().video_calls, c.pictures ? 4 : 0);
        EXPECT_EQ(run.finish(), QRUN_OK);
        EXPECT_FALSE(qnl_logged(run.report(), RETRO_LOG_ERROR, "ERROR"));
    }
}

} // namespace
