#include "runtime/scheduler.h"

#include <cstdlib>
#include <cstring>

#include "runtime/bgload.h"
#include "runtime/dcb.h"
#include "runtime/fixed.h"
#include "runtime/host_services.h"
#include "runtime/instances.h"
#include "runtime/runtime_globals.h"
#include "runtime/string_table.h"
#include "runtime/sysprocs.h"
#include "runtime/vm.h"

// One pass over the processes; true when it ran any.
static bool run_pass(void)
{
    bool ran = false;
    instance_reset_iterator_by_priority();
    while (INSTANCE *i = instance_next_by_priority()) {
        if (instance_local(i, LOC_FRAME_PERCENT) > 99) continue;
        int32_t status = instance_local(i, LOC_STATUS);
        if (status == STATUS_RUNNING) {
            hook_list_call(process_exec_hook_list, i);
            instance_go(i);
        } else if (status == STATUS_DEAD || status == STATUS_KILLED) {
            instance_go(i);
        } else {
            continue;
        }
        ran = true;
        if (must_exit) break;
    }
    return ran;
}

void instance_frame_close(void)
{
    for (INSTANCE *i = first_instance; i; i = i->next) {
        int32_t status = instance_local(i, LOC_STATUS);
        instance_local(i, LOC_SAVED_STATUS) = status;
        if (status == STATUS_DEAD || status == STATUS_KILLED || status == STATUS_RUNNING)
            instance_local(i, LOC_FRAME_PERCENT) =
                (int32_t)((uint32_t)instance_local(i, LOC_FRAME_PERCENT) - 100u);
        if (instance_local(i, LOC_PRIORITY) != i->last_priority) {
            instance_dirty(i);
            instance_local(i, LOC_SAVED_PRIORITY) = instance_local(i, LOC_PRIORITY);
        }
    }
}

// Whether any process can still run: dead (in its exit handler), killed or running.
static bool any_runnable(void)
{
    for (INSTANCE *i = first_instance; i; i = i->next) {
        int32_t status = instance_local(i, LOC_STATUS);
        if (status == STATUS_DEAD || status == STATUS_KILLED || status == STATUS_RUNNING) return true;
    }
    return false;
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
        }
        if (must_exit) return exit_value;
        frame_completed = 1;
        instance_frame_close();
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
