// The parameter counts the stack-depth proof reads for system-function
// calls: the first reference of a code gives it, a code without one (or
// with more parameters than a stack holds) gives -1.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/vm.h"
#include "runtime/vm_depth.h"

namespace
{

TEST(VmSysprocParams, FirstReferenceOfACode)
{
    const DCB_SYSPROC_CODE refs[] = {
        {0, 0, 2, 7, nullptr},
        {0, 0, 5, 7, nullptr}, // a later reference of code 7
        {0, 0, 0, 0, nullptr},
        {0, 0, 3, DCB_SYSPROC_CODE_MAX, nullptr},
        {0, 0, (uint32_t)VM_STACK_ROOM, 9, nullptr},
        {0, 0, (uint32_t)VM_STACK_ROOM + 1, 10, nullptr},
        {0, 0, (uint32_t)VM_STACK_ROOM + 1, 11, nullptr},
        {0, 0, 1, 11, nullptr}, // the first of 11 is refused, not passed over
    };
    const struct {
        uint32_t code;
        int32_t params;
    } rows[] = {
        {7, 2}, {0, 0}, {DCB_SYSPROC_CODE_MAX, 3}, {9, VM_STACK_ROOM}, {10, -1}, {11, -1}, {1, -1}, {8, -1},
    };
    std::vector<int32_t> params(DCB_SYSPROC_CODE_MAX + 1, 12345);
    vm_sysproc_params(refs, sizeof refs / sizeof refs[0], params.data());
    for (const auto &r : rows)
        EXPECT_EQ(params[r.code], r.params) << r.code;
    int32_t known = 0;
    for (int32_t p : params)
        known += p != -1;
    EXPECT_EQ(known, 4) << "every other code has none";
}

} // namespace
