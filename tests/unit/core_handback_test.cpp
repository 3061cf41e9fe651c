// Long work through the real core, with a clock the test moves on every
// read: the frontend gets its turn back while the work goes on, an unload in
// the middle ends the game without the rest of the work, and the game's
// results are those of a run without hand-backs (the fixed clock of the
// other core tests never runs out of budget inside a frame).
//
// One row per kind of long work; a row's work leaves one INT, its result,
// and may draw (a row that sets a mode in its set-up has its last picture
// compared too).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/core_run.h"

namespace
{

struct handback_row {
    const char *what;
    std::string head;   // imports and declarations after the prelude
    std::string before; // set-up before "start"
    std::string work;   // the long work: leaves one INT
    int handbacks;      // at least this many frames between "start" and "done" at the test pace
};

// Each look at the clock moves it this far: the 100 ms budget is spent
// after a few looks.
constexpr int64_t pace_us = 25000;
// Frames a paced run may take before the row counts as never done.
constexpr int max_frames = 5000;

// A counter in global i from 0 to n, the loop's body in between; leaves nothing.
std::string count_loop(const std::string &label, int n, const std::string &body)
{
    return "    GLOBAL i\n    PUSH 0\n    LETNP\n" + label + ":\n" + body +
           "    GLOBAL i\n    GET_GLOBAL i\n    PUSH 1\n    ADD\n    LETNP\n"
           "    GET_GLOBAL i\n    PUSH " +
           std::to_string(n) + "\n    LT\n    JTRUE " + label + "\n";
}

const std::vector<handback_row> &rows()
{
    static const std::vector<handback_row> table = {
        {"a tight instruction loop", "", "",
         // Two million turns, each a backward jump.
         count_loop("spin", 2000000, "") + "    GET_GLOBAL i\n", 20},
        {"a loop of large memory fills",
         ".import \"mod_mem\"\n.sysfunc MEM_ALLOC 19 \"I\"\n"
         ".sysfunc MEM_SET 1 \"PBI\"\n.sysfunc MEM_CMP 1 \"PPI\"\n",
         "    GLOBAL p\n    PUSH 65536\n    SYSCALL MEM_ALLOC\n    LETNP\n",
         // Each fill its own byte; the result: the last byte, and 0 when
         // the block is all of it.
         count_loop("fill", 6000,
                    "    GET_GLOBAL p\n    GET_GLOBAL i\n    PUSH 65536\n    SYSPROC MEM_SET\n") +
             "    GET_GLOBAL p\n    BYTE PTR\n    PUSH 1000\n    MUL\n"
             "    GET_GLOBAL p\n    GET_GLOBAL p\n    PUSH 1\n    ADD\n    PUSH 65535\n    SYSCALL MEM_CMP\n"
             "    ADD\n",
         2},
        {"a loop of failing path searches",
         ".import \"mod_map\"\n.import \"mod_path\"\n"
         ".sysfunc MAP_NEW 1 \"III\"\n.sysfunc PATH_FIND 1 \"IIIIIII\"\n",
         "    GLOBAL p\n    PUSH 96\n    PUSH 96\n    PUSH 8\n    SYSCALL MAP_NEW\n    LETNP\n",
         // The destination is off the map: every search walks all of it.
         // The result: the number of searches that found a path.
         "    GLOBAL k\n    PUSH 0\n    LETNP\n" +
             count_loop(
                 "find", 400,
                 "    GLOBAL k\n    GET_GLOBAL k\n    PUSH 0\n    GET_GLOBAL p\n    PUSH 1\n    PUSH 1\n"
                 "    PUSH -5\n    PUSH -5\n    PUSH 0\n    SYSCALL PATH_FIND\n    ADD\n    LETNP\n") +
             "    GET_GLOBAL k\n    GET_GLOBAL i\n    ADD\n",
         2},
        {"a loop of pixels drawn on the background",
         ".import \"mod_draw\"\n.sysfunc PUT_PIXEL 1 \"III\"\n.sysfunc GET_PIXEL 1 \"II\"\n",
         "    PUSH 64\n    PUSH 48\n    SYSPROC SET_MODE \"II\"\n",
         // Each pixel several times over; the result: one of them.
         count_loop(
             "draw", 30000,
             "    GET_GLOBAL i\n    PUSH 64\n    MOD\n    GET_GLOBAL i\n    PUSH 64\n    DIV\n"
             "    PUSH 48\n    MOD\n    GET_GLOBAL i\n    PUSH 40503\n    MUL\n    SYSPROC PUT_PIXEL\n") +
             "    PUSH 5\n    PUSH 5\n    SYSCALL GET_PIXEL\n",
         4},
        {"a blur over a big graph",
         ".import \"mod_map\"\n.import \"mod_draw\"\n.import \"mod_effects\"\n"
         ".sysfunc MAP_NEW 1 \"III\"\n.sysfunc MAP_CLEAR 1 \"III\"\n.sysfunc MAP_PUT_PIXEL 1 \"IIIII\"\n"
         ".sysfunc MAP_GET_PIXEL 1 \"IIII\"\n.sysfunc BLUR 1 \"IIB\"\n",
         "    GLOBAL p\n    PUSH 1024\n    PUSH 1024\n    PUSH 32\n    SYSCALL MAP_NEW\n    LETNP\n"
         "    PUSH 0\n    GET_GLOBAL p\n    PUSH -14663584\n    SYSPROC MAP_CLEAR\n"
         "    PUSH 0\n    GET_GLOBAL p\n    PUSH 1\n    PUSH 1\n    PUSH -1\n    SYSPROC MAP_PUT_PIXEL\n",
         // The result: BLUR's, and two pixels the white one spread to.
         "    PUSH 0\n    GET_GLOBAL p\n    PUSH 2\n    SYSCALL BLUR\n"
         "    PUSH 0\n    GET_GLOBAL p\n    PUSH 2\n    PUSH 2\n    SYSCALL MAP_GET_PIXEL\n    ADD\n"
         "    PUSH 0\n    GET_GLOBAL p\n    PUSH 1023\n    PUSH 3\n    SYSCALL MAP_GET_PIXEL\n    ADD\n",
         100},
        {"a filled circle drawn into a big graph, then cloned",
         ".import \"mod_map\"\n.import \"mod_draw\"\n"
         ".sysfunc MAP_NEW 1 \"III\"\n.sysfunc MAP_CLONE 1 \"II\"\n.sysfunc MAP_GET_PIXEL 1 \"IIII\"\n"
         ".sysfunc DRAWING_MAP 1 \"II\"\n.sysfunc DRAWING_COLOR 1 \"I\"\n.sysfunc DRAW_FCIRCLE 1 \"III\"\n",
         "    GLOBAL p\n    PUSH 2048\n    PUSH 2048\n    PUSH 32\n    SYSCALL MAP_NEW\n    LETNP\n"
         "    PUSH 0\n    GET_GLOBAL p\n    SYSPROC DRAWING_MAP\n    PUSH 305419896\n    SYSPROC DRAWING_COLOR\n",
         // The result: three pixels of the copy, two in the circle, one out.
         "    PUSH 1024\n    PUSH 1024\n    PUSH 1000\n    SYSPROC DRAW_FCIRCLE\n"
         "    GLOBAL k\n    PUSH 0\n    GET_GLOBAL p\n    SYSCALL MAP_CLONE\n    LETNP\n"
         "    PUSH 0\n    GET_GLOBAL k\n    PUSH 1024\n    PUSH 1024\n    SYSCALL MAP_GET_PIXEL\n"
         "    PUSH 0\n    GET_GLOBAL k\n    PUSH 1024\n    PUSH 30\n    SYSCALL MAP_GET_PIXEL\n    ADD\n"
         "    PUSH 0\n    GET_GLOBAL k\n    PUSH 5\n    PUSH 5\n    SYSCALL MAP_GET_PIXEL\n    ADD\n",
         20},
        {"the first alpha drawing of an 8-bit game: 128 tables, shared among threads",
         ".import \"mod_draw\"\n.sysfunc DRAWING_ALPHA 1 \"I\"\n.sysfunc DRAWING_COLOR 1 \"I\"\n"
         ".sysfunc DRAW_BOX 1 \"IIII\"\n.sysfunc GET_PIXEL 1 \"II\"\n",
         "    GLOBAL alpha_steps\n    PUSH 128\n    LETNP\n"
         "    PUSH 64\n    PUSH 48\n    PUSH 8\n    SYSPROC SET_MODE \"III\"\n"
         "    PUSH 7\n    SYSPROC DRAWING_COLOR\n    PUSH 0\n    PUSH 0\n    PUSH 63\n    PUSH 47\n    SYSPROC DRAW_BOX\n",
         // The result: a pixel of a box drawn at alpha 100 over the first.
         "    PUSH 100\n    SYSPROC DRAWING_ALPHA\n    PUSH 200\n    SYSPROC DRAWING_COLOR\n"
         "    PUSH 2\n    PUSH 2\n    PUSH 20\n    PUSH 20\n    SYSPROC DRAW_BOX\n"
         "    PUSH 5\n    PUSH 5\n    SYSCALL GET_PIXEL\n",
         2},
        {"a quicksort of two million records",
         ".import \"mod_mem\"\n.import \"mod_sort\"\n.sysfunc MEM_ALLOC 19 \"I\"\n"
         ".sysfunc QUICKSORT 1 \"PIIIBB\"\n",
         // Keys i * 7919 mod 1000003.
         "    GLOBAL p\n    PUSH 8000000\n    SYSCALL MEM_ALLOC\n    LETNP\n" +
             count_loop("keys", 2000000,
                        "    GET_GLOBAL p\n    GET_GLOBAL i\n    PUSH 4\n    MUL\n    ADD\n"
                        "    GET_GLOBAL i\n    PUSH 7919\n    MUL\n    PUSH 1000003\n    MOD\n    LETNP\n"),
         // The result: QUICKSORT's, and the first, a middle and the last key.
         "    GET_GLOBAL p\n    PUSH 4\n    PUSH 2000000\n    PUSH 0\n    PUSH 4\n    PUSH 0\n"
         "    SYSCALL QUICKSORT\n"
         "    GET_GLOBAL p\n    PTR\n    ADD\n"
         "    GET_GLOBAL p\n    PUSH 4000000\n    ADD\n    PTR\n    PUSH 1000\n    MUL\n    ADD\n"
         "    GET_GLOBAL p\n    PUSH 7999996\n    ADD\n    PTR\n    ADD\n",
         20},
        {"a string doubling",
         "", "",
         // 2^25 times "ab"; the result: its length.
         "    GLOBAL s\n    PUSH \"ab\"\n    STRING LETNP\n" +
             count_loop("double", 25,
                        "    GLOBAL s\n    STRING GET_GLOBAL s\n    STRING GET_GLOBAL s\n    STRING ADD\n"
                        "    STRING LETNP\n") +
             "    STRING GET_GLOBAL s\n    SYSCALL LEN\n",
         10},
    };
    return table;
}

std::string program(const handback_row &row, const std::string &mode = "")
{
    return R"(.include "prelude.qasm"
.include "prelude_render.qasm"
.import "mod_say"
.sysfunc SAY 0 "S"
.global INT i
.global INT k
.global INT p
.global STRING s
.import "mod_string"
.sysfunc LEN 1 "S"
)" + row.head +
           ".proc MAIN\n" + mode + row.before + "    PUSH \"start\"\n    SYSPROC SAY\n" + row.work +
           "    PUSH \"done\"\n    SYSPROC SAY\n    INT2STR 0\n    SYSPROC SAY\n"
           "forever:\n    PUSH 100\n    FRAME\n    JUMP forever\n.end\n";
}

