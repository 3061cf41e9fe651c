/*
 * Builds small programs in memory, loads them and lets sysproc_init join their imports, system
 * function codes and variable names to a table of test modules. A test first declares everything
 * in a dcbb_program, then loads it, then calls sysproc_init, and last reads the global tables and
 * hook lists that came out. The fixture swaps dl_module_table for the duration of a test and puts
 * it back afterwards, since that pointer and the lists are shared by the whole process. The test
 * functions and hooks are mostly told apart by address, while the ones that log into calls show
 * the order in which they ran. The remaining tests cover type sizes, the tokenizer and the
 * built-in module table.
 */
#include "runtime/sysprocs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "modules/say/mod_say.h"
#include "runtime/alloc.h"
#include "runtime/config.h"
#include "runtime/dcb.h"
#include "runtime/files.h"
#include "runtime/string_table.h"
#include "tests/support/content_dir.h"
#include "tests/support/runtime_fixture.h"
#include "tools/qasm/dcb_builder.h"

namespace
{

// Registration has to happen before the tests are run, so it sits in the initializer of a
// namespace variable. GoogleTest takes ownership of the environment, so nothing here deletes it.
const auto *const env = ::testing::AddGlobalTestEnvironment(new qnl_runtime_environment);

// ---- test modules ----

std::vector<std::string> calls;

// The exported functions ignore the instance, and a test may pass null for it. Bindings are
// checked by comparing function addresses, so two exports must not share one function.
int32_t ping_a(INSTANCE *, int32_t *)
{
    return 1;
}
int32_t ping_b(INSTANCE *, int32_t *)
{
    return 2;
}
// Parameters arrive as consecutive 32-bit slots in signature order, so "II" needs two readable
// slots: {40, 2} gives 42.
int32_t add_ii(INSTANCE *, int32_t *p)
{
    return p[0] + p[1];
}
int32_t add_ff(INSTANCE *, int32_t *)
{
    return 3;
}
int32_t add_s(INSTANCE *, int32_t *)
{
    return 4;
}

// The three ADD rows share a name and differ in signature or return type, so a name alone cannot
// select one. The row with a null name ends the table.
FUNCTION_EXPORT mod_a_exports[] = {
    {"PING", "", 1, ping_a}, {"ADD", "II", 1, add_ii},       {"ADD", "FF", 9, add_ff},
    {"ADD", "S", 1, add_s},  {nullptr, nullptr, 0, nullptr},
};
// This PING has the same name, signature and return type as the one in mod_a, so importing both
// modules makes two rows compete for one code.
FUNCTION_EXPORT mod_b_exports[] = {
    {"PING", "", 1, ping_b},
    {nullptr, nullptr, 0, nullptr},
};

// The initializers and finalizers append to calls, which turns link order into something a test
// can compare.
void init_a()
{
    calls.push_back("init a");
}
void init_b()
{
    calls.push_back("init b");
}
void fini_a()
{
    calls.push_back("fini a");
}
void fini_b()
{
    calls.push_back("fini b");
}
void config_a(int line, const char *section, const char *key, const char *value)
{
    calls.push_back("config " + std::to_string(line) + " " + (section ? section : "-") + " " + key + "=" +
                    value);
}
void create_a(INSTANCE *) {}
void destroy_a(INSTANCE *) {}
void pre_b(INSTANCE *) {}
void pos_b(INSTANCE *) {}
void exec_b(INSTANCE *) {}
void h100() {}
void h1000() {}
void h4700() {}
void h4800() {}
void h4900() {}
void h5000() {}
void h9000() {}
void h9500() {}

// The priorities are out of order on purpose of the sorting test: the merged list must come out in
// descending order whatever the order here. A row with a null handler ends each table.
HANDLER_HOOK hooks_a[] = {{4800, h4800}, {100, h100}, {9500, h9500}, {0, nullptr}};
HANDLER_HOOK hooks_b[] = {{1000, h1000}, {9000, h9000}, {4900, h4900},
                          {5000, h5000}, {4700, h4700}, {0, nullptr}};

// Binding writes data, size and elements into these rows, so they keep their results after a test.
// The first six rows and "timer[2" can be resolved against the variables of VariableFixups; the
// others name something missing, index past the end, or use an index or member on the wrong type.
VAR_FIXUP globals_a[] = {
    {"mouse.x", nullptr, 0, 0},  {" mouse . y ", nullptr, 0, 0}, {"timer", nullptr, 0, 0},
    {"timer[3]", nullptr, 0, 0}, {"grid[1][2]", nullptr, 0, 0},  {"points[2].y", nullptr, 0, 0},
    {"nothing", nullptr, 0, 0},  {"mouse.z", nullptr, 0, 0},     {"timer[10]", nullptr, 0, 0},
    {"mouse[0]", nullptr, 0, 0}, {"timer.x", nullptr, 0, 0},     {"timer[", nullptr, 0, 0},
    {"timer[2", nullptr, 0, 0},  {nullptr, nullptr, 0, 0},
};
// For a resolved local, data holds an offset into the local area and not an address; fixup_local
// adds the base of one area.
VAR_FIXUP locals_a[] = {
    {"reserved.status", nullptr, 0, 0},
    {"id", nullptr, 0, 0},
    {"mouse.x", nullptr, 0, 0}, // a global, not a local
    {nullptr, nullptr, 0, 0},
};

// Tests reach mod_a and mod_b by their positions 0 and 1, so new modules belong after them. Slots
// left out are null, mod_empty has nothing but a name, and the blank last record ends the table.
DL_MODULE test_modules[] = {
    {.name = "mod_a",
     .globals_fixup = globals_a,
     .locals_fixup = locals_a,
     .functions_exports = mod_a_exports,
     .module_initialize = init_a,
     .module_finalize = fini_a,
     .instance_create_hook = create_a,
     .instance_destroy_hook = destroy_a,
     .handler_hooks = hooks_a,
     .module_config = config_a},
    {.name = "mod_b",
     .functions_exports = mod_b_exports,
     .module_initialize = init_b,
     .module_finalize = fini_b,
     .instance_pre_execute_hook = pre_b,
     .instance_pos_execute_hook = pos_b,
     .process_exec_hook = exec_b,
     .handler_hooks = hooks_b},
    {.name = "mod_empty"},
    {},
};

// ---- fixture ----

struct Sysprocs : qnl_program_test {
    // Holds the table that was active before the test, for TearDown to put back.
    DL_MODULE *saved_table = nullptr;

