// Processes made by CALL and PROCESS are filed in the list of all instances
// and by type and priority only when something may look: the lists, ids and
// family links every system function, the scheduler and the teardown see
// are those of filing each process when it is made (as with a creation
// hook that files at once).
#include "tests/unit/vm_fixture.h"

#include <string>
#include <vector>

#include "platform/coroutine.h"
#include "runtime/host_services.h"
#include "runtime/instances_internal.h"

namespace
{

using ints = std::vector<int32_t>;
using vmt::logged;

constexpr int32_t MAIN_ID = 0x10000;

// The ids in the list of all instances (with each one's family locals,
// status and priority), in that list read back from its end, in each
// procedure's type chain and in the priority buckets from the highest down; then the
// count and bounds.
ints lists_now(void)
{
    ints out;
    for (INSTANCE *i = first_instance; i; i = instance_next(i))
        for (int off : {LOC_ID, LOC_FATHER, LOC_SON, LOC_BIGBRO, LOC_SMALLBRO, LOC_STATUS, LOC_PRIORITY})
            out.push_back(instance_local(i, off));
    out.push_back(-1);
    // The same list read from its end back (its hot records' back links),
    // given newest first.
    uint32_t last = first_instance ? first_instance->slot : 0;
    while (last && instance_hot[last].next)
        last = instance_hot[last].next;
    ints back;
    for (uint32_t s = last; s; s = instance_hot[s].prev)
        back.push_back(instance_local(instance_hot[s].instance, LOC_ID));
    out.insert(out.end(), back.rbegin(), back.rend());
    for (int32_t k = 0; k < procdef_count; k++) {
        out.push_back(-2);
        for (INSTANCE *i = hashed_by_type[procs[k].type & 0xFFFF]; i; i = i->next_by_type)
            if (i->list_type == procs[k].type) out.push_back(instance_local(i, LOC_ID));
    }
    for (int32_t p = instance_max_actual_prio; p >= instance_min_actual_prio; p--) {
        uint32_t s = hashed_by_priority[p + 0x8000];
        if (!s) continue;
        out.push_back(-3);
        out.push_back(p);
        for (; s; s = instance_hot[s].next_by_priority)
            out.push_back(instance_hot[s].instance->list_id);
    }
    out.push_back(-4);
    out.push_back(instance_count);
    return out;
}

std::vector<ints> snaps;
int32_t snap(INSTANCE *, int32_t *)
{
    snaps.push_back(lists_now());
    return 0;
}
// NEWEST(type): the newest process of the type, as a type scan finds it.
int32_t newest(INSTANCE *, int32_t *p)
{
    INSTANCE *cursor = nullptr;
    INSTANCE *i = instance_get_by_type(p[0], &cursor);
    return i ? instance_local(i, LOC_ID) : 0;
}
// ALL(): the processes in the list of all instances.
int32_t all(INSTANCE *, int32_t *)
{
    int32_t n = 0;
    for (INSTANCE *i = first_instance; i; i = instance_next(i))
        n++;
    return n;
}
// A hook that does not look at the lists.
void quiet(INSTANCE *) {}

// A creation hook that files every process when it is made.
void file_now(INSTANCE *)
{
    instance_file_pending();
}

FUNCTION_EXPORT utest_exports[] = {
    {"SNAP", "", 0, snap},
    {"NEWEST", "I", 1, newest},
    {"ALL", "", 1, all},
    {nullptr, nullptr, 0, nullptr},
};
// The test modules and mod_utest.
DL_MODULE modules[16];

const char *const decls = R"(
.import "mod_utest"
.sysfunc SNAP 0 ""
.sysfunc NEWEST 1 "I"
.sysfunc ALL 1 ""
)";

struct Unfiled : vmt::Vm {
    void SetUp() override
    {
        vmt::Vm::SetUp();
        snaps.clear();
        size_t n = 0;
        for (const DL_MODULE *m = vmt::test_modules; m->name; m++)
            modules[n++] = *m;
        modules[n++] = DL_MODULE{.name = "mod_utest", .functions_exports = utest_exports};
        modules[n] = DL_MODULE{};
        dl_module_table = modules;
    }
    void TearDown() override
    {
        sysproc_finalize();
        vmt::Vm::TearDown();
    }

