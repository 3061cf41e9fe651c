// The interpreter loop: threaded dispatch over the handler table.
//
// The loader guarantees that positions inside the code are instruction
// starts, operands lie inside the code, the code ends with END and direct
// loads stay inside their areas. Everything else that comes from the
// program is checked here: stack bounds, script pointers, remote ids,
// procedure and system-function numbers, positions popped from the stack.
//
// Stack bounds: a procedure whose depths the loader proved (vm_depth.h)
// runs its handlers' entries without the stack check wherever `check` finds
// the process at the proven depth of its position; every other way into
// code (a clone, an exit handler, a local return) goes through `check` or
// stays with the checked handlers.
//
// The checks "before each instruction" (exit request, killed or waiting
// status, console hold, trace) run at `check`: at the start of a run, after
// every instruction that calls out of the interpreter (system functions,
// calls, hooks) and after stores that changed the status; in trace mode
// before every instruction. Nothing else can change what they test.
#include "runtime/vm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/alloc.h"
#include "runtime/dcb.h"
#include "runtime/instances.h"
#include "runtime/instances_internal.h"
#include "runtime/runtime_globals.h"
#include "runtime/string_table.h"
#include "runtime/sysprocs.h"
#include "runtime/vm_depth.h"
#include "runtime/vm_dispatch.h"
#include "runtime/vm_fuse.h"
#include "runtime/vm_ops.h"
#include "runtime/vm_weight.h"

#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)

// Checked script pointer to len bytes of the allocator's range, its base and
// size at hand.
static inline uint8_t *vm_ptr_in(INSTANCE *my, uint8_t *base, uint64_t size, int32_t sp, size_t len)
{
    uint8_t *p = qnl_sp_to_ptr_in(base, size, (uint32_t)sp, len);
    if (unlikely(!p)) vm_fatal(my, "Invalid pointer 0x%08X\n", (uint32_t)sp);
    return p;
}
static inline uint8_t *vm_ptr(INSTANCE *my, int32_t sp, size_t len)
{
    return vm_ptr_in(my, allocated_chunk, reseved_address_space, sp, len);
}

static inline INSTANCE *vm_remote(INSTANCE *my, int32_t id)
{
    INSTANCE *r = instance_get(id);
    if (unlikely(!r)) vm_fatal(my, "Process %d not active\n", id);
    return r;
}

static inline int32_t vm_use(int id)
{
    string_use(id);
    return id;
}

static inline int32_t vm_string_add(int32_t a, int32_t b)
{
    int32_t r = vm_use(string_add(a, b));
    string_discard(a);
    string_discard(b);
    return r;
}

static int32_t vm_a2str(INSTANCE *my, int32_t sp)
{
    const char *p = (const char *)vm_ptr(my, sp, 1);
    size_t room = (size_t)(reseved_address_space - ((uint32_t)sp - 1));
    size_t len = strnlen(p, room);
    return vm_use(string_newa(p, (unsigned)len));
}

static int32_t vm_chr2str(int32_t c)
{
    char b[2] = {(char)c, 0};
    return vm_use(string_new(b));
}

// Conversions that consume a string.
static int32_t vm_str2int(int32_t s)
{
    int32_t v = (int32_t)strtol(string_get(s), nullptr, 10);
    string_discard(s);
    return v;
}
static int32_t vm_str2float(int32_t s)
{
    int32_t v = vm_w((float)atof(string_get(s)));
    string_discard(s);
    return v;
}
static int32_t vm_str2chr(int32_t s)
{
    int32_t v = (int8_t)string_get(s)[0];
    string_discard(s);
    return v;
}

// STR2A: at most n characters and a NUL at p + n.
static void vm_str2a(INSTANCE *my, int32_t dst, int32_t s, uint32_t n)
{
    char *p = (char *)vm_ptr(my, dst, (size_t)n + 1);
    const char *t = string_get(s);
    size_t len = strnlen(t, n);
    memcpy(p, t, len);
    p[len] = 0;
    p[n] = 0;
}

// STRACAT: the result holds at most n - 1 characters; a NUL at p + n - 1.
static void vm_stracat(INSTANCE *my, int32_t dst, int32_t s, uint32_t n)
{
    if (!n) return;
    char *p = (char *)vm_ptr(my, dst, n);
    size_t cur = strnlen(p, n);
    if (cur < n - 1) {
        const char *t = string_get(s);
        size_t add = strnlen(t, n - 1 - cur);
        memcpy(p + cur, t, add);
        p[cur + add] = 0;
    }
    p[n - 1] = 0;
}

static inline void set_return_bit(INSTANCE *inst, bool call)
{
    if (call)
        inst->stack[0] |= STACK_RETURN_VALUE;
    else
        inst->stack[0] &= ~STACK_RETURN_VALUE;
}

// The rest of vm_call when the callee's block is not the first kept one: it
// stays, or it ended and another block was kept after it. inst's status
// local is status, its stack top sp (the result's word, for a call).
static __attribute__((noinline)) int vm_call_after(INSTANCE *inst, int32_t &status, INSTANCE *callee,
                                                   int32_t callee_id, int32_t *sp, int32_t result, bool call)
{
    // Filed under its id (one lookup) and still naming it: a callee whose
    // run is over has ended or was filed with every waiting one.
    bool alive = instance_get_filed(callee_id) == callee && instance_local(callee, LOC_ID) == callee_id;
    // Its first run goes on later, if at all, without this call.
    if (alive && callee->first_run == FIRST_RUN_CALLED) callee->first_run = 1;
    int32_t base = status & ~STATUS_WAITING_MASK;
    if (alive && ((status & STATUS_WAITING_MASK) || base == STATUS_SLEEPING || base == STATUS_FROZEN)) {
        callee->called_by = inst;
        set_return_bit(inst, call);
        return VM_SUSPEND;
    }
    if (!alive && call && (status & STATUS_WAITING_MASK)) sp[-1] = result;
    status &= ~STATUS_WAITING_MASK;
    if (alive) callee->called_by = nullptr;
    return VM_CONTINUE;
}

