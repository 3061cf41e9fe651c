// The script range holds only script data: process records and their
// stacks live elsewhere, so a script that writes over its whole data areas
// spoils nothing but its variables; and any pointer inside the range is
// harmless to dereference, mapped or not.
#include "tests/unit/vm_fixture.h"

#include <cstring>

namespace
{

using vmt::logged;
using vmt::Vm;
using ints = std::vector<int32_t>;

// Fills the private area with 0xA5 bytes, the public area likewise and the
// local area with the word 2 (so that the status stays "running"), then goes
// on to log 42, frame and log 43.
const char overwrite[] = R"(
.global INT k
.global INT size
.proc MAIN
    .private INT pad[63]
    .public INT pub[16]
    GLOBAL k
    PUSH 0
    LETNP
priv:
    PRIVATE pad
    GET_GLOBAL k
    ADD
    PUSH 0xA5
    BYTE LETNP
    GLOBAL k
    GET_GLOBAL k
    PUSH 1
    ADD
    LETNP
    GET_GLOBAL k
    PUSH 256
    LT
    JTRUE priv
    GLOBAL k
    PUSH 0
    LETNP
pub:
    PUBLIC pub
    GET_GLOBAL k
    ADD
    PUSH 0xA5
    BYTE LETNP
    GLOBAL k
    GET_GLOBAL k
    PUSH 1
    ADD
    LETNP
    GET_GLOBAL k
    PUSH 68
    LT
    JTRUE pub
    GLOBAL k
    PUSH 0
    LETNP
loc:
    LOCAL id
    GET_GLOBAL k
    ADD
    PUSH 2
    LETNP
    GLOBAL k
    GET_GLOBAL k
    PUSH 4
    ADD
    LETNP
    GET_GLOBAL k
    GET_GLOBAL size
    LT
    JTRUE loc
    PUSH 42
    SYSPROC LOG
    PUSH 100
    FRAME
    PUSH 43
    SYSPROC LOG
    END
.end
)";

TEST_F(Vm, AScriptWritingOverItsWholeDataAreasReachesNoRuntimeRecord)
{
    ASSERT_TRUE(load_asm(overwrite));
    global("SIZE") = (int32_t)instance_local_area_size();
    qnlrtm_entry(0, nullptr);
    INSTANCE *i = instance_new(mainproc, nullptr);
    ASSERT_NE(i, nullptr);
    // The record and its stack are host memory; the areas are script memory.
    EXPECT_FALSE(qnl_ptr_in_range(i));
    EXPECT_FALSE(qnl_ptr_in_range(i->stack));
    EXPECT_TRUE(qnl_ptr_in_range(instance_locdata(i)));
    EXPECT_TRUE(qnl_ptr_in_range(i->pridata));
    EXPECT_TRUE(qnl_ptr_in_range(i->pubdata));
    EXPECT_EQ(i->private_size, 252);
    EXPECT_EQ(i->public_size, 64);
    const uint32_t *code = i->code;
    instance_go_all();
    EXPECT_EQ(logged, (ints{42, 43}));
    EXPECT_EQ(first_instance, nullptr);
    EXPECT_EQ(mainproc->code, code);
}

TEST_F(Vm, PointersInsideTheRangeAreHarmlessMappedOrNot)
{
    // Far from anything allocated: reads give what was written, or 0.
    ASSERT_TRUE(load_asm(R"(
.global CHAR buf[8]
.proc MAIN
    PUSH 0xF0000001
    PTR
    SYSPROC LOG
    PUSH 0xF0000001
    PUSH 7
    LETNP
    PUSH 0xF0000001
    PTR
    SYSPROC LOG
    PUSH 0xF0000101
    PUSH "text"
    STR2A 8
    STRING POP
    PUSH 0xF0000101
    PUSH "more"
    STRACAT 16
    STRING POP
    PUSH 0xF0000101
    A2STR 0
    SYSPROC SAY
    PUSH 0xFFFFFFFC
    PTR
    SYSPROC LOG
    END
.end
)"));
    testing::internal::CaptureStdout();
    run();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "textmore\n");
    EXPECT_EQ(logged, (ints{0, 7, 0}));
}

TEST_F(Vm, TheLoadedProgramsTablesLieOutsideTheRange)
{
    ASSERT_TRUE(load_asm(R"(
.global INT g
.global STRING s = "text"
.local INT l
.struct PAIR
    INT a
    INT b
.end
.global PAIR pair
.proc MAIN
    .private STRING name
    .public INT p
    END
.end
)"));
    // Records the runtime trusts: host memory.
    for (const void *p : {(const void *)procs, (const void *)dcb.proc, (const void *)dcb.id,
                          (const void *)dcb.glovar, (const void *)dcb.locvar, (const void *)dcb.varspace,
                          (const void *)dcb.varspace_vars, (const void *)dcb.varspace_vars[0],
                          (const void *)dcb.varspace_size, (const void *)dcb.proc[0].privar,
                          (const void *)procs[0].strings, (const void *)localstr, (const void *)string_ptr,
                          (const void *)string_uct, (const void *)string_bmp})
        EXPECT_FALSE(qnl_ptr_in_range(p));
    // Data scripts address: script memory.
    EXPECT_TRUE(qnl_ptr_in_range(globaldata));
    EXPECT_TRUE(qnl_ptr_in_range(localdata));
    EXPECT_TRUE(qnl_ptr_in_range(procs[0].pridata));
    EXPECT_TRUE(qnl_ptr_in_range(string_get(*(int32_t *)(globaldata + 4))));
}

} // namespace