    // The calls vector outlives a single test, so it is emptied here; otherwise the order checks
    // would see entries of an earlier test.
    void SetUp() override
    {
        qnl_program_test::SetUp();
        sysproc_reset();
        saved_table = dl_module_table;
        dl_module_table = test_modules;
        calls.clear();
    }
    // The table goes back before the base class tears down, so nothing after this point looks at
    // test_modules. The configfile pointer is cleared once freed, because it is global and the
    // next test would otherwise inherit a dangling one.
    void TearDown() override
    {
        dl_module_table = saved_table;
        sysproc_reset();
        qnl_free(configfile);
        configfile = nullptr;
        qnl_program_test::TearDown();
    }
    // A failed ASSERT here leaves only this helper; the calling test carries on, so its later
    // failures may just follow from a program that did not load.
    void load(const dcbb_program &p)
    {
        std::vector<uint8_t> b = qnl_build_ok(p);
        ASSERT_FALSE(b.empty());
        ASSERT_EQ(qnl_program_test::load(b), 1);
    }
    // Returns a program that tests can still add to before load. Modules are imported in the given
    // order, which becomes the link order. It checks with EXPECT because a fatal ASSERT can only
    // be used in a function returning void.
    static dcbb_program program(std::initializer_list<const char *> modules)
    {
        dcbb_program p;
        std::string err;
        EXPECT_TRUE(dcbb_prelude(p, &err)) << err;
        for (const char *m : modules)
            dcbb_import(p, m);
        dcbb_op(dcbb_proc_add(p, "MAIN"), QNL_OP_END);
        return p;
    }
    // Folds "no entry for this code" into a null function, so bound and unbound codes can be
    // compared in the same way.
    static SYSFUNC bound(uint32_t code)
    {
        SYSPROC_ENTRY *e = sysproc_get((int32_t)code);
        return e ? e->func : nullptr;
    }
};

TEST_F(Sysprocs, BindsByNameReturnTypeAndSignature)
{
    dcbb_program p = program({"mod_a"});
    uint32_t ping = dcbb_sysfunc(p, "PING", 1, "");
    uint32_t add_int = dcbb_sysfunc(p, "ADD", 1, "II");
    uint32_t add_float = dcbb_sysfunc(p, "ADD", 9, "FF");
    // No ADD row returns type 2, and the next one asks for the mixed signature "IF". A near match
    // must stay unbound and not fall back to another overload.
    uint32_t wrong_type = dcbb_sysfunc(p, "ADD", 2, "II");
    uint32_t wrong_sig = dcbb_sysfunc(p, "ADD", 1, "IF");
    uint32_t unknown = dcbb_sysfunc(p, "NOPE", 1, "");
    load(p);
    sysproc_init();

    EXPECT_EQ(bound(ping), ping_a);
    EXPECT_EQ(bound(add_int), add_ii);
    EXPECT_EQ(bound(add_float), add_ff);
    EXPECT_EQ(bound(wrong_type), nullptr);
    EXPECT_EQ(bound(wrong_sig), nullptr);
    EXPECT_EQ(bound(unknown), nullptr);
    EXPECT_EQ(sysproc_get(-1), nullptr);
    EXPECT_EQ(sysproc_get(sysproc_tab_size), nullptr);
    // The three codes that found no function were handed out after add_float, so they lie past the
    // end of the table and sysproc_get has to refuse them by range.
    EXPECT_EQ(sysproc_tab_size, (int)add_float + 1) << "the table ends at the highest bound code";

    SYSPROC_ENTRY *e = sysproc_get((int32_t)add_int);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->params, 2);
    EXPECT_EQ(e->id, getid("ADD"));
    int32_t args[2] = {40, 2};
    EXPECT_EQ(e->func(nullptr, args), 42);
    EXPECT_STREQ(sysproc_name((int32_t)add_float), "ADD");
    EXPECT_EQ(sysproc_name(1000), nullptr);
    for (int i = 0; i < sysprocs_count; i++)
        if (sysprocs[i].func == add_s) {
            EXPECT_EQ(sysprocs[i].code, -1) << "an unused overload stays unbound";
        }
}