// CALL (call true) or PROCESS at ip, the caller's locals at loc and stack at
// sp (its new top goes to inst->stack_ptr): VM_SUSPEND when the caller must
// give up the processor (its codeptr then points after the instruction),
// VM_RUNNING when it goes on running, else VM_CONTINUE. Inline in the
// handler. At a proven depth the stack holds the parameters and has room
// for the result (vm_depth.h): no stack checks.
static inline __attribute__((always_inline)) int vm_call(INSTANCE *inst, uint8_t *loc, const uint32_t *ip,
                                                         int32_t *sp, bool call, bool proven)
{
    int32_t &status = area_local(loc, LOC_STATUS);
    // A proven position calls a procedure of the program (vm_depth.cpp).
    PROCDEF *proc = proven ? &procs[ip[1]] : procdef_get((int32_t)ip[1]);
    if (!proven && !proc) vm_fatal(inst, "Unknown process\n");
    // Each CALL or PROCESS runs the callee on this stack until its first FRAME.
    char probe; // an address of this frame
    const uintptr_t here = (uintptr_t)&probe;
    if (unlikely(here < vm_stack_floor || here > vm_stack_ceiling)) vm_check_stack(inst, here);

    // Each process made counts its work before it is made, so that a
    // recursion of calls counts on its way down.
    if (unlikely(--vm_processes_left < 0)) {
        inst->stack_ptr = sp;
        inst->codeptr = (uint32_t *)ip;
        vm_processes_end();
    }

    int32_t *const lo = inst->stack + 1;
    const int32_t n = proc->params;
    if (!proven) {
        if (sp - lo < n) vm_stack_fault(inst, sp - n);
        if (call && n == 0 && sp >= inst->stack + STACK_WORDS) vm_stack_fault(inst, sp + 1);
    }

    sp -= n;
    uint8_t *callee_loc;
    INSTANCE *callee = instance_new_inline(proc, inst, loc, callee_loc);
    if (!callee) {
        // No process could be made: the call yields 0.
        if (call) *sp++ = 0;
        inst->stack_ptr = sp;
        return VM_CONTINUE;
    }
    // Parameters into the private area, first argument first, as far as it
    // has room; word by word: most calls pass one or a few (a library call
    // costs more).
    const int32_t copied = proc->param_words;
    uint8_t *const params = callee->pridata;
    if (likely(copied == 1)) {
        memcpy(params, sp, 4);
    } else {
        for (int32_t k = 0; k < copied; k++)
            memcpy(params + 4 * k, sp + k, 4);
    }

    status |= STATUS_WAITING_MASK;
    callee->called_by = inst;

    set_return_bit(inst, call);
    if (call) *sp++ = 0; // the callee's result goes here
    inst->stack_ptr = sp;
    inst->codeptr = (uint32_t *)ip + 2;

    const int32_t callee_id = callee->list_id;
    // Its first_run is FIRST_RUN_CALLED (start_instance): at its end in this
    // run it leaves the result to this call.
    const int32_t result = instance_go(callee, callee_loc);
    // Most often it ended, and its block is the first kept one (compared,
    // not read). A callee that ends in this run leaves its result to this
    // call: still waiting, the caller takes it as the release would.
    if (likely(reinterpret_cast<INSTANCE *>(instance_spare_blocks) == callee)) {
        const int32_t st = status;
        if (call && (st & STATUS_WAITING_MASK)) sp[-1] = result;
        const int32_t now = st & ~STATUS_WAITING_MASK;
        status = now;
        return now == STATUS_RUNNING ? VM_RUNNING : VM_CONTINUE;
    }
    return vm_call_after(inst, status, callee, callee_id, sp, result, call);
}

// A pass through a procedure of long passes counts its weight as processes
// made do.
static __attribute__((noinline, cold)) void vm_count_pass(const PROCDEF *proc)
{
    if ((vm_processes_left -= proc->weight) < 0) vm_processes_end();
}

// vm_call while the debugger steps: stepping waits while the callee runs.
static __attribute__((noinline)) int vm_call_stepping(INSTANCE *inst, uint8_t *loc, const uint32_t *ip,
                                                      int32_t *sp, bool call, bool proven)
{
    debugger_step = 0;
    const int r = vm_call(inst, loc, ip, sp, call, proven);
    debugger_step = 1;
    return r;
}

