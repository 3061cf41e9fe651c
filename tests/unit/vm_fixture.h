// Shared fixture of the interpreter and scheduler tests: loads a program made
// with the builder or the assembler, links it against a test module table
// and runs it under the scheduler.
//
// The test module "mod_test" offers:
//   LOG(i)           appends i to vmt::logged
//   FRAMES()         number of frames closed so far
//   SET_STATUS(id,s) sets the status of process id (keeping its waiting bit)
//   EXIT_NOW()       sets must_exit
//   COMPLETED()      frame_completed
//   DEPTH()          appends the caller's stack depth in words to vmt::depths
// and a handler hook (priority 100) that counts frames, sets must_exit
// after vmt::exit_after frames (0: never) and closes a shown console after
// three calls.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/say/mod_say.h"
#include "runtime/alloc.h"
#include "runtime/dcb.h"
#include "runtime/files.h"
#include "runtime/instances.h"
#include "runtime/runtime_globals.h"
#include "runtime/scheduler.h"
#include "runtime/string_table.h"
#include "runtime/sysprocs.h"
#include "runtime/vm.h"
#include "tests/support/content_dir.h"
#include "tests/support/runtime_fixture.h"
#include "tools/qasm/dcb_builder.h"

namespace vmt
{

inline std::vector<int32_t> logged;
inline std::vector<int32_t> depths;
inline int frames = 0;
inline int exit_after = 0;
inline std::vector<int> hook_order;

inline const auto *const env = ::testing::AddGlobalTestEnvironment(new qnl_runtime_environment);

inline int32_t test_log(INSTANCE *, int32_t *p)
{
    logged.push_back(p[0]);
    return 0;
}
inline int32_t test_frames(INSTANCE *, int32_t *)
{
    return frames;
}
inline int32_t test_set_status(INSTANCE *, int32_t *p)
{
    INSTANCE *i = instance_get(p[0]);
    if (i) instance_local(i, LOC_STATUS) = (instance_local(i, LOC_STATUS) & STATUS_WAITING_MASK) | p[1];
    return 0;
}
inline int32_t test_exit_now(INSTANCE *, int32_t *)
{
    must_exit = 1;
    return 0;
}
inline int held = 0;     // hook calls while the console was shown
inline int held_at = -1; // trace_sentence at the first of them
inline void frame_hook(void)
{
    // The console "closes" after three calls.
    if (debugger_show_console && !held) held_at = trace_sentence;
    if (debugger_show_console && ++held >= 3) debugger_show_console = 0;
    frames++;
    hook_order.push_back(100);
    if (exit_after && frames >= exit_after) must_exit = 1;
}
inline void hook_9500(void)
{
    hook_order.push_back(9500);
}
inline void hook_5000(void)
{
    hook_order.push_back(5000);
}
inline int32_t test_completed(INSTANCE *, int32_t *)
{
    return frame_completed;
}
inline int32_t test_depth(INSTANCE *inst, int32_t *)
{
    depths.push_back((int32_t)(inst->stack_ptr - (inst->stack + 1)));
    return 0;
}

// mod_exec: counts the execution hooks; its finaliser logs 1, mod_fin's 2.
inline int exec_calls = 0, pre_calls = 0, post_calls = 0;
inline void exec_hook(INSTANCE *)
{
    exec_calls++;
}
inline void pre_hook(INSTANCE *)
{
    pre_calls++;
}
inline void post_hook(INSTANCE *)
{
    post_calls++;
}
inline void finalize_1(void)
{
    hook_order.push_back(1);
}
inline void finalize_2(void)
{
    hook_order.push_back(2);
}

inline FUNCTION_EXPORT test_exports[] = {
    {"LOG", "I", 0, test_log},
    {"FRAMES", "", 1, test_frames},
    {"SET_STATUS", "II", 0, test_set_status},
    {"EXIT_NOW", "", 0, test_exit_now},
    {"COMPLETED", "", 1, test_completed},
    {"DEPTH", "", 0, test_depth},
    {nullptr, nullptr, 0, nullptr},
};
inline HANDLER_HOOK test_hooks[] = {{100, frame_hook}, {0, nullptr}};
inline HANDLER_HOOK other_hooks[] = {{5000, hook_5000}, {9500, hook_9500}, {0, nullptr}};

inline DL_MODULE test_modules[] = {
    mod_say_module,
    mod_rand_module,
    mod_sys_module,
    {.name = "mod_test", .functions_exports = test_exports, .handler_hooks = test_hooks},
    {.name = "mod_hooks", .handler_hooks = other_hooks},
    {.name = "mod_exec",
     .module_finalize = finalize_1,
     .instance_pre_execute_hook = pre_hook,
     .instance_pos_execute_hook = post_hook,
     .process_exec_hook = exec_hook},
    {.name = "mod_fin", .module_finalize = finalize_2},
    {.name = nullptr},
};

// Declarations every test program starts with.
inline const char *const prelude = R"(
.include "prelude.qasm"
.import "mod_say"
.import "mod_test"
.sysfunc SAY 0 "S"
.sysfunc LOG 0 "I"
.sysfunc FRAMES 1 ""
.sysfunc SET_STATUS 0 "II"
.sysfunc EXIT_NOW 0 ""
.sysfunc COMPLETED 1 ""
)";

