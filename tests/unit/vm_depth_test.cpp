// Stack depths proven at load: which procedures are proven and their
// greatest depth, and processes that reach proven code at another depth (a
// clone, an exit handler) still meeting every stack check.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "runtime/alloc.h"
#include "runtime/host_services.h"
#include "runtime/opcodes.h"
#include "runtime/vm_fuse.h"
#include "tests/support/vm_inputs.h"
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

// ---- every instruction at the depth its row of the instruction table states ----

namespace
{

// Pushes one input word, element i of n (0 the deepest), of the instruction
// whose row is op with modifier mod. Plain integers unless the instruction
// reads the word as a pointer, a string, a process id or a divisor.
std::string input_word(const qnl_opcode_info &op, uint8_t mod, int32_t i, int32_t n)
{
    const bool str = mod == QNL_MOD_STRING;
    const std::string text = " STRING PUSH \"seven\"\n";
    if (qnl_dereferences(op.code)) {
        if (i == 0) return str ? " PRIVATE s\n" : " PRIVATE buf\n";
        if (op.code == QNL_OP_VARDIV || op.code == QNL_OP_VARMOD) return " PUSH 3\n";
        // The char arrays take a string's text.
        return str || op.code == QNL_OP_STR2A || op.code == QNL_OP_STRACAT ? text : " PUSH 5\n";
    }
    switch (op.code) {
    case QNL_OP_STRI2CHR: return i == 0 ? text : " PUSH 1\n";
    case QNL_OP_REMOTE:
    case QNL_OP_REMOTE_PUBLIC:
    case QNL_OP_GET_REMOTE:
    case QNL_OP_GET_REMOTE_PUBLIC: return " GET_LOCAL id\n";
    case QNL_OP_DIV:
    case QNL_OP_MOD: return i == 1 ? " PUSH 3\n" : " PUSH 7\n";
    case QNL_OP_FRAME: return " PUSH 100\n";
    default: break;
    }
    if (op.kind == QNL_OPND_ELEMENT && i == 0 && n > 1) {
        // The converted element, below a plain word.
        switch (op.code) {
        case QNL_OP_STR2INT:
        case QNL_OP_STR2FLOAT:
        case QNL_OP_STR2CHR: return text;
        case QNL_OP_A2STR: return " PRIVATE buf\n";
        default: return " PUSH 65\n";
        }
    }
    return str ? text : " PUSH 1\n";
}

// The operand of the instruction; "next" is the label just after it.
std::string operand_of(const qnl_opcode_info &op, uint8_t mod)
{
    switch (op.kind) {
    case QNL_OPND_VALUE: return mod == QNL_MOD_STRING ? " \"pushed\"" : " 5";
    case QNL_OPND_COUNT: return op.code == QNL_OP_STR2A || op.code == QNL_OP_STRACAT ? " 8" : " 1";
    case QNL_OPND_ELEMENT: return " 1";
    case QNL_OPND_PRIVATE: return " buf";
    case QNL_OPND_LOCAL: return " id";
    case QNL_OPND_PUBLIC: return " pv";
    case QNL_OPND_GLOBAL: return " argc";
    case QNL_OPND_JUMP: return " next";
    case QNL_OPND_PROC: return op.code == QNL_OP_TYPE ? " MAIN" : " TWO";
    case QNL_OPND_SYSFUNC: return " LOG";
    default: return "";
    }
}

// Stack words the instruction takes and leaves with the operand above:
// TWO takes two parameters, LOG one; element 1 is converted.
std::pair<int32_t, int32_t> stated_effect(const qnl_opcode_info &op)
{
    int32_t in = op.in, out = op.out;
    if (in == QNL_STK_P) in = op.kind == QNL_OPND_PROC ? 2 : 1;
    if (in == QNL_STK_E) in = out = 2;
    return {in, out};
}

// MAIN with the instruction at its stated depth; unproven: a prefix whose
// paths meet at two depths leaves the procedure unproven.
std::string depth_program(const qnl_opcode_info &op, uint8_t mod, int32_t inputs, bool unproven)
{
    std::string text = ".sysfunc DEPTH 0 \"\"\n"
                       ".proc TWO\n .param INT a\n .param INT b\n END\n.end\n"
                       ".proc MAIN\n .private BYTE buf[16]\n .private STRING s\n .public INT pv\n";
    if (unproven) text += " PUSH 0\n JFALSE u\n PUSH 1\nu:\n";
    for (int32_t i = 0; i < inputs; i++)
        text += input_word(op, mod, i, inputs);
    const char *name = qnl_mod_name(mod);
    if (op.kind == QNL_OPND_LINE)
        text += " .line 0 1\n";
    else
        text += std::string(" ") + name + (*name ? " " : "") + op.name + operand_of(op, mod) + "\n";
    return text + "next:\n SYSPROC DEPTH\n END\n.end\n";
}

// While it lives, a runtime error fails the test instead of ending the
// program.
struct fatal_fails {
    void (*saved)(int, const char *) = host_services.fatal;
    fatal_fails() { host_services.fatal = fail; }
    ~fatal_fails() { host_services.fatal = saved; }
    static void fail(int, const char *message)
    {
        fprintf(stderr, "runtime error: %s", message ? message : "");
        abort();
    }
};

} // namespace

