// Pictures for the graphics tests: graphs with given pixels, pixel access,
// and golden PNG images under tests/golden/ compared pixel for pixel.
//
// QNL_UPDATE_GOLDEN=1 in the environment writes the golden files instead of
// comparing; QNL_GOLDEN_VIEW=<dir> also writes copies scaled up 8 times into
// dir, for looking at them.
#pragma once

#include "engine/grbase/grbase.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// A graph of code 0 with every pixel set to fill (1-bit: non-zero sets bits).
BITMAP *test_graph(int width, int height, int depth, uint32_t fill = 0);
uint32_t test_get_pixel(const BITMAP *map, int x, int y);
void test_put_pixel(BITMAP *map, int x, int y, uint32_t value);

// RGBA bytes, row by row: 8-bit pixels through the system palette (the
// default palette without one), 16-bit as 5-6-5 (5-5-5 on a 15-bit screen),
// 32-bit with their own alpha; 1-bit set bits white. Alpha 255 below 32 bits.
std::vector<uint8_t> test_rgba(const BITMAP *map);

// Empty when the graph matches tests/golden/<name>.png, else what differs.
std::string golden_compare(const std::string &name, const BITMAP *map);

// Engine state for graphics tests: the allocator range, the graph library
// and the cosine tables, with a screen format of the given depth.
class graphics_test : public ::testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;
    // Makes the screen format one of another depth (16 at set-up), keeping
    // the system palette, and refreshes the colour equivalents.
    void screen_depth(int depth);
    // Graphs made here are destroyed at tear-down. Their pixels are heap
    // blocks of exactly height rows of the row bytes (no padding), so that
    // the address sanitizer sees every access beyond them.
    BITMAP *graph(int width, int height, int depth, uint32_t fill = 0);
    std::vector<BITMAP *> graphs;
    std::vector<std::vector<uint8_t>> pixels;
};
