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
    memcpy(&v, instance_locdata(i) + offset, sizeof v);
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

// The locals of a box's key, in its order.
constexpr int box_key_rows[BOX_KEY_WORDS] = {RL_X,    RL_Y,    RL_RESOLUTION, RL_FLAGS,
                                             RL_ANGLE, RL_SIZE, RL_SIZE_X,     RL_SIZE_Y};
static_assert(box_key_rows[BOX_KEY_FLAGS] == RL_FLAGS);

void instance_box_scan_start(BOX_SCAN *scan)
{
    *scan = BOX_SCAN{};
    scan->direct = true;
    // Where a local lies; 0 once any is not a whole word.
    auto offset = [scan](int row) {
        const VAR_FIXUP &f = librender_locals_fixup[row];
        if (!render_fixup_usable(f)) scan->direct = false;
        return scan->direct ? (uint32_t)(uintptr_t)f.data : 0;
    };
    for (int k = 0; k < BOX_KEY_WORDS; k++)
        scan->at.key[k] = offset(box_key_rows[k]);
    scan->xgraph = offset(RL_XGRAPH);
    scan->file_at = offset(RL_FILE);
    scan->graph_at = offset(RL_GRAPH);
    scan->at.xgraph_flags = offset(RL_XGRAPH_FLAGS);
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
    if (const REGION *kept =
            instance_box_quick(instance_box_quick_start(scan), instance_locdata(i), i->slot)) {
        *box = *kept;
        return true;
    }
    BOX_ENTRY &e = instance_box_cache[i->slot];
    e = BOX_ENTRY{{}, scan->serial, scan->cx, scan->cy, {}};
    box_key_of(scan->at, instance_locdata(i), e.key);
    instance_get_bbox(i, g, &e.box);
    *box = e.box;
    return true;
}

void instance_boxes_reset(void)
{
    free(instance_box_cache);
    instance_box_cache = nullptr;
}
