#include "runtime/bgload.h"

#include <SDL.h>

#include <atomic>
#include <cstring>
#include <new>

#include "runtime/alloc.h"
#include "runtime/string_table.h"

namespace
{

struct BGLOAD_REQUEST {
    char *path;
    int32_t *target;
    BGLOAD_LOADER loader;
    SDL_Thread *thread;
    std::atomic<int32_t> done;
    BGLOAD_REQUEST *next;
};

// Requests whose thread has not been joined; touched by the engine only.
BGLOAD_REQUEST *requests = nullptr;

// A script variable need not be aligned; one 32-bit store all the same.
void store_target(int32_t *target, int32_t value)
{
    memcpy(target, &value, sizeof value);
}

int bgload_body(void *data)
{
    BGLOAD_REQUEST *r = (BGLOAD_REQUEST *)data;
    int32_t result = r->loader(r->path);
    store_target(r->target, result);
    qnl_free(r->path);
    r->path = nullptr;
    r->done.store(1, std::memory_order_release);
    return 0;
}

void join(BGLOAD_REQUEST *r)
{
    SDL_WaitThread(r->thread, nullptr);
    qnl_free(r->path);
    r->~BGLOAD_REQUEST();
    qnl_free(r);
}

// Joins the threads that have finished.
void reap(bool all)
{
    BGLOAD_REQUEST **link = &requests;
    while (*link) {
        BGLOAD_REQUEST *r = *link;
        if (all || r->done.load(std::memory_order_acquire)) {
            *link = r->next;
            join(r);
        } else {
            link = &r->next;
        }
    }
}

} // namespace

SDL_Thread *(*bgload_create_thread)(int (*body)(void *), void *data) = SDL_CreateThread;

int32_t bgload(BGLOAD_LOADER loader, int32_t *params)
{
    reap(false);
    int32_t *target = (int32_t *)qnl_sp_to_ptr_checked((uint32_t)params[1], sizeof(int32_t));
    if (!target || !loader) {
        string_discard(params[0]);
        return -1;
    }
    void *mem = qnl_malloc(sizeof(BGLOAD_REQUEST));
    char *path = mem ? qnl_strdup(string_get(params[0])) : nullptr;
    string_discard(params[0]);
    if (!path) {
        qnl_free(mem);
        store_target(target, -1);
        return 0;
    }
    BGLOAD_REQUEST *r = new (mem) BGLOAD_REQUEST{path, target, loader, nullptr, {0}, nullptr};
    store_target(target, -2);
    r->thread = bgload_create_thread(bgload_body, r);
    if (!r->thread) {
        store_target(target, -1);
        qnl_free(r->path);
        r->~BGLOAD_REQUEST();
        qnl_free(r);
        return 0;
    }
    r->next = requests;
    requests = r;
    return 0;
}

void bgload_wait_all(void)
{
    reap(true);
}

int bgload_pending(void)
{
    int n = 0;
    for (BGLOAD_REQUEST *r = requests; r; r = r->next)
        n++;
    return n;
}
