// The native stack window of CALL and PROCESS (their handler is in
// vm_loop.cpp), fatal errors, the work budget and the console hold of the
// interpreter.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/coroutine.h"
#include "runtime/instances.h"
#include "runtime/opcodes.h"
#include "runtime/runtime_globals.h"
#include "runtime/sysprocs.h"
#include "runtime/vm.h"
#include "runtime/vm_ops.h"
#include "runtime/work.h"

void vm_fatal(INSTANCE *inst, const char *fmt, ...)
{
    const char *name = inst && inst->proc && inst->proc->name ? inst->proc->name : "(?)";
    int id = inst && instance_hot[inst->slot].locals ? instance_local(inst, LOC_ID) : 0;
    fflush(stdout);
    char cause[768];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(cause, sizeof cause, fmt, ap);
    va_end(ap);
    qnl_fatal(0, stderr, "ERROR: Runtime error in %s(%d) - %s", name, id, cause);
}

// The stack pointer is told as its distance from the stack's start, in
// words: no host address goes into the log.
void vm_stack_fault(INSTANCE *inst, const int32_t *sp)
{
    const int32_t *base = inst->stack + 1;
    long long words = (long long)(sp - base);
    if (sp < base) vm_fatal(inst, "Critical Stack Problem StackPTR=StackBase%lld\n", words);
    vm_fatal(inst, "Stack overflow StackPTR=StackBase+%lld\n", words);
}

bool vm_instruction_start(const INSTANCE *inst, uint32_t pos)
{
    const PROCDEF *p = inst->proc;
    if (!inst->code || !p) return false;
    // The code and the END word behind it.
    return dcb_is_start(p->starts, (uint32_t)p->code_size / 4 + 1, pos);
}

void (*vm_slice_hook)(void) = nullptr;
void (*vm_frame_end_hook)(void) = nullptr;
int32_t vm_slice_left = VM_SLICE_JUMPS;

void vm_slice_end(void)
{
    // The host gets its turn: every instance filed.
    instance_file_pending();
    vm_slice_left = VM_SLICE_JUMPS;
    if (vm_slice_hook) vm_slice_hook();
}

int32_t vm_calls_left = VM_CALL_BATCH;
static int32_t calls_batch = VM_CALL_BATCH; // calls in the batch that ends

void vm_calls_end(void)
{
    instance_file_pending();
    // Slow calls are followed one by one, quick ones a batch at a time.
    const bool slow = work_ticks() - work_looked >= WORK_LOOK_TICKS;
    const int32_t units = calls_batch * VM_CALL_UNITS;
    calls_batch = slow ? 1 : VM_CALL_BATCH;
    vm_calls_left = calls_batch;
    // The game is being closed: the interpreter's next check ends the run.
    if (slow ? work_pause() : work_done(units)) must_exit = 1;
}

int32_t vm_processes_left = VM_PROCESS_BATCH - 1;

void vm_processes_end(void)
{
    // The batch and what the last count took beyond it.
    const int32_t used = VM_PROCESS_BATCH - 1 - vm_processes_left;
    vm_processes_left = VM_PROCESS_BATCH - 1;
    // By units alone: no tick read on the way of every batch.
    if ((work_left -= used * VM_PROCESS_UNITS) > 0) return;
    // The host files the waiting processes before anything looks at them
    // (most looks go on at once, with a recursion's callers still waiting).
    if (work_pause()) must_exit = 1;
}

void vm_hold(void)
{
    instance_file_pending();
    while (debugger_show_console && !must_exit) {
        // Nothing could close the console: do not wait for it.
        if (handler_hook_list.count == 0) {
            debugger_show_console = 0;
            break;
        }
        handler_hooks_call();
        // As after a frame of the scheduler: the frontend gets its turn even
        // when no hook handed it over, so it can always unload the game.
        if (vm_frame_end_hook) vm_frame_end_hook();
    }
}

// Native stack a call must leave for the callee's run, the system functions
// it calls and the fatal-error path; sanitizer builds use larger frames.
#if QNL_SANITIZE
static constexpr size_t call_stack_reserve = size_t(1) << 20;
#else
static constexpr size_t call_stack_reserve = size_t(256) << 10;
#endif

uintptr_t vm_stack_floor = 1;
uintptr_t vm_stack_ceiling = 0;

void vm_forget_stack(void)
{
    vm_stack_floor = 1;
    vm_stack_ceiling = 0;
}

void vm_check_stack(INSTANCE *inst, uintptr_t here)
{
    size_t left = co_stack_left();
    if (left < call_stack_reserve) vm_fatal(inst, "Calls nested too deep\n");
    if (left == SIZE_MAX || left - call_stack_reserve > here) return; // bounds unknown: look each time
    // Measured below this frame: the window errs on the safe side.
    vm_stack_floor = here - (left - call_stack_reserve);
    vm_stack_ceiling = here;
}
