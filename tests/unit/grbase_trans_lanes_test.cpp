// The 50% table through each of its searches (vector lanes where the
// processor has them, the bit masks elsewhere) against the straight scan, on
// palettes made to trip the lanes: distances that saturate, equal colours in
// different blocks of lanes, colours crowded on one axis.
#include "engine/grbase/grbase.h"
#include "engine/grbase/grbase_internal.h"
#include "engine/grbase/nearest/nearest.h"

#include "tests/support/grbase_fixture.h"
#include "tests/support/nearest_scan.h"
#include "tests/support/palette_rows.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace
{

const PALETTE_ROW palettes[] = {
    {"random", random_colour},
    // Dark entries between white ones: the mix of two dark ones is far from
    // every white one between them, where the sum saturates.
    {"dark between white",
     [](std::mt19937 &rng, int i, uint8_t *c) {
         for (int ch = 0; ch < 3; ch++)
             c[ch] = (uint8_t)(i % 3 ? rng() % 8 : 255 - rng() % 4);
     }},
    // Black and white only: the mix is at 3 x 127^2 from black and 3 x 128^2
    // from white, the farthest a mix can be from its nearest end.
    {"black and white", [](std::mt19937 &rng, int, uint8_t *c) { c[0] = c[1] = c[2] = rng() % 2 ? 255 : 0; }},
    // Seventeen colours over and over: equal distances in every block, the
    // lowest index in a later lane or an earlier block.
    {"seventeen repeated",
     [](std::mt19937 &, int i, uint8_t *c) {
         std::mt19937 one(i % 17);
         for (int ch = 0; ch < 3; ch++)
             c[ch] = (uint8_t)(one() & 0xFF);
     }},
    {"red axis", [](std::mt19937 &rng, int, uint8_t *c) { c[0] = (uint8_t)(rng() & 0xFF), c[1] = c[2] = 40; }},
    {"all white", [](std::mt19937 &, int, uint8_t *c) { c[0] = c[1] = c[2] = 255; }},
    {"all black", [](std::mt19937 &, int, uint8_t *c) { c[0] = c[1] = c[2] = 0; }},
};

class TransLanes : public qnl_grbase_test
{
  protected:
    int saved_level = nearest_lanes_level;
    void SetUp() override
    {
        qnl_grbase_test::SetUp();
        sys_pixel_format = bitmap_create_format(8);
    }
    void TearDown() override
    {
        nearest_lanes_level = saved_level;
        qnl_grbase_test::TearDown();
    }
};

TEST_F(TransLanes, EverySearchGivesTheStraightScans)
{
    for (int level = saved_level; level >= 0; level--) {
        nearest_lanes_level = level;
        for (const PALETTE_ROW &p : palettes) {
            std::vector<uint8_t> rgb = palette_colours(p, 3);
            gr_set_colors(0, 256, rgb.data());
            trans_table_updated = 0;
            gr_make_trans_table();
            for (int i = 0; i < 256; i++)
                for (int j = 0; j < 256; j++)
                    ASSERT_EQ(trans_table[i][j], nearest_scan_trans(rgb.data(), i, j))
                        << "level " << level << " " << p.name << " [" << i << "][" << j << "]";
        }
    }
}

} // namespace