// A run with each line the game says and the frame it said it in (0: while
// loading, -1: while unloading).
struct said_run {
    qnl_core_run run{QNL_CORE};
    struct line {
        std::string text;
        int frame;
    };
    std::vector<line> lines;
    int frame = 0;
    std::vector<unsigned> widths; // the picture's width after each frame

    void take(const std::string &out)
    {
        size_t at = 0;
        while (at < out.size()) {
            size_t end = out.find('\n', at);
            if (end == std::string::npos) end = out.size();
            lines.push_back({out.substr(at, end - at), frame});
            at = end + 1;
        }
    }
    int start(const std::string &dcb, int64_t read_step)
    {
        run.config.read_step_us = read_step;
        testing::internal::CaptureStdout();
        int status = run.start(dcb);
        take(testing::internal::GetCapturedStdout());
        return status;
    }
    int frames(int n)
    {
        int status = QRUN_OK;
        for (int k = 0; k < n && status == QRUN_OK; k++) {
            frame++;
            testing::internal::CaptureStdout();
            status = run.frames(1);
            take(testing::internal::GetCapturedStdout());
            widths.push_back(run.report().width);
        }
        return status;
    }
    int finish()
    {
        frame = -1;
        testing::internal::CaptureStdout();
        int status = run.finish();
        take(testing::internal::GetCapturedStdout());
        return status;
    }
    // A reset: the lines said before it are dropped.
    void reset()
    {
        lines.clear();
        testing::internal::CaptureStdout();
        qrun_reset();
        take(testing::internal::GetCapturedStdout());
    }
    // The frame of the first line that reads text; -2 when none.
    int at(const std::string &text) const
    {
        for (const line &l : lines)
            if (l.text == text) return l.frame;
        return -2;
    }
    // The line after the first that reads text.
    std::string after(const std::string &text) const
    {
        for (size_t n = 0; n + 1 < lines.size(); n++)
            if (lines[n].text == text) return lines[n + 1].text;
        return "";
    }
    // Frames until the game has said text; false when it never does.
    bool until(const std::string &text)
    {
        while (at(text) == -2 && frame < max_frames)
            if (frames(1) != QRUN_OK) return false;
        return at(text) != -2;
    }
};

