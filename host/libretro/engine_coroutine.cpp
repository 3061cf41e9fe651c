// The engine coroutine: the interpreter runs on a stack of its own and hands
// control back to the frontend after each frame, at its exit, and for good
// when it has finished or died of a fatal error.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "platform/hostfs.h"
#include "host/libretro/frontend.h"
#include "host/libretro/host.h"
#include "platform/log.h"
#include "platform/coroutine.h"
#include "runtime/host_services.h"
#include "runtime/runtime_globals.h"

COROUTINE *main_thread = nullptr;
COROUTINE *qnl_thread = nullptr;
bool qnl_finished = false;
bool game_loading = false;
bool game_unloading = false;
bool qnl_fatal_error = false;

static bool on_engine_coroutine(void)
{
    return qnl_thread && main_thread && co_active() == qnl_thread;
}

void suspend_qnl(void)
{
    if (on_engine_coroutine()) co_switch(main_thread);
}

void request_exit_qnl(void)
{
    if (game_unloading || !on_engine_coroutine()) return;
    if (environ_cb) environ_cb(RETRO_ENVIRONMENT_SHUTDOWN, nullptr);
    co_switch(main_thread);
}

// From here on every resume returns to the frontend at once.
[[noreturn]] static void finish_for_good(void)
{
    qnl_finished = true;
    for (;;)
        co_switch(main_thread);
}

void qnl_host_fatal(int status, const char *message)
{
    if (!on_engine_coroutine()) return;
    must_exit = 1;
    // A second error while cleaning up after the first.
    if (qnl_fatal_error) finish_for_good();
    qnl_fatal_error = true;
    if (message && *message)
        log_cb(QNL_LOG_ERROR, "%s", message);
    else
        log_cb(QNL_LOG_ERROR, "The game ended on a fatal runtime error (status %d)\n", status);
    // A running game waits for the frontend to close it, as at its end.
    if (!game_loading && !game_unloading) {
        if (environ_cb) environ_cb(RETRO_ENVIRONMENT_SHUTDOWN, nullptr);
        co_switch(main_thread);
    }
    qnli_abandon();
    finish_for_good();
}

void install_host_services(void)
{
    host_services.hand_over = suspend_qnl;
    host_services.request_exit = request_exit_qnl;
    host_services.fatal = qnl_host_fatal;
}

int make_interpreter_args(const char *name, char **argv)
{
    static char interpreter[] = "qnli";
    const char *dot = strchr(name, '.');
    if (!dot || strcasecmp(dot, ".exe") == 0) {
        argv[0] = (char *)name;
        argv[1] = nullptr;
        return 1;
    }
    argv[0] = interpreter;
    argv[1] = (char *)name;
    return 2;
}

void run_quenlo(void)
{
    // A copy: the interpreter may keep pointers into its arguments.
    static char name[QNL_PATH_MAX];
    snprintf(name, sizeof name, "%s", get_content_basename());
    char *argv[3] = {};
    int argc = make_interpreter_args(name, argv);
    // The content is the program, never an option word.
    qnli_run(argc, argv, argc == 2 ? 1 : 0);
    finish_for_good();
}
