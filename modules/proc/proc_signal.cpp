// SIGNAL and SIGNAL_ACTION: the four signals to one process, a process and
// its descendants, a process type or every other process, and the bits that
// let a process ignore them.
#include <cstdlib>

#include "modules/proc/proc_internal.h"
#include "runtime/instances_internal.h"
#include "runtime/work.h"

namespace
{

enum { SIG_KILL, SIG_WAKEUP, SIG_SLEEP, SIG_FREEZE };
constexpr int32_t FORCED = 50, TREE = 100, TREE_LAST = 153;

// What a signal number does: the status it gives (kill, wake up, sleep or
// freeze), the ignore bit it tests (0: none) and whether it goes on to the
// descendants. known is false for numbers outside the table.
struct signal_kind {
    bool known;
    int32_t action;
    int32_t ignore_bit;
    bool tree;
};

signal_kind classify(int32_t signal)
{
    int32_t base = signal >= TREE ? signal - TREE : signal;
    bool tree = signal >= TREE;
    bool forced = base >= FORCED;
    if (forced) base -= FORCED;
    if (signal < 0 || signal > TREE_LAST || base < SIG_KILL || base > SIG_FREEZE) return {false, 0, 0, false};
    int32_t bit = forced ? 0 : (tree ? 0x100 : 0x001) << base;
    return {true, base, bit, tree};
}

// Ignore bits read by deliver so far.
uint32_t action_reads = 0;

// The status change of one process, when it is alive and obeys. A signal
// that would leave the status as it is changes nothing either way, so its
// ignore bits are not read.
void deliver(INSTANCE *i, const signal_kind &k)
{
    int32_t &status = instance_local(i, LOC_STATUS);
    const int32_t was = status;
    if (!(was & ~(STATUS_WAITING_MASK | STATUS_KILLED))) return;
    const int32_t now =
        k.action == SIG_KILL && !k.tree ? STATUS_KILLED : (was & STATUS_WAITING_MASK) + STATUS_KILLED + k.action;
    if (now == was) return;
    if (k.ignore_bit) {
        action_reads++;
        if (proc_signal_action(i) & k.ignore_bit) return;
    }
    status = now;
}

// Work space of a tree delivery. son and bigbro are script locals, so a
// script can tie a family into a loop: every process is taken at most once
// per delivery, which bounds the walk by the number of processes.
struct tree_walk {
    struct slot {
        INSTANCE *taken;
        uint32_t walk; // the walk that took it; slots of earlier walks are free
    };
    INSTANCE **pending = nullptr; // one entry per process
    slot *seen = nullptr;         // open addressing, at least twice as many slots
    size_t mask = 0;
    uint32_t current = 0;
    bool ready = false;

    ~tree_walk()
    {
        free(pending);
        free(seen);
    }
    bool prepare()
    {
        if (ready) return pending && seen;
        ready = true;
        size_t count = 0;
        for (INSTANCE *i = first_instance; i; i = instance_next(i))
            count++;
        size_t slots = 16;
        while (slots < 2 * count)
            slots *= 2;
        mask = slots - 1;
        pending = (INSTANCE **)malloc((count + 1) * sizeof *pending);
        seen = (slot *)calloc(slots, sizeof *seen);
        return pending && seen;
    }
    void start() { current++; }
    // True the first time a process is taken in this walk.
    bool take(INSTANCE *i)
    {
        size_t h = ((uintptr_t)i >> 4) * 0x9E3779B97F4A7C15u >> 16 & mask;
        for (; seen[h].walk == current; h = (h + 1) & mask)
            if (seen[h].taken == i) return false;
        seen[h] = slot{i, current};
        return true;
    }
};

// A signal to one process and, for the tree forms, to its descendants (also
// when the process itself is not alive). Each process it passes counts: a
// signal to a type walks a family once per member of the type. WORK_STOPPED
// when the call is stopped, WORK_LOOKED when the frontend may have had its
// turn meanwhile.
WORK_RESULT signal_process(INSTANCE *target, const signal_kind &k, tree_walk &walk)
{
    deliver(target, k);
    WORK_RESULT r = work_step();
    if (r == WORK_STOPPED || !k.tree || !walk.prepare()) return r;
    walk.start();
    walk.take(target);
    size_t count = 0;
    for (INSTANCE *i = target;;) {
        for (INSTANCE *son = instance_getson(i); son && walk.take(son); son = instance_getbigbro(son))
            walk.pending[count++] = son;
        if (!count) break;
        i = walk.pending[--count];
        deliver(i, k);
        const WORK_RESULT step = work_step();
        if (step == WORK_STOPPED) return step;
        if (step == WORK_LOOKED) r = step;
    }
    return r;
}

// The ignore bit a signal selects in SIGNAL_ACTION; 0 for none.
int32_t action_bit(int32_t signal)
{
    if (signal >= SIG_KILL && signal <= SIG_FREEZE) return 1 << signal;
    if (signal >= TREE + SIG_KILL && signal <= TREE + SIG_FREEZE) return 0x100 << (signal - TREE);
    return 0;
}

void set_action(INSTANCE *i, int32_t bit, int32_t action)
{
    int32_t *bits = proc_local(i, PL_SIGNAL_ACTION);
    if (!bits || !bit) return;
    if (action == 0) *bits &= ~bit;
    if (action == 1) *bits |= bit;
}

// Slots below the one signalled whose records and hot records, and whose
// status words, are fetched ahead.
constexpr uint32_t RECORDS_AHEAD = 64, STATUS_AHEAD = 16;

} // namespace

