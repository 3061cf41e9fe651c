// mod_string: every row on "0123456789" and friends, with the string uses
// balanced after each; the buffers and blocks that a script may release.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <string>
#include <vector>

#include "runtime/alloc.h"
#include "runtime/string_table.h"
#include "tests/support/module_rows.h"
#include "tests/support/runtime_fixture.h"

// Calls the rows of mod_string_module by name and signature through call_row, then checks the
// returned word and the use counts in string_uct. A string argument arrives with a use of its own
// that the call takes over, and a string result comes back with one use that the caller must
// discard. One table covers the rows that return plain values. The later tests follow a pointer
// from STRING_ALLOC or STRING_BUFFER into a variable and on to STRING_RELEASE or the module's
// finaliser. The string table is shared state, so the fixture initialises it before the module for
// each test.
extern const DL_MODULE mod_string_module;

namespace
{

// Registered during static initialisation, ahead of RUN_ALL_TESTS; googletest owns the environment
// and deletes it.
const auto *const env = ::testing::AddGlobalTestEnvironment(new qnl_runtime_environment);

constexpr int32_t NO_STRING = 100000; // never an id of the table

// An argument: a text (held by a variable while the call runs), an id as
// it is, an int or a float.
struct arg {
    // For 's' the text is turned into an id at call time; the other kinds pass word unchanged.
    char kind; // 's', 'x', 'i', 'f'
    std::string text;
    int32_t word = 0;
};
arg S(std::string t)
{
    return {'s', std::move(t)};
}
arg X(int32_t id)
{
    return {'x', "", id};
}
arg I(int32_t v)
{
    return {'i', "", v};
}
// The float travels as its bits inside an int32_t, because call_row takes its arguments as 32-bit
// words.
arg F(float v)
{
    return {'f', "", float_word(v)};
}

// The result: a text, an int or a float.
struct result {
    char kind;
    std::string text;
    int32_t i = 0;
    float f = 0;
};
result T(std::string t)
{
    return {'s', std::move(t)};
}
result N(int32_t v)
{
    return {'i', "", v};
}
result R(float v)
{
    return {'f', "", 0, v};
}

struct row_case {
    const char *name;
    const char *sig;
    std::vector<arg> args;
    result want;
};

// Counts the live ids from string_reserved upwards. Equal counts before and after a call mean that
// no string was leaked and none was freed too early.
int dynamic_strings()
{
    int n = 0;
    for (int i = string_reserved; i < string_allocated; i++)
        n += string_valid(i);
    return n;
}

struct ModString : ::testing::Test {
    void SetUp() override
    {
        quenlo_internal_string_init();
        held(""); // takes id 0, as a program's first string does
        mod_string_module.module_initialize();
    }
    // Also runs after the test that calls module_finalize itself, so the finaliser must accept a
    // second call with nothing left to give back.
    void TearDown() override { mod_string_module.module_finalize(); }
    int32_t call(const char *name, const char *sig, std::vector<int32_t> words)
    {
        return call_row(mod_string_module, name, sig, std::move(words));
    }
    // A text held by a variable: one use.
    static int32_t held(const char *text)
    {
        // A new string starts with no uses, so string_use brings the count to 1.
        int32_t id = string_new(text);
        string_use(id);
        return id;
    }
};

// Each character equals its index, so an expected result shows directly which offsets were taken.
const std::string digits = "0123456789";

TEST_F(ModString, RowsGiveTheirResultsAndBalanceTheUses)
{
    // In SUBSTR a negative start counts from the end: -3 on ten characters starts at 7, and length
    // 2 gives "78". A negative length leaves that many off the end: start 2 with -1 keeps 10 - 2 -
    // 1 = 7 characters, "2345678", and with -8 keeps none. FIND treats a negative start alike, so
    // -3 searches from 7 and finds "34" at 8. CHR keeps the low byte, so 0x141 gives 0x41, "A".
    // FORMAT of -0.25 to one place is a tie and gives "-0.2"; a negative number of places gives
    // six.
    const row_case cases[] = {
        {"STRLEN", "S", {S(digits)}, N(10)},
        {"LEN", "S", {S("")}, N(0)},
        {"STRLEN", "S", {X(NO_STRING)}, N(0)},
        {"UCASE", "S", {S("ab\xE9z")}, T("ABEZ")},
        {"LCASE", "S", {S("\xC9X1")}, T("ex1")},
        {"UCASE", "S", {X(-1)}, T("")},
        {"STRCASECMP", "SS", {S("abc"), S("ABC")}, N(0)},
        {"STRCASECMP", "SS", {S("abc"), S("ABD")}, N('C' - 'D')},
        {"STRCASECMP", "SS", {S("\xE9"), S("e")}, N(0)},
        {"SUBSTR", "SII", {S(digits), I(2), I(-1)}, T("2345678")},
        {"SUBSTR", "SII", {S(digits), I(2), I(3)}, T("234")},
        {"SUBSTR", "SII", {S(digits), I(-3), I(2)}, T("78")},
        {"SUBSTR", "SII", {S(digits), I(2), I(-8)}, T("")},
        {"SUBSTR", "SII", {S(digits), I(10), I(1)}, T("")},
        {"SUBSTR", "SII", {S(digits), I(0), I(INT32_MIN)}, T("")},
        {"SUBSTR", "SII", {S(digits), I(INT32_MIN), I(INT32_MAX)}, T("")},
        {"SUBSTR", "SI", {S(digits), I(7)}, T("789")},
        {"SUBSTR", "SI", {S(digits), I(-2)}, T("89")},
        {"FIND", "SS", {S(digits), S("45")}, N(4)},
        {"FIND", "SS", {S(digits), S("x")}, N(-1)},
        {"FIND", "SS", {S(digits), S("")}, N(-1)},
        {"FIND", "SSI", {S("0123401234"), S("34"), I(4)}, N(8)},
        {"FIND", "SSI", {S("0123401234"), S("34"), I(-3)}, N(8)},
        {"FIND", "SSI", {S(digits), S("9"), I(INT32_MIN)}, N(-1)},
        {"LPAD", "SI", {S("01234"), I(3)}, T("01234")},
        {"LPAD", "SI", {S("ab"), I(4)}, T("  ab")},
        {"RPAD", "SI", {S("ab"), I(4)}, T("ab  ")},
        {"RPAD", "SI", {S("ab"), I(-5)}, T("ab")},
        {"LPAD", "SI", {S("ab"), I(INT32_MAX)}, T("ab")},
        {"RPAD", "SI", {S("ab"), I((1 << 20) + 1)}, T("ab")},
        {"ITOA", "I", {I(INT32_MIN)}, T("-2147483648")},
        {"FTOA", "F", {F(-1.5f)}, T("-1.5")},
        {"FTOA", "F", {F(2.0f)}, T("2")},
        {"FTOA", "F", {F(-0.25f)}, T("-0.25")},
        {"FTOA", "F", {F(0.0f)}, T("0")},
        {"FTOA", "F", {F(1e20f)}, T("100000002004087734272")},
        {"FTOA", "F", {F(-FLT_MAX)}, T("-340282346638528859811704183484516925440")},
        {"ATOI", "S", {S("  -42x")}, N(-42)},
        {"ATOI", "S", {X(NO_STRING)}, N(0)},
        {"ATOF", "S", {S("2.5e3")}, R(2500.0f)},
        {"ATOF", "S", {S("-0.125")}, R(-0.125f)},
        {"ASC", "S", {S("")}, N(0)},
        {"ASC", "S", {S("\xE9x")}, N(0xE9)},
        {"CHR", "I", {I(65)}, T("A")},
        {"CHR", "I", {I(0)}, T("")},
        {"CHR", "I", {I(0x141)}, T("A")},
        {"TRIM", "S", {S(" \t ab c\r\n")}, T("ab c")},
        {"TRIM", "S", {S(" \t\r\n")}, T("")},
        {"STRREV", "S", {S(digits)}, T("9876543210")},
        {"STRREV", "S", {S("ab")}, T("ba")},
        {"STRREV", "S", {S("")}, T("")},
        {"FORMAT", "I", {I(1234567)}, T("1,234,567")},
        {"FORMAT", "I", {I(-1234567)}, T("-1,234,567")},
        {"FORMAT", "I", {I(INT32_MIN)}, T("-2,147,483,648")},
        {"FORMAT", "I", {I(999)}, T("999")},
        {"FORMAT", "F", {F(1234.5f)}, T("1,234.500000")},
        {"FORMAT", "F", {F(-1e10f)}, T("-10,000,000,000.000000")},
        {"FORMAT", "FI", {F(-1234.5f), I(2)}, T("-1,234.50")},
        {"FORMAT", "FI", {F(1e20f), I(0)}, T("100,000,002,004,087,734,272")},
        {"FORMAT", "FI", {F(-FLT_MAX), I(1)}, T("-340,282,346,638,528,859,811,704,183,484,516,925,440.0")},
        {"FORMAT", "FI", {F(-0.25f), I(1)}, T("-0.2")},
        {"FORMAT", "FI", {F(1.25f), I(-3)}, T("1.250000")},
        {"FORMAT", "FI", {F(1.5f), I(INT32_MAX)}, T("")},
    };
    for (const row_case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " \"" + c.sig + "\" " +
                     (c.args[0].kind == 's' ? c.args[0].text : ""));
        // Taken before the arguments are created, so the count must return to it once arguments
        // and result are discarded.
        int before = dynamic_strings();
        std::vector<int32_t> words, texts;
        for (const arg &a : c.args) {
            if (a.kind == 's') {
                texts.push_back(held(a.text.c_str()));
                // The count is now 2, one for the variable and one for the argument.
                string_use(texts.back()); // the argument's use
                words.push_back(texts.back());
            } else {
                // No use is taken here, since an 'x' id such as -1 or NO_STRING has no entry to
                // count on.
                words.push_back(a.word);
            }
        }
        int32_t r = call(c.name, c.sig, words);
        for (int32_t id : texts) {
            // Returning the argument's own id as the result would leave 2 here, so even an
            // unchanged text, as from LPAD to a smaller width, must come back as a separate
            // string.
            EXPECT_EQ(string_uct[id], 1u) << "the argument's use is given back";
            string_discard(id);
        }
        switch (c.want.kind) {
        case 's':
            EXPECT_EQ(string_get(r), c.want.text);
            // An assertion that stops the test, because the next lines index string_uct with r and
            // discard it.
            ASSERT_TRUE(string_valid(r));
            EXPECT_EQ(string_uct[r], 1u) << "a result holds one use";
            string_discard(r);
            break;
        case 'i': EXPECT_EQ(r, c.want.i); break;
        // Exact comparison works because 2500 and -0.125 have exact binary forms.
        case 'f': EXPECT_EQ(word_float(r), c.want.f); break;
        }
        EXPECT_EQ(dynamic_strings(), before);
    }
}

