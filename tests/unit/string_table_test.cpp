/*
 * Tests the runtime's string table through its public calls and through the globals that expose
 * its state: the id bitmap, the use counts, the reserved count and the capacity. Most tests load a
 * few static strings from a hand-built string area, then make dynamic strings behind them and
 * check ids, texts and counts. The fixture gives each of these tests a fresh allocator and an
 * empty table, so exact ids can be expected. A new string starts with a use count of zero and is
 * freed either when a discard brings a positive count back to zero or by a dump.
 */
#include "runtime/string_table.h"

#include "platform/hostfs.h"
#include "runtime/alloc.h"
#include "runtime/chartables.h"
#include "runtime/files.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// A program's string area: offsets and text block.
struct string_area {
    // One 32-bit little-endian offset into text for each string, four bytes apiece.
    std::vector<uint8_t> offsets;
    std::string text;
};

// Lays the texts out end to end, each with its closing NUL, and records where each begins. For
// {"hello", "world"} the offsets are 0 and 6 and the block is 12 bytes long.
string_area make_area(const std::vector<std::string> &texts)
{
    string_area a;
    for (auto &t : texts) {
        uint32_t off = (uint32_t)a.text.size();
        for (int k = 0; k < 4; k++)
            a.offsets.push_back((uint8_t)(off >> (8 * k)));
        a.text += t;
        a.text += '\0';
    }
    return a;
}

// The area is destroyed on return while the tests read the strings afterwards, so this relies on
// string_load_static keeping no pointers into it.
int load(const std::vector<std::string> &texts)
{
    string_area a = make_area(texts);
    return string_load_static(a.offsets.data(), (uint32_t)texts.size(), a.text.data(),
                              (uint32_t)a.text.size());
}

// Counts the ids in use as the set bits of the bitmap. One word covers 32 ids, so the count is
// complete only while the capacity is a multiple of 32.
int taken_ids()
{
    int n = 0;
    for (int w = 0; w < string_allocated / 32; w++)
        n += __builtin_popcount(string_bmp[w]);
    return n;
}

// Text gathered from record_dump over all its calls; a test that compares it has to clear it
// first.
std::string dumped;
// A printf-like sink for string_dump. A piece longer than 511 bytes is cut in dumped, while the
// return value is still the full length vsnprintf reports.
int record_dump(const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    dumped += buf;
    return n;
}

// The allocator has to be up before the table is initialised, and the cleanup after each test
// takes the whole heap down, so tests may leave strings behind. The character tables are built
// once for the suite.
class Strings : public ::testing::Test
{
  protected:
    static void SetUpTestSuite() { init_c_type(); }
    void SetUp() override
    {
        ASSERT_EQ(qnl_malloc_initialize(), 1);
        quenlo_internal_string_init();
    }
    void TearDown() override { qnl_malloc_cleanup(); }
};

TEST_F(Strings, StartsEmptyWith1056Ids)
{
    EXPECT_EQ(string_allocated, 1056);
    EXPECT_EQ(string_reserved, 0);
    EXPECT_EQ(taken_ids(), 0);
    EXPECT_EQ(string_new("a"), 0);
    EXPECT_EQ(string_new("b"), 1);
    // Growth is by whole words of 32 ids and adds at least one: asking for 0 or for 31 more both
    // add 32.
    string_alloc(0);
    EXPECT_EQ(string_allocated, 1088);
    string_alloc(31);
    EXPECT_EQ(string_allocated, 1088 + 32);
}

TEST_F(Strings, StaticStringsTakeTheFirstIdsAndDynamicOnesStartAfterAGap)
{
    // The first dynamic id is (n / 32 + 1) * 32, so an exact multiple of 32 still leaves a gap of
    // a full word: 31 strings give 32, 32 give 64, and 1100 give 1120, which no longer fits in
    // 1056 ids and takes the table to 2112.
    struct {
        int n;
        int first_dynamic;
        int capacity;
    } cases[] = {{0, 32, 1056},  {1, 32, 1056},  {31, 32, 1056},
                 {32, 64, 1056}, {33, 64, 1056}, {1100, 1120, 2112}};
    for (auto &c : cases) {
        // Starts each case from an empty table; otherwise the capacity and the reserved ids of the
        // case before would carry over.
        quenlo_internal_string_init();
        std::vector<std::string> texts;
        for (int i = 0; i < c.n; i++)
            texts.push_back("s" + std::to_string(i));
        ASSERT_EQ(load(texts), 1);
        EXPECT_EQ(string_allocated, c.capacity) << c.n;
        EXPECT_EQ(string_reserved, c.first_dynamic) << c.n;
        for (int i = 0; i < c.n; i++)
            ASSERT_STREQ(string_get(i), texts[i].c_str());
        EXPECT_EQ(taken_ids(), c.n);
        EXPECT_EQ(string_new("dynamic"), c.first_dynamic) << c.n;
    }
}

