#include "runtime/work.h"

#include "runtime/host_services.h"

int32_t work_left = WORK_UNITS;
uint64_t work_looked = 0;

bool work_pause(void)
{
    work_left = WORK_UNITS;
    work_looked = work_ticks();
    return host_services.work_pause && host_services.work_pause();
}
