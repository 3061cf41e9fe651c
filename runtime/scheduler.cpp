#include "runtime/scheduler.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "runtime/bgload.h"
#include "runtime/dcb.h"
#include "runtime/fixed.h"
#include "runtime/host_services.h"
#include "runtime/instances.h"
#include "runtime/instances_internal.h"
#include "runtime/opcodes.h"
#include "runtime/runtime_globals.h"
#include "runtime/string_table.h"
#include "runtime/sysprocs.h"
#include "runtime/vm.h"
#include "runtime/vm_depth.h"
#include "runtime/vm_ops.h"

namespace
{

constexpr int F_PERCENT = LOC_FRAME_PERCENT / 4, F_STATUS = LOC_STATUS / 4,
              F_SAVED_STATUS = LOC_SAVED_STATUS / 4, F_SAVED_PRIORITY = LOC_SAVED_PRIORITY / 4,
              F_PRIORITY = LOC_PRIORITY / 4;

// Dead (in its exit handler), killed or running.
QNL_INLINE bool runnable(int32_t status)
{
    return status == STATUS_DEAD || status == STATUS_KILLED || status == STATUS_RUNNING;
}

// The record and the first stack words of the instance at slot s, about to
// run (its stack lies at its slot: the record is not read for it).
QNL_INLINE void prefetch_record(const INSTANCE *i, uint32_t s)
{
    // A run reads the record's first two lines.
    const char *r = reinterpret_cast<const char *>(i);
    __builtin_prefetch(r, 1);
    __builtin_prefetch(r + 64, 1);
    __builtin_prefetch(slot_stack(s), 1);
}

// How far ahead of the walks the locals are fetched.
constexpr int LOCALS_AHEAD = 32;

// The hot record of slot s (it may straddle two lines), a step before the
// walk ahead reads it: following the links ahead then waits on no miss.
QNL_INLINE void prefetch_hot(uint32_t s)
{
    const char *h = reinterpret_cast<const char *>(&instance_hot[s]);
    __builtin_prefetch(h);
    __builtin_prefetch(h + sizeof(INSTANCE_HOT) - 1);
}

// A slot some steps ahead of a walk, for prefetching only: it may go stale
// when instances end (the table holds only slot numbers, so following it is
// safe), and it restarts from a slot the walk knows when it runs out.
QNL_INLINE uint32_t ahead_by_priority(uint32_t ahead, uint32_t known)
{
    if (ahead) return instance_hot[ahead].next_by_priority;
    ahead = known;
    for (int k = 2; k < LOCALS_AHEAD && ahead; k++)
        ahead = instance_hot[ahead].next_by_priority;
    return ahead;
}

// The k of a process that rests at the JUMP back to its "PUSH k; FRAME"
// (k > 0), with k already in the stack word the push writes, its first
// FRAME passed and no caller to release: its next run would only take the
// jump as a loop's turn and add k to its frame percentage. 0 otherwise.
int32_t idle_frame_step(const INSTANCE *i)
{
    const uint32_t *const ip = i->codeptr, *const code = i->code;
    const PROCDEF *const p = i->proc;
    if (!ip || !code || !p || !p->threaded || i->called_by || i->first_run) return 0;
    // A JUMP has its operand inside the code, and its target is an
    // instruction start: the three words before it are inside too.
    if (ip[0] != QNL_OP_JUMP) return 0;
    const uint32_t *const to = code + ip[1];
    if (to + 3 != ip || to[0] != QNL_OP_PUSH || to[2] != QNL_OP_FRAME) return 0;
    const int32_t k = (int32_t)to[1];
    const int32_t *const sp = i->stack_ptr, *const lo = i->stack + 1;
    if (k <= 0 || sp < lo || sp >= lo + VM_STACK_ROOM || *sp != k) return 0;
    return k;
}

// Whether a parked process's run is only its loop: nothing traces, holds,
// hooks runs or ends them. run_pass then steps it without the interpreter,
// so whatever the interpreter does at every run's start or end besides the
// loop (a trace, a breakpoint, the instance-execution hooks, the exit
// request) is named here: a new per-run hook or side effect of instance_go
// must be added to this test, or the parked processes skip it. The
// process-execution hooks are called before the test, for parked runs too.
QNL_INLINE bool quiet_runs(void)
{
    return debug <= 0 && !debugger_breakpoints && !must_exit && !instance_pre_execute_hook_list.count &&
           !instance_pos_execute_hook_list.count;
}

// A pass that runs nothing closes the frame, and nothing changes while it
// goes: so a pass closes each process it passes over for as long as it has
// run nothing. Before it runs one after all it takes those closes back (the
// saved statuses kept in the order it closed them); a process whose
// priority changed leaves the whole close to instance_frame_close. The runs
// of parked processes change nothing but their own frame percentages (the
// process-execution hooks look only at their own instance): a pass of them
// alone goes on closing, each parked one after its run, and when all are
// done for the frame it has done the next pass's close.
//
// So while a pass is closing, nothing but the parked runs may change a
// process's status, priority or frame percentage, nor read a closed one's
// saved status: the process-execution hooks look at their own instance
// alone, and anything new that runs in the pass before a process's run and
// could change another process (or the frame's close) must take the closes
// back first (take_back_closes, closing false), as an interpreted run does.
// Each slot is closed at most once a pass (the walk meets each once), so
// the table holds them all.
uint32_t closed_slots[INSTANCE_SLOTS];
int32_t closed_saved_status[INSTANCE_SLOTS];
uint32_t closed_count;
bool pass_closed_frame;

QNL_INLINE int32_t frame_percent_after(int32_t status, int32_t percent)
{
    return runnable(status) ? (int32_t)((uint32_t)percent - 100u) : percent;
}

// A local given a value: written only when it changes, so that the line of
// a process whose close changes nothing stays clean.
QNL_INLINE void set_local(int32_t *l, int k, int32_t v)
{
    if (l[k] != v) l[k] = v;
}

// Closes the process at slot s, its frame percentage percent (what its
// local holds, or what a run would have left there), false when its
// priority changed.
QNL_INLINE bool close_in_pass(uint32_t s, int32_t percent)
{
    const INSTANCE_HOT &h = instance_hot[s];
    int32_t *l = h.locals;
    if (l[F_PRIORITY] != h.last_priority) return false;
    closed_slots[closed_count] = s;
    closed_saved_status[closed_count++] = l[F_SAVED_STATUS];
    const int32_t status = l[F_STATUS];
    set_local(l, F_SAVED_STATUS, status);
    set_local(l, F_PERCENT, frame_percent_after(status, percent));
    return true;
}

void take_back_closes(void)
{
    for (uint32_t k = closed_count; k--;) {
        int32_t *l = instance_hot[closed_slots[k]].locals;
        if (runnable(l[F_STATUS])) l[F_PERCENT] = (int32_t)((uint32_t)l[F_PERCENT] + 100u);
        l[F_SAVED_STATUS] = closed_saved_status[k];
    }
    closed_count = 0;
}

// One pass over the processes; true when it ran any. The walk reads the hot
// records and the locals; an instance's record is read when it runs, unless
// it is parked. Ahead of the walk (within a bucket) the locals are fetched
// some instances ahead, and the record of the second next one when it is
// going to run in the interpreter.
bool run_pass(void)
{
    bool ran = false, closing = true;
    closed_count = 0;
    instance_reset_iterator_by_priority();
    uint32_t ahead = 0;
    while (const uint32_t s = iterator_by_priority) {
        iterator_by_priority = instance_walk_after(s);
        // Slot 0 (the end) links to nothing.
        if (const uint32_t n2 = instance_hot[iterator_by_priority].next_by_priority) {
            const INSTANCE_HOT &h2 = instance_hot[n2];
            // The locals of the slot whose hot record was fetched a step ago.
            if (ahead) __builtin_prefetch(instance_hot[ahead].locals + F_PERCENT);
            ahead = ahead_by_priority(ahead, n2);
            if (ahead) prefetch_hot(ahead);
            if (!h2.parked && h2.locals[F_PERCENT] <= 99) prefetch_record(h2.instance, n2);
        }
        const int32_t *l = instance_hot[s].locals;
        const int32_t status = l[F_STATUS];
        if (l[F_PERCENT] > 99 || !runnable(status)) {
            if (closing && !close_in_pass(s, l[F_PERCENT])) {
                take_back_closes();
                closing = false;
            }
            continue;
        }
        INSTANCE_HOT &h = instance_hot[s];
        INSTANCE *i = h.instance;
        if (closing && !h.parked) {
            take_back_closes();
            closing = false;
        }
        instance_running_slot = s;
        if (status == STATUS_RUNNING) hook_list_call(process_exec_hook_list, i);
        int32_t *const lw = h.locals;
        ran = true;
        if (h.parked && quiet_runs() && lw[F_STATUS] == STATUS_RUNNING) {
            if (__builtin_expect(vm_slice_left > 1, 1)) {
                // The run: the jump back, PUSH k and FRAME k, which writes
                // into the stack the k that is there already.
                vm_slice_left--;
                trace_sentence = -1;
                const int32_t after = vm_add(lw[F_PERCENT], h.parked);
                instance_running_slot = 0;
                // Run and closed at once: nothing looks at the percentage
                // between.
                if (closing && after > 99 && close_in_pass(s, after)) continue;
                lw[F_PERCENT] = after;
            } else {
                // The jump ends the time slice: the interpreter runs it (the
                // host's turn looks at no process).
                instance_go(i, reinterpret_cast<uint8_t *>(lw));
                instance_running_slot = 0;
                assert(!instance_unfiled_count);
                const bool live = h.instance == i && record_live(i);
                h.parked = live ? idle_frame_step(i) : 0;
                if (closing && (must_exit || !live)) {
                    take_back_closes();
                    closing = false;
                }
                if (must_exit) break;
            }
            instance_running_slot = 0;
            // No script ran: done for this frame, it is closed as the next
            // pass would close it (when that pass runs nothing).
            if (closing && (!h.parked || lw[F_PERCENT] <= 99 || !close_in_pass(s, lw[F_PERCENT]))) {
                take_back_closes();
                closing = false;
            }
            continue;
        }
        if (closing) {
            take_back_closes();
            closing = false;
        }
        instance_go(i, reinterpret_cast<uint8_t *>(h.locals));
        // Its record at the slot still, and not ended: the same process.
        if (h.instance == i && record_live(i)) h.parked = idle_frame_step(i);
        instance_running_slot = 0;
        // A run hands back with every instance filed.
        assert(!instance_unfiled_count);
        if (must_exit) break;
    }
    // Background loads are installed between passes: with any under way the
    // next pass runs after all.
    if (closing && ran && bgload_pending()) {
        take_back_closes();
        closing = false;
    }
    pass_closed_frame = closing;
    return ran;
}

// Whether any process can still run.
bool any_runnable(void)
{
    for (uint32_t s = first_instance ? first_instance->slot : 0; s; s = instance_hot[s].next)
        if (runnable(instance_hot[s].locals[F_STATUS])) return true;
    return false;
}

} // namespace