TEST_F(Strings, StaticTextsStayInsideTheirBlock)
{
    // Offsets past the block read as empty; a last text without NUL ends at
    // the block's end.
    const uint8_t offsets[] = {0, 0, 0, 0, 4, 0, 0, 0, 9, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 7, 0, 0, 0};
    const char text[] = {'a', 'b', 'c', 0, 'd', 'e', 'f', 'g', 'h'};
    ASSERT_EQ(string_load_static(offsets, 5, text, sizeof text), 1);
    const char *want[] = {"abc", "defgh", "", "", "gh"};
    for (int i = 0; i < 5; i++)
        EXPECT_STREQ(string_get(i), want[i]) << i;
    // A count this large would need an offset table of almost 16 GiB. The load is refused and the
    // strings loaded before keep their reserved ids.
    EXPECT_EQ(string_load_static(offsets, 0xFFFFFFF0u, text, sizeof text), 0);
    EXPECT_EQ(string_reserved, 32);
}

TEST_F(Strings, StaticStringsAreNeverFreed)
{
    ASSERT_EQ(load({"hello", "world"}), 1);
    string_use(1);
    string_use(1);
    EXPECT_EQ(string_uct[1], 2u);
    // One discard more than there were uses: the count has to stop at 0 instead of wrapping round.
    for (int i = 0; i < 3; i++)
        string_discard(1);
    EXPECT_EQ(string_uct[1], 0u);
    EXPECT_TRUE(string_valid(1));
    EXPECT_STREQ(string_get(1), "world");
    // The dump frees dynamic strings whose count is 0; static ones with the same count have to
    // survive it.
    string_dump(record_dump);
    EXPECT_TRUE(string_valid(0));
    EXPECT_STREQ(string_get(0), "hello");
}

TEST_F(Strings, UseCountsFreeDynamicStringsAtZero)
{
    ASSERT_EQ(load({"static"}), 1);
    // Static strings take ids as well, so leaks are measured against the count after the load and
    // not against zero.
    int baseline = taken_ids();
    int id = string_new("text");
    EXPECT_EQ(string_uct[id], 0u);
    string_use(id);
    string_use(id);
    string_discard(id);
    EXPECT_EQ(string_uct[id], 1u);
    EXPECT_STREQ(string_get(id), "text");
    string_discard(id);
    EXPECT_FALSE(string_valid(id));
    EXPECT_STREQ(string_get(id), "");
    string_discard(id); // already free: ignored
    EXPECT_EQ(taken_ids(), baseline);

    // Many strings made and dropped leave the table as it was.
    std::vector<int> ids;
    // 3000 strings held at once do not fit in the first 1056 ids, so the table grows while earlier
    // strings are in use. The use is needed because a discard at count 0 frees nothing.
    for (int i = 0; i < 3000; i++) {
        ids.push_back(string_itoa(i));
        string_use(ids.back());
    }
    EXPECT_GE(string_allocated, 3000);
    for (int id2 : ids)
        string_discard(id2);
    EXPECT_EQ(taken_ids(), baseline);
}

TEST_F(Strings, CountZeroStringsWaitForTheDump)
{
    ASSERT_EQ(load({"lit"}), 1);
    string_use(0);
    int kept = string_new("kept");
    string_use(kept);
    string_use(kept);
    // Never used, so its count is 0 from the start. The discard has no use to take back and leaves
    // the string alone; only the dump below removes it.
    int idle = string_new("idle");
    string_discard(idle); // count already 0: ignored
    EXPECT_TRUE(string_valid(idle));
    EXPECT_STREQ(string_get(idle), "idle");

    dumped.clear();
    string_dump(record_dump);
    // The columns are the id and the use count. The string with count 0 is neither listed nor part
    // of Used=2, and the first dynamic string has id 32 because one static string reserves a whole
    // word.
    EXPECT_EQ(dumped, "[STRING] ---- Dumping MaxID=1056 strings ----\n"
                      "[STRING]    0 [   1] STATIC: {lit}\n"
                      "[STRING]   32 [   2]: {kept}\n"
                      "[STRING] ---- Dumping Used=2 End ----\n");
    EXPECT_FALSE(string_valid(idle));
    EXPECT_TRUE(string_valid(kept));
}

