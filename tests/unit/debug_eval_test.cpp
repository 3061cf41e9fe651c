// The debug console's expression evaluator and variable listings over a
// small program: globals of every scalar type, arrays, structures, a
// process type ENEMY with locals, privates and publics, and live processes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "modules/debug/debug_internal.h"
#include "runtime/alloc.h"
#include "runtime/string_table.h"
#include "runtime/sysprocs.h"
#include "tests/support/runtime_fixture.h"
#include "tools/qasm/dcb_builder.h"

// Checks the debug console's evaluator and listings against a program built in memory for each
// test. The fixture loads that program, starts three processes with known ids and clears the
// console; tests then pass text to the evaluator or call the tokenizer and listing functions
// directly. Results come back through shared globals: the console ring, the token and result state
// and the program's own data, so checks read them before the next call overwrites them. The escape
// byte is a macro of its own because a hex escape takes every hex digit after it, and "\xAC07" in
// one literal would not compile to three characters.
#define E "\xAC"

namespace
{

// Registration has to happen before the tests start, so it runs as the initializer of a constant
// that is otherwise not read. GoogleTest takes ownership of the environment object.
const auto *const env = ::testing::AddGlobalTestEnvironment(new qnl_runtime_environment);

using namespace qnl_dbg;
using Lines = std::vector<std::string>;

// Builds and loads the program anew for each test, so a test may assign to variables or patch the
// loaded tables without affecting the next one.
struct DebugEval : qnl_program_test {
    INSTANCE *main_i = nullptr, *enemy1 = nullptr, *enemy2 = nullptr;
    // Byte offsets of the process variables within their areas, as given by the builder. Tests use
    // them to check stored values without going through the evaluator.
    uint32_t loc_x = 0, pri_hp = 0, pub_tag = 0;

    void SetUp() override
    {
        // The base fixture comes first here and last in TearDown, so the runtime is up for as long
        // as this fixture uses it.
        qnl_program_test::SetUp();
        sysproc_reset();
        dcbb_program p;
        std::string err;
        ASSERT_TRUE(dcbb_prelude(p, &err)) << err;
        // Compiled programs list their operator symbols among the identifiers.
        for (const char *op : {"(", ")", "-"})
            dcbb_id(p, op);

        dcbb_global_int(p, "X", 5);
        dcbb_global_int(p, "Y", 6);
        // 4000000000 is above INT32_MAX, so the cast keeps only the bit pattern. Read as signed it
        // would show as -294967296, which makes a wrong DWORD reading visible.
        dcbb_global(p, "D", dcbb_t(DCBB_T_DWORD), dcbb_i32((int32_t)4000000000u));
        dcbb_global(p, "SH", dcbb_t(DCBB_T_SHORT), {0x9C, 0xFF}); // -100
        dcbb_global(p, "W", dcbb_t(DCBB_T_WORD), {0x10, 0x27});   // 10000
        dcbb_global(p, "SB", dcbb_t(DCBB_T_SBYTE), {0xFE});       // -2
        dcbb_global(p, "B", dcbb_t(DCBB_T_BYTE), {200});
        dcbb_global(p, "C", dcbb_t(DCBB_T_CHAR), {7});
        dcbb_global(p, "CA", dcbb_t(DCBB_T_CHAR), {'a'});
        dcbb_global(p, "F", dcbb_t(DCBB_T_FLOAT), dcbb_f32(1.5f));
        dcbb_global_string(p, "T", "hello");
        dcbb_global_string(p, "U", "");
        dcbb_global(p, "A", dcbb_t_array(3, dcbb_t(DCBB_T_INT)), dcbb_i32s({1, 2, 3}));
        // No initial bytes are given; the tests expect ten zeros. Its size, one more than the nine
        // elements a listing shows, makes it the shortest array that is cut.
        dcbb_global(p, "TEN", dcbb_t_array(10, dcbb_t(DCBB_T_INT)));
        std::vector<int32_t> forty;
        // Element i holds i, so a listing shows at once which elements it took. Element 10 also
        // serves below as the HP of the first ENEMY.
        for (int i = 0; i < 40; i++)
            forty.push_back(i);
        std::vector<uint8_t> forty_bytes;
        for (int32_t v : forty)
            for (uint8_t b : dcbb_i32(v))
                forty_bytes.push_back(b);
        dcbb_global(p, "BIG", dcbb_t_array(40, dcbb_t(DCBB_T_INT)), forty_bytes);
        dcbb_global(p, "M", dcbb_t_array(2, dcbb_t_array(3, dcbb_t(DCBB_T_INT))), dcbb_i32s({1, 2, 3, 4, 5, 6}));
        // The pointer holds a plain number, not the address of anything. The console is expected
        // to print it as 0x00001234 without following it.
        dcbb_global(p, "P", dcbb_t_pointer(dcbb_t(DCBB_T_INT)), dcbb_i32(0x1234));

        // The inner structure is made first because VI in the outer one refers to it by index.
        // Members are packed: VX at 0, VY at 4 and Q at 8, nine bytes in all.
        uint32_t inner = dcbb_varspace(p);
        dcbb_member(p, inner, "Q", dcbb_t(DCBB_T_BYTE));
        uint32_t vec = dcbb_varspace(p);
        dcbb_member(p, vec, "VX", dcbb_t(DCBB_T_INT));
        dcbb_member(p, vec, "VY", dcbb_t(DCBB_T_FLOAT));
        dcbb_member(p, vec, "VI", dcbb_t_struct(inner));
        // The second group of four bytes is 0x40200000 in little-endian order, which is the float
        // 2.5.
        dcbb_global(p, "S", dcbb_t_struct(vec), {3, 0, 0, 0, 0, 0, 0x20, 0x40, 9}); // VX 3, VY 2.5, Q 9
        // Elements are nine bytes apart, so the 2 at byte 9 is the VX of element 1. The last five
        // bytes of that element are not given.
        dcbb_global(p, "SA", dcbb_t_array(2, dcbb_t_struct(vec)), {1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0});

        // This local has the same name as the global X. A bare X must find the global, 5, while
        // ENEMY.X must find the local of a process.
        loc_x = dcbb_local(p, "X", dcbb_t(DCBB_T_INT));
        // The order of adding fixes the process type numbers: MAIN is 0, ENEMY 1 and BULLET 2. The
        // instances below and the patching of dcb.proc[1] depend on it.
        dcbb_op(dcbb_proc_add(p, "MAIN"), QNL_OP_END);
        dcbb_proc &enemy = dcbb_proc_add(p, "ENEMY");
        pri_hp = dcbb_private(p, enemy, "HP", dcbb_t(DCBB_T_INT));
        pub_tag = dcbb_public(p, enemy, "TAG", dcbb_t(DCBB_T_STRING));
        dcbb_op(enemy, QNL_OP_END);
        // BULLET never gets an instance, which gives the test for a known process name with
        // nothing running.
        dcbb_op(dcbb_proc_add(p, "BULLET"), QNL_OP_END);

        std::vector<uint8_t> bytes = qnl_build_ok(p);
        ASSERT_FALSE(bytes.empty());
        ASSERT_EQ(load(bytes), 1);

        // Starting the ids at a fixed value lets the tests write them as numbers: 65536 is MAIN,
        // 65537 the first ENEMY and 65538 the second.
        instance_maxid = FIRST_INSTANCE_ID;
        main_i = instance_new(procdef_get(0), nullptr);
        enemy1 = instance_new(procdef_get(1), main_i);
        // The second ENEMY is what the bare name ENEMY refers to in the expected results: ENEMY.X
        // is 22, while the first is reached only by its number, as 65537.X.
        enemy2 = instance_new(procdef_get(1), main_i);
        ASSERT_TRUE(main_i && enemy1 && enemy2);
        instance_local(main_i, (int)loc_x) = 100;
        instance_local(enemy1, (int)loc_x) = 11;
        instance_local(enemy2, (int)loc_x) = 22;
        memcpy(enemy1->pridata + pri_hp, &forty[10], 4);
        int32_t fifty = 50;
        memcpy(enemy2->pridata + pri_hp, &fifty, 4);
        int32_t tag = string_new("e1");
        // The public variable holds an id, so the string is counted as used before the id is
        // stored there. The second ENEMY gets no tag.
        string_use(tag);
        memcpy(enemy1->pubdata + pub_tag, &tag, 4);
        // Drops whatever loading may have printed, so each test starts with an empty console.
        console_clear();
    }
    void TearDown() override
    {
        console_clear();
        eval_reset();
        // Instances go while the program they were made from is still loaded; the base fixture's
        // teardown follows.
        instance_destroy_all(nullptr);
        sysproc_reset();
        qnl_program_test::TearDown();
    }

