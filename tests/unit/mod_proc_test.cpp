// mod_proc through the interpreter: a caller (MAIN) and a family of three
// processes of two types: F (FATHER) with its son S (KID), whose son is G
// (KID). Each case sets the family up, acts, and logs what it asks for.
#include "tests/unit/vm_fixture.h"

#include <cstring>
#include <string>
#include <vector>

#include "runtime/host_services.h"
#include "runtime/work.h"
#include "tests/support/work_fake.h"

// Builds small assembly programs, runs them in the interpreter and compares the values they log
// with expected lists. The Proc fixture appends mod_proc and a module of test-only functions to
// the module table. Most tests then hand a body to run_main, which puts it in MAIN after the
// family is started and returns vmt::logged. Where a test runs several programs, it calls TearDown
// and SetUp between them, so the next one starts from a fresh family. The helpers and the host's
// clock look also share work_left, work_fake and close_at_looks, which must be set after SetUp and
// before the run.
extern const DL_MODULE mod_proc_module;

namespace
{

using ints = std::vector<int32_t>;
// Ids follow the order of creation, so these hold only while MAIN is first and FATHER is the first
// process it starts. The .const lines in family repeat F, S and G and must agree.
constexpr int32_t MAIN = 0x10000, F = 0x10001, S = 0x10002, G = 0x10003;

// SET_RAW(id, word): the whole status word. DESTROY(id): the process is gone.
int32_t set_raw(INSTANCE *, int32_t *p)
{
    // The word is stored as given, high bit 0x8000 included, so a case can build states such as
    // 0x8001 directly. An unknown id changes nothing.
    if (INSTANCE *i = instance_get(p[0])) instance_local(i, LOC_STATUS) = p[1];
    return 0;
}
int32_t destroy(INSTANCE *, int32_t *p)
{
    instance_destroy(instance_get(p[0]));
    return 0;
}
// CHAIN(n): n more processes of type KID under the caller, each the son of
// the one before, none with a brother.
int32_t make_chain(INSTANCE *my, int32_t *p)
{
    // Null when the program has no KID; the loop condition then makes no process.
    PROCDEF *kid = procdef_get_by_name("KID");
    INSTANCE *last = nullptr;
    for (int32_t k = 0; kid && k < p[0]; k++) {
        INSTANCE *i = instance_new(kid, my);
        if (!i) break;
        // Clears the links of the new process before it joins the chain. The last one made keeps
        // son 0, which ends a walk down the chain.
        instance_local(i, LOC_SON) = instance_local(i, LOC_BIGBRO) = 0;
        if (last) instance_local(last, LOC_SON) = instance_local(i, LOC_ID);
        last = i;
    }
    return 0;
}
// LOOKS(): logs the looks at the clock since the last call; the next count
// starts with a full batch of units, and the game is being closed from now
// on when close_at_looks is set.
bool close_at_looks = false;
// Takes effect when LOOKS runs, not when it is set, so the steps of a program before LOOKS are not
// cut short.
int32_t looks(INSTANCE *, int32_t *)
{
    // Logged before it is cleared: the first LOOKS of a program reports the looks of its
    // preparation, the second those of the call under test.
    vmt::logged.push_back(work_fake::looks);
    work_fake::looks = 0;
    work_fake::closing = close_at_looks;
    // Without a full batch here, the units left over from earlier work would shift the first look
    // of the next call.
    work_left = WORK_UNITS;
    return 0;
}
// SOON(): the next unit of work looks at the clock.
int32_t soon(INSTANCE *, int32_t *)
{
    work_left = 1;
    return 0;
}
// The parameter string fixes the words a function finds in p: "II" gives p[0] and p[1]. Names,
// types and parameters must match the .sysfunc lines in family.
FUNCTION_EXPORT ptest_exports[] = {
    {"SET_RAW", "II", 0, set_raw},
    {"DESTROY", "I", 0, destroy},
    {"CHAIN", "I", 0, make_chain},
    {"LOOKS", "", 0, looks},
    {"SOON", "", 0, soon},
    {nullptr, nullptr, 0, nullptr},
};

// Static because dl_module_table still points here after SetUp returns. The fixture's modules, the
// two added ones and the empty end entry must fit in 16.
DL_MODULE modules[16];

const char *const family = R"(
.include "prelude_proc.qasm"
.import "mod_ptest"
.sysfunc SET_RAW 0 "II"
.sysfunc DESTROY 0 "I"
.sysfunc CHAIN 0 "I"
.sysfunc LOOKS 0 ""
.sysfunc SOON 0 ""
.const F 0x10001
.const S 0x10002
.const G 0x10003
; Type 0 means every process: the first procedure is never used.
.proc UNUSED
    END
.end
)";
// FATHER starts a KID with n = 1, which starts a KID with n - 1 = 0, which starts none: that gives
// S and then G. A new process runs up to its first FRAME before its creator goes on, so the whole
// family exists when MAIN reaches its body.
const char *const family_procs = R"(
.proc KID
    .param INT n
    GET_PRIVATE n
    JFALSE idle
    GET_PRIVATE n
    PUSH 1
    SUB
    PROCESS KID
