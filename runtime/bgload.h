// Background loading: a loading script function called with a target
// variable runs its loader on a thread of its own and stores the loader's
// result in the variable, which reads -2 until then.
#pragma once

#include <cstdint>

struct SDL_Thread;

// A loader: file name in, an id, code or handle out (-1 on failure).
typedef int32_t (*BGLOAD_LOADER)(const char *path);

// params[0] is the file name's string id (its use is discarded), params[1]
// the script pointer of the int32 target. Stores -2 in the target and starts
// the loader on a thread; -1 is stored instead when no thread can start.
// Returns 0, or -1 (nothing started) when the target is no valid pointer.
int32_t bgload(BGLOAD_LOADER loader, int32_t *params);

// Joins every loader thread still running or not yet joined. Must run before
// the allocator's range is released.
void bgload_wait_all(void);

// Loader threads started and not yet joined.
int bgload_pending(void);

// How a loader thread is started (the media library's threads); null when
// it cannot start.
extern SDL_Thread *(*bgload_create_thread)(int (*body)(void *), void *data);
