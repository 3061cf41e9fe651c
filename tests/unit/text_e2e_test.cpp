// Texts in the real core: a game writes a string and a live counter in the
// system font, and the pictures the frontend receives show them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/core_run.h"

namespace
{

const char game[] = R"(.include "prelude.qasm"
.include "prelude_render.qasm"
.include "prelude_text.qasm"
.global INT counter
.proc MAIN
    PUSH 64
    PUSH 48
    SYSPROC SET_MODE "II"
    PUSH 60
    PUSH 0
    SYSPROC SET_FPS
    PUSH 0xF800
    SYSPROC SET_TEXT_COLOR "I"
    PUSH 0
    PUSH 0
    PUSH 0
    PUSH 0
    STRING PUSH "Hi"
    SYSPROC WRITE "IIIIS"
    PUSH 0xFFFF
    SYSPROC SET_TEXT_COLOR "I"
    PUSH 0
    PUSH 63
    PUSH 47
    PUSH 8
    GLOBAL counter
    SYSPROC WRITE_INT "IIIIP"
loop:
    GLOBAL counter
    GET_GLOBAL counter
    PUSH 1
    ADD
    LETNP
    PUSH 100
    FRAME
    JUMP loop
.end
)";

TEST(TextEndToEnd, StringAndLiveCounterOnScreen)
{
    qnl_core_run run(QNL_CORE);
    ASSERT_EQ(run.start(qnl_assemble(game)), QRUN_OK);
    ASSERT_EQ(run.frames(2), QRUN_OK);
    const qrun_report &r = run.report();
    ASSERT_EQ(r.width, 64u);
    ASSERT_EQ(r.height, 48u);
    // 'H' sits one pixel left in its glyph: its second row starts with two
    // set pixels, a gap of three, two more.
    std::string row;
    for (int x = 0; x < 8; x++)
        row += qnl_pixel(r, x, 1) ? '#' : '.';
    EXPECT_EQ(row, "##...##.");
    EXPECT_EQ(qnl_pixel(r, 0, 0), 0u) << "the glyph's empty top row";
    EXPECT_EQ(qnl_pixel(r, 0, 1) & 0xF80000, 0xF80000u) << "in the text colour";
    // The counter at the bottom right corner follows its variable.
    auto corner = [&] {
        std::vector<uint32_t> px;
        for (int y = 40; y < 48; y++)
            for (int x = 48; x < 64; x++)
                px.push_back(qnl_pixel(r, x, y));
        return px;
    };
    std::vector<uint32_t> before = corner();
    int lit = 0;
    for (uint32_t p : before)
        lit += p != 0;
    EXPECT_GT(lit, 4) << "the counter is drawn";
    ASSERT_EQ(run.frames(1), QRUN_OK);
    EXPECT_NE(corner(), before) << "a new value shows";
    run.finish();
}

} // namespace
