// Fatal runtime errors: one line on standard error, exit status 0.
#include "tests/unit/vm_fixture.h"

namespace
{

using vmt::Vm;

// Runs the program in a death test's child: the program file is closed first,
// so that nothing outside the runtime's range is left open at the exit.
void die_running(Vm &vm)
{
    file_close(dcb_file);
    // Only the death test's child executes this, so the parent test's own dcb_file is unchanged
    // when its TearDown runs.
    dcb_file = nullptr;
    // The error has to end the process from inside this call: if run returns, EXPECT_EXIT reports
    // that the child failed to die.
    vm.run();
}

struct fatal_case {
    const char *what;
    // Pasted between ".proc MAIN" and " END", so its last line must end with a newline. It may use
    // the global g that the test declares.
    const char *code; // MAIN's body
    // A regular expression fragment, inserted unescaped: a literal plus sign needs a backslash,
    // and a depth that may vary is matched by [1-9][0-9]*.
    const char *message;
};

// In the two subroutine cases the POP drops the return position left by MN_NCALL and the PUSH puts
// a chosen one in its place. MN_NCALL opens MAIN, so word 0 is its code and word 1 its operand:
// position 1 lies inside the code but starts no instruction, while 1000 lies past the end.
const fatal_case fatal_cases[] = {
    {"DIV by zero", "PUSH 1\n PUSH 0\n DIV\n", "Division by zero"},
    {"UNSIGNED MOD by zero", "PUSH 1\n PUSH 0\n UNSIGNED MOD\n", "Division by zero"},
    {"BYTE VARDIV by zero", "GLOBAL g\n PUSH 0\n BYTE VARDIV\n", "Division by zero"},
    {"SHORT VARMOD by zero", "GLOBAL g\n PUSH 0\n SHORT VARMOD\n", "Division by zero"},
    {"STRING SUB", ".word 0x326\n", "Mnemonic 0x326 not implemented"},
    {"SUBSTR, listed but not executed", ".word 0x42, 0\n", "Mnemonic 0x42 not implemented"},
    {"a word above the table", ".word 0xB00\n", "Mnemonic 0xB00 not implemented"},
    {"a code above 0xFF with a listed base", ".word 0x0E84, 0\n", "Mnemonic 0xE84 not implemented"},
    {"stack underflow", "POP\n", "Critical Stack Problem StackPTR=StackBase-1"},
    {"RETURN with nothing to return", "RETURN\n", "Critical Stack Problem StackPTR=StackBase-1"},
    {"stack underflow in a conversion", "PUSH 1\n INT2STR 1\n",
     "Critical Stack Problem StackPTR=StackBase-[1-9][0-9]*"},
    {"stack overflow", "loop:\n PUSH 1\n JUMP loop\n", "Stack overflow StackPTR=StackBase\\+[1-9][0-9]*"},
    {"stack overflow in a fused compare and jump",
     "loop:\n GET_PRIVATE 0\n PUSH 0\n LT\n JFALSE next\nnext:\n PUSH 1\n JUMP loop\n",
     "Stack overflow StackPTR=StackBase\\+[1-9][0-9]*"},
    {"CALL of an unknown procedure", "CALL 99\n", "Unknown process"},
    {"PROCESS of an unknown procedure", "PROCESS 99\n", "Unknown process"},
    {"SYSCALL of an unbound code", "SYSCALL 77\n", "Unknown system function"},
    {"SYSPROC of an unbound code", "SYSPROC 77\n", "Unknown system process"},
    {"SYSCALL without its arguments", "SYSPROC LOG\n", "Critical Stack Problem StackPTR=StackBase-[1-9][0-9]*"},
    {"TYPE of an unknown procedure", "TYPE 99\n", "Invalid type"},
    {"GET_REMOTE of a dead id", "PUSH 12345\n GET_REMOTE 0\n", "Process 12345 not active"},
    {"REMOTE of id 0", "PUSH 0\n REMOTE 0\n", "Process 0 not active"},
    {"GET_REMOTE_PUBLIC outside the area", "GET_LOCAL id\n GET_REMOTE_PUBLIC 4096\n",
     "Public offset 4096 out of range"},
    {"PTR of 0", "PUSH 0\n PTR\n", "Invalid pointer 0x00000000"},
    {"LET through 0", "PUSH 0\n PUSH 1\n LET\n", "Invalid pointer 0x00000000"},
    {"STR2A through 0", "PUSH 0\n PUSH \"a\"\n STR2A 4\n", "Invalid pointer 0x00000000"},
    {"RETURN from a subroutine into an operand", "MN_NCALL sub\n END\nsub:\n POP\n PUSH 1\n RETURN\n",
     "Invalid return position 1"},
    {"RETURN from a subroutine past the code", "MN_NCALL sub\n END\nsub:\n POP\n PUSH 1000\n RETURN\n",
     "Invalid return position 1000"},
};

TEST_F(Vm, FatalErrorsEndTheProcessWithTheirMessage)
{
    for (const fatal_case &c : fatal_cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(load_asm(std::string(".global INT g\n.proc MAIN\n") + c.code + " END\n.end\n"));
        // Anchored at both ends, so any further output on standard error fails the case. MAIN is
        // the first process created, hence 65536.
        std::string regex = std::string("^ERROR: Runtime error in MAIN\\(65536\\) - ") + c.message + "\n$";
        EXPECT_EXIT(die_running(*this), ::testing::ExitedWithCode(0), regex);
        // The framework calls these once per test, not per case. Ending on SetUp leaves a live
        // fixture for the next load and for the framework's final TearDown.
        TearDown();
        SetUp();
    }
}

TEST_F(Vm, FatalErrorNamesTheRunningProcess)
{
    // MAIN takes id 65536 and CHILD the next one, so the message must come from the process
    // executing MOD, not from the one that started it.
    ASSERT_TRUE(load_asm(
        ".proc CHILD\n PUSH 1\n PUSH 0\n MOD\n END\n.end\n.proc MAIN\n PROCESS CHILD\n END\n.end\n"));
    EXPECT_EXIT(die_running(*this), ::testing::ExitedWithCode(0),
                "^ERROR: Runtime error in CHILD\\(65537\\) - Division by zero\n$");
}

} // namespace
