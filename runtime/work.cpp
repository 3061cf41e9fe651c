#include "runtime/work.h"

#include "runtime/alloc.h"
#include "runtime/host_services.h"
#include "runtime/instances.h"

int32_t work_left = WORK_UNITS;
uint64_t work_looked = 0;

static constexpr size_t work_discard_slice = size_t(4) << 20;

bool work_pause(void)
{
    // The host may look at the instances meanwhile.
    instance_file_pending();
    work_left = WORK_UNITS;
    work_looked = work_ticks();
    // Huge blocks freed during the work go back to the system a slice at
    // each look, so that no backlog builds up for one allocation to clear.
    if (qnl_alloc_pending_bytes()) qnl_alloc_discard_pending(work_discard_slice);
    return host_services.work_pause && host_services.work_pause();
}
