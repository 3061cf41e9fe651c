#include "tests/support/alloc_granule.h"

#include "runtime/alloc_internal.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <cstdlib>
#include <sys/mman.h>

namespace
{

granule_watch watch;

int kernel_discard(void *addr, size_t len)
{
    uint32_t g = qnl_alloc::sys_page;
    watch.calls++;
    if ((uintptr_t)addr & (g - 1)) {
        watch.unaligned++;
        errno = EINVAL;
        return -1;
    }
    if (len & (g - 1)) {
        watch.partial++;
        // With g = 16384 a length of 20000 becomes 32768. The mask is widened to size_t before it
        // is inverted, so the high bits of lengths over 4 GiB survive.
        len = (len + g - 1) & ~(size_t)(g - 1);
    }
    return madvise(addr, len, MADV_DONTNEED);
}

// After the whole run: no range given back was short of whole pages.
struct granule_check : ::testing::Environment {
    void TearDown() override
    {
        EXPECT_EQ(watch.unaligned.load(), 0u) << "ranges given back from inside a page of " << qnl_alloc::sys_page;
        EXPECT_EQ(watch.partial.load(), 0u) << "ranges given back short of whole pages of " << qnl_alloc::sys_page;
    }
};

// Before main, so before any test sets up the range.
bool install(void)
{
    if (const char *v = getenv("QNL_TEST_PAGE_BYTES")) qnl_alloc::granule_override = (uint32_t)strtoul(v, nullptr, 0);
    qnl_alloc::discard_hook = kernel_discard;
    ::testing::AddGlobalTestEnvironment(new granule_check);
    return true;
}
const bool installed = install();

} // namespace

granule_watch &alloc_granule_watch(void)
{
    (void)installed;
    return watch;
}

uint32_t alloc_granule(void)
{
    return qnl_alloc::sys_page;
}