idle:
    PUSH 100
    FRAME
    JUMP idle
.end
.proc FATHER
    PUSH 1
    PROCESS KID
idle:
    PUSH 100
    FRAME
    JUMP idle
.end
)";

// Fixture whose SetUp and TearDown are also called in the middle of tests, so they must work any
// number of times in a row.
struct Proc : vmt::Vm {
    void SetUp() override
    {
        // Comes first: the lines below change settings on top of the base fixture's.
        vmt::Vm::SetUp();
        vmt::exit_after = 3; // the family never ends by itself
        size_t n = 0;
        for (const DL_MODULE *m = vmt::test_modules; m->name; m++)
            modules[n++] = *m;
        modules[n++] = mod_proc_module;
        modules[n++] = DL_MODULE{.name = "mod_ptest", .functions_exports = ptest_exports};
        // The entry without a name ends the table, just as it ends the copying loop above.
        modules[n] = DL_MODULE{};
        dl_module_table = modules;
    }
    void TearDown() override
    {
        // Restores the real clock look, so a fake installed by one program does not reach the
        // next.
        host_services.work_pause = host_services_defaults().work_pause;
        work_fake::closing = close_at_looks = false;
        // Leaves the module's locals unresolved, so what one program resolved is not carried into
        // a program that does not declare them.
        sysproc_finalize();
        vmt::Vm::TearDown();
    }
    // MAIN starts the family, runs body, then ends the game.
    ints run_main(const std::string &body, std::string decls = family)
    {
        std::string text = decls + ".proc MAIN\n    PROCESS FATHER\n" + body +
                           "    SYSPROC EXIT_NOW\n    PUSH 100\n    FRAME\n.end\n" + family_procs;
        // A program that does not load gives a log of just -1, which no case expects, so the
        // comparison fails instead of passing by accident.
        if (!load_asm(text)) return {-1};
        run();
        return vmt::logged;
    }
};

std::string raw(int32_t id, int32_t word)
{
    // Pushed in the order SET_RAW reads them: p[0] is the id, p[1] the word.
    return "    PUSH " + std::to_string(id) + "\n    PUSH " + std::to_string(word) +
           "\n    SYSPROC SET_RAW\n";
}
std::string ignore(int32_t id, int32_t signal)
{
    // The last argument is the action: 1 ignores the signal, 0 obeys it again. "III" selects the
    // form with a target; the "II" form acts on the caller.
    return "    PUSH " + std::to_string(id) + "\n    PUSH " + std::to_string(signal) +
           "\n    PUSH 1\n    SYSPROC SIGNAL_ACTION \"III\"\n";
}
// Logs the status words of MAIN, F, S and G.
const std::string statuses = "    PUSH 0x10000\n    SYSCALL GET_STATUS\n    SYSPROC LOG\n"
                             "    PUSH F\n    SYSCALL GET_STATUS\n    SYSPROC LOG\n"
                             "    PUSH S\n    SYSCALL GET_STATUS\n    SYSPROC LOG\n"
                             "    PUSH G\n    SYSCALL GET_STATUS\n    SYSPROC LOG\n";

struct signal_case {
    const char *what;
    std::string setup;
    const char *target; // an instruction that pushes it
    int32_t signal;
    ints log; // SIGNAL's result, then the statuses of MAIN, F, S, G
};

