// The interpreter and the work budget: system function calls count towards
// it and look at the clock, a stop from the budget ends the run after the
// call, and an exit handler that ends again and again still ends its slices.
#include "tests/unit/vm_fixture.h"

#include "runtime/host_services.h"
#include "runtime/work.h"

namespace
{

using vmt::logged;
using vmt::Vm;

int looks = 0;
bool stop = false;

bool fake_pause(void)
{
    looks++;
    return stop;
}

int slices = 0;

void count_slice(void)
{
    if (++slices >= 3) must_exit = 1;
}

struct VmWork : Vm {
    void SetUp() override
    {
        Vm::SetUp();
        looks = 0;
        stop = false;
        slices = 0;
        work_left = WORK_UNITS;
        vm_calls_left = VM_CALL_BATCH;
        vm_processes_left = VM_PROCESS_BATCH;
        host_services.work_pause = fake_pause;
    }
    void TearDown() override
    {
        host_services.work_pause = host_services_defaults().work_pause;
        vm_slice_hook = nullptr;
        Vm::TearDown();
    }
};

// A loop of n calls of LOG in the given form, then LOG 99.
std::string call_loop(const char *form, int n)
{
    return std::string(R"(
.global INT i
.proc MAIN
loop:
    GET_GLOBAL i
)") + (std::string(form) == "SYSCALL" ? "    SYSCALL LOG\n    POP\n" : "    SYSPROC LOG\n") +
           R"(    GLOBAL i
    GET_GLOBAL i
    PUSH 1
    ADD
    LETNP
    GET_GLOBAL i
    PUSH )" +
           std::to_string(n) +
           R"(
    LT
    JTRUE loop
    PUSH 99
    SYSPROC LOG
.end
)";
}

TEST_F(VmWork, SystemCallsLookAtTheClock)
{
    // Each call counts its units: at least one look in every so many calls,
    // whatever the processor's ticks say.
    const int calls = 20000;
    const int least = calls * VM_CALL_UNITS / WORK_UNITS - 1;
    for (const char *form : {"SYSCALL", "SYSPROC"}) {
        SCOPED_TRACE(form);
        ASSERT_TRUE(load_asm(call_loop(form, calls)));
        run();
        EXPECT_EQ(logged.size(), (size_t)calls + 1);
        EXPECT_GE(looks, least);
        TearDown();
        SetUp();
    }
}

TEST_F(VmWork, StopFromTheBudgetEndsTheRunAfterTheCall)
{
    for (const char *form : {"SYSCALL", "SYSPROC"}) {
        SCOPED_TRACE(form);
        stop = true;
        ASSERT_TRUE(load_asm(call_loop(form, 20000)));
        run();
        EXPECT_EQ(looks, 1);
        ASSERT_FALSE(logged.empty());
        // Stopped at the first batch end at the latest; LOG 99 never ran.
        EXPECT_LE(logged.size(), (size_t)VM_CALL_BATCH);
        EXPECT_NE(logged.back(), 99);
        TearDown();
        SetUp();
    }
}

// A loop that makes n processes in the given way (PROCESS, CALL or CLONE);
// each made one adds 1 to made and ends; i counts the turns.
std::string making_loop(const std::string &form, int n)
{
    std::string make = form == "CLONE"  ? "    CLONE more\n    JUMP counted\n"
                       : form == "CALL" ? "    CALL WORKER\n    POP\n    JUMP more\n"
                                        : "    PROCESS WORKER\n    JUMP more\n";
    return R"(
.global INT i
.global INT made
.proc MAIN
loop:
)" + make + R"(counted:
    GLOBAL made
    GET_GLOBAL made
    PUSH 1
    ADD
    LETNP
    END
more:
    GLOBAL i
    GET_GLOBAL i
    PUSH 1
    ADD
    LETNP
    GET_GLOBAL i
    PUSH )" +
           std::to_string(n) + R"(
    LT
    JTRUE loop
.end
.proc WORKER
    GLOBAL made
    GET_GLOBAL made
    PUSH 1
    ADD
    LETNP
    END
.end
)";
}

TEST_F(VmWork, MakingProcessesLooksAtTheClock)
{
    // Each process made counts its units: a loop of them with no other call
    // looks at the clock, and a stop ends it within a batch.
    const int n = 5000;
    for (const char *form : {"PROCESS", "CALL", "CLONE"}) {
        SCOPED_TRACE(form);
        ASSERT_TRUE(load_asm(making_loop(form, n)));
        run();
        EXPECT_EQ(global("I"), n);
        EXPECT_EQ(global("MADE"), n);
        EXPECT_GE(looks, n * VM_PROCESS_UNITS / WORK_UNITS - 1);
        TearDown();
        SetUp();

        ASSERT_TRUE(load_asm(making_loop(form, n)));
        stop = true;
        work_left = VM_PROCESS_BATCH * VM_PROCESS_UNITS; // spent at the first batch's count
        run();
        EXPECT_EQ(looks, 1);
        EXPECT_LE(global("I"), VM_PROCESS_BATCH);
        TearDown();
        SetUp();
    }
}

// A recursion of n CALLs that logs 1 at its bottom: nothing returns before.
std::string recursion(int n)
{
    return R"(
.proc DOWN
    .param INT n
    GET_PRIVATE n
    JFALSE bottom
    GET_PRIVATE n
    PUSH 1
    SUB
    CALL DOWN
    RETURN
bottom:
    PUSH 1
    SYSPROC LOG
    PUSH 0
    RETURN
.end
.proc MAIN
    PUSH )" + std::to_string(n) +
           R"(
    CALL DOWN
    POP
    END
.end
)";
}

size_t logged_at_first_look = SIZE_MAX;

bool first_look_pause(void)
{
    if (!looks++) logged_at_first_look = logged.size();
    return false;
}

TEST_F(VmWork, CallRecursionLooksAtTheClockOnItsWayDown)
{
    // The budget is spent at the first batch's count: the look comes before
    // the bottom is reached, not when the calls return.
    host_services.work_pause = first_look_pause;
    logged_at_first_look = SIZE_MAX;
    ASSERT_TRUE(load_asm(recursion(4 * VM_PROCESS_BATCH)));
    work_left = VM_PROCESS_BATCH * VM_PROCESS_UNITS;
    run();
    EXPECT_EQ(logged, (std::vector<int32_t>{1}));
    EXPECT_GE(looks, 1);
    EXPECT_EQ(logged_at_first_look, 0u);
}

// The handler sets the process running again and ends: it starts over at
// once, with no jump in between. The run still ends its slices.
TEST_F(VmWork, ExitHandlerStartingOverEndsItsSlices)
{
    vm_slice_hook = count_slice;
    ASSERT_TRUE(load_asm(R"(
.proc MAIN
    MN_EXITHNDLR handler
    END
handler:
    LOCAL reserved.status
    PUSH 2
    LETNP
    END
.end
)"));
    run();
    EXPECT_EQ(slices, 3);
}

} // namespace
