// Background loads under the scheduler: the result is stored by the engine
// thread between runs of processes, into the variable found again by its
// owner; a load whose owner has ended is dropped.
#include "tests/unit/vm_fixture.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "runtime/bgload.h"

namespace
{

using vmt::logged;
using vmt::Vm;
using ints = std::vector<int32_t>;

std::thread::id engine_thread;
std::atomic<int> decoded{0}, installed{0}, discarded{0}, off_thread_decodes{0}, off_thread_installs{0};

std::atomic<bool> hold{false};

// The value is the name's length, carried in a heap int; "never" waits
// while hold is set.
void *decode(const char *path)
{
    while (hold && !strcmp(path, "never"))
        std::this_thread::yield();
    if (std::this_thread::get_id() != engine_thread) off_thread_decodes++;
    decoded++;
    return new int32_t((int32_t)strlen(path));
}
int32_t install(void *object)
{
    if (std::this_thread::get_id() != engine_thread) off_thread_installs++;
    installed++;
    int32_t v = *(int32_t *)object;
    delete (int32_t *)object;
    return v;
}
void discard(void *object)
{
    if (std::this_thread::get_id() != engine_thread) off_thread_installs++;
    discarded++;
    delete (int32_t *)object;
}
const BGLOAD_KIND kind = {decode, install, discard, -1};

int32_t bg_load(INSTANCE *my, int32_t *params)
{
    return bgload(&kind, my, params);
}

FUNCTION_EXPORT bg_exports[] = {{"BGLOAD", "SP", 0, bg_load}, {nullptr, nullptr, 0, nullptr}};

DL_MODULE modules[] = {
    vmt::test_modules[0],
    vmt::test_modules[3],
    {.name = "mod_bg", .functions_exports = bg_exports},
    {.name = nullptr},
};

struct VmBgload : Vm {
    void SetUp() override
    {
        Vm::SetUp();
        dl_module_table = modules;
        engine_thread = std::this_thread::get_id();
        decoded = installed = discarded = off_thread_decodes = off_thread_installs = 0;
    }
    void TearDown() override
    {
        bgload_drop_all();
        Vm::TearDown();
    }
};

// LOADER loads into its private variable and ends at once; KEEPER and MAIN
// wait for theirs (a private and a global) with FRAME.
const char program[] = R"(
.import "mod_bg"
.sysfunc BGLOAD 0 "SP"
.global INT g
.proc LOADER
    .private INT v
    PUSH "dropped"
    PRIVATE v
    SYSPROC BGLOAD
    END
.end
.proc KEEPER
    .private INT pad[5]
    .private INT v
    PUSH "keeper"
    PRIVATE v
    SYSPROC BGLOAD
    GET_PRIVATE v
    SYSPROC LOG
wait:
    GET_PRIVATE v
    PUSH -2
    EQ
    JFALSE done
    PUSH 0
    FRAME
    JUMP wait
done:
    GET_PRIVATE v
    SYSPROC LOG
    END
.end
.proc MAIN
    PROCESS LOADER
    PROCESS KEEPER
    PUSH "global!"
    GLOBAL g
    SYSPROC BGLOAD
wait:
    GET_GLOBAL g
    PUSH -2
    EQ
    JFALSE done
    PUSH 100
    FRAME
    JUMP wait
done:
    GET_GLOBAL g
    SYSPROC LOG
    END
.end
)";

TEST_F(VmBgload, ResultsAreStoredByTheEngineIntoOwnersStillAlive)
{
    ASSERT_TRUE(load_asm(program));
    for (int round = 0; round < 20; round++) {
        SCOPED_TRACE(round);
        logged.clear();
        decoded = installed = discarded = 0;
        instance_maxid = FIRST_INSTANCE_ID;
        run();
        // LOADER's load may still be decoding when the last process ends;
        // what it left belongs to this round.
        bgload_wait_all();
        EXPECT_EQ(first_instance, nullptr);
        std::sort(logged.begin(), logged.end());
        EXPECT_EQ(logged, (ints{-2, 6, 7}));
        EXPECT_EQ(decoded, 3);
        EXPECT_EQ(installed, 2);
        EXPECT_EQ(discarded, 1) << "the ended process's load is dropped";
        EXPECT_EQ(bgload_pending(), 0);
    }
    EXPECT_EQ(off_thread_decodes, 60);
    EXPECT_EQ(off_thread_installs, 0);
}

TEST_F(VmBgload, LoadsStillRunningAtTheEndAreDropped)
{
    ASSERT_TRUE(load_asm(R"(
.import "mod_bg"
.sysfunc BGLOAD 0 "SP"
.global INT g
.proc MAIN
    PUSH "never"
    GLOBAL g
    SYSPROC BGLOAD
    END
.end
)"));
    hold = true;
    run();
    EXPECT_EQ(global("G"), -2);
    hold = false;
    bgload_drop_all();
    EXPECT_EQ(installed, 0);
    EXPECT_EQ(discarded, 1);
    EXPECT_EQ(global("G"), -2);
}

} // namespace
