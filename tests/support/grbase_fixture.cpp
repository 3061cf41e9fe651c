// The graphics library set-up of the tests.
#include "tests/support/grbase_fixture.h"

#include "runtime/alloc.h"

void qnl_grbase_test::SetUp()
{
    ASSERT_EQ(qnl_malloc_initialize(), 1);
    libgrbase_module_initialize();
}

void qnl_grbase_test::TearDown()
{
    libgrbase_reset();
    qnl_malloc_cleanup();
}
