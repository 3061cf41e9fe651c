// Control transfers: CALL and PROCESS, exit handlers, CLONE, local
// subroutines, jumps and switches, the console hold at line markers.
#include "tests/unit/vm_fixture.h"

#include <pthread.h>

namespace
{

using vmt::logged;
using vmt::Vm;
using ints = std::vector<int32_t>;

constexpr int32_t MAIN_ID = 0x10000, CHILD_ID = 0x10001;

// ---- CALL and PROCESS ----

// Bodies of the called procedure; each logs 10 first.
const char *const frames_first = R"(
    PUSH 100
    FRAME
    PUSH 20
    SYSPROC LOG
    PUSH 7
    RETURN
)";
const char *const returns_first = R"(
    PUSH 7
    RETURN
)";
const char *const killed = R"(
    LOCAL reserved.status
    PUSH 1
    LETNP
    PUSH 30
    SYSPROC LOG
    END
)";
// Returns into its exit handler, which logs 40 (and frames first in the
// second form).
const char *const returns_into_handler = R"(
    MN_EXITHNDLR bye
    PUSH 7
    RETURN
bye:
    PUSH 40
    SYSPROC LOG
    END
)";
const char *const returns_into_framing_handler = R"(
    MN_EXITHNDLR bye
    PUSH 7
    RETURN
bye:
    PUSH 100
    FRAME
    PUSH 40
    SYSPROC LOG
    END
)";
// Puts its caller to sleep, frames, then wakes it a frame later.
const char *const sleeps_caller = R"(
    GET_LOCAL father
    PUSH 3
    SYSPROC SET_STATUS
    PUSH 100
    FRAME
    GET_LOCAL father
    PUSH 2
    SYSPROC SET_STATUS
    PUSH 20
    SYSPROC LOG
    END
)";

struct call_case {
    const char *what;
    bool call; // CALL, else PROCESS
    int flags;
    const char *body;
    ints log; // the callee's 10 and 20, the caller's frame, result (CALL) and sentinel 1000
};

const call_case call_cases[] = {
    {"CALL, callee frames first: its id, at once", true, 0, frames_first, {10, 0, CHILD_ID, 1000, 20}},
    {"CALL, callee returns first: its value", true, 0, returns_first, {10, 0, 7, 1000}},
    {"CALL, callee killed: its id", true, 0, killed, {10, 0, CHILD_ID, 1000}},
    {"CALL, flag 0x4: waits for the value", true, 4, frames_first, {10, 20, 1, 7, 1000}},
    {"CALL, caller put to sleep: waits until woken", true, 0, sleeps_caller, {10, 20, 1, CHILD_ID, 1000}},
    {"CALL, callee returns into its handler: the value returned", true, 0, returns_into_handler, {10, 40, 0, 7, 1000}},
    {"CALL, its handler frames: the value, at once", true, 0, returns_into_framing_handler, {10, 0, 7, 1000, 40}},
    {"PROCESS, callee frames first", false, 0, frames_first, {10, 0, 1000, 20}},
    {"PROCESS, callee returns first", false, 0, returns_first, {10, 0, 1000}},
    {"PROCESS, callee killed", false, 0, killed, {10, 0, 1000}},
    {"PROCESS, flag 0x4: waits for the end", false, 4, frames_first, {10, 20, 1, 1000}},
};

TEST_F(Vm, CallAndProcessMatrix)
{
    for (const call_case &c : call_cases) {
        SCOPED_TRACE(c.what);
        std::string text = std::string(".proc CHILD ") + std::to_string(c.flags) +
                           "\n    PUSH 10\n    SYSPROC LOG\n" + c.body + ".end\n";
        text += ".proc MAIN\n    PUSH 1000\n";
        text += c.call ? "    CALL CHILD\n" : "    PROCESS CHILD\n";
        text += "    SYSCALL FRAMES\n    SYSPROC LOG\n    SYSPROC LOG\n";
        if (c.call) text += "    SYSPROC LOG\n";
        text += "    END\n.end\n";
        ASSERT_TRUE(load_asm(text));
        logged.clear();
        run();
        EXPECT_EQ(logged, c.log);
        EXPECT_EQ(first_instance, nullptr);
        TearDown();
        SetUp();
    }
}

