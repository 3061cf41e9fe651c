#include "runtime/runtime_globals.h"

#include <cstdio>
#include <cstdlib>

int32_t must_exit = 0;
int32_t exit_value = 0;
int32_t frame_completed = 0;
int32_t debug = 0;

void qnl_fatal_exit(int status)
{
    fflush(stdout);
    fflush(stderr);
    exit(status);
}
