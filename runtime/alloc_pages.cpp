// The range's pages: runs of free pages below a high-water mark, kept in
// two host-side maps (by start for merging, by length for the best fit),
// and the large blocks, each named by its first page's map entry.
#include "runtime/alloc.h"
#include "runtime/alloc_internal.h"
#include "runtime/host_services.h"

#include <algorithm>
#include <map>
#include <sched.h>
#include <set>
#include <vector>

namespace qnl_alloc
{

std::atomic<uint32_t> page_map[map_entries];

// A hint to the processor that this thread is spinning.
static inline void cpu_relax(void)
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

void spin_lock::lock_slow()
{
    for (int spins = 0;; spins++) {
        if (!held.load(std::memory_order_relaxed) && !held.exchange(true, std::memory_order_acquire)) return;
        if (spins < 64)
            cpu_relax();
        else
            sched_yield();
    }
}

struct free_runs {
    std::map<uint32_t, uint32_t> by_start;         // first page -> pages
    std::set<std::pair<uint32_t, uint32_t>> by_size; // (pages, first page)
};

static spin_lock pages_lock;
static free_runs *runs;    // made on first use, dropped by pages_reset
static uint32_t top_page = first_usable_page; // no page from it on is in use
// Large blocks at least this big give their pages back to the system when
// freed.
static constexpr uint32_t purge_pages = (1u << 20) >> page_shift;
// Larger ones go on the pending list instead, still out of use: their pages
// go back through qnl_alloc_discard_pending, called by the host's side alone
// (its hand-back, and host_services.make_room when an allocation finds no
// room without them).
static constexpr uint32_t defer_pages = (64u << 20) >> page_shift;

struct pending_run {
    uint32_t first, count;
};
static std::vector<pending_run> *pending; // made on first use, dropped by pages_reset
static std::atomic<uint64_t> pending_bytes{0};
// Runs taken off the pending list (or freed blocks) whose pages are going
// back to the system outside the lock.
static uint32_t discarding;
// Runs put on the pending list so far.
static uint64_t pending_pushes;

static void run_remove(std::map<uint32_t, uint32_t>::iterator it)
{
    runs->by_size.erase({it->second, it->first});
    runs->by_start.erase(it);
}

static void run_add(uint32_t first, uint32_t count)
{
    runs->by_start.emplace(first, count);
    runs->by_size.emplace(count, first);
}

static bool take_locked(uint32_t count, uint32_t *first)
{
    if (!runs) runs = new free_runs;
    auto fit = runs->by_size.lower_bound({count, 0});
    if (fit != runs->by_size.end()) {
        uint32_t len = fit->first, start = fit->second;
        run_remove(runs->by_start.find(start));
        if (len > count) run_add(start + count, len - count);
        *first = start;
        return true;
    }
    if (count > usable_pages - top_page) return false;
    *first = top_page;
    top_page += count;
    return true;
}

static void give_locked(uint32_t first, uint32_t count)
{
    if (!runs) runs = new free_runs;
    auto next = runs->by_start.lower_bound(first);
    if (next != runs->by_start.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == first) {
            first = prev->first;
            count += prev->second;
            run_remove(prev);
        }
    }
    if (next != runs->by_start.end() && next->first == first + count) {
        count += next->second;
        run_remove(next);
    }
    if (first + count == top_page)
        top_page = first;
    else
        run_add(first, count);
}

// Grows the run [first, first + count) by `more` pages taken from what
// follows it.
static bool extend_locked(uint32_t first, uint32_t count, uint32_t more)
{
    uint32_t end = first + count;
    if (end == top_page) {
        if (more > usable_pages - top_page) return false;
        top_page += more;
        return true;
    }
    if (!runs) return false;
    auto next = runs->by_start.find(end);
    if (next == runs->by_start.end() || next->second < more) return false;
    uint32_t left = next->second - more;
    run_remove(next);
    if (left) run_add(end + more, left);
    return true;
}

// What the pending list holds. Under the lock.
static bool waiting_locked(void)
{
    return (pending && !pending->empty()) || discarding;
}