TEST_F(ModString, ReturnTypesOfTheRows)
{
    struct type_case {
        const char *name, *sig;
        int32_t type;
    } cases[] = {
        {"ASC", "S", TYPE_BYTE},
        {"ATOF", "S", TYPE_FLOAT},
        {"UCASE", "S", TYPE_STRING},
        {"STRLEN", "S", TYPE_INT},
        {"STRING_BUFFER", "S", TYPE_POINTER},
        {"STRING_ALLOC", "", TYPE_POINTER},
        {"STRING_ALLOC", "S", TYPE_POINTER},
        {"STRING_RELEASE", "P", TYPE_UNDEFINED},
        {"STRING_DUMP", "", TYPE_UNDEFINED},
    };
    for (const type_case &c : cases) {
        // Reads the type declared in the export entry; no row is called.
        if (const FUNCTION_EXPORT *r = module_row(mod_string_module, c.name, c.sig)) {
            EXPECT_EQ(r->type, c.type) << c.name << " " << c.sig;
        }
    }
}

// A script variable in the script range.
struct variable {
    // Allocated with qnl_calloc so that the address converts to a script pointer, and starts as 0.
    uint32_t *word = (uint32_t *)qnl_calloc(1, sizeof(uint32_t));
    // The object owns its word and frees it here, so use a variable in place and do not copy it.
    ~variable() { qnl_free(word); }
    int32_t sp() const { return (int32_t)qnl_ptr_to_sp(word); }
};

