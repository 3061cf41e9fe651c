// Stack depths proven at load: which procedures are proven and their
// greatest depth, and processes that reach proven code at another depth (a
// clone, an exit handler) still meeting every stack check.
#include <initializer_list>
#include <string>

#include "runtime/alloc.h"
#include "tests/unit/vm_fixture.h"

namespace
{

using vmt::logged;
using vmt::Vm;
using ints = std::vector<int32_t>;

std::string repeat(const char *line, int n)
{
    std::string s;
    for (int k = 0; k < n; k++)
        s += line;
    return s;
}

struct depth_case {
    const char *what;
    std::string body; // MAIN's body, before its END
    int32_t depth;    // MAIN's greatest depth; -1 not proven
};

TEST_F(Vm, StackDepthsAreProvenOnceAtLoad)
{
    const depth_case cases[] = {
        {"straight code", "PUSH 1\n PUSH 2\n PUSH 3\n ADD\n ADD\n POP\n", 3},
        {"branches that meet at one depth", "PUSH 1\n JFALSE a\n PUSH 2\n POP\na:\n", 1},
        {"branches that meet at two depths", "PUSH 0\n JFALSE a\n PUSH 2\na:\n", -1},
        {"a loop that grows the stack", "loop:\n PUSH 1\n JUMP loop\n", -1},
        {"a loop that keeps its depth", "loop:\n PUSH 1\n POP\n GET_PRIVATE 0\n PUSH 3\n LT\n JTRUE loop\n",
         2},
        {"a path that takes more than the stack holds", "POP\n", -1},
        {"a conversion below the stack", "PUSH 1\n INT2STR 1\n", -1},
        {"a conversion inside the stack", "PUSH 1\n PUSH 2\n INT2STR 1\n POP\n STRING POP\n", 2},
        {"the whole stack", repeat(" PUSH 1\n", 1023) + repeat(" POP\n", 1023), 1023},
        {"one word more than the stack", repeat(" PUSH 1\n", 1024) + repeat(" POP\n", 1024), -1},
        {"a local subroutine", "MN_NCALL sub\n POP\n END\nsub:\n POP\n", -1},
        {"a call takes its arguments and leaves its result", "PUSH 1\n PUSH 2\n CALL TWO\n POP\n", 2},
        {"a process takes its arguments and leaves nothing", "PUSH 1\n PUSH 2\n PROCESS TWO\n PUSH 3\n POP\n",
         2},
        {"a system function takes its arguments", "PUSH 1\n SYSPROC LOG\n PUSH 1\n PUSH 2\n POP\n POP\n", 2},
        {"an unknown system function ends the path", "SYSPROC 77\n POP\n", 0},
        {"a call of an unknown procedure", "CALL 99\n POP\n", -1},
        {"a return with its value", "PUSH 1\n PUSH 2\n POP\n RETURN\n", 2},
        {"a return with nothing to return", "PUSH 1\n JFALSE a\n RETURN\na:\n", -1},
        {"a jump into a fused compare and jump",
         "PUSH 3\n JUMP mid\ntop:\n GET_PRIVATE 0\nmid:\n PUSH 4\n LT\n JFALSE no\n JUMP top\nno:\n", 2},
        {"a clone goes on at its target", "PUSH 5\n CLONE a\n PUSH 1\n PUSH 2\n POP\na:\n POP\n", 1},
    };
    for (const depth_case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(load_asm(".proc TWO\n .param INT a\n .param INT b\n END\n.end\n"
                             ".proc MAIN\n .private INT v\n" +
                             c.body + " END\n.end\n"));
        ASSERT_NE(mainproc, nullptr);
        EXPECT_EQ(mainproc->max_depth, c.depth);
        EXPECT_EQ(mainproc->depths != nullptr, c.depth >= 0);
        TearDown();
        SetUp();
    }
}

TEST_F(Vm, AnExitHandlerIsProvenFromAnEmptyStack)
{
    ASSERT_TRUE(
        load_asm(".proc MAIN\n .exit h\n PUSH 1\n POP\n END\nh:\n PUSH 1\n PUSH 2\n ADD\n SYSPROC LOG\n "
                 "END\n.end\n"));
    EXPECT_EQ(mainproc->max_depth, 2);
    run();
    EXPECT_EQ(logged, (ints{3}));
}

// The procedure records hold the host pointers of the code, its threaded
// handlers and its depths: none of them is script memory.
TEST_F(Vm, ProcedureRecordsAndTheirTablesAreOutOfTheScriptsReach)
{
    ASSERT_TRUE(load_asm(".proc MAIN\n PUSH 1\n POP\n END\n.end\n"));
    ASSERT_NE(mainproc, nullptr);
    ASSERT_NE(mainproc->depths, nullptr);
    for (const void *p : {(const void *)procs, (const void *)mainproc->code, (const void *)mainproc->starts,
                          (const void *)mainproc->threaded, (const void *)mainproc->depths})
        EXPECT_FALSE(qnl_ptr_in_range(p));
}

// Runs the program in a death test's child, the program file closed first.
void die_running(Vm &vm)
{
    file_close(dcb_file);
    dcb_file = nullptr;
    vm.run();
}

// The clone starts at b with an empty stack where its parent had one word:
// its POP meets the stack check.
TEST_F(Vm, ACloneEnteringProvenCodeWithLessOnItsStackIsChecked)
{
    ASSERT_TRUE(load_asm(".proc MAIN\n PUSH 5\n CLONE a\nb:\n POP\n END\na:\n JUMP b\n.end\n"));
    ASSERT_EQ(mainproc->max_depth, 1);
    EXPECT_EXIT(die_running(*this), ::testing::ExitedWithCode(0),
                "^ERROR: Runtime error in MAIN\\(65537\\) - Critical Stack Problem StackPTR=StackBase-1\n$");
}

// The exit handler is proven from an empty stack, and fills it to the last
// word; entered with two words left by END, its pushes meet the check.
TEST_F(Vm, AnExitHandlerEnteredWithWordsLeftIsChecked)
{
    ASSERT_TRUE(load_asm(".proc MAIN\n .exit h\n PUSH 1\n PUSH 2\n END\nh:\n" + repeat(" PUSH 1\n", 1023) +
                         " END\n.end\n"));
    ASSERT_EQ(mainproc->max_depth, 1023);
    EXPECT_EXIT(die_running(*this), ::testing::ExitedWithCode(0),
                "^ERROR: Runtime error in MAIN\\(65536\\) - Stack overflow StackPTR=StackBase\\+1024\n$");
}

// A process that resumes after FRAME at the depth it left: the proven
// handlers go on with the same results.
TEST_F(Vm, ProvenCodeResumesAfterFrameWithItsResults)
{
    ASSERT_TRUE(load_asm(
        ".proc MAIN\n .private INT n\n PUSH 7\nloop:\n PUSH 100\n FRAME\n PRIVATE n\n INC 1\n "
        "POP\n GET_PRIVATE n\n PUSH 3\n LT\n JTRUE loop\n SYSPROC LOG\n GET_PRIVATE n\n SYSPROC LOG\n "
        "END\n.end\n"));
    EXPECT_EQ(mainproc->max_depth, 3);
    run();
    EXPECT_EQ(logged, (ints{7, 3}));
}

} // namespace