// Signals 0 to 3 kill, wake, put to sleep and freeze; 50 more forces the signal past an ignore
// bit, 100 more sends it down the tree, and 150 more does both. The statuses they leave are 1
// killed, 2 running, 3 sleeping and 4 frozen, with 0x8000 as the waiting bit.
TEST_F(Proc, SignalTable)
{
    // Example: with S ignoring 103, sending 103 to F gives F = 4, S = 2, G = 4, since S is skipped
    // but its son is still reached. Sent to 0, the same 103 acts as plain 3: S is frozen despite
    // its bit for 103, while G, which ignores 3, stays at 2. SIGNAL logs 1 for a single id, even a
    // missing one, and 0 for a type or for 0.
    const signal_case cases[] = {
        {"kill one process", "", "PUSH S", 0, {1, 2, 2, 1, 2}},
        {"kill clears the waiting bit", raw(S, 0x8002), "PUSH S", 0, {1, 2, 2, 1, 2}},
        {"kill tree keeps it", raw(S, 0x8002), "PUSH S", 100, {1, 2, 2, 0x8001, 1}},
        {"wake up keeps the waiting bit", raw(S, 0x8003), "PUSH S", 1, {1, 2, 2, 0x8002, 2}},
        {"sleep ignored", ignore(S, 2), "PUSH S", 2, {1, 2, 2, 2, 2}},
        {"forced sleep passes the ignore bit", ignore(S, 2), "PUSH S", 52, {1, 2, 2, 3, 2}},
        {"plain freeze ignores the tree bit", ignore(S, 103), "PUSH S", 3, {1, 2, 2, 4, 2}},
        {"a killed process stays killed", raw(S, 1), "PUSH S", 1, {1, 2, 2, 1, 2}},
        {"sleep tree from the middle", "", "PUSH S", 102, {1, 2, 2, 3, 3}},
        {"freeze tree through a dead father", raw(F, 0), "PUSH F", 103, {1, 2, 0, 4, 4}},
        {"an ignoring son passes the tree on", ignore(S, 103), "PUSH F", 103, {1, 2, 4, 2, 4}},
        {"forced kill tree", ignore(S, 100), "PUSH F", 150, {1, 2, 1, 1, 1}},
        {"wake up tree", raw(F, 4) + raw(S, 3) + raw(G, 0x8004), "PUSH F", 101, {1, 2, 2, 2, 0x8002}},
        {"unknown number", "", "PUSH S", 7, {1, 2, 2, 2, 2}},
        {"number between the forms", "", "PUSH S", 54, {1, 2, 2, 2, 2}},
        {"number past the table", "", "PUSH S", 154, {1, 2, 2, 2, 2}},
        {"number 200", "", "PUSH F", 200, {1, 2, 2, 2, 2}},
        {"negative number", "", "PUSH S", -1, {1, 2, 2, 2, 2}},
        {"no such process", "", "PUSH 0x10009", 0, {1, 2, 2, 2, 2}},
        {"all: tree forms become plain, caller untouched",
         ignore(S, 103) + ignore(G, 3),
         "PUSH 0",
         103,
         {0, 2, 4, 4, 2}},
        {"all: forced kill tree becomes forced kill", ignore(S, 0), "PUSH 0", 150, {0, 2, 1, 1, 1}},
        {"all: sleep skips the dead", raw(F, 0), "PUSH 0", 2, {0, 2, 0, 3, 3}},
        {"all: 200 changes nothing", "", "PUSH 0", 200, {0, 2, 2, 2, 2}},
        {"type: every KID", "", "TYPE KID", 2, {0, 2, 2, 3, 3}},
        {"type: tree form reaches the sons", raw(S, 3), "TYPE FATHER", 101, {0, 2, 2, 2, 2}},
        {"type: dead ones pass the tree on", raw(F, 0), "TYPE FATHER", 103, {0, 2, 0, 4, 4}},
        {"type: the caller included", "", "TYPE MAIN", 2, {0, 3, 2, 2, 2}},
        {"type: none of it", "", "PUSH -5", 0, {0, 2, 2, 2, 2}},
    };
    for (const signal_case &c : cases) {
        SCOPED_TRACE(c.what);
        vmt::logged.clear();
        // MAIN reaches no FRAME between SIGNAL and the status reads, so no other process runs in
        // between and the log shows the signal's direct effect.
        std::string body = c.setup + "    " + c.target + "\n    PUSH " + std::to_string(c.signal) +
                           "\n    SYSCALL SIGNAL\n    SYSPROC LOG\n" + statuses;
        EXPECT_EQ(run_main(body), c.log);
        // A new family for the next case, with ids counted from 0x10000 again. The SetUp after the
        // last case pairs with the TearDown the framework calls itself.
        TearDown();
        SetUp();
    }
}