    // Copies the console's lines, oldest first. The console is a ring, so the index wraps at
    // CONSOLE_MAX_LINES, and head equal to tail means empty. A null line becomes an empty string,
    // since std::string cannot be made from null.
    static Lines printed()
    {
        Lines out;
        for (int i = console_head; i != console_tail; i = (i + 1) % CONSOLE_MAX_LINES)
            out.emplace_back(console[i] ? console[i] : "");
        return out;
    }
    // Evaluates a line and gives the lines it printed.
    static Lines run(const char *line, int mode = 1, const char **ret = nullptr)
    {
        console_clear();
        const char *r = eval_expression(line, mode);
        if (ret) *ret = r;
        return printed();
    }
    // Finds a global by its identifier code, not by comparing names, and gives null if no global
    // has that code. A local or private name has a code too but matches nothing here.
    static const DCB_VAR *global(const char *name)
    {
        int code = getid(name);
        for (uint32_t i = 0; i < dcb.data.NGloVars; i++)
            if ((int)dcb.glovar[i].ID == code) return &dcb.glovar[i];
        return nullptr;
    }
    static uint8_t *gdata(const char *name)
    {
        const DCB_VAR *v = global(name);
        return v ? globaldata + v->Offset : nullptr;
    }
    // The name must be a global of the program, since gdata gives null for others. The bytes are
    // copied because a variable's offset need not be aligned for T.
    template <typename T> static T gget(const char *name)
    {
        T v;
        memcpy(&v, gdata(name), sizeof v);
        return v;
    }
    // Writes raw bytes with no type check and no string counting, so a string id put here must
    // already have been counted by the caller.
    template <typename T> static void gset(const char *name, T v)
    {
        memcpy(gdata(name), &v, sizeof v);
    }
};

// One input line and the console lines it must print in mode 1, in order.
struct PrintCase {
    const char *input;
    Lines lines;
};

TEST_F(DebugEval, PrintingModeLines)
{
    // A variable alone is printed as a declaration with its type, where INT[2] gives the highest
    // index of three elements. Other expressions echo their source text, without leading blanks,
    // before the value. Numbers have float precision: 16777217 is 2^24 + 1 and rounds to 16777216,
    // so subtracting 16777216 gives 0. An array used as a number stands for its first element, so
    // A + 1 is 2.
    const PrintCase cases[] = {
        // arithmetic and numbers
        {"1 + 2 * 3", {E "071 + 2 * 3 = 7"}},
        {"7 % 3", {E "077 % 3 = 1"}},
        {"7 / 2", {E "077 / 2 = 3.5"}},
        {"7 / 0", {E "02Divide by zero" E "07"}},
        {"7 % 0.5", {E "02Divide by zero" E "07"}},
        {"(1 + 2) * 3", {E "07(1 + 2) * 3 = 9"}},
        {"-5 + 2", {E "07-5 + 2 = -3"}},
        {"3 - -2", {E "073 - -2 = 5"}},
        {"-2147483648 % -1", {E "07-2147483648 % -1 = 0"}},
        {"0FFh", {E "070FFh = 255"}},
        {"0ffH + 1", {E "070ffH + 1 = 256"}},
        {"101b", {E "07101b = 5"}},
        {"17o", {E "0717o = 15"}},
        {"1.25", {E "071.25 = 1.25"}},
        {"16777217", {E "0716777217 = 1.67772e+07"}},
        {"16777217 - 16777216", {E "0716777217 - 16777216 = 0"}},
        {"  2*3", {E "072*3 = 6"}},
        // a number of no digit of its base is read in base 10
        {"8o", {E "02Invalid expression" E "07"}},
        {"2b + 1", {E "02Invalid expression" E "07"}},
        {"'abc'", {E "07'abc' = \"abc\""}},
        {"\"it's\"", {E "07\"it's\" = \"it's\""}},
        // errors
        {"(1 + 2", {E "02Unbalanced parens" E "07"}},
        {"1 2", {E "02Invalid expression" E "07"}},
        {"ZZZ", {E "02Not a valid expression" E "07"}},
        {"", {E "02Not a valid expression" E "07"}},
        {"1 +", {E "02Not a valid expression" E "07"}},
        {"HP", {E "02Variable does not exist (HP)" E "07"}},
        {"T + 1", {E "02Operand is not a number" E "07"}},
        {"2 * 'x'", {E "02Operand is not a number" E "07"}},
        {"-T", {E "02Operand is not a number" E "07"}},
        {"S + 1", {E "02Operand is not a number" E "07"}},
        {"'*'", {E "07'*' = \"*\""}},
        // variables
        {"X", {" INT X = 5"}},
        {"X, Y", {" INT X = 5", " INT Y = 6"}},
        {"X, 1 + 1", {" INT X = 5", E "071 + 1 = 2"}},
        {"B + 0", {E "07B + 0 = 200"}},
        {"SB * 2", {E "07SB * 2 = -4"}},
        {"SH", {" SHORT SH = -100"}},
        {"W + 1", {E "07W + 1 = 10001"}},
        {"D + 0", {E "07D + 0 = 4e+09"}},
        {"F * 2", {E "07F * 2 = 3"}},
        {"C", {" CHAR C = '\\x07'"}},
        {"CA", {" CHAR CA = 'a'"}},
        {"CA + 1", {E "02Operand is not a number" E "07"}},
        {"T", {" STRING T = \"hello\""}},
        {"P", {" INT POINTER P = 0x00001234"}},
        {"P + 1", {E "02Operand is not a number" E "07"}},
        // processes
        {"ENEMY.X", {" INT X = 22"}},
        {"65537.X", {" INT X = 11"}},
        {"MAIN.X", {" INT X = 100"}},
        {"65536.X + ENEMY.X", {E "0765536.X + ENEMY.X = 122"}},
        {"ENEMY.HP", {" INT HP = 50"}},
        {"65537.HP", {" INT HP = 10"}},
        {"65537.TAG", {" STRING TAG = \"e1\""}},
        {"ENEMY.ID", {" INT ID = 65538"}},
        {"ENEMY X", {E "02Invalid use of a process name" E "07"}},
        {"BULLET.X", {E "02No instance of process BULLET is active" E "07"}},
        {"65599.X", {E "02Instance 65599 does not exist" E "07"}},
        {"X.X", {E "02Instance 5 does not exist" E "07"}},
        {"ENEMY.NOPE", {E "02Local or private or public variable not found" E "07"}},
        {"65536.HP", {E "02Local or private or public variable not found" E "07"}},
        {"ENEMY.5", {E "02Local or private or public variable not found" E "07"}},
        // arrays and structures
        {"A", {" INT[2] A = (1, 2, 3)"}},
        {"A[1]", {" INT A[1] = 2"}},
        {"A[1 + 1] * 2", {E "07A[1 + 1] * 2 = 6"}},
        {"A[1", {" INT A[1] = 2"}},
        {"A[3]", {E "02Index (3) out of bounds" E "07"}},
        {"A[-1]", {E "02Index (-1) less than zero" E "07"}},
        {"TEN[10]", {E "02Index (10) out of bounds" E "07"}},
        {"TEN[9]", {" INT TEN[9] = 0"}},
        {"A[T]", {E "02hello is not an integer" E "07"}},
        {"X[0]", {E "02X is not an array" E "07"}},
        {"A + 1", {E "07A + 1 = 2"}},
        {"M[1]", {" INT[2] M[1] = (4, 5, 6)"}},
        {"M[1][2]", {" INT M[1][2] = 6"}},
        {"M", {" INT[1][2] M = ((1, 2, 3), (4, 5, 6))"}},
        {"S.VX", {" INT S.VX = 3"}},
        {"S.VI.Q", {" BYTE S.VI.Q = 9"}},
        {"S.VY * 2", {E "07S.VY * 2 = 5"}},
        {"S.NOPE", {E "02NOPE is not a member" E "07"}},
        {"S.X", {E "02X is not a member" E "07"}},
        {"T.X", {E "02hello is not an struct" E "07"}},
        {"'abc'.X", {E "02abc is not an struct" E "07"}},
        {"SA[1].VX", {" INT SA[1].VX = 2"}},
        {"SA.VX", {" INT SA.VX = 1"}},
        {"S", {" STRUCT S ", "    INT VX = 3", "    FLOAT VY = 2.5", "    STRUCT VI ", "       BYTE Q = 9", "    END",
               " END"}},
    };
    // No case here assigns anything, so the cases do not depend on each other's order.
    for (const PrintCase &c : cases) {
        EXPECT_EQ(run(c.input), c.lines) << c.input;
    }
}

TEST_F(DebugEval, QuietModeResults)
{
    // Results are joined with a comma and a blank. An assignment keeps the text before the equals
    // sign as typed, so "X = 5" returns two blanks and "X=5" one. A structure returns its name
    // without its members.
    struct {
        const char *input;
        const char *text; // null: fails
    } cases[] = {
        {"1 + 2", "1 + 2 = 3"},
        {"X", "X = 5"},
        {"X, Y", "X = 5, Y = 6"},
        {"X,Y, 3", "X = 5, Y = 6, 3 = 3"},
        {"'a'", "'a' = \"a\""},
        {"A", "A = (1, 2, 3)"},
        {"S", "S "},
        {"ENEMY.X", "ENEMY.X = 22"},
        {"X = 5", "X  = 5"},
        {"X=5", "X = 5"},
        {"X, ZZZ", nullptr},
        {"7 / 0", nullptr},
    };
    for (const auto &c : cases) {
        const char *r = nullptr;
        Lines lines = run(c.input, 0, &r);
        if (!c.text) {
            EXPECT_EQ(r, nullptr) << c.input;
            // In "X, ZZZ" the first part is valid, yet nothing is printed or returned for it: one
            // failing part fails the whole line.
            EXPECT_EQ(lines.size(), 1u) << c.input << ": the error line only";
            continue;
        }
        // Must stop the test on null, as the next check builds a std::string from the pointer.
        ASSERT_NE(r, nullptr) << c.input;
        EXPECT_EQ(std::string(r), c.text) << c.input;
        EXPECT_TRUE(lines.empty()) << c.input;
    }
    // A number's value is left in the state for callers that read it.
    ASSERT_NE(eval_expression("0FFh", 0), nullptr);
    EXPECT_EQ(result.result, EVAL_NUMBER);
    EXPECT_EQ(result.value, 255);
    ASSERT_NE(eval_expression("16777217", 0), nullptr);
    // The literal 16777217 is already rounded when stored in the result, not only when printed.
    EXPECT_EQ(result.value, 16777216);
}

TEST_F(DebugEval, AssignmentsStoreByType)
{
    // The cases run in order on the same data, so Y + 1 gives 7 only because Y is assigned last.
    // INT drops the fraction toward zero and is held to its range. Narrower types keep the low
    // bits: 70000 - 65536 is 4464 for SHORT, 200 - 256 is -56 for SIGNED BYTE and 300 - 256 is 44
    // for BYTE.
    struct {
        const char *input;
        Lines lines;
    } cases[] = {
        {"X = 7 / 2", {" INT X = 3"}},
        {"X = -7 / 2", {" INT X = -3"}},
        {"X = 99999999999", {" INT X = 2147483647"}},
        {"X = -99999999999", {" INT X = -2147483648"}},
        {"X = Y + 1", {" INT X = 7"}},
        {"X = 'a'", {E "02Invalid assignation" E "07"}},
        {"D = 4000000000", {" DWORD D = 4000000000"}},
        {"D = -1", {" DWORD D = 4294967295"}},
        {"SH = 70000", {" SHORT SH = 4464"}},
        {"W = -1", {" WORD W = 65535"}},
        {"SB = 200", {" SIGNED BYTE SB = -56"}},
        {"B = 300", {" BYTE B = 44"}},
        {"F = 2.5 * 2", {" FLOAT F = 5"}},
        {"C = 'A'", {" CHAR C = 'A'"}},
        {"C = '\\x09'", {" CHAR C = '\\x09'"}},
        {"C = ''", {" CHAR C = '\\x00'"}},
        {"C = CA", {" CHAR C = 'a'"}},
        {"C = 65", {E "02Invalid assignation" E "07"}},
        {"S = 1", {E "02Invalid assignation" E "07"}},
        {"A = 1", {E "02Invalid assignation" E "07"}},
        {"P = 1", {E "02Invalid assignation" E "07"}},
        {"X = P", {E "02Invalid assignation" E "07"}},
        {"A[2] = 9", {" INT A[2] = 9"}},
        {"S.VY = 0.5", {" FLOAT S.VY = 0.5"}},
        {"ENEMY.HP = 1", {" INT HP = 1"}},
        {"65537.X = 44", {" INT X = 44"}},
        {"X = ", {E "02Not a valid expression" E "07"}},
        {"X = 1, Y = 2", {" INT X = 1", " INT Y = 2"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run(c.input), c.lines) << c.input;
    }
    // The stored bytes are checked as well, since the printed lines alone would not show a value
    // written to the wrong place.
    EXPECT_EQ(gget<int32_t>("X"), 1);
    EXPECT_EQ(gget<int32_t>("Y"), 2);
    // The last accepted assignment was C = CA; the refused C = 65 after it must leave the 'a' in
    // place.
    EXPECT_EQ(gget<uint8_t>("C"), 'a');
    EXPECT_EQ(gget<float>("F"), 5.0f);
    EXPECT_EQ(gget<int32_t>("A") /* A[0] */, 1);
    int32_t a2;
    // Element 2 of an INT array starts at byte 8.
    memcpy(&a2, gdata("A") + 8, 4);
    EXPECT_EQ(a2, 9);
    int32_t hp;
    // ENEMY.HP went to the second ENEMY, whereas 65537.X, checked next, went to the first.
    memcpy(&hp, enemy2->pridata + pri_hp, 4);
    EXPECT_EQ(hp, 1);
    EXPECT_EQ(instance_local(enemy1, (int)loc_x), 44);
    // A failed right-hand side gives the empty text and changes nothing.
    const char *r = nullptr;
    // The empty text is not null, so a caller in mode 0 can tell a failed right-hand side of an
    // assignment from an expression that failed outright.
    run("X = ZZZ", 0, &r);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r, "");
    EXPECT_EQ(gget<int32_t>("X"), 1);
    // A value of the wrong type returns the message itself, without the codes that surround it on
    // the console.
    run("X = 'a'", 0, &r);
    EXPECT_STREQ(r, "Invalid assignation");
}

TEST_F(DebugEval, StringAssignmentReleasesTheOldId)
{
    // Gives T a string whose use count is known to be 1, so that replacing it must free it.
    int32_t old = string_new("old text");
    string_use(old);
    gset("T", old);
    EXPECT_EQ(run("T = 'new'"), Lines{" STRING T = \"new\""});
    int32_t now = gget<int32_t>("T");
    EXPECT_NE(now, old);
    EXPECT_EQ(string_ptr[old], nullptr) << "the old string is freed";
    EXPECT_STREQ(string_get(now), "new");
    // The variable is the only holder. A higher count would keep the string from being freed at
    // the next assignment.
    EXPECT_EQ(string_uct[now], 1u);

    EXPECT_EQ(run("T = \"\""), Lines{" STRING T = \"\""});
    EXPECT_EQ(string_ptr[now], nullptr);
    now = gget<int32_t>("T");
    // An empty text is still a real string with an id and a count of its own, not a missing one.
    EXPECT_TRUE(string_valid(now));
    EXPECT_STREQ(string_get(now), "");
    EXPECT_EQ(string_uct[now], 1u);

    // Assigning a variable its own text.
    run("T = 'same'");
    // Source and target are the same string here. Releasing the old id before its text has been
    // taken would lose the text, and a missed release would show in the count.
    run("T = T");
    EXPECT_STREQ(string_get(gget<int32_t>("T")), "same");
    EXPECT_EQ(string_uct[gget<int32_t>("T")], 1u);

    // An id in the variable that names no string is not released.
    gset<int32_t>("U", 999999);
    EXPECT_EQ(run("U"), Lines{" STRING U = \"\""});
    run("U = 'x'");
    EXPECT_STREQ(string_get(gget<int32_t>("U")), "x");
}

TEST_F(DebugEval, LongStringsAreAssignedWhole)
{
    std::string text(600, 'a');
    // Distinct digits in the last ten places make a text that was cut or shifted differ from the
    // original.
    text.replace(590, 10, "0123456789");
    std::string line = "T = '" + text + "'";
    run(line.c_str());
    EXPECT_EQ(string_get(gget<int32_t>("T")), text);
    run("U = T");
    EXPECT_EQ(string_get(gget<int32_t>("U")), text);
    // The printed value is cut to the listing's buffer.
    Lines l = run("U");
    ASSERT_EQ(l.size(), 1u);
    EXPECT_LT(l[0].size(), 600u);
    // Two long texts do not fit together: the later one alone is returned.
    const char *r = eval_expression("T, U", 0);
    ASSERT_NE(r, nullptr);
    // rfind from position 0 tests only whether the text starts this way.
    EXPECT_EQ(std::string(r).rfind("U = \"aaa", 0), 0u) << r;
}

TEST_F(DebugEval, TokenKindsAndTexts)
{
    // Names come back in upper case and numbers in decimal, so 0FFh reads as 255. The opening
    // parenthesis is an identifier because the program lists it, while the unlisted * is of the
    // other kind. An unclosed string runs to the end of the input. At the end the kind stays
    // TOKEN_END on each further call and the text keeps its last value.
    struct {
        int kind;
        const char *text;
        double value;
    } want[] = {
        {TOKEN_NUMBER, "65535", 65535}, {TOKEN_OTHER, ".", 0},        {TOKEN_IDENT, "X", (double)getid("X")},
        {TOKEN_STRING, "a b", 0},       {TOKEN_IDENT, "(", (double)getid("(")}, {TOKEN_OTHER, "ZZ", 0},
        {TOKEN_NUMBER, "255", 255},     {TOKEN_IDENT, "ENEMY", (double)getid("ENEMY")},
        {TOKEN_OTHER, "*", 0},          {TOKEN_STRING, "open", 0},    {TOKEN_END, "open", 0},
        {TOKEN_END, "open", 0},
    };
    // The tokenizer reads from this global pointer and moves it on, so setting it is all that
    // starts a new input.
    token_ptr = "65535.x 'a b' ( zz 0FFh enemy*\"open";
    for (const auto &w : want) {
        get_token();
        EXPECT_EQ(token.kind, w.kind) << w.text;
        EXPECT_STREQ(token.text, w.text);
        // The value is compared only for kinds that carry one: the number itself or the
        // identifier's code.
        if (w.kind == TOKEN_NUMBER || w.kind == TOKEN_IDENT) {
            EXPECT_EQ(token.value, w.value) << w.text;
        }
    }
    // An identifier run longer than the token text is read whole.
    std::string run(300, 'Q');
    std::string input = run + " 1";
    token_ptr = input.c_str();
    get_token();
    // The text is cut to 127 characters, but the other 173 must be consumed too, or the next token
    // would be more of the same name instead of the number.
    EXPECT_EQ(strlen(token.text), 127u);
    get_token();
    EXPECT_EQ(token.kind, TOKEN_NUMBER);
}

TEST_F(DebugEval, StringValuesAreWhole)
{
    std::string text(400, 'z');
    std::string line = "'" + text + "'";
    token_ptr = line.c_str();
    // The evaluator works on the current token, so the first one must be read before
    // eval_subexpression is called.
    get_token();
    eval_subexpression();
    ASSERT_EQ(result.result, EVAL_STRING);
    // The result's own text field holds a cut copy; eval_string gives the full text and its
    // length.
    EXPECT_EQ(strlen(result.text), 255u);
    size_t n = 0;
    const char *s = eval_string(&n);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s, n), text);

    token_ptr = "T";
    get_token();
    eval_subexpression();
    EXPECT_EQ(result.result, EVAL_VARIABLE);
    // A variable's result refers to the variable and has no text yet. var2const replaces it with
    // the value, after which eval_string works.
    EXPECT_EQ(eval_string(&n), nullptr);
    var2const();
    s = eval_string(&n);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s, n), "hello");
}