// What a run ends with: the result the game says and the picture of the
// frame after the work.
struct outcome {
    std::string result;
    std::vector<uint8_t> picture;
};

outcome ending(said_run &r)
{
    r.frames(1);
    return {r.after("done"), r.run.report().rgb};
}

// Without hand-backs: the fixed clock keeps the work in one frame.
outcome plain_outcome(const handback_row &row)
{
    said_run r;
    EXPECT_EQ(r.start(qnl_assemble(program(row)), 0), QRUN_OK);
    EXPECT_TRUE(r.until("done"));
    EXPECT_EQ(r.at("start"), r.at("done"));
    outcome o = ending(r);
    EXPECT_FALSE(o.result.empty());
    EXPECT_EQ(r.finish(), QRUN_OK);
    return o;
}

TEST(CoreHandback, LongWorkHandsBackAndEndsAsInOneGo)
{
    for (const handback_row &row : rows()) {
        SCOPED_TRACE(row.what);
        outcome want = plain_outcome(row);
        said_run r;
        ASSERT_EQ(r.start(qnl_assemble(program(row)), pace_us), QRUN_OK);
        ASSERT_TRUE(r.until("done"));
        ASSERT_NE(r.at("start"), -2);
        EXPECT_GE(r.at("done") - r.at("start"), row.handbacks);
        outcome got = ending(r);
        EXPECT_EQ(got.result, want.result);
        EXPECT_TRUE(got.picture == want.picture);
        EXPECT_EQ(r.finish(), QRUN_OK);
        EXPECT_FALSE(qnl_logged(r.run.report(), RETRO_LOG_ERROR, "ERROR"));
    }
}

