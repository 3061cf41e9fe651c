/*
 * Spreads the items of a job over the calling thread and some helpers. shared_work_run starts the
 * helpers, works as thread 0 itself, then waits for the rest and joins them. All threads draw item
 * numbers from one atomic counter and watch one stop flag. Helpers only add up their units of
 * work; thread 0 collects them in shared_work_count and checks them against the work budget.
 */
#include "engine/grbase/grbase_internal.h"

#include "platform/threads.h"
#include "runtime/work.h"

#include <cstdint>

int grbase_threads = 0;

namespace
{

struct HELPER {
    SHARED_WORK *work;
    int t;
    STHREAD *thread;
};

// Takes items until none is left or the work stops.
bool take_items(SHARED_WORK *work, int t)
{
    while (!work->stop.load(std::memory_order_relaxed)) {
        // Each number goes to one thread only. The counter runs past items, as every thread that
        // finds nothing left still adds one.
        int32_t item = work->next.fetch_add(1, std::memory_order_relaxed);
        if (item >= work->items) return true;
        if (!work->run(work, t, item)) return false;
    }
    return false;
}

void help(void *userdata)
{
    HELPER *h = (HELPER *)userdata;
    SHARED_WORK *work = h->work;
    work_budget_off();
    // A helper whose start fails takes no items and leaves them to the others; it does not stop
    // the work. end runs only after a successful start.
    if (!work->start || work->start(work, h->t)) {
        if (!take_items(work, h->t)) work->stop.store(true, std::memory_order_relaxed);
        if (work->end) work->end(work, h->t);
    }
    slock_lock(work->lock);
    work->running--;
    scond_signal(work->cond);
    slock_unlock(work->lock);
}

} // namespace

int shared_work_threads(void)
{
    int threads = grbase_threads > 0 ? grbase_threads : sthread_processors();
    return threads < SHARED_WORK_MOST_THREADS ? threads : SHARED_WORK_MOST_THREADS;
}

bool shared_work_count(SHARED_WORK *work, int t, int32_t units)
{
    if (t) {
        work->units.fetch_add(units, std::memory_order_relaxed);
        return work->stop.load(std::memory_order_relaxed);
    }
    // A look at the clock for every WORK_UNITS, as one thread would look.
    int64_t n = units + work->units.exchange(0, std::memory_order_relaxed);
    while (n > 0) {
        // The piece never exceeds work_left, and is at least 1 so that the loop advances even when
        // work_left is 0 or less.
        int32_t piece = n < work_left ? (int32_t)n : (work_left > 0 ? work_left : 1);
        if (work_done(piece)) return true;
        n -= piece;
    }
    return false;
}

bool shared_work_run(SHARED_WORK *work, int threads)
{
    work->next = 0, work->units = 0, work->stop = false;
    work->running = 0;
    HELPER helpers[SHARED_WORK_MOST_THREADS - 1];
    int started = 0;
    if (threads > SHARED_WORK_MOST_THREADS) threads = SHARED_WORK_MOST_THREADS;
    // Three items need at most three threads: the caller and two helpers.
    if (threads > work->items) threads = work->items;
    work->lock = threads > 1 ? slock_new() : nullptr;
    work->cond = work->lock ? scond_new() : nullptr;
    // Without a lock or condition no helper is started and the caller does all the items.
    if (work->cond) {
        slock_lock(work->lock);
        for (; started < threads - 1; started++) {
            HELPER *h = &helpers[started];
            h->work = work, h->t = started + 1;
            // Counted before the thread exists, so its own decrement can't come first; a failed
            // start takes the count back.
            work->running++;
            if (!(h->thread = sthread_create(help, h))) {
                work->running--;
                break;
            }
        }
        slock_unlock(work->lock);
    }
    bool ok = take_items(work, 0);
    // The helpers' last items: counted as they end, the frontend getting
    // its turn meanwhile as the counting asks.
    while (ok && started) {
        slock_lock(work->lock);
        if (work->running) scond_wait_timeout(work->cond, work->lock, 500);
        // Read before the counting below, so the units of the last helper to end are still
        // collected before the loop is left.
        bool ended = work->running == 0;
        slock_unlock(work->lock);
        if (shared_work_count(work, 0, 0)) ok = false;
        if (ended) break;
    }
    // Set before joining so that helpers quit after their current item instead of working through
    // the rest.
    if (!ok) work->stop.store(true, std::memory_order_relaxed);
    // The helpers use the lock and the array on this stack until they end, so both must outlast
    // the joins.
    for (int i = 0; i < started; i++)
        sthread_join(helpers[i].thread);
    scond_free(work->cond);
    slock_free(work->lock);
    work->lock = nullptr, work->cond = nullptr;
    return ok && !work->stop.load(std::memory_order_relaxed);
}