TEST_F(Strings, FullTableGrowsAndFreedIdsAreFoundAgain)
{
    ASSERT_EQ(load({"x"}), 1); // reserved 32
    // Takes every id from the reserved word to the end, so that the next new string has to search
    // for a free one.
    for (int i = 32; i < 1056; i++)
        ASSERT_EQ(string_new("f"), i);
    // Frees one id near the start and one further on. Each needs a use first, since only a discard
    // that brings the count down to 0 frees.
    for (int id : {40, 600}) {
        string_use(id);
        string_discard(id);
    }
    // From the reserved word when the last id is at the end, then onward from
    // the last id, then around from the reserved word, then growth.
    EXPECT_EQ(string_new("a"), 40);
    EXPECT_EQ(string_new("b"), 600);
    EXPECT_EQ(string_allocated, 1056);
    EXPECT_EQ(string_new("c"), 1056);
    EXPECT_EQ(string_allocated, 2112);
    EXPECT_EQ(string_new("d"), 1057);
    EXPECT_STREQ(string_get(40), "a");
    EXPECT_STREQ(string_get(1055), "f");
}

TEST_F(Strings, IdsNotInUseAreHarmless)
{
    ASSERT_EQ(load({"s"}), 1);
    int freed = string_new("gone");
    string_use(freed);
    string_discard(freed);
    int baseline = taken_ids();
    // Below the table, in the gap between the static string and the first dynamic id (5), freed
    // again, just past the capacity and far past it.
    const int bad[] = {-1, INT_MIN, 5, freed, string_allocated, string_allocated + 100, INT_MAX};
    for (int id : bad) {
        EXPECT_FALSE(string_valid(id)) << id;
        EXPECT_STREQ(string_get(id), "") << id;
        string_use(id);
        string_discard(id);
        EXPECT_EQ(string_char(id, 0), 0);
        // A bad id reads as the empty string, which sorts before "s".
        EXPECT_LT(string_comp(id, 0), 0);
        EXPECT_EQ(string_find(id, 0, 0), -1);
        // Joining calls treat the bad id as empty text too: adding "s" gives "s", and appending
        // "t" makes a new string instead of writing to the id.
        int sum = string_add(id, 0);
        EXPECT_STREQ(string_get(sum), "s");
        int cat = string_concat(id, "t");
        EXPECT_NE(cat, id);
        EXPECT_STREQ(string_get(cat), "t");
        // Drops both results in each round, so that the count of taken ids can match the baseline
        // at the end.
        for (int made : {sum, cat}) {
            string_use(made);
            string_discard(made);
        }
    }
    EXPECT_EQ(taken_ids(), baseline);
}

TEST_F(Strings, ConcatAppendsInPlaceOnlyToDynamicStrings)
{
    ASSERT_EQ(load({"lit"}), 1);
    int id = string_new("ab");
    EXPECT_EQ(string_concat(id, "cd"), id);
    EXPECT_STREQ(string_get(id), "abcd");
    // The source is the string's own buffer, which the append may have to grow or move; the text
    // must still be doubled correctly.
    EXPECT_EQ(string_concat(id, string_get(id)), id); // its own text
    EXPECT_STREQ(string_get(id), "abcdabcd");
    // Id 0 is static, so the joined text goes into a new string and the literal keeps its text for
    // every other user of that id.
    int made = string_concat(0, "!");
    EXPECT_NE(made, 0);
    EXPECT_STREQ(string_get(made), "lit!");
    EXPECT_STREQ(string_get(0), "lit");
}

