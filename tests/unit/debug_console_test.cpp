// The debug console inside a running program: where it stops, its keys,
// its line ring and history, the exact output of its commands and its
// drawing.
#include "tests/unit/debug_fixture.h"

#include "tests/support/module_rows.h"

#include <algorithm>
#include <cstring>

using namespace dbgt;
using namespace qnl_dbg;

namespace
{

// Drives the console through its real entry points, key presses, command lines and the info and
// draw calls, and checks state, printed lines and pixels. Tests that run a program use follow,
// which answers each hold with the next scripted command and records where it stopped. Output goes
// through one line ring, so tests empty it with skip before the step they check and read it with
// take. Process ids start at 65536, and tests that load twice reset them to keep the expected ids
// valid. The constants are SDL modifier bits and key codes.
constexpr int32_t LALT = 0x100, LSHIFT = 0x001, LCTRL = 0x040;
constexpr int32_t UP = 273, DOWN = 274, RIGHT = 275, LEFT = 276, PGUP = 280, F2 = 283, F5 = 286, F6 = 287,
                  F9 = 290;

const char *const source = "main starts\n"
                           "call child\n"
                           "main goes on\n"
                           "main ends\n"
                           "\n\n\n\n\n"
                           "child runs\n"
                           "child again\n";

// CHILD logs 10 and 11; MAIN logs 1, calls CHILD, logs 3.
const char *const call_program = R"(
.proc MAIN
    .line 0 1
    PUSH 1
    SYSPROC LOG
    .line 0 2
    CALL CHILD
    POP
    .line 0 3
    PUSH 3
    SYSPROC LOG
    END
.end
.proc CHILD
    .line 0 10
    PUSH 10
    SYSPROC LOG
    .line 0 11
    PUSH 11
    SYSPROC LOG
    END
.end
)";

// The "[NAME(id):line]" lines of every hold, and a command run at each.
struct hold_script {
    std::vector<std::string> commands; // run at the holds in turn, then GO
    lines_t stops;
    lines_t first_lines; // all that was printed at the first hold
};

// Installs a callback that runs once a round while the program executes. It holds references to
// the fixture and the script, so the script has to outlive the run.
void follow(Console &t, hold_script &s)
{
    on_round = [&t, &s](int) {
        // Taken before the hold check, so lines printed in rounds without a hold are dropped and
        // not counted towards the next stop.
        lines_t printed = t.ring.take();
        // Frames close between passes; a hold happens inside one.
        if (!debugger_show_console || frame_completed) return;
        // The literal is split because a hex escape takes in the hex digits that follow: written
        // as one piece, 0 and 7 would become part of the escape.
        for (const std::string &l : printed)
            if (l.rfind("\xAC"
                        "07[",
                        0) == 0)
                s.stops.push_back(l.substr(3));
        if (s.first_lines.empty()) s.first_lines = printed;
        // Once the script is used up, GO is sent at each further hold, so the program can run to
        // its end.
        std::string c = s.commands.empty() ? "GO" : s.commands.front();
        if (!s.commands.empty()) s.commands.erase(s.commands.begin());
        console_do(c.c_str());
    };
}

TEST_F(Console, AltCHoldsAtTheNextStatementAndPrintsItsSourceLine)
{
    ASSERT_TRUE(load_dbg(call_program, source));
    hold_script s;
    follow(*this, s);
    // Pressed before the program starts, so the hold comes at MAIN's first statement.
    EXPECT_TRUE(press('c', LALT));
    EXPECT_EQ(debugger_show_console, 1);
    run();
    EXPECT_EQ(s.stops, (lines_t{"[MAIN(65536):1]"}));
    EXPECT_EQ(s.first_lines, esc(lines_t{"¬07[MAIN(65536):1]", "¬14main starts¬07", ""}));
    // The hold must not lose or repeat a statement: after GO the log is that of an undisturbed
    // run.
    EXPECT_EQ(vmt::logged, (ints{1, 10, 11, 3}));
}

TEST_F(Console, StepTreatsACallAsOneStatementAndTraceEntersIt)
{
    struct {
        std::vector<std::string> commands;
        lines_t stops;
    } cases[] = {
        {{"STEP", "STEP", "STEP"}, {"[MAIN(65536):1]", "[MAIN(65536):2]", "[MAIN(65536):3]"}},
        {{"step", "trace", "STEP"},
         {"[MAIN(65536):1]", "[MAIN(65536):2]", "[CHILD(65537):10]", "[CHILD(65537):11]"}},
        {{"TRACE", "TRACE", "TRACE", "TRACE"},
         {"[MAIN(65536):1]", "[MAIN(65536):2]", "[CHILD(65537):10]", "[CHILD(65537):11]", "[MAIN(65536):3]"}},
        {{"GO"}, {"[MAIN(65536):1]"}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.commands.front());
        ASSERT_TRUE(load_dbg(call_program, source));
        vmt::logged.clear();
        instance_destroy_all(nullptr);
        // Restarts the ids, so MAIN is 65536 and CHILD 65537 in each case, as the expected stops
        // say.
        instance_maxid = FIRST_INSTANCE_ID;
        hold_script s{c.commands, {}, {}};
        follow(*this, s);
        press('c', LALT);
        run();
        EXPECT_EQ(s.stops, c.stops);
        EXPECT_EQ(vmt::logged, (ints{1, 10, 11, 3}));
        // Takes down the console and the hotkeys of this load, so the next case starts without
        // them.
        sysproc_finalize();
        hotkey_clear();
    }
}

// MAIN logs 1, starts CHILD (which logs 10 and waits a frame), logs 2, waits
// a frame, logs 3.
const char *const frame_program = R"(
.proc MAIN
    .line 0 1
    PUSH 1
    SYSPROC LOG
    PROCESS CHILD
    .line 0 2
    PUSH 2
    SYSPROC LOG
    PUSH 100
    FRAME
    .line 0 3
    PUSH 3
    SYSPROC LOG
    END