// Each executed instruction word, run with exactly its stated inputs on the
// stack, leaves exactly its stated outputs: in proven code (the handlers
// without stack checks) and in code the prover cannot prove (the checked
// handlers). Instructions that end the run leave nothing to look at.
TEST_F(Vm, EveryInstructionLeavesItsStatedDepth)
{
    const fatal_fails guard;
    for (const qnl_opcode_info &op : qnl_opcodes) {
        for (uint8_t mod = 0; mod < 16; mod++) {
            if (!qnl_code_executed(qnl_code(op.code, mod))) continue;
            const auto [in, out] = stated_effect(op);
            for (bool unproven : {false, true}) {
                SCOPED_TRACE(std::string(qnl_mod_name(mod)) + " " + (*op.name ? op.name : "line marker") +
                             (unproven ? ", unproven" : ", proven"));
                ASSERT_TRUE(load_asm(depth_program(op, mod, in, unproven)));
                ASSERT_NE(mainproc, nullptr);
                const bool provable = !unproven && op.flow != QNL_FLOW_REFUSE;
                EXPECT_EQ(mainproc->depths != nullptr, provable);
                run();
                if (op.flow == QNL_FLOW_STOP) {
                    EXPECT_TRUE(vmt::depths.empty());
                } else {
                    ASSERT_FALSE(vmt::depths.empty());
                    EXPECT_EQ(vmt::depths[0], out);
                }
                TearDown();
                SetUp();
            }
        }
    }
}

// Each fused form, run whole from an empty stack in proven code and in code
// the prover cannot prove, leaves what its sequence leaves.
TEST_F(Vm, EveryFusedFormLeavesItsSequencesDepth)
{
    const fatal_fails guard;
    for (const vm_fused_form &f : vm_fused_forms) {
        std::string body;
        for (uint32_t k = 0; k < f.count; k++) {
            const qnl_opcode_info &op = *qnl_opcode_get(f.ops[k]);
            body += std::string(" ") + op.name + operand_of(op, QNL_MOD_NONE) + "\n";
        }
        for (bool unproven : {false, true}) {
            SCOPED_TRACE(body + (unproven ? "unproven" : "proven"));
            ASSERT_TRUE(load_asm(".sysfunc DEPTH 0 \"\"\n.proc MAIN\n .private BYTE buf[16]\n" +
                                 std::string(unproven ? " PUSH 0\n JFALSE u\n PUSH 1\nu:\n" : "") + body +
                                 "next:\n SYSPROC DEPTH\n END\n.end\n"));
            ASSERT_NE(mainproc, nullptr);
            EXPECT_EQ(mainproc->depths != nullptr, !unproven);
            if (!unproven) {
                // The sequence is fused at its first word.
                const uint32_t words = (uint32_t)mainproc->code_size / 4;
                std::vector<uint16_t> handlers(words + 1);
                vm_fuse_code(mainproc->code, words, mainproc->starts, (uint32_t)mainproc->private_size,
                             handlers.data());
                EXPECT_EQ(handlers[0], f.handler);
            }
            run();
            if (f.stops) {
                EXPECT_TRUE(vmt::depths.empty());
            } else {
                ASSERT_FALSE(vmt::depths.empty());
                EXPECT_EQ(vmt::depths[0], f.net);
            }
            TearDown();
            SetUp();
        }
    }
}

// With one word less than its row states, each instruction that takes words
// leaves its procedure unproven, and its checked handler faults.
TEST_F(Vm, EveryInstructionBelowItsStatedDepthFaults)
{
    for (const qnl_opcode_info &op : qnl_opcodes) {
        if (op.in < 1 || !op.mods) continue;
        uint8_t mod = 0;
        while (!(op.mods & qnl_modbit(mod)))
            mod++;
        SCOPED_TRACE(*op.name ? op.name : "line marker");
        ASSERT_TRUE(load_asm(depth_program(op, mod, op.in - 1, false)));
        ASSERT_EQ(mainproc->depths, nullptr);
        EXPECT_EXIT(die_running(*this), ::testing::ExitedWithCode(0), "Critical Stack Problem");
        TearDown();
        SetUp();
    }
}