    struct outcome {
        std::vector<ints> snaps; // SNAP's, then the lists after the run
        ints log;
    };
    // Runs the program for `frames` frames (0: until it ends), with a
    // creation hook (every process filed when made) or without.
    outcome run_program(const std::string &text, int frames, bool hooked)
    {
        TearDown();
        SetUp();
        vmt::exit_after = frames;
        if (!load_asm(decls + text)) return {};
        if (hooked) hook_list_add(instance_create_hook_list, file_now);
        run();
        EXPECT_EQ(instance_unfiled_count, 0);
        snaps.push_back(lists_now());
        return {snaps, logged};
    }
};

// Short procedures the programs call.
const char *const callees = R"(
.proc QUICK
    PUSH 1
    RETURN
.end
.proc STAY
    PUSH 100
    FRAME
    PUSH 100
    FRAME
    END
.end
; Calls one that ends, one that stays and one that ends, then stays.
.proc MID
    CALL QUICK
    POP
    CALL STAY
    POP
    CALL QUICK
    POP
    PUSH 100
    FRAME
    END
.end
)";

struct order_case {
    const char *what;
    std::string program;
    int frames;
};

// Every MAIN snaps after its calls and at each of its frames (the pending
// ones are filed by then), and its priority moves it to another bucket.
// REC(n) calls itself with n - 1 down to 0, where it runs bottom; after
// each call it runs after_call.
std::string rec_proc(const char *after_call, const char *bottom)
{
    return std::string(".proc REC\n    .param INT n\n    GET_PRIVATE n\n    JFALSE bottom\n    GET_PRIVATE n\n"
                       "    PUSH 1\n    SUB\n    CALL REC\n    POP\n") +
           after_call + "bottom:\n" + bottom + ".end\n";
}

std::string main_with(const std::string &body)
{
    return std::string(callees) + ".proc MAIN\n    LOCAL priority\n    PUSH 3\n    LETNP\n" + body +
           "loop:\n    SYSPROC SNAP\n    PUSH 100\n    FRAME\n    CALL QUICK\n    POP\n    PROCESS MID\n"
           "    JUMP loop\n.end\n";
}

const order_case order_cases[] = {
    {"a callee that stays", main_with("    CALL QUICK\n    SYSPROC LOG\n    CALL STAY\n    SYSPROC LOG\n"),
     4},
    {"a callee that stays, its caller's frame next",
     main_with(
         "    CALL STAY\n    POP\n    PUSH 100\n    FRAME\n    CALL MID\n    POP\n    PUSH 100\n    FRAME\n"),
     4},
    {"a callee that stays, called by one that stays", main_with("    CALL MID\n    SYSPROC LOG\n"), 4},
    {"processes among ends", main_with("    PROCESS MID\n    CALL QUICK\n    POP\n    PROCESS STAY\n"), 4},
    {"a chain deeper than the waiting table, staying at its bottom",
     rec_proc("", "    PUSH 100\n    FRAME\n    END\n") + main_with("    PUSH 70\n    CALL REC\n    SYSPROC LOG\n"),
     3},
    {"a clone made by a callee",
     R"(
.proc CL
    CALL QUICK
    POP
    CLONE parent
    PUSH 100
    FRAME
    END
parent:
    CALL STAY
    POP
    PUSH 100
    FRAME
    END
.end
)" + main_with("    CALL CL\n    SYSPROC LOG\n"),
     3},
    {"an exit handler that stays",
     R"(
.proc EH
    .exit bye
    CALL QUICK
    POP
    END
bye:
    CALL STAY
    POP
    PUSH 100
    FRAME
    END
.end
)" + main_with("    CALL EH\n    SYSPROC LOG\n"),
     3},
    {"a caller that waits for its callee's value",
     ".proc W 4\n    CALL STAY\n    POP\n    PUSH 100\n    FRAME\n    PUSH 7\n    RETURN\n.end\n" +
         main_with("    CALL W\n    SYSPROC LOG\n"),
     4},
    {"callees that read and write their callers by id",
     R"(
.proc PEEK
    GET_LOCAL father
    GET_REMOTE son
    GET_LOCAL id
    GET_REMOTE father
    GET_LOCAL father
    GET_REMOTE father
    GET_LOCAL father
    REMOTE priority
    PUSH 7
    LETNP
    SYSPROC LOG
    SYSPROC LOG
    SYSPROC LOG
    PUSH 0
    RETURN
.end
.proc MIDP
    CALL PEEK
    POP
    GET_LOCAL priority
    SYSPROC LOG
    CALL STAY
    POP
    PUSH 100
    FRAME
    END
.end
)" + main_with("    CALL MIDP\n    SYSPROC LOG\n"),
     3},
    {"a callee that kills its caller",
     R"(
.proc KILLER
    GET_LOCAL father
    PUSH 1
    SYSPROC SET_STATUS
    CALL STAY
    POP
    END
.end
.proc VICTIM
    CALL KILLER
    POP
    PUSH 100
    FRAME
    END
.end
)" + main_with("    CALL VICTIM\n    SYSPROC LOG\n"),
     3},
};