TEST_F(DebugEval, ToInt32IsDefinedEverywhere)
{
    // Fractions are dropped toward zero, NaN gives 0 and values beyond the range give the nearest
    // limit. A plain cast would be undefined behaviour for the last two.
    EXPECT_EQ(eval_to_int32(2.9), 2);
    EXPECT_EQ(eval_to_int32(-2.9), -2);
    EXPECT_EQ(eval_to_int32(NAN), 0);
    EXPECT_EQ(eval_to_int32(INFINITY), INT32_MAX);
    EXPECT_EQ(eval_to_int32(-INFINITY), INT32_MIN);
    EXPECT_EQ(eval_to_int32(3e9), INT32_MAX);
    EXPECT_EQ(eval_to_int32(-3e9), INT32_MIN);
    EXPECT_EQ(eval_to_int32(2147483647.5), INT32_MAX);
    // A remainder of numbers beyond the range and a huge literal.
    EXPECT_EQ(run("99999999999 % 10"), Lines{E "0799999999999 % 10 = 7"});
    // 400 digits are beyond even the range of a double, so this covers a literal too large for any
    // floating-point type used here.
    std::string digits(400, '9');
    EXPECT_EQ(run(("X = " + digits).c_str()), Lines{" INT X = 2147483647"});
}

TEST_F(DebugEval, ProgramValuesOutsideTheirAreaAreRefused)
{
    // The loaded tables are patched in place, hence the const_cast. Each entry is copied first and
    // put back after its checks, so that one patch does not disturb the next.
    DCB_VAR *x = const_cast<DCB_VAR *>(global("X"));
    DCB_VAR *a = const_cast<DCB_VAR *>(global("A"));
    DCB_VAR *s = const_cast<DCB_VAR *>(global("S"));
    ASSERT_TRUE(x && a && s);
    DCB_VAR x0 = *x, a0 = *a, s0 = *s;

    // Only two of the INT's four bytes lie inside the global area, so a check of the start alone
    // would let it pass.
    x->Offset = dcb.data.SGlobal - 2;
    EXPECT_EQ(run("X"), Lines{E "02Variable does not exist (X)" E "07"});
    x->Offset = 0xFFFFFFF0u;
    // Tried as an assignment, because here a late refusal would already have written outside the
    // area.
    EXPECT_EQ(run("X = 1"), Lines{E "02Variable does not exist (X)" E "07"});
    *x = x0;

    // 0x40000000 elements of four bytes are exactly 2^32 bytes, which is 0 in 32-bit arithmetic.
    // The size must be computed wider, or the array would seem to fit.
    a->Type.Count[0] = 0x40000000;
    EXPECT_EQ(run("A[100000]"), Lines{E "02Variable does not exist (A)" E "07"});
    a->Type.Count[0] = 0xFFFFFFFFu;
    EXPECT_EQ(run("A"), Lines{E "02Variable does not exist (A)" E "07"});
    *a = a0;

    // A member list number that the program does not have.
    s->Type.Members = 9999;
    EXPECT_EQ(run("S.VX"), Lines{E "02Variable does not exist (S)" E "07"});
    // The output is not compared; the listing only has to return with such a type.
    show_var(*s, nullptr, globaldata + s->Offset, "[GLO]", 0);
    *s = s0;

    // A process's private variable beyond its private area.
    DCB_VAR *hp = &dcb.proc[1].privar[0];
    DCB_VAR hp0 = *hp;
    // The offset equals the size of the area, so it is the first one outside.
    hp->Offset = (uint32_t)enemy2->private_size;
    EXPECT_EQ(run("ENEMY.HP"), Lines{E "02Local or private or public variable not found" E "07"});
    *hp = hp0;
}

