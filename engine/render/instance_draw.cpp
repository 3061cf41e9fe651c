// Drawing of processes: the graph a process shows, where, and how.
#include "engine/render/render_internal.h"

#include <cstdlib>
#include <cstring>

#include "engine/blit/blit.h"
#include "engine/video/video.h"
#include "runtime/alloc.h"
#include "runtime/instances.h"

static int32_t &L(INSTANCE *i, int index)
{
    return render_local(i, index);
}
static int32_t &L(uint8_t *l, int index)
{
    return render_area_local(l, index);
}

// The code an angle table gives, or false to use the graph local. The table
// is a script pointer: its count and codes must lie in the allocator range,
// and a count of 0 or less is no table.
static bool xgraph_code(INSTANCE *i, int32_t *code)
{
    uint32_t sp = (uint32_t)L(i, RL_XGRAPH);
    const uint8_t *table = (const uint8_t *)qnl_sp_to_ptr_checked(sp, sizeof(int32_t));
    if (!table) return false;
    int32_t count;
    memcpy(&count, table, sizeof count);
    if (count <= 0 || !qnl_sp_to_ptr_checked(sp, sizeof(int32_t) * (1 + (uint64_t)count))) return false;
    int64_t angle = L(i, RL_ANGLE) % 360000;
    if (angle < 0) angle += 360000;
    int64_t index = angle * count / 360000;
    int32_t c;
    memcpy(&c, table + sizeof(int32_t) * (1 + index), sizeof c);
    L(i, RL_XGRAPH_FLAGS) = c < 0 ? 1 : 0;
    int64_t magnitude = std::llabs((int64_t)c);
    *code = magnitude > INT32_MAX ? 0 : (int32_t)magnitude;
    return true;
}

int32_t instance_graph_code(INSTANCE *i)
{
    int32_t code;
    if (!L(i, RL_XGRAPH) || !xgraph_code(i, &code)) code = L(i, RL_GRAPH);
    return code;
}

BITMAP *instance_graph(INSTANCE *i)
{
    int32_t code = instance_graph_code(i);
    if (!code) return nullptr;
    return bitmap_get(L(i, RL_FILE), code);
}

int64_t resolve_position(int32_t v, int32_t resolution)
{
    if (resolution > 0) {
        int64_t q = (int64_t)v / resolution;
        return ((int64_t)v % resolution != 0 && v < 0) ? q - 1 : q;
    }
    if (resolution < 0) return (int64_t)v * -(int64_t)resolution;
    return v;
}

// A position local in screen units, in 32 bits.
static int32_t resolved(int32_t v, int32_t resolution)
{
    return (int32_t)resolve_position(v, resolution);
}

static REGION *instance_region(INSTANCE *i)
{
    int32_t n = L(i, RL_REGION);
    return region_get(n >= 1 && n <= 31 ? n : 0);
}

struct DRAW_PARAMS {
    int32_t flags;
    int32_t angle;
    int32_t size_x, size_y;
};

static DRAW_PARAMS draw_params(INSTANCE *i)
{
    uint8_t *const l = instance_locdata(i);
    DRAW_PARAMS p;
    p.flags = L(l, RL_FLAGS) ^ L(l, RL_XGRAPH_FLAGS);
    p.angle = L(l, RL_XGRAPH) ? 0 : L(l, RL_ANGLE);
    p.size_x = L(l, RL_SIZE_X);
    p.size_y = L(l, RL_SIZE_Y);
    if (p.size_x == 100 && p.size_y == 100) p.size_x = p.size_y = L(l, RL_SIZE);
    return p;
}

void instance_get_bbox(INSTANCE *i, BITMAP *gr, REGION *out)
{
    DRAW_PARAMS p = draw_params(i);
    uint8_t *const l = instance_locdata(i);
    int32_t res = L(l, RL_RESOLUTION);
    gr_get_bbox(out, instance_region(i), resolved(L(l, RL_X), res), resolved(L(l, RL_Y), res), p.flags,
                p.angle, p.size_x, p.size_y, gr);
}

// Compared locals and the saved local each is kept in.
static const int compared[][2] = {
    {RL_Z, RL_SAVED_Z},           {RL_GRAPH, RL_SAVED_GRAPH},     {RL_ANGLE, RL_SAVED_ANGLE},
    {RL_ALPHA, RL_SAVED_ALPHA},   {RL_BLENDOP, RL_SAVED_BLENDOP}, {RL_SIZE, RL_SAVED_SIZE},
    {RL_SIZE_X, RL_SAVED_SIZE_X}, {RL_SIZE_Y, RL_SAVED_SIZE_Y},   {RL_FLAGS, RL_SAVED_FLAGS},
    {RL_FILE, RL_SAVED_FILE},     {RL_XGRAPH, RL_SAVED_XGRAPH},   {RL_PALETTE, RL_SAVED_PALETTE},
};