struct action_case {
    const char *what;
    std::string body;
    ints log; // statuses of MAIN, F, S, G
};

TEST_F(Proc, SignalActionSelectsBits)
{
    // MAIN signals itself and still logs the statuses afterwards: a sleeping process runs on until
    // its next FRAME.
    auto self_sleep = [](const char *action) {
        return std::string(action) + "    PUSH 0x10000\n    PUSH 2\n    SYSPROC SIGNAL\n";
    };
    // Ignoring 2 leaves MAIN at 2, while ignoring 52 sets no bit and the plain 2 still puts it to
    // sleep, giving 3. In the last case the signal goes to 0, which passes over the caller, and
    // both KIDs ignore it, so F alone becomes 3.
    const action_case cases[] = {
        {"ignore sleep",
         self_sleep("    PUSH 2\n    PUSH 1\n    SYSPROC SIGNAL_ACTION \"II\"\n"),
         {2, 2, 2, 2}},
        {"a forced number selects no bit",
         self_sleep("    PUSH 52\n    PUSH 1\n    SYSPROC SIGNAL_ACTION \"II\"\n"),
         {3, 2, 2, 2}},
        {"action 2 changes nothing",
         self_sleep("    PUSH 2\n    PUSH 2\n    SYSPROC SIGNAL_ACTION \"II\"\n"),
         {3, 2, 2, 2}},
        {"ignore, then obey again",
         self_sleep("    PUSH 2\n    PUSH 1\n    SYSPROC SIGNAL_ACTION \"II\"\n"
                    "    PUSH 2\n    PUSH 0\n    SYSPROC SIGNAL_ACTION \"II\"\n"),
         {3, 2, 2, 2}},
        {"all processes, the caller included",
         "    PUSH 0\n    PUSH 2\n    PUSH 1\n    SYSPROC SIGNAL_ACTION \"III\"\n"
         "    PUSH 0x10000\n    PUSH 2\n    SYSPROC SIGNAL\n    TYPE KID\n    PUSH 2\n    SYSPROC SIGNAL\n",
         {2, 2, 2, 2}},
        {"by type",
         "    TYPE KID\n    PUSH 2\n    PUSH 1\n    SYSPROC SIGNAL_ACTION \"III\"\n"
         "    PUSH 0\n    PUSH 2\n    SYSPROC SIGNAL\n",
         {2, 3, 2, 2}},
    };
    for (const action_case &c : cases) {
        SCOPED_TRACE(c.what);
        vmt::logged.clear();
        EXPECT_EQ(run_main(c.body + statuses), c.log);
        TearDown();
        SetUp();
    }
}

TEST_F(Proc, KillingTheCallerEndsItAtOnce)
{
    // The 99 must not be logged: unlike sleep, a kill stops the caller inside the call. EXIT_NOW
    // is not reached either, so the run ends through exit_after.
    EXPECT_EQ(run_main("    TYPE MAIN\n    PUSH 0\n    SYSPROC SIGNAL\n    PUSH 99\n    SYSPROC LOG\n"),
              ints{});
}

TEST_F(Proc, TreeSignalsStopInFamilyLoops)
{
    // G's son is S and S is its own big brother: the walks end all the same.
    std::string loop = "    PUSH G\n    REMOTE son\n    PUSH S\n    LETNP\n"
                       "    PUSH S\n    REMOTE bigbro\n    PUSH S\n    LETNP\n";
    // The tree walk starts at F, outside the loop, and must reach S and G and then return; a walk
    // that just followed the links would go round for ever.
    EXPECT_EQ(run_main(loop + "    PUSH F\n    PUSH 103\n    SYSCALL SIGNAL\n    SYSPROC LOG\n" + statuses),
              (ints{1, 2, 4, 4, 4}));
    TearDown();
    SetUp();
    // Here the walk starts inside the loop, at S. F is above it and keeps status 2.
    EXPECT_EQ(run_main(loop + "    PUSH S\n    PUSH 100\n    SYSCALL SIGNAL\n    SYSPROC LOG\n" + statuses),
              (ints{1, 2, 2, 1, 1}));
}