TEST_F(DebugEval, DeepNestingEnds)
{
    // Nesting is limited, so 5000 open parentheses end in one ordinary error line instead of using
    // up the stack.
    std::string deep(5000, '(');
    Lines l = run(deep.c_str());
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0], E "02Not a valid expression" E "07");
    std::string minus;
    for (int i = 0; i < 3000; i++)
        minus += "- ";
    // Only the number of lines is fixed, not whether so many signs give a value or an error.
    l = run((minus + "1").c_str());
    ASSERT_EQ(l.size(), 1u);
    std::string index = "A";
    // Each index opens another expression within the last, which nests by a different path than
    // parentheses do.
    for (int i = 0; i < 1000; i++)
        index += "[A";
    EXPECT_EQ(run(index.c_str()).size(), 1u);
}

// Uses no fixture, so no program is loaded. Numbers and operators still work, but (1) fails
// because parentheses are recognized through the program's identifiers.
TEST(DebugEvalNoProgram, NamesAreUnknown)
{
    ASSERT_EQ(dcb.data.NID, 0u);
    console_clear();
    const char *r = eval_expression("1 + 1", 0);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r, "1 + 1 = 2");
    EXPECT_EQ(eval_expression("X", 1), nullptr);
    EXPECT_EQ(eval_expression("(1)", 1), nullptr);
    // The first call succeeded in mode 0 and printed nothing, so the two lines come from the two
    // failures. The plain difference holds as long as the ring has not wrapped since it was
    // cleared.
    ASSERT_EQ(console_tail - console_head, 2);
    EXPECT_STREQ(console[console_head], E "02Not a valid expression" E "07");
    console_clear();
}

