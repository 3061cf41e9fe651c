// The per-frame update of the render objects and the composition of a frame.
#include "engine/render/render_internal.h"

#include <algorithm>
#include <vector>

#include "engine/blit/blit.h"
#include "engine/video/video.h"
#include "runtime/work.h"

int32_t sequencer = 0;

static bool same_region(const REGION &a, const REGION &b)
{
    return a.x == b.x && a.y == b.y && a.x2 == b.x2 && a.y2 == b.y2;
}

static bool on_screen(const REGION &b)
{
    return b.x2 >= 0 && b.x < scr_width && b.y2 >= 0 && b.y < scr_height;
}

// How many objects ahead of a walk an object's memory is fetched.
constexpr int FETCH_AHEAD = 8;

// The object after o in the walk's order. Used only to fetch ahead: an
// object moved by the walk may send it elsewhere in the list.
static RENDER_OBJECT *object_after(const RENDER_OBJECT *o)
{
    if (o->next) return o->next;
    if (!o->container) return nullptr;
    for (OBJECT_CONTAINER *c = o->container->next; c; c = c->next)
        if (c->first) return c->first;
    return nullptr;
}

// Two cursors ahead of a walk: the far one fetches objects, the near one
// (FETCH_AHEAD behind it) what their info step reads.
struct FETCH_CURSORS {
    RENDER_OBJECT *near_o, *far_o;
};

static FETCH_CURSORS fetch_start(RENDER_OBJECT *first)
{
    FETCH_CURSORS f = {first, first};
    for (int k = 0; k < 2 * FETCH_AHEAD && f.far_o; k++) {
        __builtin_prefetch(f.far_o);
        if (k < FETCH_AHEAD) f.near_o = object_after(f.near_o);
        f.far_o = object_after(f.far_o);
    }
    return f;
}

// Fetches alone do nothing the compiler must keep: a call to a function of
// nothing else may be dropped, so they are inlined.
static inline __attribute__((always_inline)) void fetch_info(const RENDER_OBJECT *o)
{
    __builtin_prefetch(o->what);
    for (const void *t : o->touch)
        __builtin_prefetch(t);
}

static void fetch_step(FETCH_CURSORS *f, bool info)
{
    if (f->far_o) {
        __builtin_prefetch(f->far_o);
        f->far_o = object_after(f->far_o);
    }
    if (f->near_o) {
        if (info) fetch_info(f->near_o);
        f->near_o = object_after(f->near_o);
    }
}

// The objects in the list's order as the last walk over the list found
// them, with what their info steps read, good while render_list_changes is
// what it was then: a walk over an unchanged list reads them from here and
// fetches ahead without following the links.
struct WALK_ENTRY {
    RENDER_OBJECT *object;
    const void *touch[4]; // its what and touch, only fetched
};
static std::vector<WALK_ENTRY> walk_order;
// Beside each entry: the locals of a process that shows nothing and whose
// info step found nothing to do (see resting_locals), else null. While its
// graph, xgraph and graph_ptr locals stay 0 its visits would change nothing
// (the info step finds no graph and writes nothing; the object is not ready,
// keeps its box and its container): the walks pass it over on those three
// words alone, without its object or record.
//
// Both hold only while what they stand for holds: whatever adds, removes or
// moves an object in the list bumps render_list_changes (render_objects.cpp),
// and a resting process's visit must depend on nothing but those three words
// and what resting_locals looked at when it set the rest. A new input of the
// info step (another local, a field of the object or of its process changed
// from outside the visit) must either be among the words looked at here or
// bump render_list_changes where it changes; otherwise resting processes miss
// it.
static std::vector<uint8_t *> walk_rest;
static uint64_t walk_order_at;
static bool walk_order_good = false;
// How many entries ahead of a walk over them objects are fetched, and the
// locals of resting processes (passed over in a few steps each, so fetched
// further ahead).
constexpr size_t ENTRIES_AHEAD = 24;
constexpr size_t RESTS_AHEAD = 96;
// Fewer entries than this, with what the walks read of them, stay in the
// caches from frame to frame: the fetches would only cost their work.
constexpr size_t RESTS_FETCHED_FROM = 4096;

void render_walk_release(void)
{
    std::vector<WALK_ENTRY>().swap(walk_order);
    std::vector<uint8_t *>().swap(walk_rest);
    walk_order_good = false;
}

// Where the three locals of a resting process lie in its locals, taken at
// each walk's start; not direct when any is not a word of the locals (then
// each is looked up, and may be the word that stands for a local the program
// lacks).
static const int rest_rows[3] = {RL_GRAPH, RL_XGRAPH, RL_GRAPH_PTR};
static uint32_t rest_at[3];
static bool rest_direct;
// The lowest and highest of them, the ends fetched ahead of a walk.
static uint32_t rest_low, rest_high;

