#include "engine/grbase/grbase.h"

#include "platform/threads.h"

// Made on first use; the initialisation of a local static is thread-safe.
static SLOCK *resources_lock(void)
{
    static SLOCK *lock = slock_new();
    return lock;
}

void gr_resources_lock(void)
{
    slock_lock(resources_lock());
}

void gr_resources_unlock(void)
{
    slock_unlock(resources_lock());
}
