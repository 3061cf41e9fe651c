// The graphics library set-up of the tests.
#include "tests/support/grbase_fixture.h"

#include "engine/grbase/grbase_internal.h"
#include "runtime/alloc.h"
#include "runtime/host_services.h"
#include "runtime/work.h"

void qnl_grbase_test::SetUp()
{
    ASSERT_EQ(qnl_malloc_initialize(), 1);
    libgrbase_module_initialize();
}

void qnl_grbase_test::TearDown()
{
    // The library frees its graphs while the allocator is still up.
    libgrbase_reset();
    qnl_malloc_cleanup();
}

void qnl_tables8_test::SetUp()
{
    qnl_grbase_test::SetUp();
    sys_pixel_format = bitmap_create_format(8);
}

void qnl_tables8_test::TearDown()
{
    // Unbinds alpha_steps, so that no pointer to a finished test's variable is left for the next
    // one. These globals are restored before the base class resets the library.
    libgrbase_globals_fixup[0] = {"alpha_steps", nullptr, -1, -1};
    host_services = host_services_defaults();
    work_left = WORK_UNITS;
    grbase_threads = 0;
    qnl_grbase_test::TearDown();
}