// take_locked, and when the range has no room while pages wait, the host's
// side asked to make room from them (host_services.make_room); `tag` (when not
// 0) goes into the first page's entry. False when the range is full, or the
// host gives back nothing while the runs it was asked for still wait.
static bool take_or_discard(uint32_t count, uint32_t *first, uint32_t tag)
{
    bool refused = false;
    uint64_t pushes = 0;
    for (;;) {
        {
            lock_guard guard(pages_lock);
            if (take_locked(count, first)) {
                if (tag) page_map[*first].store(tag, std::memory_order_release);
                return true;
            }
            if (!waiting_locked()) return false;
            const bool listed = pending && !pending->empty();
            if (refused && listed && pending_pushes == pushes) return false;
            pushes = pending_pushes;
        }
        size_t (*make_room)(size_t) = host_services.make_room;
        if (!make_room) return false;
        refused = make_room((size_t)count << page_shift) == 0;
        // Another thread may be giving back what it took off the list.
        if (refused) sched_yield();
    }
}

bool pages_take(uint32_t count, uint32_t *first)
{
    return take_or_discard(count, first, 0);
}

void pages_give(uint32_t first, uint32_t count)
{
    lock_guard guard(pages_lock);
    give_locked(first, count);
}

static bool pages_for(uint64_t bytes, uint32_t *count)
{
    uint64_t pages = (bytes + page_bytes - 1) >> page_shift;
    if (pages == 0) pages = 1;
    if (pages > usable_pages) return false;
    *count = (uint32_t)pages;
    return true;
}

// The block's page count when a large block starts at offset, else 0.
static uint32_t large_pages_at(uint32_t offset)
{
    if (offset & (page_bytes - 1)) return 0;
    uint32_t entry = page_map[offset >> page_shift].load(std::memory_order_relaxed);
    return (entry & tag_mask) == tag_large ? entry & payload_mask : 0;
}

bool large_alloc(uint64_t bytes, uint32_t *offset)
{
    uint32_t count, first;
    if (!pages_for(bytes, &count)) return false;
    if (!take_or_discard(count, &first, tag_large | count)) return false;
    *offset = first << page_shift;
    return true;
}

// Pages counted in `discarding`, no longer a block and not yet free (nobody
// else writes there): back to the system, then into the free map.
static void discard_and_give(uint32_t first, uint32_t count)
{
    pages_discard(allocated_chunk + ((size_t)first << page_shift), (size_t)count << page_shift);
    lock_guard guard(pages_lock);
    give_locked(first, count);
    discarding--;
}

bool large_free(uint32_t offset)
{
    uint32_t count;
    {
        lock_guard guard(pages_lock);
        count = large_pages_at(offset);
        if (!count) return false;
        page_map[offset >> page_shift].store(0, std::memory_order_relaxed);
        if (count < purge_pages) {
            give_locked(offset >> page_shift, count);
            return true;
        }
        if (count >= defer_pages) {
            if (!pending) pending = new std::vector<pending_run>;
            pending->push_back({offset >> page_shift, count});
            pending_pushes++;
            pending_bytes.fetch_add((uint64_t)count << page_shift, std::memory_order_relaxed);
            return true;
        }
        discarding++;
    }
    discard_and_give(offset >> page_shift, count);
    return true;
}

// Takes up to max_bytes (at least one system page) off the last pending
// run, cut on a system page so that each slice gives back whole pages.
static bool slice_locked(size_t max_bytes, pending_run *slice)
{
    if (!pending || pending->empty()) return false;
    pending_run &run = pending->back();
    uint64_t start = (uint64_t)run.first << page_shift, end = start + ((uint64_t)run.count << page_shift);
    uint64_t cut = end;
    if (max_bytes < end - start) {
        cut = (start + max_bytes) & ~(uint64_t)(sys_page - 1);
        if (cut <= start) cut = (start + sys_page) & ~(uint64_t)(sys_page - 1);
        if (cut > end) cut = end;
    }
    uint32_t pages = (uint32_t)((cut - start) >> page_shift);
    *slice = {run.first, pages};
    if (pages == run.count)
        pending->pop_back();
    else
        run = {run.first + pages, run.count - pages};
    pending_bytes.fetch_sub((uint64_t)pages << page_shift, std::memory_order_relaxed);
    discarding++;
    return true;
}

} // namespace qnl_alloc

