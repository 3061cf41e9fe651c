// The end of a run: every runtime global back to its start state, before
// the allocator's range is released, so the next game starts as the first.
#include "runtime/runtime_globals.h"

#include <cstdlib>

#include "runtime/dcb.h"
#include "runtime/files.h"
#include "runtime/instances.h"
#include "runtime/string_table.h"
#include "runtime/sysprocs.h"
#include "runtime/vm.h"

void runtime_release(void)
{
    dcb_unload();
    xfile_init(0);
    for (char *&p : possible_paths) {
        free(p);
        p = nullptr;
    }
    opened_files = 0;

    string_table_release();

    instances_release();

    sysproc_reset();

    vm_forget_stack();
    debugger_show_console = debugger_trace = debugger_step = debugger_breakpoints = 0;
    trace_instance = nullptr;
    trace_sentence = -1;
    must_exit = exit_value = frame_completed = debug = 0;
}
