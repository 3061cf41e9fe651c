/*
 * Checks the thread, lock and clock services behind SDL's API. The lock tests cover error returns,
 * repeated locking and timeouts; the thread tests pass a pointer to a local object into the new
 * thread and wait for that thread before the object goes out of scope. The clock tests put a
 * settable microsecond clock in place of the frontend's and read it back through SDL_GetTicks, and
 * their fixture removes it after each test so that none inherits it.
 */
#include "host/sdl_backend/sdl_internal.h"
#include "tests/sdl/fake_frontend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

namespace
{

TEST(SdlMutex, NullArgumentsAreErrors)
{
    SDL_cond *cond = SDL_CreateCond();
    SDL_mutex *mutex = SDL_CreateMutex();
    ASSERT_TRUE(cond && mutex);
    struct null_case {
        const char *name;
        std::function<int()> call;
        const char *error;
    };
    // Each call passes a single null argument, and the message must name that argument. The
    // lambdas use cond and mutex by reference, so both are destroyed only after the loop.
    const null_case cases[] = {
        {"mutexP", [] { return SDL_mutexP(nullptr); }, "Passed a NULL mutex"},
        {"mutexV", [] { return SDL_mutexV(nullptr); }, "Passed a NULL mutex"},
        {"signal", [] { return SDL_CondSignal(nullptr); }, "Passed a NULL condition variable"},
        {"broadcast", [] { return SDL_CondBroadcast(nullptr); }, "Passed a NULL condition variable"},
        {"wait without cond", [&] { return SDL_CondWait(nullptr, mutex); },
         "Passed a NULL condition variable"},
        {"wait without mutex", [&] { return SDL_CondWait(cond, nullptr); }, "Passed a NULL mutex variable"},
        {"timed wait without cond", [&] { return SDL_CondWaitTimeout(nullptr, mutex, 5); },
         "Passed a NULL condition variable"},
        {"timed wait without mutex", [&] { return SDL_CondWaitTimeout(cond, nullptr, 5); },
         "Passed a NULL mutex variable"},
    };
    for (const null_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the message so that one left by the previous case cannot satisfy the check.
        SDL_ClearError();
        EXPECT_EQ(c.call(), -1);
        EXPECT_STREQ(SDL_GetError(), c.error);
    }
    // Destroying a null mutex or condition must simply return.
    SDL_DestroyMutex(nullptr);
    SDL_DestroyCond(nullptr);
    SDL_DestroyCond(cond);
    SDL_DestroyMutex(mutex);
}

TEST(SdlMutex, OneThreadMayLockTwice)
{
    SDL_mutex *mutex = SDL_CreateMutex();
    EXPECT_EQ(SDL_mutexP(mutex), 0);
    // A mutex that is not recursive would hang here. Each lock needs an unlock of its own.
    EXPECT_EQ(SDL_mutexP(mutex), 0);
    EXPECT_EQ(SDL_mutexV(mutex), 0);
    EXPECT_EQ(SDL_mutexV(mutex), 0);
    SDL_DestroyMutex(mutex);
}

TEST(SdlCond, ZeroTimeoutWithoutSignalTimesOut)
{
    SDL_cond *cond = SDL_CreateCond();
    SDL_mutex *mutex = SDL_CreateMutex();
    SDL_mutexP(mutex);
    // The wait needs the mutex locked and holds it again on return, even after a timeout, so one
    // unlock at the end is enough. A timeout has its own code, different from the -1 of an error.
    EXPECT_EQ(SDL_CondWaitTimeout(cond, mutex, 0), SDL_MUTEX_TIMEDOUT);
    EXPECT_EQ(SDL_CondWaitTimeout(cond, mutex, 10), SDL_MUTEX_TIMEDOUT);
    SDL_mutexV(mutex);
    SDL_DestroyCond(cond);
    SDL_DestroyMutex(mutex);
}

// Shared by the test and its thread. The mutex guards ready and id while both are running.
struct handshake {
    SDL_mutex *mutex;
    SDL_cond *cond;
    bool ready;
    Uint32 id;
};

int signal_ready(void *data)
{
    handshake *h = static_cast<handshake *>(data);
    SDL_mutexP(h->mutex);
    // Set under the lock and before the signal, so a waiter that wakes up finds both fields filled
    // in.
    h->ready = true;
    h->id = SDL_ThreadID();
    SDL_CondSignal(h->cond);
    SDL_mutexV(h->mutex);
    return 42;
}

TEST(SdlThread, ThreadSignalsAWaiterAndReturnsItsStatus)
{
    handshake h = {SDL_CreateMutex(), SDL_CreateCond(), false, 0};
    // Locked before the thread exists: signal_ready cannot set ready until the wait below gives up
    // the mutex, so the signal cannot slip in between the check and the wait.
    SDL_mutexP(h.mutex);
    SDL_Thread *thread = SDL_CreateThread(signal_ready, &h);
    ASSERT_NE(thread, nullptr) << SDL_GetError();
    int rc = 0;
    // A condition may wake without a signal, so ready is tested again each time. A result other
    // than 0, such as the timeout after 10 seconds, ends the loop instead of hanging the test.
    while (!h.ready && rc == 0)
        rc = SDL_CondWaitTimeout(h.cond, h.mutex, 10000);
    SDL_mutexV(h.mutex);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(h.ready);
    int status = 0;
    // Must be read before SDL_WaitThread, which frees the thread object.
    Uint32 id = SDL_GetThreadID(thread);
    SDL_WaitThread(thread, &status);
    EXPECT_EQ(status, 42);
    EXPECT_EQ(id, h.id);
    EXPECT_NE(h.id, SDL_ThreadID());
    SDL_DestroyCond(h.cond);
    SDL_DestroyMutex(h.mutex);
}

int count_up(void *data)
{
    // Four threads add to the same counter, so the addition has to be atomic.
    static_cast<std::atomic<int> *>(data)->fetch_add(1);
    return 0;
}

TEST(SdlThread, BroadcastWakesEveryWaiterAndSemaphoresWork)
{
    std::atomic<int> count{0};
    SDL_Thread *threads[4];
    for (SDL_Thread *&t : threads)
        t = SDL_CreateThread(count_up, &count);
    for (SDL_Thread *t : threads)
        SDL_WaitThread(t, nullptr);
    EXPECT_EQ(count.load(), 4);

    SDL_sem *sem = SDL_CreateSemaphore(0);
    ASSERT_NE(sem, nullptr);
    // The count goes from 0 to 1 with the post and back to 0 with the first wait, so the second
    // wait finds nothing and times out at once.
    EXPECT_EQ(SDL_SemPost(sem), 0);
    EXPECT_EQ(SDL_SemWaitTimeout(sem, 1000), 0);
    EXPECT_EQ(SDL_SemWaitTimeout(sem, 0), SDL_MUTEX_TIMEDOUT);
    SDL_DestroySemaphore(sem);

    SDL_cond *cond = SDL_CreateCond();
    // Nobody is waiting here; waking no one still counts as success.
    EXPECT_EQ(SDL_CondBroadcast(cond), 0);
    EXPECT_EQ(SDL_CondSignal(cond), 0);
    SDL_DestroyCond(cond);
}

struct ClockTest : ::testing::Test {
    void TearDown() override { fake_clock_remove(); }
};

TEST_F(ClockTest, TicksAreMillisecondsOfTheFrontendClockSinceStart)
{
    const int64_t start = 123456789;
    fake_clock_install(start);
    // Takes the current clock value as tick zero, so the fake clock has to be installed first. The
    // nonzero start shows that ticks are counted from there.
    SDL_StartTicks();
    struct tick_case {
        int64_t elapsed_us;
        Uint32 ticks;
    };
    // Microseconds are divided by 1000 and rounded down: 999 gives 0 and 5000999 gives 5000. 2^32
    // us gives 4294967, so the elapsed time must not be cut to 32 bits before the division. In the
    // last row 2^32 + 7 ms wraps to 7.
    const tick_case cases[] = {
        {0, 0},
        {999, 0},
        {5000999, 5000},
        {int64_t(1) << 32, 4294967},
        {(int64_t(1) << 32) * 1000 + 7000, 7}, // wraps after 2^32 ms
    };
    for (const tick_case &c : cases) {
        fake_clock_set(start + c.elapsed_us);
        EXPECT_EQ(SDL_GetTicks(), c.ticks) << c.elapsed_us;
    }
}

TEST_F(ClockTest, WithoutAPerformanceInterfaceTheHostClockRuns)
{
    fake_clock_remove();
    SDL_StartTicks();
    SDL_Delay(5);
    // One less than the delay allows for rounding to whole milliseconds. There is no upper limit,
    // because a sleep may take longer than asked.
    EXPECT_GE(SDL_GetTicks(), 4u);
}

TEST_F(ClockTest, TimerSubsystemStartsButHasNoTimers)
{
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_TIMER), 0);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_TIMER), (Uint32)SDL_INIT_TIMER);
    auto never = [](Uint32 interval, void *) -> Uint32 { return interval; };
    // The subsystem reports itself as started, yet adding a timer returns null, so the callback is
    // not expected to run.
    EXPECT_EQ(SDL_AddTimer(10, never, nullptr), nullptr);
    EXPECT_EQ(SDL_SYS_StartTimer(), -1);
    EXPECT_STREQ(SDL_GetError(), "Internal logic error: Should not be used");
    SDL_QuitSubSystem(SDL_INIT_TIMER);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_TIMER), 0u);
}

} // namespace