// ---- listings ---------------------------------------------------------------

TEST_F(DebugEval, ListingLines)
{
    // Arrays show at most nine elements and then dots, so A is whole while TEN and BIG are cut. An
    // array of structures gives only its heading.
    struct {
        const char *name;
        const char *line;
    } cases[] = {
        {"A", E "08[GLO]" E "07 INT[2] A = (1, 2, 3)"},
        {"BIG", E "08[GLO]" E "07 INT[39] BIG = (0, 1, 2, 3, 4, 5, 6, 7, 8, ...)"},
        {"TEN", E "08[GLO]" E "07 INT[9] TEN = (0, 0, 0, 0, 0, 0, 0, 0, 0, ...)"},
        {"M", E "08[GLO]" E "07 INT[1][2] M = ((1, 2, 3), (4, 5, 6))"},
        {"X", E "08[GLO]" E "07 INT X = 5"},
        {"D", E "08[GLO]" E "07 DWORD D = 4000000000"},
        {"SH", E "08[GLO]" E "07 SHORT SH = -100"},
        {"W", E "08[GLO]" E "07 WORD W = 10000"},
        {"SB", E "08[GLO]" E "07 SIGNED BYTE SB = -2"},
        {"B", E "08[GLO]" E "07 BYTE B = 200"},
        {"C", E "08[GLO]" E "07 CHAR C = '\\x07'"},
        {"CA", E "08[GLO]" E "07 CHAR CA = 'a'"},
        {"F", E "08[GLO]" E "07 FLOAT F = 1.5"},
        {"T", E "08[GLO]" E "07 STRING T = \"hello\""},
        {"P", E "08[GLO]" E "07 INT POINTER P = 0x00001234"},
        {"SA", E "08[GLO]" E "07 STRUCT[1] SA "},
    };
    for (const auto &c : cases) {
        const DCB_VAR *v = global(c.name);
        ASSERT_NE(v, nullptr) << c.name;
        console_clear();
        // The null second argument makes the listing use the variable's own name. The last two
        // arguments are the tag before each line and the indentation.
        show_var(*v, nullptr, globaldata + v->Offset, "[GLO]", 0);
        EXPECT_EQ(printed(), Lines{c.line}) << c.name;
    }

    console_clear();
    // Members are indented by three blanks for each level, and every structure closes with its own
    // END.
    show_var(*global("S"), nullptr, globaldata + global("S")->Offset, "[GLO]", 0);
    EXPECT_EQ(printed(), (Lines{E "08[GLO]" E "07 STRUCT S ", E "08[GLO]" E "07    INT VX = 3",
                                E "08[GLO]" E "07    FLOAT VY = 2.5", E "08[GLO]" E "07    STRUCT VI ",
                                E "08[GLO]" E "07       BYTE Q = 9", E "08[GLO]" E "07    END",
                                E "08[GLO]" E "07 END"}));

    // Without data: types and names only.
    console_clear();
    show_var(*global("S"), nullptr, nullptr, "[LOC]", 2);
    EXPECT_EQ(printed(), (Lines{E "08[LOC]" E "07   STRUCT S", E "08[LOC]" E "07      INT VX",
                                E "08[LOC]" E "07      FLOAT VY", E "08[LOC]" E "07      STRUCT VI",
                                E "08[LOC]" E "07         BYTE Q", E "08[LOC]" E "07      END",
                                E "08[LOC]" E "07   END"}));

    // A code the program has no identifier for, and a given name.
    DCB_VAR nameless = *global("X");
    nameless.ID = 0xFFFFFF;
    console_clear();
    show_var(nameless, nullptr, nullptr, "", 0);
    // A given name takes the place of the lookup, so the unknown code does not matter.
    show_var(nameless, "A[1]", nullptr, "", 0);
    EXPECT_EQ(printed(), (Lines{" INT ?", " INT A[1]"}));
}