TEST_F(Proc, TreeSignalToATypeCountsTheFamiliesItWalks)
{
    // A family of CHAIN processes of type KID: the walks take about
    // CHAIN * CHAIN / 2 of them, one look at the clock every WORK_UNITS; a
    // stop ends the call at the first look (the interpreter may look once
    // or twice more before the game ends, and before the second LOOKS).
    constexpr int CHAIN = 3000;
    // The 3000 must equal CHAIN. The first LOOKS sets aside the looks spent on building the chain,
    // so the second counts those of SIGNAL.
    const std::string body = "    PUSH 3000\n    SYSPROC CHAIN\n    SYSPROC LOOKS\n"
                             "    TYPE KID\n    PUSH 100\n    SYSCALL SIGNAL\n    SYSPROC LOOKS\n";
    // Each KID in the type's list starts a walk to the end of the chain: 3000 + 2999 + ... + 1,
    // about 4.5 million processes. The bounds for the run that goes on are half and twice that,
    // divided by WORK_UNITS, plus 2 at the top.
    struct row {
        bool closing;
        int32_t least, most;
    } rows[] = {
        {false, CHAIN * (CHAIN / 2) / WORK_UNITS / 2, CHAIN * CHAIN / WORK_UNITS + 2},
        {true, 1, 3},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.closing);
        // The settings below must follow this pair, because TearDown puts work_pause and
        // close_at_looks back.
        TearDown();
        SetUp();
        work_fake::looks = 0;
        host_services.work_pause = work_fake::pause;
        close_at_looks = r.closing;
        ints log = run_main(body);
        ASSERT_GE(log.size(), 1u);
        // log[1] holds the looks between the two LOOKS, and the counter those after the second. If
        // the game ended before the second, the counter was not cleared and holds them all, so the
        // sum is right either way.
        int32_t seen = (log.size() > 1 ? log[1] : 0) + work_fake::looks;
        if (!r.closing) {
            EXPECT_EQ(log.size(), 2u);
        }
        EXPECT_GE(seen, r.least);
        EXPECT_LE(seen, r.most);
    }
}

// Two more KIDs made by CHAIN: the newest first in the type's list, then
// the other, then G and S.
constexpr int32_t K1 = 0x10004, K2 = 0x10005;

// The first look at the clock once K2 sleeps: K1, next in the walk, is
// destroyed meanwhile. Until then every unit of work looks.
bool destroy_k1_at_look(void)
{
    // Looked up afresh at each look, since the look may come before the two exist or after K1 is
    // gone.
    INSTANCE *k1 = instance_get(K1), *k2 = instance_get(K2);
    // The walk takes the newest first, so a sleeping K2 means it has just been handled and K1 is
    // next.
    if (k1 && k2 && instance_local(k2, LOC_STATUS) == STATUS_SLEEPING)
        instance_destroy(k1);
    else if (k1)
        work_left = 1;
    // Does not ask the call to stop, so a walk that ends early did so because of the destroyed
    // process.
    return false;
}

TEST_F(Proc, SignalToATypeEndsAtOneDestroyedWhileTheFrontendHadItsTurn)
{
    host_services.work_pause = destroy_k1_at_look;
    // SOON comes after CHAIN, so the looks start with the walk instead of waiting for a full
    // batch.
    const std::string body = "    PUSH 2\n    SYSPROC CHAIN\n    SYSPROC SOON\n"
                             "    TYPE KID\n    PUSH 2\n    SYSCALL SIGNAL\n    SYSPROC LOG\n" +
                             statuses + "    PUSH " + std::to_string(K2) + "\n    SYSCALL GET_STATUS\n    SYSPROC LOG\n";
    // The order is K2, K1, G, S. K2 is put to sleep, K1 vanishes, and the walk ends there, so G
    // and S still have status 2.
    EXPECT_EQ(run_main(body), (ints{0, 2, 2, 2, 2, STATUS_SLEEPING}));
}