// A callee whose first run hands back while it waits in a call of its own
// (its callee frames without releasing it) is no longer run by the call
// that made it: its end, in a later run, releases its caller with its value,
// at each level of the chain.
TEST_F(Vm, CalleeWaitingInItsOwnCallReleasesItsCallerLater)
{
    ASSERT_TRUE(load_asm(R"(
.proc LAST 4
    PUSH 100
    FRAME
    PUSH 5
    RETURN
.end
.proc MIDDLE 4
    CALL LAST
    PUSH 2
    ADD
    RETURN
.end
.proc FIRST
    CALL MIDDLE
    PUSH 1
    ADD
    RETURN
.end
.proc MAIN
    CALL FIRST
    SYSCALL FRAMES
    SYSPROC LOG
    SYSPROC LOG
    END
.end
)"));
    // A caller left waiting would wait for ever.
    vmt::exit_after = 10;
    run();
    // The value 8 once LAST has returned, in the frame after its FRAME.
    EXPECT_EQ(logged, (ints{1, 8}));
    EXPECT_EQ(first_instance, nullptr);
}

TEST_F(Vm, CallPassesArgumentsFirstFirst)
{
    ASSERT_TRUE(load_asm(R"(
.proc SUB2
    .param INT a
    .param INT b
    GET_PRIVATE a
    GET_PRIVATE b
    SUB
    RETURN
.end
.proc MAIN
    PUSH 10
    PUSH 3
    CALL SUB2
    SYSPROC LOG
    TYPE SUB2
    SYSPROC LOG
    END
.end
)"));
    run();
    EXPECT_EQ(logged, (ints{7, 0}));
}

// Called processes of two procedures whose data blocks have one size but
// other layouts (private 16 and public 8 bytes, private 8 and public 16),
// each made in the block the other left: each reads its own templates.
TEST_F(Vm, CalledProcessesOfOneDataSizeReadTheirOwnAreas)
{
    ASSERT_TRUE(load_asm(R"(
.proc A
    .private INT a1 = 1
    .private INT a2 = 2
    .private INT a3 = 3
    .public INT ap = 4
    GET_PRIVATE a3
    GET_PUBLIC ap
    ADD
    RETURN
.end
.proc B
    .private INT b1 = 10
    .public INT bp1 = 20
    .public INT bp2 = 30
    .public INT bp3 = 40
    GET_PRIVATE b1
    GET_PUBLIC bp3
    ADD
    GET_PUBLIC bp1
    ADD
    RETURN
.end
.proc MAIN
    CALL A
    SYSPROC LOG
    CALL B
    SYSPROC LOG
    CALL A
    SYSPROC LOG
    CALL B
    SYSPROC LOG
    END
.end
)"));
    run();
    EXPECT_EQ(logged, (ints{7, 70, 7, 70}));
}

// Counts down by calling itself: the depth reached is the result.
const char *const nesting = R"(
.proc REC
    .param INT n
    GET_PRIVATE n
    JFALSE done
    GET_PRIVATE n
    PUSH 1
    SUB
    CALL REC
    PUSH 1
    ADD
    RETURN
done:
    PUSH 0
    RETURN
.end
.proc MAIN
    PUSH %d
    CALL REC
    SYSPROC LOG
    END
.end
)";

std::string nesting_program(int depth)
{
    char text[1024];
    snprintf(text, sizeof text, nesting, depth);
    return text;
}

TEST_F(Vm, NestedCallsWithinTheStackReturnThroughEveryLevel)
{
    ASSERT_TRUE(load_asm(nesting_program(300)));
    run();
    EXPECT_EQ(logged, (ints{300}));
    EXPECT_EQ(first_instance, nullptr);
}

// The run on a thread whose stack has a known size.
void *nested_run(void *vm)
{
    ((Vm *)vm)->run();
    return nullptr;
}

void die_nesting(Vm &vm, size_t stack)
{
    file_close(dcb_file);
    dcb_file = nullptr;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, nested_run, &vm), 0);
    pthread_join(thread, nullptr);
}

TEST_F(Vm, CallsNestedUntilTheStackRunsOutEndWithAFatalError)
{
    // Deeper than any stack holds; 65536 ids would run out first otherwise.
    ASSERT_TRUE(load_asm(nesting_program(1000000)));
    for (size_t stack : {size_t(4) << 20, size_t(8) << 20}) {
        SCOPED_TRACE(stack);
        EXPECT_EXIT(die_nesting(*this, stack), ::testing::ExitedWithCode(0),
                    "^ERROR: Runtime error in REC\\([0-9]+\\) - Calls nested too deep\n$");
    }
}

