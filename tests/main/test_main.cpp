// The tests' main: gtest's, and a test that ends the process with exit()
// before it has finished fails instead of passing with the status it gave.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace
{

pid_t main_pid;

void exit_during_test(void)
{
    // Forked children and death-test children end as they please.
    if (getpid() != main_pid || testing::internal::InDeathTestChild()) return;
    const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
    if (!test) return;
    fprintf(stderr, "%s.%s: the process ended before the test did\n", test->test_suite_name(), test->name());
    fflush(stderr);
    _exit(1);
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    main_pid = getpid();
    atexit(exit_during_test);
    return RUN_ALL_TESTS();
}