static void rest_words_locate(void)
{
    rest_direct = true;
    for (int k = 0; k < 3; k++) {
        const VAR_FIXUP &f = librender_locals_fixup[rest_rows[k]];
        rest_direct = rest_direct && render_fixup_usable(f);
        rest_at[k] = rest_direct ? (uint32_t)(uintptr_t)f.data : 0;
    }
    rest_low = std::min({rest_at[0], rest_at[1], rest_at[2]});
    rest_high = std::max({rest_at[0], rest_at[1], rest_at[2]});
}

static inline __attribute__((always_inline)) const int32_t *rest_word(uint8_t *l, int k)
{
    return rest_direct ? (const int32_t *)(l + rest_at[k]) : &render_area_local(l, rest_rows[k]);
}

static inline __attribute__((always_inline)) bool shows_nothing(uint8_t *l)
{
    return !(*rest_word(l, 0) | *rest_word(l, 1) | *rest_word(l, 2));
}

// The locals of a process's object that its last info visit left at rest,
// else null.
static uint8_t *resting_locals(const RENDER_OBJECT *o)
{
    if (o->info != render_instance_info || o->ready || o->changed || !o->container ||
        o->z != o->container->z || !same_region(o->bbox, o->saved_bbox))
        return nullptr;
    uint8_t *l = instance_locdata((const INSTANCE *)o->what);
    return shows_nothing(l) ? l : nullptr;
}

// Visits every object of the list in its order, each once (an object moved
// further down by the visit is not visited again); false when a visit
// returned false and the walk stopped there. INFO: the visits call the
// objects' info steps.
template <typename VISIT> static bool walk_objects(bool info, VISIT visit)
{
    const uint64_t at_start = render_list_changes;
    rest_words_locate();
    if (walk_order_good && walk_order_at == at_start) {
        const WALK_ENTRY *w = walk_order.data();
        uint8_t **rest = walk_rest.data();
        const size_t n = walk_order.size();
        // Taken once: the visits may change any global (a program that
        // lacks one of the words has them looked up, and not fetched).
        const bool fetch_rests = rest_direct && n >= RESTS_FETCHED_FROM;
        const uint32_t low = rest_low, high = rest_high;
        for (size_t k = 0; k < n; k++) {
            if (fetch_rests && k + RESTS_AHEAD < n)
                if (uint8_t *l = rest[k + RESTS_AHEAD]) {
                    __builtin_prefetch(l + low);
                    __builtin_prefetch(l + high);
                }
            if (k + ENTRIES_AHEAD < n && !rest[k + ENTRIES_AHEAD]) {
                const WALK_ENTRY &e = w[k + ENTRIES_AHEAD];
                __builtin_prefetch(e.object);
                __builtin_prefetch((const char *)e.object + 64);
                if (info)
                    for (const void *t : e.touch)
                        __builtin_prefetch(t);
            }
            if (rest[k]) {
                if (shows_nothing(rest[k])) continue;
                rest[k] = nullptr;
            }
            RENDER_OBJECT *o = w[k].object;
            if (!visit(o)) return false;
            if (info) rest[k] = resting_locals(o);
        }
        return true;
    }
    walk_order_good = false;
    walk_order.clear();
    walk_rest.clear();
    bool kept = true;
    if (!sorted_object_list) return true;
    FETCH_CURSORS fetch = fetch_start(sorted_object_list->first);
    OBJECT_CONTAINER *c = sorted_object_list;
    while (c) {
        OBJECT_CONTAINER *next_c = c->next;
        RENDER_OBJECT *o = c->first;
        while (o) {
            RENDER_OBJECT *next_o = o->next;
            fetch_step(&fetch, info);
            if (kept) {
                try {
                    walk_order.push_back({o, {o->what, o->touch[0], o->touch[1], o->touch[2]}});
                    walk_rest.push_back(nullptr);
                } catch (...) {
                    kept = false;
                }
            }
            if (!visit(o)) return false;
            if (info && kept) walk_rest.back() = resting_locals(o);
            o = next_o;
        }
        c = next_c;
    }
    walk_order_good = kept && render_list_changes == at_start;
    walk_order_at = at_start;
    return true;
}

