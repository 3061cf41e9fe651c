// The host shell as the rest of the engine sees it: the hand-over of control
// between the engine coroutine and the frontend, the audio/video description
// the video library works with, and the interpreter's start-up globals.
#pragma once

#include <cstdint>

#include "platform/libretro_api.h"
#include "host/libretro/startup.h"

struct COROUTINE;

// ---- video description ----

extern int libretro_width;          // size announced before the game chose one (320)
extern int libretro_height;         // (200)
extern int libretro_depth;          // screen depth: 16, or 15 when the frontend refuses RGB565
extern int libretro_scale_override; // scaler choice in force, -1 none
extern bool retro_enable_frame_limiter;
// The game's mode size, stored by the video library when it sets a mode;
// 0 x 0 until the first mode.
extern int quenlo_content_width;
extern int quenlo_content_height;
// The description last announced to the frontend.
extern retro_system_av_info last_av_info;

// ---- the engine coroutine ----

extern COROUTINE *main_thread; // the frontend's context
extern COROUTINE *qnl_thread;  // the engine's context
extern bool qnl_finished;      // the interpreter has returned (or died)
extern bool game_loading;      // retro_load_game is running the engine's start-up
extern bool game_unloading;    // retro_unload_game is driving the engine to its end
extern bool qnl_fatal_error;   // the interpreter ended on a fatal runtime error

// A fresh engine coroutine in place of the last one (which must not be
// running), with the run's flags cleared: retro_init and every game's end.
void make_engine_coroutine(void);

// Engine side: hands control to the frontend; returns when the frontend
// asks for the next frame (or unloads). Does nothing off the engine coroutine.
void suspend_qnl(void);
// Engine side, called once the interpreter has stopped running processes and
// before the module finalisers: asks the frontend to shut down and waits to
// be resumed, unless the game is being unloaded.
void request_exit_qnl(void);
// A fatal runtime error: on the engine coroutine the game ends instead of the
// process (exit flag set, message logged at error level, the frontend asked to
// shut down unless the content is still loading or unloading, control back to
// the frontend for good; never returns). Anywhere
// else it returns, and the caller ends the process as before. message may be
// null (the caller has already printed it).
void qnl_host_fatal(int status, const char *message);

// The coroutine's entry: runs the interpreter on the content, then returns
// to the frontend at once on every resume.
void run_quenlo(void);

// The interpreter's argument list for a content file name (no directory):
// {name} for a stand-alone game (no "." in the name, or ".exe" from its first
// "." in any case), else {"qnli", name}. Returns the count; argv gets 2 slots.
int make_interpreter_args(const char *name, char **argv);
