// The nearest grid's build through each of its pruning paths (vectors where
// the processor has them, the plain loops everywhere) against the plain
// reference build, cell for cell and list for list, and so are the halves
// of the crowded cells cut during the search. The palettes crowd cubes,
// put colours at equal distances from cube borders and from each other,
// and repeat colours, where only the lowest index on ties decides.
#include "engine/grbase/grbase.h"
#include "engine/grbase/grbase_internal.h"
#include "engine/grbase/nearest/nearest.h"

#include "tests/support/grbase_fixture.h"
#include "tests/support/nearest_grid_reference.h"
#include "tests/support/palette_rows.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace
{

using Palette = PALETTE_ROW;

const Palette palettes[] = {
    {"random", random_colour},
    {"default", default_colour},
    // Every colour of a cube of side 4 at black, four times over: one cell
    // holds every candidate, duplicates at high and low indices.
    {"corner cube",
     [](std::mt19937 &, int i, uint8_t *c) {
         int v = (i * 37) % 64;
         c[0] = (uint8_t)(v & 3), c[1] = (uint8_t)((v >> 2) & 3), c[2] = (uint8_t)(v >> 4);
     }},
    {"white corner", white_corner_colour},
    {"mirrored on borders", mirrored_border_colour},
    // Few levels per channel: many entries at equal distances.
    {"five levels",
     [](std::mt19937 &rng, int, uint8_t *c) {
         static const uint8_t levels[] = {0, 64, 128, 192, 255};
         for (int ch = 0; ch < 3; ch++)
             c[ch] = levels[rng() % 5];
     }},
    // Clusters of eight colours one apart in each channel.
    {"colours one apart",
     [](std::mt19937 &rng, int i, uint8_t *c) {
         static int centre[3];
         if (i % 8 == 0)
             for (int &v : centre)
                 v = (int)(rng() % 255);
         for (int ch = 0; ch < 3; ch++)
             c[ch] = (uint8_t)(centre[ch] + ((i >> ch) & 1));
     }},
    {"grey ramp with duplicates",
     [](std::mt19937 &, int i, uint8_t *c) { c[0] = c[1] = c[2] = (uint8_t)(255 - i / 3 * 3); }},
    {"two colours repeated",
     [](std::mt19937 &, int i, uint8_t *c) { c[0] = i & 1 ? 200 : 10, c[1] = i & 1 ? 10 : 200, c[2] = 30; }},
    {"all black", [](std::mt19937 &, int, uint8_t *c) { c[0] = c[1] = c[2] = 0; }},
};

using NearestGridBuild = qnl_tables8_level_test<&nearest_prune_level>;

TEST_F(NearestGridBuild, EveryPathBuildsAndCutsTheReferenceGrid)
{
    constexpr int CELLS = 1 << (3 * (8 - NEAREST_GRID_CELL_BITS));
    for (int threads : {1, 3})
        for (int level = nearest_prune_levels - 1; level >= 0; level--)
            for (const Palette &p : palettes) {
                nearest_prune_level = level;
                grbase_threads = threads;
                std::vector<uint8_t> rgb = palette_colours(p, 5);
                static nearest_grid_reference::GRID want;
                nearest_grid_reference::make(want, rgb.data());
                NEAREST_GRID grid;
                ASSERT_TRUE(nearest_grid_make(&grid, rgb.data())) << p.name;
                SCOPED_TRACE(testing::Message()
                             << p.name << ", level " << level << ", " << threads << " threads");
                ASSERT_EQ((size_t)grid.list.used, want.list.size());
                for (size_t at = 0; at < want.list.size(); at++)
                    ASSERT_EQ(grid.list.at[at], want.list[at]) << "list " << at;
                for (int at = 0; at < CELLS; at++)
                    ASSERT_EQ(memcmp(&grid.cells[at], &want.cells[at], sizeof(NEAREST_CELL)), 0)
                        << "cell " << at;
                // Cut every crowded cell, looking in it at its lowest colour
                // until it is cut; the halves and their lists in the order
                // cut.
                std::vector<NEAREST_CELL> halves;
                std::vector<uint8_t> half_list;
                for (int at = 0; at < CELLS; at++) {
                    if (grid.cells[at].step[0] != NEAREST_MANY) continue;
                    constexpr int CELL = 1 << NEAREST_GRID_CELL_BITS, AXIS = 256 / CELL;
                    int r = at / (AXIS * AXIS) * CELL, g = at / AXIS % AXIS * CELL, b = at % AXIS * CELL;
                    for (int look = 0; look < 1000 && grid.sub_at[at] < 0; look++)
                        nearest_grid_many(&grid, at, r, g, b);
                    ASSERT_GE(grid.sub_at[at], 0) << "cell " << at;
                    NEAREST_CELL eight[8];
                    nearest_grid_reference::split(want, at, eight, half_list);
                    halves.insert(halves.end(), eight, eight + 8);
                }
                ASSERT_EQ((size_t)grid.subs_used, halves.size());
                for (size_t h = 0; h < halves.size(); h++)
                    ASSERT_EQ(memcmp(&grid.subs[h], &halves[h], sizeof(NEAREST_CELL)), 0) << "half " << h;
                ASSERT_EQ((size_t)grid.sub_list.used, half_list.size());
                for (size_t h = 0; h < half_list.size(); h++)
                    ASSERT_EQ(grid.sub_list.at[h], half_list[h]) << "half list " << h;
                nearest_grid_free(&grid);
            }
}

} // namespace