.end
.proc CHILD
    .line 0 10
    PUSH 10
    SYSPROC LOG
    PUSH 100
    FRAME
    .line 0 11
    PUSH 11
    SYSPROC LOG
    END
.end
)";

TEST_F(Console, NextFrameAndNextProcStopInTheNextFrame)
{
    struct {
        const char *command;
        lines_t stops;
    } cases[] = {
        // The next frame's first statement is CHILD's (the newest runs first).
        {"NEXTFRAME", {"[MAIN(65536):1]", "[CHILD(65537):11]"}},
        {"NEXTPROC", {"[MAIN(65536):1]", "[CHILD(65537):11]"}},
        {"GO", {"[MAIN(65536):1]"}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_TRUE(load_dbg(frame_program, source));
        vmt::logged.clear();
        instance_destroy_all(nullptr);
        instance_maxid = FIRST_INSTANCE_ID;
        hold_script s{{c.command}, {}, {}};
        follow(*this, s);
        press('c', LALT);
        run();
        EXPECT_EQ(s.stops, c.stops);
        // PROCESS runs CHILD at once up to its FRAME, so 10 comes before 2. In the next frame
        // CHILD, the newer process, goes first, so 11 comes before 3.
        EXPECT_EQ(vmt::logged, (ints{1, 10, 2, 11, 3}));
        sysproc_finalize();
        hotkey_clear();
    }
}

TEST_F(Console, BreakpointsOnTypesAndProcesses)
{
    // A type breakpoint stops each process of the type when it starts or resumes.
    ASSERT_TRUE(load_dbg(frame_program, source));
    hold_script s;
    follow(*this, s);
    // Alt+C is not pressed here: the breakpoint alone has to bring about the hold.
    EXPECT_EQ(run_cmd("BREAK CHILD"), esc(lines_t{"¬07OK"}));
    run();
    EXPECT_EQ(s.stops, (lines_t{"[CHILD(65537):10]", "[CHILD(65537):11]"}));
    sysproc_finalize();
    hotkey_clear();

    // A process breakpoint set between frames.
    ASSERT_TRUE(load_dbg(frame_program, source));
    instance_destroy_all(nullptr);
    instance_maxid = FIRST_INSTANCE_ID;
    hold_script t;
    follow(*this, t);
    // The callback below compares the round number with 1, so counting must start again after the
    // first run.
    rounds = 0;
    // Keeps the callback that follow installed, so the new one can add its command and then hand
    // the round on.
    auto held = on_round;
    on_round = [&](int round) {
        if (round == 1) {
            EXPECT_EQ(run_cmd("BREAK 65536"), esc(lines_t{"¬07OK"}));
        }
        held(round);
    };
    run();
    EXPECT_EQ(t.stops, (lines_t{"[MAIN(65536):3]"}));
}

TEST_F(Console, UnloadingWhileHeldEnds)
{
    ASSERT_TRUE(load_dbg(call_program, source));
    // Nothing answers the hold in this test, so without the limit the run would not end.
    round_limit = 5; // the host's exit request after five rounds
    press('c', LALT);
    run();
    EXPECT_EQ(rounds, 5);
    EXPECT_EQ(vmt::logged, ints{});
}

TEST_F(Console, AProgramWithoutSourceFilesInstallsNothing)
{
    // The last argument leaves the source text out of the load.
    ASSERT_TRUE(load_dbg(call_program, source, false));
    EXPECT_EQ(hotkey_count, 0);
    EXPECT_EQ(console_object, 0u);
    EXPECT_FALSE(press('c', LALT));
    EXPECT_FALSE(press('x', LALT));
    EXPECT_EQ(debugger_show_console, 0);
    REGION box;
    // Starts as 1 so the check below shows that console_info really wrote 0.
    int z = 0, ready = 1;
    EXPECT_EQ(console_info(nullptr, &box, &z, &ready), 0);
    EXPECT_EQ(ready, 0);
}

TEST_F(Console, HotkeysAndTheExitKey)
{
    ASSERT_TRUE(load_dbg(call_program, source));
    ASSERT_EQ(hotkey_count, 2);
    EXPECT_EQ(hotkey_list[0].modifiers, 0x100);
    EXPECT_EQ(hotkey_list[0].key, 'x');
    // Modifiers 0 and key 0 make the second entry match other keys too; its place after Alt+X lets
    // the exit key go first.
    EXPECT_EQ(hotkey_list[1].modifiers, 0);
    EXPECT_EQ(hotkey_list[1].key, 0);
    ASSERT_NE(console_object, 0u);
    // The smallest value an int32_t can hold, so no object can have a lower z than the console.
    EXPECT_EQ(gr_object_get(console_object)->z, (int32_t)0x80000000);

    press('c', LALT);
    SDL_keysym k = key('x', LALT);
    // A result of 1 tells the caller that the key has been used up.
    EXPECT_EQ(hotkey_list[0].callback(&k), 1);
    EXPECT_EQ(must_exit, 1);
    EXPECT_EQ(exit_value, 0);
    EXPECT_EQ(debugger_show_console, 0);
    // The catch-all after it leaves the key to the game.
    EXPECT_EQ(hotkey_list[1].callback(&k), 0);
}

TEST_F(Console, KeyRules)
{
    ASSERT_TRUE(load_dbg(call_program, source));
    // The upper limits below come from this size: 640 / 6 gives 106 columns and 480 / 8 gives 60
    // lines.
    scr_width = 640;
    scr_height = 480;
    // Closed: only Alt+C is taken.
    EXPECT_FALSE(press(PGUP));
    EXPECT_FALSE(press('a', 0, 'a'));
    EXPECT_TRUE(press('c', LALT));
    EXPECT_TRUE(press('a', 0, 'a'));
    EXPECT_STREQ(console_input, "a");

    // The console starts with 25 lines and 80 columns. The loops press more often than needed, so
    // they show that the size stops at its limit.
    for (int i = 0; i < 30; i++)
        press(UP, LALT);
    EXPECT_EQ(console_lines, 10);
    for (int i = 0; i < 100; i++)
        press(DOWN, LALT);
    EXPECT_EQ(console_lines, 60);
    for (int i = 0; i < 100; i++)
        press(LEFT, LALT);
    EXPECT_EQ(console_columns, 50);
    for (int i = 0; i < 100; i++)
        press(RIGHT, LALT);
    EXPECT_EQ(console_columns, 106);

    // Control scrolls, within 0 to 512 and 0 to 5000.
    press(DOWN, LCTRL);
    EXPECT_EQ(console_scroll_pos, 0);
    press(UP, LCTRL);
    EXPECT_EQ(console_scroll_pos, 1);
    press(LEFT, LCTRL);
    EXPECT_EQ(console_scroll_lateral_pos, 0);
    press(RIGHT, LCTRL);
    EXPECT_EQ(console_scroll_lateral_pos, 1);
    for (int i = 0; i < 20; i++)
        press(PGUP);
    // No frame is drawn here, so the key handler's own limit shows. Drawing narrows the position
    // further, to the lines that exist.
    EXPECT_EQ(console_scroll_pos, 512);

    // Typing: backspace, escape, at most 126 characters.
    press(8, 0, 8);
    EXPECT_STREQ(console_input, "");
    for (int i = 0; i < 200; i++)
        press('z', 0, 'z');
    EXPECT_EQ(strlen(console_input), 126u);
    press(27, 0, 27);
    EXPECT_STREQ(console_input, "");
    // Left Alt with another key does nothing.
    EXPECT_TRUE(press('q', LALT, 'q'));
    EXPECT_STREQ(console_input, "");

    // The list window: shift moves the row, F6 switches, F9 toggles.
    console_list_y_max[0] = procdef_count;
    press(DOWN, LSHIFT);
    press(DOWN, LSHIFT);
    EXPECT_EQ(console_list_y_pos[0], procdef_count - 1);
    press(F9, LSHIFT);
    EXPECT_EQ(procs[procdef_count - 1].breakpoint, 1);
    press(F6, LSHIFT);
    EXPECT_EQ(console_list_current, 1);
    // No process selected: F9 does nothing.
    press(F9, LSHIFT);
    // The second F9 must not have touched a type: the breakpoint set by the first one is still
    // there and is the sole one.
    for (int i = 0; i < procdef_count; i++)
        EXPECT_EQ(procs[i].breakpoint, i == procdef_count - 1);

    // F5 is GO; the console closes and key repeat is off.
    EXPECT_TRUE(press(F5));
    EXPECT_EQ(debugger_show_console, 0);
}

TEST_F(Console, ShiftKeysOnTheSelectedProcess)
{
    ASSERT_TRUE(load_dbg(call_program, source));
    INSTANCE *m = instance_new(mainproc, nullptr);
    press('c', LALT);
    // Selects the process directly, without drawing the window and moving through its rows.
    console_list_current = 1;
    console_list_current_instance = m;
    press(F9, LSHIFT);
    EXPECT_EQ(m->breakpoint, 1);
    // Drops what has been printed so far, so that l[0] is the title printed by the next key.
    ring.skip();
    press(F5, LSHIFT);
    lines_t l = ring.take();
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(l[0], esc("¬04MAIN (65536) PUBLICS¬07"));
    EXPECT_EQ(l[1], "");
    EXPECT_EQ(debugger_show_console, 1); // F5 with shift is no GO
    // A selection whose process has gone is never used.
    instance_destroy(m);
    // The selection still points to the destroyed process, so the handler has to find out that it
    // is gone before it reads it. F9 prints nothing, which is why the first line below is the
    // title that F2 prints.
    press(F9, LSHIFT);
    press(F2, LSHIFT);
    EXPECT_EQ(ring.take().front(), esc("¬04INSTANCES BRIEF LIST¬07"));
}

TEST_F(Console, HistoryRules)
{
    ASSERT_TRUE(load_dbg(call_program, source));
    press('c', LALT);
    type_line("GO");
    // GO closed the console, so it has to be opened again; the history is kept across the closing.
    press('c', LALT);
    type_line("VARS");
    type_line("HELP");
    EXPECT_EQ(command_count, 3);
    // history_offset counts back from the newest line: -1 is HELP, -2 VARS and -3 GO. A fourth UP
    // stays at -3.
    press(UP);
    EXPECT_STREQ(console_input, "HELP");
    press(UP);
    press(UP);
    EXPECT_STREQ(console_input, "GO");
    press(UP);
    EXPECT_STREQ(console_input, "GO");
    EXPECT_EQ(history_offset, -3);
    press(DOWN);
    press(DOWN);
    EXPECT_STREQ(console_input, "HELP");
    // Going past the newest line brings back an empty input at offset 0, and a further DOWN stays
    // there.
    press(DOWN);
    EXPECT_STREQ(console_input, "");
    EXPECT_EQ(history_offset, 0);
    press(DOWN);
    EXPECT_STREQ(console_input, "");

    // An empty line is echoed, not kept; a submitted line is echoed first.
    ring.skip();
    press(13, 0, 13);
    EXPECT_EQ(ring.take(), esc(lines_t{"¬07> "}));
    EXPECT_EQ(command_count, 3);

    // 128 slots keep 127 lines; the ring's indexes wrap without going negative.
    for (int i = 0; i < 130; i++)
        type_line("SHOW");
    EXPECT_EQ(command_count, 127);
    // The tail stood at 3 and moves on by 130, so it wraps to 133 % 128 = 5.
    EXPECT_EQ(command_tail, (3 + 130) % 128);
    for (int i = 0; i < 200; i++)
        press(UP);
    EXPECT_EQ(history_offset, -127);
    EXPECT_STREQ(console_input, "SHOW");
}

TEST_F(Console, TheRingKeepsTheNewest511Lines)
{
    ASSERT_TRUE(load_dbg(call_program, source));
    for (int i = 0; i < 600; i++)
        console_printf("line %d", i);
    // The tail can be lower than the head once the ring has wrapped. Adding the ring size before
    // taking the remainder keeps the difference from going negative.
    int kept = (console_tail - console_head + CONSOLE_MAX_LINES) % CONSOLE_MAX_LINES;
    EXPECT_EQ(kept, 511);
    EXPECT_STREQ(console[console_head], "line 89");

    // A tag in brackets at the start of a text is coloured, while one further in is left alone. A
    // missing closing bracket means that the colour is not switched back. A newline at the end
    // does not add an empty line.
    struct {
        const char *text;
        lines_t lines;
    } cases[] = {
        {"[GLO] INT X = 1", {"¬08[GLO]¬07 INT X = 1"}},
        {"[no close", {"¬08[no close"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"\n", {""}},
        {"", {""}},
        {"x[1]", {"x[1]"}},
    };
    for (auto &c : cases) {
        ring.skip();
        // Passed through "%s" so that the text under test is not itself read as a format.
        console_printf("%s", c.text);
        EXPECT_EQ(ring.take(), esc(c.lines)) << c.text;
    }
    // A text longer than the buffer is cut, never overflowing.
    std::string big(9000, 'w');
    ring.skip();
    console_printf("[%s]", big.c_str());
    lines_t l = ring.take();
    ASSERT_EQ(l.size(), 1u);
    // The cut takes away the closing bracket, so the line has the opening escape but no escape
    // back to the normal colour.
    EXPECT_EQ(l[0].size(), 3u + 4993u); // the grey escape and the cut text
}

TEST_F(Console, SourcePositionsFromTheProgramAreBounded)
{
    ASSERT_TRUE(load_dbg(call_program, source));
    INSTANCE *m = instance_new(mainproc, nullptr);
    // Destroyed on purpose: the console gets a pointer to a process that no longer exists and must
    // check it against the live ones before reading from it.
    INSTANCE *gone = instance_new(mainproc, nullptr);
    instance_destroy(gone);
    struct {
        INSTANCE *who;
        uint32_t file, line;
        size_t printed;
        const char *shown; // the line's text, when printed
    } cases[] = {
        {m, 0, 2, 3, "call child"}, {m, 0, 7, 3, ""},         {m, 0, 11, 3, "child again"},
        {m, 0, 0, 0, nullptr},      {m, 0, 12, 0, nullptr},   {m, 1, 1, 0, nullptr},
        {m, 4095, 1, 0, nullptr},   {gone, 0, 1, 0, nullptr}, {nullptr, 0, 1, 0, nullptr},
    };
    debugger_show_console = 1;
    for (auto &c : cases) {
        trace_instance = c.who;
        trace_sentence = (int32_t)(c.file << 20 | c.line);
        ring.skip();
        REGION box;
        int z = 0, ready = 0;
        console_info(nullptr, &box, &z, &ready);
        lines_t printed = ring.take();
        EXPECT_EQ(printed.size(), c.printed) << c.file << ":" << c.line;
        if (c.shown && printed.size() == 3) {
            EXPECT_EQ(printed[1], esc(std::string("¬14") + c.shown + "¬07"));
        }
        // The position is cleared whether or not it could be printed, so the next frame does not
        // try it again.
        EXPECT_EQ(trace_sentence, -1);
    }
}

// ---- commands ----

const char *const command_program = R"(
.proc MAIN
    .line 0 1
    END
.end
.proc CHILD
    .param INT p
    END
.end
.proc LONELY
    END
.end
)";

// Adds three processes that are created but not run: MAIN is 65536, and its two CHILD processes
// are 65537 and 65538. The lists show the newest first, so c2 comes before c1 in the expected
// output.
struct Commands : Console {
    INSTANCE *m = nullptr, *c1 = nullptr, *c2 = nullptr;
    void SetUp() override
    {
        Console::SetUp();
        ASSERT_TRUE(load_dbg(command_program, source));
        m = instance_new(mainproc, nullptr);
        c1 = instance_new(procdef_get_by_name("CHILD"), m);
        c2 = instance_new(procdef_get_by_name("CHILD"), m);
    }
};

std::string sp(int n)
{
    return std::string((size_t)n, ' ');
}

TEST_F(Commands, ExactOutputs)
{
    // Read from the running program, since the number of open files depends on what the fixture
    // has opened.
    const std::string files = std::to_string(opened_files);
    // The commands share one state and run in this order: breakpoints set by one line are listed
    // or deleted by later ones. RUN LONELY stands last because it adds a process, which would
    // change the earlier lists.
    struct {
        const char *line;
        lines_t out;
    } cases[] = {
        {"BREAK", {}},
        {"BREAK ENEMY", {"¬02Process type 0 does not exist¬07"}},
        {"BREAK +", {}},
        {"BREAK 99", {"¬02Instance 99 does not exist¬07"}},
        {"DELETE", {}},
        {"DELETE +", {"¬02Process type 0 does not exist¬07"}},
        {"break child", {"¬07OK"}},
        {"BREAK 65536", {"¬07OK"}},
        {"BREAK",
         {"¬04PROCESS TYPE BREAKPOINTS¬07", "", "¬07CHILD", "", "¬04PROCESS BREAKPOINTS¬07", "", "¬0765536",
          ""}},
        {"DELETE CHILD", {"¬07OK"}},
        {"DELETE 65536", {"¬07OK"}},
        {"BREAK", {}},
        {"BREAKALL", {"¬07OK"}},
        {"BREAK", {"¬04PROCESS BREAKPOINTS¬07", "", "¬0765538", "¬0765537", "¬0765536", ""}},
        {"DELETEALL", {"¬07OK"}},
        {"BREAKALLTYPES", {"¬07OK"}},
        {"BREAK", {"¬04PROCESS TYPE BREAKPOINTS¬07", "", "¬07MAIN", "¬07CHILD", "¬07LONELY", ""}},
        {"DELETEALLTYPES", {"¬07OK"}},
        {"INSTANCES",
         {"¬04INSTANCES TREE¬07", "", "¬07 \x01\x02 MAIN" + sp(12) + "  65536   ",
          "¬07 \x03  \x01\x02 CHILD" + sp(8) + "  65538   ",
          "¬07 \x03  \x01\x02 CHILD" + sp(8) + "  65537   ", ""}},
        {"SHOW", {"¬02No expressions availables¬07"}},
        {"SHOWDEL 0", {"¬02Invalid argument¬07"}},
        {"SHOWDEL 1", {"¬02Invalid argument¬07"}},
        {"SHOWDEL x", {"¬02Invalid argument¬07"}},
        {"SHOWDELALL", {"¬07OK"}},
        {"VARS", {"¬07SHOW_COLOR = 00FFFFFFh", "¬07FILES = " + files, "¬07DEBUG_LEVEL = 0", ""}},
        {"SHOW_COLOR", {"¬07SHOW_COLOR = 00FFFFFFh"}},
        {"FILES =", {"¬07FILES = " + files}},
        {"DEBUG_LEVEL", {"¬07DEBUG_LEVEL = 0"}},
        {"PRIVATES", {"¬07Use: PRIVATES process"}},
        {"PUBLICS", {"¬07Use: PUBLICS process"}},
        {"PRIVATES 99", {"¬02Instance 99 does not exist¬07", "¬07Use: PRIVATES process"}},
        {"PUBLICS ENEMY", {"¬02Unknown process ENEMY¬07", "¬07Use: PUBLICS process"}},
        {"PUBLICS LONELY", {"¬02No instance of process LONELY created¬07", "¬07Use: PUBLICS process"}},
        {"KILL 70000", {"¬02Instance 70000 does not exist¬07"}},
        {"KILL ENEMY", {"¬02Unknown process ENEMY¬07"}},
        {"SLEEP LONELY", {"¬02No instance of process LONELY created¬07"}},
        {"KILL", {}},
        {"RUN ENEMY 1", {"¬02Process ENEMY not found¬07"}},
        {"RUN LONELY", {"¬07", "¬07Process LONELY is executed"}},
    };
    for (auto &c : cases)
        EXPECT_EQ(run_cmd(c.line), esc(c.out)) << c.line;
}

TEST_F(Commands, HelpText)
{
    lines_t help = run_cmd("help");
    // The count includes the two empty lines at the end, which are checked below as 54 and 55.
    ASSERT_EQ(help.size(), 56u);
    EXPECT_EQ(help[0], esc("¬04Process Info¬07"));
    EXPECT_EQ(help[1], esc("¬05INSTANCES       ¬07  List all running processes"));
    EXPECT_EQ(help[6], "");
    EXPECT_EQ(help[10], esc("¬05STEP            ¬07  Execute one instruction/process/function and Debug"));
    EXPECT_EQ(help[24], esc("¬05RUN proc [args] ¬07  Run a process"));
    EXPECT_EQ(help[43], esc("¬04Keys¬07"));
    EXPECT_EQ(help[49], esc("¬05SHIFT+CURSORS   ¬07  List window scroll"));
    EXPECT_EQ(help[51], "You can evaluate qnl_free expressions in the console, and you can see/change");
    EXPECT_EQ(help[52], "local, public and private vars using the '.' operator");
    EXPECT_EQ(help[53], "(pe: 65535.X, MAIN.X, etc.)");
    EXPECT_EQ(help[54], "");
    EXPECT_EQ(help[55], "");
    // F1 prints the same with any modifier.
    press('c', LALT);
    ring.skip();
    // 282 is F1. Comparing with the whole of help checks both ways of asking for it line by line.
    press(282, LSHIFT);
    EXPECT_EQ(ring.take(), help);
}

TEST_F(Commands, TreeAndBriefListWithTagsAndBrokenLinks)
{
    // c1 carries a status and the waiting bit together, so both tags have to appear; c2 shows a
    // status without waiting.
    instance_local(c1, LOC_STATUS) = STATUS_SLEEPING | STATUS_WAITING_MASK;
    instance_local(c2, LOC_STATUS) = STATUS_FROZEN;
    const std::string w = "¬08wait¬07+";
    // At the root the name and its padding fill 16 columns; one level down the branch takes three
    // of them, leaving 13. This keeps the ids in one column. A tag such as [F] takes the place of
    // the three spaces after the id.
    EXPECT_EQ(run_cmd("INSTANCES"),
              esc(lines_t{"¬04INSTANCES TREE¬07", "", "¬07 \x01\x02 MAIN" + sp(12) + "  65536   ",
                          "¬07 \x03  \x01\x02 CHILD" + sp(8) + "  65538[F]",
                          "¬07 \x03  \x01\x02 CHILD" + sp(8) + "  65537[W][S]", ""}));
    EXPECT_EQ(run_cmd("INSTANCES"), run_cmd("instances"));
    ring.skip();
    console_instances_brief();
    EXPECT_EQ(
        ring.take(),
        esc(lines_t{"¬04INSTANCES BRIEF LIST¬07", "", "¬04Id         Father     Status        Name¬07",
                    "65538" + sp(6) + "65536" + sp(5) + "¬07 ¬05frozen¬07" + sp(2 + 5 + 1) + "¬15CHILD¬07",
                    "65537" + sp(6) + "65536" + sp(5) + "¬07 " + w + "¬09sleeping¬07" + sp(1) + "¬15CHILD¬07",
                    "65536" + sp(6) + "¬020" + sp(9) + "¬07 ¬12running¬07" + sp(1 + 5 + 1) + "¬15MAIN¬07",
                    ""}));

    // A son that names no process: the PANIC line, then the next root.
    instance_local(c2, LOC_BIGBRO) = 99;
    instance_local(c1, LOC_FATHER) = 0;
    EXPECT_EQ(run_cmd("INSTANCES"),
              esc(lines_t{"¬04INSTANCES TREE¬07", "", "¬07 \x01\x02 CHILD" + sp(11) + "  65537[W][S]",
                          "¬07 \x01\x02 MAIN" + sp(12) + "  65536   ",
                          "¬07 \x03  \x01\x02 CHILD" + sp(8) + "  65538[F]", "¬02",
                          "**PANIC**\x07 BIGBRO 99 does not exist¬07", ""}));

    // A cycle of links ends; a line is never longer than 132 characters.
    instance_local(c2, LOC_BIGBRO) = 65537;
    instance_local(c1, LOC_FATHER) = 65536;
    // With this link the brothers point to each other, so a walk that just follows BIGBRO would
    // not end.
    instance_local(c1, LOC_BIGBRO) = 65538;
    lines_t tree = run_cmd("INSTANCES");
    // Title, blank line, MAIN, the two children once each and the closing blank line.
    EXPECT_EQ(tree.size(), 6u);
    // Opens the cycle again before the tree is made deeper.
    instance_local(c1, LOC_BIGBRO) = 0;
    INSTANCE *father = c2;
    // Each new process is the son of the one before it. Sixty levels of three characters would
    // need 180 columns, more than the line limit, so the cut has to take place.
    for (int i = 0; i < 60; i++)
        father = instance_new(mainproc, father);
    tree = run_cmd("INSTANCES");
    EXPECT_EQ(tree.size(), 2u + 3u + 60u + 1u);
    for (const std::string &l : tree)
        EXPECT_LE(l.size(), 3u + 132u);
}

TEST_F(Commands, StatusChangesKeepTheWaitingBitAndSkipTheDying)
{
    // The waiting bit is stored in the same field as the status, so a plain assignment by KILL
    // would wipe it out.
    instance_local(c1, LOC_STATUS) = STATUS_RUNNING | STATUS_WAITING_MASK;
    EXPECT_EQ(run_cmd("kill 65537"), esc(lines_t{"¬07OK"}));
    EXPECT_EQ(instance_local(c1, LOC_STATUS), STATUS_KILLED | STATUS_WAITING_MASK);

    EXPECT_EQ(run_cmd("SLEEPALL CHILD"), esc(lines_t{"¬07OK"}));
    // Given a type name, the command reaches its processes but leaves MAIN alone, and it passes
    // over c1, which is already killed.
    EXPECT_EQ(instance_local(c2, LOC_STATUS), STATUS_SLEEPING);
    EXPECT_EQ(instance_local(c1, LOC_STATUS), STATUS_KILLED | STATUS_WAITING_MASK); // not revived
    EXPECT_EQ(instance_local(m, LOC_STATUS), STATUS_RUNNING);

    EXPECT_EQ(run_cmd("FREEZE CHILD"), esc(lines_t{"¬07OK"}));
    // FREEZE takes one process of the type. c1 is dying, so c2 is the one it finds.
    EXPECT_EQ(instance_local(c2, LOC_STATUS), STATUS_FROZEN);
    EXPECT_EQ(run_cmd("WAKEUPALL 65538"), esc(lines_t{"¬07OK"}));
    EXPECT_EQ(instance_local(c2, LOC_STATUS), STATUS_RUNNING);

    // In its exit handler: nothing to change.
    instance_local(m, LOC_STATUS) = STATUS_DEAD;
    // No OK is printed either, since there was no process whose status could be changed.
    EXPECT_EQ(run_cmd("WAKEUP MAIN"), lines_t{});
    EXPECT_EQ(instance_local(m, LOC_STATUS), STATUS_DEAD);
    EXPECT_EQ(run_cmd("KILLALL MAIN"), lines_t{});
}

TEST_F(Commands, ExecutionCommandsAndQuit)
{
    struct {
        const char *line;
        int trace, step, frame, proc;
    } cases[] = {
        {"GO", 0, 0, 0, 0},        {"TRACE", 1, 0, 0, 0},    {"STEP", 0, 1, 0, 0},
        {"NEXTFRAME", 0, 0, 1, 0}, {"NEXTPROC", 0, 0, 0, 1},
    };
    for (auto &c : cases) {
        // Sets the flags beforehand, so a command has to clear those that are not its own as well
        // as set the one it needs.
        debugger_show_console = debugger_trace = debugger_step = 1;
        debug_on_frame = break_on_next_proc = 1;
        console_do(c.line);
        EXPECT_EQ(debugger_show_console, 0) << c.line;
        EXPECT_EQ(debugger_trace, c.trace) << c.line;
        EXPECT_EQ(debugger_step, c.step) << c.line;
        EXPECT_EQ(debug_on_frame, c.frame) << c.line;
        EXPECT_EQ(break_on_next_proc, c.proc) << c.line;
    }
    debugger_show_console = 1;
    console_do("quit");
    EXPECT_EQ(debugger_show_console, 0);
    // QUIT leaves with exit value 1, while the exit key leaves with 0.
    EXPECT_EQ(exit_value, 1);
    EXPECT_EQ(must_exit, 1);
}

TEST_F(Commands, RunCreatesAProcessOrNone)
{
    // RUN without a name is an expression; a parameter without an argument
    // removes the new process again.
    int before = 0;
    // Counts by walking the list, so a process that was left linked in would show up.
    for (INSTANCE *i = first_instance; i; i = instance_next(i))
        before++;
    // CHILD has one parameter and gets no argument. The empty first line is the echo of the
    // argument list.
    lines_t out = run_cmd("RUN CHILD");
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out.front(), esc("¬07"));
    EXPECT_EQ(out.back(), esc("¬02Invalid argument 0¬07"));
    int after = 0;
    for (INSTANCE *i = first_instance; i; i = instance_next(i))
        after++;
    EXPECT_EQ(after, before);
    EXPECT_EQ(run_cmd("RUN LONELY").back(), esc("¬07Process LONELY is executed"));
    EXPECT_EQ(first_instance->proc, procdef_get_by_name("LONELY"));
    // A process started from the console has no father, even when others are alive.
    EXPECT_EQ(instance_local(first_instance, LOC_FATHER), 0);
}

