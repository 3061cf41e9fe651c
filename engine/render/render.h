// Render library (librender): the z-ordered list of render objects and the
// dirty rectangles of each frame, the screen lock and the hand-over of the
// frame, frame pacing and fades, and the drawing of processes.
//
// Everything here runs on the engine coroutine.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/grbase/grbase.h"
#include "runtime/instances.h"
#include "runtime/sysprocs.h"

// ---- render objects ----

// Once per frame: sets *ready (0 hides the object), may move *bbox and *z,
// returns non-zero when the object's picture changed.
typedef int (*RENDER_INFO)(void *what, REGION *bbox, int *z, int *ready);
// Draws into scrbitmap within clip (screen coordinates, inclusive); no clip
// means the whole screen is being redrawn.
typedef void (*RENDER_DRAW)(void *what, REGION *clip);

struct OBJECT_CONTAINER;

// Two lines on a line boundary: the update step reads the first and, of
// the second, the end of saved_bbox, seq and the container (and the links
// where it follows them).
struct alignas(64) RENDER_OBJECT {
    int32_t z;
    RENDER_INFO info;
    RENDER_DRAW draw;
    void *what;
    int32_t changed;
    int32_t ready;
    REGION bbox;
    REGION saved_bbox;
    int32_t seq;
    uint32_t handle;
    RENDER_OBJECT *prev, *next;  // inside the container; prev towards its first
    OBJECT_CONTAINER *container; // the container holding it, none while homeless
    const void *touch[3];        // memory its info step reads, fetched ahead of the walks (may be null)
};
static_assert(sizeof(RENDER_OBJECT) == 128);

// One per z in use; the list runs in strictly descending z.
struct OBJECT_CONTAINER {
    int32_t z;
    RENDER_OBJECT *first;
    OBJECT_CONTAINER *prev, *next;
};

constexpr int ZONE_COLUMNS = 32;
constexpr int ZONE_ROWS = 16;
constexpr int MAX_UPDATERECTS = ZONE_COLUMNS * ZONE_ROWS;

extern OBJECT_CONTAINER *sorted_object_list;
extern int32_t sequencer;
extern int32_t zonearray[ZONE_ROWS][ZONE_COLUMNS];
extern REGION updaterects[MAX_UPDATERECTS];
extern int32_t updaterects_count;

// Handle of the new object, 0 on failure. The object comes first among
// those of its z. Objects and containers live on the host heap; a handle
// (1 up, below 2^31) names one only while it is live.
uint32_t gr_new_object(int32_t z, RENDER_INFO info, RENDER_DRAW draw, void *what);
// Unlinks and frees a live object and marks its area; 0 or a handle that is
// no live object does nothing.
void gr_destroy_object(uint32_t handle);
// The live object of a handle, or none.
RENDER_OBJECT *gr_object_get(uint32_t handle);
// Destroys every object (no marks); the zones are cleared.
void gr_destroy_all_objects(void);

void gr_mark_rect(int32_t x, int32_t y, int32_t width, int32_t height);
// Merges the dirty zones into rects (room for MAX_UPDATERECTS) and clears
// them; returns the count.
int gr_mark_rects(REGION *rects);
void gr_rects_clear(void);
// The per-frame update step: asks every object for its state and marks what
// changed.
void gr_update_objects_mark_rects(int32_t restore, int32_t dump);
// The drawing of a frame counts the pixels of each object drawn as work
// (runtime/work.h), so a heavy frame gives the frontend its turn in the
// middle; these return false when the game is being closed meanwhile and
// the rest of the frame was given up.
bool gr_draw_objects(REGION *rects, int count);
bool gr_draw_objects_complete(void);
// Composes one frame into dest (which stands in for scrbitmap meanwhile).
// False when the frame was given up half drawn (the game is being closed):
// the whole screen is then marked for the next frame.
bool gr_draw_screen(BITMAP *dest, int32_t restore_type, int32_t dump_type);

// ---- screen lock and hand-over ----

extern int32_t screen_locked;
extern BITMAP *scrbitmap_extra;

// 1 when scrbitmap is ready for the frame; -1 when there is no screen to
// draw on (no mode, or a mode that failed).
int gr_lock_screen(void);
// Brings the frame into the surface the frontend receives and hands over.
// Returns at once, without the hand-over, when the screen is not locked.
// The hand-over is the host's (host_services.hand_over).
void gr_unlock_screen(void);

