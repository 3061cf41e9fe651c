// Sequences the interpreter runs as one fused handler: the same results when
// run whole, and the sequence's own instructions when a jump or a return
// enters it in the middle.
#include "tests/unit/vm_fixture.h"

namespace
{

using vmt::logged;
using vmt::Vm;
using ints = std::vector<int32_t>;

struct fused_case {
    const char *what;
    const char *body; // MAIN's body; privates a, b, c start at 0
    ints logged;
};

const fused_case fused_cases[] = {
    {"compare and jump, whole and entered at its PUSH",
     R"(
    PRIVATE a
    PUSH 5
    LETNP
    PUSH 3
    JUMP mid
top:
    GET_PRIVATE a
mid:
    PUSH 4
    LT
    JFALSE no
    PUSH 1
    SYSPROC LOG
    JUMP top
no:
    PUSH 2
    SYSPROC LOG
)",
     {1, 2}},
    {"compare and jump on true, entered at its jump",
     R"(
    PUSH 1
    JUMP mid
    GET_PRIVATE a
    PUSH 0
    EQ
mid:
    JTRUE yes
    PUSH 1
    SYSPROC LOG
yes:
    GET_PRIVATE a
    PUSH 0
    NE
    JTRUE never
    PUSH 7
    SYSPROC LOG
never:
)",
     {7}},
    {"private addition, whole and entered at its load",
     R"(
    PRIVATE a
    PUSH 10
    LETNP
    PRIVATE b
    PUSH 1
    LETNP
    PRIVATE b
    JUMP mid
top:
    PRIVATE a
mid:
    GET_PRIVATE a
    VARADD
    POP
    GET_PRIVATE a
    SYSPROC LOG
    GET_PRIVATE b
    SYSPROC LOG
    GET_PRIVATE c
    JTRUE done
    PRIVATE c
    PUSH 1
    LETNP
    JUMP top
done:
)",
     {10, 11, 20, 11}},
    {"private addition entered at its VARADD",
     R"(
    PRIVATE b
    PUSH 6
    JUMP mid
    PRIVATE a
    GET_PRIVATE a
mid:
    VARADD
    POP
    GET_PRIVATE a
    SYSPROC LOG
    GET_PRIVATE b
    SYSPROC LOG
)",
     {0, 6}},
    {"increments and decrements, whole and entered at the step",
     R"(
    PRIVATE b
    JUMP mid
    PRIVATE a
mid:
    INC 5
    POP
    PRIVATE a
    INC 3
    POP
    PRIVATE a
    DEC 10
    POP
    GET_PRIVATE a
    SYSPROC LOG
    GET_PRIVATE b
    SYSPROC LOG
)",
     {-7, 5}},
    {"load plus and minus a constant, entered at the ADD",
     R"(
    PRIVATE a
    PUSH 40
    LETNP
    GET_PRIVATE a
    PUSH 2
    ADD
    SYSPROC LOG
    GET_PRIVATE a
    PUSH 2
    SUB
    SYSPROC LOG
    PUSH 100
    PUSH 1
    JUMP mid
    GET_PRIVATE a
    PUSH 5
mid:
    ADD
    SYSPROC LOG
)",
     {42, 38, 101}},
};

TEST_F(Vm, FusedSequencesRunAsTheirInstructions)
{
    for (const fused_case &c : fused_cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(load_asm(std::string(".proc MAIN\n.private INT a\n.private INT b\n.private INT c\n") +
                             c.body + "    END\n.end\n"));
        run();
        EXPECT_EQ(logged, c.logged);
        TearDown();
        SetUp();
    }
}

// A subroutine returns to the INC inside PRIVATE a, INC 5, POP (word 6),
// with the address of b on the stack: b is stepped, a is not.
TEST_F(Vm, ReturnIntoAFusedSequenceRunsItsRest)
{
    ASSERT_TRUE(load_asm(R"(
.proc MAIN
    .private INT a
    .private INT b
    PRIVATE b
    MN_NCALL sub
    PRIVATE a
    INC 5
    POP
    GET_PRIVATE a
    SYSPROC LOG
    GET_PRIVATE b
    SYSPROC LOG
    END
sub:
    POP
    PUSH 6
    RETURN
.end
)"));
    run();
    EXPECT_EQ(logged, (ints{0, 5}));
}

// A procedure returning a private: whole, entered at its RETURN (the value
// on the stack is returned), and in a subroutine, where the value is the
// position to go back to (word 8: PUSH 2).
TEST_F(Vm, ReturnOfAPrivateReturnsItsValue)
{
    ASSERT_TRUE(load_asm(R"(
.proc WHOLE
    .param INT n
    GET_PRIVATE n
    RETURN
.end
.proc MIDDLE
    .param INT n
    PUSH 7
    JUMP r
    GET_PRIVATE n
r:
    RETURN
.end
.proc SUB
    .private INT a
    PRIVATE a
    PUSH 8
    LETNP
    MN_NCALL sub
    END
    PUSH 2
    SYSPROC LOG
    END
sub:
    POP
    GET_PRIVATE a
    RETURN
.end
.proc MAIN
    PUSH 3
    CALL WHOLE
    SYSPROC LOG
    PUSH 3
    CALL MIDDLE
    SYSPROC LOG
    PROCESS SUB
    END
.end
)"));
    run();
    EXPECT_EQ(logged, (ints{3, 7, 2}));
}

} // namespace
