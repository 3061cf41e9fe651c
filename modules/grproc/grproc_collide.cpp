// COLLISION, COLLISION_BOX and COLLISION_CIRCLE against processes: one
// given process, the processes of a type or all processes, one hit a call.
//
// Boxes come from the render library's cache (instance_box), and the graphs
// of one call from the scan record, so a candidate whose box misses costs a few
// comparisons. The pixel test draws both graphs into scratch graphs over
// the overlap of their boxes, a tile of at most TILE x TILE pixels at a
// time, so a large overlap never needs a large buffer. Scans count their
// candidates as work and give up (0) when the game is being closed.
#include <algorithm>
#include <cmath>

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
    int32_t *ctype_at, *status_at; // in the caller's local area; null: absent
};

CALLER caller_of(INSTANCE *my)
{
    return {my, grproc_get(my, GRL_CTYPE), grproc_local(my, GRL_CTYPE), grproc_local(my, GRL_STATUS)};
}

// The same local of another process (0 when the program lacks it).
inline int32_t local_like(const CALLER &c, const int32_t *at, INSTANCE *i)
{
    return at ? *(const int32_t *)(i->locdata + ((const uint8_t *)at - c.my->locdata)) : 0;
}

bool qualifies(const CALLER &c, INSTANCE *i)
{
    if (i == c.my || local_like(c, c.ctype_at, i) != c.ctype) return false;
    int32_t s = local_like(c, c.status_at, i);
    return s == STATUS_RUNNING || s == STATUS_FROZEN || s == (STATUS_WAITING_MASK | STATUS_RUNNING) ||
           s == (STATUS_WAITING_MASK | STATUS_FROZEN);
}

// Bytes of one pixel of a graph of that depth as stored.
int pixel_bytes(int depth)
{
    return depth > 16 ? 4 : depth > 8 ? 2 : 1;
}

bool both_set(const BITMAP *a, const BITMAP *b)
{
    int bytes = pixel_bytes(a->format->depth);
    for (uint32_t y = 0; y < a->height; y++) {
        const uint8_t *pa = a->data + (size_t)y * a->pitch, *pb = b->data + (size_t)y * b->pitch;
        for (uint32_t x = 0; x < a->width; x++, pa += bytes, pb += bytes) {
            bool sa = bytes == 4 ? *(const uint32_t *)pa : bytes == 2 ? *(const uint16_t *)pa : *pa;
            bool sb = bytes == 4 ? *(const uint32_t *)pb : bytes == 2 ? *(const uint16_t *)pb : *pb;
            if (sa && sb) return true;
        }
    }
    return false;
}

int check_collision(INSTANCE *my, const REGION &a, INSTANCE *other, BOX_SCAN *scan)
{
    REGION b;
    if (!instance_box(other, scan, &b)) return 0;
    if (b.x2 < a.x || a.x2 < b.x || b.y2 < a.y || a.y2 < b.y) return 0;
    GRPROC_DRAW da, db;
    if (!grproc_draw_params(other, &db) || !grproc_draw_params(my, &da)) return 0;
    int64_t x1 = std::max(a.x, b.x), y1 = std::max(a.y, b.y);
    int64_t x2 = std::min(a.x2, b.x2), y2 = std::min(a.y2, b.y2);
    if (x2 < x1 || y2 < y1 || !sys_pixel_format) return 0;
    int depth = sys_pixel_format->depth;
    for (int64_t ty = y1; ty <= y2; ty += TILE)
        for (int64_t tx = x1; tx <= x2; tx += TILE) {
            int32_t w = (int32_t)std::min(TILE, x2 - tx + 1), h = (int32_t)std::min(TILE, y2 - ty + 1);
            BITMAP *sa = bitmap_new(0, w, h, depth), *sb = bitmap_new(0, w, h, depth);
            bool hit = false;
            if (sa && sb) {
                gr_clear(sa);
                gr_clear(sb);
                REGION clip{0, 0, w - 1, h - 1};
                grproc_draw(da, sa, &clip, (int)(da.x - tx), (int)(da.y - ty));
                grproc_draw(db, sb, &clip, (int)(db.x - tx), (int)(db.y - ty));
                hit = both_set(sa, sb);
            }
            if (sa) bitmap_destroy(sa);
            if (sb) bitmap_destroy(sb);
            if (!sa || !sb) return 0;
            if (hit) return 1;
        }
    return 0;
}

int check_collision_box(INSTANCE *, const REGION &a, INSTANCE *other, BOX_SCAN *scan)
{
    REGION b;
    if (!instance_box(other, scan, &b)) return 0;
    return a.x <= b.x2 && b.x <= a.x2 && a.y <= b.y2 && b.y <= a.y2;
}

struct circle {
    int64_t cx, cy, size;
};