// ---- frame pacing and fades ----

extern int32_t fps_value;               // target frames per second, 0 unpaced
extern int32_t max_jump;                // most frames skipped in a row
extern double frame_ms;                 // 1000 / fps_value, or 0
extern int32_t jump;                    // non-zero while the current frame is skipped
extern int64_t FPS_init, FPS_init_sync; // window starts (ms); 0 not started
extern int32_t FPS_count, FPS_count_sync;
extern int64_t last_frame_ticks;
extern double ticks_per_frame, fps_partial;
extern int32_t frame_count;

// The millisecond clock and the wait of the pacing (the media library's,
// replaceable for tests).
extern uint32_t (*gr_ticks)(void);
extern void (*gr_delay)(uint32_t ms);

struct FADE_STATE {
    uint8_t fade_from[3], fade_to[3], fade_pos[3]; // percentages r, g, b
    int32_t fade_step;                             // 0 to 64
    int32_t fade_inc;
    int32_t fade_on;  // advancing
    int32_t fade_set; // applied to the picture
};
extern FADE_STATE fade_state;

void gr_wait_frame(void);
void gr_draw_frame(void);
void gr_set_fps(int32_t fps, int32_t max);
void gr_fade_init(int32_t r, int32_t g, int32_t b, int32_t step);
void gr_fade_step(void);
void gr_refresh_palette(void);
// Back to the state before the first frame (pacing, fades, objects, the
// screen lock).
void librender_reset(void);

// ---- drawing of processes ----

// A position local in screen units: divided by resolution rounded down when
// it is positive, multiplied by its magnitude when negative (64 bits).
int64_t resolve_position(int32_t v, int32_t resolution);
// The code of the graph a process shows: its angle table's entry for its
// angle (which also sets the table's mirror local), else its graph local.
int32_t instance_graph_code(INSTANCE *i);
BITMAP *instance_graph(INSTANCE *i);
void instance_get_bbox(INSTANCE *i, BITMAP *gr, REGION *out);

// The key of a cached box: the words of the locals a box depends on (x, y,
// resolution, flags, angle, size, size_x, size_y, in the order of
// box_key_rows in instance_boxes.cpp), the flags as drawn (with the angle
// table's mirror).
constexpr int BOX_KEY_WORDS = 8;
constexpr int BOX_KEY_FLAGS = 3;
struct BOX_KEY_AT {
    uint32_t key[BOX_KEY_WORDS]; // offsets of the key's locals
    uint32_t xgraph_flags;       // offset of the mirror local
};
// The key of a process with those locals.
inline void box_key_of(const BOX_KEY_AT &at, const uint8_t *locdata, int32_t *key)
{
#pragma GCC unroll 8
    for (int k = 0; k < BOX_KEY_WORDS; k++)
        memcpy(&key[k], locdata + at.key[k], sizeof key[k]);
    int32_t mirror;
    memcpy(&mirror, locdata + at.xgraph_flags, sizeof mirror);
    key[BOX_KEY_FLAGS] ^= mirror;
}

// What one call that asks for many boxes keeps between them: the graph
// last found by file and code (good only while no graph can be made or
// destroyed, so within a call that does not hand control away) and where
// the locals a box depends on lie. Start it with instance_box_scan_start.
struct BOX_SCAN {
    int32_t file, code;
    BITMAP *graph;
    uint32_t serial; // the graph's, and its centre (CPOINT_UNDEFINED and 0: none)
    int32_t cx, cy;
    bool graph_valid;
    bool direct; // every local below is a whole word of the local area
    BOX_KEY_AT at;
    uint32_t xgraph, file_at, graph_at;
};
void instance_box_scan_start(BOX_SCAN *scan);
// The box of the process's graph (instance_graph) (instance_get_bbox over
// that graph), the box from a cache kept by value: computed again when the
// graph, its centre or any local the box depends on differ from those it
// was computed with (a process with an angle table always). False without
// a graph.
bool instance_box(INSTANCE *i, BOX_SCAN *scan, REGION *box);

