/*
 * Refills a thread's spent work count and passes on the host's answer whether to stop; a null hook
 * means go on.
 */
#include "runtime/work.h"

#include "runtime/host_services.h"

thread_local int32_t work_left QNL_WORK_TLS = WORK_UNITS;
thread_local uint64_t work_looked QNL_WORK_TLS = 0;
// False on a thread without a budget.
static thread_local bool work_budgeted QNL_WORK_TLS = true;

void work_budget_off(void)
{
    work_budgeted = false;
    work_left = INT32_MAX;
}

bool work_pause(void)
{
    if (!work_budgeted) {
        // Running through INT32_MAX units only brings the thread back here for another refill.
        work_left = INT32_MAX;
        return false;
    }
    work_left = WORK_UNITS;
    work_looked = work_ticks();
    return host_services.work_pause && host_services.work_pause();
}