TEST(CoreHandback, UnloadDuringLongWorkEndsTheGame)
{
    for (const handback_row &row : rows()) {
        SCOPED_TRACE(row.what);
        said_run r;
        ASSERT_EQ(r.start(qnl_assemble(program(row)), pace_us), QRUN_OK);
        ASSERT_TRUE(r.until("start"));
        // Handed back with the work still going on.
        ASSERT_EQ(r.frames(1), QRUN_OK);
        ASSERT_EQ(r.at("done"), -2);
        EXPECT_EQ(r.finish(), QRUN_OK);
        EXPECT_EQ(r.at("done"), -2);
        EXPECT_FALSE(qnl_logged(r.run.report(), RETRO_LOG_ERROR, "ERROR"));
    }
}

// A reset in the middle of the work stops it as an unload does; the game
// starts again and its work gives the result of a run in one go.
TEST(CoreHandback, ResetDuringLongWorkStartsTheGameAgain)
{
    for (const handback_row &row : rows()) {
        SCOPED_TRACE(row.what);
        outcome want = plain_outcome(row);
        said_run r;
        ASSERT_EQ(r.start(qnl_assemble(program(row)), pace_us), QRUN_OK);
        ASSERT_TRUE(r.until("start"));
        ASSERT_EQ(r.frames(1), QRUN_OK);
        ASSERT_EQ(r.at("done"), -2);
        r.reset();
        ASSERT_TRUE(r.until("done"));
        // The game began again from its start.
        EXPECT_NE(r.at("start"), -2);
        outcome got = ending(r);
        EXPECT_EQ(got.result, want.result);
        EXPECT_TRUE(got.picture == want.picture);
        EXPECT_EQ(r.finish(), QRUN_OK);
        EXPECT_FALSE(qnl_logged(r.run.report(), RETRO_LOG_ERROR, "ERROR"));
    }
}

