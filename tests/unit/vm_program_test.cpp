// Whole programs under the scheduler: the smallest end-to-end run, the
// runtime's entry step and the trace.
#include "tests/unit/vm_fixture.h"

#include <cstdlib>

namespace
{

using vmt::Vm;

TEST_F(Vm, MainSaysSixTimesSeven)
{
    std::string out = run_asm(R"(
.proc MAIN
    .private INT answer
    PRIVATE answer
    PUSH 6
    PUSH 7
    MUL
    LETNP
    GET_PRIVATE answer
    INT2STR 0
    SYSPROC SAY
    END
.end
)");
    EXPECT_EQ(out, "42\n");
    EXPECT_EQ(first_instance, nullptr);
}

} // namespace