TEST_F(DebugEval, ListingInsideAnArea)
{
    const DCB_VAR *x = global("X"), *s = global("S");
    console_clear();
    show_var_in(*x, globaldata, dcb.data.SGlobal, "[GLO]", 0);
    // The area ends one byte before the end of X, so the value is shown as a question mark.
    show_var_in(*x, globaldata, x->Offset + 3, "[GLO]", 0);
    // Without data the value is left out altogether, which differs from the question mark for data
    // that cannot be read.
    show_var_in(*x, nullptr, 0, "[LOC]", 0);
    // Only four of the structure's nine bytes are inside. VX alone would fit, but the structure is
    // judged as a whole and all its members are marked.
    show_var_in(*s, globaldata, s->Offset + 4, "", 0);
    EXPECT_EQ(printed(), (Lines{E "08[GLO]" E "07 INT X = 5", E "08[GLO]" E "07 INT X ?", E "08[LOC]" E "07 INT X",
                                " STRUCT S ?", "    INT VX ?", "    FLOAT VY ?", "    STRUCT VI ?", "       BYTE Q ?",
                                "    END", " END"}));
    // A member placed beyond its structure's size.
    uint32_t vs = s->Type.Members;
    // Index 1 is VY, the second member added to the structure.
    DCB_VAR *vy = &dcb.varspace_vars[vs][1];
    DCB_VAR vy0 = *vy;
    vy->Offset = 100;
    console_clear();
    show_var_in(*s, globaldata, dcb.data.SGlobal, "", 0);
    Lines l = printed();
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(l[1], "    INT VX = 3");
    EXPECT_EQ(l[2], "    FLOAT VY ?");
    // The evaluator refuses the misplaced member as well, with the same message as for an unknown
    // name.
    EXPECT_EQ(run("S.VY"), Lines{E "02VY is not a member" E "07"});
    *vy = vy0;
}