std::string get_id(const char *type, int times)
{
    // The calls follow one another without a FRAME, so they belong to one scan.
    std::string s;
    for (int i = 0; i < times; i++)
        s += std::string("    ") + type + "\n    SYSCALL GET_ID\n    SYSPROC LOG\n";
    return s;
}
std::string context(int32_t value)
{
    // Overwrites the local of MAIN in which GET_ID keeps its place between calls.
    return "    LOCAL mod_proc_reserved.context\n    PUSH " + std::to_string(value) + "\n    LETNP\n";
}
std::string destroy_id(int32_t id)
{
    return "    PUSH " + std::to_string(id) + "\n    SYSPROC DESTROY\n";
}

TEST_F(Proc, GetIdScans)
{
    // The log field holds ids here, not statuses. A typed scan remembers the process to return
    // next: after G it holds S, so destroying S gives 0 and the scan then starts over, while
    // destroying G does no harm. The scan of all processes goes on from the one it returned last,
    // so there destroying G stops it, and after its end it stays at 0 until a frame passes.
    const action_case cases[] = {
        {"by type: newest first, then 0, then again", get_id("TYPE KID", 4), {G, S, 0, G}},
        {"by type skips processes that are not alive", raw(G, 0x8001) + get_id("TYPE KID", 3), {S, 0, S}},
        {"another type restarts the scan",
         get_id("TYPE KID", 1) + get_id("TYPE FATHER", 1) + get_id("TYPE KID", 1),
         {G, F, G}},
        {"GET_ID(0) restarts the typed scan",
         get_id("TYPE KID", 1) + get_id("PUSH 0", 1) + get_id("TYPE KID", 1),
         {G, G, G}},
        {"all: each alive once, the caller too, then 0", raw(S, 1) + get_id("PUSH 0", 5), {G, F, MAIN, 0, 0}},
        {"all: a frame starts it again",
         get_id("PUSH 0", 5) + "    PUSH 100\n    FRAME\n" + get_id("PUSH 0", 1),
         {G, S, F, MAIN, 0, G}},
        {"by type: the next one destroyed ends the scan",
         get_id("TYPE KID", 1) + destroy_id(S) + get_id("TYPE KID", 3),
         {G, 0, G, 0}},
        {"by type: the last one destroyed does not matter",
         get_id("TYPE KID", 1) + destroy_id(G) + get_id("TYPE KID", 2),
         {G, S, 0}},
        {"all: the last one destroyed stops the scan",
         get_id("PUSH 0", 1) + destroy_id(G) + get_id("PUSH 0", 2),
         {G, 0, 0}},
        {"context overwritten: a made-up value",
         get_id("TYPE KID", 1) + context(12345) + get_id("TYPE KID", 2),
         {G, 0, G}},
        {"context overwritten: a process of another type",
         get_id("TYPE KID", 1) + context(F) + get_id("TYPE KID", 2),
         {G, 0, G}},
        {"context overwritten: the end mark",
         get_id("TYPE KID", 1) + context(-1) + get_id("TYPE KID", 2),
         {G, 0, G}},
        {"context overwritten: another of the type",
         get_id("TYPE KID", 1) + context(G) + get_id("TYPE KID", 2),
         {G, G, S}},
    };
    for (const action_case &c : cases) {
        SCOPED_TRACE(c.what);
        vmt::logged.clear();
        EXPECT_EQ(run_main(c.body), c.log);
        TearDown();
        SetUp();
    }
}

TEST_F(Proc, ExistsAndGetStatus)
{
    auto exists = [](const char *what) {
        return std::string("    ") + what + "\n    SYSCALL EXISTS\n    SYSPROC LOG\n";
    };
    std::string body = exists("PUSH 0") + exists("PUSH S") + exists("TYPE KID") + exists("PUSH 0x10009") +
                       raw(S, 1) + raw(G, 0x8001) + exists("PUSH S") + exists("TYPE KID") +
                       exists("TYPE FATHER") +
                       "    PUSH 0\n    SYSCALL GET_STATUS\n    SYSPROC LOG\n"
                       "    PUSH 0x10009\n    SYSCALL GET_STATUS\n    SYSPROC LOG\n";
    // The first four are EXISTS of 0, S, KID and a missing id. With S at 1 and G at 0x8001 neither
    // S nor KID exists any more, as the waiting bit does not make a killed process alive, but
    // FATHER does. GET_STATUS gives 0 for id 0 and for a missing id.
    EXPECT_EQ(run_main(body), (ints{0, 1, 1, 0, 0, 0, 1, 0, 0}));
}