// clang-format off
// Families of handlers: DEF(label, type, extra) for each variant, in the
// order of vm_dispatch.h.
#define DEF_W6(DEF, n, x) DEF(n##_32, int32_t, x) DEF(n##_s16, int16_t, x) DEF(n##_u16, uint16_t, x) \
    DEF(n##_s8, int8_t, x) DEF(n##_u8, uint8_t, x)
#define DEF_LOADS(DEF, n, x) DEF_W6(DEF, n, x) DEF(n##_str, vm_string, x)
#define DEF_STEPS(DEF, n, x) DEF_W6(DEF, n, x) DEF(n##_f, float, x)
#define DEF_W3(DEF, n, x) DEF(n##_32, int32_t, x) DEF(n##_16, int16_t, x) DEF(n##_8, uint8_t, x)
#define DEF_SH6(DEF, n, x) DEF(n##_s32, int32_t, x) DEF(n##_u32, uint32_t, x) DEF(n##_s16, int16_t, x) \
    DEF(n##_u16, uint16_t, x) DEF(n##_s8, int8_t, x) DEF(n##_u8, uint8_t, x)
#define DEF_CMP4(DEF, n, x) DEF(n##_s, int32_t, x) DEF(n##_u, uint32_t, x) DEF(n##_f, float, x) \
    DEF(n##_str, vm_string, x)
// clang-format on

// The handlers' labels (H_COUNT of them, and the trace entry after them,
// then the handlers without stack checks and the two pass starts), set by
// the first instance_go.
static constexpr size_t VM_LABEL_COUNT = 2 * H_COUNT + 3;
static constexpr size_t VM_LABEL_WEIGH = 2 * H_COUNT + 1;
static const void *const *vm_labels;

bool vm_prepare_code(PROCDEF *proc, const PROCDEF *procs, int32_t proc_count, const int32_t *sysproc_params)
{
    if (!proc->code) return true;
    if (!vm_labels) instance_go(nullptr, nullptr);
    uint32_t words = (uint32_t)proc->code_size / 4;
    size_t n = (size_t)words + 1;
    // Outside the script range, like the code.
    uint16_t *handlers = (uint16_t *)malloc(n * sizeof *handlers);
    int16_t *depths = (int16_t *)dcb_host_alloc(n * sizeof *depths);
    if (!handlers || !depths) {
        free(handlers);
        dcb_host_free(depths);
        return false;
    }
    const vm_callee_params callees = {procs, proc_count, sysproc_params};
    int32_t greatest = vm_stack_depths(proc->code, words, proc->starts, (uint32_t)proc->exitcode, callees, depths);
    if (greatest < 0) {
        dcb_host_free(depths);
        depths = nullptr;
    }
    const void **threaded = (const void **)dcb_host_alloc((depths ? 3 : 2) * n * sizeof *threaded);
    if (!threaded) {
        free(handlers);
        dcb_host_free(depths);
        return false;
    }
    vm_fuse_code(proc->code, words, proc->starts, (uint32_t)proc->private_size, handlers);
    for (size_t i = 0; i < n; i++) {
        threaded[i] = vm_labels[handlers[i]];
        threaded[n + i] = vm_labels[H_COUNT];
        if (depths) threaded[2 * n + i] = vm_labels[H_COUNT + 1 + handlers[i]];
    }
    const int32_t weight = vm_weight_of(vm_longest_pass(proc->code, words, proc->starts));
    if (weight > 1) {
        // Each pass start counts, then goes on with its handler, kept.
        uint8_t *marks = (uint8_t *)calloc(n, 1);
        if (!marks) {
            free(handlers);
            dcb_host_free(threaded);
            dcb_host_free(depths);
            return false;
        }
        vm_pass_starts(proc->code, words, (uint32_t)proc->exitcode, marks);
        for (size_t i = 0; i < n; i++) {
            if (!marks[i]) continue;
            threaded[i] = vm_labels[VM_LABEL_WEIGH];
            if (depths) threaded[2 * n + i] = vm_labels[VM_LABEL_WEIGH + 1];
        }
        free(marks);
    } else {
        free(handlers);
        handlers = nullptr;
    }
    vm_release_code(proc);
    proc->weight = weight;
    proc->handlers = handlers;
    proc->resumed = weight > 1 ? nullptr : threaded;
    proc->threaded = threaded;
    proc->traced = threaded + n;
    proc->unchecked = depths ? threaded + 2 * n : nullptr;
    proc->entry = depths ? proc->unchecked : threaded;
    proc->depths = depths;
    proc->max_depth = greatest;
    return true;
}

void vm_release_code(PROCDEF *proc)
{
    dcb_host_free(proc->threaded);
    dcb_host_free(proc->depths);
    free(proc->handlers);
    proc->handlers = nullptr;
    proc->threaded = proc->traced = proc->unchecked = proc->entry = proc->resumed = nullptr;
    proc->depths = nullptr;
    proc->max_depth = -1;
}

int32_t instance_go(INSTANCE *inst, uint8_t *const loc)
{
    static const void *dispatch[QNL_CODE_MAX + 1];
    // Without an instance: the tables (vm_prepare_code asks first).
    if (unlikely(!inst)) {
#define VM_LABEL(n, ...) &&op_##n,
#define VM_LABEL_NC(n, ...) &&op_##n##_nc,
        // The handlers, the trace entry, each handler's entry without its
        // stack check, then the counting starts of passes (both kinds).
        static const void *const labels[VM_LABEL_COUNT] = {VM_HANDLERS(VM_LABEL) && op_trace,
                                                          VM_HANDLERS(VM_LABEL_NC) && op_weigh, &&op_weigh_nc};
#undef VM_LABEL_NC
#undef VM_LABEL
        for (uint32_t c = 0; c <= QNL_CODE_MAX; c++)
            dispatch[c] = labels[vm_handler_table[c]];
        vm_labels = labels;
        return 0;
    }

    assert(loc == instance_locdata(inst));
    uint32_t *const code = inst->code;
    uint8_t *const pri = inst->pridata;
    // The status local, addressed from loc where it is used.
#define STATUS (*(int32_t *)(loc + LOC_STATUS))
    int32_t *const lo = inst->stack + 1;
    // The stack's end is lo + VM_STACK_ROOM.
    // The process's id, read when it is needed (the value it hands back).
#define MY_ID (*(const int32_t *)(loc + LOC_ID))
    // Every position ip takes is an instruction start of this code (or its
    // closing END): proc's threaded code has a handler for each. Its tables
    // are read where they are needed, not kept across the run.
    const PROCDEF *const proc = inst->proc;
    const void *const *th = nullptr;
    uint32_t *ip;
    int32_t *sp;
    uint32_t w;
    int32_t result;
    INSTANCE *father; // of a run that ends

// The handlers for position ip at depth sp: a proven procedure's without
// stack checks where the depth is the proven one.
#define VM_TABLE() (proc->depths && sp - lo == proc->depths[ip - code] ? proc->unchecked : proc->threaded)
    // Most runs start running, untraced, with no hook and no breakpoint:
    // straight to the first handler.
    if (likely(debug <= 0 && !instance_pre_execute_hook_list.count && !debugger_breakpoints && !must_exit &&
               STATUS == STATUS_RUNNING)) {
        ip = inst->codeptr;
        sp = inst->stack_ptr;
        trace_sentence = -1;
        // From the start of its code (a record with code has a procedure
        // with threaded code): the proven depth there is 0.
        if (likely(ip == code) && likely(sp == lo) && likely(ip != nullptr)) {
            th = proc->entry;
            goto *th[0];
        }
        // A procedure of long passes resumes the slow way, counting.
        if (likely(ip && proc && proc->resumed)) {
            th = VM_TABLE();
            goto *th[ip - code];
        }
    }
    if (debug > 0) vm_trace_enter(inst);
    if (instance_pre_execute_hook_list.count) hook_list_call(instance_pre_execute_hook_list, inst);
    if (debugger_breakpoints && (inst->breakpoint || (proc && proc->breakpoint))) {
        debugger_show_console = 1;
        debugger_trace = 1;
    }
    ip = inst->codeptr;
    sp = inst->stack_ptr;
    trace_sentence = -1;
    {
        const bool plain = !must_exit && STATUS == STATUS_RUNNING && debug <= 0;
        if (unlikely(!ip || !proc || !proc->threaded)) {
            // A procedure without code ends at once.
            if (STATUS != STATUS_DEAD) STATUS = STATUS_KILLED;
            result = MY_ID;
            goto end_finish;
        }
        // A procedure of long passes: a run from the start counts at its
        // first word (a pass start, whose handler counts); a resumed run
        // counts here, on its way in (once more when it resumes at a pass
        // start).
        if (ip != code && proc->weight > 1) vm_count_pass(proc);
        if (plain && !must_exit) {
            th = VM_TABLE();
            goto *th[ip - code];
        }
    }
    goto check;

    // Labels and handler macros: kept out of the formatter's way.
    // clang-format off
// Stack room: in words taken, out words left in their place.
#define STK(in, out)                                                                                         \
    do {                                                                                                     \
        if (unlikely(sp - lo < (in))) vm_stack_fault(inst, sp - (in));                                       \
        if ((out) > (in) && unlikely(lo + VM_STACK_ROOM - sp < (out) - (in)))                                \
            vm_stack_fault(inst, sp + ((out) - (in)));                                                       \
    } while (0)
// The handler's own instruction's room, from its row of the instruction table.
#define STK_OF(label)                                                                                        \
    do {                                                                                                     \
        constexpr int32_t in_ = vm_handler_in(H_##label), out_ = vm_handler_out(H_##label);                  \
        STK(in_, out_);                                                                                      \
    } while (0)
#define NEXT() goto *th[ip - code]
// After a store: only a changed status needs the full check.
#define NEXT_STORE()                                                                                         \
    do {                                                                                                     \
        if (unlikely(STATUS != STATUS_RUNNING)) goto check;                                                  \
        NEXT();                                                                                              \
    } while (0)
// After a jump: now and then the host may take its turn, then the full check.
#define SLICE()                                                                                              \
    do {                                                                                                     \
        if (unlikely(--vm_slice_left <= 0)) {                                                                \
            inst->codeptr = ip;                                                                              \
            vm_slice_end();                                                                                  \
            goto check;                                                                                      \
        }                                                                                                    \
    } while (0)
// To a jump's target: a backward jump counts towards the time slice (every
// loop takes one), a forward one does not.
#define GO(to)                                                                                               \
    do {                                                                                                     \
        uint32_t *to_ = (to);                                                                                \
        const bool back_ = to_ <= ip;                                                                        \
        ip = to_;                                                                                            \
        if (back_) SLICE();                                                                                  \
        NEXT();                                                                                              \
    } while (0)
// After a call out of the interpreter: the full check's tests, then this
// site's own dispatch; the full check itself when one of them holds.
#define RECHECK()                                                                                            \
    do {                                                                                                     \
        inst->stack_ptr = sp;                                                                                \
        if (unlikely(must_exit || STATUS != STATUS_RUNNING || debug > 0 ||                                   \
                     (trace_sentence != -1 && debugger_show_console)))                                       \
            goto check;                                                                                      \
        th = VM_TABLE();                                                                                     \
        NEXT();                                                                                              \
    } while (0)
#define VPTR(w, len) vm_ptr_in(inst, allocated_chunk, reseved_address_space, (w), (len))
#define DIVISOR(b)                                                                                           \
    do {                                                                                                     \
        if (unlikely((b) == 0)) vm_fatal(inst, "Division by zero\n");                                        \
    } while (0)

check:
    inst->stack_ptr = sp;
    if (must_exit || (STATUS & STATUS_WAITING_MASK)) {
        inst->codeptr = ip;
        result = MY_ID;
        goto end_stay;
    }
    if (STATUS == STATUS_KILLED) {
        inst->codeptr = ip;
        result = MY_ID;
        goto end_finish;
    }
    if (trace_sentence != -1 && debugger_show_console) {
        inst->codeptr = ip;
        vm_hold();
        goto check;
    }
    if (unlikely(debug > 0)) {
        // Traced: every instruction alone, through here, each counted as a
        // backward jump is (no pass start counts its weight while tracing;
        // a resumed run counted on its way in).
        if (unlikely(--vm_slice_left <= 0)) {
            inst->codeptr = ip;
            vm_slice_end();
            goto check;
        }
        th = proc->traced;
        vm_trace(inst, ip, sp);
        w = *ip;
        if (unlikely(w > QNL_CODE_MAX)) goto op_invalid;
        goto *dispatch[w];
    }
    th = VM_TABLE();
    NEXT();

op_trace:
    goto check;

    // The start of a pass through a procedure of long passes: its weight
    // counts, then the position's own handler (checked or not) runs.
op_weigh:
    w = 0;
    goto weigh;
op_weigh_nc:
    w = 1;
weigh:
    inst->codeptr = ip;
    inst->stack_ptr = sp;
    vm_count_pass(proc);
    if (unlikely(must_exit)) goto check;
    goto *vm_labels[w * (H_COUNT + 1) + proc->handlers[ip - code]];

op_invalid:
op_invalid_nc:
    w = *ip;
    vm_fatal(inst, "Mnemonic 0x%02X not implemented\n", w);

    // ---- stack and constants ----
op_nop:
op_nop_nc:
    ip++;
    NEXT();
op_push:
    STK_OF(push);
op_push_nc:
    *sp++ = (int32_t)ip[1];
    ip += 2;
    NEXT();
op_push_str:
    STK_OF(push_str);
op_push_str_nc:
    *sp++ = vm_use((int32_t)ip[1]);
    ip += 2;
    NEXT();
op_pop:
    STK_OF(pop);
op_pop_nc:
    sp--;
    ip++;
    NEXT();
op_pop_str:
    STK_OF(pop_str);
op_pop_str_nc:
    string_discard(*--sp);
    ip++;
    NEXT();
op_dup:
    STK_OF(dup);
op_dup_nc:
    sp[0] = sp[-1];
    sp++;
    ip++;
    NEXT();

    // ---- addresses ----
#define ADDR(label, BASE)                                                                                    \
    op_##label : STK_OF(label);                                                                              \
    op_##label##_nc:                                                                                         \
    *sp++ = (int32_t)(qnl_ptr_to_sp(BASE) + ip[1]);                                                          \
    ip += 2;                                                                                                 \
    NEXT();
    ADDR(private, pri)
    ADDR(local, loc)
    ADDR(public, inst->pubdata)
    ADDR(global, globaldata)
op_remote:
    STK_OF(remote);
op_remote_nc:
    sp[-1] = (int32_t)(qnl_ptr_to_sp(instance_locdata(vm_remote(inst, sp[-1]))) + ip[1]);
    ip += 2;
    NEXT();
op_remote_public:
    STK_OF(remote_public);
op_remote_public_nc:
    sp[-1] = (int32_t)(qnl_ptr_to_sp(vm_remote(inst, sp[-1])->pubdata) + ip[1]);
    ip += 2;
    NEXT();
op_index:
    STK_OF(index);
op_index_nc:
    sp[-1] = (int32_t)((uint32_t)sp[-1] + ip[1]);
    ip += 2;
    NEXT();
op_array:
    STK_OF(array);
op_array_nc:
    sp[-2] = (int32_t)((uint32_t)sp[-2] + (uint32_t)sp[-1] * ip[1]);
    sp--;
    ip += 2;
    NEXT();
op_type: {
op_type_nc:
    PROCDEF *p = procdef_get((int32_t)ip[1]);
    if (unlikely(!p)) vm_fatal(inst, "Invalid type\n");
    STK_OF(type);
    *sp++ = p->type;
    ip += 2;
    NEXT();
}

    // ---- loads ----
#define LD_AREA(label, T, BASE)                                                                              \
    op_##label : STK_OF(label);                                                                              \
    op_##label##_nc:                                                                                         \
    *sp++ = vm_load<T>((BASE) + ip[1]);                                                                      \
    ip += 2;                                                                                                 \
    NEXT();
#define LD_REMOTE(label, T, x)                                                                               \
    op_##label : STK_OF(label);                                                                              \
    op_##label##_nc:                                                                                         \
    sp[-1] = vm_load<T>(instance_locdata(vm_remote(inst, sp[-1])) + ip[1]);                                  \
    ip += 2;                                                                                                 \
    NEXT();
#define LD_REMOTE_PUBLIC(label, T, x)                                                                        \
    op_##label : {                                                                                           \
        STK_OF(label);                                                                                       \
        op_##label##_nc:                                                                                     \
        INSTANCE *r = vm_remote(inst, sp[-1]);                                                               \
        if (unlikely((uint64_t)ip[1] + vm_width<T> > (uint64_t)r->public_size + 4))                          \
            vm_fatal(inst, "Public offset %u out of range\n", ip[1]);                                        \
        sp[-1] = vm_load<T>(r->pubdata + ip[1]);                                                             \
        ip += 2;                                                                                             \
        NEXT();                                                                                              \
    }
#define LD_PTR(label, T, x)                                                                                  \
    op_##label : STK_OF(label);                                                                              \
    op_##label##_nc:                                                                                         \
    sp[-1] = vm_load<T>(VPTR(sp[-1], vm_width<T>));                                                  \
    ip++;                                                                                                    \
    NEXT();
    DEF_LOADS(LD_AREA, get_private, pri)
    DEF_LOADS(LD_AREA, get_local, loc)
    DEF_LOADS(LD_AREA, get_public, inst->pubdata)
    DEF_LOADS(LD_AREA, get_global, globaldata)
    DEF_LOADS(LD_REMOTE, get_remote, 0)
    DEF_LOADS(LD_REMOTE_PUBLIC, get_remote_public, 0)
    DEF_LOADS(LD_PTR, ptr, 0)

    // ---- stores ----
#define ST(label, T, KEEP)                                                                                   \
    op_##label : STK_OF(label);                                                                              \
    op_##label##_nc:                                                                                         \
    vm_store<T>(VPTR(sp[-2], sizeof(T)), sp[-1]);                                                    \
    sp -= 2 - (KEEP);                                                                                        \
    ip++;                                                                                                    \
    NEXT_STORE();
    DEF_W3(ST, let, 1)
    DEF_W3(ST, letnp, 0)
op_let_str:
    STK_OF(let_str);
op_let_str_nc:
    vm_store_string(VPTR(sp[-2], 4), sp[-1]);
    sp--;
    ip++;
    NEXT_STORE();
op_letnp_str:
    STK_OF(letnp_str);
op_letnp_str_nc:
    vm_store_string(VPTR(sp[-2], 4), sp[-1]);
    sp -= 2;
    ip++;
    NEXT_STORE();

#define STEP(label, T, SUB, POST)                                                                            \
    op_##label : {                                                                                           \
        STK_OF(label);                                                                                       \
        op_##label##_nc:                                                                                     \
        int32_t prev = vm_var_step<T, SUB>(VPTR(sp[-1], sizeof(T)), (int32_t)ip[1]);                 \
        if (POST) sp[-1] = prev;                                                                             \
        ip += 2;                                                                                             \
        NEXT_STORE();                                                                                        \
    }
#define STEP_INC(label, T, x) STEP(label, T, false, false)
#define STEP_DEC(label, T, x) STEP(label, T, true, false)
#define STEP_POSTINC(label, T, x) STEP(label, T, false, true)
#define STEP_POSTDEC(label, T, x) STEP(label, T, true, true)
    DEF_STEPS(STEP_INC, inc, 0)
    DEF_STEPS(STEP_DEC, dec, 0)
    DEF_STEPS(STEP_POSTINC, postinc, 0)
    DEF_STEPS(STEP_POSTDEC, postdec, 0)

#define VAROP(label, T, OP)                                                                                  \
    op_##label : STK_OF(label);                                                                              \
    op_##label##_nc:                                                                                         \
    vm_var_op<T, OP>(VPTR(sp[-2], sizeof(T)), sp[-1]);                                               \
    sp--;                                                                                                    \
    ip++;                                                                                                    \
    NEXT_STORE();
#define VARDIV(label, T, MOD)                                                                                \
    op_##label : {                                                                                           \
        STK_OF(label);                                                                                       \
        op_##label##_nc:                                                                                     \
        uint8_t *p = VPTR(sp[-2], sizeof(T));                                                        \
        if (!std::is_same_v<T, float>) DIVISOR(sp[-1]);                                                      \
        vm_var_div<T, MOD>(p, sp[-1]);                                                                       \
        sp--;                                                                                                \
        ip++;                                                                                                \
        NEXT_STORE();                                                                                        \
    }
    DEF_W3(VAROP, varadd, VM_VADD)
    VAROP(varadd_f, float, VM_VADD)
    DEF_W3(VAROP, varsub, VM_VSUB)
    VAROP(varsub_f, float, VM_VSUB)
    DEF_W3(VAROP, varmul, VM_VMUL)
    VAROP(varmul_f, float, VM_VMUL)
    DEF_W3(VARDIV, vardiv, false)
    VARDIV(vardiv_f, float, false)
    DEF_W3(VARDIV, varmod, true)
    DEF_W3(VAROP, varxor, VM_VXOR)
    DEF_W3(VAROP, varand, VM_VAND)
    DEF_W3(VAROP, varor, VM_VOR)
    DEF_SH6(VAROP, varror, VM_VROR)
    DEF_W3(VAROP, varrol, VM_VROL)
op_varadd_str: {
    STK_OF(varadd_str);
op_varadd_str_nc:
    uint8_t *p = VPTR(sp[-2], 4);
    int32_t old;
    memcpy(&old, p, 4);
    int32_t s = vm_use(string_add(old, sp[-1]));
    string_discard(old);
    string_discard(sp[-1]);
    memcpy(p, &s, 4);
    sp--;
    ip++;
    NEXT_STORE();
}

    // ---- arithmetic and logic ----
#define BIN(label, EXPR)                                                                                     \
    op_##label : {                                                                                           \
        STK_OF(label);                                                                                       \
        op_##label##_nc:                                                                                     \
        int32_t a = sp[-2], b = sp[-1];                                                                      \
        sp[-2] = (EXPR);                                                                                     \
        sp--;                                                                                                \
        ip++;                                                                                                \
        NEXT();                                                                                              \
    }
#define BIN_DIV(label, EXPR)                                                                                 \
    op_##label : {                                                                                           \
        STK_OF(label);                                                                                       \
        op_##label##_nc:                                                                                     \
        int32_t a = sp[-2], b = sp[-1];                                                                      \
        DIVISOR(b);                                                                                          \
        sp[-2] = (EXPR);                                                                                     \
        sp--;                                                                                                \
        ip++;                                                                                                \
        NEXT();                                                                                              \
    }