// The cache: one entry (one cache line) a record slot (INSTANCE::slot),
// holding a box and what it was computed from: the key as the process had
// it and its graph.
struct alignas(64) BOX_ENTRY {
    int32_t key[BOX_KEY_WORDS];
    uint32_t serial; // 0: empty entry (no graph has serial 0)
    int32_t cx, cy;  // centre point, or CPOINT_UNDEFINED and 0
    REGION box;
};
static_assert(sizeof(BOX_ENTRY) == 64);
extern BOX_ENTRY *instance_box_cache; // null until first used

// What the cache's quick path needs of a scan record, copied out of it so
// that a loop over many candidates keeps it at hand.
struct BOX_QUICK {
    const BOX_ENTRY *cache; // null: no quick path
    BOX_KEY_AT at;
    uint32_t xgraph, file_at, graph_at;
    int32_t file, code; // the scan's graph
    uint32_t serial;
    int32_t cx, cy;
};
// Take it again after each instance_box on the same scan record.
inline BOX_QUICK instance_box_quick_start(const BOX_SCAN *scan)
{
    BOX_QUICK q{};
    if (!instance_box_cache || !scan->direct || !scan->graph_valid || !scan->graph) return q;
    q = {instance_box_cache, scan->at,   scan->xgraph, scan->file_at, scan->graph_at,
         scan->file,         scan->code, scan->serial, scan->cx,      scan->cy};
    return q;
}
// The box of the process with those locals and slot when its entry is
// good and it shows the scan's graph (in the cache, good until the next
// instance_box); null: ask instance_box.
inline const REGION *instance_box_quick(const BOX_QUICK &q, const uint8_t *locdata, uint32_t slot)
{
    auto word = [locdata](uint32_t offset) {
        int32_t v;
        memcpy(&v, locdata + offset, sizeof v);
        return v;
    };
    if (!q.cache || word(q.xgraph) || word(q.graph_at) != q.code || word(q.file_at) != q.file) return nullptr;
    const BOX_ENTRY *e = q.cache + slot;
    // One test of every field: an unchanged process is the common case.
    uint32_t differs = (e->serial ^ q.serial) | (uint32_t)(e->cx ^ q.cx) | (uint32_t)(e->cy ^ q.cy);
#pragma GCC unroll 8
    for (int k = 0; k < BOX_KEY_WORDS; k++) {
        int32_t v = word(q.at.key[k]);
        if (k == BOX_KEY_FLAGS) v ^= word(q.at.xgraph_flags);
        differs |= (uint32_t)(e->key[k] ^ v);
    }
    return differs ? nullptr : &e->box;
}
// Fetches the cache entry of the process's box ahead.
inline void instance_box_prefetch(const INSTANCE *i)
{
    if (instance_box_cache) __builtin_prefetch(&instance_box_cache[i->slot]);
}
int draw_instance_info(INSTANCE *i, REGION *bbox, int *z, int *ready);
void draw_instance(INSTANCE *i, REGION *clip);
// Draws the process's graph at (x, y) of dest (none: the screen) clipped to
// clip, for scroll planes and mode 7 views.
void draw_instance_at(INSTANCE *i, REGION *clip, int x, int y, BITMAP *dest);

// ---- module ----

// Script globals.
#define LIBRENDER_GLOBALS(X)                                                                                 \
    X(RG_FPS, "fps")                                                                                         \
    X(RG_SPEED_GAUGE, "speed_gauge")                                                                         \
    X(RG_FRAME_TIME, "frame_time")                                                                           \
    X(RG_SCALE_MODE, "scale_mode")                                                                           \
    X(RG_RESTORE_TYPE, "restore_type")                                                                       \
    X(RG_DUMP_TYPE, "dump_type")                                                                             \
    X(RG_FADING, "fading")                                                                                   \
    X(RG_ALPHA_STEPS, "alpha_steps")