// A frame heavy to compose on a 64 x 48 screen: a red and a blue graph of
// half the screen, shown by turns a frame each by 100 processes: the oldest
// on the left half, drawn last, and 99 over each other on the right. A
// picture taken in the middle of the drawing has a black left half. MAIN
// says "tick" in each frame, before the frame is drawn.
std::string cells_program()
{
    return R"(.include "prelude.qasm"
.include "prelude_render.qasm"
.import "mod_map"
.import "mod_say"
.sysfunc SAY 0 "S"
.sysfunc MAP_NEW 1 "III"
.sysfunc MAP_CLEAR 1 "III"
.global INT i
.global INT red
.global INT blue
.proc CELL
    .param INT px
    LOCAL x
    GET_PRIVATE px
    LETNP
    LOCAL y
    PUSH 24
    LETNP
loop:
    LOCAL graph
    GET_GLOBAL red
    LETNP
    PUSH 100
    FRAME
    LOCAL graph
    GET_GLOBAL blue
    LETNP
    PUSH 100
    FRAME
    JUMP loop
.end
.proc MAIN
    PUSH 64
    PUSH 48
    SYSPROC SET_MODE "II"
    PUSH 0
    PUSH 0
    SYSPROC SET_FPS
    GLOBAL red
    PUSH 32
    PUSH 48
    PUSH 16
    SYSCALL MAP_NEW
    LETNP
    PUSH 0
    GET_GLOBAL red
    PUSH 0xF800
    SYSPROC MAP_CLEAR
    GLOBAL blue
    PUSH 32
    PUSH 48
    PUSH 16
    SYSCALL MAP_NEW
    LETNP
    PUSH 0
    GET_GLOBAL blue
    PUSH 0x001F
    SYSPROC MAP_CLEAR
    PUSH 16
    PROCESS CELL
)" + count_loop("cells", 99, "    PUSH 48\n    PROCESS CELL\n") +
           R"(forever:
    PUSH "tick"
    SYSPROC SAY
    PUSH 100
    FRAME
    JUMP forever
.end
)";
}

// What the frontend showed of the cells over some frames.
struct cells_seen {
    int wrong = 0;   // pictures that are not a whole frame of the game
    int changes = 0; // from one whole frame to the next
    int ticks = 0;   // frames the game ran
};

cells_seen watch_cells(said_run &r, int frames)
{
    const int format = r.run.report().pixel_format;
    const uint32_t red = qnl_rgb16(format, 0xF800), blue = qnl_rgb16(format, 0x001F);
    cells_seen seen;
    uint32_t shown = 0; // black until the first whole frame
    size_t said_before = r.lines.size();
    for (int f = 0; f < frames; f++) {
        if (r.frames(1) != QRUN_OK) {
            seen.wrong++;
            break;
        }
        uint32_t left = qnl_pixel(r.run.report(), 8, 24), right = qnl_pixel(r.run.report(), 56, 24);
        bool whole = left == right && (left == red || left == blue || (left == 0 && shown == 0));
        if (!whole) seen.wrong++;
        if (whole && left != shown) {
            if (shown != 0) seen.changes++;
            shown = left;
        }
    }
    for (size_t n = said_before; n < r.lines.size(); n++)
        if (r.lines[n].text == "tick") seen.ticks++;
    // Only whole frames, and the game goes on.
    EXPECT_EQ(seen.wrong, 0);
    EXPECT_GE(seen.changes, 3);
    return seen;
}