TEST_F(Commands, StringsListsWithoutFreeing)
{
    // Nothing uses this string, so a listing that also cleaned up would remove it.
    int unused = string_new("nobody holds me");
    int held = string_new("held once");
    string_use(held);
    lines_t out = run_cmd("STRINGS");
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out.front(),
              esc("¬08[STRING]¬07 ---- Dumping MaxID=" + std::to_string(string_allocated) + " strings ----"));
    char want[64];
    // The number is padded to four places, so the line is built with the same format and the real
    // id. The first eight characters, the tag, are then skipped and put back with their colour.
    snprintf(want, sizeof want, "[STRING] %4d [   1]: {held once}", held);
    EXPECT_NE(std::find(out.begin(), out.end(), esc("¬08[STRING]¬07" + std::string(want + 8))), out.end());
    EXPECT_TRUE(string_valid(unused));
    EXPECT_STREQ(string_get(unused), "nobody holds me");
    string_discard(held);
}

// ---- drawing ----

struct Drawing : Console {
    BITMAP *screen = nullptr, *saved = nullptr;
    void SetUp() override
    {
        Console::SetUp();
        ASSERT_TRUE(load_dbg(call_program, source));
        libgrbase_module_initialize();
        sys_pixel_format = bitmap_create_format(32);
        saved = scrbitmap;
        screen = bitmap_new(0, 320, 200, 32);
        ASSERT_NE(screen, nullptr);
        scrbitmap = screen;
        // Fills the screen with a pattern, so a pixel that still reads 0x555555 has not been drawn
        // on.
        memset(screen->data, 0x55, (size_t)screen->pitch * screen->height);
    }
    void TearDown() override
    {
        // The global goes back to its old value before the test bitmap is destroyed, and the base
        // fixture is taken down last.
        scrbitmap = saved;
        bitmap_destroy(screen);
        free(sys_pixel_format);
        sys_pixel_format = nullptr;
        libgrbase_reset();
        Console::TearDown();
    }
    uint32_t px(int x, int y)
    {
        // The pitch is in bytes, so the row is found before the cast to 32-bit pixels. The mask
        // drops the top byte and leaves the colour to compare.
        return ((uint32_t *)(screen->data + (size_t)y * screen->pitch))[x] & 0xFFFFFF;
    }
    void frame()
    {
        REGION box;
        int z = 0, ready = 0;
        // Draws when console_info reports both something to show and a change, with no clip
        // region.
        if (console_info(nullptr, &box, &z, &ready) && ready) console_draw(nullptr, nullptr);
    }
};

