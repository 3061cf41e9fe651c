// Boxes of processes for the collision tests, kept by value: one entry a
// record slot (INSTANCE::slot), holding the box and everything
// it was computed from. An entry is used only when all of that is what the
// process shows now, so a stale slot costs a recomputation, never
// a wrong box; no graph pointer is kept.
#include "engine/render/render_internal.h"

#include <cstdlib>
#include <cstring>

namespace
{

// One cache line an entry.
struct alignas(64) BOX_ENTRY {
    // The key: the locals as the process has them (the flags with the angle
    // table's mirror), and its graph.
    int32_t x, y, resolution, flags, angle, size, size_x, size_y;
    uint32_t serial; // 0: empty entry (no graph has serial 0)
    int32_t cx, cy;  // centre point, or CPOINT_UNDEFINED and 0
    REGION box;
};
static_assert(sizeof(BOX_ENTRY) == 64);

constexpr size_t BOX_SLOTS = INSTANCE_SLOTS;
BOX_ENTRY *boxes = nullptr; // host heap, made on first use

BITMAP *scan_graph(BOX_SCAN *scan, int32_t file, int32_t code)
{
    if (!scan->graph_valid || scan->file != file || scan->code != code) {
        scan->graph = bitmap_get(file, code);
        scan->file = file;
        scan->code = code;
        scan->graph_valid = true;
    }
    return scan->graph;
}

inline int32_t word_at(const INSTANCE *i, uint32_t offset)
{
    int32_t v;
    memcpy(&v, i->locdata + offset, sizeof v);
    return v;
}

// A process whose locals cannot be read directly, or with an angle table:
// no cache.
bool fresh_box(INSTANCE *i, BOX_SCAN *scan, REGION *box)
{
    int32_t code = instance_graph_code(i);
    BITMAP *g = code ? scan_graph(scan, render_local(i, RL_FILE), code) : nullptr;
    if (!g) return false;
    instance_get_bbox(i, g, box);
    return true;
}

} // namespace

void instance_box_scan_start(BOX_SCAN *scan)
{
    *scan = BOX_SCAN{};
    const int rows[] = {RL_X,      RL_Y,      RL_RESOLUTION, RL_FLAGS,  RL_ANGLE, RL_SIZE,
                        RL_SIZE_X, RL_SIZE_Y, RL_XGRAPH,     RL_FILE,   RL_GRAPH, RL_XGRAPH_FLAGS};
    uint32_t *at[] = {&scan->x,      &scan->y,      &scan->resolution, &scan->flags,
                      &scan->angle,  &scan->size,   &scan->size_x,     &scan->size_y,
                      &scan->xgraph, &scan->file_at, &scan->graph_at, &scan->xgraph_flags};
    scan->direct = true;
    for (size_t k = 0; k < sizeof rows / sizeof rows[0]; k++) {
        const VAR_FIXUP &f = librender_locals_fixup[rows[k]];
        if (!render_fixup_usable(f)) scan->direct = false;
        *at[k] = scan->direct ? (uint32_t)(uintptr_t)f.data : 0;
    }
}

bool instance_box(INSTANCE *i, BOX_SCAN *scan, REGION *box)
{
    if (!scan->direct || word_at(i, scan->xgraph)) return fresh_box(i, scan, box);
    int32_t code = word_at(i, scan->graph_at);
    BITMAP *g = code ? scan_graph(scan, word_at(i, scan->file_at), code) : nullptr;
    if (!g) return false;

    BOX_ENTRY key;
    key.x = word_at(i, scan->x);
    key.y = word_at(i, scan->y);
    key.resolution = word_at(i, scan->resolution);
    key.flags = word_at(i, scan->flags) ^ word_at(i, scan->xgraph_flags); // as drawn
    key.angle = word_at(i, scan->angle);
    key.size = word_at(i, scan->size);
    key.size_x = word_at(i, scan->size_x);
    key.size_y = word_at(i, scan->size_y);
    key.serial = g->serial;
    bool has_center = g->ncpoints > 0 && g->cpoints[0].x != CPOINT_UNDEFINED;
    key.cx = has_center ? g->cpoints[0].x : CPOINT_UNDEFINED;
    key.cy = has_center ? g->cpoints[0].y : 0;

    if (!boxes && (boxes = (BOX_ENTRY *)aligned_alloc(alignof(BOX_ENTRY), BOX_SLOTS * sizeof(BOX_ENTRY))))
        memset((void *)boxes, 0, BOX_SLOTS * sizeof(BOX_ENTRY));
    if (!boxes) {
        instance_get_bbox(i, g, box);
        return true;
    }
    BOX_ENTRY &e = boxes[i->slot];
    if (e.serial == key.serial && e.x == key.x && e.y == key.y && e.resolution == key.resolution &&
        e.flags == key.flags && e.angle == key.angle && e.size == key.size && e.size_x == key.size_x &&
        e.size_y == key.size_y && e.cx == key.cx && e.cy == key.cy) {
        *box = e.box;
        return true;
    }
    instance_get_bbox(i, g, &key.box);
    e = key;
    *box = key.box;
    return true;
}

void instance_box_prefetch(const INSTANCE *i)
{
    if (boxes) __builtin_prefetch(&boxes[i->slot]);
}

void instance_boxes_reset(void)
{
    free(boxes);
    boxes = nullptr;
}
