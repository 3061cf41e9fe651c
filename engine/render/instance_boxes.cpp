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

constexpr size_t BOX_SLOTS = INSTANCE_SLOTS;

BITMAP *scan_graph(BOX_SCAN *scan, int32_t file, int32_t code)
{
    if (!scan->graph_valid || scan->file != file || scan->code != code) {
        BITMAP *g = bitmap_get(file, code);
        scan->graph = g;
        scan->file = file;
        scan->code = code;
        scan->graph_valid = true;
        bool has_center = g && g->ncpoints > 0 && g->cpoints[0].x != CPOINT_UNDEFINED;
        scan->serial = g ? g->serial : 0;
        scan->cx = has_center ? g->cpoints[0].x : CPOINT_UNDEFINED;
        scan->cy = has_center ? g->cpoints[0].y : 0;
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

BOX_ENTRY *instance_box_cache = nullptr; // host heap, made on first use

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

    if (!instance_box_cache &&
        (instance_box_cache = (BOX_ENTRY *)aligned_alloc(alignof(BOX_ENTRY), BOX_SLOTS * sizeof(BOX_ENTRY))))
        memset((void *)instance_box_cache, 0, BOX_SLOTS * sizeof(BOX_ENTRY));
    if (!instance_box_cache) {
        instance_get_bbox(i, g, box);
        return true;
    }
    if (const REGION *kept = instance_box_quick(instance_box_quick_start(scan), i->locdata, i->slot)) {
        *box = *kept;
        return true;
    }
    int32_t flags = word_at(i, scan->flags) ^ word_at(i, scan->xgraph_flags); // as drawn
    BOX_ENTRY &e = instance_box_cache[i->slot];
    e = BOX_ENTRY{word_at(i, scan->x),      word_at(i, scan->y),      word_at(i, scan->resolution),
                  flags,                    word_at(i, scan->angle),  word_at(i, scan->size),
                  word_at(i, scan->size_x), word_at(i, scan->size_y), scan->serial,
                  scan->cx,                 scan->cy,                 {}};
    instance_get_bbox(i, g, &e.box);
    *box = e.box;
    return true;
}

void instance_boxes_reset(void)
{
    free(instance_box_cache);
    instance_box_cache = nullptr;
}