TEST_F(Unfiled, ListsAreAsIfFiledWhenMade)
{
    for (const order_case &c : order_cases) {
        SCOPED_TRACE(c.what);
        outcome eager = run_program(c.program, c.frames, true);
        outcome lazy = run_program(c.program, c.frames, false);
        ASSERT_FALSE(eager.snaps.empty());
        EXPECT_EQ(lazy.log, eager.log);
        EXPECT_EQ(lazy.snaps, eager.snaps);
        // Something stayed besides MAIN.
        EXPECT_GT(eager.snaps.back().back(), 1);
    }
}

// The explicit order of one case: STAY (called by MID) is the newest, MID
// next, MAIN last, in every list.
TEST_F(Unfiled, CalleeThatStaysTwoLevelsDeepIsFiledNewestFirst)
{
    outcome lazy = run_program(std::string(callees) + R"(
.proc MAIN
    CALL MID
    SYSPROC LOG
    SYSPROC SNAP
    PUSH 100
    FRAME
    END
.end
)",
                               1, false);
    ASSERT_EQ(lazy.snaps.size(), 2u);
    // QUICK took 0x10002 and 0x10004: MID is 0x10001, STAY 0x10003.
    const int32_t MID = 0x10001, STAY = 0x10003;
    EXPECT_EQ(lazy.log, (ints{MID}));
    const ints &s = lazy.snaps[0];
    const ints all = {STAY,    MID, 0,   0, 0, STATUS_RUNNING, 0, MID, MAIN_ID, STAY, 0, 0, STATUS_RUNNING, 0,
                      MAIN_ID, 0,   MID, 0, 0, STATUS_RUNNING, 0, -1};
    ASSERT_GE(s.size(), all.size());
    EXPECT_EQ(ints(s.begin(), s.begin() + (long)all.size()), all);
    // The hot list, then the chains of QUICK, STAY, MID and MAIN, bucket 0, the count.
    EXPECT_EQ(
        ints(s.begin() + (long)all.size(), s.end()),
        (ints{STAY, MID, MAIN_ID, -2, -2, STAY, -2, MID, -2, MAIN_ID, -3, 0, STAY, MID, MAIN_ID, -4, 3}));
}

// A system function called by a callee that waits to be filed finds it and
// its callers, by type and in the list of all instances.
TEST_F(Unfiled, SystemFunctionOfAWaitingCalleeSeesItAndItsCallers)
{
    // QUICK first: type 0 is no type for a scan.
    const std::string program = R"(
.proc QUICK
    PUSH 1
    RETURN
.end
.proc INNER
    TYPE OUTER
    SYSCALL NEWEST
    SYSPROC LOG
    TYPE INNER
    SYSCALL NEWEST
    SYSPROC LOG
    SYSCALL ALL
    SYSPROC LOG
    SYSPROC SNAP
    END
.end
.proc OUTER
    CALL QUICK
    POP
    CALL INNER
    POP
    END
.end
.proc MAIN
    CALL OUTER
    POP
    SYSPROC SNAP
    END
.end
)";
    outcome lazy = run_program(program, 0, false);
    const int32_t OUTER = 0x10001, INNER = 0x10003;
    EXPECT_EQ(lazy.log, (ints{OUTER, INNER, 3}));
    outcome eager = run_program(program, 0, true);
    EXPECT_EQ(lazy.snaps, eager.snaps);
    EXPECT_EQ(lazy.log, eager.log);
}

