// Script module mod_grproc: moving a process along an angle, the angle and
// distance between processes, control points on screen, and collision of
// processes with processes and with the mouse pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/grbase/grbase.h"
#include "runtime/instances.h"
#include "runtime/sysprocs.h"

extern const DL_MODULE mod_grproc_module;

#define MOD_GRPROC_LOCALS(X)                                                                                 \
    X(GRL_TYPE_SCAN, "_mod_grproc_reserved.type_scan")                                                       \
    X(GRL_ID_SCAN, "_mod_grproc_reserved.id_scan")                                                           \
    X(GRL_CONTEXT, "_mod_grproc_reserved.context")                                                           \
    X(GRL_ID, "id")                                                                                          \
    X(GRL_PROCESS_TYPE, "reserved.process_type")                                                             \
    X(GRL_STATUS, "reserved.status")                                                                         \
    X(GRL_CTYPE, "ctype")                                                                                    \
    X(GRL_CNUMBER, "cnumber")                                                                                \
    X(GRL_X, "x")                                                                                            \
    X(GRL_Y, "y")                                                                                            \
    X(GRL_ANGLE, "angle")                                                                                    \
    X(GRL_SIZE, "size")                                                                                      \
    X(GRL_SIZE_X, "size_x")                                                                                  \
    X(GRL_SIZE_Y, "size_y")                                                                                  \
    X(GRL_FLAGS, "flags")                                                                                    \
    X(GRL_REGION, "region")                                                                                  \
    X(GRL_RESOLUTION, "resolution")                                                                          \
    X(GRL_XGRAPH, "xgraph")
enum { MOD_GRPROC_LOCALS(QNL_VAR_ID) GRL_COUNT };

#define MOD_GRPROC_GLOBALS(X)                                                                                \
    X(GRG_MOUSE_X, "mouse.x")                                                                                \
    X(GRG_MOUSE_Y, "mouse.y")                                                                                \
    X(GRG_SCROLL, "scroll")
enum { MOD_GRPROC_GLOBALS(QNL_VAR_ID) GRG_COUNT };

extern VAR_FIXUP grproc_locals_fixup[GRL_COUNT + 1];
extern VAR_FIXUP grproc_globals_fixup[GRG_COUNT + 1];

// An int32 local of the table; none when the program lacks it.
int32_t *grproc_local(INSTANCE *i, int row);
// Its value, 0 when the program lacks it.
int32_t grproc_get(INSTANCE *i, int row);
void grproc_set(INSTANCE *i, int row, int32_t v);
// A collision scan is about to set the process's scan locals (cleared at its
// next run).
void grproc_scan_mark(INSTANCE *i);
// A position local in screen units by the resolution.
int32_t grproc_screen(int32_t v, int32_t resolution);

// How a process is drawn for the pixel tests and its box.
struct GRPROC_DRAW {
    BITMAP *graph;
    int32_t x, y; // screen position
    int32_t flags, angle, size_x, size_y;
    bool plain; // unrotated and unscaled
};
// False without a graph.
bool grproc_draw_params(INSTANCE *i, GRPROC_DRAW *d);
// Draws the process into dest at (x, y), clipped to clip.
void grproc_draw(const GRPROC_DRAW &d, BITMAP *dest, REGION *clip, int x, int y);

enum { COLLIDE_PIXEL, COLLIDE_BOX, COLLIDE_CIRCLE, COLLIDE_KINDS };
int32_t grproc_collision(INSTANCE *my, int32_t target, int kind);
// The pixel test's scratch graphs go (end of a game).
void grproc_collision_reset(void);
int32_t grproc_mouse_collision(INSTANCE *my, int kind);
// The mouse scratch graph goes (end of a game).
void grproc_mouse_reset(void);

// The members of a process type in its chain's order (see
// grproc_members.cpp).
struct TYPE_MEMBER {
    INSTANCE *i;
    const uint8_t *locdata;
    uint32_t slot;
};
struct TYPE_MEMBERS {
    int32_t type;
    bool taken;        // members hold the chain as of changes
    uint32_t changes;  // the chain's change count when taken or last seen
    uint32_t last_use; // 0: unused copy
    size_t resume;     // where the scan after the last hit goes on
    std::vector<TYPE_MEMBER> members;
};
// The type's members, or null: walk the chain this time.
TYPE_MEMBERS *grproc_type_members(int32_t type);
// Nothing of the type made or ended since they were taken.
bool grproc_type_members_current(const TYPE_MEMBERS *m);
// Where i is among them (resume first); the count when it is not.
size_t grproc_type_member_index(const TYPE_MEMBERS *m, const INSTANCE *i);
// Every copy goes (end of a game).
void grproc_type_members_reset(void);
