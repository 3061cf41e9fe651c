// The scroll demo (demos/scroll.qasm) in the core, driven by the qrun
// library: every function it declares is found, the ship steered down into
// the first rock collides with it (the demo says "collision" each time) and
// the game keeps running.
#include "tools/qrun/qrun.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/content_dir.h"
#include "tools/qasm/dcb_builder.h"

namespace
{

TEST(ScrollDemo, ShipSteeredIntoARockCollides)
{
#ifndef QNL_CORE
    GTEST_SKIP() << "the core is not built";
#else
    qnl_content_dir dir;
    dcbb_program prog;
    std::string error;
    ASSERT_TRUE(dcbb_assemble_file(prog, std::string(QNL_SOURCE_DIR) + "/demos/scroll.qasm", &error) &&
                dcbb_write(prog, dir.file("scroll.dcb"), &error))
        << error;
    qrun_config config;
    config.core_path = QNL_CORE;
    config.content_path = dir.file("scroll.dcb");
    config.time_step_us = 16666;
    config.audio_callback = false;
    config.quiet = true;
    testing::internal::CaptureStdout(); // where SAY writes
    testing::internal::CaptureStderr(); // where run-time errors go
    ASSERT_EQ(qrun_start(config), QRUN_OK);
    // Down for 18 frames puts the ship on the first rock's row; its drift
    // to the right then carries it into the rock.
    int status = QRUN_OK, f = 0;
    for (; f < 150 && status == QRUN_OK; f++) {
        qrun_current_input()->keys[RETROK_DOWN] = f < 18;
        status = qrun_frame();
    }
    const qrun_report report = qrun_get_report();
    qrun_finish();
    const std::string said = testing::internal::GetCapturedStdout();
    const std::string errors = testing::internal::GetCapturedStderr();
    for (const char *fault : {"Unknown system function", "Could not load library", "Runtime error"})
        EXPECT_EQ(errors.find(fault), std::string::npos) << errors;
    EXPECT_EQ(status, QRUN_OK) << "stopped at frame " << f;
    for (const qrun_log_line &l : report.log) {
        EXPECT_EQ(l.text.find("Unknown system function"), std::string::npos) << l.text;
        EXPECT_EQ(l.text.find("Could not load library"), std::string::npos) << l.text;
    }
    EXPECT_NE(said.find("collision\n"), std::string::npos) << said;
    // The blip sounds: some sample is not silent.
    bool sound = false;
    for (int16_t s : report.audio)
        sound = sound || s != 0;
    EXPECT_TRUE(sound);
#endif
}

} // namespace
