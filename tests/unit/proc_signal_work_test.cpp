// SIGNAL counts the processes it passes: a tree signal to a type whose
// processes are tied into one long family (son is a script local) walks the
// family once per member of the type, and must give the frontend its turn
// on the way and stop when the game is being closed.
#include "tests/unit/vm_fixture.h"

#include "runtime/host_services.h"
#include "runtime/work.h"
#include "tests/support/work_fake.h"

extern const DL_MODULE mod_proc_module;

namespace
{

constexpr int CHAIN = 3000;
bool close_at_signal = false; // the game is being closed from the signal on

// CHAIN(n): n processes of type KID under the caller, each the son of the
// one before, none with a brother.
int32_t make_chain(INSTANCE *my, int32_t *p)
{
    PROCDEF *kid = procdef_get_by_name("KID");
    INSTANCE *last = nullptr;
    for (int32_t k = 0; kid && k < p[0]; k++) {
        INSTANCE *i = instance_new(kid, my);
        if (!i) break;
        instance_local(i, LOC_SON) = 0;
        instance_local(i, LOC_BIGBRO) = 0;
        if (last) instance_local(last, LOC_SON) = instance_local(i, LOC_ID);
        last = i;
    }
    return 0;
}
// LOOKS(): logs the looks at the clock since the last call; the next count
// starts with a full batch of units (and the closing, when asked for).
int32_t looks(INSTANCE *, int32_t *)
{
    vmt::logged.push_back(work_fake::looks);
    work_fake::looks = 0;
    work_fake::closing = close_at_signal;
    work_left = WORK_UNITS;
    return 0;
}
FUNCTION_EXPORT chain_exports[] = {
    {"CHAIN", "I", 0, make_chain},
    {"LOOKS", "", 0, looks},
    {nullptr, nullptr, 0, nullptr},
};

DL_MODULE modules[16];

const char *const program = R"(
.include "prelude_proc.qasm"
.import "mod_chain"
.sysfunc CHAIN 0 "I"
.sysfunc LOOKS 0 ""
.proc MAIN
    PUSH 3000
    SYSPROC CHAIN
    SYSPROC LOOKS
    TYPE KID
    PUSH 100
    SYSCALL SIGNAL
    SYSPROC LOOKS
    SYSPROC EXIT_NOW
    PUSH 100
    FRAME
.end
.proc KID
idle:
    PUSH 100
    FRAME
    JUMP idle
.end
)";

struct SignalWork : vmt::Vm {
    void SetUp() override
    {
        vmt::Vm::SetUp();
        vmt::exit_after = 3;
        size_t n = 0;
        for (const DL_MODULE *m = vmt::test_modules; m->name; m++)
            modules[n++] = *m;
        modules[n++] = mod_proc_module;
        modules[n++] = DL_MODULE{.name = "mod_chain", .functions_exports = chain_exports};
        modules[n] = DL_MODULE{};
        dl_module_table = modules;
        work_fake::looks = 0;
        host_services.work_pause = work_fake::pause;
    }
    void TearDown() override
    {
        host_services.work_pause = host_services_defaults().work_pause;
        work_fake::closing = close_at_signal = false;
        sysproc_finalize();
        vmt::Vm::TearDown();
    }
};

TEST_F(SignalWork, TreeSignalToATypeCountsTheFamiliesItWalks)
{
    // The walks take about CHAIN * CHAIN / 2 processes: one look every
    // WORK_UNITS of them; a stop ends the call at the first look (the
    // interpreter may look once or twice more before the game ends).
    struct row {
        bool closing;
        int32_t least, most;
    } rows[] = {
        {false, CHAIN * (CHAIN / 2) / WORK_UNITS / 2, CHAIN * CHAIN / WORK_UNITS + 2},
        {true, 1, 3},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.closing);
        TearDown();
        SetUp();
        close_at_signal = r.closing;
        ASSERT_TRUE(load_asm(program));
        run();
        // Once closing, the game may end before the second LOOKS: the
        // looks since the first are then all still in the count.
        ASSERT_GE(vmt::logged.size(), 1u);
        int32_t seen = (vmt::logged.size() > 1 ? vmt::logged[1] : 0) + work_fake::looks;
        if (!r.closing) {
            EXPECT_EQ(vmt::logged.size(), 2u);
        }
        EXPECT_GE(seen, r.least);
        EXPECT_LE(seen, r.most);
    }
}

} // namespace