#define UN(label, EXPR)                                                                                      \
    op_##label : {                                                                                           \
        STK_OF(label);                                                                                       \
        op_##label##_nc:                                                                                     \
        int32_t a = sp[-1];                                                                                  \
        sp[-1] = (EXPR);                                                                                     \
        ip++;                                                                                                \
        NEXT();                                                                                              \
    }
    BIN(add_i, vm_add(a, b))
    BIN(add_f, vm_w(vm_f(a) + vm_f(b)))
    BIN(add_str, vm_string_add(a, b))
    BIN(sub_i, vm_sub(a, b))
    BIN(sub_f, vm_w(vm_f(a) - vm_f(b)))
    BIN(mul_i, vm_mul(a, b))
    BIN(mul_f, vm_w(vm_f(a) * vm_f(b)))
    BIN_DIV(div_s, vm_sdiv(a, b))
    BIN_DIV(div_u, vm_udiv(a, b))
    BIN(div_f, vm_w(vm_f(a) / vm_f(b)))
    BIN_DIV(mod_s, vm_smod(a, b))
    BIN_DIV(mod_u, vm_umod(a, b))
    UN(neg_i, vm_neg(a))
    UN(neg_f, (int32_t)((uint32_t)a ^ 0x80000000u))
    UN(not_i, a == 0)
    UN(not_f, vm_f(a) == 0.0f)
    BIN(and, a && b)
    BIN(or, a || b)
    BIN(xor, (a != 0) != (b != 0))
    BIN(band, a & b)
    BIN(bor, a | b)
    BIN(bxor, a ^ b)