// Called processes that end before anything looks never enter the type
// chain: its change count stays, with hooks that do not look too (a
// creation hook that files them makes it count).
TEST_F(Unfiled, CalleesThatEndAtOnceLeaveTheTypeChainAlone)
{
    const std::string program = R"(
.proc QUICK
    PUSH 1
    RETURN
.end
.proc MAIN
    .private INT n
loop:
    CALL QUICK
    POP
    PRIVATE n
    INC 1
    POP
    GET_PRIVATE n
    PUSH 10
    LT
    JTRUE loop
    END
.end
)";
    enum { NO_HOOKS, QUIET_HOOKS, FILING_HOOK };
    for (int hooks : {NO_HOOKS, QUIET_HOOKS, FILING_HOOK}) {
        SCOPED_TRACE(hooks);
        TearDown();
        SetUp();
        ASSERT_TRUE(load_asm(decls + program));
        if (hooks == QUIET_HOOKS) {
            hook_list_add(instance_create_hook_list, quiet);
            hook_list_add(instance_destroy_hook_list, quiet);
            hook_list_add(instance_pre_execute_hook_list, quiet);
            hook_list_add(instance_pos_execute_hook_list, quiet);
        }
        if (hooks == FILING_HOOK) hook_list_add(instance_create_hook_list, file_now);
        const uint32_t &changes = instance_type_changes[procdef_get_by_name("QUICK")->type & 0xFFFF];
        const uint32_t before = changes;
        run();
        EXPECT_EQ(changes - before, hooks == FILING_HOOK ? 20u : 0u);
        EXPECT_EQ(first_instance, nullptr);
        EXPECT_EQ(instance_maxid, MAIN_ID + 11);
    }
}

// ---- a fatal error in a chain of callees waiting to be filed ----

COROUTINE *test_side = nullptr;
ints at_fatal;            // the lists when the host heard of the error
int32_t fatal_count = -1; // instance_count then
void (*fatal_before)(int, const char *) = nullptr;

void fatal_to_test(int, const char *)
{
    at_fatal = lists_now();
    fatal_count = instance_count;
    co_switch(test_side); // never back
}

// The run, as Vm::run makes it; nothing of it is left on the stack that is
// dropped.
const char *run_args[] = {"qnli", "game.dcb"};
void engine_side(void)
{
    qnlrtm_entry(2, const_cast<char **>(run_args));
    instance_new(mainproc, nullptr);
    instance_go_all();
    co_switch(test_side);
}

TEST_F(Unfiled, FatalErrorInAChainOfWaitingCalleesLeavesEveryOneFiled)
{
    for (int depth : {10, 100}) {
        SCOPED_TRACE(depth);
        TearDown();
        SetUp();
        ASSERT_TRUE(load_asm(std::string(decls) + rec_proc("    END\n", "    PUSH 1\n    PUSH 0\n    DIV\n    END\n") +
                             ".proc MAIN\n    PUSH " + std::to_string(depth) + "\n    CALL REC\n    END\n.end\n"));
        at_fatal.clear();
        fatal_count = -1;
        fatal_before = host_services.fatal;
        host_services.fatal = fatal_to_test;
        test_side = co_active();
        COROUTINE *engine = co_create(size_t(16) << 20, engine_side);
        ASSERT_NE(engine, nullptr);
        testing::internal::CaptureStderr();
        co_switch(engine);
        std::string err = testing::internal::GetCapturedStderr();
        co_delete(engine);
        vm_forget_stack();
        host_services.fatal = fatal_before;
        // (Sanitizer builds may warn of the switch first.)
        const std::string line =
            "ERROR: Runtime error in REC(" + std::to_string(MAIN_ID + depth + 1) + ") - Division by zero\n";
        EXPECT_TRUE(err.ends_with(line)) << err;
        // Every record in every list, newest first.
        ASSERT_EQ(fatal_count, depth + 2);
        ints all, hot, prio = {-3, 0};
        for (int32_t id = MAIN_ID + depth + 1; id >= MAIN_ID; id--) {
            int32_t father = id == MAIN_ID ? 0 : id - 1, son = id == MAIN_ID + depth + 1 ? 0 : id + 1;
            all.insert(all.end(), {id, father, son, 0, 0, id == MAIN_ID + depth + 1 ? 2 : 0x8002, 0});
            hot.push_back(id);
            prio.push_back(id);
        }
        ints rec(hot.begin(), hot.end() - 1);
        ints want = all;
        want.push_back(-1);
        want.insert(want.end(), hot.begin(), hot.end());
        want.push_back(-2);
        want.insert(want.end(), rec.begin(), rec.end());
        want.insert(want.end(), {-2, MAIN_ID});
        want.insert(want.end(), prio.begin(), prio.end());
        want.insert(want.end(), {-4, depth + 2});
        EXPECT_EQ(at_fatal, want);
        // The teardown ends them all.
        instance_destroy_all(nullptr);
        EXPECT_EQ(instance_count, 0);
        EXPECT_EQ(first_instance, nullptr);
        for (int32_t id = MAIN_ID; id <= MAIN_ID + depth + 1; id++)
            EXPECT_EQ(instance_get(id), nullptr);
    }
}

} // namespace
