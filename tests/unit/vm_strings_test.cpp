// The string instructions: results, and use counts back to their baseline
// once the program has ended.
#include "tests/unit/vm_fixture.h"

#include <bit>

namespace
{

using vmt::string_census;
using vmt::Vm;

// Each r[i] and n[i] receives the result of one instruction or short sequence, so both expected
// tables below are in index order; a new case needs a new slot, a larger array and a table entry.
TEST_F(Vm, StringInstructionsKeepUseCounts)
{
    ASSERT_TRUE(load_asm(R"(
.global STRING r[13]
.global INT n[12]
.global CHAR buf[8] = "hi"
.proc MAIN
    GLOBAL r[0]             ; "ab" + "cd"
    PUSH "ab"
    PUSH "cd"
    STRING ADD
    STRING LETNP
    GLOBAL r[1]             ; "x", then += "yz"
    PUSH "x"
    STRING LETNP
    GLOBAL r[1]
    PUSH "yz"
    STRING VARADD
    POP
    GLOBAL r[2]             ; "old" replaced by the text of -5
    PUSH "old"
    STRING LETNP
    GLOBAL r[2]
    PUSH -5
    INT2STR 0
    STRING LET
    POP
    GLOBAL r[3]
    PUSH -1
    UNSIGNED INT2STR 0
    STRING LETNP
    GLOBAL r[4]
    PUSH 1.5
    FLOAT2STR 0
    STRING LETNP
    GLOBAL r[5]
    PUSH 65
    CHR2STR 0
    STRING LETNP
    GLOBAL r[6]
    PUSH 0
    CHR2STR 0
    STRING LETNP
    GLOBAL r[7]
    PUSH 0xABC
    POINTER2STR 0
    STRING LETNP
    GLOBAL r[8]             ; the character array as a string
    GLOBAL buf
    A2STR 0
    STRING LETNP
    GLOBAL buf              ; at most 4 characters into buf
    PUSH "hello world"
    STR2A 4
    STRING POP
    GLOBAL r[9]
    GLOBAL buf
    A2STR 0
    STRING LETNP
    GLOBAL buf              ; append so that at most 6 characters remain
    PUSH "abc"
    STRACAT 7
    STRING POP
    GLOBAL r[10]
    GLOBAL buf
    A2STR 0
    STRING LETNP
    GLOBAL r[11]            ; SHORT and CHAR convert the signed word
    PUSH 0x80000000
    SHORT INT2STR 0
    STRING LETNP
    GLOBAL r[12]
    PUSH 0x80
    BYTE INT2STR 0
    STRING LETNP

    GLOBAL n[0]
    PUSH "abc"
    PUSH -1
    STRI2CHR
    LETNP
    GLOBAL n[1]
    PUSH " -42x"
    STR2INT 0
    LETNP
    GLOBAL n[2]
    PUSH "2.5"
    STR2FLOAT 0
    LETNP
    GLOBAL n[3]
    PUSH "\xE9t\xE9"
    STR2CHR 0
    LETNP
    GLOBAL n[4]
    PUSH ""
    STR2CHR 0
    LETNP
    GLOBAL n[5]
    PUSH "abc"
    PUSH "abd"
    STRING LT
    LETNP
    GLOBAL n[6]
    STRING GET_GLOBAL r[0]  ; "abcd" against a copy of itself
    GLOBAL r[0]
    STRING PTR
    STRING EQ
    LETNP
    GLOBAL n[7]
    PUSH "b"
    PUSH "a"
    STRING GTE
    LETNP
    GLOBAL n[8]
    PUSH "b"
    PUSH "b"
    STRING NE
    LETNP
    PUSH "q"                ; DUP adds no use
    DUP
    STRING POP
    POP

    PUSH "b"                ; string switch
    STRING SWITCH
    PUSH "a"
    STRING CASE
    JNOCASE no_a
    GLOBAL n[9]
    PUSH 1
    LETNP
no_a:
    PUSH "a"
    PUSH "c"
    STRING CASE_R
    JNOCASE no_range
    GLOBAL n[10]
    PUSH 1
    LETNP
no_range:
    PUSH "B"
    STRING SWITCH
    PUSH "b"
    STRING CASE
    JNOCASE no_b
    GLOBAL n[11]
    PUSH 1
    LETNP
no_b:
    END
.end
)"));
    // Taken after loading, so the program's literals are already in the baseline, and before
    // running, so whatever the run leaves behind shows as a difference.
    string_census before = string_census::take();
    run({}); // no argument strings
    // Texts 9 and 10 show the limits: STR2A 4 cuts "hello world" to "hell", and STRACAT 7 adds
    // only "ab" of "abc", which makes 6 characters.
    const char *texts[] = {"abcd",     "xyz", "-5",   "4294967295", "1.5",         "A",  "",
                           "00000ABC", "hi",  "hell", "hellab",     "-2147483648", "128"};
    for (int i = 0; i < 13; i++) {
        // The program declares its globals in lower case, but they are looked up here in upper
        // case.
        EXPECT_EQ(global_string("R", i), texts[i]) << "r[" << i << "]";
        int id = global("R", i);
        // Ids below string_reserved hold the program's literals. Even the empty result of CHR2STR
        // on 0 must have an id of its own above them.
        EXPECT_GE(id, string_reserved) << "r[" << i << "] is a new string";
        // The one use is the global's own. r[0] is also loaded twice for the comparison in n[6],
        // so a use left over from that would show here.
        EXPECT_EQ(string_uct[id], 1u) << "r[" << i << "]";
    }
    // The byte 0xE9 reads as a signed character: 233 - 256 = -23. The last three come from the
    // switches: "b" misses "a" (0), lies within "a" to "c" (1), and "B" does not match "b" (0).
    const int32_t numbers[] = {'c', -42, std::bit_cast<int32_t>(2.5f), -23, 0, 1, 1, 1, 0, 0, 1, 0};
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(global("N", i), numbers[i]) << "n[" << i << "]";
    EXPECT_EQ(std::string((char *)globaldata + global_offset("BUF")), "hellab");

    // Every other string is gone; the static strings are back at their counts.
    string_census after = string_census::take();
    EXPECT_EQ(after.statics, before.statics);
    // The 13 are the elements of r, each holding a string of its own.
    EXPECT_EQ(after.dynamic, before.dynamic + 13);
}

TEST_F(Vm, StringVariablesOfProcessesHoldOneUse)
{
    // A process's string variables hold one use while it lives; loads add a
    // use for the stack and consumers drop it.
    ASSERT_TRUE(load_asm(R"(
.global STRING kept
.proc MAIN
    .private STRING p = "private"
    .public STRING u = "public"
    GLOBAL kept
    STRING GET_PRIVATE p
    STRING GET_PUBLIC u
    STRING ADD
    STRING LETNP
    STRING GET_PRIVATE p
    STRING POP
    PUSH 100
    FRAME
    END
.end
)"));
    // Finds the ids of the two initial values among the literals; -1 remains if one is absent, and
    // the asserts below stop the test before it could index string_uct.
    int priv = -1, pub = -1;
    for (int i = 0; i < string_reserved; i++) {
        if (std::string(string_get(i)) == "private") priv = i;
        if (std::string(string_get(i)) == "public") pub = i;
    }
    ASSERT_GE(priv, 0);
    ASSERT_GE(pub, 0);
    // One frame leaves MAIN waiting at its FRAME with its variables alive; a further one would run
    // it to END.
    vmt::exit_after = 1;
    run();
    ASSERT_NE(first_instance, nullptr);
    // p was loaded twice, once for ADD and once for POP, and both uses must be gone, leaving the
    // variable's own.
    EXPECT_EQ(string_uct[priv], 1u);
    EXPECT_EQ(string_uct[pub], 1u);
    EXPECT_EQ(global_string("KEPT"), "privatepublic");
    instance_destroy(first_instance);
    // With the process gone the count falls to 0: being a literal of the program adds no use by
    // itself.
    EXPECT_EQ(string_uct[priv], 0u);
    EXPECT_EQ(string_uct[pub], 0u);
}

} // namespace
