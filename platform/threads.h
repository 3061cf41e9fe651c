// Threads, locks and condition variables over POSIX threads.
#pragma once

#include <cstdint>

struct SLOCK;
struct SCOND;
struct STHREAD;

// Locks are recursive: the media library re-locks its own mutexes.
SLOCK *slock_new(void);
void slock_free(SLOCK *lock);
void slock_lock(SLOCK *lock);
bool slock_try_lock(SLOCK *lock);
void slock_unlock(SLOCK *lock);

SCOND *scond_new(void);
void scond_free(SCOND *cond);
void scond_wait(SCOND *cond, SLOCK *lock);
// Waits at most timeout_us microseconds against the calendar clock.
// Returns true when signalled, false when the time ran out.
bool scond_wait_timeout(SCOND *cond, SLOCK *lock, int64_t timeout_us);
int scond_signal(SCOND *cond);
bool scond_broadcast(SCOND *cond);

// A thread with a 2 MiB stack; null when it cannot be started.
STHREAD *sthread_create(void (*entry)(void *), void *userdata);
// Joins the thread and frees its handle.
void sthread_join(STHREAD *thread);
uintptr_t sthread_get_current_thread_id(void);
// The processors this process may run on (at least 1).
int sthread_processors(void);
