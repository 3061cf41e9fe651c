// The media library's threads, mutexes and condition variables on our
// thread layer. Mutexes are recursive: the media library re-locks its own.
#include "host/sdl_backend/sdl_backend.h"
#include "host/sdl_backend/sdl_internal.h"
#include "platform/threads.h"

// The library's own (SDL_thread.c): its thread list's lock, made on the
// first SDL_CreateThread.
extern "C" void SDL_ThreadsQuit(void);

// Gives the rest of the backend a way to free the thread list's lock without seeing the library's
// internal call.
void sdl_libretro_cleanup_threads(void)
{
    SDL_ThreadsQuit();
}

// An SDL_mutex is never a real object here: the pointer is an SLOCK under another type. Only
// pointers from SDL_CreateMutex may be passed in.
static SLOCK *lock_of(SDL_mutex *mutex)
{
    return reinterpret_cast<SLOCK *>(mutex);
}

// As lock_of: the pointer must come from SDL_CreateCond.
static SCOND *cond_of(SDL_cond *cond)
{
    return reinterpret_cast<SCOND *>(cond);
}

extern "C" SDL_mutex *SDL_CreateMutex(void)
{
    SLOCK *lock = slock_new();
    // Sets the library's error only; the null lock is still returned, and the caller must check
    // for it.
    if (!lock) SDL_OutOfMemory();
    return reinterpret_cast<SDL_mutex *>(lock);
}

extern "C" void SDL_DestroyMutex(SDL_mutex *mutex)
{
    if (mutex) slock_free(lock_of(mutex));
}

// Blocks until the lock is free. As the locks are recursive, a thread that takes one twice must
// also release it twice before another can have it.
extern "C" int SDL_mutexP(SDL_mutex *mutex)
{
    if (!mutex) {
        SDL_SetError("Passed a NULL mutex");
        return -1;
    }
    slock_lock(lock_of(mutex));
    return 0;
}

extern "C" int SDL_mutexV(SDL_mutex *mutex)
{
    if (!mutex) {
        SDL_SetError("Passed a NULL mutex");
        return -1;
    }
    slock_unlock(lock_of(mutex));
    return 0;
}

extern "C" SDL_cond *SDL_CreateCond(void)
{
    SCOND *cond = scond_new();
    if (!cond) SDL_OutOfMemory();
    return reinterpret_cast<SDL_cond *>(cond);
}

extern "C" void SDL_DestroyCond(SDL_cond *cond)
{
    if (cond) scond_free(cond_of(cond));
}

extern "C" int SDL_CondSignal(SDL_cond *cond)
{
    if (!cond) {
        SDL_SetError("Passed a NULL condition variable");
        return -1;
    }
    scond_signal(cond_of(cond));
    return 0;
}

// Wakes every waiter, where SDL_CondSignal wakes one, and turns a failure of the thread layer into
// -1.
extern "C" int SDL_CondBroadcast(SDL_cond *cond)
{
    if (!cond) {
        SDL_SetError("Passed a NULL condition variable");
        return -1;
    }
    if (!scond_broadcast(cond_of(cond))) {
        SDL_SetError("scond_broadcast() failed");
        return -1;
    }
    return 0;
}

// Shared by both waits. The condition variable is checked first, so if both are null the error
// names that one.
static bool check_wait_args(SDL_cond *cond, SDL_mutex *mutex)
{
    if (!cond) {
        SDL_SetError("Passed a NULL condition variable");
        return false;
    }
    if (!mutex) {
        SDL_SetError("Passed a NULL mutex variable");
        return false;
    }
    return true;
}

// The caller must hold the mutex: it is released during the wait and held again on return. Callers
// should test their condition again after waking.
extern "C" int SDL_CondWait(SDL_cond *cond, SDL_mutex *mutex)
{
    if (!check_wait_args(cond, mutex)) return -1;
    scond_wait(cond_of(cond), lock_of(mutex));
    return 0;
}

extern "C" int SDL_CondWaitTimeout(SDL_cond *cond, SDL_mutex *mutex, Uint32 ms)
{
    if (!check_wait_args(cond, mutex)) return -1;
    // The thread layer takes microseconds: 250 ms becomes 250000. The cast comes before the
    // multiplication because a 32-bit product would overflow above 4294967 ms, a little over 71
    // minutes.
    bool signalled = scond_wait_timeout(cond_of(cond), lock_of(mutex), (int64_t)ms * 1000);
    return signalled ? 0 : SDL_MUTEX_TIMEDOUT;
}

// Returns 0, or -1 with the error set and the handle untouched.
extern "C" int SDL_SYS_CreateThread(SDL_Thread *thread, void *args)
{
    STHREAD *handle = sthread_create(SDL_RunThread, args);
    if (!handle) {
        SDL_SetError("sthread_create failed");
        return -1;
    }
    // The new thread may already be running at this point, so its own code must not count on
    // finding the handle set.
    thread->handle = handle;
    return 0;
}

// New threads need no preparation of their own.
extern "C" void SDL_SYS_SetupThread(void) {}

extern "C" Uint32 SDL_ThreadID(void)
{
    // Keeps the low 32 bits of the thread layer's id, the width of the library's type.
    return (Uint32)sthread_get_current_thread_id();
}

// Blocks until the thread's function has returned. The handle is cleared because it must not be
// joined a second time.
extern "C" void SDL_SYS_WaitThread(SDL_Thread *thread)
{
    sthread_join(static_cast<STHREAD *>(thread->handle));
    thread->handle = nullptr;
}

// Does not stop the thread, which runs on until its function returns.
extern "C" void SDL_SYS_KillThread(SDL_Thread *thread) {}