circle circle_of(const REGION &r)
{
    int64_t x1 = r.x, y1 = r.y, x2 = r.x2, y2 = r.y2;
    return {x1 + (x2 - x1 + 1) / 2, y1 + (y2 - y1 + 1) / 2, (x2 - x1 + y2 - y1 + 2) / 2};
}

int check_collision_circle(INSTANCE *, const REGION &a, INSTANCE *other, BOX_SCAN *scan)
{
    REGION b;
    if (!instance_box(other, scan, &b)) return 0;
    circle ca = circle_of(a), cb = circle_of(b);
    double dx = (double)(ca.cx - cb.cx), dy = (double)(ca.cy - cb.cy);
    return (int64_t)std::sqrt(dx * dx + dy * dy) < (ca.size + cb.size) / 2;
}

typedef int (*COLLISION_TEST)(INSTANCE *my, const REGION &a, INSTANCE *other, BOX_SCAN *scan);
const COLLISION_TEST tests[COLLIDE_KINDS] = {check_collision, check_collision_box, check_collision_circle};

int32_t id_of(INSTANCE *i)
{
    return instance_local(i, LOC_ID);
}

// Counts one more candidate, i; true when the scan must stop: the game is
// being closed, or i went while control was handed away (then the graph is
// looked up again too).
bool counted(int32_t *n, BOX_SCAN *scan, INSTANCE *i)
{
    if (++*n < WORK_STEP) return false;
    *n = 0;
    if (work_done(WORK_STEP)) return true;
    scan->graph_valid = false;
    return !instance_exists(i);
}

// The next process of the type after i in its list; its locals, its box
// and the record after it are fetched ahead.
INSTANCE *next_of_type(INSTANCE *i, int32_t type)
{
    INSTANCE *n = i->next_by_type;
    while (n && n->list_type != type)
        n = n->next_by_type;
    if (n) {
        __builtin_prefetch(n->locdata);
        __builtin_prefetch(n->locdata + 64);
        instance_box_prefetch(n);
        if (INSTANCE *after = n->next_by_type) {
            __builtin_prefetch(&after->next_by_type);
            __builtin_prefetch(&after->list_type);
            __builtin_prefetch(&after->locdata);
        }
    }
    return n;
}

int32_t scan_type(INSTANCE *my, int32_t type, const REGION &a, COLLISION_TEST test, BOX_SCAN *scan)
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
    // The first step checks the place; nothing is destroyed during the call,
    // so the rest follows the type's list, as instance_get_by_type would.
    INSTANCE *i = instance_get_by_type(type, &cursor);
    int32_t n = 0;
    while (i) {
        if (counted(&n, scan, i)) break;
        INSTANCE *next = next_of_type(i, type);
        if (qualifies(c, i) && test(my, a, i, scan)) {
            grproc_set(my, GRL_CONTEXT, next ? id_of(next) : SCAN_END);
            return id_of(i);
        }
        i = next;
    }
    grproc_set(my, GRL_CONTEXT, 0);
    return 0;
}

int32_t scan_all(INSTANCE *my, const REGION &a, COLLISION_TEST test, BOX_SCAN *scan)
{
    CALLER c = caller_of(my);
    grproc_scan_mark(my);
    grproc_set(my, GRL_TYPE_SCAN, 0);
    int32_t last = grproc_get(my, GRL_ID_SCAN);
    INSTANCE *from = first_instance;
    if (last) {
        INSTANCE *i = instance_get(last);
        if (!i) return 0;
        from = i->next;
    }
    int32_t n = 0;
    for (INSTANCE *i = from; i; i = i->next) {
        if (counted(&n, scan, i)) return 0;
        if (INSTANCE *next = i->next) {
            __builtin_prefetch(next->locdata);
            __builtin_prefetch(next->locdata + 64);
            instance_box_prefetch(next);
        }
        if (qualifies(c, i) && test(my, a, i, scan)) {
            grproc_set(my, GRL_ID_SCAN, id_of(i));
            return id_of(i);
        }
    }
    return 0;
}

} // namespace

int32_t grproc_collision(INSTANCE *my, int32_t target, int kind)
{
    if (!my || kind < 0 || kind >= COLLIDE_KINDS) return 0;
    if (target == -1) return grproc_mouse_collision(my, kind);
    BOX_SCAN scan;
    instance_box_scan_start(&scan);
    REGION a;
    if (!instance_box(my, &scan, &a)) return 0;
    COLLISION_TEST test = tests[kind];
    if (target >= FIRST_INSTANCE_ID) {
        INSTANCE *i = instance_get(target);
        if (!i || grproc_get(i, GRL_CTYPE) != grproc_get(my, GRL_CTYPE)) return 0;
        return test(my, a, i, &scan) ? 1 : 0;
    }
    if (target == 0) return scan_all(my, a, test, &scan);
    return scan_type(my, target, a, test, &scan);
}