TEST_F(Proc, LetMeAlone)
{
    std::string body =
        raw(F, 0) + raw(S, 0x8003) + raw(MAIN, 3) + "    SYSCALL LET_ME_ALONE\n    SYSPROC LOG\n" + statuses;
    // The caller is woken from 3 to 2, the dead F stays 0, S is killed but keeps its waiting bit
    // (0x8003 becomes 0x8001), and G becomes 1.
    EXPECT_EQ(run_main(body), (ints{1, 2, 0, 0x8001, 1}));
}

TEST_F(Proc, ExitPrintsAndEnds)
{
    struct exit_case {
        const char *what;
        const char *call;
        std::string out;
        int32_t value;
    } cases[] = {
        {"message and value", "    PUSH \"bye\"\n    PUSH 3\n    SYSPROC EXIT \"SI\"\n", "bye\n", 3},
        {"message", "    PUSH \"so long\"\n    SYSPROC EXIT \"S\"\n", "so long\n", 0},
        {"nothing", "    SYSPROC EXIT \"\"\n", "", 0},
    };
    for (const exit_case &c : cases) {
        SCOPED_TRACE(c.what);
        vmt::logged.clear();
        // A leftover value, so the forms of EXIT without a number must set 0 themselves to pass.
        exit_value = 7;
        // Built by hand because the test needs the value run returns, and because EXIT, not
        // EXIT_NOW, has to end the program.
        std::string text = std::string(family) + ".proc MAIN\n    PROCESS FATHER\n" + c.call +
                           "    PUSH 99\n    SYSPROC LOG\n    END\n.end\n" + family_procs;
        ASSERT_TRUE(load_asm(text));
        // Taken after loading, so the program's own string constants are in both counts and a
        // difference comes from the run.
        vmt::string_census before = vmt::string_census::take();
        testing::internal::CaptureStdout();
        int32_t value = run();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(vmt::logged, ints{}) << "nothing runs after EXIT";
        EXPECT_EQ(vmt::string_census::take().statics, before.statics);
        TearDown();
        SetUp();
    }
}

TEST_F(Proc, WithoutItsLocals)
{
    // The program declares the functions but not the module's locals.
    std::string decls = family;
    // The include line must stand in family exactly like this: if find fails, replace throws. The
    // four functions are declared by hand because the prelude that did so is gone.
    decls.replace(decls.find(".include \"prelude_proc.qasm\""), strlen(".include \"prelude_proc.qasm\""),
                  ".import \"mod_proc\"\n.sysfunc GET_ID 1 \"I\"\n.sysfunc GET_STATUS 1 \"I\"\n"
                  ".sysfunc SIGNAL 1 \"II\"\n.sysfunc SIGNAL_ACTION 1 \"II\"\n");
    std::string body = get_id("TYPE KID", 2) + get_id("PUSH 0", 1) +
                       "    PUSH 2\n    PUSH 1\n    SYSPROC SIGNAL_ACTION \"II\"\n"
                       "    PUSH S\n    PUSH 2\n    SYSPROC SIGNAL\n" +
                       statuses;
    // With nowhere to keep its place, GET_ID returns G on all three calls, typed or not.
    EXPECT_EQ(run_main(body, decls), (ints{G, G, G, 2, 2, 3, 2}))
        << "every scan starts again; nothing is ignored";
}

TEST_F(Proc, FinaliserLeavesTheLocalsUnresolved)
{
    run_main(get_id("TYPE KID", 1));
    ASSERT_NE(mod_proc_module.locals_fixup, nullptr);
    int resolved = 0;
    for (const VAR_FIXUP *f = mod_proc_module.locals_fixup; f->var; f++)
        resolved += fixup_resolved(*f);
    // Shows that the run really resolved the locals; otherwise the check after the finaliser would
    // pass without proving anything.
    EXPECT_EQ(resolved, 7);
    // TearDown calls this again afterwards, so the finaliser has to bear a second call in a row.
    sysproc_finalize();
    for (const VAR_FIXUP *f = mod_proc_module.locals_fixup; f->var; f++)
        EXPECT_FALSE(fixup_resolved(*f)) << f->var;
}

} // namespace
