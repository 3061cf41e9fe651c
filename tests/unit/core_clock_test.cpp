// The real core's clock through the headless frontend: with the frontend's
// performance interface and without it (the host's monotonic clock then),
// timers and GET_TIMER advance and an FLC animation plays.
#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/core_run.h"

namespace
{

// The animation (64 x 48) in the top-left corner of a 64 x 64 screen; the
// rows below it turn white once GET_TIMER and timer[0] have both moved.
const char game[] = R"(.include "prelude.qasm"
.include "prelude_render.qasm"
.import "mod_map"
.import "mod_flic"
.import "mod_time"
.import "mod_timers"
.sysfunc MAP_CLEAR 1 "III"
.sysfunc START_FLI 1 "SII"
.sysfunc FRAME_FLI 1 ""
.sysfunc GET_TIMER 1 ""
.global INT timer[10]
.proc MAIN
    PUSH 64
    PUSH 64
    SYSPROC SET_MODE "II"
    PUSH 60
    PUSH 0
    SYSPROC SET_FPS
    PUSH "spin.flc"
    PUSH 0
    PUSH 0
    SYSPROC START_FLI
loop:
    SYSCALL FRAME_FLI
    POP
    PUSH 0
    PUSH 0
    PUSH 0
    SYSPROC MAP_CLEAR
    SYSCALL GET_TIMER
    PUSH 0
    GT
    JFALSE shown
    GET_GLOBAL timer
    PUSH 0
    GT
    JFALSE shown
    PUSH 0
    PUSH 0
    PUSH 65535
    SYSPROC MAP_CLEAR
shown:
    PUSH 100
    FRAME
    JUMP loop
.end
)";

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The animation's part of the last picture, as one string of pixels.
std::string animation_picture(const qrun_report &r)
{
    std::string s;
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 64; x++)
            s += std::to_string(qnl_pixel(r, x, y)) + ",";
    return s;
}

TEST(CoreClock, TimersAndAnimationsRunOnEitherClock)
{
    std::string flc = read_file(std::string(QNL_SOURCE_DIR) + "/demos/assets/spin.flc");
    ASSERT_FALSE(flc.empty());
    for (bool perf : {true, false}) {
        SCOPED_TRACE(perf ? "the frontend's clock" : "no performance interface");
        qnl_core_run run(QNL_CORE);
        if (perf) {
            run.config.time_step_us = 45000;
        } else {
            run.config.refused = {RETRO_ENVIRONMENT_GET_PERF_INTERFACE};
            run.config.time_step_us = 0; // the frontend's own clock is not asked
        }
        ASSERT_TRUE(run.dir.write("spin.flc", flc));
        ASSERT_EQ(run.start(qnl_assemble(game)), QRUN_OK);
        const qrun_report &r = run.report();
        EXPECT_EQ(qnl_logged(r, RETRO_LOG_INFO, "retrieved perf interface"), perf);
        // Frames of the animation last 40 ms; each pause here lasts longer
        // (a fixed step of the frontend's clock is longer too).
        std::set<std::string> pictures;
        for (int n = 0; n < 6; n++) {
            if (!perf) std::this_thread::sleep_for(std::chrono::milliseconds(45));
            ASSERT_EQ(run.frames(1), QRUN_OK);
            ASSERT_EQ(r.width, 64u);
            pictures.insert(animation_picture(r));
        }
        EXPECT_GE(pictures.size(), 3u) << "the animation moves";
        EXPECT_EQ(qnl_pixel(r, 10, 60), qnl_rgb16(r.pixel_format, 0xFFFF)) << "GET_TIMER and timer[0] moved";
        EXPECT_EQ(run.finish(), QRUN_OK);
    }
}

} // namespace