#define BNOT(label, T, x) UN(label, vm_bnot<T>(a))
#define ROR(label, T, x) BIN(label, vm_shr<T>(a, b))
#define ROL(label, T, x) BIN(label, vm_rol<T>(a, b))
    DEF_W6(BNOT, bnot, 0)
    DEF_SH6(ROR, ror, 0)
    DEF_W6(ROL, rol, 0)
#define CMP(label, T, OP) BIN(label, (vm_cmp<OP, T>(a, b)))
    CMP(eq_i, int32_t, VM_EQ)
    CMP(eq_f, float, VM_EQ)
    CMP(eq_str, vm_string, VM_EQ)
    CMP(ne_i, int32_t, VM_NE)
    CMP(ne_f, float, VM_NE)
    CMP(ne_str, vm_string, VM_NE)
    DEF_CMP4(CMP, gt, VM_GT)
    DEF_CMP4(CMP, lt, VM_LT)
    DEF_CMP4(CMP, gte, VM_GTE)
    DEF_CMP4(CMP, lte, VM_LTE)

    // ---- jumps and switches ----
op_jump:
op_jump_nc:
    GO(code + ip[1]);
op_jfalse:
    STK_OF(jfalse);
op_jfalse_nc:
    GO(*--sp ? ip + 2 : code + ip[1]);
