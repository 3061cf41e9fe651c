// Processes that rest in a loop of FRAME: the scheduler steps them itself.
// Every case runs twice, once as is and once with an instance-execution hook
// imported (which makes the interpreter run every process), and both runs
// must leave the same trace: the locals of every process at each frame's
// end, the processes the execution hook saw, in order, and the time slices.
#include "tests/unit/vm_fixture.h"

#include <string>

namespace
{

using vmt::Vm;
using ints = std::vector<int32_t>;

struct TRACE {
    ints frames;         // per frame and process: id, percent, saved status, status, priority, bucket
    ints execs;          // the ids the execution hook was called with
    ints slices;         // the frame of each time slice's end
    ints logged;         // what the program logged (LOG)
    int frame = 0;       // frames closed
    int stop_after;      // frames to run
    int hooks_at = 0;    // the frame at whose end the run hooks below are added (0 none)
    size_t execs_at = 0; // execs then
    ints pre, pos;       // the ids those hooks were called with
};
TRACE trace;

void seen_pre(INSTANCE *i)
{
    trace.pre.push_back(instance_local(i, LOC_ID));
}
void seen_pos(INSTANCE *i)
{
    trace.pos.push_back(instance_local(i, LOC_ID));
}

void watch_frame(void)
{
    for (INSTANCE *i = first_instance; i; i = instance_next(i)) {
        const int32_t *l = (const int32_t *)instance_locdata(i);
        trace.frames.insert(trace.frames.end(),
                            {l[LOC_ID / 4], l[LOC_FRAME_PERCENT / 4], l[LOC_SAVED_STATUS / 4],
                             l[LOC_STATUS / 4], l[LOC_PRIORITY / 4], instance_last_priority(i)});
    }
    trace.frames.push_back(-1);
    if (++trace.frame == trace.hooks_at) {
        hook_list_add(instance_pre_execute_hook_list, seen_pre);
        hook_list_add(instance_pos_execute_hook_list, seen_pos);
        trace.execs_at = trace.execs.size();
    }
    if (trace.frame >= trace.stop_after) must_exit = 1;
}
void watch_exec(INSTANCE *i)
{
    trace.execs.push_back(instance_local(i, LOC_ID));
}
void watch_slice(void)
{
    trace.slices.push_back(trace.frame);
}
void nothing(INSTANCE *) {}
int32_t frame_number(INSTANCE *, int32_t *)
{
    return trace.frame;
}

FUNCTION_EXPORT watch_exports[] = {
    {"FRAME_NUMBER", "", 1, frame_number},
    {nullptr, nullptr, 0, nullptr},
};
HANDLER_HOOK watch_hooks[] = {{100, watch_frame}, {0, nullptr}};

DL_MODULE parked_modules[] = {
    mod_say_module,
    mod_rand_module,
    mod_sys_module,
    {.name = "mod_test", .functions_exports = vmt::test_exports},
    {.name = "mod_watch",
     .functions_exports = watch_exports,
     .process_exec_hook = watch_exec,
     .handler_hooks = watch_hooks},
    {.name = "mod_interpreted", .instance_pre_execute_hook = nothing},
    {.name = nullptr},
};

// W<k>: a little work in its first frame, then FRAME k for ever.
std::string idle_proc(int k)
{
    const std::string n = std::to_string(k);
    return ".proc W" + n + "\n    GET_LOCAL id\n    POP\n    PUSH 100\n    FRAME\nidle" + n + ":\n    PUSH " +
           n + "\n    FRAME\n    JUMP idle" + n + "\n.end\n";
}

// The end of MAIN: it rests too.
const char *const main_rests = "rest:\n    PUSH 100\n    FRAME\n    JUMP rest\n.end\n";

struct Parked : Vm {
    void SetUp() override
    {
        Vm::SetUp();
        dl_module_table = parked_modules;
        vm_slice_hook = watch_slice;
    }
    void TearDown() override
    {
        vm_slice_hook = nullptr;
        Vm::TearDown();
    }
    TRACE run_traced(const std::string &program, int frames, bool interpreted, int hooks_at = 0)
    {
        trace = TRACE{};
        trace.stop_after = frames;
        trace.hooks_at = hooks_at;
        vm_slice_left = VM_SLICE_JUMPS;
        const std::string imports = std::string(".import \"mod_watch\"\n.sysfunc FRAME_NUMBER 1 \"\"\n") +
                                    (interpreted ? ".import \"mod_interpreted\"\n" : "");
        if (!load_asm(imports + program)) return TRACE{};
        vmt::logged.clear();
        run();
        trace.logged = vmt::logged;
        instance_destroy_all(nullptr);
        instance_maxid = FIRST_INSTANCE_ID;
        sysproc_reset();
        return trace;
    }
    void expect_same_runs(const std::string &program, int frames)
    {
        TRACE quick = run_traced(program, frames, false);
        TRACE interpreted = run_traced(program, frames, true);
        ASSERT_EQ(quick.frame, frames);
        EXPECT_EQ(quick.frames, interpreted.frames);
        EXPECT_EQ(quick.execs, interpreted.execs);
        EXPECT_EQ(quick.slices, interpreted.slices);
        EXPECT_EQ(quick.logged, interpreted.logged);
    }
};

// Steps of 100, 50, 200 and 30; a caller released at its callee's first
// FRAME; a process put to sleep and woken, one moved to another priority,
// one killed, by MAIN, which then rests too. MAIN runs last in each pass and
// sees the others unclosed.
TEST_F(Parked, StepsAndChangesAsTheInterpreterDoesThem)
{
    std::string program = idle_proc(100) + idle_proc(50) + idle_proc(200) + idle_proc(30) + R"(
.global INT a
.global INT b
.global INT c
.proc MAIN
    PROCESS W100
    GLOBAL a
    GET_LOCAL son
    LETNP
    PROCESS W50
    GLOBAL b
    GET_LOCAL son
    LETNP
    PROCESS W200
    GLOBAL c
    GET_LOCAL son
    LETNP
    PROCESS W30
    CALL W100
    POP
wait:
    PUSH 100
    FRAME
    GET_GLOBAL a
    GET_REMOTE reserved.frame_percent
    SYSPROC LOG
    GET_GLOBAL b
    GET_REMOTE reserved.saved_status
    SYSPROC LOG
    SYSCALL FRAME_NUMBER
    PUSH 3
    EQ
    JFALSE not3
    GET_GLOBAL a
    PUSH 3
    SYSPROC SET_STATUS
not3:
    SYSCALL FRAME_NUMBER
    PUSH 5
    EQ
    JFALSE not5
    GET_GLOBAL a
    PUSH 2
    SYSPROC SET_STATUS
    GET_GLOBAL b
    REMOTE priority
    PUSH 7
    LETNP
not5:
    SYSCALL FRAME_NUMBER
    PUSH 7
    LT
    JTRUE wait
    GET_GLOBAL c
    PUSH 1
    SYSPROC SET_STATUS
)" + std::string(main_rests);
    expect_same_runs(program, 14);
}