TEST_F(ModString, BlockHoldsTheTextUntilReleased)
{
    int32_t text = held("kept");
    // The argument's use, which the call takes over; the one from held stays with the test.
    string_use(text);
    variable v;
    *v.word = (uint32_t)call("STRING_ALLOC", "S", {text});
    ASSERT_NE(*v.word, 0u);
    // The block's first word is the id of the string, not its characters.
    EXPECT_EQ(*(int32_t *)qnl_sp_to_ptr(*v.word), text);
    EXPECT_EQ(string_uct[text], 2u) << "the block keeps the argument's use";
    // The row gets the address of the variable rather than its value, which is how it can set the
    // variable to 0.
    EXPECT_EQ(call("STRING_RELEASE", "P", {v.sp()}), 1);
    EXPECT_EQ(*v.word, 0u);
    EXPECT_EQ(string_uct[text], 1u);
    EXPECT_EQ(call("STRING_RELEASE", "P", {v.sp()}), 1) << "a variable holding 0";

    *v.word = (uint32_t)call("STRING_ALLOC", "", {});
    ASSERT_NE(*v.word, 0u);
    // With no argument the block starts with 0 in place of an id.
    EXPECT_EQ(*(int32_t *)qnl_sp_to_ptr(*v.word), 0);
    EXPECT_EQ(call("STRING_RELEASE", "P", {v.sp()}), 1);
    EXPECT_EQ(*v.word, 0u);
    string_discard(text);
}