op_jtrue:
    STK_OF(jtrue);
op_jtrue_nc:
    GO(*--sp ? code + ip[1] : ip + 2);
op_jtfalse:
    STK_OF(jtfalse);
op_jtfalse_nc:
    GO(sp[-1] ? ip + 2 : code + ip[1]);
op_jttrue:
    STK_OF(jttrue);
op_jttrue_nc:
    GO(sp[-1] ? code + ip[1] : ip + 2);
op_jnocase:
op_jnocase_nc:
    GO(inst->cased > 0 ? ip + 2 : code + ip[1]);
op_switch:
    STK_OF(switch);
op_switch_nc:
    inst->switchval = *--sp;
    inst->cased = 0;
    ip++;
    NEXT();
op_switch_str:
    STK_OF(switch_str);
op_switch_str_nc:
    if (inst->switchval_string) string_discard(inst->switchval_string);
    inst->switchval_string = *--sp;
    inst->cased = 0;
    ip++;
    NEXT();
op_case:
    STK_OF(case);
op_case_nc:
    if (*--sp == inst->switchval) inst->cased = 2;
    ip++;
    NEXT();
op_case_str:
    STK_OF(case_str);
op_case_str_nc:
    sp--;
    if (string_comp(*sp, inst->switchval_string) == 0) inst->cased = 2;
    string_discard(*sp);
    ip++;
    NEXT();
op_case_r:
    STK_OF(case_r);
op_case_r_nc:
    sp -= 2;
    if (sp[0] <= inst->switchval && inst->switchval <= sp[1]) inst->cased = 1;
    ip++;
    NEXT();
op_case_r_str:
    STK_OF(case_r_str);
op_case_r_str_nc:
    sp -= 2;
    if (string_comp(sp[0], inst->switchval_string) <= 0 && string_comp(inst->switchval_string, sp[1]) <= 0)
        inst->cased = 1;
    string_discard(sp[0]);
    string_discard(sp[1]);
    ip++;
    NEXT();

    // ---- conversions of element k ----
