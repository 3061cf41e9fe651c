// The grid's rows, and the alpha tables made from them on one thread and
// several, against the straight scan, on palettes made to trip them: cubes
// crowded enough to be listed and cut, colours on the cube borders at equal
// distances from two entries, cells of a few, pair tests whose threshold
// lies far outside the cube, repeated colours.
#include "engine/grbase/grbase.h"
#include "engine/grbase/grbase_internal.h"
#include "engine/grbase/nearest/nearest.h"

#include "tests/support/grbase_fixture.h"
#include "tests/support/nearest_scan.h"
#include "tests/support/palette_rows.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace
{

const PALETTE_ROW palettes[] = {
    {"random", random_colour},
    {"default", default_colour},
    // Every colour of a cube of side 4 at black, four times over: crowded
    // cells, each colour's first entry anywhere in the palette.
    {"corner cube",
     [](std::mt19937 &rng, int, uint8_t *c) {
         int v = (int)(rng() % 64);
         c[0] = (uint8_t)(v & 3), c[1] = (uint8_t)((v >> 2) & 3), c[2] = (uint8_t)(v >> 4);
     }},
    {"white corner", white_corner_colour},
    {"mirrored on borders", mirrored_border_colour},
    // Greys three apart, each three times: cells of two whose border runs
    // through them, duplicates in rows and columns.
    {"grey ramp, repeated", [](std::mt19937 &, int i, uint8_t *c) { c[0] = c[1] = c[2] = (uint8_t)(255 - (i / 3) * 3); }},
    // Clusters of three to eight at corners of a cube of side 6 inside one
    // cell, three cells apart: the cell of each holds exactly its own.
    {"clusters of three to eight",
     [](std::mt19937 &, int i, uint8_t *c) {
         static int cluster, left;
         if (i == 0) cluster = -1, left = 0;
         if (!left) left = 3 + ++cluster % 6;
         left--;
         int cell[3] = {cluster % 10, cluster / 10, (cluster * 7) % 10};
         for (int ch = 0; ch < 3; ch++)
             c[ch] = (uint8_t)(cell[ch] * 24 + 1 + ((left >> (2 - ch)) & 1) * 5);
     }},
    // Black and white far apart: pair cells whose border is far away.
    {"black and white", [](std::mt19937 &rng, int, uint8_t *c) { c[0] = c[1] = c[2] = rng() % 2 ? 255 : 0; }},
};

using GridRows = qnl_tables8_test;

TEST_F(GridRows, RowsGiveTheStraightScans)
{
    // Rows of every length 1..256 around each entry (within 5 a channel),
    // the same cells again and again so that they are cut.
    for (const PALETTE_ROW &p : palettes) {
        std::vector<uint8_t> rgb = palette_colours(p, 5);
        NEAREST_GRID grid;
        ASSERT_TRUE(nearest_grid_make(&grid, rgb.data())) << p.name;
        std::mt19937 rng(9);
        int r[256], g[256], b[256];
        uint8_t found[256];
        for (int row = 0; row < 1024; row++) {
            int n = 1 + row % 256;
            const uint8_t *c = &rgb[(row % 256) * 3];
            for (int k = 0; k < n; k++) {
                r[k] = std::clamp(c[0] + (int)(rng() % 11) - 5, 0, 255);
                g[k] = std::clamp(c[1] + (int)(rng() % 11) - 5, 0, 255);
                b[k] = std::clamp(c[2] + (int)(rng() % 11) - 5, 0, 255);
            }
            // Now and then a colour anywhere: far from every entry.
            if (row % 3 == 0) r[n / 2] = (int)(rng() & 0xFF), g[n / 2] = (int)(rng() & 0xFF);
            nearest_grid_row(&grid, r, g, b, found, n);
            for (int k = 0; k < n; k++)
                ASSERT_EQ(found[k], nearest_scan(rgb.data(), 0, 255, r[k], g[k], b[k]))
                    << p.name << " colour " << r[k] << "," << g[k] << "," << b[k];
        }
        nearest_grid_free(&grid);
    }
}

TEST_F(GridRows, AlphaTablesAreTheStraightScansOnOneThreadAndSeveral)
{
    // Every entry of every table at 16 steps (columns copied where colours
    // repeat, so rows shorter than 256), the scans made once a palette.
    int32_t steps = 16;
    for (const PALETTE_ROW &p : palettes) {
        std::vector<uint8_t> rgb = palette_colours(p, 5), want(16 * 65536);
        for (int t = 0; t < 16; t++)
            for (int e = 0; e < 65536; e++)
                want[t * 65536 + e] = (uint8_t)nearest_scan_alpha(rgb.data(), std::min(8 + 16 * t, 255), e >> 8, e & 0xFF);
        for (int threads : {1, 3}) {
            grbase_threads = threads;
            alpha_tables_reset();
            gr_set_colors(0, 256, rgb.data());
            libgrbase_globals_fixup[0] = {"alpha_steps", &steps, 4, 1};
            ASSERT_NE(gr_alpha8(0), nullptr) << p.name;
            for (int t = 0; t < 16; t++)
                for (int e = 0; e < 65536; e++)
                    ASSERT_EQ(alpha8[16 * t][e], want[t * 65536 + e])
                        << threads << " threads, " << p.name << " table " << 16 * t << " [" << (e >> 8)
                        << "][" << (e & 0xFF) << "]";
            alpha_tables_reset();
        }
    }
}

} // namespace