void gr_update_objects_mark_rects(int32_t restore, int32_t dump)
{
    if (!sorted_object_list) return;
    sequencer++;
    walk_objects(true, [restore, dump](RENDER_OBJECT *o) {
        if (o->seq == sequencer) return true;
        o->seq = sequencer;
        int32_t old_ready = o->ready;
        o->changed = o->info ? o->info(o->what, &o->bbox, &o->z, &o->ready) : 0;
        bool moved = o->z != o->container->z && render_move_object(o, o->z);
        if (moved || o->ready != old_ready || o->changed || !same_region(o->bbox, o->saved_bbox)) {
            if (!restore) render_mark_region(o->saved_bbox);
            o->saved_bbox = o->bbox;
        }
        if (o->ready && on_screen(o->bbox) && !dump && o->changed) render_mark_region(o->bbox);
        return true;
    });
}

// The pixels of box within clip (the screen when none), at least 1, counted
// as work: the frontend gets its turn during a heavy frame. True when the
// game is being closed and the frame must be given up.
static bool count_drawn(const REGION &box, const REGION *clip)
{
    int64_t x = std::max<int64_t>({box.x, clip ? clip->x : 0, 0});
    int64_t y = std::max<int64_t>({box.y, clip ? clip->y : 0, 0});
    int64_t x2 = std::min<int64_t>({box.x2, clip ? clip->x2 : INT32_MAX, (int64_t)scr_width - 1});
    int64_t y2 = std::min<int64_t>({box.y2, clip ? clip->y2 : INT32_MAX, (int64_t)scr_height - 1});
    int64_t n = x2 >= x && y2 >= y ? (x2 - x + 1) * (y2 - y + 1) : 0;
    return work_done((int32_t)std::clamp<int64_t>(n, 1, 1 << 30));
}

bool gr_draw_objects(REGION *rects, int count)
{
    // No rectangle: nothing to draw.
    if (count <= 0) return true;
    return walk_objects(false, [rects, count](RENDER_OBJECT *o) {
        if (!o->ready || !o->draw) return true;
        for (int i = 0; i < count; i++) {
            if (region_is_out(&o->bbox, &rects[i])) continue;
            o->draw(o->what, &rects[i]);
            if (count_drawn(o->bbox, &rects[i])) return false;
        }
        return true;
    });
}

bool gr_draw_objects_complete(void)
{
    return walk_objects(false, [](RENDER_OBJECT *o) {
        if (!o->ready || !o->draw) return true;
        o->draw(o->what, nullptr);
        return !count_drawn(o->bbox, nullptr);
    });
}

// False when the game is being closed meanwhile.
static bool restore_area(REGION *rect)
{
    if (!background || (background->info_flags & BITMAP_ALL_TRANSPARENT)) {
        if (rect)
            gr_clear_region(scrbitmap, rect);
        else
            gr_clear(scrbitmap);
    } else {
        gr_blit(scrbitmap, rect, 0, 0, BLIT_NOCOLORKEY, background);
    }
    const REGION screen_box = {0, 0, scr_width - 1, scr_height - 1};
    return !count_drawn(rect ? *rect : screen_box, nullptr);
}

bool gr_draw_screen(BITMAP *dest, int32_t restore_type, int32_t dump_type)
{
    BITMAP *saved = scrbitmap;
    scrbitmap = dest;
    if (background && background->modified) {
        restore_type = 1;
        dump_type = 1;
        // Its transparency flags must be current before they choose the restore.
        if (background->modified >= 2) bitmap_analize(background);
    }
    gr_update_objects_mark_rects(restore_type, dump_type);
    // A screen of no size has no rectangles at all.
    bool sized = scr_width > 0 && scr_height > 0;
    const REGION full = {0, 0, scr_width - 1, scr_height - 1};
    if (restore_type && dump_type) {
        updaterects[0] = full;
        updaterects_count = sized ? 1 : 0;
    } else {
        updaterects_count = gr_mark_rects(updaterects);
    }
    bool done = true;
    if (dest && sized) {
        if (restore_type == 0)
            for (int i = 0; i < updaterects_count && done; i++)
                done = restore_area(&updaterects[i]);
        else if (restore_type == 1)
            done = restore_area(nullptr);
    }
    if (restore_type == 1 && sized) {
        updaterects[0] = full;
        updaterects_count = 1;
    }
    if (done && dest && sized)
        done = dump_type ? gr_draw_objects_complete() : gr_draw_objects(updaterects, updaterects_count);
    if (done) {
        gr_rects_clear();
        if (background) background->modified = 0;
        if (dest) dest->modified = 0;
    } else {
        // A frame given up half drawn: the next one is drawn in full.
        updaterects_count = 0;
        gr_mark_rect(0, 0, scr_width, scr_height);
    }
    scrbitmap = saved;
    return done;
}
