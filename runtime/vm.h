// The virtual machine: runs one process's code (instance_go) until it gives
// up the processor for this frame, waits for a process it called, or ends.
//
// Runtime errors are fatal: one line "ERROR: Runtime error in NAME(ID) - ..."
// on standard error and exit status 0.
#pragma once

#include <cstdint>

struct INSTANCE;
struct PROCDEF;
struct DCB_SYSPROC_CODE;

// Debugger state shared with the debug console. The console sets the
// requests and the breakpoint flags and clears them; the interpreter keeps
// trace_instance and trace_sentence. Read at every run: direct addressing
// inside the library.
#define QNL_VM_HIDDEN __attribute__((visibility("hidden")))
extern QNL_VM_HIDDEN int32_t debugger_show_console; // console shown: hold the process at its statement
extern QNL_VM_HIDDEN int32_t debugger_trace;        // open the console at the next line marker
extern QNL_VM_HIDDEN int32_t debugger_step;         // the same, suspended while a called process runs
extern QNL_VM_HIDDEN int32_t debugger_breakpoints;  // set once any breakpoint flag was set
extern INSTANCE *trace_instance;                    // the process that passed the last line marker
extern QNL_VM_HIDDEN int32_t trace_sentence;        // operand of that marker, -1 when none in this run

// Runs a process from its codeptr. Returns 0 for none or when it stops to
// wait inside CALL or PROCESS; the value of RETURN when it ends that way;
// otherwise (FRAME, END, killed, waiting, exit request) its process id.
// locals is its local area (instance_locdata), which the caller has at hand.
int32_t instance_go(INSTANCE *instance, uint8_t *locals);

// Builds the procedure's threaded code (every word's handler, sequences
// fused) and its stack depths from its checked code and instruction-start
// map; procs are the program's procedures and sysproc_params the parameter
// counts of its system functions by code (vm_sysproc_params). False when
// out of memory. A procedure without code needs none.
bool vm_prepare_code(PROCDEF *proc, const PROCDEF *procs, int32_t proc_count, const int32_t *sysproc_params);
// The parameter count of each code's first system-function reference, into
// DCB_SYSPROC_CODE_MAX + 1 entries of params: -1 for a code without one, or
// with more parameters than a stack holds. The references' codes are at
// most DCB_SYSPROC_CODE_MAX (checked at load).
void vm_sysproc_params(const DCB_SYSPROC_CODE *refs, uint32_t ref_count, int32_t *params);
void vm_release_code(PROCDEF *proc);

// Forgets what calls learnt about the native stack's bounds, so that the
// next call looks them up again: at the start of a run and at its end (a
// stack may be freed and another made in its place).
void vm_forget_stack(void);

// Trace line of one instruction (debug levels above 0), on standard output.
void mnemonic_dump(uint32_t code, uint32_t operand);

// Ends the process with "ERROR: Runtime error in NAME(ID) - " and the
// formatted cause on standard error, exit status 0.
[[noreturn]] void vm_fatal(INSTANCE *instance, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Hand-over points for the host (null: none). The interpreter calls
// vm_slice_hook once every VM_SLICE_JUMPS backward jumps and local calls it
// takes (every loop takes one of them each turn), so that a process that
// runs a long time without FRAME can give the frontend its turn (the hook
// may switch away and come back; the process then goes on at the jump's
// target). The scheduler calls vm_frame_end_hook after every frame's handler
// hooks.
constexpr int32_t VM_SLICE_JUMPS = 1 << 12;
extern void (*vm_slice_hook)(void);
extern void (*vm_frame_end_hook)(void);
// Jumps left before the next slice end (counted at every backward jump).
extern QNL_VM_HIDDEN int32_t vm_slice_left;
// Starts the next slice and calls vm_slice_hook.
void vm_slice_end(void);

// After system function calls the interpreter counts their share of the
// work budget (runtime/work.h) and, when the processor's ticks say they took
// long, looks at the clock: a loop of slow calls hands back as a long call
// does. To stay cheap it counts VM_CALL_UNITS units a call once every
// VM_CALL_BATCH calls; after a batch that took long, after every call until
// the calls are quick again.
constexpr int32_t VM_CALL_BATCH = 8;
constexpr int32_t VM_CALL_UNITS = 32;
// Calls left before the next count.
extern QNL_VM_HIDDEN int32_t vm_calls_left;
// Starts the next batch, counts the last one's units and looks at the
// clock when due.
void vm_calls_end(void);

// Making processes (CALL, PROCESS, CLONE) counts VM_PROCESS_UNITS units a
// process, VM_PROCESS_BATCH processes at a time: CALL and PROCESS before the
// process is made (a recursion counts on its way down), CLONE once it is
// done. The clock is looked at only when the budget is spent, so that a
// loop of calls that end at once keeps its processes unfiled in between; a
// process's own run counts its loops and calls. A procedure with long
// straight code also counts its weight in processes at the start of every
// pass through it (vm_weight.h).
constexpr int32_t VM_PROCESS_BATCH = 64;
constexpr int32_t VM_PROCESS_UNITS = 32;
// Processes left in the batch after the next one: the count comes when it
// drops below 0 (a decrement and a sign test).
extern QNL_VM_HIDDEN int32_t vm_processes_left;
// Starts the next batch, counts the units the last one used (what the last
// process took beyond it too) and looks at the clock when due.
void vm_processes_end(void);
