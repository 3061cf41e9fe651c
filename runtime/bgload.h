// Background loading: a loading script function called with a target
// variable decodes the file on a thread of its own; the engine installs the
// result at the next frame boundary and stores it in the variable, which
// reads -2 until then.
//
// The loader thread only builds an object of its own, which nothing the
// engine holds can reach. The install (filing the object in the engine's
// tables) and every free of an object run on the engine thread. The target
// is looked up again when the result is stored: a variable of a process
// that has ended (or a global area that is gone) gets nothing, and the
// object is dropped.
#pragma once

#include <cstdint>

struct SDL_Thread;
struct INSTANCE;

// One kind of background load.
struct BGLOAD_KIND {
    // Loader thread: the file decoded into a new object; null on failure.
    void *(*decode)(const char *path);
    // Engine thread: files the object (the engine owns it from then on) and
    // gives the value stored in the target.
    int32_t (*install)(void *object);
    // Engine thread: frees an object that will not be installed.
    void (*discard)(void *object);
    // Stored in the target when decode gives null or no thread can start.
    int32_t failure;
};

// params[0] is the file name's string id (its use is discarded), params[1]
// the script pointer of the int32 target (in my areas, another process's,
// the globals or other script memory). Stores -2 in the target and starts
// the decoder on a thread; the kind's failure value is stored instead when
// no thread can start. Returns 0, or -1 (nothing started) when the target is
// no valid pointer.
int32_t bgload(const BGLOAD_KIND *kind, INSTANCE *my, int32_t *params);

// Engine thread, at a frame boundary: installs the results whose decoder has
// finished, in the order the loads were started, and stores them.
void bgload_install_ready(void);
// Waits for every decoder, then installs and stores every result.
void bgload_wait_all(void);
// Waits for every decoder and drops every result unstored (game end).
void bgload_drop_all(void);

// Loads started and not yet installed or dropped.
int bgload_pending(void);
// True on a decoder thread.
bool bgload_on_loader_thread(void);

// How a loader thread is started (the media library's threads); null when
// it cannot start.
extern SDL_Thread *(*bgload_create_thread)(int (*body)(void *), void *data);
