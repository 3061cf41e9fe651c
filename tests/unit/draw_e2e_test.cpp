// Drawing objects in the real core: a box and a ring made by a game stay
// in front of a process that moves under them, in the pictures the
// frontend receives.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/core_run.h"
#include "tests/support/golden.h"

namespace
{

const char game[] = R"(.include "prelude.qasm"
.include "prelude_render.qasm"
.import "mod_map"
.import "mod_draw"
.sysfunc MAP_NEW 1 "III"
.sysfunc MAP_CLEAR 1 "III"
.sysfunc DRAWING_COLOR 1 "I"
.sysfunc DRAWING_Z 1 "I"
.sysfunc DRAW_BOX 1 "IIII"
.sysfunc DRAW_CIRCLE 1 "III"
.proc MAIN
    PUSH 48
    PUSH 48
    SYSPROC SET_MODE "II"
    PUSH 60
    PUSH 0
    SYSPROC SET_FPS
    PUSH -10                ; in front of the process
    SYSPROC DRAWING_Z
    PUSH 0x07E0
    SYSPROC DRAWING_COLOR
    PUSH 20
    PUSH 10
    PUSH 27
    PUSH 37
    SYSPROC DRAW_BOX
    PUSH 0xFFE0
    SYSPROC DRAWING_COLOR
    PUSH 24
    PUSH 24
    PUSH 9
    SYSPROC DRAW_CIRCLE
    PROCESS MOVER
loop:
    PUSH 100
    FRAME
    JUMP loop
.end

; A red square 12 x 12 that moves right 3 pixels a frame from x 6.
.proc MOVER
    LOCAL graph
    PUSH 12
    PUSH 12
    PUSH 16
    SYSCALL MAP_NEW
    LETNP
    PUSH 0
    GET_LOCAL graph
    PUSH 0xF800
    SYSPROC MAP_CLEAR
    LOCAL x
    PUSH 6
    LETNP
    LOCAL y
    PUSH 24
    LETNP
loop:
    PUSH 100
    FRAME
    LOCAL x
    PUSH 3
    VARADD
    POP
    JUMP loop
.end
)";

class DrawEndToEnd : public graphics_test
{
};

// The last picture as a 16-bit graph (the frontend's 5-6-5 pixels).
BITMAP *picture_of(const qrun_report &r, BITMAP *map)
{
    for (int y = 0; y < (int)r.height; y++)
        for (int x = 0; x < (int)r.width; x++) {
            uint32_t p = qnl_pixel(r, x, y);
            test_put_pixel(map, x, y, ((p >> 19) & 0x1F) << 11 | ((p >> 10) & 0x3F) << 5 | ((p >> 3) & 0x1F));
        }
    return map;
}

TEST_F(DrawEndToEnd, ShapesStayInFrontOfAMovingProcess)
{
    qnl_core_run run(QNL_CORE);
    ASSERT_EQ(run.start(qnl_assemble(game)), QRUN_OK);
    // After 2 frames the square is left of the shapes, after 7 under them.
    const struct {
        int frames;
        const char *golden;
    } steps[] = {{2, "draw_over_process_left"}, {5, "draw_over_process_under"}};
    for (const auto &s : steps) {
        ASSERT_EQ(run.frames(s.frames), QRUN_OK);
        const qrun_report &r = run.report();
        ASSERT_EQ(r.width, 48u);
        ASSERT_EQ(r.height, 48u);
        EXPECT_EQ(golden_compare(s.golden, picture_of(r, graph(48, 48, 16))), "") << s.golden;
    }
    run.finish();
}

} // namespace
