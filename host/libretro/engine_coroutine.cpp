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
#include "runtime/instances.h"
#include "runtime/runtime_globals.h"
#include "runtime/vm.h"

COROUTINE *main_thread = nullptr;
COROUTINE *qnl_thread = nullptr;
bool qnl_finished = false;
bool game_loading = false;
bool game_unloading = false;
bool qnl_fatal_error = false;
bool qnl_repeat_picture = false;

// Work the engine may do before the frontend gets its turn back.
static constexpr int64_t slice_us = 100000;
// The end of a slice where looks at the clock give no pages back.
static constexpr int64_t give_back_room_us = 30000;
static int64_t resumed_at = 0;        // when the engine last got control
static uint64_t handovers = 0;        // returns to the frontend so far
static uint64_t handovers_before = 0; // at the end of the last frame
bool qnl_mid_work = false;

// The frontend's clock, so that a test frontend sets the pace.
static int64_t now_us(void)
{
    return retro_get_microseconds();
}

static constexpr size_t engine_stack_size = 0x800000;

void make_engine_coroutine(void)
{
    if (qnl_thread && qnl_thread != co_active()) co_delete(qnl_thread);
    qnl_thread = co_create(engine_stack_size, run_quenlo);
    qnl_finished = false;
    qnl_fatal_error = false;
    game_loading = false;
    game_unloading = false;
    qnl_mid_work = false;
    must_exit = 0;
}

static bool on_engine_coroutine(void)
{
    return qnl_thread && main_thread && co_active() == qnl_thread;
}

void (*qnl_hand_back_check)(void) = nullptr;

// Every switch from the engine back to the frontend. The engine never makes
// it while it holds the mixer's lock (host/sdl_backend/sdl_audio.cpp): the
// lock would then stay with the frontend's main thread until the next
// resume, and the frontend's audio thread, waiting for it to mix, would
// hold up a frontend that waits for that thread meanwhile. The engine takes
// the lock only inside the mixer's calls, and none of those reaches a
// hand-back: the sound files' reads the mixer makes under the lock (a seek
// to a music position) come in pieces smaller than the file reads that
// look at the clock (runtime/files_io.cpp), and the modules register no
// mixer callbacks of their own. Keep it so.
static void to_frontend(void)
{
    if (qnl_hand_back_check) qnl_hand_back_check();
    co_switch(main_thread);
}

void suspend_qnl(void)
{
    if (!on_engine_coroutine()) return;
    handovers++;
    to_frontend();
    resumed_at = now_us();
    // The hand-back: big freed blocks go back to the system a slice a turn.
    host_hand_back(HAND_BACK_FRAME_BYTES);
}

// Mid-run: the frontend shows the last picture again.
static void pause_engine(void)
{
    qnl_repeat_picture = true;
    suspend_qnl();
}

// The one look at the clock of every long run (the interpreter's slices and
// calls, long system functions): past the budget the frontend gets its turn,
// and the work goes on where it was at its next frame. True when the game is
// being closed meanwhile: the work must stop.
static bool work_pause_check(void)
{
    // Only the engine's own thread files processes and gives memory back.
    if (!on_engine_coroutine()) return false;
    // Giving pages back takes a while (tens of ms for 128 MiB): near the
    // end of the slice it waits for the next one, which starts with it.
    const bool late = now_us() - resumed_at >= slice_us - give_back_room_us;
    // Most looks go on at once: the processes that wait to be filed (a
    // recursion of calls on its way down) are filed only before the
    // frontend's turn.
    host_give_back(late ? 0 : HAND_BACK_LOOK_BYTES, late ? 0 : HAND_BACK_OVER_CAP_BYTES);
    if (game_unloading) return true;
    if (now_us() - resumed_at >= slice_us) {
        instance_file_pending();
        qnl_mid_work = true;
        pause_engine();
        qnl_mid_work = false;
    }
    return game_unloading;
}

static void long_run_check(void)
{
    work_pause_check();
}

// A frame that handed nothing over (no render library, or one that skipped
// the frame) still ends the frontend's frame.
static void frame_end_check(void)
{
    if (on_engine_coroutine() && handovers == handovers_before) pause_engine();
    handovers_before = handovers;
}

void request_exit_qnl(void)
{
    if (game_unloading || !on_engine_coroutine()) return;
    if (environ_cb) environ_cb(RETRO_ENVIRONMENT_SHUTDOWN, nullptr);
    to_frontend();
}

// From here on every resume returns to the frontend at once.
[[noreturn]] static void finish_for_good(void)
{
    qnl_finished = true;
    for (;;)
        to_frontend();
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
        to_frontend();
    }
    qnli_abandon();
    finish_for_good();
}

void install_host_services(void)
{
    host_services.hand_over = suspend_qnl;
    host_services.request_exit = request_exit_qnl;
    host_services.fatal = qnl_host_fatal;
    host_services.work_pause = work_pause_check;
    host_services.modules = builtin_modules;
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
    resumed_at = now_us();
    handovers_before = handovers;
    vm_slice_hook = long_run_check;
    vm_frame_end_hook = frame_end_check;
    // The content is the program, never an option word.
    qnli_run(argc, argv, argc == 2 ? 1 : 0);
    finish_for_good();
}
