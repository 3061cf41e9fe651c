// Shared pieces of the collision tests: a program of three process types
// (MAIN, SHIP, ROCK) loaded into the VM, processes made with a graph and a
// place, and calls of the module's rows.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/render/render.h"
#include "host/libretro/host.h"
#include "modules/grproc/grproc.h"
#include "runtime/fixed.h"
#include "runtime/host_services.h"
#include "tests/support/graphs.h"
#include "tests/support/module_rows.h"
#include "tests/unit/vm_fixture.h"

namespace grproc_test
{

// SetUp() assembles this text and loads the result. Each body holds nothing but END, since the
// instances under test come from make() and not from program code.
inline const char *const program = R"(
.include "prelude.qasm"
.include "prelude_input.qasm"
.include "prelude_render.qasm"
.include "prelude_scroll.qasm"
.import "mod_grproc"
.struct GRPROC_RESERVED
    INT type_scan
    INT id_scan
    INT context
.end
.local GRPROC_RESERVED _mod_grproc_reserved
.proc MAIN
    END
.end
.proc SHIP
    END
.end
.proc ROCK
    END
.end
)";
// T_MAIN is 0, T_SHIP 1 and T_ROCK 2, in the order of the .proc blocks above. make() passes these
// numbers to procdef_get, so a block added or moved there needs the same change here.
enum { T_MAIN, T_SHIP, T_ROCK };

inline const char *const kinds[] = {"COLLISION", "COLLISION_BOX", "COLLISION_CIRCLE"};

// The module table is set before load() because the program imports mod_grproc by name. A failed
// ASSERT leaves only this SetUp, so a derived fixture has to check HasFatalFailure() before it
// goes on.
struct Vm : vmt::Vm {
    void SetUp() override
    {
        vmt::Vm::SetUp();
        host_services.modules = builtin_modules;
        dl_module_table = __fake_dl;
        dcbb_program p;
        std::string err;
        ASSERT_TRUE(dcbb_assemble(p, program, "test.qasm", &err)) << err;
        ASSERT_TRUE(load(p));
        qnl_set_screen(16);
        init_cos_tables();
    }

    static INSTANCE *make(int type, int32_t graph, int x, int y)
    {
        INSTANCE *i = instance_new(procdef_get(type), nullptr);
        EXPECT_NE(i, nullptr);
        set(i, RL_GRAPH, graph);
        set(i, RL_X, x);
        set(i, RL_Y, y);
        return i;
    }
    static void set(INSTANCE *i, int render_row, int32_t v) { render_local(i, render_row) = v; }
    static int32_t id(INSTANCE *i) { return instance_local(i, LOC_ID); }
    static int32_t call(const char *name, INSTANCE *my, std::vector<int32_t> args)
    {
        // The signature is one 'I' per argument, so two arguments give "II".
        return call_row(mod_grproc_module, name, std::string(args.size(), 'I').c_str(), args, my);
    }
};

} // namespace grproc_test