TEST_F(Drawing, SlidesDownAndShowsTextInputAndHelpBar)
{
    press('c', LALT);
    console_printf("hello");
    frame();
    // The console slides down one text row of eight pixels in a frame.
    EXPECT_EQ(console_y, 8);
    // Full height takes 22 frames; the rest show that the slide stops there.
    for (int i = 0; i < 40; i++)
        frame();
    // 200 - 24 leaves 22 lines.
    EXPECT_EQ(console_lines, 22);
    // 320 / 6 leaves 53 whole columns. They take 318 pixels, so the console is centred with one
    // free pixel column on the left, which is the one checked at (0, 0).
    EXPECT_EQ(console_columns, 53);
    EXPECT_EQ(console_y, 22 * 8);
    const int x0 = (320 - 53 * 6) / 2;
    // The text area's background, the input line's and the help bar's.
    EXPECT_EQ(px(x0 + 5 * 6, 0), 0x000020u);
    // Below the text area of 22 rows come the input line, from pixel row 176, and the help bar,
    // from 184.
    EXPECT_EQ(px(x0 + 5 * 6, 22 * 8), 0x404040u);
    EXPECT_EQ(px(x0 + 52 * 6 + 5, 23 * 8 + 7), 0x00C0C0u);
    EXPECT_EQ(px(0, 0), 0x555555u); // left of the console

    press('c', LALT);
    // One frame for each of the 22 rows brings the console back to the top, after which there is
    // nothing left to show.
    for (int i = 0; i < 22; i++)
        frame();
    EXPECT_EQ(console_y, 0);
    REGION box;
    int z = 0, ready = 1;
    EXPECT_EQ(console_info(nullptr, &box, &z, &ready), 0);
    EXPECT_EQ(ready, 0);
}

