/*
 * Checks the lock, condition and thread wrappers: a lock that one thread can take twice, a timed
 * wait that gives up, and a flag handed from a new thread to its waiter.
 */
#include "platform/threads.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>

TEST(Threads, LockIsRecursive)
{
    SLOCK *lock = slock_new();
    ASSERT_NE(lock, nullptr);
    slock_lock(lock);
    slock_lock(lock);
    slock_unlock(lock);
    slock_unlock(lock);
    slock_free(lock);
}

TEST(Threads, WaitTimeoutZeroReturnsAtOnce)
{
    SLOCK *lock = slock_new();
    SCOND *cond = scond_new();
    slock_lock(lock);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(scond_wait_timeout(cond, lock, 0));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    slock_unlock(lock);
    scond_free(cond);
    slock_free(lock);
}

struct Handoff {
    SLOCK *lock;
    SCOND *cond;
    bool ready;
};

TEST(Threads, ThreadSignalsWaiter)
{
    Handoff h{slock_new(), scond_new(), false};
    // Taken before the thread starts, so its signal cannot come before the wait and be lost.
    slock_lock(h.lock);
    STHREAD *t = sthread_create(
        [](void *p) {
            Handoff *h = static_cast<Handoff *>(p);
            slock_lock(h->lock);
            h->ready = true;
            scond_signal(h->cond);
            slock_unlock(h->lock);
        },
        &h);
    ASSERT_NE(t, nullptr);
    // The wait lets go of the lock while it sleeps; the loop tests the flag again after each wake.
    while (!h.ready)
        ASSERT_TRUE(scond_wait_timeout(h.cond, h.lock, 10'000'000) || h.ready);
    slock_unlock(h.lock);
    sthread_join(t);
    scond_free(h.cond);
    slock_free(h.lock);
}
