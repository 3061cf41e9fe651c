// Helpers shared by the render library's own files.
#pragma once

#include "engine/render/render.h"

// Marks the zones an inclusive rectangle touches (the width and height taken
// in 64 bits, so no box overflows).
void render_mark_region(const REGION &r);
// Moves an object to the front of the container of z; false (the object
// stays where it was) when that container cannot be made.
bool render_move_object(RENDER_OBJECT *o, int32_t z);
// Counted up whenever an object is linked into or out of the list, and
// when every object is destroyed.
extern uint64_t render_list_changes;

// Zone size and the number of zone columns and rows that lie on the screen;
// false for a screen of no size.
struct ZONE_GRID {
    int32_t zw, zh;
    int32_t columns, rows;
};
bool render_zone_grid(ZONE_GRID *g);

// The media library's palette state of 8-bit screens.
void render_set_screen_colors(const uint8_t *rgb);

// The info step of a process's object (its what is the INSTANCE).
int render_instance_info(void *what, REGION *bbox, int *z, int *ready);

// Every cached process box forgotten (end of a game).
void instance_boxes_reset(void);
// The walks' copy of the list's order freed (end of a game).
void render_walk_release(void);

// Start-up state of the pacing and of the fade.
void render_pacing_reset(void);
void render_fade_reset(void);
void render_screen_reset(void);
// Unlocks the screen without presenting anything (a frame given up).
void render_screen_release(void);