// A frame too heavy for one turn hands back in the middle of its drawing, and
// the frontend is shown the last whole frame meanwhile: the core's copy of
// it, or the frontend's own when it keeps one.
TEST(CoreHandback, HeavyFrameHandsBackShowingTheLastWholeFrame)
{
    for (bool dupe : {false, true}) {
        SCOPED_TRACE(dupe ? "the frontend repeats its picture" : "the core hands its copy again");
        said_run r;
        r.run.config.can_dupe = dupe;
        ASSERT_EQ(r.start(qnl_assemble(cells_program()), pace_us), QRUN_OK);
        cells_seen seen = watch_cells(r, 40);
        // Each frame took more than one turn of the frontend.
        EXPECT_LE(seen.ticks, 20);
        EXPECT_GE(seen.ticks, seen.changes);
        EXPECT_EQ(r.run.report().video_calls, 40);
        if (dupe) {
            EXPECT_GE(r.run.report().dupes, 20);
        } else {
            EXPECT_EQ(r.run.report().dupes, 0);
        }
        EXPECT_EQ(r.finish(), QRUN_OK);
        EXPECT_FALSE(qnl_logged(r.run.report(), RETRO_LOG_ERROR, "ERROR"));
    }
}

// Frames until one whose drawing has begun and not ended: the game said
// "tick" and the picture stays as it was.
bool until_mid_drawing(said_run &r)
{
    for (int f = 0; f < 40; f++) {
        std::vector<uint8_t> before = r.run.report().rgb;
        size_t said_before = r.lines.size();
        if (r.frames(1) != QRUN_OK) return false;
        bool ticked = r.lines.size() > said_before && r.lines.back().text == "tick";
        if (f > 0 && ticked && r.run.report().rgb == before) return true;
    }
    return false;
}

// A reset, or a close and a new load, while a frame is half drawn: the half
// frame is given up and the game that follows draws whole frames.
TEST(CoreHandback, ResetOrCloseDuringTheDrawingOfAFrame)
{
    for (bool reset : {true, false}) {
        SCOPED_TRACE(reset ? "reset" : "close and load");
        said_run r;
        r.run.config.keep_core = QRUN_KEEP_INITIALISED;
        ASSERT_EQ(r.start(qnl_assemble(cells_program()), pace_us), QRUN_OK);
        ASSERT_TRUE(until_mid_drawing(r));
        if (reset) {
            r.reset();
        } else {
            ASSERT_EQ(r.finish(), QRUN_OK);
            // The same core file, kept loaded: the next game in the same globals.
            testing::internal::CaptureStdout();
            int status = qrun_start(r.run.config);
            testing::internal::GetCapturedStdout();
            ASSERT_EQ(status, QRUN_OK);
        }
        watch_cells(r, 30);
        EXPECT_FALSE(qnl_logged(r.run.report(), RETRO_LOG_ERROR, "ERROR"));
        EXPECT_EQ(qrun_finish(), QRUN_OK);
        qrun_close_core();
    }
}

// A game whose start works for many frontend frames, after its first red
// frame or before its first frame; then it shows blue frames.
std::string long_start_program(bool work_first)
{
    const std::string red_frame = R"(    PUSH 64
    PUSH 48
    SYSPROC SET_MODE "II"
    PUSH 0
    PUSH 0
    PUSH 0xF800
    SYSPROC MAP_CLEAR
    PUSH 100
    FRAME
)";
    const std::string work = "    PUSH \"start\"\n    SYSPROC SAY\n" + count_loop("spin", 2000000, "");
    return R"(.include "prelude.qasm"
.include "prelude_render.qasm"
.import "mod_map"
.import "mod_say"
.sysfunc SAY 0 "S"
.sysfunc MAP_CLEAR 1 "III"
.global INT i
.proc MAIN
    PUSH 0
    PUSH 0
    SYSPROC SET_FPS
)" + (work_first ? work + red_frame : red_frame + work) +
           R"(    PUSH "done"
    SYSPROC SAY
forever:
    PUSH 0
    PUSH 0
    PUSH 0x001F
    SYSPROC MAP_CLEAR
    PUSH 100
    FRAME
    JUMP forever
.end
)";
}

