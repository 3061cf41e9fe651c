#include "runtime/bgload.h"

#include <SDL.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/hostfs.h"
#include "runtime/alloc.h"
#include "runtime/dcb.h"
#include "runtime/instances.h"
#include "runtime/string_table.h"
#include "runtime/work.h"

namespace
{

// Where a target variable lives, so that it can be found again.
enum target_area { AREA_GLOBAL, AREA_LOCAL, AREA_PRIVATE, AREA_PUBLIC, AREA_OTHER };

struct TARGET {
    target_area area;
    int32_t owner;       // process id (process areas)
    const PROCDEF *proc; // the owner's procedure
    uint32_t offset;     // byte offset in the area
    uint32_t sp;         // the script pointer (other memory)
};

// Host-heap records: nothing of them is in the script range.
struct BGLOAD_REQUEST {
    char *path;
    const BGLOAD_KIND *kind;
    TARGET target;
    SDL_Thread *thread;
    void *object;
    std::atomic<int32_t> done;
    BGLOAD_REQUEST *next;
};

// Loads in the order they were started; touched by the engine only.
BGLOAD_REQUEST *requests = nullptr;
BGLOAD_REQUEST **requests_tail = &requests;
thread_local bool on_loader = false;

bool inside(const uint8_t *p, const uint8_t *area, size_t size, uint32_t *offset)
{
    if (!area || p < area || (size_t)(p - area) > size || size - (size_t)(p - area) < sizeof(int32_t))
        return false;
    *offset = (uint32_t)(p - area);
    return true;
}

size_t global_area_size(void)
{
    return globaldata ? (size_t)dcb.data.SGlobal + 4 : 0;
}

// The process area holding p, if any.
bool in_instance(const uint8_t *p, INSTANCE *i, TARGET *t)
{
    target_area area;
    if (inside(p, instance_locdata(i), instance_local_area_size(), &t->offset))
        area = AREA_LOCAL;
    else if (inside(p, i->pridata, (size_t)i->private_size + 4, &t->offset))
        area = AREA_PRIVATE;
    else if (inside(p, i->pubdata, (size_t)i->public_size + 4, &t->offset))
        area = AREA_PUBLIC;
    else
        return false;
    t->area = area;
    t->owner = i->list_id;
    t->proc = i->proc;
    return true;
}

bool resolve(uint32_t sp, INSTANCE *my, TARGET *t)
{
    const uint8_t *p = (const uint8_t *)qnl_sp_to_ptr_checked(sp, sizeof(int32_t));
    if (!p) return false;
    *t = TARGET{AREA_OTHER, 0, nullptr, 0, sp};
    if (inside(p, globaldata, global_area_size(), &t->offset)) {
        t->area = AREA_GLOBAL;
        return true;
    }
    if (instance_exists(my) && in_instance(p, my, t)) return true;
    for (INSTANCE *i = first_instance; i; i = instance_next(i))
        if (in_instance(p, i, t)) return true;
    return true;
}

// The target's address now; null when its owner is gone.
uint8_t *locate(const TARGET &t)
{
    if (t.area == AREA_OTHER) return (uint8_t *)qnl_sp_to_ptr_checked(t.sp, sizeof(int32_t));
    if (t.area == AREA_GLOBAL)
        return globaldata && t.offset + sizeof(int32_t) <= global_area_size() ? globaldata + t.offset : nullptr;
    INSTANCE *i = instance_get(t.owner);
    if (!i || i->proc != t.proc) return nullptr;
    uint8_t *area;
    size_t size;
    if (t.area == AREA_LOCAL) {
        area = instance_locdata(i);
        size = instance_local_area_size();
    } else if (t.area == AREA_PRIVATE) {
        area = i->pridata;
        size = (size_t)i->private_size + 4;
    } else {
        area = i->pubdata;
        size = (size_t)i->public_size + 4;
    }
    return t.offset + sizeof(int32_t) <= size ? area + t.offset : nullptr;
}

// A script variable need not be aligned; one 32-bit store all the same.
void store(uint8_t *target, int32_t value)
{
    memcpy(target, &value, sizeof value);
}

int bgload_body(void *data)
{
    BGLOAD_REQUEST *r = (BGLOAD_REQUEST *)data;
    on_loader = true;
    // Nobody waits for a loader: its decoder's counting never pauses.
    work_budget_off();
    r->object = r->kind->decode(r->path);
    r->done.store(1, std::memory_order_release);
    return 0;
}

void release(BGLOAD_REQUEST *r)
{
    free(r->path);
    delete r;
}

void join(BGLOAD_REQUEST *r)
{
    if (!r->thread) return;
    SDL_WaitThread(r->thread, nullptr);
    r->thread = nullptr;
}

// Installs (or drops) r's result and frees it; r is out of the list.
void finish(BGLOAD_REQUEST *r, bool install)
{
    join(r);
    uint8_t *target = install ? locate(r->target) : nullptr;
    if (target) {
        store(target, r->object ? r->kind->install(r->object) : r->kind->failure);
    } else if (r->object) {
        r->kind->discard(r->object);
    }
    release(r);
}

// Takes the loads whose decoder has finished (all: every load, waiting for
// each) out of the list and finishes them in order.
void finish_loads(bool all, bool install)
{
    for (;;) {
        BGLOAD_REQUEST **link = &requests;
        while (*link && !all && !(*link)->done.load(std::memory_order_acquire))
            link = &(*link)->next;
        BGLOAD_REQUEST *r = *link;
        if (!r) return;
        *link = r->next;
        if (requests_tail == &r->next) requests_tail = link;
        finish(r, install);
    }
}

// Joins the threads that have finished; their results wait for the install.
void reap(void)
{
    for (BGLOAD_REQUEST *r = requests; r; r = r->next)
        if (r->thread && r->done.load(std::memory_order_acquire)) join(r);
}

} // namespace

SDL_Thread *(*bgload_create_thread)(int (*body)(void *), void *data) = SDL_CreateThread;

int32_t bgload(const BGLOAD_KIND *kind, INSTANCE *my, int32_t *params)
{
    reap();
    TARGET target;
    if (!kind || !resolve((uint32_t)params[1], my, &target)) {
        string_discard(params[0]);
        return -1;
    }
    uint8_t *where = locate(target);
    const char *name = string_get(params[0]);
    if (!name) name = "";
    // A name longer than any path names no file; it is not copied.
    BGLOAD_REQUEST *r = strnlen(name, QNL_PATH_MAX) == QNL_PATH_MAX
                            ? nullptr
                            : new (std::nothrow) BGLOAD_REQUEST{nullptr, kind, target, nullptr, nullptr, {0}, nullptr};
    if (r) r->path = strdup(name);
    string_discard(params[0]);
    if (!r || !r->path) {
        if (r) release(r);
        store(where, kind->failure);
        return 0;
    }
    store(where, -2);
    r->thread = bgload_create_thread(bgload_body, r);
    if (!r->thread) {
        store(where, kind->failure);
        release(r);
        return 0;
    }
    *requests_tail = r;
    requests_tail = &r->next;
    return 0;
}

void bgload_install_ready(void)
{
    if (requests) finish_loads(false, true);
}

void bgload_wait_all(void)
{
    finish_loads(true, true);
}

void bgload_drop_all(void)
{
    finish_loads(true, false);
}

int bgload_pending(void)
{
    int n = 0;
    for (BGLOAD_REQUEST *r = requests; r; r = r->next)
        n += r->thread != nullptr;
    return n;
}

bool bgload_on_loader_thread(void)
{
    return on_loader;
}
