// The console's commands that evaluate: SHOW and its overlay, RUN with
// arguments, the internal variables and the variable listings.
#include "tests/unit/debug_fixture.h"

#include <algorithm>
#include <cstring>

using namespace dbgt;
using namespace qnl_dbg;

namespace
{

// Runs command lines through run_cmd against a small assembled program and compares the printed
// lines with the expected ones. The fixture loads the program and creates one MAIN process without
// running it, so variables keep their starting values until an expression changes them. The
// overlay tests also call console_info, which evaluates the SHOW expressions, and console_draw,
// which must not evaluate them again. Within a table of cases the order matters, since each
// command works on the state the earlier ones left.
const char *const program = R"(
.global INT x = 5
.global INT a[3] = 1, 2, 3
.global INT big[40]
.global STRING s = "hi"
.proc MAIN
    .private INT pv = 7
    .public INT pub = 9
    .line 0 1
    END
.end
.proc BULLET
    .param INT px
    .param FLOAT pf
    END
.end
.proc NAMED
    .param STRING who
    END
.end
)";

struct Evaluating : Console {
    INSTANCE *m = nullptr;
    void SetUp() override
    {
        Console::SetUp();
        ASSERT_TRUE(load_dbg(program, "one line\n"));
        // Without a live process, expressions such as main.pv and the private and public listings
        // would have nothing to read. As the first process it gets the id 65536 that the tests
        // use.
        m = instance_new(mainproc, nullptr);
    }
    // Returns a reference to the live variable, so each call sees what the last expression stored.
    // The name is in capitals although the program text declares it in small letters.
    int32_t &global_x() { return vmt::Vm::global("X"); }
    bool has(const lines_t &out, const std::string &line)
    {
        // esc turns the readable mark in the expected text into the colour escape byte that the
        // console prints.
        return std::find(out.begin(), out.end(), esc(line)) != out.end();
    }
    void info()
    {
        REGION box;
        int z = 0, ready = 0;
        console_info(nullptr, &box, &z, &ready);
    }
};

TEST_F(Evaluating, ShowAddsListsAndRefuses)
{
    // "show x" is refused because case does not count when expressions are compared. SHOWDEL
    // counts from 1, as the SHOW list does, so the second SHOWDEL 2 finds nothing.
    struct {
        const char *line;
        lines_t out;
    } cases[] = {
        {"SHOW x", {"¬07OK"}},
        {"show x", {"¬02Already exists¬07"}},
        {"SHOW \"text\"", {"¬02Invalid argument¬07"}},
        {"SHOW s", {"¬07OK"}},
        {"SHOW", {"1: x", "2: s"}},
        {"SHOWDEL 2", {"¬07OK"}},
        {"SHOWDEL 2", {"¬02Invalid argument¬07"}},
        {"SHOWDEL 129", {"¬02Invalid argument¬07"}},
        {"SHOW", {"1: x"}},
        {"SHOWDELALL", {"¬07OK"}},
        {"SHOW", {"¬02No expressions availables¬07"}},
    };
    for (auto &c : cases)
        EXPECT_EQ(run_cmd(c.line), esc(c.out)) << c.line;
    EXPECT_EQ(show_expression_count, 0);

    // The texts must differ, or the second one would be refused as a duplicate before the table is
    // full.
    for (int i = 0; i < SHOW_MAX; i++)
        ASSERT_EQ(run_cmd("SHOW x + " + std::to_string(i)), esc(lines_t{"¬07OK"}));
    EXPECT_EQ(run_cmd("SHOW x + 500"), esc(lines_t{"¬02No more expressions are possibles¬07"}));
}