// A reset, or a close and a new load, into the long start of a frontend that
// repeats its picture: until the new start's work is done the frontend is
// shown the new game's red frame or black, never the blue picture of the
// game before. While the work goes on it repeats the red frame; before the
// first frame it is shown black.
TEST(CoreHandback, NewStartNeverShowsThePictureOfTheGameBefore)
{
    for (bool work_first : {false, true}) {
        for (bool reset : {true, false}) {
            SCOPED_TRACE(std::string(reset ? "reset" : "close and load") +
                         (work_first ? ", work before the first frame" : ", work after it"));
            said_run r;
            r.run.config.keep_core = QRUN_KEEP_INITIALISED;
            r.run.config.can_dupe = true;
            r.run.config.check_held = true;
            ASSERT_EQ(r.start(qnl_assemble(long_start_program(work_first)), pace_us), QRUN_OK);
            ASSERT_TRUE(r.until("done"));
            ASSERT_EQ(r.frames(2), QRUN_OK);
            const int format = r.run.report().pixel_format;
            const uint32_t red = qnl_rgb16(format, 0xF800), blue = qnl_rgb16(format, 0x001F);
            ASSERT_EQ(qnl_pixel(r.run.report(), 10, 10), blue);
            const std::vector<uint8_t> before = r.run.report().rgb;
            if (reset) {
                r.reset();
            } else {
                ASSERT_EQ(r.finish(), QRUN_OK);
                r.lines.clear();
                testing::internal::CaptureStdout();
                int status = qrun_start(r.run.config);
                r.take(testing::internal::GetCapturedStdout());
                ASSERT_EQ(status, QRUN_OK);
            }
            const int dupes_before = r.run.report().dupes, from = r.frame;
            int red_frames = 0, black_frames = 0;
            for (;;) {
                ASSERT_LT(r.frame, from + max_frames);
                ASSERT_EQ(r.frames(1), QRUN_OK);
                // The frame that ends the work draws blue.
                if (r.at("done") != -2) break;
                const qrun_report &now = r.run.report();
                ASSERT_FALSE(now.rgb.empty()) << "no picture yet, frame " << r.frame - from;
                ASSERT_NE(now.rgb, before) << "the picture before, frame " << r.frame - from;
                uint32_t p = qnl_pixel(now, 10, 10);
                EXPECT_TRUE(p == red || p == 0) << std::hex << p;
                red_frames += p == red;
                black_frames += p == 0;
            }
            const int worked = r.frame - from - 1;
            EXPECT_GE(worked, 20);
            if (work_first) {
                EXPECT_GE(black_frames, worked - 2);
            } else {
                // Each frame but the first a repeat.
                EXPECT_GE(red_frames, worked - 2);
                EXPECT_GE(r.run.report().dupes - dupes_before, worked - 3);
            }
            // The blue frames follow.
            for (int k = 0; k < 10 && qnl_pixel(r.run.report(), 10, 10) != blue; k++)
                ASSERT_EQ(r.frames(1), QRUN_OK);
            EXPECT_EQ(qnl_pixel(r.run.report(), 10, 10), blue);
            EXPECT_EQ(r.run.report().held_changed, 0);
            EXPECT_FALSE(qnl_logged(r.run.report(), RETRO_LOG_ERROR, "ERROR"));
            EXPECT_EQ(qrun_finish(), QRUN_OK);
            qrun_close_core();
        }
    }
}

// A scaler change sets the mode again, but not under work that was
// suspended in the middle: the screen keeps its size until the work is done.
TEST(CoreHandback, ScalerChangeWaitsForTheSuspendedWork)
{
    const handback_row &row = rows()[0];
    std::string mode = "    PUSH 64\n    PUSH 48\n    SYSPROC SET_MODE \"II\"\n";
    said_run r;
    ASSERT_EQ(r.start(qnl_assemble(program(row, mode)), pace_us), QRUN_OK);
    ASSERT_TRUE(r.until("start"));
    ASSERT_EQ(r.frames(1), QRUN_OK);
    ASSERT_EQ(r.at("done"), -2);
    qrun_set_option("quenlo_override_scaling", "2x");
    ASSERT_TRUE(r.until("done"));
    int done = r.at("done");
    ASSERT_GE(done - r.at("start"), row.handbacks);
    for (int f = 1; f < done; f++)
        EXPECT_EQ(r.widths[(size_t)f - 1], 64u) << f;
    ASSERT_EQ(r.frames(2), QRUN_OK);
    EXPECT_EQ(r.widths.back(), 128u);
    EXPECT_EQ(r.finish(), QRUN_OK);
}

} // namespace