// More processes than a time slice has jumps: slices end inside the passes.
TEST_F(Parked, TimeSlicesEndWhereTheyDid)
{
    const int n = VM_SLICE_JUMPS + VM_SLICE_JUMPS / 2;
    std::string program = idle_proc(100) + idle_proc(50) + R"(
.proc MAIN
    .private INT i
more:
    PROCESS W100
    PRIVATE i
    INC 1
    PTR
    PUSH )" + std::to_string(n) +
                          R"(
    LT
    JTRUE more
    PROCESS W50
)" + std::string(main_rests);
    expect_same_runs(program, 6);
}

// Only the plain loop is stepped: a FRAME of a value pushed otherwise, or a
// loop that does more, runs in the interpreter as before.
TEST_F(Parked, OtherLoopsRunAsBefore)
{
    std::string program = R"(
.global INT count
.proc V
    .private INT k
    PRIVATE k
    PUSH 100
    LETNP
loop:
    GET_PRIVATE k
    FRAME
    JUMP loop
.end
.proc C
loop:
    GLOBAL count
    INC 1
    POP
    PUSH 100
    FRAME
    JUMP loop
.end
.proc MAIN
    PROCESS V
    PROCESS C
)" + std::string(main_rests);
    TRACE quick = run_traced(program, 5, false);
    const int32_t counted = global("COUNT");
    TRACE interpreted = run_traced(program, 5, true);
    EXPECT_EQ(counted, 5);
    EXPECT_EQ(quick.frames, interpreted.frames);
    EXPECT_EQ(quick.execs, interpreted.execs);
}

// Instance-execution hooks added while the processes rest (a module's hook
// that comes later, say) see every run from the next frame on, the parked
// processes' too, as the process-execution hook does; the steps stay as
// they were.
TEST_F(Parked, RunHooksAddedDuringTheGameSeeEveryRun)
{
    const std::string program = idle_proc(100) + idle_proc(50) + R"(
.proc MAIN
    PROCESS W100
    PROCESS W100
    PROCESS W50
)" + std::string(main_rests);
    TRACE plain = run_traced(program, 8, false);
    TRACE hooked = run_traced(program, 8, false, 3);
    ASSERT_EQ(hooked.frame, 8);
    EXPECT_EQ(hooked.frames, plain.frames);
    EXPECT_EQ(hooked.execs, plain.execs);
    const ints after(hooked.execs.begin() + (long)hooked.execs_at, hooked.execs.end());
    // In each of the five frames after the third: MAIN and each W100 once,
    // W50 twice.
    EXPECT_EQ(after.size(), 25u);
    EXPECT_EQ(hooked.pre, after);
    EXPECT_EQ(hooked.pos, after);
}

} // namespace
