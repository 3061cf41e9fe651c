// Straight code counts: a procedure's weight is its longest pass between
// counted points, and making, resuming or looping a process of it counts
// that weight, so a chain of calls, a loop or the scheduler's runs through
// long straight code look at the clock as often as short code does.
#include "tests/unit/vm_fixture.h"

#include "runtime/host_services.h"
#include "runtime/vm_weight.h"
#include "runtime/work.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace
{

using vmt::Vm;

std::string nops(uint32_t n)
{
    std::string s;
    for (uint32_t i = 0; i < n; i++)
        s += "    NOP\n";
    return s;
}

// Where the program stood (the global "at") at each look at the clock.
std::vector<int32_t> at_looks;
int32_t *at = nullptr;

bool record_pause(void)
{
    at_looks.push_back(*at);
    return false;
}
void record_slice(void)
{
    record_pause();
}

struct VmWeight : Vm {
    void SetUp() override
    {
        Vm::SetUp();
        at_looks.clear();
        at = nullptr;
        work_left = WORK_UNITS;
        vm_slice_left = VM_SLICE_JUMPS;
        vm_calls_left = VM_CALL_BATCH;
        vm_processes_left = VM_PROCESS_BATCH - 1;
        host_services.work_pause = record_pause;
        vm_slice_hook = record_slice;
    }
    void TearDown() override
    {
        host_services.work_pause = host_services_defaults().work_pause;
        vm_slice_hook = nullptr;
        Vm::TearDown();
    }
    bool load_at(const std::string &text)
    {
        if (!load_asm(text)) return false;
        at = &global("AT");
        return true;
    }
    // The greatest step of "at" between two looks (from 0 at the start),
    // and the step after the last look (to its final value).
    static int32_t widest_gap(int32_t last)
    {
        int32_t prev = 0, widest = 0;
        for (int32_t a : at_looks) {
            widest = std::max(widest, a - prev);
            prev = a;
        }
        return std::max(widest, last - prev);
    }
};

constexpr uint32_t STEP = VM_WEIGHT_STEP;
// Instructions one look may pay for: a whole budget of processes, each worth
// a pass of weight 1, and the one pass whose count came last.
constexpr uint32_t budget_instructions = (uint32_t)(WORK_UNITS / VM_PROCESS_UNITS) * STEP;

TEST_F(VmWeight, ProceduresWeighTheirLongestPass)
{
    const std::string half = nops(2 * STEP - 40);
    struct row {
        const char *what;
        std::string body;
        int32_t weight;
    } rows[] = {
        {"short", "    PUSH 1\n    SYSPROC LOG\n", 1},
        {"straight", nops(5 * STEP - 16), 5},
        {"calls and system functions do not end a pass",
         half + "    PUSH 1\n    SYSPROC LOG\n    CALL SHORT\n    POP\n" + half, 4},
        {"a FRAME ends a pass", half + "    PUSH 100\n    FRAME\n" + half, 2},
        {"a backward JUMP ends a pass", "top:\n" + half + "    JUMP top\n" + half, 2},
        {"a backward branch not taken goes on", "top:\n" + half + "    PUSH 0\n    JTRUE top\n" + half, 4},
        {"a forward jump goes on at its target",
         "    JUMP over\n" + nops(16) + "over:\n" + half + "    PUSH 0\n    JFALSE more\n" + nops(16) +
             "more:\n" + half,
         4},
        {"a local call ends a pass", half + "    MN_NCALL sub\n" + half + "sub:\n    RETURN\n", 2},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(load_asm(".proc SHORT\n    PUSH 0\n    RETURN\n.end\n.proc LONG\n" + r.body +
                             "    END\n.end\n.proc MAIN\n    END\n.end\n"));
        EXPECT_EQ(procdef_get_by_name("SHORT")->weight, 1);
        EXPECT_EQ(procdef_get_by_name("MAIN")->weight, 1);
        EXPECT_EQ(procdef_get_by_name("LONG")->weight, r.weight);
        TearDown();
        SetUp();
    }
    // Past the greatest weight a pass ends its slice alone.
    EXPECT_EQ(vm_weight_of(0), 1);
    EXPECT_EQ(vm_weight_of((uint32_t)VM_WEIGHT_MAX * STEP + 1), VM_WEIGHT_MAX);
    EXPECT_EQ(vm_weight_of(UINT32_MAX), VM_WEIGHT_MAX);
}

// Adds 1 to the global at, then runs a long straight stretch.
const uint32_t stretch = 8 * STEP;
const std::string counted_stretch =
    "    GLOBAL at\n    GET_GLOBAL at\n    PUSH 1\n    ADD\n    LETNP\n" + nops(stretch);

// "at" below n, else on to done.
std::string while_below(int32_t n, const char *done)
{
    return "    GET_GLOBAL at\n    PUSH " + std::to_string(n) + "\n    LT\n    JFALSE " + done + "\n";
}

TEST_F(VmWeight, PassesThroughStraightCodeLookAtTheClock)
{
    // However the passes through a long stretch repeat, the passes between
    // two looks run no more than one budget's worth.
    struct row {
        const char *what;
        std::string text;
        int32_t passes;
    } rows[] = {
        {"a recursion of CALLs, each level through the stretch first", R"(
.proc DOWN
    .param INT n
)" + counted_stretch + R"(
    GET_PRIVATE n
    JFALSE bottom
    GET_PRIVATE n
    PUSH 1
    SUB
    CALL DOWN
bottom:
    PUSH 0
    RETURN
.end
.proc MAIN
    PUSH 299
    CALL DOWN
    POP
.end
)",
         300},
        // Its head not the first word.
        {"a loop",
         ".proc MAIN\n    PUSH 0\n    POP\ntop:\n" + counted_stretch + while_below(1000, "done") +
             "    JUMP top\ndone:\n    END\n.end\n",
         1000},
        {"the scheduler's runs of many processes, each up to its FRAME",
         ".proc WORKER\n" + counted_stretch + "    PUSH 100\n    FRAME\n" + counted_stretch +
             "    PUSH 100\n    FRAME\n" + counted_stretch + R"(.end
.proc MAIN
more:
    PROCESS WORKER
    GLOBAL made
    GET_GLOBAL made
    PUSH 1
    ADD
    LETNP
    GET_GLOBAL made
    PUSH 200
    LT
    JTRUE more
.end
)",
         600},
        // The handler sets the process running again and ends: it starts
        // over within one run.
        {"an exit handler that starts over",
         ".proc MAIN\n    MN_EXITHNDLR handler\n    END\nhandler:\n" + counted_stretch +
             while_below(1000, "done") +
             "    LOCAL reserved.status\n    PUSH 2\n    LETNP\ndone:\n    END\n.end\n",
         1000},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(load_at(".global INT at\n.global INT made\n" + r.text));
        run();
        EXPECT_EQ(*at, r.passes);
        EXPECT_GE(at_looks.size(), (size_t)r.passes * stretch / budget_instructions - 1);
        EXPECT_LE((uint64_t)widest_gap(r.passes) * stretch, budget_instructions + 2 * stretch);
        TearDown();
        SetUp();
    }
}

TEST_F(VmWeight, TracedStraightCodeLooksAtTheClock)
{
    // Tracing counts no weights: each traced instruction counts instead.
    constexpr uint32_t n = 5 * VM_SLICE_JUMPS;
    ASSERT_TRUE(load_at(".global INT at\n.proc MAIN\n" + nops(n) + "    END\n.end\n"));
    fflush(stdout);
    const int saved = dup(1), null = open("/dev/null", O_WRONLY);
    ASSERT_GE(saved, 0);
    ASSERT_GE(null, 0);
    dup2(null, 1);
    debug = 1;
    run();
    debug = 0;
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null);
    EXPECT_GE(at_looks.size(), (size_t)n / VM_SLICE_JUMPS - 1);
}

} // namespace