#define CONV(label, EXPR)                                                                                    \
    op_##label : if (unlikely(ip[1] >= (uint32_t)(sp - lo))) vm_stack_fault(inst, lo - 1);                   \
    op_##label##_nc : {                                                                                      \
        int32_t *e = sp - 1 - ip[1];                                                                         \
        int32_t a = *e;                                                                                      \
        *e = (EXPR);                                                                                         \
        ip += 2;                                                                                             \
        NEXT();                                                                                              \
    }
    CONV(int2float_i, vm_w((float)a))
    CONV(int2float_u16, vm_w((float)(uint16_t)a))
    CONV(int2float_u8, vm_w((float)(uint8_t)a))
    CONV(float2int, vm_ftoi(vm_f(a)))
    CONV(int2word, (uint16_t)a)
    CONV(int2byte, (uint8_t)a)
    CONV(int2str_s, vm_use(string_itoa(a)))
    CONV(int2str_u, vm_use(string_uitoa((uint32_t)a)))
    CONV(float2str, vm_use(string_ftoa(vm_f(a))))
    CONV(chr2str, vm_chr2str(a))
    CONV(pointer2str, vm_use(string_ptoa((uint32_t)a)))
    CONV(str2int, vm_str2int(a))
    CONV(str2float, vm_str2float(a))
    CONV(str2chr, vm_str2chr(a))
    CONV(a2str, vm_a2str(inst, a))

    // ---- character arrays ----
op_str2a:
    STK_OF(str2a);
op_str2a_nc:
    vm_str2a(inst, sp[-2], sp[-1], ip[1]);
    sp[-2] = sp[-1];
    sp--;
    ip += 2;
    NEXT_STORE();
op_stracat:
    STK_OF(stracat);
op_stracat_nc:
    vm_stracat(inst, sp[-2], sp[-1], ip[1]);
    sp[-2] = sp[-1];
    sp--;
    ip += 2;
    NEXT_STORE();
op_stri2chr: {
    STK_OF(stri2chr);
op_stri2chr_nc:
    int32_t c = string_char(sp[-2], sp[-1]);
    string_discard(sp[-2]);
    sp[-2] = c;
    sp--;
    ip++;
    NEXT();
}

    // ---- processes, calls and system functions ----
// CALL (call true) or PROCESS, then the next instruction. At a proven depth
// (the handlers without stack checks) the call needs no stack checks and
// leaves the proven depth of the next position (its parameters off, the
// result on): the dispatch stays, and only the full check's tests follow.
#define VM_CALL(call, proven)                                                                                \
    w = (uint32_t)(unlikely(debugger_step) ? vm_call_stepping(inst, loc, ip, sp, (call), (proven))           \
                                           : vm_call(inst, loc, ip, sp, (call), (proven)));                  \
    if (w == VM_SUSPEND) goto call_suspends;                                                                 \
    sp = inst->stack_ptr;                                                                                    \
    ip += 2;
#define CALL_NC(call)                                                                                        \
    VM_CALL(call, true)                                                                                      \
    if (unlikely((w != VM_RUNNING && STATUS != STATUS_RUNNING) || must_exit || debug > 0 ||                  \
                 (trace_sentence != -1 && debugger_show_console)))                                           \
        goto check;                                                                                          \
    NEXT();
#define CALL_CHECKED(call)                                                                                   \
    VM_CALL(call, false)                                                                                     \
    RECHECK();
op_call_nc:
    CALL_NC(true)
op_process_nc:
    CALL_NC(false)
op_call:
    CALL_CHECKED(true)
op_process:
    CALL_CHECKED(false)
call_suspends:
    // The callee stayed, so none waits; the caller hands back filed.
    instance_file_pending();
    return 0;

op_syscall:
op_syscall_nc:
op_sysproc: {
op_sysproc_nc:
    w = *ip;
    const bool call = qnl_code_base(w) == QNL_OP_SYSCALL;
    SYSPROC_ENTRY *e = sysproc_get((int32_t)ip[1]);
    if (unlikely(!e || !e->func)) vm_fatal(inst, call ? "Unknown system function\n" : "Unknown system process\n");
    int32_t n = e->params > 0 ? e->params : 0;
    if (unlikely(sp - lo < n)) vm_stack_fault(inst, sp - n);
    if (call && n == 0 && unlikely(sp >= lo + VM_STACK_ROOM)) vm_stack_fault(inst, sp + 1);
    sp -= n;
    inst->stack_ptr = sp;
    inst->codeptr = ip;
    // System functions see every instance filed.
    instance_file_pending();
    int32_t r = e->func(inst, sp);
    if (call) *sp++ = r;
    ip += 2;
    // A loop of slow calls looks at the clock as a long call does.
    if (unlikely(--vm_calls_left <= 0)) vm_calls_end();
    RECHECK();
}

op_clone: {
op_clone_nc:
    inst->stack_ptr = sp;
    INSTANCE *c = instance_duplicate(inst);
    if (c) c->codeptr = ip + 2;
    if (unlikely(--vm_processes_left < 0)) vm_processes_end();
    // The parent's jump: a loop through it ends its slices too.
    uint32_t *to = code + ip[1];
    const bool back = to <= ip;
    ip = to;
    if (back) SLICE();
    goto check;
}

op_frame:
    STK_OF(frame);
op_frame_nc:
    sp--;
    instance_local(inst, LOC_FRAME_PERCENT) = vm_add(instance_local(inst, LOC_FRAME_PERCENT), *sp);
    ip++;
    inst->codeptr = ip;
    result = MY_ID;
    if (!(inst->proc && (inst->proc->flags & PROC_FLAG_NO_RELEASE))) vm_release_caller(inst, result);
    goto end_stay;

op_return:
    STK_OF(return);
    if (inst->subcall_level > 0) goto subcall_return;
    // Proven: a value on the stack, and no subroutine (MN_NCALL is never proven).
op_return_nc:
    if (STATUS != STATUS_DEAD) STATUS = STATUS_KILLED;
    result = *--sp;
    goto end_finish;

op_end:
op_end_nc:
    if (inst->subcall_level > 0) {
        STK(1, 0); // the return position

        goto subcall_return;
    }
    if (STATUS != STATUS_DEAD) STATUS = STATUS_KILLED;
    result = MY_ID;
    goto end_finish;

subcall_return: {
    uint32_t pos = (uint32_t)*--sp;
    if (unlikely(!vm_instruction_start(inst, pos))) vm_fatal(inst, "Invalid return position %u\n", pos);
    inst->subcall_level--;
    ip = code + pos;
    // A position reached this way has no proven depth.
    if (th == proc->unchecked) th = proc->threaded;
    NEXT();
}

op_ncall:
op_ncall_nc:
    STK_OF(ncall);
    *sp++ = (int32_t)(ip + 2 - code);
    inst->subcall_level++;
    ip = code + ip[1];
    SLICE();
    NEXT();