// A value that was not handed out by STRING_ALLOC or STRING_BUFFER must give 0 and leave both the
// variable and the use count as they were.
TEST_F(ModString, ReleaseLeavesAnythingElseAlone)
{
    int32_t text = held("ordinary");
    variable v;
    struct release_case {
        const char *what;
        uint32_t value;
    } cases[] = {
        {"a variable's ordinary string", (uint32_t)text},
        {"a made-up value", 0x12345678u},
        {"the address of the text", qnl_ptr_to_sp(string_get(text))},
        {"the end of the range", 0xFFFFFFFFu},
    };
    for (const release_case &c : cases) {
        SCOPED_TRACE(c.what);
        *v.word = c.value;
        EXPECT_EQ(call("STRING_RELEASE", "P", {v.sp()}), 0);
        EXPECT_EQ(*v.word, c.value);
        EXPECT_EQ(string_uct[text], 1u);
    }
    // Here the address of the variable itself is bad, first null and then 0xFFFFFFFF, so there is
    // no value to look at.
    EXPECT_EQ(call("STRING_RELEASE", "P", {0}), 0);
    EXPECT_EQ(call("STRING_RELEASE", "P", {-1}), 0) << "a variable outside the range";
    string_discard(text);
}

TEST_F(ModString, BufferOfATemporaryStaysUntilReleased)
{
    int32_t temp = string_new("temporary");
    // With no variable holding the string, the count is 1. If the buffer did not keep that use,
    // the text would go when the call ends and the returned pointer would dangle.
    string_use(temp); // the argument's use only
    variable v;
    *v.word = (uint32_t)call("STRING_BUFFER", "S", {temp});
    ASSERT_NE(*v.word, 0u);
    ASSERT_TRUE(string_valid(temp));
    EXPECT_STREQ((const char *)qnl_sp_to_ptr(*v.word), "temporary");
    EXPECT_EQ(call("STRING_RELEASE", "P", {v.sp()}), 1);
    EXPECT_EQ(*v.word, 0u);
    EXPECT_FALSE(string_valid(temp)) << "its last use was the buffer's";
}

TEST_F(ModString, OneBufferPerString)
{
    int32_t text = held("shared");
    variable a, b;
    string_use(text);
    *a.word = (uint32_t)call("STRING_BUFFER", "S", {text});
    string_use(text);
    *b.word = (uint32_t)call("STRING_BUFFER", "S", {text});
    EXPECT_EQ(*a.word, *b.word);
    // The second call gives its argument's use back, as the buffer already holds one: 1 + 1 + 1 -
    // 1 = 2.
    EXPECT_EQ(string_uct[text], 2u);
    EXPECT_EQ(call("STRING_RELEASE", "P", {a.sp()}), 1);
    EXPECT_EQ(string_uct[text], 1u);
    // Releasing through a cleared that variable alone; b still has the old address, which no
    // longer matches a held buffer.
    EXPECT_EQ(call("STRING_RELEASE", "P", {b.sp()}), 0) << "already given back";
    EXPECT_EQ(string_uct[text], 1u);
    EXPECT_EQ(call("STRING_BUFFER", "S", {NO_STRING}), 0);
    string_discard(text);
}

TEST_F(ModString, FinaliserGivesBackWhatIsHeld)
{
    int32_t text = held("left over");
    string_use(text);
    EXPECT_NE(call("STRING_ALLOC", "S", {text}), 0);
    string_use(text);
    EXPECT_NE(call("STRING_BUFFER", "S", {text}), 0);
    // One use each for the test, the block and the buffer.
    EXPECT_EQ(string_uct[text], 3u);
    // The returned pointers were not stored, so the module has to find what it holds from its own
    // records.
    mod_string_module.module_finalize();
    EXPECT_EQ(string_uct[text], 1u);
    string_discard(text);
}

TEST_F(ModString, DumpListsTheStringsInUse)
{
    int32_t text = held("listed");
    testing::internal::CaptureStdout();
    // The checks between capture and fetch do not stop the test, so the captured output is always
    // collected.
    EXPECT_EQ(call("STRING_DUMP", "", {}), 1);
    std::string out = testing::internal::GetCapturedStdout();
    // Looks for the one entry, as other strings, such as the fixture's, may be listed too.
    EXPECT_NE(out.find("{listed}"), std::string::npos) << out;
    string_discard(text);
}

} // namespace
