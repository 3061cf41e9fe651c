// The grid search against the straight scan where its cubes are crowded and
// cut, and where the nearest changes on the borders of its cubes: palettes
// packed into one corner of colour space, and palettes whose colours sit in
// mirror pairs around the cube borders, so that the colours on a border are
// at equal distances from two entries and only the lowest index decides.
#include "engine/grbase/grbase.h"
#include "engine/grbase/grbase_internal.h"
#include "engine/grbase/nearest/nearest.h"

#include "tests/support/grbase_fixture.h"
#include "tests/support/nearest_scan.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace
{

struct Palette {
    std::string name;
    std::vector<uint8_t> rgb;
};

Palette make(const char *name, auto colour)
{
    Palette p{name, std::vector<uint8_t>(768)};
    for (int i = 0; i < 256; i++)
        colour(i, &p.rgb[i * 3]);
    return p;
}

std::vector<Palette> palettes(void)
{
    std::mt19937 rng(17);
    std::vector<Palette> out;
    // Every colour of a cube of side 4 at the black corner, four times over
    // in shuffled order: crowded cubes of one cell, duplicates at high and
    // low indices.
    std::vector<int> order(256);
    for (int i = 0; i < 256; i++)
        order[i] = i % 64;
    std::shuffle(order.begin(), order.end(), rng);
    out.push_back(make("corner cube", [&](int i, uint8_t *c) {
        c[0] = (uint8_t)(order[i] & 3), c[1] = (uint8_t)((order[i] >> 2) & 3), c[2] = (uint8_t)(order[i] >> 4);
    }));
    // Random colours within 24 of white: one crowded corner, the rest of
    // colour space far from every entry.
    out.push_back(make("white corner", [&](int, uint8_t *c) {
        for (int ch = 0; ch < 3; ch++)
            c[ch] = (uint8_t)(255 - rng() % 24);
    }));
    // Pairs mirrored around a border of the cubes (a multiple of 8) in one
    // channel: on the border plane, the first layer of a cube, both are as
    // near.
    int base[3] = {}, ch = 0, d = 1;
    out.push_back(make("mirrored on borders", [&](int i, uint8_t *c) {
        if (i % 2 == 0) {
            for (int &v : base)
                v = 8 + (int)(rng() % 30) * 8;
            ch = (int)(rng() % 3);
            d = 1 + (int)(rng() % 4);
        }
        for (int k = 0; k < 3; k++)
            c[k] = (uint8_t)base[k];
        c[ch] = (uint8_t)(base[ch] + (i % 2 ? -d : d));
    }));
    return out;
}

// The tables test binds alpha_steps to a local.
class NearestGrid : public qnl_tables8_test
{
};

TEST_F(NearestGrid, FindsWhatTheScanFindsOnALatticeOfColourSpace)
{
    // Every third value of each channel meets each cube border from both
    // sides; every cube is looked in many times, so crowded ones are cut.
    for (const Palette &p : palettes()) {
        NEAREST_GRID grid;
        ASSERT_TRUE(nearest_grid_make(&grid, p.rgb.data())) << p.name;
        for (int r = 0; r < 256; r += 3)
            for (int g = 0; g < 256; g += 3)
                for (int b = 0; b < 256; b += 3)
                    ASSERT_EQ(nearest_grid_find(&grid, r, g, b), nearest_scan(p.rgb.data(), 0, 255, r, g, b))
                        << p.name << " colour " << r << "," << g << "," << b;
        nearest_grid_free(&grid);
    }
}

TEST_F(NearestGrid, FindsWhatTheScanFindsAroundEachEntry)
{
    // Every colour within 3 of each entry, the same cubes looked in again
    // and again, in rows as the tables ask for them.
    for (const Palette &p : palettes()) {
        NEAREST_GRID grid;
        ASSERT_TRUE(nearest_grid_make(&grid, p.rgb.data())) << p.name;
        int r[256], g[256], b[256];
        uint8_t found[256];
        for (int i = 0; i < 256; i++) {
            const uint8_t *c = &p.rgb[i * 3];
            int n = 0;
            for (int dr = -3; dr <= 3; dr++)
                for (int dg = -3; dg <= 3; dg++)
                    for (int db = -3; db <= 3; db++) {
                        r[n] = std::clamp(c[0] + dr, 0, 255), g[n] = std::clamp(c[1] + dg, 0, 255);
                        b[n] = std::clamp(c[2] + db, 0, 255);
                        if (++n == 256 || (dr == 3 && dg == 3 && db == 3)) {
                            nearest_grid_row(&grid, r, g, b, found, n);
                            for (int k = 0; k < n; k++)
                                ASSERT_EQ(found[k], nearest_scan(p.rgb.data(), 0, 255, r[k], g[k], b[k]))
                                    << p.name << " colour " << r[k] << "," << g[k] << "," << b[k];
                            n = 0;
                        }
                    }
        }
        nearest_grid_free(&grid);
    }
}

TEST_F(NearestGrid, AlphaTablesAreTheStraightScans)
{
    // Every entry of every table at 16 steps.
    for (const Palette &p : palettes()) {
        alpha_tables_reset();
        gr_set_colors(0, 256, p.rgb.data());
        int32_t steps = 16;
        libgrbase_globals_fixup[0] = {"alpha_steps", &steps, 4, 1};
        ASSERT_NE(gr_alpha8(0), nullptr) << p.name;
        for (int level = 0; level < 256; level += 16) {
            int f = std::min(8 + level, 255);
            for (int e = 0; e < 65536; e++)
                ASSERT_EQ(alpha8[level][e], nearest_scan_alpha(p.rgb.data(), f, e >> 8, e & 0xFF))
                    << p.name << " level " << level << " [" << (e >> 8) << "][" << (e & 0xFF) << "]";
        }
        alpha_tables_reset();
    }
}

} // namespace