// The typed-data copies are bound without any module.
TEST_F(Sysprocs, BuiltInCopyRowsBindWithoutModules)
{
    dcbb_program p = program({});
    uint32_t copy = dcbb_sysfunc(p, "#COPY#", 19, "PV++I");
    uint32_t memcopy = dcbb_sysfunc(p, "#MEMCOPY#", 1, "PPI");
    uint32_t copystra = dcbb_sysfunc(p, "#COPYSTRA#", 1, "PPI");
    // The name and signature are right but the return type is 1 where the built-in row has 19, so
    // this code stays unbound.
    uint32_t wrong = dcbb_sysfunc(p, "#COPY#", 1, "PV++I");
    load(p);
    sysproc_init();
    EXPECT_NE(bound(copy), nullptr);
    EXPECT_NE(bound(memcopy), nullptr);
    EXPECT_NE(bound(copystra), nullptr);
    EXPECT_EQ(bound(wrong), nullptr);
    EXPECT_EQ(sysproc_get((int32_t)copy)->params, 5);
}

TEST_F(Sysprocs, LaterModuleWinsASharedFunction)
{
    dcbb_program p = program({"mod_a", "mod_b"});
    uint32_t ping = dcbb_sysfunc(p, "PING", 1, "");
    load(p);
    sysproc_init();
    EXPECT_EQ(bound(ping), ping_b);
    // Both PING rows receive the code, and the lookup returns the row of the module imported last.
    // Counting the rows shows that the earlier one is still marked as bound.
    int bound_rows = 0;
    for (int i = 0; i < sysprocs_count; i++)
        bound_rows += sysprocs[i].code == (int32_t)ping;
    EXPECT_EQ(bound_rows, 2);
}

