// Mode 7 views: up to ten floors seen in perspective from a camera process,
// each drawn row by row into a region, with the processes that stand on the
// floor drawn as scaled sprites, farthest first.
#pragma once

#include <cstdint>

#include "engine/grbase/grbase.h"
#include "runtime/sysprocs.h"

constexpr int MAX_MODE7 = 10;
constexpr int MODE7_LINES = 1280; // rows a view may have: 0 to 1279

// Fields of a record of the script global m7 (int32 each, in order).
enum {
    M7_CAMERA,
    M7_HEIGHT,
    M7_DISTANCE,
    M7_EXTRA,
    M7_FOCUS,
    M7_Z,
    M7_COLOR,
    M7_FLAGS,
};
constexpr int MODE7_RECORD_BYTES = 32;

// Mode 7 flags.
enum : int32_t {
    M7_MIRROR = 1,
    M7_CEILING = 2,
    M7_TRANSLUCENT = 4,
};

// The state of a view. Graphs are held as library and code and looked up at
// every draw; the region by number.
struct MODE7_INFO {
    uint32_t object; // render object handle, 0 stopped
    int32_t region;
    int32_t file, floor, outside; // codes; 0 none
    int32_t destfile, destgraph;  // destgraph 0: the screen
};
extern MODE7_INFO mode7_inf[MAX_MODE7];

// One row of the view: the floor points under its first and last column
// and the step from column to column (fixed point).
struct MODE7_LINE {
    int64_t x1, y1, x2, y2, dx, dy;
};
extern MODE7_LINE mode7_lines[MODE7_LINES];

// Script variables, in table order.
#define MOD_M7_GLOBALS(X) X(M7G_M7, "m7")
#define MOD_M7_LOCALS(X)                                                                                     \
    X(M7L_ANGLE, "angle")                                                                                    \
    X(M7L_CNUMBER, "cnumber")                                                                                \
    X(M7L_X, "x")                                                                                            \
    X(M7L_Y, "y")                                                                                            \
    X(M7L_CTYPE, "ctype")                                                                                    \
    X(M7L_DISTANCE1, "_m7_reserved.distance1")                                                               \
    X(M7L_SIZE, "size")                                                                                      \
    X(M7L_HEIGHT, "height")                                                                                  \
    X(M7L_STATUS, "reserved.status")                                                                         \
    X(M7L_RESOLUTION, "resolution")
enum { MOD_M7_GLOBALS(QNL_VAR_ID) M7G_COUNT };
enum { MOD_M7_LOCALS(QNL_VAR_ID) M7L_COUNT };
extern VAR_FIXUP mod_m7_globals_fixup[M7G_COUNT + 1];
extern VAR_FIXUP mod_m7_locals_fixup[M7L_COUNT + 1];
// An int32 local of the table; a word of its own when the program lacks it.
int32_t &m7_local(INSTANCE *i, int index);
// Record n of the script global m7, none when the program does not hold it.
int32_t *m7_record(int32_t n);

// Draws view n whole (the render object's draw callback).
void mode7_draw(int32_t n);
// Frees the list of gathered processes.
void mode7_draw_reset(void);

extern const DL_MODULE mod_m7_module;
