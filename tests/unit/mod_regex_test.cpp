// mod_regex: matching, replacing, splitting and joining, the groups in
// regex_reg, and the use counts of every string involved.
#include "modules/regex/regex.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "modules/regex/regex_internal.h"
#include "runtime/alloc_internal.h"
#include "runtime/host_services.h"
#include "runtime/work.h"
#include "tests/support/host_heap.h"
#include "tests/support/module_rows.h"
#include "tests/unit/vm_fixture.h"

namespace
{

using vmt::string_census;

struct ModRegex : vmt::Vm {
    DL_MODULE table[4];

    void SetUp() override
    {
        vmt::Vm::SetUp();
        table[0] = vmt::test_modules[0]; // mod_say
        table[1] = vmt::test_modules[3]; // mod_test
        table[2] = mod_regex_module;
        table[3] = DL_MODULE{};
        dl_module_table = table;
    }

    // Links a program with regex_reg (17 entries: one above the 16 groups)
    // and a string array for SPLIT and JOIN.
    void link()
    {
        ASSERT_TRUE(load_asm(R"(
.import "mod_regex"
.global STRING regex_reg[17]
.global STRING parts[8]
.proc MAIN
    END
.end
)"));
    }

    static const FUNCTION_EXPORT *row(const char *name)
    {
        for (const FUNCTION_EXPORT *r = mod_regex_module.functions_exports; r->name; r++)
            if (!strcmp(r->name, name)) return r;
        ADD_FAILURE() << "no row " << name;
        return nullptr;
    }
    // A string argument: holds the one use the call takes.
    static int32_t arg(const char *text)
    {
        int32_t id = string_new(text);
        string_use(id);
        return id;
    }
    static int32_t call(const char *name, std::vector<int32_t> words)
    {
        const FUNCTION_EXPORT *r = row(name);
        return r ? r->func(nullptr, words.data()) : -99;
    }
    // A returned string's text; its one use is given back.
    static std::string take(int32_t id)
    {
        EXPECT_EQ(string_uct[id], 1u);
        std::string s = string_get(id);
        string_discard(id);
        return s;
    }
    static uint32_t parts_sp() { return qnl_ptr_to_sp(&global("PARTS")); }
    static void set_parts(std::vector<const char *> texts)
    {
        for (size_t i = 0; i < texts.size(); i++) {
            string_discard(global("PARTS", (int)i));
            global("PARTS", (int)i) = arg(texts[i]);
        }
    }
    static std::vector<std::string> parts(int n)
    {
        std::vector<std::string> out;
        for (int i = 0; i < n; i++)
            out.push_back(global_string("PARTS", i));
        return out;
    }
    static std::vector<std::string> groups(int n)
    {
        std::vector<std::string> out;
        for (int i = 0; i < n; i++)
            out.push_back(global_string("REGEX_REG", i));
        return out;
    }
};

TEST(ModRegexRows, SignaturesAndReturnTypes)
{
    expect_export_table(mod_regex_module, {{"REGEX", "SS", TYPE_INT},
                                           {"REGEX_REPLACE", "SSS", TYPE_STRING},
                                           {"SPLIT", "SSPI", TYPE_INT},
                                           {"JOIN", "SPI", TYPE_STRING}});
    EXPECT_STREQ(mod_regex_module.globals_fixup[0].var, "regex_reg");
}

TEST_F(ModRegex, MatchPositionAndGroups)
{
    link();
    struct {
        const char *pattern, *text;
        int32_t at;
        std::vector<std::string> groups; // regex_reg[0...] afterwards
    } cases[] = {
        {"a+", "a+", 0, {"a+"}}, // the plus sign is plain
        {"a+", "aaa", -1, {}},
        {"a\\+", "baaa", 1, {"aaa"}}, // unless after a backslash
        {"([a-z]\\+)([0-9]\\+)", "--ab12", 2, {"ab12", "ab", "12"}},
        {"([a-z]+)", "ab+", 1, {"b+", "b+"}},
        {"(x)|(y)", "y", 0, {"y", "", "y"}}, // group 1 took no part
        {"", "abc", 0, {""}},
        {"b", "", -1, {}},
        {"[", "abc", -1, {}}, // does not compile
        {"(", "abc", -1, {}},
    };
    for (auto &c : cases) {
        for (int i = 0; i < 17; i++) {
            string_discard(global("REGEX_REG", i));
            global("REGEX_REG", i) = arg("old");
        }
        EXPECT_EQ(call("REGEX", {arg(c.pattern), arg(c.text)}), c.at) << c.pattern;
        std::vector<std::string> want = c.groups;
        want.resize(4, "old");
        EXPECT_EQ(groups(4), want) << c.pattern;
    }
}

TEST_F(ModRegex, SixteenGroupsAtMostAndOldStringsReleased)
{
    link();
    int32_t keep = arg("keep");
    global("REGEX_REG", 16) = keep;
    int32_t old = arg("old");
    global("REGEX_REG", 15) = old;
    string_use(old); // the test keeps a use to look at it
    std::string pattern;
    for (char c = 'a'; c <= 'q'; c++)
        pattern += std::string("(") + c + ")";
    EXPECT_EQ(call("REGEX", {arg(pattern.c_str()), arg("abcdefghijklmnopq")}), 0);
    EXPECT_EQ(global_string("REGEX_REG", 0), "abcdefghijklmnopq");
    EXPECT_EQ(global_string("REGEX_REG", 15), "o");
    EXPECT_EQ(global("REGEX_REG", 16), keep);
    EXPECT_EQ(string_uct[old], 1u); // regex_reg[15] gave its use back
    string_discard(old);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(string_uct[global("REGEX_REG", i)], 1u) << i;
}

TEST_F(ModRegex, Replace)
{
    link();
    struct {
        const char *pattern, *replacement, *text, *want;
    } cases[] = {
        {"([a-z]+)=([0-9]+)", "\\2=\\1", "x=1,y=2", "1=x,2=y"},
        {"x*", "-", "abc", "-a-b-c"}, // empty matches lose no character
        {"o", "0", "foo boo", "f00 b00"},
        {"a+", "A", "caaat", "cAt"}, // the plus sign is an operator here
        {"^a", "X", "aaa", "Xaa"},
        {"(a)|(b)", "[\\1\\2\\9]", "ab", "[a][b]"}, // missing groups give ""
        {"a", "\\n\\", "bab", "b\\n\\b"},           // other backslashes stay
        {"(a)", "\\\\1<\\1>", "a", "\\a<a>"},       // a backslash before an escape
        {"z", "-", "abc", "abc"},
        {"[", "-", "abc", "abc"}, // does not compile
        {"b", "", "", ""},
    };
    for (auto &c : cases)
        EXPECT_EQ(take(call("REGEX_REPLACE", {arg(c.pattern), arg(c.replacement), arg(c.text)})), c.want)
            << c.pattern << " in " << c.text;

    // The groups are the first match's.
    take(call("REGEX_REPLACE", {arg("([a-z]+)=([0-9]+)"), arg("\\2=\\1"), arg("x=1,y=2")}));
    EXPECT_EQ(groups(3), (std::vector<std::string>{"x=1", "x", "1"}));
}

TEST_F(ModRegex, Split)
{
    link();
    struct {
        const char *pattern, *text;
        int32_t max, want;
        std::vector<std::string> pieces; // parts[0...] afterwards ("-" untouched)
    } cases[] = {
        {",", "a,b,c", 2, 2, {"a", "b", "-"}},
        {",", "a,b,c", 5, 3, {"a", "b", "c", "-"}},
        {",", ",a", 5, 2, {"", "a", "-"}},
        {",", "abc", 5, 1, {"abc", "-"}},
        {",", "abc", 0, 0, {"-"}},
        {",", "a,b", 0, 0, {"-"}},
        {",", "a,b", -1, 0, {"-"}},
        {"a+", "baaac", 5, 2, {"b", "c", "-"}}, // the plus sign is an operator
        {"x*", "ab", 8, 4, {"", "a", "b", "", "-"}},
        {"[", "a,b", 5, 0, {"-"}},
    };
    for (auto &c : cases) {
        set_parts({"-", "-", "-", "-", "-", "-", "-", "-"});
        EXPECT_EQ(call("SPLIT", {arg(c.pattern), arg(c.text), (int32_t)parts_sp(), c.max}), c.want)
            << c.pattern << " in " << c.text << " max " << c.max;
        EXPECT_EQ(parts((int)c.pieces.size()), c.pieces) << c.pattern << " in " << c.text << " max " << c.max;
    }
    // The old strings lose their use; the new ones hold one each.
    set_parts({"a1", "a2", "a3"});
    int32_t old = global("PARTS", 1);
    string_use(old);
    EXPECT_EQ(call("SPLIT", {arg(";"), arg("x;y;z"), (int32_t)parts_sp(), 3}), 3);
    EXPECT_EQ(string_uct[old], 1u);
    string_discard(old);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(string_uct[global("PARTS", i)], 1u);
    // No array: nothing stored.
    EXPECT_EQ(call("SPLIT", {arg(","), arg("a,b"), 0, 3}), 0);
}

TEST_F(ModRegex, Join)
{
    link();
    set_parts({"a", "b", "c"});
    struct {
        const char *sep;
        uint32_t array;
        int32_t count;
        const char *want;
    } cases[] = {
        {"-", parts_sp(), 3, "a-b-c"},
        {"-", parts_sp(), 1, "a"},
        {"-", parts_sp(), 0, ""},
        {"-", parts_sp(), -4, ""},
        {"", parts_sp(), 3, "abc"},
        {", ", parts_sp(), 2, "a, b"},
        {"-", 0, 2, ""},
        {"-", 0xFFFFFFFFu, 2, ""},
    };
    for (auto &c : cases)
        EXPECT_EQ(take(call("JOIN", {arg(c.sep), (int32_t)c.array, c.count})), c.want)
            << c.sep << " " << c.count;
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(string_uct[global("PARTS", i)], 1u);
}

// The pattern syntax, case by case: anchors, brackets, intervals, escapes,
// leftmost-longest matching and the groups it leaves in regex_reg.
TEST_F(ModRegex, SyntaxOfRegex)
{
    link();
    struct {
        const char *pattern, *text;
        int32_t at;
        std::vector<std::string> groups; // regex_reg[0...] afterwards
    } cases[] = {
        // Leftmost, then longest.
        {"ba*", "xbaaa", 1, {"baaa"}},
        {"a*", "baa", 0, {""}},
        {"x|xy", "axyz", 1, {"xy"}},
        {"(a|ab)(c|bcd)", "abcd", 0, {"abcd", "a", "bcd"}},
        {"(a*)(a*)", "aaa", 0, {"aaa", "aaa", ""}},
        {"(a|b)*", "abab", 0, {"abab", "b"}},
        {"((a)(b))", "ab", 0, {"ab", "ab", "a", "b"}},
        {"(a)|b", "b", 0, {"b", ""}},
        {"()", "x", 0, {"", ""}},
        {"a|b|", "xyz", 0, {""}},
        // The plus sign and the question mark.
        {"a?", "xa?", 1, {"a?"}},
        {"a\\?b", "xb", 1, {"b"}},
        {"colou\\?r", "color", 0, {"color"}},
        {"a**", "aa", 0, {"aa"}},
        // Intervals.
        {"a{2}", "aaa", 0, {"aa"}},
        {"a{2,}", "baaaa", 1, {"aaaa"}},
        {"a{,2}", "aaa", 0, {"aa"}},
        {"a{1,2}b", "aaab", 1, {"aab"}},
        {"a{1}{2}", "aaa", 0, {"aa"}},
        {"(ab){0}c", "abc", 2, {"c", ""}},
        {"a}", "a}", 0, {"a}"}},
        {"a{\\2}", "aaa", 0, {"aa"}}, // a backslash in braces before a digit or a comma is dropped
        {"a{\\,2}", "aaa", 0, {"aa"}},
        // Brackets: the first ] is plain, a backslash is itself.
        {"[]a]", "x]", 1, {"]"}},
        {"[^]a]", "]ab", 2, {"b"}},
        {"[a-]", "x-", 1, {"-"}},
        {"[\\d]", "x\\", 1, {"\\"}},
        {"[\\d]", "d", 0, {"d"}},
        {"[[:digit:]]\\+", "ab123c", 2, {"123"}},
        {"[[:alpha:][:space:]]\\+", "1a b2", 1, {"a b"}},
        {"[[:upper:]][[:lower:]]", "aBc", 1, {"Bc"}},
        {"[[:xdigit:]]\\+", "xz0fAg", 2, {"0fA"}},
        {"[[:punct:]]", "ab,", 2, {","}},
        {"[[:alnum:]]\\+", "-_a9Z-", 2, {"a9Z"}},
        {"[[:blank:]]\\+", "a\n \t\rb", 2, {" \t"}},
        {"[[:cntrl:]]\\+", "a \x1f\x7f~", 2, {"\x1f\x7f"}},
        {"[[:print:]]\\+", "\t a~\x7f", 1, {" a~"}},
        {"[[:graph:]]\\+", "\t a~\x7f", 2, {"a~"}},
        {"[[:space:]]\\+", "a\t\n\v\f\r b", 1, {"\t\n\v\f\r "}},
        {"[^[:lower:]]\\+", "abC1d", 2, {"C1"}},
        {"[[.a.]-c]", "xb", 1, {"b"}},
        {"[[=e=]]", "xe", 1, {"e"}},
        {"[^a]", "a\n", 1, {"\n"}},
        {"[\xe0-\xef]\\+", "a\xe9\xe8", 1, {"\xe9\xe8"}},
        // Anchors: ^ and $ also at newlines; \` and \' only at the ends.
        {"^b", "a\nb", 2, {"b"}},
        {"a$", "a\nb", 0, {"a"}},
        {"b^", "b", -1, {}},
        {"\\`a", "ab", 0, {"a"}},
        {"\\`b", "ab", -1, {}},
        {"b\\'", "ab", 1, {"b"}},
        {".", "\n", 0, {"\n"}},
        // Word operators.
        {"\\w\\+", "--ab_1 ", 2, {"ab_1"}},
        {"\\W", "ab c", 2, {" "}},
        {"\\s", "ab\tc", 2, {"\t"}},
        {"\\S\\+", "  xy", 2, {"xy"}},
        {"\\bfoo\\b", "afoo foo", 5, {"foo"}},
        {"\\Bo", "o oo", 3, {"o"}},
        {"\\<foo", "afoo foo", 5, {"foo"}},
        {"oo\\>", "oox oo", 4, {"oo"}},
        {"\\<", " a", 1, {""}},
        {"\\>", "ab", 2, {""}},
        {"\\<*", "a", -1, {}}, // an anchor takes no repetition
        // Other escaped characters are themselves.
        {"\\(", "x(", 1, {"("}},
        {"\\{", "x{", 1, {"{"}},
        {"\\|", "a|b", 1, {"|"}},
        {"\\1", "x1", 1, {"1"}},
        {"\\.", "a.b", 1, {"."}},
        {"\\n", "n", 0, {"n"}},
        {"\\\\", "a\\", 1, {"\\"}},
        {")", "a)", 1, {")"}}, // an unmatched ) is plain
        // Patterns that do not compile.
        {"[z-a]", "z", -1, {}},
        {"[[:nope:]]", "n", -1, {}},
        {"[[.ab.]]", "a", -1, {}},
        {"[a-c-e]", "b", -1, {}},
        {"[a", "a", -1, {}},
        {"a{2,1}", "aa", -1, {}},
        {"a{", "a{", -1, {}},
        {"a{x}", "a{x}", -1, {}},
        {"a{1", "a{1", -1, {}},
        {"a{}", "a{}", -1, {}},
        {"a{2\\}", "aa}", -1, {}},
        {"{1}", "{1}", -1, {}},
        {"*a", "*a", -1, {}},
        {"a|*b", "b", -1, {}},
        {"(*a)", "a", -1, {}},
        {"^*", "*", -1, {}},
        {"a\\", "a\\", -1, {}},
        {"(a", "a", -1, {}},
    };
    for (auto &c : cases) {
        for (int i = 0; i < 17; i++) {
            string_discard(global("REGEX_REG", i));
            global("REGEX_REG", i) = arg("old");
        }
        EXPECT_EQ(call("REGEX", {arg(c.pattern), arg(c.text)}), c.at) << c.pattern << " in " << c.text;
        std::vector<std::string> want = c.groups;
        want.resize(5, "old");
        EXPECT_EQ(groups(5), want) << c.pattern << " in " << c.text;
    }
}

// The same syntax where the plus sign and the question mark are operators,
// through the loops of REGEX_REPLACE and SPLIT.
TEST_F(ModRegex, SyntaxOfReplaceAndSplit)
{
    link();
    struct {
        const char *pattern, *replacement, *text, *want;
    } replaces[] = {
        {"a+", "-", "baac", "b-c"},
        {"x?", "-", "ab", "-a-b"},
        {"b*", "-", "abbc", "-a--c"},
        {"(a|aa)*b", "X", "aaab aab b", "X X X"},
        {"[0-9]+", "#", "a12b3", "a#b#"},
        {"^", "> ", "a\nb", "> a\n> b"},
        {"$", "!", "a\nb", "a!\nb!"},
        {"\\bx", "Y", "x xx", "Y Yx"},
        {"a{2}", "-", "aaaaa", "--a"},
        {"(.)(.)", "\\2\\1", "abcde", "badce"},
        {"\\+", "p", "1+2", "1p2"},
        {"a\\?", "q", "a?", "q"},
        {"+a", "-", "a", "a"}, // does not compile
    };
    for (auto &c : replaces)
        EXPECT_EQ(take(call("REGEX_REPLACE", {arg(c.pattern), arg(c.replacement), arg(c.text)})), c.want)
            << c.pattern << " in " << c.text;

    struct {
        const char *pattern, *text;
        int32_t want;
        std::vector<std::string> pieces;
    } splits[] = {
        {"[ ,]+", "a, b  c", 3, {"a", "b", "c", "-"}},
        {"a?b", "xbyabz", 3, {"x", "y", "z", "-"}},
        {"\n", "l1\nl2\n", 3, {"l1", "l2", "", "-"}},
        {"^", "a\nb", 3, {"", "a\n", "b", "-"}},
        {"?", "a?b", 0, {"-"}}, // does not compile
    };
    for (auto &c : splits) {
        set_parts({"-", "-", "-", "-", "-", "-", "-", "-"});
        EXPECT_EQ(call("SPLIT", {arg(c.pattern), arg(c.text), (int32_t)parts_sp(), 8}), c.want)
            << c.pattern << " in " << c.text;
        EXPECT_EQ(parts((int)c.pieces.size()), c.pieces) << c.pattern << " in " << c.text;
    }
}

// Patterns and texts a hostile game could hand over: each call gives its
// failure value or the right answer; the compiled pattern holds a few MiB at
// most, and a search allocates nothing more.
TEST_F(ModRegex, HostilePatternsStayBounded)
{
    link();
    std::string as(60000, 'a');
    std::string ab; // a and b in a fixed irregular order
    for (uint32_t i = 0, x = 12345; i < 60000; i++, x = x * 1103515245u + 12345u)
        ab += (x >> 16) & 1 ? 'a' : 'b';
    std::string ab_a = ab, ab_b = ab;
    ab_a[ab.size() - 16] = 'a';
    ab_b[ab.size() - 16] = 'b';
    // Brackets of many a: long patterns of a small program.
    std::string long_pattern = "[" + std::string(REGEX_PATTERN_MAX - 1, 'a') + "]";
    std::string longest_pattern = "[" + std::string(REGEX_PATTERN_MAX - 2, 'a') + "]";
    // 16 groups kept and close to the largest program, then just past it.
    std::string largest;
    for (int i = 0; i < 15; i++)
        largest += "(x)";
    std::string too_large = largest;
    for (int i = 0; i < 16; i++)
        largest += "[ab]{1000}", too_large += "[ab]{1000}";
    too_large += "[ab]{400}";
    // Groups above 15 keep no positions: ()...{1000} is no instruction.
    std::string empty_repeats = largest.substr(0, 45) + "(x)(){1000}{1000}{1000}{1000}";
    std::string deep(150, '('), too_deep(250, '(');
    deep += 'a' + std::string(150, ')');
    too_deep += 'a' + std::string(250, ')');
    struct {
        const char *name;
        std::string pattern, text;
        int32_t at;
        size_t length; // of the match
    } cases[] = {
        {"(a|aa)*b without b", "(a|aa)*b", as, -1, 0},
        {"(a|aa)*b with b", "(a|aa)*b", as + "b", 0, 60001},
        {"(a*)*b", "(a*)*b", as, -1, 0},
        {"DFA of 2^16 states, match", "[ab]*a[ab]{15}c", ab_a + "c", 0, 60001},
        {"DFA of 2^16 states, none", "[ab]*a[ab]{15}c", ab_b + "c", -1, 0},
        {"a{1000}{1000}", "a{1000}{1000}", as, -1, 0},
        {"((a{100}){100}){100}", "((a{100}){100}){100}", as, -1, 0},
        {"a{1001}", "a{1001}", as, -1, 0},
        {"a{1000}", "a{1000}", as, 0, 1000},
        {"a{32768}", "a{32768}", as, -1, 0},
        {"long program on a long text", "[ab]{1000}[ab]{1000}", ab, 0, 2000},
        {"long program on a short text", "[ab]{1000}[ab]{1000}", ab.substr(0, 2500), 0, 2000},
        {"pattern over the limit", long_pattern, "xa", -1, 0},
        {"pattern at the limit", longest_pattern, "xa", 1, 1},
        {"largest program", largest, "xa", -1, 0},
        {"too large a program", too_large, "xa", -1, 0},
        {"repetitions of what compiles to nothing", empty_repeats, "xa", -1, 0},
        {"deep groups", deep, "xa", 1, 1},
        {"too deep groups", too_deep, "xa", -1, 0},
    };
    for (auto &c : cases) {
        EXPECT_EQ(call("REGEX", {arg(c.pattern.c_str()), arg(c.text.c_str())}), c.at) << c.name;
        if (c.at >= 0) {
            EXPECT_EQ(global_string("REGEX_REG", 0).size(), c.length) << c.name;
        }

        size_t before = qnl_heap_in_use();
        REGEX_PATTERN p;
        bool compiled = regex_compile(&p, c.pattern.c_str(), true);
        size_t held = qnl_heap_in_use();
        EXPECT_LT(held - before, size_t(6) << 20) << c.name;
        if (compiled) {
            EXPECT_EQ(regex_search(&p, c.text.data(), (int)c.text.size(), 0), c.at) << c.name;
            EXPECT_EQ(qnl_heap_in_use(), held) << c.name;
        }
        regex_free(&p);
        EXPECT_LT((long)(qnl_heap_in_use() - before), 4096L) << c.name;
    }

    // REGEX_REPLACE and SPLIT over the same texts.
    EXPECT_EQ(take(call("REGEX_REPLACE", {arg("(a|aa)*b"), arg("-"), arg(as.c_str())})), as);
    EXPECT_EQ(take(call("REGEX_REPLACE", {arg("(a|aa)*b"), arg("-"), arg((as + "b" + as).c_str())})),
              "-" + as);
    EXPECT_EQ(take(call("REGEX_REPLACE", {arg("a{1000}{1000}"), arg("-"), arg("aaa")})), "aaa");
    set_parts({"-", "-"});
    EXPECT_EQ(call("SPLIT", {arg("(a|aa)*b"), arg(as.c_str()), (int32_t)parts_sp(), 8}), 1);
    EXPECT_EQ(parts(2), (std::vector<std::string>{as, "-"}));
    EXPECT_EQ(call("SPLIT", {arg("[ab]*a[ab]{15}c"), arg((ab_a + "cx").c_str()), (int32_t)parts_sp(), 8}), 2);
    EXPECT_EQ(parts(2), (std::vector<std::string>{"", "x"}));
    EXPECT_EQ(call("SPLIT", {arg("a{1000}{1000}"), arg("a,b"), (int32_t)parts_sp(), 8}), 0);
}

// Fake of the host's clock look: counts the calls, and from call stop_at on
// tells the call to stop (the game is being closed).
int pauses, stop_at;
bool fake_pause()
{
    return ++pauses >= stop_at;
}

struct ModRegexWork : ModRegex {
    void SetUp() override
    {
        ModRegex::SetUp();
        host_services.work_pause = fake_pause;
        pauses = 0;
        stop_at = 1 << 30;
    }
    void TearDown() override
    {
        host_services = host_services_defaults();
        ModRegex::TearDown();
    }
};

// Long searches and loops over many matches look at the clock as they go
// and give the same results; told to stop, they give their failure value.
TEST_F(ModRegexWork, LongCallsHandBackAndStop)
{
    link();
    std::string as(60000, 'a'), text, replaced;
    for (int i = 0; i < 20000; i++)
        text += "ab,", replaced += "ab;";
    std::string big = text + text + text + text + text;
    struct {
        const char *name;
        std::function<void()> run;     // the call and its result when it goes on
        std::function<void()> stopped; // the call and its result when stopped
    } calls[] = {
        {"REGEX, one long search",
         [&] {
             EXPECT_EQ(call("REGEX", {arg("(a|aa)*b"), arg(as.c_str())}), -1);
         },
         [&] {
             EXPECT_EQ(call("REGEX", {arg("(a|aa)*a"), arg(as.c_str())}), -1);
         }},
        {"REGEX_REPLACE, many matches",
         [&] {
             EXPECT_EQ(take(call("REGEX_REPLACE", {arg(","), arg(";"), arg(text.c_str())})), replaced);
         },
         [&] {
             EXPECT_EQ(take(call("REGEX_REPLACE", {arg(","), arg(";"), arg(text.c_str())})), text);
         }},
        {"SPLIT, one long search",
         [&] {
             EXPECT_EQ(call("SPLIT", {arg("(a|aa)*b"), arg((as + "b,").c_str()), (int32_t)parts_sp(), 8}), 2);
         },
         [&] {
             EXPECT_EQ(call("SPLIT", {arg("(a|aa)*b"), arg((as + "b,").c_str()), (int32_t)parts_sp(), 8}), 0);
         }},
        {"JOIN, a long separator",
         [&] {
             set_parts({"ab", "ab", "ab", "ab", "ab", "ab", "ab", "ab"});
             EXPECT_EQ(take(call("JOIN", {arg(big.c_str()), (int32_t)parts_sp(), 8})).size(),
                       16 + 7 * big.size());
         },
         [&] {
             EXPECT_EQ(take(call("JOIN", {arg(big.c_str()), (int32_t)parts_sp(), 8})), "");
         }},
    };
    for (auto &c : calls) {
        pauses = 0;
        stop_at = 1 << 30;
        c.run();
        EXPECT_GT(pauses, 1) << c.name;

        pauses = 0;
        stop_at = 2; // the game is closed at the second look
        string_census before = string_census::take();
        c.stopped();
        EXPECT_EQ(pauses, 2) << c.name;
        EXPECT_EQ(string_census::take().dynamic, before.dynamic) << c.name;
    }
}

// The large blocks of the script range.
int large_blocks()
{
    using namespace qnl_alloc;
    int n = 0;
    for (uint32_t i = 0; i < pages_top(); i++)
        n += (page_map[i].load() & tag_mask) == tag_large;
    return n;
}

// The most the host heap held at a look at the clock.
size_t heap_most;
bool heap_pause()
{
    heap_most = std::max(heap_most, qnl_heap_in_use());
    return fake_pause();
}

// REGEX_REPLACE builds its result in a block of the script range that
// becomes the string: the host heap does not hold it, and the looks at the
// clock come with the copies (4 MiB of replacement in pieces, about as much
// again moving the growing block, no copy at the end). A stop at any look
// gives the text unchanged and frees the block.
TEST_F(ModRegexWork, ReplaceBuildsItsResultInCountedPieces)
{
    link();
    constexpr size_t MIB = size_t(1) << 20;
    // Escapes on both sides of the pieces the runs are cut into.
    std::string rep, want = "a";
    for (size_t i = 0; rep.size() < 4 * MIB; i++)
        if (i % 65535 == 0 || i % 70001 == 1)
            rep += "\\1", want += 'b';
        else
            rep += (char)('c' + i % 13), want += (char)('c' + i % 13);
    host_services.work_pause = heap_pause;
    int32_t ids[3] = {arg("(b)"), arg(rep.c_str()), arg("ab")};
    pauses = 0;
    work_left = WORK_UNITS;
    heap_most = qnl_heap_in_use();
    size_t before = heap_most;
    EXPECT_EQ(take(call("REGEX_REPLACE", {ids[0], ids[1], ids[2]})), want);
    EXPECT_GE(pauses, 6);
    EXPECT_LE(pauses, 10);
    if (qnl_heap_exact()) { // the compiled pattern takes about 200 KiB
        EXPECT_LT(heap_most - before, MIB) << "the result grew on the host heap";
    }

    for (int stop : {1, 3, 5, 7}) {
        SCOPED_TRACE(stop);
        string_census strings = string_census::take();
        int blocks = large_blocks();
        stop_at = 1 << 30;
        int32_t args[3] = {arg("(b)"), arg(rep.c_str()), arg("ab")};
        pauses = 0;
        stop_at = stop;
        work_left = WORK_UNITS;
        EXPECT_EQ(take(call("REGEX_REPLACE", {args[0], args[1], args[2]})), "ab");
        EXPECT_EQ(pauses, stop);
        EXPECT_EQ(string_census::take().dynamic, strings.dynamic);
#if !QNL_SANITIZE // the quarantine keeps freed blocks
        EXPECT_EQ(large_blocks(), blocks);
#endif
    }
}

// The positions of the groups, where regex_reg cannot tell an empty group
// from one that took no part: repetitions keep their last pass.
TEST(RegexMatcher, GroupPositions)
{
    struct {
        const char *pattern, *text;
        std::vector<int> positions; // start and end of groups 0, 1, ...
    } cases[] = {
        {"()*", "b", {0, 0, 0, 0}},
        {"(a|)*", "aa", {0, 2, 1, 2}},
        {"(a*)*", "aa", {0, 2, 0, 2}},
        {"(a*)+", "aa", {0, 2, 0, 2}},
        {"((a)|b)*", "ab", {0, 2, 1, 2, 0, 1}},
        {"(a?)*", "aa", {0, 2, 1, 2}},
        {"(a|ab)(bc|c)", "abc", {0, 3, 0, 1, 1, 3}},
        {"(a|ab)(c|bcd)(d*)", "abcd", {0, 4, 0, 1, 1, 4, 4, 4}},
        {"(.*)(.*)", "ab", {0, 2, 0, 2, 2, 2}},
        {"(a+|b*)*", "ab", {0, 2, 1, 2}},
        {"x(a)|x", "xb", {0, 1, -1, -1}},
    };
    for (auto &c : cases) {
        REGEX_PATTERN p;
        ASSERT_TRUE(regex_compile(&p, c.pattern, false)) << c.pattern;
        EXPECT_EQ(regex_search(&p, c.text, (int)strlen(c.text), 0), c.positions[0]) << c.pattern;
        std::vector<int> got;
        for (size_t g = 0; g < c.positions.size() / 2; g++)
            got.push_back(p.starts[g]), got.push_back(p.ends[g]);
        EXPECT_EQ(got, c.positions) << c.pattern << " in " << c.text;
        regex_free(&p);
    }
}

// Every call compiles its own pattern and gives it back. The string table
// stays as it was; in the sanitizer build the leak check at exit finds any
// compiled pattern left behind.
TEST_F(ModRegex, ManyCallsKeepMemorySteady)
{
    link();
    auto one_round = [] {
        EXPECT_EQ(call("REGEX", {arg("([a-z]\\+)([0-9]\\+)"), arg("--ab12")}), 2);
        take(call("REGEX_REPLACE", {arg("(b)"), arg("<\\1>"), arg("abc")}));
        EXPECT_EQ(call("REGEX", {arg("("), arg("x")}), -1);
    };
    for (int i = 0; i < 1000; i++)
        one_round();
    string_census before = string_census::take();
    for (int i = 0; i < 100000; i++)
        one_round();
    EXPECT_EQ(string_census::take().dynamic, before.dynamic);
}

TEST_F(ModRegex, ProgramReadsGroupsFromRegexReg)
{
    std::string out = run_asm(R"asm(
.import "mod_regex"
.sysfunc REGEX 1 "SS"
.sysfunc REGEX_REPLACE 16 "SSS"
.sysfunc SPLIT 1 "SSPI"
.sysfunc JOIN 16 "SPI"
.global STRING regex_reg[16]
.global STRING parts[4]
.global STRING joined
.proc MAIN
    PUSH "([a-z]*)=([0-9]*)"
    PUSH "k=42"
    SYSCALL REGEX
    INT2STR 0
    SYSPROC SAY
    GET_GLOBAL regex_reg[2]
    SYSPROC SAY
    PUSH ","
    PUSH "x,y,z"
    GLOBAL parts
    PUSH 4
    SYSCALL SPLIT
    INT2STR 0
    SYSPROC SAY
    GLOBAL joined
    PUSH "+"
    GLOBAL parts
    PUSH 3
    SYSCALL JOIN
    STRING LETNP
    GET_GLOBAL joined
    SYSPROC SAY
    END
.end
)asm");
    EXPECT_EQ(out, "0\n42\n3\nx+y+z\n");
}

} // namespace