TEST_F(Sysprocs, WithoutIdentifiersBindsBySignatureAlone)
{
    dcbb_program p = program({"mod_a"});
    uint32_t two_ints = dcbb_sysfunc(p, "ADD", 1, "II");
    uint32_t none = dcbb_sysfunc(p, "PING", 1, "");
    // Must be set before load, which builds the image. Without names, "II" and the empty signature
    // still pick one row each among the exports of mod_a.
    p.omit_idents = true;
    load(p);
    sysproc_init();
    EXPECT_EQ(bound(two_ints), add_ii);
    EXPECT_EQ(bound(none), ping_a);
}

TEST_F(Sysprocs, ModulesAreFoundByTheirNameAlone)
{
    // A module that cannot be found ends the process, so getting past sysproc_init shows that
    // "libs/mod_b" was matched without its directory. mod_empty shows that a module with no tables
    // links too, and PING goes to mod_a as the last import.
    dcbb_program p = program({"libs/mod_b", "mod_empty", "mod_a"});
    uint32_t ping = dcbb_sysfunc(p, "PING", 1, "");
    load(p);
    sysproc_init();
    EXPECT_EQ(bound(ping), ping_a);
}

TEST_F(Sysprocs, MissingModuleEndsTheProcess)
{
    load(program({"mod_a", "mod_gone"}));
    file_close(dcb_file); // nothing of the host's open at the exit
    dcb_file = nullptr;
    // EXPECT_EXIT runs the call in a child process, so the exit with status 0 does not end the
    // test run.
    EXPECT_EXIT(sysproc_init(), ::testing::ExitedWithCode(0), "");
}

TEST_F(Sysprocs, HooksInLinkOrderAndHandlersByPriority)
{
    ASSERT_TRUE(dir.write("game.ini", "# settings\n[quenlo]\nvideo.mode = 1\n"));
    configfile = qnl_strdup("game.ini");
    load(program({"mod_b", "mod_a", "mod_a"}));
    sysproc_init();

    // Settings are delivered before any initializer runs. mod_b has no config hook, so only the
    // two links of mod_a report one.
    std::vector<std::string> want = {"config 3 quenlo video.mode=1", "config 3 quenlo video.mode=1", "init b",
                                     "init a", "init a"};
    EXPECT_EQ(calls, want);
    EXPECT_EQ(module_initialize_list.count, 3);
    EXPECT_EQ(module_initialize_list.allocated, 5);
    EXPECT_EQ(instance_create_hook_list.count, 2) << "a module imported twice links twice";
    EXPECT_EQ(instance_destroy_hook_list.list[0], destroy_a);
    EXPECT_EQ(instance_pre_execute_hook_list.count, 1);
    EXPECT_EQ(instance_pos_execute_hook_list.list[0], pos_b);
    EXPECT_EQ(process_exec_hook_list.list[0], exec_b);

    std::vector<int32_t> prios;
    for (int i = 0; i < handler_hook_list.count; i++)
        prios.push_back(handler_hook_list.list[i].prio);
    // The 3 handlers of hooks_a count twice and the 5 of hooks_b once, 11 in all, which takes
    // three steps of 5 and so 15 allocated places.
    std::vector<int32_t> want_prios = {9500, 9500, 9000, 5000, 4900, 4800, 4800, 4700, 1000, 100, 100};
    EXPECT_EQ(prios, want_prios);
    EXPECT_EQ(handler_hook_list.allocated, 15) << "grown 5 at a time";

    calls.clear();
    sysproc_finalize();
    // Finalizers run in the reverse of the link order, so a module is shut down before those
    // linked ahead of it.
    EXPECT_EQ(calls, (std::vector<std::string>{"fini b", "fini a", "fini a"}));
}