op_exithndlr:
op_exithndlr_nc:
    inst->exitcode = (int32_t)ip[1];
    ip += 2;
    NEXT();
op_errhndlr:
op_errhndlr_nc:
    inst->errorcode = (int32_t)ip[1];
    ip += 2;
    NEXT();

    // ---- debugging ----
op_debug:
op_debug_nc:
    if (dcb.data.NSourceFiles > 0) {
        if (debug > 0) {
            printf("\n::: DEBUG from %s(%d)\n", inst->proc ? inst->proc->name : "(?)", MY_ID);
            fflush(stdout);
        }
        trace_sentence = -1;
        debugger_show_console = 1;
    }
    ip++;
    goto check;
op_line:
op_line_nc:
    trace_sentence = (int32_t)ip[1];
    trace_instance = inst;
    if (debugger_step || debugger_trace) {
        debugger_step = 0;
        debugger_trace = 0;
        debugger_show_console = 1;
    }
    ip += 2;
    if (debugger_show_console) goto check;
    NEXT();

    // ---- fused sequences (vm_fuse.cpp) ----
    // Too little stack room for the sequence: its first instruction alone,
    // which faults as it would.
#define ROOM(label)                                                                                          \
    do {                                                                                                     \
        constexpr int32_t room_ = vm_fused_room(H_##label);                                                  \
        if (unlikely(lo + VM_STACK_ROOM - sp < room_)) goto *dispatch[*ip];                                  \
    } while (0)
// Words of the fused form's sequence; its last instruction's operand ends it.
#define WORDS(label) (std::integral_constant<uint32_t, vm_fused_form_of(H_##label)->words>::value)
#define PCJ(label, OP, ON_TRUE)                                                                              \
    op_##label : {                                                                                           \
        ROOM(label);                                                                                         \
        op_##label##_nc:                                                                                     \
        bool c = vm_cmp<OP, int32_t>(vm_load<int32_t>(pri + ip[1]), (int32_t)ip[3]) != 0;                    \
        if (c != (ON_TRUE)) {                                                                                \
            ip += WORDS(label);                                                                              \
            NEXT();                                                                                          \
        }                                                                                                    \
        GO(code + ip[WORDS(label) - 1]);                                                                     \
    }
#define PCJ2(c, OP) PCJ(pcj_##c##_f, OP, false) PCJ(pcj_##c##_t, OP, true)
    PCJ2(eq, VM_EQ)
    PCJ2(ne, VM_NE)
    PCJ2(gt, VM_GT)
    PCJ2(lt, VM_LT)
    PCJ2(gte, VM_GTE)
    PCJ2(lte, VM_LTE)
    // A private store never reaches the status local: no status check.
op_pp_add:
    ROOM(pp_add);
op_pp_add_nc:
    vm_var_op<int32_t, VM_VADD>(pri + ip[1], vm_load<int32_t>(pri + ip[3]));
    ip += WORDS(pp_add);
    NEXT();
op_pk_inc:
    ROOM(pk_inc);
op_pk_inc_nc:
    vm_var_step<int32_t, false>(pri + ip[1], (int32_t)ip[3]);
    ip += WORDS(pk_inc);
    NEXT();
op_pk_dec:
    ROOM(pk_dec);
op_pk_dec_nc:
    vm_var_step<int32_t, true>(pri + ip[1], (int32_t)ip[3]);
    ip += WORDS(pk_dec);
    NEXT();
op_pk_inc_j:
    ROOM(pk_inc_j);
op_pk_inc_j_nc:
    vm_var_step<int32_t, false>(pri + ip[1], (int32_t)ip[3]);
    GO(code + ip[WORDS(pk_inc_j) - 1]);
op_pk_dec_j:
    ROOM(pk_dec_j);
op_pk_dec_j_nc:
    vm_var_step<int32_t, true>(pri + ip[1], (int32_t)ip[3]);
    GO(code + ip[WORDS(pk_dec_j) - 1]);
op_gpk_add:
    ROOM(gpk_add);
op_gpk_add_nc:
    *sp++ = vm_add(vm_load<int32_t>(pri + ip[1]), (int32_t)ip[3]);
    ip += WORDS(gpk_add);
    NEXT();
op_gp_ret:
    // In a subroutine the value is a position: the pair alone.
    ROOM(gp_ret);
    if (inst->subcall_level > 0) goto *dispatch[*ip];
op_gp_ret_nc:
    if (STATUS != STATUS_DEAD) STATUS = STATUS_KILLED;
    result = vm_load<int32_t>(pri + ip[1]);
    goto end_finish;
op_gpk_sub:
    ROOM(gpk_sub);
op_gpk_sub_nc:
    *sp++ = vm_sub(vm_load<int32_t>(pri + ip[1]), (int32_t)ip[3]);
    ip += WORDS(gpk_sub);
    NEXT();

    // ---- ending a run ----
end_stay:
    // The process stays (FRAME, waiting, exit request): filed in every list.
    inst->stack_ptr = sp;
    instance_file_pending();
    if (instance_pos_execute_hook_list.count) hook_list_call(instance_pos_execute_hook_list, inst);
    if (STATUS != STATUS_KILLED) inst->first_run = 0;
    return result;

end_finish:
    // END, RETURN or killed: release the caller, then the exit handler or the
    // end (where the record's codeptr and stack_ptr are not read again).
    father = running_father(inst, loc);
    if (unlikely(inst->exitcode != 0) && (STATUS & ~STATUS_WAITING_MASK) != STATUS_DEAD && code) {
        vm_release_caller(inst, result, father);
        inst->stack_ptr = sp;
        inst->called_by = nullptr;
        STATUS = STATUS_DEAD;
        inst->subcall_level = 0;
        ip = code + inst->exitcode;
        trace_sentence = -1;
        // A handler that ends again starts over without a jump: each start
        // counts as a loop's turn.
        SLICE();
        goto check;
    }
    // The run a CALL or PROCESS made: the call takes the result itself.
    if (likely(inst->first_run == FIRST_RUN_CALLED))
        inst->called_by = nullptr;
    else
        vm_release_caller(inst, result, father);
    // The string of the last SWITCH is held by the process (the record is
    // cleared when it is used again).
    if (unlikely(inst->switchval_string)) string_discard(inst->switchval_string);
    // Nothing between changed the father (the release only the caller's stack and status).
    instance_end_inline(inst, loc, father);
    return result;
    // clang-format on
#undef STATUS
}
