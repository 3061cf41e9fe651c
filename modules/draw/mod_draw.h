// Drawing objects: primitives the render list draws on the screen every frame.
#pragma once

#include <cstdint>

#include "engine/grbase/grbase.h"

enum {
    DRAW_KIND_LINE = 1,
    DRAW_KIND_RECT,
    DRAW_KIND_BOX,
    DRAW_KIND_CIRCLE,
    DRAW_KIND_FCIRCLE,
    DRAW_KIND_CURVE,
};

// On the host heap; the script holds its handle.
struct DRAWING_OBJECT {
    int32_t kind;
    int32_t params[9]; // lines, rectangles, boxes: x1 y1 x2 y2; circles: x y r; curves: 4 points and the level
    uint32_t colour8, colour16, colour32;
    uint32_t object; // its render object
    int32_t handle;
    DRAWING_OBJECT *prev, *next;
};

// Newest first.
extern DRAWING_OBJECT *drawing_objects;

// The inclusive box of an object's points.
REGION drawing_object_box(const DRAWING_OBJECT *o);
// Moves the first point to (x, y); the other points follow, except a circle's radius.
void drawing_object_move(DRAWING_OBJECT *o, int32_t x, int32_t y);