TEST_F(Sysprocs, TableFullDropsRows)
{
    load(program({}));
    // Rows already present after loading take up part of the table, so the free room is computed
    // and not assumed to be SYSPROCS_MAX.
    int room = SYSPROCS_MAX - sysprocs_count;
    for (int i = 0; i < room; i++)
        ASSERT_EQ(sysproc_add("FILL", "I", 1, add_s), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sysproc_add("ONE_MORE", "", 1, ping_a), -1);
    // mod_b_exports has one real row, so this adds exactly one more error message to the one from
    // sysproc_add.
    sysproc_add_tab(mod_b_exports);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: Runtime error - too many system functions\n"
                                                      "ERROR: Runtime error - too many system functions\n");
    EXPECT_EQ(sysprocs_count, SYSPROCS_MAX);
    EXPECT_EQ(sysprocs[SYSPROCS_MAX].func, nullptr) << "a closing row stays";
}

TEST_F(Sysprocs, VariableFixups)
{
    dcbb_program p = program({"mod_a"});
    uint32_t point = dcbb_varspace(p);
    // Members are packed without padding: X takes bytes 0 to 3 and Y bytes 4 and 5, so a point is
    // 6 bytes long.
    dcbb_member(p, point, "X", dcbb_t(DCBB_T_INT));
    dcbb_member(p, point, "Y", dcbb_t(DCBB_T_SHORT));
    uint32_t mouse = dcbb_global(p, "MOUSE", dcbb_t_struct(point));
    uint32_t timer = dcbb_global(p, "TIMER", dcbb_t_array(10, dcbb_t(DCBB_T_INT)));
    uint32_t grid = dcbb_global(p, "GRID", dcbb_t_array(3, dcbb_t_array(4, dcbb_t(DCBB_T_BYTE))));
    uint32_t points = dcbb_global(p, "POINTS", dcbb_t_array(5, dcbb_t_struct(point)));
    // Makes Z a known identifier that is no member of the struct, so "mouse.z" must fail at the
    // member and not because the name is unknown.
    dcbb_id(p, "Z");
    load(p);
    sysproc_init();

    // Offsets count from globaldata, or from the local area when local is set. For example,
    // points[2].y is 2 * 6 + 4 = 16 bytes into POINTS, and grid[1][2] is 1 * 4 + 2 = 6 bytes into
    // GRID. A whole array reports its element size and count, so timer gives 4 and 10.
    struct {
        const VAR_FIXUP &row;
        int64_t offset; // -1: unresolved
        int32_t size, elements;
        bool local = false;
    } cases[] = {
        {globals_a[0], mouse, 4, 1},        {globals_a[1], mouse + 4, 2, 1},
        {globals_a[2], timer, 4, 10},       {globals_a[3], timer + 12, 4, 1},
        {globals_a[4], grid + 4 + 2, 1, 1}, {globals_a[5], points + 2 * 6 + 4, 2, 1},
        {globals_a[6], -1, -1, -1},         {globals_a[7], -1, -1, -1},
        {globals_a[8], -1, -1, -1},         {globals_a[9], -1, -1, -1},
        {globals_a[10], -1, -1, -1},        {globals_a[11], -1, -1, -1},
        {globals_a[12], timer + 8, 4, 1}, // the closing bracket may be left out
        {locals_a[0], 12, 4, 1, true},      {locals_a[1], 0, 4, 1, true},
        {locals_a[2], -1, -1, -1, true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.row.var);
        if (c.offset < 0) {
            // The rows start out with zeros, so the -1 expected in size and elements shows that
            // binding visited the row and rejected it.
            EXPECT_FALSE(fixup_resolved(c.row));
            EXPECT_EQ(c.row.data, nullptr);
            EXPECT_EQ(fixup_global(c.row), nullptr);
        } else if (c.local) {
            // The pointer is only a carrier for the offset and must not be dereferenced.
            EXPECT_EQ((intptr_t)c.row.data, c.offset);
        } else {
            EXPECT_EQ(c.row.data, globaldata + c.offset);
        }
        EXPECT_EQ(c.row.size, c.size);
        EXPECT_EQ(c.row.elements, c.elements);
    }
    uint8_t area[64] = {};
    EXPECT_EQ(fixup_local(locals_a[0], area), area + 12);
}