// Every string-making call, as text in and text out.
TEST_F(Strings, MakingCalls)
{
    // The argument strings are never used or discarded; they stay at count 0 until the fixture
    // takes the heap down.
    auto s = [](const char *t) { return string_new(t); };
    // In substr a negative start counts from the end and a negative length -n leaves off the last
    // n - 1 characters: on "hello", (-3, 2) starts at 2 and gives "ll", and (0, -2) gives "hell".
    // In format, -1 means six decimals, and -1234567.25 with one decimal is an exact tie that goes
    // to the even digit, .2. The decimal character may itself be a digit: 1234.0 with '5' gives
    // "1,234", then "5", then "0".
    struct {
        const char *what;
        int id;
        const char *want;
    } cases[] = {
        {"newa stops at NUL", string_newa("abc\0def", 7), "abc"},
        {"newa takes n bytes", string_newa("abcdef", 2), "ab"},
        {"newa of 0", string_newa("abc", 0), ""},
        {"add", string_add(s("foo"), s("bar")), "foobar"},
        {"substr 1,-1", string_substr(s("hello"), 1, -1), "ello"},
        {"substr -3,2", string_substr(s("hello"), -3, 2), "ll"},
        {"substr 5,1", string_substr(s("hello"), 5, 1), ""},
        {"substr 0,-2", string_substr(s("hello"), 0, -2), "hell"},
        {"substr -9,2", string_substr(s("hello"), -9, 2), ""},
        {"substr 1,-6", string_substr(s("hello"), 1, -6), ""},
        {"substr 3,100", string_substr(s("hello"), 3, 100), "lo"},
        {"substr 0,0", string_substr(s("hello"), 0, 0), ""},
        {"substr INT_MIN", string_substr(s("hello"), INT_MIN, INT_MIN), ""},
        {"ucase", string_ucase(s("abc xyz\xe9\xf1\xe6")), "ABC XYZEN\xc6"},
        {"lcase", string_lcase(s("ABC xyz\xc9\xd1\xc6")), "abc xyzen\xc6"},
        {"strip", string_strip(s(" \t\r\nab c\n \t")), "ab c"},
        {"strip stops at other controls", string_strip(s("\x01 ab \x02")), "\x01 ab \x02"},
        {"strip all", string_strip(s(" \n ")), ""},
        {"pad left", string_pad(s("ab"), 4, 0), "  ab"},
        {"pad right", string_pad(s("ab"), 4, 1), "ab  "},
        {"pad narrower", string_pad(s("ab"), 1, 0), "ab"},
        {"pad negative", string_pad(s("ab"), -5, 1), "ab"},
        {"itoa", string_itoa(INT_MIN), "-2147483648"},
        {"uitoa", string_uitoa(UINT_MAX), "4294967295"},
        {"ptoa", string_ptoa(0xABCu), "00000ABC"},
        {"ptoa max", string_ptoa(0xFFFFFFFFu), "FFFFFFFF"},
        {"ftoa 0", string_ftoa(0.0f), "0"},
        {"ftoa -0.25", string_ftoa(-0.25f), "-0.25"},
        {"ftoa 1.5", string_ftoa(1.5f), "1.5"},
        {"ftoa 2", string_ftoa(2.0f), "2"},
        {"ftoa 100", string_ftoa(100.0f), "100"},
        {"ftoa tiny", string_ftoa(1e-7f), "0"},
        {"ftoa max", string_ftoa(FLT_MAX), "340282346638528859811704183484516925440"},
        {"format", string_format(2, '.', ',', -1234.5), "-1,234.50"},
        {"format -1", string_format(-1, '.', 0, 1.5), "1.500000"},
        {"format -1 with comma", string_format(-1, ',', '.', 1234.5), "1.234,500000"},
        {"format 0 decimals", string_format(0, ',', '.', 1234567.0), "1.234.567"},
        {"format 3 digits", string_format(3, ',', '.', 999.5), "999,500"},
        {"format no sep", string_format(2, ',', 0, 1234.5), "1234,50"},
        {"format 7 digits negative", string_format(1, '.', ',', -1234567.25), "-1,234,567.2"},
        {"format digit as decimal char", string_format(1, '5', ',', 1234.0), "1,23450"},
        {"format inf", string_format(2, '.', ',', INFINITY), "inf"},
    };
    for (auto &c : cases) {
        EXPECT_STREQ(string_get(c.id), c.want) << c.what;
        // Every call hands back a string with no use counted, so a caller that wants to keep it
        // has to call string_use.
        EXPECT_EQ(string_uct[c.id], 0u) << c.what;
    }
}

