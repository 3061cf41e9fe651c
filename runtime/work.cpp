#include "runtime/work.h"

#include "runtime/host_services.h"

int32_t work_left = WORK_UNITS;

bool work_pause(void)
{
    work_left = WORK_UNITS;
    return host_services.work_pause && host_services.work_pause();
}