TEST_F(Drawing, PageUpStopsAtTheOldestLine)
{
    press('c', LALT);
    for (int i = 0; i < 600; i++)
        console_printf("line %d", i);
    for (int i = 0; i < 40; i++)
        press(PGUP);
    frame();
    // The keys alone could go up to 512. The frame brings the position back to where the oldest of
    // the 511 lines is at the top of the 22 visible ones: 489.
    EXPECT_EQ(console_scroll_pos, 511 - 22);
}

TEST_F(Drawing, LateralScrollSkipsEscapesAndStopsAtTheTextEnd)
{
    press('c', LALT);
    // The literal is split so that the digits of the colour number are not read as part of the hex
    // escape.
    console_printf("ab\xAC"
                   "14cd");
    for (int i = 0; i < 30; i++)
        frame();
    const int x0 = (320 - 53 * 6) / 2;
    // The line is the first row; shown from its third visible character.
    console_scroll_lateral_pos = 2;
    frame();
    // The expected row is drawn into a bitmap of its own with the same text routine and colours,
    // so the test does not depend on the shape of the letters.
    BITMAP *ref = bitmap_new(0, 320, 8, 32);
    systext_color(0xC0C0C0, 0x000020);
    systext_puts(ref, x0, 0,
                 "\xAC"
                 "14cd",
                 53);
    for (int x = x0; x < x0 + 53 * 6; x++)
        for (int r = 0; r < 8; r++)
            ASSERT_EQ(px(x, r), ((uint32_t *)(ref->data + (size_t)r * ref->pitch))[x] & 0xFFFFFF) << x;
    // Past the text's end: a blank row.
    console_scroll_lateral_pos = 4000;
    frame();
    for (int x = x0; x < x0 + 53 * 6; x++)
        ASSERT_EQ(px(x, 3), 0x000020u);
    bitmap_destroy(ref);
}

} // namespace

