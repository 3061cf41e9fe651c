// The debug console in the real core, driven by the headless frontend's
// keyboard: left Alt+C slides it down over the game and holds the game,
// left Alt+X ends the game, unloading while it holds ends at once, and a
// program without source files gets no console.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/core_run.h"

namespace
{

// A counter that goes up each frame, shown at the bottom right corner.
std::string game(bool with_source)
{
    return std::string(R"(.include "prelude.qasm"
.include "prelude_render.qasm"
.include "prelude_text.qasm"
.include "prelude_input.qasm"
.import "mod_debug"
)") + (with_source ? ".source \"game.prg\"\n" : "") +
           R"(.global INT counter
.proc MAIN
    PUSH 320
    PUSH 240
    SYSPROC SET_MODE "II"
    PUSH 60
    PUSH 0
    SYSPROC SET_FPS
    PUSH 0
    PUSH 319
    PUSH 239
    PUSH 8
    GLOBAL counter
    SYSPROC WRITE_INT "IIIIP"
loop:
    .line 0 2
    GLOBAL counter
    GET_GLOBAL counter
    PUSH 1
    ADD
    LETNP
    .line 0 3
    PUSH 100
    FRAME
    JUMP loop
.end
)";
}

struct DebugCore : testing::Test {
    qnl_core_run run{QNL_CORE};

    void start(bool with_source)
    {
        ASSERT_TRUE(run.dir.write("game.prg", "set up\nloop:\n  counter++\n  frame\n"));
        ASSERT_EQ(run.start(qnl_assemble(game(with_source))), QRUN_OK);
        ASSERT_EQ(run.frames(3), QRUN_OK);
    }
    // Left Alt held, then the key, then both released; frames after it.
    int alt_key(unsigned k, int after = 2)
    {
        qrun_input *in = qrun_current_input();
        in->keys[RETROK_LALT] = 1;
        int s = run.frames(1);
        in->keys[k] = 1;
        if (s == QRUN_OK) s = run.frames(1);
        in->keys[k] = 0;
        in->keys[RETROK_LALT] = 0;
        if (s == QRUN_OK) s = run.frames(after);
        return s;
    }
    std::vector<uint32_t> corner()
    {
        std::vector<uint32_t> px;
        for (int y = 228; y < 240; y++)
            for (int x = 270; x < 320; x++)
                px.push_back(qnl_pixel(run.report(), x, y));
        return px;
    }
    // The console's text area lies over the top rows.
    bool console_shown() { return qnl_pixel(run.report(), 100, 2) != 0; }
};

TEST_F(DebugCore, AltCSlidesTheConsoleDownAndHoldsTheGame)
{
    start(true);
    std::vector<uint32_t> before = corner();
    ASSERT_EQ(run.frames(1), QRUN_OK);
    EXPECT_NE(corner(), before) << "the counter runs";
    EXPECT_FALSE(console_shown());

    ASSERT_EQ(alt_key((unsigned)'c', 30), QRUN_OK);
    EXPECT_TRUE(console_shown());
    before = corner();
    ASSERT_EQ(run.frames(5), QRUN_OK);
    EXPECT_EQ(corner(), before) << "held at a statement";

    ASSERT_EQ(alt_key((unsigned)'c', 30), QRUN_OK);
    EXPECT_FALSE(console_shown());
    before = corner();
    ASSERT_EQ(run.frames(2), QRUN_OK);
    EXPECT_NE(corner(), before) << "released";
}

TEST_F(DebugCore, AltXEndsTheGame)
{
    start(true);
    EXPECT_EQ(alt_key((unsigned)'x', 5), QRUN_SHUTDOWN);
}

TEST_F(DebugCore, UnloadingWhileHeldEnds)
{
    start(true);
    ASSERT_EQ(alt_key((unsigned)'c', 3), QRUN_OK);
    ASSERT_TRUE(console_shown());
    run.finish();
    EXPECT_TRUE(run.report().content_loaded);
}

TEST_F(DebugCore, NoConsoleWithoutSourceFiles)
{
    start(false);
    ASSERT_EQ(alt_key((unsigned)'c', 30), QRUN_OK);
    EXPECT_FALSE(console_shown());
    std::vector<uint32_t> before = corner();
    ASSERT_EQ(run.frames(1), QRUN_OK);
    EXPECT_NE(corner(), before);
    EXPECT_EQ(alt_key((unsigned)'x', 3), QRUN_OK) << "no exit key either";
}

} // namespace
