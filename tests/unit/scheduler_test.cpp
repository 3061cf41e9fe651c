// The scheduler: passes in priority order, frame percentages, the frame
// close, handler hooks, the exit request; the runtime's entry and exit.
#include "tests/unit/vm_fixture.h"

#include <map>

namespace
{

using vmt::logged;
using vmt::Vm;
using ints = std::vector<int32_t>;

TEST_F(Vm, ProgramThatEndsAtOnceCallsNoHook)
{
    ASSERT_TRUE(load_asm(".import \"mod_hooks\"\n.proc MAIN\n    END\n.end\n"));
    exit_value = 0;
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(vmt::hook_order.empty());
    EXPECT_EQ(first_instance, nullptr);
}

TEST_F(Vm, HandlerHooksRunInDescendingPriorityEveryFrame)
{
    ASSERT_TRUE(load_asm(R"(
.import "mod_hooks"
.proc MAIN
    PUSH 100
    FRAME
    SYSCALL COMPLETED
    SYSPROC LOG
    PUSH 100
    FRAME
    END
.end
)"));
    run();
    EXPECT_EQ(vmt::hook_order, (std::vector<int>{9500, 5000, 100, 9500, 5000, 100}));
    EXPECT_EQ(logged, (ints{0})); // frame_completed is 0 while processes run
    EXPECT_EQ(frame_completed, 1);
}

// P(tag, prio): sets its priority, then logs its tag in three frames.
const char *const tagged = R"(
.proc P
    .param INT tag
    .param INT prio
    .private INT n
    LOCAL priority
    GET_PRIVATE prio
    LETNP
loop:
    GET_PRIVATE tag
    SYSPROC LOG
    PUSH 100
    FRAME
    PRIVATE n
    INC 1
    PTR
    PUSH 3
    LT
    JTRUE loop
    END
.end
)";

TEST_F(Vm, HigherPriorityFirstThenNewestFirst)
{
    ASSERT_TRUE(load_asm(std::string(tagged) + R"(
.proc MAIN
    PUSH 1
    PUSH 0
    PROCESS P
    PUSH 2
    PUSH 10
    PROCESS P
    PUSH 3
    PUSH 0
    PROCESS P
    END
.end
)"));
    run();
    // Frame 0 inside the PROCESS calls; from frame 1 on the priority 10 first,
    // then the others newest first.
    EXPECT_EQ(logged, (ints{1, 2, 3, 2, 3, 1, 2, 3, 1}));
}

// K kills its older brother, the next one in the walk, and makes a new
// process in the same pass: the killed one ends unseen, the new one runs its
// first frame inside the call and then waits for the next frame.
TEST_F(Vm, AProcessKilledAndOneMadeMidWalk)
{
    ASSERT_TRUE(load_asm(R"(
.proc W
    .param INT tag
    .private INT n
loop:
    GET_PRIVATE tag
    SYSPROC LOG
    PUSH 100
    FRAME
    PRIVATE n
    INC 1
    PTR
    PUSH 3
    LT
    JTRUE loop
    END
.end
.proc K
    PUSH 9
    SYSPROC LOG
    PUSH 100
    FRAME
    PUSH 9
    SYSPROC LOG
    GET_LOCAL bigbro
    PUSH 1
    SYSPROC SET_STATUS
    PUSH 3
    PROCESS W
    PUSH 100
    FRAME
    PUSH 9
    SYSPROC LOG
    END
.end
.proc MAIN
    PUSH 1
    PROCESS W
    PUSH 2
    PROCESS W
    PROCESS K
    END
.end
)"));
    run();
    EXPECT_EQ(logged, (ints{1, 2, 9, 9, 3, 1, 3, 9, 1, 3}));
    EXPECT_EQ(first_instance, nullptr);
}

TEST_F(Vm, PriorityChangeCountsFromTheNextFrameAndIsClamped)
{
    ASSERT_TRUE(load_asm(R"(
.proc A
    PUSH 100
    FRAME
    PUSH 1
    SYSPROC LOG
    LOCAL priority          ; during frame 1
    PUSH 40000
    LETNP
    PUSH 100
    FRAME
    PUSH 1
    SYSPROC LOG
    GET_LOCAL priority
    SYSPROC LOG
    GET_LOCAL reserved.saved_priority
    SYSPROC LOG
    END
.end
.proc B
    PUSH 100
    FRAME
    PUSH 2
    SYSPROC LOG
    PUSH 100
    FRAME
    PUSH 2
    SYSPROC LOG
    END
.end
.proc MAIN
    PROCESS A
    PROCESS B
    END
.end
)"));
    run();
    EXPECT_EQ(logged, (ints{2, 1, 1, 32767, 32767, 2}));
}

TEST_F(Vm, FramePercentagesBelowAndAbove100)
{
    ASSERT_TRUE(load_asm(R"(
.proc QUARTER
loop:
    SYSCALL FRAMES
    PUSH 100
    ADD
    SYSPROC LOG
    PUSH 25
    FRAME
    JUMP loop
.end
.proc DOUBLE
loop:
    SYSCALL FRAMES
    PUSH 200
    ADD
    SYSPROC LOG
    PUSH 200
    FRAME
    JUMP loop
.end
.proc MAIN
    PROCESS QUARTER
    PROCESS DOUBLE
    END
.end
)"));
    vmt::exit_after = 4;
    run();
    std::map<int32_t, int> runs;
    for (int32_t v : logged)
        runs[v]++;
    // Four runs per frame at 25 %; at 200 % every other frame.
    EXPECT_EQ(runs, (std::map<int32_t, int>{{100, 4}, {101, 4}, {102, 4}, {103, 4}, {200, 1}, {202, 1}}));
}

TEST_F(Vm, SleepingProcessKeepsItsFramePercentage)
{
    ASSERT_TRUE(load_asm(R"(
.proc S
    GET_LOCAL id
    PUSH 3
    SYSPROC SET_STATUS      ; asleep, it goes on to its FRAME
    PUSH 1
    SYSPROC LOG
    PUSH 50
    FRAME
    PUSH 2
    SYSPROC LOG
    END
.end
.proc MAIN
    .private INT s
    .private INT n
    PROCESS S
    PRIVATE s
    GET_LOCAL son
    LETNP
loop:
    PUSH 100
    FRAME
    PRIVATE n
    INC 1
    PTR
    PUSH 3
    LT
    JTRUE loop
    GET_PRIVATE s
    GET_REMOTE reserved.frame_percent
    SYSPROC LOG
    GET_PRIVATE s
    PUSH 2
    SYSPROC SET_STATUS
    PUSH 100
    FRAME
    END
.end
)"));
    run();
    EXPECT_EQ(logged, (ints{1, 50, 2}));
}

TEST_F(Vm, ExitRequestEndsTheRunEvenWhenEveryProcessSleeps)
{
    ASSERT_TRUE(load_asm(R"(
.proc MAIN
    GET_LOCAL id
    PUSH 3
    SYSPROC SET_STATUS
    PUSH 100
    FRAME
    END
.end
)"));
    vmt::exit_after = 3;
    exit_value = 5;
    EXPECT_EQ(run(), 5);
    EXPECT_EQ(vmt::frames, 3);
    ASSERT_NE(first_instance, nullptr);
    EXPECT_EQ(instance_local(first_instance, LOC_STATUS), STATUS_SLEEPING);
}

TEST_F(Vm, NoHookAndNoProcessThatCanRunEndsTheRun)
{
    // Nothing could ever wake MAIN: the scheduler returns instead of spinning.
    ASSERT_TRUE(load(assemble(".proc MAIN\n    GET_LOCAL id\n    PUSH 4\n    SYSPROC SET_STATUS\n"
                              "    PUSH 100\n    FRAME\n    END\n.end\n")));
    handler_hook_list.count = 0;
    exit_value = 3;
    EXPECT_EQ(run(), 3);
    ASSERT_NE(first_instance, nullptr);
    EXPECT_EQ(instance_local(first_instance, LOC_STATUS), STATUS_FROZEN);
}

TEST_F(Vm, ExitRequestStopsBeforeTheNextInstruction)
{
    ASSERT_TRUE(load_asm(R"(
.proc OTHER
    PUSH 2
    SYSPROC LOG
    END
.end
.proc MAIN
    PUSH 100
    FRAME
    SYSPROC EXIT_NOW
    PUSH 1
    SYSPROC LOG
    PROCESS OTHER
    END
.end
)"));
    run();
    EXPECT_TRUE(logged.empty());
    EXPECT_NE(first_instance, nullptr); // stopped, not ended
}

TEST_F(Vm, ExecutionHooksAndDeadProcesses)
{
    ASSERT_TRUE(load_asm(R"(
.import "mod_exec"
.proc MAIN
    .exit bye
    END
bye:
    PUSH 100
    FRAME
    END
.end
)"));
    run();
    // Frame 1 runs the dead process without the process-execution hook.
    EXPECT_EQ(vmt::exec_calls, 1);
    EXPECT_EQ(vmt::pre_calls, 2);
    EXPECT_EQ(vmt::post_calls, 1); // only the run that left it alive
}

TEST_F(Vm, FrameCloseSavesStatusesAndTakesOneHundred)
{
    ASSERT_TRUE(load_asm(R"(
.proc MAIN
    GET_LOCAL id
    PUSH 4
    SYSPROC SET_STATUS
    PUSH 150
    FRAME
    END
.end
)"));
    vmt::exit_after = 1;
    run();
    ASSERT_NE(first_instance, nullptr);
    // Frozen: the frame percentage stays; the saved status follows the status.
    EXPECT_EQ(instance_local(first_instance, LOC_FRAME_PERCENT), 150);
    EXPECT_EQ(instance_local(first_instance, LOC_SAVED_STATUS), STATUS_FROZEN);
    instance_local(first_instance, LOC_STATUS) = STATUS_RUNNING;
    instance_frame_close();
    EXPECT_EQ(instance_local(first_instance, LOC_FRAME_PERCENT), 50);
    EXPECT_EQ(instance_local(first_instance, LOC_SAVED_STATUS), STATUS_RUNNING);
}

// A pass that passes over processes before it runs one leaves them as the
// frame's close has not yet touched them: R runs a second time each frame
// after W (running, its percentage at 100) and V (asleep) were passed over.
TEST_F(Vm, ARunLaterInAPassSeesTheOthersUnclosed)
{
    ASSERT_TRUE(load_asm(R"(
.global INT w
.global INT v
.proc R
loop:
    PUSH 50
    FRAME
    GET_GLOBAL w
    GET_REMOTE reserved.frame_percent
    SYSPROC LOG
    GET_GLOBAL v
    GET_REMOTE reserved.saved_status
    SYSPROC LOG
    JUMP loop
.end
.proc W
loop:
    PUSH 100
    FRAME
    JUMP loop
.end
.proc V
    GET_LOCAL id
    PUSH 3
    SYSPROC SET_STATUS
    PUSH 100
    FRAME
    END
.end
.proc MAIN
    PROCESS R
    PROCESS V
    GLOBAL v
    GET_LOCAL son
    LETNP
    PROCESS W
    GLOBAL w
    GET_LOCAL son
    LETNP
    END
.end
)"));
    vmt::exit_after = 3;
    run();
    // V's status is saved at the first close only (until then 0).
    EXPECT_EQ(logged, (ints{100, 0, 100, 3, 100, 3, 100, 3, 100, 3}));
}

TEST_F(Vm, EntryStoresArgumentsAndTheSystemId)
{
    ASSERT_TRUE(load_asm(".proc MAIN\n    END\n.end\n"));
    std::vector<std::string> texts;
    for (int i = 0; i < 40; i++)
        texts.push_back("arg" + std::to_string(i));
    std::vector<char *> argv;
    for (std::string &t : texts)
        argv.push_back(t.data());
    unsetenv("OS_ID");
    qnlrtm_entry((int)argv.size(), argv.data());
    int32_t *g = (int32_t *)globaldata;
    EXPECT_EQ(g[0], 40);
    for (int i = 0; i < 32; i++) {
        EXPECT_EQ(std::string(string_get(g[1 + i])), texts[i]);
        EXPECT_EQ(string_uct[g[1 + i]], 1u);
    }
    EXPECT_EQ(g[33], 0);
    EXPECT_EQ(g[34], 1);
    setenv("OS_ID", "7", 1);
    qnlrtm_entry(0, nullptr);
    unsetenv("OS_ID");
    EXPECT_EQ(g[0], 0);
    EXPECT_EQ(g[34], 7);
}

TEST_F(Vm, ExitRunsTheFinalisersInOrder)
{
    ASSERT_TRUE(load_asm(".import \"mod_exec\"\n.import \"mod_fin\"\n.proc MAIN\n    END\n.end\n"));
    run();
    qnlrtm_exit(0);
    EXPECT_EQ(vmt::hook_order, (std::vector<int>{1, 2}));
}

} // namespace