int32_t proc_signal(INSTANCE *my, int32_t target, int32_t signal)
{
    tree_walk walk;
    if (target == 0) {
        // Only the tree forms turn into plain ones; other numbers stay as
        // they are and so change nothing.
        if (signal >= TREE && signal <= TREE_LAST) signal -= TREE;
        signal_kind k = classify(signal);
        if (!k.known) return 0;
        for (INSTANCE *i = first_instance; i; i = instance_next(i))
            if (i != my && proc_alive(i) && signal_process(i, k, walk) == WORK_STOPPED) break;
        return 0;
    }
    signal_kind k = classify(signal);
    if (target >= PROC_FIRST_ID) {
        INSTANCE *i = instance_get(target);
        if (i && k.known) signal_process(i, k, walk);
        return 1;
    }
    if (!k.known) return 0;
    // The type's chain, walked here: the next one is taken before the signal,
    // and looked at again only when the frontend may have had its turn. A
    // long chain's records, hot records and locals lie far apart, and most
    // often each one's slot is the one below the slot before it (the chain is
    // newest first): the slots further down are fetched ahead, and a wrong
    // guess costs only the fetch. Their ignore bits are fetched too while the
    // signal reads them (it changes the status), most often alike all along.
    const VAR_FIXUP &action = proc_locals_fixup[PL_SIGNAL_ACTION];
    const int action_at = k.ignore_bit && fixup_resolved(action) ? (int)(uintptr_t)action.data : -1;
    bool fetch_action = false;
    INSTANCE *i = instance_of_type_from(hashed_by_type[target & 0xFFFF], target);
    while (i) {
        instance_prefetch_slot(i->slot - RECORDS_AHEAD);
        instance_prefetch_local(i->slot - STATUS_AHEAD, LOC_STATUS);
        if (fetch_action) instance_prefetch_local(i->slot - STATUS_AHEAD, action_at);
        INSTANCE *next = instance_of_type_from(i->next_by_type, target);
        const uint32_t reads = action_reads;
        const WORK_RESULT r = signal_process(i, k, walk);
        fetch_action = action_at >= 0 && action_reads != reads;
        if (r == WORK_STOPPED) break;
        if (r == WORK_LOOKED && next && (!instance_exists(next) || next->list_type != target)) break;
        i = next;
    }
    return 0;
}

int32_t proc_signal_action_self(INSTANCE *my, int32_t signal, int32_t action)
{
    if (my) set_action(my, action_bit(signal), action);
    return 1;
}

int32_t proc_signal_action_of(INSTANCE *my, int32_t target, int32_t signal, int32_t action)
{
    int32_t bit = action_bit(signal);
    if (target >= PROC_FIRST_ID) {
        if (INSTANCE *i = instance_get(target)) set_action(i, bit, action);
        return 1;
    }
    if (target == 0) {
        for (INSTANCE *i = first_instance; i; i = instance_next(i))
            set_action(i, bit, action);
        return 0;
    }
    INSTANCE *cursor = nullptr;
    while (INSTANCE *i = instance_get_by_type(target, &cursor))
        set_action(i, bit, action);
    return 0;
}