struct Vm : qnl_program_test {
    void SetUp() override
    {
        qnl_program_test::SetUp();
        logged.clear();
        depths.clear();
        hook_order.clear();
        frames = 0;
        exit_after = 0;
        held = 0;
        held_at = -1;
        exec_calls = pre_calls = post_calls = 0;
        must_exit = exit_value = frame_completed = debug = 0;
        debugger_show_console = debugger_trace = debugger_step = debugger_breakpoints = 0;
        dl_module_table = test_modules;
    }
    void TearDown() override
    {
        instance_destroy_all(nullptr);
        instance_maxid = FIRST_INSTANCE_ID;
        sysproc_reset();
        qnl_program_test::TearDown();
    }

    // Loads and links a program; false (with a test failure) when it does not load.
    bool load(const dcbb_program &p)
    {
        std::vector<uint8_t> bytes = qnl_build_ok(p);
        if (bytes.empty()) return false;
        sysproc_reset();
        bool ok = qnl_program_test::load(bytes) == 1;
        EXPECT_TRUE(ok) << "program did not load";
        if (ok) sysproc_init();
        return ok;
    }
    // Assembles the prelude and text into a new program.
    static dcbb_program assemble(const std::string &text)
    {
        dcbb_program p;
        std::string err;
        EXPECT_TRUE(dcbb_assemble(p, std::string(prelude) + text, "test.qasm", &err)) << err;
        return p;
    }
    bool load_asm(const std::string &text) { return load(assemble(text)); }

    // Runs MAIN under the scheduler; returns what instance_go_all returns.
    int32_t run(std::vector<const char *> args = {"qnli", "game.dcb"})
    {
        qnlrtm_entry((int)args.size(), const_cast<char **>(args.data()));
        EXPECT_NE(mainproc, nullptr);
        if (!mainproc) return -1;
        EXPECT_NE(instance_new(mainproc, nullptr), nullptr);
        return instance_go_all();
    }
    // Loads, runs and returns standard output.
    std::string run_asm(const std::string &text)
    {
        if (!load_asm(text)) return "<no load>";
        testing::internal::CaptureStdout();
        run();
        return testing::internal::GetCapturedStdout();
    }

    // Byte offset of a global variable.
    static int32_t global_offset(const char *name)
    {
        int code = getid(name);
        for (uint32_t i = 0; i < dcb.data.NGloVars; i++)
            if ((int)dcb.glovar[i].ID == code) return (int32_t)dcb.glovar[i].Offset;
        ADD_FAILURE() << "no global " << name;
        return 0;
    }
    static int32_t &global(const char *name, int index = 0)
    {
        return *(int32_t *)(globaldata + global_offset(name) + 4 * index);
    }
    static std::string global_string(const char *name, int index = 0)
    {
        return string_get(global(name, index));
    }
};

// Use counts of the static strings and the number of dynamic strings alive.
struct string_census {
    std::vector<uint32_t> statics;
    int dynamic = 0;

    static string_census take()
    {
        string_census c;
        for (int i = 0; i < string_reserved && i < string_allocated; i++)
            c.statics.push_back(string_uct[i]);
        for (int i = string_reserved; i < string_allocated; i++)
            if (string_valid(i)) c.dynamic++;
        return c;
    }
};

} // namespace vmt