void instance_frame_close(void)
{
    const uint32_t first = first_instance ? first_instance->slot : 0;
    uint32_t ahead = first;
    for (int k = 0; k < LOCALS_AHEAD && ahead; k++)
        ahead = instance_hot[ahead].next;
    for (uint32_t s = first; s;) {
        const INSTANCE_HOT &h = instance_hot[s];
        const uint32_t n = h.next;
        if (ahead) {
            const INSTANCE_HOT &a = instance_hot[ahead];
            __builtin_prefetch(a.locals + F_PERCENT, 1);
            if ((ahead = a.next)) prefetch_hot(ahead);
        }
        int32_t *l = h.locals;
        const int32_t status = l[F_STATUS];
        l[F_SAVED_STATUS] = status;
        l[F_PERCENT] = frame_percent_after(status, l[F_PERCENT]);
        if (l[F_PRIORITY] != h.last_priority) {
            instance_dirty(h.instance);
            l[F_SAVED_PRIORITY] = l[F_PRIORITY];
        }
        s = n;
    }
}

int32_t instance_go_all(void)
{
    must_exit = 0;
    vm_forget_stack();
    while (first_instance) {
        frame_completed = 0;
        // Background loads are installed between passes (a process may wait
        // for one with FRAME 0) and at the frame's close.
        while (run_pass()) {
            if (must_exit) return exit_value;
            bgload_install_ready();
            // A pass of parked runs alone that closed every process.
            if (pass_closed_frame) break;
        }
        if (must_exit) return exit_value;
        frame_completed = 1;
        if (!pass_closed_frame) instance_frame_close();
        bgload_install_ready();
        if (!first_instance) break;
        // Without hooks nothing could ever wake a process again.
        if (handler_hook_list.count == 0 && !any_runnable()) break;
        handler_hooks_call();
        if (vm_frame_end_hook) vm_frame_end_hook();
        // Also when every process sleeps, is frozen or waits.
        if (must_exit) return exit_value;
    }
    return exit_value;
}

void qnlrtm_entry(int argc, char *argv[])
{
    // Only the words the global area holds (the loader asks for all of them).
    uint32_t words = globaldata ? (dcb.data.SGlobal + 4) / 4 : 0;
    int32_t *g = (int32_t *)globaldata;
    if (words > GLOBAL_ARGC) g[GLOBAL_ARGC] = argc;
    for (int i = 0; i < argc && i < GLOBAL_ARGV_MAX && (uint32_t)(GLOBAL_ARGV + i) < words; i++) {
        int id = string_new(argv[i] ? argv[i] : "");
        string_use(id);
        g[GLOBAL_ARGV + i] = id;
    }
    const char *os = getenv("OS_ID");
    if (words > GLOBAL_OS_ID) g[GLOBAL_OS_ID] = os ? (int32_t)atol(os) : 1;
    init_cos_tables();
}

void qnlrtm_exit(int value)
{
    (void)value;
    host_services.request_exit();
    sysproc_finalize();
}
