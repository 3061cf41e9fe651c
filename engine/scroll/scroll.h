// Scroll planes (libscroll): up to ten windows onto large scrolling worlds,
// each a foreground and an optional background graph, tiled or clamped,
// with the processes that live in scroll coordinates drawn on top. The
// position, camera and limits of plane n are in record n of the script
// global scroll; each running plane is one render object.
//
// Everything here runs on the engine coroutine.
#pragma once

#include <cstdint>

#include "engine/grbase/grbase.h"
#include "runtime/instances.h"
#include "runtime/sysprocs.h"

constexpr int MAX_SCROLLS = 10;

// Plane flags.
enum : int32_t {
    SCROLL_FG_WRAP_X = 1,
    SCROLL_FG_WRAP_Y = 2,
    SCROLL_BG_WRAP_X = 4,
    SCROLL_BG_WRAP_Y = 8,
};

// Fields of a record of the script global scroll (int32 each, in order).
enum {
    SR_X0,
    SR_Y0,
    SR_X1,
    SR_Y1,
    SR_Z,
    SR_CAMERA,
    SR_RATIO,
    SR_SPEED,
    SR_REGION1,
    SR_REGION2,
    SR_FLAGS1,
    SR_FLAGS2,
    SR_FOLLOW,
    SR_PLANE,
};
constexpr int SCROLL_RECORD_BYTES = 80;

// The engine's state of a plane. Graphs are held as library and code and
// looked up at every use; regions, the camera and the followed plane by
// number (-1 none), so nothing here can point at something gone.
struct SCROLL_PLANE {
    int32_t file;
    int32_t graph;     // foreground graph code
    int32_t backgraph; // background graph code, 0 none
    int32_t region;    // 0 to 31
    int32_t flags;
    int32_t fg_x, fg_y;   // foreground offsets, 0 to size - 1
    int32_t pos_x, pos_y; // x0 and y0 as last copied
    int32_t bg_x, bg_y;   // background offsets
    int32_t z;
    int32_t camera; // process id, 0 none
    int32_t ratio;
    int32_t speed;
    int32_t region1, region2;    // dead zone and hard limit, -1 none
    int32_t destfile, destgraph; // destgraph 0: the screen
    int32_t active;
    int32_t follow; // plane followed, -1 none
};

extern SCROLL_PLANE scrolls[MAX_SCROLLS];
// Render object handle of each plane, 0 none.
extern uint32_t scrolls_objects[MAX_SCROLLS];

// Starts or restarts plane n (0 to 9; other numbers do nothing). A region
// number outside 0 to 31 means region 0.
void scroll_start(int32_t n, int32_t file, int32_t graph, int32_t backgraph, int32_t region, int32_t flags,
                  int32_t destfile, int32_t destgraph);
void scroll_stop(int32_t n);
// Applies follow, camera, clamping and wrapping to the record's position.
void scroll_update(int32_t n);
// Draws the background, foreground and processes of the plane within clip
// (none: its whole region).
void scroll_draw(int32_t n, REGION *clip);
// Moves a rectangle from world to view coordinates of plane n.
void scroll_region(int32_t n, REGION *r);

// Record n of a scroll global bound by f, none when the program's variable
// does not hold it whole (or is unaligned).
int32_t *scroll_record_of(const VAR_FIXUP &f, int32_t n);
// Record n of libscroll's own binding.
int32_t *scroll_record(int32_t n);

// ---- module ----

// Script variables, in table order.
#define LIBSCROLL_GLOBALS(X) X(SG_SCROLL, "scroll")
#define LIBSCROLL_LOCALS(X)                                                                                  \
    X(SL_CTYPE, "ctype")                                                                                     \
    X(SL_CNUMBER, "cnumber")                                                                                 \
    X(SL_ID, "id")                                                                                           \
    X(SL_STATUS, "reserved.status")                                                                          \
    X(SL_X, "x")                                                                                             \
    X(SL_Y, "y")                                                                                             \
    X(SL_Z, "z")                                                                                             \
    X(SL_RESOLUTION, "resolution")
enum { LIBSCROLL_GLOBALS(QNL_VAR_ID) SG_COUNT };
enum { LIBSCROLL_LOCALS(QNL_VAR_ID) SL_COUNT };
extern VAR_FIXUP libscroll_globals_fixup[SG_COUNT + 1];
extern VAR_FIXUP libscroll_locals_fixup[SL_COUNT + 1];
// An int32 local of the table (0 when the program lacks it).
int32_t scroll_local(INSTANCE *i, int index);
// Stops every plane and forgets the program's variables.
void libscroll_module_finalize(void);
// The library's row of the module table.
extern const DL_MODULE libscroll_module;
