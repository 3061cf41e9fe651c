// A stand-in for the host's look at the clock, for tests that run long calls
// in-process: it counts the looks and says "stop" while closing is set.
// Install it as host_services.work_pause and restore the default after.
#pragma once

namespace work_fake
{
inline int looks = 0;
inline bool closing = false;
inline bool pause(void)
{
    looks++;
    return closing;
}
} // namespace work_fake