namespace
{

TEST_F(Drawing, TheListWindowFollowsShiftAndMarksTheSelection)
{
    INSTANCE *m = instance_new(mainproc, nullptr);
    INSTANCE *c = instance_new(procdef_get_by_name("CHILD"), m);
    press('c', LALT);
    for (int i = 0; i < 30; i++)
        frame();
    const int x0 = (320 - 53 * 6) / 2, bar_y = 22 * 8 + 8;
    EXPECT_EQ(px(x0 + 2, bar_y + 7), 0x00C0C0u); // the help bar, no window
    EXPECT_EQ(px(x0 + 53 * 6 - 240 + 2, 0), 0x000020u);

    // Left shift held (shift_status bit 1): the process types, then the processes.
    *(int32_t *)fixup_global(debug_globals_fixup[DG_SHIFT_STATUS]) = 2;
    frame();
    // The window is 240 pixels wide and lies against the console's right edge: 1 + 318 - 240 = 79.
    const int wx = x0 + 53 * 6 - 240;
    EXPECT_EQ(px(wx + 200, 0), 0x00C0C0u) << "the title's background";
    EXPECT_EQ(console_list_y_max[0], procdef_count);
    // The title takes the first eight pixel rows, so list row 0 starts at y = 8 and row 1 at y =
    // 16. The last pixel column of the window is sampled for the row colour.
    EXPECT_EQ(px(wx + 239, 8), 0x0000C0u) << "the selected row";
    EXPECT_EQ(px(wx + 239, 16), 0xC0C0C0u) << "a row not selected";
    press(F9, LSHIFT);
    frame();
    // The breakpoint adds red to the blue of the selection, so the two states can be told apart.
    EXPECT_EQ(px(wx + 239, 8), 0xC000C0u) << "selected with a breakpoint";

    press(F6, LSHIFT);
    // Drawing sets the number of rows, which the cursor keys use as their limit, so a frame has to
    // come between F6 and DOWN.
    frame();
    press(DOWN, LSHIFT);
    frame();
    EXPECT_EQ(console_list_y_max[1], 2);
    // The newest process comes first, so row 0 is c and row 1 is m.
    EXPECT_EQ(console_list_current_instance, m);
    press(UP, LSHIFT);
    frame();
    EXPECT_EQ(console_list_current_instance, c);
    press(F9, LSHIFT);
    EXPECT_EQ(c->breakpoint, 1);
    *(int32_t *)fixup_global(debug_globals_fixup[DG_SHIFT_STATUS]) = 0;
}

TEST_F(Console, TraceSetsTheDebugLevel)
{
    ASSERT_TRUE(load_dbg(call_program, source));
    expect_export_table(mod_debug_module, {{"TRACE", "I", 1}});
    EXPECT_EQ(call_row(mod_debug_module, "TRACE", "I", {3}), 0);
    EXPECT_EQ(debug, 3);
    // The debug level is a global that outlives this test, so it is put back.
    debug = 0;
}

TEST_F(Console, AGameAfterAGameStartsFromTheStartState)
{
    ASSERT_TRUE(load_dbg(call_program, source));
    press('c', LALT);
    type_line("VARS");
    press(UP);
    // These values differ from the starting ones, so a field that the unload forgets to reset
    // shows up below.
    console_lines = 12;
    console_columns = 60;
    console_scroll_pos = 3;
    console_showcolor = 0x123456;
    console_list_current = 1;
    console_list_y_pos[1] = 4;
    // Slot 5 is filled although the count is 1: the unload has to go through the whole table, not
    // just the first slots. The text is allocated because the table owns its strings.
    show_expression[5] = strdup("X");
    show_expression_count = 1;
    break_on_next_proc = debug_on_frame = 1;
    sysproc_finalize();
    EXPECT_EQ(console_head, 0);
    EXPECT_EQ(console_tail, 0);
    for (char *l : console)
        EXPECT_EQ(l, nullptr);
    for (char *c : command)
        EXPECT_EQ(c, nullptr);
    for (char *e : show_expression)
        EXPECT_EQ(e, nullptr);
    EXPECT_EQ(command_count + command_head + command_tail + history_offset, 0);
    EXPECT_EQ(console_lines, 25);
    EXPECT_EQ(console_columns, 80);
    EXPECT_EQ(console_y + console_scroll_pos + console_scroll_lateral_pos + show_expression_count, 0);
    EXPECT_EQ(console_showcolor, 0xFFFFFF);
    EXPECT_EQ(console_list_current + console_list_y_pos[1] + break_on_next_proc + debug_on_frame, 0);
    EXPECT_STREQ(console_input, "");
    EXPECT_EQ(debugger_show_console, 0);
    EXPECT_FALSE(console_installed);
    EXPECT_EQ(console_object, 0u);
    // The old game's globals are gone after the unload, so a fixup that still counted as resolved
    // would lead into memory no longer in use.
    EXPECT_FALSE(fixup_resolved(debug_globals_fixup[DG_SHIFT_STATUS]));
    hotkey_clear();

    // The next game gets its console again.
    ASSERT_TRUE(load_dbg(call_program, source));
    EXPECT_TRUE(console_installed);
    EXPECT_TRUE(press('c', LALT));
}

} // namespace

namespace
{

TEST_F(Drawing, NothingIsDrawnWhileWaitingForTheNextProcess)
{
    press('c', LALT);
    for (int i = 0; i < 30; i++)
        frame();
    // Wipes the console that the opening frames have drawn, so anything found on the screen below
    // was drawn after NEXTPROC.
    memset(screen->data, 0x55, (size_t)screen->pitch * screen->height);
    console_do("NEXTPROC");
    // NEXTPROC closes the console, which would normally make it slide up by a row with each frame.
    // The position is kept here to show that it stands still.
    int y = console_y;
    frame();
    EXPECT_EQ(console_y, y) << "no slide either";
    // Samples a coarse grid over the whole screen, fine enough to hit the text area, the input
    // line and the help bar.
    for (int x = 0; x < 320; x += 7)
        for (int r = 0; r < 200; r += 5)
            ASSERT_EQ(px(x, r), 0x555555u) << x << "," << r;
}

} // namespace