TEST_F(Strings, ComparingAndSearching)
{
    auto s = [](const char *t) { return string_new(t); };
    EXPECT_EQ(string_comp(s("abc"), s("abc")), 0);
    EXPECT_LT(string_comp(s("abc"), s("abd")), 0);
    EXPECT_GT(string_comp(s("b"), s("abc")), 0);
    EXPECT_GT(string_comp(s("\xe9"), s("z")), 0); // bytes compare unsigned
    // The result is the difference of the first two case-folded bytes that differ, with the
    // closing NUL as 0: "ab" against "a" gives 'B' - 0 = 66. Folding also drops accents, so \xe9
    // equals E, while \xff stays as it is and counts as 255.
    struct {
        const char *a, *b;
        int want;
    } casecmp[] = {
        {"abc", "ABC", 0}, {"\xe9t\xe9", "ETE", 0}, {"a", "b", 'A' - 'B'},     {"ab", "a", 'B'},
        {"", "a", -'A'},   {"\xe6", "\xc6", 0},     {"\xff", "a", 0xFF - 'A'},
    };
    for (auto &c : casecmp)
        EXPECT_EQ(string_casecmp(s(c.a), s(c.b)), c.want) << c.a << " " << c.b;

    int abc = s("abc"), hi = s("\xe9");
    // Negative positions count from the end, so -1 is 'c', and -4 lies before the start and gives
    // 0. The byte comes back signed: 0xE9 is 233 - 256 = -23.
    struct {
        int id, pos, want;
    } chars[] = {{abc, -1, 'c'}, {abc, 0, 'a'}, {abc, 3, 0}, {abc, -4, 0}, {abc, INT_MIN, 0}, {hi, 0, -23}};
    for (auto &c : chars)
        EXPECT_EQ(string_char(c.id, c.pos), c.want) << c.pos;

    int banana = s("banana");
    // A negative start counts from the end: in "banana" -2 starts at 4, where only "na" is left,
    // so "an" is not found. A start before the first character finds nothing, nor does an empty
    // needle.
    struct {
        const char *needle;
        int start, want;
    } finds[] = {{"an", 0, 1},     {"an", 2, 3},       {"an", -2, -1}, {"a", -1, 5},   {"", 0, -1},
                 {"banana", 0, 0}, {"bananas", 0, -1}, {"b", 6, -1},   {"na", -7, -1}, {"n", INT_MIN, -1}};
    for (auto &f : finds)
        EXPECT_EQ(string_find(banana, s(f.needle), f.start), f.want) << f.needle << f.start;
}

TEST(StringBuffers, NumberTexts)
{
    // Just large enough for the longest text, the 11 characters of -2147483648 and the NUL.
    char buf[12];
    // The text is read through the returned pointer; only _string_ptoa is checked to return the
    // start of the buffer.
    EXPECT_STREQ(_string_ntoa(buf, INT_MIN), "-2147483648");
    EXPECT_STREQ(_string_ntoa(buf, 42), "42");
    EXPECT_STREQ(_string_utoa(buf, UINT_MAX), "4294967295");
    EXPECT_STREQ(_string_ptoa(buf, 0x1F), "0000001F");
    EXPECT_EQ(_string_ptoa(buf, 0), buf);
}

TEST_F(Strings, OutOfMemoryEndsTheProcess)
{
    // The threadsafe style runs the test binary again for each death test, and the heap is used up
    // in that child only.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Leave less than 1 GiB of the range, then ask for 2 GiB.
            for (int i = 0; i < 3; i++)
                (void)qnl_malloc(size_t(1) << 30);
            string_pad(string_new("a"), INT_MAX, 0);
        },
        ::testing::ExitedWithCode(0), "ERROR: Runtime error - string_alloc: out of memory\n");
    // The same end when the id table itself cannot grow. The exit code is 0 here too, so only the
    // message tells this from a normal exit.
    EXPECT_EXIT(string_alloc(INT_MAX - 100), ::testing::ExitedWithCode(0), "string_alloc: out of memory");
}

TEST_F(Strings, LoadsTheStringAreaFromAProgramFile)
{
    char dir_template[] = "/tmp/qnl_strings_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    std::string dir = dir_template;
    string_area a = make_area({"first", "", "third"});
    // Ten bytes of filler put the offsets at 10 and, after three offsets of four bytes, the text
    // at 22; these are the positions given to string_load.
    std::string file(10, 'P'); // something before the area
    file.append((const char *)a.offsets.data(), a.offsets.size());
    file += a.text;
    FILE *f = fopen((dir + "/game.dcb").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);
    init_filesystem((dir + "/game.dcb").c_str(), nullptr, nullptr, false);
    FILE_HANDLE *fp = file_open("game.dcb", "rb0");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(string_load(fp, 10, 22, 3, (uint32_t)a.text.size()), 1);
    EXPECT_STREQ(string_get(0), "first");
    EXPECT_STREQ(string_get(1), "");
    EXPECT_STREQ(string_get(2), "third");
    EXPECT_EQ(string_reserved, 32);
    // A text block that runs past the end of the file loads nothing.
    quenlo_internal_string_init();
    // The text is 13 bytes long and the file ends at 35, so 100 bytes from 22 cannot be read. The
    // table has to stay empty, with the next new string at id 0.
    EXPECT_EQ(string_load(fp, 10, 22, 3, 100), 0);
    EXPECT_EQ(string_reserved, 0);
    EXPECT_EQ(string_new("x"), 0);
    file_close(fp);
    cleanup_filesystem();
    std::filesystem::remove_all(dir);
}

} // namespace
