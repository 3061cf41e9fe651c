/*
 * Holds the run's shared status values and ends the process on fatal errors: qnl_fatal formats its
 * message into a static buffer, and qnl_fatal_exit hands that to the host's hook.
 */
#include "runtime/runtime_globals.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "runtime/host_services.h"
#include "runtime/instances.h"

int32_t must_exit = 0;
int32_t exit_value = 0;
int32_t frame_completed = 0;
int32_t debug = 0;

static char fatal_message[1024];

void qnl_fatal_exit(int status)
{
    // The teardown finds every instance in the lists.
    instance_file_pending();
    fflush(stdout);
    fflush(stderr);
    // The hook gets nullptr when no message was stored; if it returns, exit follows.
    if (host_services.fatal) host_services.fatal(status, fatal_message[0] ? fatal_message : nullptr);
    exit(status);
}

void qnl_fatal(int status, FILE *stream, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(fatal_message, sizeof fatal_message, fmt, ap);
    va_end(ap);
    fputs(fatal_message, stream);
    qnl_fatal_exit(status);
}