TEST_F(Evaluating, TheOverlayIsEvaluatedOnceAFrame)
{
    // The expression has a side effect, so x counts the evaluations. SHOW itself evaluates once,
    // taking x from 5 to 6.
    EXPECT_EQ(run_cmd("SHOW x = x + 1"), esc(lines_t{"¬07OK"}));
    EXPECT_EQ(global_x(), 6);
    BITMAP *screen = bitmap_new(0, 320, 200, 32);
    BITMAP *saved = scrbitmap;
    scrbitmap = screen;
    for (int frame = 0; frame < 3; frame++) {
        info();
        // Four strips of 50 rows cover the 200-row screen. Three frames must bring x from 6 to 9;
        // evaluating on every strip as well would give 21.
        for (int rect = 0; rect < 4; rect++) {
            REGION clip{0, rect * 50, 319, rect * 50 + 49};
            console_draw(nullptr, &clip);
        }
    }
    EXPECT_EQ(global_x(), 9);
    // Put back before the bitmap is destroyed, so scrbitmap does not point to freed memory.
    scrbitmap = saved;
    bitmap_destroy(screen);
}

TEST_F(Evaluating, TheOverlayBoxCoversTheOutlineAndFailuresLeave)
{
    EXPECT_EQ(run_cmd("SHOW x"), esc(lines_t{"¬07OK"}));
    EXPECT_EQ(run_cmd("SHOW main.pv"), esc(lines_t{"¬07OK"}));
    REGION box;
    int z = 0, ready = 0;
    EXPECT_EQ(console_info(nullptr, &box, &z, &ready), 1);
    EXPECT_EQ(ready, 1);
    // The widest text centred, one pixel of outline around both rows.
    const char *widest = eval_expression("main.pv", 0);
    ASSERT_NE(widest, nullptr);
    // A character is six pixels wide. A text of 11 characters takes 66 pixels and starts at (320 -
    // 66) / 2 = 127, so with its outline the box must reach from 126 or less to 193 or more.
    int w = 6 * (int)std::max(strlen(widest), strlen("x = 5"));
    EXPECT_LE(box.x, (320 - w) / 2 - 1);
    EXPECT_GE(box.x2, (320 - w) / 2 + w);
    EXPECT_EQ(box.y, 0);
    EXPECT_GE(box.y2, 2 + 8 + 8);

    // The process is gone: its expression leaves the overlay.
    instance_destroy(m);
    // Evaluating main.pv now fails, which empties its slot; the expression in slot 0 stays where
    // it was.
    console_info(nullptr, &box, &z, &ready);
    EXPECT_EQ(show_expression_count, 1);
    EXPECT_EQ(show_expression[1], nullptr);
    EXPECT_STREQ(show_expression[0], "x");
}

TEST_F(Evaluating, InternalVariables)
{
    // A value may follow with or without the equals sign, and a string leaves the old colour in
    // place.
    struct {
        const char *line;
        lines_t out;
    } cases[] = {
        {"SHOW_COLOR = 255", {"¬07SHOW_COLOR = 000000FFh"}},
        {"SHOW_COLOR x", {"¬07SHOW_COLOR = 00000005h"}},
        {"SHOW_COLOR = \"red\"", {"¬07SHOW_COLOR = 00000005h"}},
        {"DEBUG_LEVEL = 2", {"¬07DEBUG_LEVEL = 2"}},
        {"DEBUG_LEVEL=0", {"¬02Not a valid expression¬07"}}, // no command word
        {"DEBUG_LEVEL 0", {"¬07DEBUG_LEVEL = 0"}},
    };
    for (auto &c : cases)
        EXPECT_EQ(run_cmd(c.line), esc(c.out)) << c.line;
    EXPECT_EQ(console_showcolor, 5);
    EXPECT_EQ(debug, 0);
}

