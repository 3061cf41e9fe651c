// Graphs made and compared by the graphics tests and fuzzers.
#pragma once

#include <cstdint>

#include "engine/grbase/grbase.h"

// Makes the screen format depth bits deep, keeping the system palette.
void qnl_set_screen(int depth);

// A new graph of the code and depth whose bytes are pseudo-random from seed.
BITMAP *qnl_random_graph(int32_t code, int w, int h, int depth, uint32_t seed);

// True when both graphs have the same size, depth and pixel rows.
bool qnl_same_pixels(const BITMAP *a, const BITMAP *b);
