// The shell's own state: the hand-over of control between the engine
// coroutine and the frontend, the description announced to the frontend and
// the interpreter's start-up globals. The engine sees the shell only through
// the services it installs in runtime/host_services.h.
#pragma once

#include <cstdint>

#include "platform/libretro_api.h"
#include "host/libretro/startup.h"

struct COROUTINE;

// ---- video description ----

// The description last announced to the frontend.
extern retro_system_av_info last_av_info;

// ---- the engine coroutine ----

extern COROUTINE *main_thread; // the frontend's context
extern COROUTINE *qnl_thread;  // the engine's context
extern bool qnl_finished;      // the interpreter has returned (or died)
extern bool game_loading;      // retro_load_game is running the engine's start-up
extern bool game_unloading;    // retro_unload_game is driving the engine to its end
extern bool qnl_fatal_error;   // the interpreter ended on a fatal runtime error
// The engine gave control back in the middle of its work (a long run without
// FRAME, or a frame that handed nothing over): the frontend gets the last
// picture again. Cleared by the frontend side.
extern bool qnl_repeat_picture;
// The engine is suspended in the middle of its work (a system function or a
// run of instructions), not at a frame's end: what it holds (the screen, the
// graphs it works on) must stay as it is until it goes on.
extern bool qnl_mid_work;

// A fresh engine coroutine in place of the last one (which must not be
// running), with the run's flags cleared: retro_init and every game's end.
void make_engine_coroutine(void);

// The built-in modules' records, null-ended (builtin_modules.def).
struct DL_MODULE;
extern const DL_MODULE *const builtin_modules[];

// Puts the three functions below, the engine's look at the clock
// (work_pause) and the built-in module list into host_services.
void install_host_services(void);

// Engine side: hands control to the frontend; returns when the frontend
// asks for the next frame (or unloads). Does nothing off the engine coroutine.
// The engine also hands control back by itself after 100 ms of work without
// a hand-over, and at the end of a frame that handed nothing over.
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

// Called on the engine coroutine before each of its switches back to the
// frontend (null: nothing). Tests set it to check what the engine holds
// across a hand-back: never the mixer's lock (engine_coroutine.cpp).
extern void (*qnl_hand_back_check)(void);

// The coroutine's entry: runs the interpreter on the content, then returns
// to the frontend at once on every resume.
void run_quenlo(void);

// The interpreter's argument list for a content file name (no directory):
// {name} for a stand-alone game (no "." in the name, or ".exe" from its first
// "." in any case), else {"qnli", name}. Returns the count; argv gets 2 slots.
int make_interpreter_args(const char *name, char **argv);