TEST_F(Evaluating, RunPassesArgumentsByTheParameterTypes)
{
    EXPECT_EQ(run_cmd("RUN BULLET 10, 20"), esc(lines_t{"¬07 10, 20", "¬07Process BULLET is executed"}));
    // A new process goes to the head of the instance list.
    INSTANCE *b = first_instance;
    ASSERT_EQ(b->proc, procdef_get_by_name("BULLET"));
    int32_t i;
    float f;
    // Parameters lie in the private data in the order declared, four bytes each: px at 0 and pf at
    // 4. The 20 typed as an integer must arrive as the float 20.0.
    memcpy(&i, b->pridata, 4);
    memcpy(&f, b->pridata + 4, 4);
    EXPECT_EQ(i, 10);
    EXPECT_EQ(f, 20.0f);

    EXPECT_EQ(run_cmd("run named \"joe\"").back(), esc("¬07Process NAMED is executed"));
    int32_t id;
    memcpy(&id, first_instance->pridata, 4);
    EXPECT_STREQ(string_get(id), "joe");
    // One use, held by the parameter: the command must not keep a reference of its own.
    EXPECT_EQ(string_uct[id], 1u);

    // A long literal is kept whole.
    const std::string long_name(600, 'n');
    EXPECT_EQ(run_cmd("RUN NAMED \"" + long_name + "\"").back(), esc("¬07Process NAMED is executed"));
    memcpy(&id, first_instance->pridata, 4);
    EXPECT_EQ(string_get(id), long_name);

    // A string only for a STRING parameter, a number never for one.
    INSTANCE *before = first_instance;
    EXPECT_EQ(run_cmd("RUN BULLET \"joe\", 2").back(), esc("¬02Invalid argument 0¬07"));
    EXPECT_EQ(run_cmd("RUN NAMED 5").back(), esc("¬02Invalid argument 0¬07"));
    EXPECT_EQ(run_cmd("RUN BULLET 1").back(), esc("¬02Invalid argument 1¬07"));
    // A refused RUN must not leave its half-prepared process at the head of the list. The numbers
    // in the messages count arguments from 0.
    EXPECT_EQ(first_instance, before);
}

TEST_F(Evaluating, VariableListings)
{
    lines_t g = run_cmd("GLOBALS");
    EXPECT_TRUE(has(g, "¬08[GLO]¬07 INT X = 5"));
    // An array is shown with its highest index, so three elements appear as INT[2].
    EXPECT_TRUE(has(g, "¬08[GLO]¬07 INT[2] A = (1, 2, 3)"));
    EXPECT_TRUE(has(g, "¬08[GLO]¬07 STRING S = \"hi\""));
    auto big =
        std::find_if(g.begin(), g.end(), [](const std::string &l) { return l.find(" BIG ") != l.npos; });
    ASSERT_NE(big, g.end());
    // The list of 40 elements is cut short; the last six characters are the mark of the cut and
    // the closing bracket.
    EXPECT_EQ(big->substr(big->size() - 6), ", ...)");
    EXPECT_EQ(g.back(), "");

    lines_t l = run_cmd("LOCALS");
    ASSERT_GE(l.size(), 2u);
    // Without a process LOCALS has no values to show and prints types and names alone.
    EXPECT_EQ(l.front(), esc("¬08[LOC]¬07 INT ID"));
    EXPECT_EQ(run_cmd("LOCALS 65536").front(), esc("¬08[LOC]¬07 INT ID = 65536"));
    EXPECT_EQ(run_cmd("PRIVATES MAIN"), esc(lines_t{"¬08[PRI]¬07 INT PV = 7", ""}));
    EXPECT_EQ(run_cmd("PUBLICS 65536"), esc(lines_t{"¬08[PUB]¬07 INT PUB = 9", ""}));

    // Anything else is an expression.
    EXPECT_EQ(run_cmd("1 + 2 * 3"), esc(lines_t{"¬071 + 2 * 3 = 7"}));
    EXPECT_EQ(run_cmd("RUN"), esc(lines_t{"¬02Not a valid expression¬07"}));
    EXPECT_EQ(run_cmd("RUN +"), esc(lines_t{"¬02Not a valid expression¬07"}));
}

} // namespace
