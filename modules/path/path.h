// Script module mod_path: best-first path search over the pixels of an
// 8-bit graph, the points of the last path found, and the wall threshold.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/sysprocs.h"

struct BITMAP;

extern const DL_MODULE mod_path_module;

enum : int32_t {
    PATH_FLAG_ORTHOGONAL = 1, // only the four straight moves
    PATH_FLAG_REVERSED = 2,   // the points from the destination back to the start
};

// One path point.
struct PATH_POINT {
    int32_t x, y;
};

// The search: true and the points (start to destination, or back with
// PATH_FLAG_REVERSED) when the destination was reached; false also when the
// call is stopped on the way. Pixels below
// block_if are walkable.
bool path_search(const BITMAP *map, int32_t block_if, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                 int32_t flags, std::vector<PATH_POINT> *out);