TEST_F(Sysprocs, TypeSizes)
{
    dcbb_program p = program({});
    uint32_t inner = dcbb_varspace(p);
    dcbb_member(p, inner, "A", dcbb_t(DCBB_T_BYTE));
    // The packed struct is 1 + 3 * 2 = 7 bytes, and outer below is 2 * 7 + 4 = 18. The pointer to
    // outer inside itself counts 4 and is not followed, so the size stays finite.
    dcbb_member(p, inner, "B", dcbb_t_array(3, dcbb_t(DCBB_T_SHORT)));
    uint32_t outer = dcbb_varspace(p);
    dcbb_member(p, outer, "I", dcbb_t_array(2, dcbb_t_struct(inner)));
    dcbb_member(p, outer, "P", dcbb_t_pointer(dcbb_t_struct(outer)));
    uint32_t empty = dcbb_varspace(p);
    load(p);

    // Builds a type description from the outermost level inwards, with the count of each array
    // level at the same index as its type. {3, 5} over SHORT is 3 * 5 * 2 = 30 bytes.
    auto t = [](std::initializer_list<uint8_t> base, std::initializer_list<uint32_t> count,
                uint32_t members = 0) {
        DCB_TYPEDEF d{};
        std::copy(base.begin(), base.end(), d.BaseType);
        std::copy(count.begin(), count.end(), d.Count);
        d.Members = members;
        return d;
    };
    // A size of 0 stands for types that cannot be measured: an unknown member space, a product too
    // large for 32 bits such as 0x10000 * 0x10000 * 4, or array levels that never reach an element
    // type. A pointer is 4 bytes even when its target space 999 does not exist.
    struct {
        DCB_TYPEDEF type;
        int32_t size;
    } cases[] = {
        {t({TYPE_INT}, {}), 4},
        {t({TYPE_FLOAT}, {}), 4},
        {t({TYPE_STRING}, {}), 4},
        {t({TYPE_WORD}, {}), 2},
        {t({TYPE_CHAR}, {}), 1},
        {t({TYPE_POINTER, TYPE_STRUCT}, {}, 999), 4},
        {t({TYPE_ARRAY, TYPE_ARRAY, TYPE_SHORT}, {3, 5}), 30},
        {t({TYPE_STRUCT}, {}, inner), 7},
        {t({TYPE_STRUCT}, {}, outer), 18},
        {t({TYPE_STRUCT}, {}, empty), 0},
        {t({TYPE_STRUCT}, {}, 999), 0},
        {t({7}, {}), 0},
        {t({TYPE_ARRAY, TYPE_ARRAY, TYPE_INT}, {0x10000, 0x10000}), 0},
        {t({TYPE_ARRAY, TYPE_ARRAY, TYPE_ARRAY, TYPE_ARRAY, TYPE_ARRAY, TYPE_ARRAY, TYPE_ARRAY, TYPE_ARRAY},
           {1, 1, 1, 1, 1, 1, 1, 1}),
         0},
    };
    for (auto &c : cases)
        EXPECT_EQ(tsize(&c.type), c.size) << (int)c.type.BaseType[0] << " " << c.type.Members;
    EXPECT_EQ(tsize(nullptr), 0);
}

