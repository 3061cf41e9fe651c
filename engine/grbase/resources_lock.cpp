#include "engine/grbase/grbase.h"

#include "platform/threads.h"

// Made on first use (the initialisation of a local static is thread-safe)
// and freed when the library leaves the process.
struct owned_lock {
    SLOCK *lock = slock_new();
    ~owned_lock() { slock_free(lock); }
};

static SLOCK *resources_lock(void)
{
    static owned_lock owned;
    return owned.lock;
}

void gr_resources_lock(void)
{
    slock_lock(resources_lock());
}

void gr_resources_unlock(void)
{
    slock_unlock(resources_lock());
}
