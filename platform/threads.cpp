/*
 * Wraps POSIX mutexes, condition variables and threads in heap-allocated handles, with creation
 * failures reported as null. A waiter holds the lock, waits on the condition and checks its own
 * state again after waking. Each started thread needs one sthread_join, which also frees its
 * handle.
 */
#include "platform/threads.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

struct SLOCK {
    pthread_mutex_t mutex;
};

struct SCOND {
    pthread_cond_t cond;
};

// Carries the entry point and its argument to the new thread, so it must stay allocated until the
// join.
struct STHREAD {
    pthread_t id;
    void (*entry)(void *);
    void *userdata;
};

SLOCK *slock_new(void)
{
    SLOCK *lock = new (std::nothrow) SLOCK;
    if (!lock) return nullptr;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(&lock->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        delete lock;
        return nullptr;
    }
    return lock;
}

void slock_free(SLOCK *lock)
{
    if (!lock) return;
    pthread_mutex_destroy(&lock->mutex);
    delete lock;
}

void slock_lock(SLOCK *lock)
{
    if (lock) pthread_mutex_lock(&lock->mutex);
}

bool slock_try_lock(SLOCK *lock)
{
    // The mutex is recursive, so this also succeeds for a thread that already holds it, and each
    // success needs its own unlock.
    return lock && pthread_mutex_trylock(&lock->mutex) == 0;
}

void slock_unlock(SLOCK *lock)
{
    if (lock) pthread_mutex_unlock(&lock->mutex);
}

SCOND *scond_new(void)
{
    SCOND *cond = new (std::nothrow) SCOND;
    if (!cond) return nullptr;
    if (pthread_cond_init(&cond->cond, nullptr) != 0) {
        delete cond;
        return nullptr;
    }
    return cond;
}

void scond_free(SCOND *cond)
{
    if (!cond) return;
    pthread_cond_destroy(&cond->cond);
    delete cond;
}

void scond_wait(SCOND *cond, SLOCK *lock)
{
    // The wait gives up one level of the recursive lock, so hold it exactly once or other threads
    // stay shut out. Wakeups can be spurious.
    pthread_cond_wait(&cond->cond, &lock->mutex);
}

bool scond_wait_timeout(SCOND *cond, SLOCK *lock, int64_t timeout_us)
{
    if (timeout_us < 0) timeout_us = 0;
    struct timespec ts;
    // Must be the realtime clock, because scond_new leaves the condition's clock at that default.
    clock_gettime(CLOCK_REALTIME, &ts);
    // Carries nanoseconds into seconds: 1500000 us from a tv_nsec of 700000000 gives ns =
    // 1200000000, so 2 seconds are added and 200000000 remains.
    int64_t ns = (int64_t)ts.tv_nsec + (timeout_us % 1000000) * 1000;
    ts.tv_sec += (time_t)(timeout_us / 1000000 + ns / 1000000000);
    ts.tv_nsec = (long)(ns % 1000000000);
    return pthread_cond_timedwait(&cond->cond, &lock->mutex, &ts) == 0;
}

int scond_signal(SCOND *cond)
{
    return pthread_cond_signal(&cond->cond) == 0 ? 0 : -1;
}

bool scond_broadcast(SCOND *cond)
{
    return pthread_cond_broadcast(&cond->cond) == 0;
}

static void *thread_start(void *arg)
{
    STHREAD *t = static_cast<STHREAD *>(arg);
    t->entry(t->userdata);
    return nullptr;
}

STHREAD *sthread_create(void (*entry)(void *), void *userdata)
{
    if (!entry) return nullptr;
    STHREAD *t = new (std::nothrow) STHREAD;
    if (!t) return nullptr;
    // Filled in before pthread_create, as the new thread may run at once.
    t->entry = entry;
    t->userdata = userdata;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 2 * 1024 * 1024);
    // The new thread may start before id is stored, so thread_start does not use it.
    int rc = pthread_create(&t->id, &attr, thread_start, t);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete t;
        return nullptr;
    }
    return t;
}

void sthread_join(STHREAD *thread)
{
    if (!thread) return;
    // Join before the delete, since thread_start reads the handle.
    pthread_join(thread->id, nullptr);
    delete thread;
}

uintptr_t sthread_get_current_thread_id(void)
{
    return (uintptr_t)pthread_self();
}

int sthread_processors(void)
{
    cpu_set_t set;
    // The affinity mask honours limits set on the process, which the count of online processors
    // below ignores; that count serves when the mask cannot be read.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? (int)n : 1;
}