TEST_F(Sysprocs, Tokens)
{
    dcbb_program p = program({});
    uint32_t code = dcbb_id(p, "TIMER");
    load(p);
    // The hex escape ends before the t, which is no hex digit, so the last word is the byte 0xE9
    // followed by t. It comes out as "ET": letters are raised to upper case and the accent is
    // dropped.
    const char *text = "  timer[12] x_1 \xe9t";
    VAR_TOKEN t;
    struct {
        int kind;
        const char *name;
    } want[] = {
        {VAR_TOKEN_IDENTIFIER, "TIMER"},
        {VAR_TOKEN_OTHER, "["},
        {VAR_TOKEN_NUMBER, "12"},
        {VAR_TOKEN_OTHER, "]"},
        {VAR_TOKEN_OTHER, "X_1"},
        {VAR_TOKEN_OTHER, "ET"},
        {VAR_TOKEN_NONE, ""},
    };
    // get_token moves text forward past each token, so the calls must follow the order of the
    // string. TIMER is an identifier because the program knows it; X_1 is not known and counts as
    // other.
    for (auto &w : want) {
        get_token(&text, &t);
        EXPECT_EQ(t.kind, w.kind) << w.name;
        EXPECT_STREQ(t.name, w.name);
    }
    text = "timer";
    get_token(&text, &t);
    EXPECT_EQ(t.code, (int32_t)code);
    // A number too large for 32 bits stops at INT32_MAX and does not wrap.
    text = "99999999999";
    get_token(&text, &t);
    EXPECT_EQ(t.number, INT32_MAX);
}

TEST_F(Sysprocs, BuiltInModuleTable)
{
    const char *names[] = {
        "libbgload",   "libblit",   "libdraw",    "libfont",       "libgrbase", "libjoy",    "libkey",
        "libmouse",    "librender", "libscroll",  "libsdlhandler", "libtext",   "libvideo",  "libwm",
        "mod_blendop", "mod_cd",    "mod_crypt",  "mod_debug",     "mod_dir",   "mod_draw",  "mod_effects",
        "mod_file",    "mod_flic",  "mod_grproc", "mod_joy",       "mod_key",   "mod_m7",    "mod_map",
        "mod_math",    "mod_mathi", "mod_mem",    "mod_mouse",     "mod_path",  "mod_proc",  "mod_rand",
        "mod_regex",   "mod_say",   "mod_screen", "mod_scroll",    "mod_sort",  "mod_sound", "mod_string",
        "mod_sys",     "mod_text",  "mod_time",   "mod_timers",    "mod_ttf",   "mod_video", "mod_wm",
    };
    // Ties this list to the table size at compile time, so adding a module to one without the
    // other does not build.
    static_assert(sizeof names / sizeof names[0] == FAKE_DL_ROWS);
    fake_dl_init();
    // The second call must leave the table as it was, without repeated or shifted rows.
    fake_dl_init();
    for (int i = 0; i < FAKE_DL_ROWS; i++)
        EXPECT_STREQ(__fake_dl[i].name, names[i]);
    EXPECT_EQ(__fake_dl[FAKE_DL_ROWS].name, nullptr);
    EXPECT_EQ(__fake_dl[0].functions_exports, nullptr) << "modules not built yet keep empty rows";

    // Slots are looked up by field name. An empty slot, an unknown slot name and a null module all
    // give null, so a caller cannot tell these cases apart.
    EXPECT_EQ(dlibaddr(&test_modules[0], "functions_exports"), (void *)mod_a_exports);
    EXPECT_EQ(dlibaddr(&test_modules[0], "module_config"), (void *)config_a);
    EXPECT_EQ(dlibaddr(&test_modules[1], "process_exec_hook"), (void *)exec_b);
    EXPECT_EQ(dlibaddr(&test_modules[1], "globals_fixup"), nullptr);
    EXPECT_EQ(dlibaddr(&test_modules[0], "no_such_slot"), nullptr);
    EXPECT_EQ(dlibaddr(nullptr, "functions_exports"), nullptr);
}

} // namespace

// Needs no loaded program, so it does without the fixture. Lists end with a null pointer; an empty
// list is accepted with 0, while a name outside the built-in table or a name given twice returns
// -1.
TEST(FakeDl, ModuleRecordListRefusesUnknownAndRepeatedNames)
{
    const DL_MODULE unknown = {.name = "mod_nosuch"};
    const DL_MODULE say = {.name = "mod_say", .functions_exports = mod_say_module.functions_exports};
    struct {
        std::vector<const DL_MODULE *> list;
        int want;
    } cases[] = {
        {{nullptr}, 0},
        {{&unknown, nullptr}, -1},
        {{&say, &say, nullptr}, -1},
    };
    for (auto &c : cases)
        EXPECT_EQ(fake_dl_install(c.list.data()), c.want);
}