int draw_instance_info(INSTANCE *i, REGION *bbox, int *z, int *ready)
{
    *ready = 0;
    BITMAP *map = instance_graph(i);
    uint8_t *const l = instance_locdata(i);
    // Written only when it differs: a process without a graph leaves its
    // locals' line clean.
    const int32_t serial = map ? (int32_t)map->serial : 0;
    if (L(l, RL_GRAPH_PTR) != serial) L(l, RL_GRAPH_PTR) = serial;
    if (!map) return 0;

    int32_t status = L(l, RL_STATUS);
    if (L(l, RL_CTYPE) == 0 &&
        (status == STATUS_RUNNING || status == STATUS_FROZEN ||
         status == (STATUS_WAITING_MASK | STATUS_RUNNING) || status == (STATUS_WAITING_MASK | STATUS_FROZEN)))
        *ready = 1;

    int32_t res = L(l, RL_RESOLUTION);
    int32_t x = resolved(L(l, RL_X), res), y = resolved(L(l, RL_Y), res);
    bool has_center = map->ncpoints > 0 && map->cpoints;
    int32_t cx = has_center ? map->cpoints[0].x : CPOINT_UNDEFINED;
    int32_t cy = has_center ? map->cpoints[0].y : CPOINT_UNDEFINED;

    bool changed = map->modified || x != L(l, RL_SAVED_X) || y != L(l, RL_SAVED_Y);
    for (const auto &c : compared)
        changed = changed || L(l, c[0]) != L(l, c[1]);
    if (has_center) changed = changed || cx != L(l, RL_SAVED_CENTERX) || cy != L(l, RL_SAVED_CENTERY);
    if (!changed) return 0;

    *z = L(l, RL_Z);
    L(l, RL_SAVED_X) = x;
    L(l, RL_SAVED_Y) = y;
    for (const auto &c : compared)
        L(l, c[1]) = L(l, c[0]);
    L(l, RL_SAVED_CENTERX) = cx;
    L(l, RL_SAVED_CENTERY) = cy;
    instance_get_bbox(i, map, bbox);
    return 1;
}

// Blits the process's graph with its flags, alpha, scales, blend table and
// palette (nothing at an alpha of 0 or less).
static void blit_instance(INSTANCE *i, BITMAP *map, BITMAP *dest, REGION *clip, int x, int y)
{
    DRAW_PARAMS p = draw_params(i);
    int32_t alpha = L(i, RL_ALPHA);
    if (alpha != 255) {
        if (alpha <= 0) return;
        if (alpha < 255) p.flags = (p.flags & ~0xFF00) | BLIT_ALPHA | (alpha << 8);
    }

    BLEND_TABLE *old_table = map->blend_table;
    if (BLEND_TABLE *t = blend_table_find(L(i, RL_BLENDOP))) map->blend_table = t;
    PALETTE *old_palette = map->format ? map->format->palette : nullptr;
    PALETTE *pal = pal_find(L(i, RL_PALETTE));
    if (pal && map->format) map->format->palette = pal;

    if (p.size_x == 100 && p.size_y == 100 && p.angle == 0)
        gr_blit(dest, clip, x, y, p.flags, map);
    else
        gr_rotated_blit(dest, clip, x, y, p.flags, p.angle, p.size_x, p.size_y, map);

    map->blend_table = old_table;
    if (pal && map->format) map->format->palette = old_palette;
}

void draw_instance(INSTANCE *i, REGION *clip)
{
    // The local is the script's to write: the graph is looked up again and
    // drawn only when it is the one the object's info step found.
    BITMAP *map = instance_graph(i);
    if (!map || map->serial != (uint32_t)L(i, RL_GRAPH_PTR)) return;
    REGION r = {0, 0, -1, -1};
    if (REGION *own = instance_region(i)) r = *own;
    if (clip) region_union(&r, clip);
    int32_t res = L(i, RL_RESOLUTION);
    blit_instance(i, map, nullptr, &r, resolved(L(i, RL_X), res), resolved(L(i, RL_Y), res));
    map->modified = 0;
}

void draw_instance_at(INSTANCE *i, REGION *clip, int x, int y, BITMAP *dest)
{
    BITMAP *map = instance_graph(i);
    if (!map) return;
    blit_instance(i, map, dest, clip, x, y);
}