TEST_F(Vm, CalledProcessIsTheYoungestChild)
{
    ASSERT_TRUE(load_asm(R"(
.proc CHILD
    GET_LOCAL father
    SYSPROC LOG
    PUSH 100
    FRAME
    END
.end
.proc MAIN
    PROCESS CHILD
    PROCESS CHILD
    GET_LOCAL son
    SYSPROC LOG
    GET_LOCAL id
    SYSPROC LOG
    END
.end
)"));
    run();
    EXPECT_EQ(logged, (ints{MAIN_ID, MAIN_ID, CHILD_ID + 1, MAIN_ID}));
}

// ---- exit handlers ----

TEST_F(Vm, ExitHandlerRunsDeadAfterEndAndAfterKill)
{
    ASSERT_TRUE(load_asm(R"(
.proc CHILD
    .exit bye
loop:
    PUSH 100
    FRAME
    JUMP loop
bye:
    GET_LOCAL reserved.status
    SYSPROC LOG
    PUSH 2
    SYSPROC LOG
    END
.end
.proc MAIN
    .exit bye
    .private INT child
    PRIVATE child
    PROCESS CHILD
    GET_LOCAL son
    LETNP
    GET_PRIVATE child
    PUSH 1
    SYSPROC SET_STATUS
    PUSH 100
    FRAME
    END
bye:
    GET_LOCAL reserved.status
    SYSPROC LOG
    PUSH 1
    SYSPROC LOG
    END
.end
)"));
    run();
    // Frame 1: the killed child runs its handler (dead), then MAIN ends into its own.
    EXPECT_EQ(logged, (ints{0, 2, 0, 1}));
    EXPECT_EQ(first_instance, nullptr);
}

TEST_F(Vm, ExitHandlerMayFrameAndIsSetAtRunTime)
{
    ASSERT_TRUE(load_asm(R"(
.proc MAIN
    MN_EXITHNDLR bye
    MN_ERRHNDLR bye
    PUSH 100
    FRAME
    END
bye:
    SYSCALL FRAMES
    SYSPROC LOG
    PUSH 100
    FRAME
    SYSCALL FRAMES
    SYSPROC LOG
    GET_LOCAL reserved.status
    SYSPROC LOG
    END
.end
)"));
    run();
    EXPECT_EQ(logged, (ints{1, 2, 0}));
}

TEST_F(Vm, KilledProcessWithoutHandlerIsDestroyedBeforeItsNextInstruction)
{
    ASSERT_TRUE(load_asm(R"(
.proc MAIN
    GET_LOCAL id
    PUSH 1
    SYSPROC SET_STATUS
    PUSH 1
    SYSPROC LOG
    END
.end
)"));
    run();
    EXPECT_TRUE(logged.empty());
    EXPECT_EQ(first_instance, nullptr);
}

// ---- CLONE and local subroutines ----

TEST_F(Vm, CloneResumesAfterTheInstructionAsYoungestChild)
{
    ASSERT_TRUE(load_asm(R"(
.global INT shared = 5
.proc MAIN
    .private INT mine = 9
    CLONE parent
    PUSH 1
    SYSPROC LOG
    GET_LOCAL id
    SYSPROC LOG
    GET_LOCAL father
    SYSPROC LOG
    GET_PRIVATE mine
    SYSPROC LOG
    END
parent:
    PUSH 2
    SYSPROC LOG
    GET_LOCAL son
    SYSPROC LOG
    END
.end
)"));
    run();
    EXPECT_EQ(logged, (ints{2, CHILD_ID, 1, CHILD_ID, MAIN_ID, 9}));
}

TEST_F(Vm, LocalSubroutinesReturnAfterTheirCall)
{
    ASSERT_TRUE(load_asm(R"(
.proc MAIN
    PUSH 1
    SYSPROC LOG
    MN_NCALL sub
    PUSH 3
    SYSPROC LOG
    MN_NCALL sub2
    PUSH 6
    SYSPROC LOG
    END
sub:
    PUSH 2
    SYSPROC LOG
    END
sub2:
    MN_NCALL sub
    PUSH 4
    SYSPROC LOG
    RETURN
.end
)"));
    run();
    EXPECT_EQ(logged, (ints{1, 2, 3, 2, 4, 6}));
}

// A subroutine may return to the closing END behind the code (its word is
// one of the procedure's instruction starts); the process then ends.
TEST_F(Vm, SubroutineReturnsToTheClosingEnd)
{
    ASSERT_TRUE(load_asm(R"(
.proc MAIN
    PUSH 1
    SYSPROC LOG
    MN_NCALL sub
    END
sub:
    POP
    PUSH 2
    SYSPROC LOG
    PUSH 15
    RETURN
.end
)"));
    ASSERT_EQ(procs[0].code_size, 15 * 4);
    run();
    EXPECT_EQ(logged, (ints{1, 2}));
}

// ---- jumps and switches ----

TEST_F(Vm, JumpsAndSwitches)
{
    ASSERT_TRUE(load_asm(R"(
.proc MAIN
    PUSH 0
    JFALSE a
    PUSH 99
    SYSPROC LOG
a:  PUSH 5
    JTRUE b
    PUSH 99
    SYSPROC LOG
b:  PUSH 0
    JTFALSE c
    PUSH 99
    SYSPROC LOG
c:  SYSPROC LOG         ; JTFALSE kept the 0
    PUSH 6
    JTTRUE d
    PUSH 99
    SYSPROC LOG
d:  SYSPROC LOG
    PUSH 0
    JTRUE e
    PUSH 1
    JFALSE e
    PUSH 0x8000
    SWITCH
    PUSH 0x7FFF
    CASE
    JNOCASE f
    PUSH 99
    SYSPROC LOG
f:  PUSH 0x8000
    CASE
    JNOCASE g
    PUSH 2
    SYSPROC LOG
g:  PUSH 1
    SWITCH
    PUSH -1
    PUSH 1
    CASE_R
    JNOCASE e
    PUSH 3
    SYSPROC LOG
e:  END
.end
)"));
    run();
    EXPECT_EQ(logged, (ints{0, 6, 2, 3}));
}

// ---- the console hold ----

TEST_F(Vm, DebugHoldsAtTheNextLineMarkerWhileTheConsoleIsShown)
{
    dcbb_program p = assemble(R"(
.source "game.prg"
.proc MAIN
    PUSH 1
    SYSPROC LOG
    DEBUG
    PUSH 2
    SYSPROC LOG
    .line 0 1
    SYSCALL FRAMES
    SYSPROC LOG
    END
.end
)");
    ASSERT_TRUE(dir.write("game.prg", "one\n"));
    ASSERT_TRUE(load(p));
    run();
    // Three hook calls while held (the console "closes" at the third).
    EXPECT_EQ(vmt::held, 3);
    EXPECT_EQ(logged, (ints{1, 2, 3}));
    EXPECT_EQ(trace_sentence, (int32_t)qnl_line_encode(dcb.data.Version, 0, 1));
}

TEST_F(Vm, StepRequestOpensTheConsoleAtTheNextLineAndSkipsCalls)
{
    ASSERT_TRUE(load_asm(R"(
.proc CHILD
    .line 0 7
    PUSH 8
    SYSPROC LOG
    END
.end
.proc MAIN
    PROCESS CHILD
    .line 0 2
    PUSH 1
    SYSPROC LOG
    END
.end
)"));
    debugger_step = 1;
    run();
    // The child's marker passed while the step was suspended; MAIN's opened the console.
    EXPECT_EQ(debugger_step, 0);
    EXPECT_EQ(vmt::held, 3);
    EXPECT_EQ(vmt::held_at, (int32_t)qnl_line_encode(dcb.data.Version, 0, 2));
    EXPECT_EQ(logged, (ints{8, 1}));
}

TEST_F(Vm, ShownConsoleWithoutHandlerHooksDoesNotHold)
{
    ASSERT_TRUE(load(assemble(".proc MAIN\n    .line 0 1\n    PUSH 4\n    SYSPROC LOG\n    END\n.end\n")));
    handler_hook_list.count = 0; // nothing could close the console
    debugger_show_console = 1;
    run();
    EXPECT_EQ(logged, (ints{4}));
    EXPECT_EQ(debugger_show_console, 0);
}

TEST_F(Vm, TraceAtDebugLevelTwo)
{
    ASSERT_TRUE(load(assemble(".proc MAIN\n    PUSH 42\n    POP\n    CALL MAIN2\n    END\n.end\n"
                              ".proc MAIN2\n    PUSH 1\n    RETURN\n.end\n")));
    debug = 2;
    testing::internal::CaptureStdout();
    run();
    std::string out = testing::internal::GetCapturedStdout();
    debug = 0;
    EXPECT_NE(out.find("\n>>> Instance:MAIN ProcID:65536 StackUsed:0/4096\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[   0] 00000084 0000002A          PUSH                42\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("[   2] 00000005                   POP                 \n"), std::string::npos) << out;
    EXPECT_NE(out.find("[   3] 00000089 00000001          CALL                MAIN2 (1)\n"),
              std::string::npos)
        << out;
}

// A traced line marker prints its source line as it was read.
TEST_F(Vm, TraceAtDebugLevelOnePrintsTheSourceLine)
{
    ASSERT_TRUE(dir.write("game.prg", "first\r\n\n   third line \t\r\n"));
    ASSERT_TRUE(load(assemble(".source \"game.prg\"\n.proc MAIN\n    .line 0 3\n    PUSH 1\n    POP\n"
                              "    .line 0 4\n    END\n.end\n")));
    debug = 1;
    testing::internal::CaptureStdout();
    run();
    std::string out = testing::internal::GetCapturedStdout();
    debug = 0;
    EXPECT_NE(out.find("game.prg:3          third line\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("game.prg:4"), std::string::npos) << "past the last line" << out;
}

} // namespace

namespace
{

int slice_calls = 0;
std::vector<int32_t> slice_counts; // the counter when each slice ended
void count_slice(void)
{
    slice_calls++;
    slice_counts.push_back(vmt::Vm::global("N"));
}

TEST_F(Vm, LongLoopsEndASliceEveryFixedNumberOfJumpsAndGoOnWhereTheyWere)
{
    ASSERT_TRUE(load_asm(R"(
.global INT n
.proc MAIN
loop:
    GLOBAL n
    GET_GLOBAL n
    PUSH 1
    ADD
    LETNP
    GET_GLOBAL n
    PUSH 100000
    LT
    JTRUE loop
    GET_GLOBAL n
    SYSPROC LOG
    END
.end
)"));
    slice_calls = 0;
    slice_counts.clear();
    vm_slice_left = VM_SLICE_JUMPS;
    vm_slice_hook = count_slice;
    run();
    vm_slice_hook = nullptr;
    EXPECT_EQ(logged, (ints{100000}));
    EXPECT_EQ(slice_calls, 100000 / VM_SLICE_JUMPS);
    for (size_t k = 0; k < slice_counts.size(); k++)
        EXPECT_EQ(slice_counts[k], (int32_t)(k + 1) * VM_SLICE_JUMPS);
}

} // namespace

namespace
{

int fused_slices = 0;
void count_fused_slice(void)
{
    fused_slices++;
}

// Forward jumps (taken or not) leave the slice alone: one slice end per
// VM_SLICE_JUMPS turns of a loop with three forward jumps in each turn.
TEST_F(Vm, OnlyBackwardJumpsCountTowardsASlice)
{
    ASSERT_TRUE(load_asm(R"(
.proc MAIN
    .private INT n
loop:
    JUMP a
a:
    PRIVATE n
    INC 1
    POP
    GET_PRIVATE n
    PUSH 0
    LT
    JTRUE never
    GET_PRIVATE n
    PUSH 0
    GT
    JFALSE never
    GET_PRIVATE n
    PUSH 40000
    LT
    JTRUE loop
    GET_PRIVATE n
    SYSPROC LOG
never:
    END
.end
)"));
    fused_slices = 0;
    vm_slice_left = VM_SLICE_JUMPS;
    vm_slice_hook = count_fused_slice;
    run();
    vm_slice_hook = nullptr;
    EXPECT_EQ(logged, (ints{40000}));
    EXPECT_EQ(fused_slices, 39999 / VM_SLICE_JUMPS);
}

// A loop whose only way back is CLONE's jump: it ends its slices as well
// (100 turns, the first slice ending after 10 of them).
TEST_F(Vm, LoopsBackThroughCloneEndSlicesToo)
{
    ASSERT_TRUE(load_asm(R"(
.proc MAIN
    .private INT n
loop:
    PRIVATE n
    INC 1
    POP
    GET_PRIVATE n
    PUSH 100
    GT
    JTRUE out
    CLONE loop
    END
out:
    GET_PRIVATE n
    SYSPROC LOG
    END
.end
)"));
    fused_slices = 0;
    vm_slice_left = 10;
    vm_slice_hook = count_fused_slice;
    run();
    vm_slice_hook = nullptr;
    vm_slice_left = VM_SLICE_JUMPS;
    EXPECT_EQ(logged, (ints{101}));
    EXPECT_EQ(fused_slices, 1);
}

// The same loop on a private, where the compare and the jump run as one
// fused instruction: it ends its slices just as often.
TEST_F(Vm, FusedCompareAndJumpLoopsEndSlicesToo)
{
    ASSERT_TRUE(load_asm(R"(
.proc MAIN
    .private INT n
loop:
    PRIVATE n
    INC 1
    POP
    GET_PRIVATE n
    PUSH 100000
    LT
    JTRUE loop
    GET_PRIVATE n
    SYSPROC LOG
    END
.end
)"));
    fused_slices = 0;
    vm_slice_left = VM_SLICE_JUMPS;
    vm_slice_hook = count_fused_slice;
    run();
    vm_slice_hook = nullptr;
    EXPECT_EQ(logged, (ints{100000}));
    EXPECT_EQ(fused_slices, 100000 / VM_SLICE_JUMPS);
}

} // namespace