enum { LIBRENDER_GLOBALS(QNL_VAR_ID) RG_COUNT };
// Process locals.
#define LIBRENDER_LOCALS(X)                                                                                  \
    X(RL_CTYPE, "ctype")                                                                                     \
    X(RL_CNUMBER, "cnumber")                                                                                 \
    X(RL_X, "x")                                                                                             \
    X(RL_Y, "y")                                                                                             \
    X(RL_Z, "z")                                                                                             \
    X(RL_FILE, "file")                                                                                       \
    X(RL_GRAPH, "graph")                                                                                     \
    X(RL_SIZE, "size")                                                                                       \
    X(RL_ANGLE, "angle")                                                                                     \
    X(RL_FLAGS, "flags")                                                                                     \
    X(RL_ALPHA, "alpha")                                                                                     \
    X(RL_PALETTE, "palette")                                                                                 \
    X(RL_REGION, "region")                                                                                   \
    X(RL_RESOLUTION, "resolution")                                                                           \
    X(RL_SIZE_X, "size_x")                                                                                   \
    X(RL_SIZE_Y, "size_y")                                                                                   \
    X(RL_BLENDOP, "blendop")                                                                                 \
    X(RL_XGRAPH, "xgraph")                                                                                   \
    X(RL_OBJECT_ID, "_render_reserved_.object_id")                                                           \
    X(RL_GRAPH_PTR, "_render_reserved_.graph_ptr")                                                           \
    X(RL_XGRAPH_FLAGS, "_render_reserved_.xgraph_flags")                                                     \
    X(RL_SAVED_X, "_render_reserved_._saved_.x")                                                             \
    X(RL_SAVED_Y, "_render_reserved_._saved_.y")                                                             \
    X(RL_SAVED_Z, "_render_reserved_._saved_.z")                                                             \
    X(RL_SAVED_FILE, "_render_reserved_._saved_.file")                                                       \
    X(RL_SAVED_GRAPH, "_render_reserved_._saved_.graph")                                                     \
    X(RL_SAVED_SIZE, "_render_reserved_._saved_.size")                                                       \
    X(RL_SAVED_ANGLE, "_render_reserved_._saved_.angle")                                                     \
    X(RL_SAVED_FLAGS, "_render_reserved_._saved_.flags")                                                     \
    X(RL_SAVED_ALPHA, "_render_reserved_._saved_.alpha")                                                     \
    X(RL_SAVED_PALETTE, "_render_reserved_._saved_.palette")                                                 \
    X(RL_SAVED_SIZE_X, "_render_reserved_._saved_.size_x")                                                   \
    X(RL_SAVED_SIZE_Y, "_render_reserved_._saved_.size_y")                                                   \
    X(RL_SAVED_BLENDOP, "_render_reserved_._saved_.blendop")                                                 \
    X(RL_SAVED_XGRAPH, "_render_reserved_._saved_.xgraph")                                                   \
    X(RL_SAVED_CENTERX, "_render_reserved_._saved_.centerx")                                                 \
    X(RL_SAVED_CENTERY, "_render_reserved_._saved_.centery")                                                 \
    X(RL_STATUS, "reserved.status")
enum { LIBRENDER_LOCALS(QNL_VAR_ID) RL_COUNT };

extern VAR_FIXUP librender_globals_fixup[RG_COUNT + 1];
extern VAR_FIXUP librender_locals_fixup[RL_COUNT + 1];
extern HANDLER_HOOK librender_handler_hooks[];
extern const char *librender_modules_dependency[];
void librender_instance_create_hook(INSTANCE *i);
void librender_instance_destroy_hook(INSTANCE *i);
// The library's row of the module table.
extern const DL_MODULE librender_module;

// An int32 variable needs an aligned, whole word.
inline bool render_fixup_usable(const VAR_FIXUP &f)
{
    return fixup_resolved(f) && f.size >= 4 && (uintptr_t)f.data % 4 == 0;
}
// A script global of the table (none when the program lacks it).
int32_t *render_global(int index);
// Locals the program lacks read and write a word of their own.
inline int32_t render_absent_locals[RL_COUNT];
// An int32 local of the table in a local area (a caller that reads or
// writes many holds its instance's area).
inline int32_t &render_area_local(uint8_t *locdata, int index)
{
    const VAR_FIXUP &f = librender_locals_fixup[index];
    if (!render_fixup_usable(f)) return render_absent_locals[index];
    return *(int32_t *)(locdata + (uintptr_t)f.data);
}
// An int32 local of the table in an instance.
inline int32_t &render_local(INSTANCE *i, int index)
{
    return render_area_local(instance_locdata(i), index);
}