using namespace qnl_alloc;

size_t qnl_alloc_discard_pending(size_t max_bytes)
{
    size_t done = 0;
    // Past the first slice, none that would go over max_bytes.
    while (done < max_bytes && (!done || max_bytes - done >= sys_page) && pending_bytes.load(std::memory_order_relaxed)) {
        pending_run slice;
        {
            lock_guard guard(pages_lock);
            if (!slice_locked(max_bytes - done, &slice)) break;
        }
        discard_and_give(slice.first, slice.count);
        done += (size_t)slice.count << page_shift;
    }
    return done;
}

size_t qnl_alloc_reuse_pending(size_t bytes)
{
    // Nothing goes back to the system: whole pages of the map will do.
    uint64_t want = ((uint64_t)bytes + page_bytes - 1) >> page_shift;
    const uint32_t pages = (uint32_t)std::min<uint64_t>(want ? want : 1, usable_pages);
    lock_guard guard(pages_lock);
    if (!pending) return 0;
    for (size_t i = 0; i < pending->size(); i++) {
        const pending_run r = (*pending)[i];
        const uint32_t end = r.first + r.count;
        // Free pages on either side count: hand-backs give a waiting block
        // back from its start, a slice at a time.
        uint32_t before = 0, after = 0;
        if (runs) {
            auto next = runs->by_start.lower_bound(r.first);
            if (next != runs->by_start.begin()) {
                auto prev = std::prev(next);
                if (prev->first + prev->second == r.first) before = prev->second;
            }
            if (next != runs->by_start.end() && next->first == end) after = next->second;
        }
        if (end == top_page) after = usable_pages - top_page;
        if ((uint64_t)before + r.count + after < pages) continue;
        // The part next to the free pages that the request needs; the rest
        // keeps waiting.
        uint32_t from = r.first, n = r.count;
        if ((uint64_t)before + r.count >= pages) {
            n = pages > before ? pages - before : 1;
            (*pending)[i] = {r.first + n, r.count - n};
        } else if ((uint64_t)r.count + after >= pages) {
            n = pages > after ? pages - after : 1;
            from = end - n;
            (*pending)[i] = {r.first, r.count - n};
        }
        if (n == r.count) pending->erase(pending->begin() + (ptrdiff_t)i);
        pending_bytes.fetch_sub((uint64_t)n << page_shift, std::memory_order_relaxed);
        give_locked(from, n);
        return (size_t)n << page_shift;
    }
    return 0;
}

size_t qnl_alloc_pending_bytes(void)
{
    return (size_t)pending_bytes.load(std::memory_order_relaxed);
}

size_t qnl_alloc_page_bytes(void)
{
    return sys_page;
}

namespace qnl_alloc
{

bool large_resize(uint32_t offset, uint64_t bytes)
{
    uint32_t want;
    if (!pages_for(bytes, &want)) return false;
    lock_guard guard(pages_lock);
    uint32_t count = large_pages_at(offset);
    if (!count) return false;
    uint32_t first = offset >> page_shift;
    if (want < count)
        give_locked(first + want, count - want);
    else if (want > count && !extend_locked(first, count, want - count))
        return false;
    page_map[first].store(tag_large | want, std::memory_order_release);
    return true;
}

uint32_t pages_top(void)
{
    lock_guard guard(pages_lock);
    return top_page;
}

void pages_reset(void)
{
    lock_guard guard(pages_lock);
    delete runs;
    runs = nullptr;
    // The range goes back to the system as a whole.
    delete pending;
    pending = nullptr;
    pending_bytes.store(0, std::memory_order_relaxed);
    discarding = 0;
    pending_pushes = 0;
    for (uint32_t i = 0; i < top_page; i++)
        page_map[i].store(0, std::memory_order_relaxed);
    top_page = first_usable_page;
}

} // namespace qnl_alloc
