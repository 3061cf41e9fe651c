// The render object list: containers in strictly descending z, each holding
// its objects newest first. An ordered index from z to container beside the
// list finds a container, or the place of a new one, in O(log n).
#include "engine/render/render_internal.h"

#include <cstdlib>
#include <functional>
#include <map>
#include <unordered_map>

OBJECT_CONTAINER *sorted_object_list = nullptr;
uint64_t render_list_changes = 0;

// Every container of the list by its z, in the list's order (descending).
using CONTAINER_INDEX = std::map<int32_t, OBJECT_CONTAINER *, std::greater<int32_t>>;
static CONTAINER_INDEX &container_index()
{
    static CONTAINER_INDEX index;
    return index;
}

// The live objects by handle, so that a stale or made-up handle is refused.
static std::unordered_map<uint32_t, RENDER_OBJECT *> &live_objects()
{
    static std::unordered_map<uint32_t, RENDER_OBJECT *> live;
    return live;
}
// The next handle to try: handles count up from 1 and wrap below 2^31.
static uint32_t next_handle = 1;

static uint32_t free_handle(void)
{
    auto &live = live_objects();
    while (live.count(next_handle))
        next_handle = next_handle >= 0x7FFFFFFFu ? 1 : next_handle + 1;
    uint32_t h = next_handle;
    next_handle = next_handle >= 0x7FFFFFFFu ? 1 : next_handle + 1;
    return h;
}

// Objects come from chunks, so that the walks over the list read memory
// close together: each chunk from its end, so that the list (newest first)
// runs up through it. An ended object waits on a free list for the next one.
constexpr size_t OBJECTS_PER_CHUNK = 256;
struct OBJECT_CHUNK {
    OBJECT_CHUNK *next;
    RENDER_OBJECT objects[OBJECTS_PER_CHUNK];
};
static_assert(sizeof(OBJECT_CHUNK) % alignof(OBJECT_CHUNK) == 0);
static OBJECT_CHUNK *object_chunks = nullptr;
static size_t chunk_used = OBJECTS_PER_CHUNK; // of the first chunk
static RENDER_OBJECT *free_objects = nullptr; // linked through next

static RENDER_OBJECT *object_alloc(void)
{
    if (RENDER_OBJECT *o = free_objects) {
        free_objects = o->next;
        return o;
    }
    if (chunk_used == OBJECTS_PER_CHUNK) {
        OBJECT_CHUNK *c = (OBJECT_CHUNK *)aligned_alloc(alignof(OBJECT_CHUNK), sizeof(OBJECT_CHUNK));
        if (!c) return nullptr;
        c->next = object_chunks;
        object_chunks = c;
        chunk_used = 0;
    }
    return &object_chunks->objects[OBJECTS_PER_CHUNK - ++chunk_used];
}

static void object_free(RENDER_OBJECT *o)
{
    o->next = free_objects;
    free_objects = o;
}

static void objects_release(void)
{
    while (OBJECT_CHUNK *c = object_chunks) {
        object_chunks = c->next;
        free(c);
    }
    chunk_used = OBJECTS_PER_CHUNK;
    free_objects = nullptr;
}

static OBJECT_CONTAINER *search_container(int32_t z)
{
    auto &index = container_index();
    auto it = index.find(z);
    return it == index.end() ? nullptr : it->second;
}

// The container of z, made and linked in before the first container of lower
// z (or at the end) when there is none; none when it cannot be allocated.
static OBJECT_CONTAINER *get_container(int32_t z)
{
    auto &index = container_index();
    // The first container of z or lower.
    auto it = index.lower_bound(z);
    if (it != index.end() && it->first == z) return it->second;
    OBJECT_CONTAINER *c = it == index.end() ? nullptr : it->second;
    OBJECT_CONTAINER *prev = it == index.begin() ? nullptr : std::prev(it)->second;
    OBJECT_CONTAINER *n = (OBJECT_CONTAINER *)malloc(sizeof(OBJECT_CONTAINER));
    if (!n) return nullptr;
    try {
        index.emplace_hint(it, z, n);
    } catch (...) {
        free(n);
        return nullptr;
    }
    n->z = z;
    n->first = nullptr;
    n->prev = prev;
    n->next = c;
    if (c) c->prev = n;
    if (prev)
        prev->next = n;
    else
        sorted_object_list = n;
    return n;
}

static void destroy_container(OBJECT_CONTAINER *c)
{
    container_index().erase(c->z);
    if (c->prev)
        c->prev->next = c->next;
    else
        sorted_object_list = c->next;
    if (c->next) c->next->prev = c->prev;
    free(c);
}

static void link_first(RENDER_OBJECT *o, OBJECT_CONTAINER *c)
{
    render_list_changes++;
    o->container = c;
    o->prev = nullptr;
    o->next = c->first;
    if (c->first) c->first->prev = o;
    c->first = o;
}

// Takes the object out of its container; an emptied container is freed.
static void unlink_object(RENDER_OBJECT *o)
{
    OBJECT_CONTAINER *c = o->container;
    if (!c) return;
    render_list_changes++;
    if (o->prev)
        o->prev->next = o->next;
    else
        c->first = o->next;
    if (o->next) o->next->prev = o->prev;
    o->prev = o->next = nullptr;
    o->container = nullptr;
    if (!c->first) destroy_container(c);
}

bool render_move_object(RENDER_OBJECT *o, int32_t z)
{
    OBJECT_CONTAINER *c = get_container(z);
    if (!c) return false;
    unlink_object(o);
    link_first(o, c);
    return true;
}

uint32_t gr_new_object(int32_t z, RENDER_INFO info, RENDER_DRAW draw, void *what)
{
    RENDER_OBJECT *o = object_alloc();
    if (!o) return 0;
    bool had_container = search_container(z) != nullptr;
    OBJECT_CONTAINER *c = get_container(z);
    if (!c) {
        object_free(o);
        return 0;
    }
    uint32_t handle = free_handle();
    try {
        live_objects().emplace(handle, o);
    } catch (...) {
        if (!had_container) destroy_container(c);
        object_free(o);
        return 0;
    }
    o->handle = handle;
    o->z = z;
    o->info = info;
    o->draw = draw;
    o->what = what;
    o->changed = 0;
    o->ready = 0;
    o->bbox = REGION{-2, -2, -2, -2};
    o->saved_bbox = REGION{-2, -2, -2, -2};
    o->seq = 0;
    o->touch[0] = o->touch[1] = o->touch[2] = nullptr;
    link_first(o, c);
    return handle;
}

RENDER_OBJECT *gr_object_get(uint32_t handle)
{
    if (!handle) return nullptr;
    auto &live = live_objects();
    auto it = live.find(handle);
    return it == live.end() ? nullptr : it->second;
}

void gr_destroy_object(uint32_t handle)
{
    RENDER_OBJECT *o = gr_object_get(handle);
    if (!o) return;
    live_objects().erase(handle);
    unlink_object(o);
    const REGION &b = o->bbox;
    if (b.x >= 0 || b.y >= 0 || b.x2 >= 0 || b.y2 >= 0) render_mark_region(b);
    object_free(o);
}

void gr_destroy_all_objects(void)
{
    while (sorted_object_list) {
        OBJECT_CONTAINER *c = sorted_object_list;
        sorted_object_list = c->next;
        free(c);
    }
    objects_release();
    render_list_changes++;
    container_index().clear();
    live_objects().clear();
    next_handle = 1;
    gr_rects_clear();
}