TEST_F(DebugEval, TypeAndValueTexts)
{
    char out[DBG_TEXT_MAX];
    DCB_TYPEDEF t{};
    // Levels run from the outside in: a pointer to an array of four CHAR. The text starts with the
    // innermost type, and the last argument is the level to start from.
    t.BaseType[0] = TYPE_POINTER;
    t.BaseType[1] = TYPE_ARRAY;
    t.Count[1] = 4;
    t.BaseType[2] = TYPE_CHAR;
    EXPECT_STREQ(describe_type(out, t, 0), "CHAR[3] POINTER");
    EXPECT_STREQ(describe_type(out, t, 1), "CHAR[3]");
    // Level 8 is just past the last one and must give an empty text instead of reading beyond the
    // arrays.
    EXPECT_STREQ(describe_type(out, t, 8), "");
    DCB_TYPEDEF odd{};
    odd.BaseType[0] = 7;
    EXPECT_STREQ(describe_type(out, odd, 0), "");
    DCB_TYPEDEF arrays{};
    // Every level is filled and none is a scalar, so the walk has to stop at the number of levels,
    // not at a final type.
    for (int i = 0; i < DCB_TYPE_LEVELS; i++) {
        arrays.BaseType[i] = TYPE_ARRAY;
        arrays.Count[i] = 2;
    }
    EXPECT_STREQ(describe_type(out, arrays, 0), "[1][1][1][1][1][1][1][1]");
    DCB_TYPEDEF pointers{};
    for (int i = 0; i < DCB_TYPE_LEVELS; i++)
        pointers.BaseType[i] = TYPE_POINTER;
    EXPECT_STREQ(describe_type(out, pointers, 0),
                 " POINTER POINTER POINTER POINTER POINTER POINTER POINTER POINTER");

    // Values read only from the script range.
    uint8_t *data = (uint8_t *)qnl_calloc(1, 64);
    ASSERT_NE(data, nullptr);
    DCB_TYPEDEF i{};
    i.BaseType[0] = TYPE_INT;
    int32_t v = -7;
    memcpy(data, &v, 4);
    EXPECT_STREQ(show_value(out, i, 0, data), "= -7");
    EXPECT_STREQ(show_value(out, odd, 0, data), "?");
    EXPECT_STREQ(show_value(out, arrays, 0, data), "?");
    int32_t host = 5;
    EXPECT_STREQ(show_value(out, i, 0, (const uint8_t *)&host), "?");
    EXPECT_STREQ(show_value(out, i, 0, nullptr), "?");
    DCB_TYPEDEF c{};
    c.BaseType[0] = TYPE_ARRAY;
    c.Count[0] = 3;
    c.BaseType[1] = TYPE_CHAR;
    // Three bytes include the literal's terminating zero, which gives the third element its \x00.
    memcpy(data, "a\x1f", 3);
    EXPECT_STREQ(show_value(out, c, 0, data), "= ('a', '\\x1F', '\\x00')");
    qnl_free(data);
}

TEST_F(DebugEval, StructureThatHoldsItselfIsListedToABoundedDepth)
{
    const DCB_VAR *s = global("S");
    uint32_t vs = s->Type.Members;
    // Index 2 is VI, the structure member.
    DCB_VAR *vi = &dcb.varspace_vars[vs][2];
    DCB_VAR vi0 = *vi;
    vi->Type.Members = vs; // VI is now a VEC again, without end
    console_clear();
    // No data is passed, so only the type is walked and the depth limit is what ends the listing.
    show_var(*s, nullptr, nullptr, "", 0);
    Lines l = printed();
    EXPECT_FALSE(l.empty());
    // The outermost structure is still closed properly after the nesting has been cut off.
    EXPECT_EQ(l.back(), " END");
    *vi = vi0;
}

} // namespace
