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
