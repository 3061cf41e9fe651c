// COLLISION, COLLISION_BOX and COLLISION_CIRCLE against processes: one
// given process, the processes of a type or all processes, one hit a call.
//
// Boxes come from the render library's cache (instance_box_quick, else
// instance_box), and the graphs of one call from the scan record, so a
// candidate whose box misses costs a few comparisons. A type scan walks a
// copy of the type's members (grproc_members.cpp) and fetches the ones
// ahead. The pixel test draws both graphs into scratch graphs over the
// overlap of their boxes, a tile of at most TILE x TILE pixels at a time, so
// a large overlap never needs a large buffer. Scans count their candidates
// as work and give up (0) when the game is being closed.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/render/render.h"
#include "modules/grproc/grproc.h"
#include "runtime/work.h"

namespace
{

constexpr int64_t TILE = 1024;
constexpr int32_t SCAN_END = -1; // the context after the last of a type
constexpr int32_t WORK_STEP = 64; // candidates counted at a time

// The caller of a scan and where its candidates' ctype and status lie.
struct CALLER {
    INSTANCE *my;
    int32_t ctype;
    ptrdiff_t ctype_at, status_at; // offsets in the local area; -1: absent
};

ptrdiff_t offset_of(INSTANCE *my, const int32_t *at)
{
    return at ? (const uint8_t *)at - instance_locdata(my) : -1;
}

CALLER caller_of(INSTANCE *my)
{
    return {my, grproc_get(my, GRL_CTYPE), offset_of(my, grproc_local(my, GRL_CTYPE)),
            offset_of(my, grproc_local(my, GRL_STATUS))};
}

// The same local of another process (0 when the program lacks it).
inline int32_t local_like(ptrdiff_t at, const uint8_t *locdata)
{
    int32_t v = 0;
    if (at >= 0) memcpy(&v, locdata + at, sizeof v);
    return v;
}

inline bool qualifies(const CALLER &c, const INSTANCE *i, const uint8_t *locdata)
{
    if (i == c.my || local_like(c.ctype_at, locdata) != c.ctype) return false;
    int32_t s = local_like(c.status_at, locdata) & ~STATUS_WAITING_MASK; // waiting or not
    return s == STATUS_RUNNING || s == STATUS_FROZEN;
}

// Bytes of one pixel of a graph of that depth as stored.
int pixel_bytes(int depth)
{
    return depth > 16 ? 4 : depth > 8 ? 2 : 1;
}

// Whether some pixel of the w x h corner is set in both graphs.
bool both_set(const BITMAP *a, const BITMAP *b, int32_t w, int32_t h)
{
    int bytes = pixel_bytes(a->format->depth);
    for (int32_t y = 0; y < h; y++) {
        const uint8_t *pa = a->data + (size_t)y * a->pitch, *pb = b->data + (size_t)y * b->pitch;
        for (int32_t x = 0; x < w; x++, pa += bytes, pb += bytes) {
            bool sa = bytes == 4 ? *(const uint32_t *)pa : bytes == 2 ? *(const uint16_t *)pa : *pa;
            bool sb = bytes == 4 ? *(const uint32_t *)pb : bytes == 2 ? *(const uint16_t *)pb : *pb;
            if (sa && sb) return true;
        }
    }
    return false;
}

// The two scratch graphs of the pixel test, kept between tests up to this
// size; larger ones are made for one tile and freed.
constexpr int32_t KEPT_SCRATCH = 256;
BITMAP *kept[2];

void free_kept(void)
{
    for (BITMAP *&k : kept) {
        if (k) bitmap_destroy(k);
        k = nullptr;
    }
}

// Scratch graphs of at least w x h in that depth: the kept ones (grown) or
// new ones (*owned). False when one cannot be made.
bool scratch_pair(int32_t w, int32_t h, int depth, BITMAP **sa, BITMAP **sb, bool *owned)
{
    *owned = w > KEPT_SCRATCH || h > KEPT_SCRATCH;
    if (*owned) {
        *sa = bitmap_new(0, w, h, depth);
        *sb = bitmap_new(0, w, h, depth);
        if (*sa && *sb) return true;
        if (*sa) bitmap_destroy(*sa);
        if (*sb) bitmap_destroy(*sb);
        return false;
    }
    for (BITMAP *&k : kept)
        if (k && (k->format->depth != depth || (int32_t)k->width < w || (int32_t)k->height < h)) {
            w = std::max(w, (int32_t)k->width);
            h = std::max(h, (int32_t)k->height);
            free_kept();
            break;
        }
    for (BITMAP *&k : kept)
        if (!k) k = bitmap_new(0, w, h, depth);
    if (!kept[0] || !kept[1]) {
        free_kept();
        return false;
    }
    *sa = kept[0];
    *sb = kept[1];
    return true;
}

// The pixels of two processes whose boxes a and b overlap.
[[gnu::noinline]] int pixels_collide(INSTANCE *my, const REGION &a, INSTANCE *other, const REGION &b)
{
    GRPROC_DRAW da, db;
    if (!grproc_draw_params(other, &db) || !grproc_draw_params(my, &da)) return 0;
    int64_t x1 = std::max(a.x, b.x), y1 = std::max(a.y, b.y);
    int64_t x2 = std::min(a.x2, b.x2), y2 = std::min(a.y2, b.y2);
    if (x2 < x1 || y2 < y1 || !sys_pixel_format) return 0;
    int depth = sys_pixel_format->depth;
    for (int64_t ty = y1; ty <= y2; ty += TILE)
        for (int64_t tx = x1; tx <= x2; tx += TILE) {
            int32_t w = (int32_t)std::min(TILE, x2 - tx + 1), h = (int32_t)std::min(TILE, y2 - ty + 1);
            BITMAP *sa, *sb;
            bool owned;
            if (!scratch_pair(w, h, depth, &sa, &sb, &owned)) return 0;
            REGION clip{0, 0, w - 1, h - 1};
            gr_clear_region(sa, &clip);
            gr_clear_region(sb, &clip);
            grproc_draw(da, sa, &clip, (int)(da.x - tx), (int)(da.y - ty));
            grproc_draw(db, sb, &clip, (int)(db.x - tx), (int)(db.y - ty));
            bool hit = both_set(sa, sb, w, h);
            if (owned) {
                bitmap_destroy(sa);
                bitmap_destroy(sb);
            }
            if (hit) return 1;
        }
    return 0;
}

inline bool overlap(const REGION &a, const REGION &b)
{
    return a.x <= b.x2 && b.x <= a.x2 && a.y <= b.y2 && b.y <= a.y2;
}

// The tests, given the caller's box a and the candidate's box b.
inline int check_collision(INSTANCE *my, const REGION &a, INSTANCE *other, const REGION &b)
{
    return overlap(a, b) && pixels_collide(my, a, other, b);
}

inline int check_collision_box(INSTANCE *, const REGION &a, INSTANCE *, const REGION &b)
{
    return overlap(a, b);
}

struct circle {
    int64_t cx, cy, size;
};

circle circle_of(const REGION &r)
{
    int64_t x1 = r.x, y1 = r.y, x2 = r.x2, y2 = r.y2;
    return {x1 + (x2 - x1 + 1) / 2, y1 + (y2 - y1 + 1) / 2, (x2 - x1 + y2 - y1 + 2) / 2};
}

inline int check_collision_circle(INSTANCE *, const REGION &a, INSTANCE *, const REGION &b)
{
    circle ca = circle_of(a), cb = circle_of(b);
    double dx = (double)(ca.cx - cb.cx), dy = (double)(ca.cy - cb.cy);
    return (int64_t)std::sqrt(dx * dx + dy * dy) < (ca.size + cb.size) / 2;
}

typedef int (*COLLISION_TEST)(INSTANCE *my, const REGION &a, INSTANCE *other, const REGION &b);

int32_t id_of(INSTANCE *i)
{
    return instance_local(i, LOC_ID);
}

// The boxes of one call's candidates: the scan record and its quick copy.
struct BOXES {
    BOX_SCAN *scan;
    BOX_QUICK quick;
};

BOXES boxes_of(BOX_SCAN *scan)
{
    return {scan, instance_box_quick_start(scan)};
}

// The candidate's box (in the cache or in *b); null without a graph.
inline const REGION *box_of(BOXES &x, INSTANCE *i, const uint8_t *locdata, uint32_t slot, REGION *b)
{
    if (const REGION *cached = instance_box_quick(x.quick, locdata, slot)) return cached;
    bool ok = instance_box(i, x.scan, b);
    x.quick = instance_box_quick_start(x.scan);
    return ok ? b : nullptr;
}

// Whether i passes the test (a qualifying candidate with a graph).
template <COLLISION_TEST test>
inline bool hits(const CALLER &c, const REGION &a, BOXES &x, INSTANCE *i, const uint8_t *locdata, uint32_t slot)
{
    if (!qualifies(c, i, locdata)) return false;
    REGION own;
    const REGION *b = box_of(x, i, locdata, slot, &own);
    return b && test(c.my, a, i, *b);
}

enum { GO_ON, STOP, WENT_ON };

// Counts one more candidate, i: STOP when the scan must stop (the game is
// being closed, or i went while control was handed away), WENT_ON when
// control may have been handed away meanwhile (the graph is looked up again).
inline int counted(int32_t *n, BOXES &x, INSTANCE *i)
{
    if (__builtin_expect(++*n < WORK_STEP, 1)) return GO_ON;
    *n = 0;
    WORK_RESULT r = work_step(WORK_STEP);
    if (r == WORK_ON) return GO_ON;
    if (r == WORK_STOPPED) return STOP;
    x.scan->graph_valid = false;
    x.quick = instance_box_quick_start(x.scan);
    return instance_exists(i) ? WENT_ON : STOP;
}

// The next process of the type after i in its list; its locals, its box
// and the record after it are fetched ahead.
INSTANCE *next_of_type(INSTANCE *i, int32_t type)
{
    INSTANCE *n = i->next_by_type;
    while (n && n->list_type != type)
        n = n->next_by_type;
    if (n) {
        const uint8_t *l = instance_locdata(n);
        __builtin_prefetch(l);
        __builtin_prefetch(l + 64);
        instance_box_prefetch(n);
        if (INSTANCE *after = n->next_by_type) {
            __builtin_prefetch(&after->next_by_type);
            __builtin_prefetch(&after->list_type);
        }
    }
    return n;
}

// The first local a candidate's tests read; the rest lie within the next
// two lines in the usual layout.
uint32_t locals_start(const CALLER &c, const BOX_SCAN *scan)
{
    uint32_t first = UINT32_MAX;
    for (ptrdiff_t at : {c.ctype_at, c.status_at})
        if (at >= 0) first = std::min(first, (uint32_t)at);
    if (scan->direct) {
        for (uint32_t at : scan->at.key)
            first = std::min(first, at);
        for (uint32_t at : {scan->at.xgraph_flags, scan->xgraph, scan->file_at, scan->graph_at})
            first = std::min(first, at);
    }
    return first == UINT32_MAX ? 0 : first;
}

// Fetches a member's locals and box ahead (a fetch of a line that does not
// exist, past a short span or without a cache, is harmless).
inline void fetch_member(const TYPE_MEMBER &t, uint32_t first, uintptr_t cache)
{
    uintptr_t at = (uintptr_t)t.locdata + first;
    __builtin_prefetch((const void *)at);
    __builtin_prefetch((const void *)(at + 64));
    __builtin_prefetch((const void *)(at + 128));
    __builtin_prefetch((const void *)(cache + (uintptr_t)t.slot * sizeof(BOX_ENTRY)));
}

constexpr size_t FETCH_AHEAD = 8;

// The chain from i on.
template <COLLISION_TEST test>
int32_t walk_chain(const CALLER &c, INSTANCE *i, int32_t type, const REGION &a, BOXES &x, int32_t *n)
{
    INSTANCE *my = c.my;
    while (i) {
        if (counted(n, x, i) == STOP) break;
        INSTANCE *next = next_of_type(i, type);
        if (hits<test>(c, a, x, i, instance_locdata(i), i->slot)) {
            grproc_set(my, GRL_CONTEXT, next ? id_of(next) : SCAN_END);
            return id_of(i);
        }
        i = next;
    }
    grproc_set(my, GRL_CONTEXT, 0);
    return 0;
}

// The copy of the type's members from k on; the chain once the copy is
// stale (control was handed away and a member came or went).
template <COLLISION_TEST test>
int32_t walk_members(const CALLER &c, TYPE_MEMBERS *m, size_t k, int32_t type, const REGION &a, BOXES &x,
                     int32_t *n)
{
    INSTANCE *my = c.my;
    uint32_t first = locals_start(c, x.scan);
    uintptr_t cache = (uintptr_t)instance_box_cache;
    const TYPE_MEMBER *t = m->members.data();
    size_t count = m->members.size();
    for (size_t f = k; f < std::min(count, k + FETCH_AHEAD); f++)
        fetch_member(t[f], first, cache);
    for (; k < count; k++) {
        INSTANCE *i = t[k].i;
        int step = counted(n, x, i);
        if (step == STOP) break;
        if (step == WENT_ON && !grproc_type_members_current(m)) return walk_chain<test>(c, i, type, a, x, n);
        if (k + FETCH_AHEAD < count) fetch_member(t[k + FETCH_AHEAD], first, cache);
        if (hits<test>(c, a, x, i, t[k].locdata, t[k].slot)) {
            grproc_set(my, GRL_CONTEXT, k + 1 < count ? id_of(t[k + 1].i) : SCAN_END);
            m->resume = k + 1;
            return id_of(i);
        }
    }
    grproc_set(my, GRL_CONTEXT, 0);
    return 0;
}

template <COLLISION_TEST test>
int32_t scan_type(INSTANCE *my, int32_t type, const REGION &a, BOXES &x)
{
    CALLER c = caller_of(my);
    grproc_scan_mark(my);
    grproc_set(my, GRL_ID_SCAN, 0);
    int32_t place = 0;
    if (grproc_local(my, GRL_TYPE_SCAN) && grproc_get(my, GRL_TYPE_SCAN) == type)
        place = grproc_get(my, GRL_CONTEXT);
    else
        grproc_set(my, GRL_TYPE_SCAN, type);
    INSTANCE *cursor = nullptr;
    if (place == SCAN_END) {
        cursor = instance_scan_end();
    } else if (place) {
        cursor = instance_get(place);
        if (!cursor) {
            grproc_set(my, GRL_CONTEXT, 0);
            return 0;
        }
    }
    // The first step checks the place; nothing is destroyed during the call
    // unless control is handed away, so the rest follows the type's members.
    INSTANCE *i = instance_get_by_type(type, &cursor);
    int32_t n = 0;
    if (i) {
        if (TYPE_MEMBERS *m = grproc_type_members(type)) {
            size_t k = grproc_type_member_index(m, i);
            if (k < m->members.size()) return walk_members<test>(c, m, k, type, a, x, &n);
        }
    }
    return walk_chain<test>(c, i, type, a, x, &n);
}

template <COLLISION_TEST test>
int32_t scan_all(INSTANCE *my, const REGION &a, BOXES &x)
{
    CALLER c = caller_of(my);
    grproc_scan_mark(my);
    grproc_set(my, GRL_TYPE_SCAN, 0);
    int32_t last = grproc_get(my, GRL_ID_SCAN);
    INSTANCE *from = first_instance;
    if (last) {
        INSTANCE *i = instance_get(last);
        if (!i) return 0;
        from = instance_next(i);
    }
    int32_t n = 0;
    for (INSTANCE *i = from; i; i = instance_next(i)) {
        if (counted(&n, x, i) == STOP) return 0;
        if (INSTANCE *next = instance_next(i)) {
            const uint8_t *l = instance_locdata(next);
            __builtin_prefetch(l);
            __builtin_prefetch(l + 64);
            instance_box_prefetch(next);
        }
        if (hits<test>(c, a, x, i, instance_locdata(i), i->slot)) {
            grproc_set(my, GRL_ID_SCAN, id_of(i));
            return id_of(i);
        }
    }
    return 0;
}

template <COLLISION_TEST test>
int32_t collide(INSTANCE *my, int32_t target, const REGION &a, BOX_SCAN *scan)
{
    BOXES x = boxes_of(scan);
    if (target >= FIRST_INSTANCE_ID) {
        INSTANCE *i = instance_get(target);
        if (!i || grproc_get(i, GRL_CTYPE) != grproc_get(my, GRL_CTYPE)) return 0;
        REGION own;
        const REGION *b = box_of(x, i, instance_locdata(i), i->slot, &own);
        return b && test(my, a, i, *b) ? 1 : 0;
    }
    if (target == 0) return scan_all<test>(my, a, x);
    return scan_type<test>(my, target, a, x);
}

} // namespace

void grproc_collision_reset(void)
{
    free_kept();
}

int32_t grproc_collision(INSTANCE *my, int32_t target, int kind)
{
    if (!my || kind < 0 || kind >= COLLIDE_KINDS) return 0;
    if (target == -1) return grproc_mouse_collision(my, kind);
    BOX_SCAN scan;
    instance_box_scan_start(&scan);
    REGION a;
    if (!instance_box(my, &scan, &a)) return 0;
    switch (kind) {
    case COLLIDE_PIXEL:
        return collide<check_collision>(my, target, a, &scan);
    case COLLIDE_BOX:
        return collide<check_collision_box>(my, target, a, &scan);
    default:
        return collide<check_collision_circle>(my, target, a, &scan);
    }
}
