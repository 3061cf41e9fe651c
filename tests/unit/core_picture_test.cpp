// The pictures the core hands to the frontend, seen by a frontend that reads
// the last one again until the next replaces it (as a frontend does that
// converts a screenshot on a thread of its own, or repeats the picture):
// every demo, and a game whose size changes by itself and by the scaler
// option, never writes into the picture the frontend holds.
#include "tools/qrun/qrun.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/core_run.h"
#include "tools/qasm/dcb_builder.h"

namespace
{

constexpr int run_frames = 180;

// What a frontend that checks its picture saw over a run.
struct held_run {
    int frames = 0;
    int changes = 0; // frames whose picture differs from the one before
    std::set<unsigned> widths;
};

// Runs the content for up to run_frames frames (fewer when the game ends),
// holding the arrow keys in turns so that moving things move.
held_run watch(qrun_config config, bool dupe, const std::vector<qrun_script_step> &script = {})
{
    config.check_held = true;
    config.can_dupe = dupe;
    config.script = script;
    held_run seen;
    testing::internal::CaptureStdout(); // where the games say things
    int status = qrun_start(config);
    std::vector<uint8_t> last;
    for (int f = 1; f <= run_frames && status == QRUN_OK; f++) {
        qrun_current_input()->keys[RETROK_RIGHT] = f / 30 % 2 == 0;
        qrun_current_input()->keys[RETROK_DOWN] = f / 45 % 2 == 1;
        status = qrun_frame();
        const qrun_report &r = qrun_get_report();
        seen.frames = f;
        if (r.rgb != last) seen.changes++;
        last = r.rgb;
        seen.widths.insert(r.width);
    }
    qrun_finish();
    testing::internal::GetCapturedStdout();
    const qrun_report &r = qrun_get_report();
    EXPECT_TRUE(r.content_loaded);
    EXPECT_EQ(r.held_changed, 0) << "of " << r.held_checks << " looks";
    EXPECT_GE(r.held_checks, seen.frames);
    return seen;
}

std::vector<std::string> demo_names()
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(std::string(QNL_SOURCE_DIR) + "/demos"))
        if (e.path().extension() == ".qasm") names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CorePicture, EveryDemoLeavesTheHeldPictureAlone)
{
    const std::vector<std::string> names = demo_names();
    ASSERT_GE(names.size(), 5u);
    for (const std::string &name : names) {
        for (bool dupe : {false, true}) {
            SCOPED_TRACE(name + (dupe ? ", the frontend repeats its picture" : ""));
            qnl_content_dir dir;
            dcbb_program prog;
            std::string error;
            ASSERT_TRUE(dcbb_assemble_file(prog, std::string(QNL_SOURCE_DIR) + "/demos/" + name + ".qasm",
                                           &error) &&
                        dcbb_write(prog, dir.file(name + ".dcb"), &error))
                << error;
            held_run seen = watch(qnl_test_config(QNL_CORE, dir.file(name + ".dcb")), dupe);
            // The pictures moved on, so the looks compared something.
            EXPECT_GE(seen.changes, 2);
        }
    }
}

// A picture that changes colour every frame, on a screen that switches
// between 64 x 48 and 100 x 80 every 16 frames.
const char resizing_game[] = R"(.include "prelude.qasm"
.include "prelude_render.qasm"
.import "mod_map"
.sysfunc MAP_CLEAR 1 "III"
.global INT f
.proc MAIN
    PUSH 0
    PUSH 0
    SYSPROC SET_FPS
loop:
    GET_GLOBAL f
    PUSH 16
    MOD
    JTRUE same
    GET_GLOBAL f
    PUSH 16
    DIV
    PUSH 2
    MOD
    JTRUE big
    PUSH 64
    PUSH 48
    SYSPROC SET_MODE "II"
    JUMP same
big:
    PUSH 100
    PUSH 80
    SYSPROC SET_MODE "II"
same:
    PUSH 0
    PUSH 0
    GET_GLOBAL f
    PUSH 2113
    MUL
    SYSPROC MAP_CLEAR
    GLOBAL f
    GET_GLOBAL f
    PUSH 1
    ADD
    LETNP
    PUSH 100
    FRAME
    JUMP loop
.end
)";

TEST(CorePicture, ModeChangesLeaveTheHeldPictureAlone)
{
    qnl_content_dir dir;
    std::string bytes = qnl_assemble(resizing_game);
    ASSERT_FALSE(bytes.empty());
    ASSERT_TRUE(dir.write("game.dcb", bytes));
    // The scaler doubles the screen for a while, twice.
    std::vector<qrun_script_step> script(4);
    const int at[] = {10, 40, 70, 130};
    const char *scaler[] = {"2x", "off", "2xunfiltered", "1x"};
    for (size_t i = 0; i < script.size(); i++) {
        script[i].frame = at[i];
        script[i].options = {{"quenlo_override_scaling", scaler[i]}};
    }
    for (bool dupe : {false, true}) {
        SCOPED_TRACE(dupe ? "the frontend repeats its picture" : "");
        held_run seen = watch(qnl_test_config(QNL_CORE, dir.file("game.dcb")), dupe, script);
        EXPECT_EQ(seen.frames, run_frames);
        EXPECT_GE(seen.changes, run_frames - 2);
        EXPECT_EQ(seen.widths, (std::set<unsigned>{64, 100, 128, 200}));
    }
}

// A still picture at 30 frames a second on a clock that runs ahead: the
// pacing skips frames, and a frontend that repeats its picture is asked to
// repeat it for them instead of being handed the same picture again.
TEST(CorePicture, SkippedFramesRepeatThePicture)
{
    qnl_content_dir dir;
    std::string bytes = qnl_assemble(R"(.include "prelude.qasm"
.include "prelude_render.qasm"
.import "mod_map"
.sysfunc MAP_CLEAR 1 "III"
.proc MAIN
    PUSH 64
    PUSH 48
    SYSPROC SET_MODE "II"
    PUSH 30
    PUSH 2
    SYSPROC SET_FPS
    PUSH 0
    PUSH 0
    PUSH 0xF800
    SYSPROC MAP_CLEAR
forever:
    PUSH 100
    FRAME
    JUMP forever
.end
)");
    ASSERT_FALSE(bytes.empty());
    ASSERT_TRUE(dir.write("game.dcb", bytes));
    qrun_config config = qnl_test_config(QNL_CORE, dir.file("game.dcb"));
    config.time_step_us = 50000;
    config.can_dupe = true;
    config.check_held = true;
    ASSERT_EQ(qrun_start(config), QRUN_OK);
    int repeats = 0;
    for (int f = 0; f < 60; f++) {
        int dupes = qrun_get_report().dupes;
        ASSERT_EQ(qrun_frame(), QRUN_OK);
        const qrun_report &r = qrun_get_report();
        if (r.dupes > dupes) repeats++;
        EXPECT_EQ(qnl_pixel(r, 10, 10), qnl_rgb16(r.pixel_format, 0xF800)) << f;
    }
    EXPECT_GE(repeats, 20);
    EXPECT_EQ(qrun_get_report().held_changed, 0);
    EXPECT_EQ(qrun_finish(), QRUN_OK);
}

} // namespace
