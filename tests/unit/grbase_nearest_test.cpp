// The nearest-colour searches of the 8-bit tables against the straight scan
// of every entry, on palettes made to trip them: random ones, and ones full
// of equal and near-equal colours where only the lowest index on ties tells
// the entries apart.
#include "engine/grbase/grbase.h"
#include "engine/grbase/grbase_internal.h"
#include "engine/grbase/nearest/nearest.h"

#include "runtime/host_services.h"
#include "runtime/work.h"
#include "tests/support/grbase_fixture.h"
#include "tests/support/nearest_scan.h"
#include "tests/support/work_fake.h"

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

std::vector<Palette> palettes(void)
{
    std::vector<Palette> out;
    auto make = [&](const char *name, auto colour) {
        Palette p{name, std::vector<uint8_t>(768)};
        for (int i = 0; i < 256; i++)
            colour(i, &p.rgb[i * 3]);
        out.push_back(p);
    };
    for (unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 rng(seed);
        make(("random " + std::to_string(seed)).c_str(), [&](int, uint8_t *c) {
            for (int ch = 0; ch < 3; ch++)
                c[ch] = (uint8_t)(rng() & 0xFF);
        });
    }
    make("default", [](int i, uint8_t *c) {
        for (int ch = 0; ch < 3; ch++)
            c[ch] = default_palette[i * 3 + ch];
    });
    make("all black", [](int, uint8_t *c) { c[0] = c[1] = c[2] = 0; });
    make("two colours repeated", [](int i, uint8_t *c) {
        c[0] = i & 1 ? 200 : 10, c[1] = i & 1 ? 10 : 200, c[2] = 30;
    });
    make("grey ramp with duplicates", [](int i, uint8_t *c) { c[0] = c[1] = c[2] = (uint8_t)(255 - (i / 3) * 3); });
    // Clusters of eight colours one apart in each channel.
    std::mt19937 rng(7);
    int centre[3] = {};
    make("colours one apart", [&](int i, uint8_t *c) {
        if (i % 8 == 0)
            for (int &v : centre)
                v = (int)(rng() % 255);
        for (int ch = 0; ch < 3; ch++)
            c[ch] = (uint8_t)(centre[ch] + ((i >> ch) & 1));
    });
    // Few levels per channel: many colours at equal distances.
    make("five levels", [&](int, uint8_t *c) {
        static const uint8_t levels[] = {0, 64, 128, 192, 255};
        for (int ch = 0; ch < 3; ch++)
            c[ch] = levels[rng() % 5];
    });
    // Colours that come again at scattered entries, the last ones black:
    // rows and columns of one colour must agree.
    std::vector<uint8_t> seen;
    make("random with repeats", [&](int i, uint8_t *c) {
        if (i < 96 || rng() % 2) {
            for (int ch = 0; ch < 3; ch++)
                c[ch] = (uint8_t)(rng() & 0xFF);
        } else {
            size_t k = rng() % (seen.size() / 3) * 3;
            c[0] = seen[k], c[1] = seen[k + 1], c[2] = seen[k + 2];
        }
        if (i >= 224) c[0] = c[1] = c[2] = 0;
        seen.insert(seen.end(), c, c + 3);
    });
    return out;
}

// Colours to look up: every corner of the search's cubes on a coarse
// lattice, each entry and its neighbours one apart, and random ones.
std::vector<uint32_t> probes(const uint8_t *rgb)
{
    std::vector<uint32_t> out;
    auto add = [&](int r, int g, int b) {
        if (r >= 0 && r < 256 && g >= 0 && g < 256 && b >= 0 && b < 256) out.push_back(r << 16 | g << 8 | b);
    };
    static const int edges[] = {0, 1, 7, 8, 31, 32, 63, 64, 100, 127, 128, 129, 191, 192, 223, 248, 254, 255};
    for (int r : edges)
        for (int g : edges)
            for (int b : edges)
                add(r, g, b);
    for (int i = 0; i < 256; i++)
        for (int d = -1; d <= 1; d++)
            for (int ch = 0; ch < 3; ch++)
                add(rgb[i * 3] + (ch == 0) * d, rgb[i * 3 + 1] + (ch == 1) * d, rgb[i * 3 + 2] + (ch == 2) * d);
    std::mt19937 rng(11);
    for (int k = 0; k < 8192; k++)
        out.push_back(rng() & 0xFFFFFF);
    return out;
}

class Nearest : public qnl_tables8_test
{
  protected:
    // The palette as the system palette, the alpha tables to be made again
    // with steps levels.
    void use(const Palette &p, int32_t steps)
    {
        alpha_tables_reset();
        gr_set_colors(0, 256, p.rgb.data());
        trans_table_updated = 0;
        alpha_steps = steps;
        libgrbase_globals_fixup[0] = {"alpha_steps", &alpha_steps, 4, 1};
    }
    int32_t alpha_steps = 0;
};

TEST_F(Nearest, GridFindsWhatTheScanFinds)
{
    for (const Palette &p : palettes()) {
        NEAREST_GRID grid;
        ASSERT_TRUE(nearest_grid_make(&grid, p.rgb.data())) << p.name;
        for (uint32_t c : probes(p.rgb.data())) {
            int r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
            ASSERT_EQ(nearest_grid_find(&grid, r, g, b), nearest_scan(p.rgb.data(), 0, 255, r, g, b))
                << p.name << " colour " << r << "," << g << "," << b;
        }
        nearest_grid_free(&grid);
    }
}

TEST_F(Nearest, RangeSearchFindsWhatTheScanFinds)
{
    std::mt19937 rng(5);
    for (const Palette &p : palettes()) {
        NEAREST_MASKS masks;
        nearest_masks_make(&masks, p.rgb.data());
        std::vector<uint32_t> colours = probes(p.rgb.data());
        for (size_t k = 0; k < colours.size(); k++) {
            int r = colours[k] >> 16, g = (colours[k] >> 8) & 0xFF, b = colours[k] & 0xFF;
            // Whole, single-entry, one-word and word-crossing ranges.
            int first = (int)(rng() % 256), last = first + (int)(rng() % (256 - first));
            if (k % 4 == 0) first = 0, last = 255;
            if (k % 4 == 1) last = first;
            ASSERT_EQ(nearest_masks_find(&masks, first, last, r, g, b), nearest_scan(p.rgb.data(), first, last, r, g, b))
                << p.name << " colour " << r << "," << g << "," << b << " range " << first << ".." << last;
        }
    }
}

TEST_F(Nearest, TransTableIsTheStraightScans)
{
    for (const Palette &p : palettes()) {
        use(p, 16);
        gr_make_trans_table();
        for (int i = 0; i < 256; i++)
            for (int j = 0; j < 256; j++)
                ASSERT_EQ(trans_table[i][j], nearest_scan_trans(p.rgb.data(), i, j)) << p.name << " [" << i << "][" << j << "]";
    }
}

TEST_F(Nearest, AlphaTablesAreTheStraightScans)
{
    // The whole first table, a sample of every other.
    std::vector<Palette> all = palettes();
    static const int32_t steps_of[] = {128, 16, 3, 1, 100, 7, 33, 2, 64};
    std::mt19937 rng(9);
    for (size_t k = 0; k < all.size(); k++) {
        const Palette &p = all[k];
        int32_t steps = steps_of[k % (sizeof steps_of / sizeof *steps_of)];
        use(p, steps);
        work_fake::looks = 0;
        host_services.work_pause = [] { return work_fake::pause(); };
        work_left = WORK_UNITS;
        ASSERT_NE(gr_alpha8(0), nullptr);
        // A stop can come within every table, yet not at every row.
        if (steps == 128) {
            EXPECT_GE(work_fake::looks, 2 * 128) << p.name;
            EXPECT_LE(work_fake::looks, 16 * 128) << p.name;
        }
        int step = 256 / steps, half = step / 2;
        for (int level = 0; level < 256; level++) {
            int group = level / step * step;
            ASSERT_EQ(alpha8[level], alpha8[group]) << p.name << " level " << level;
            if (level != group) continue;
            int f = std::min(half + group, 255);
            bool whole = level == 0;
            for (int n = 0; n < (whole ? 65536 : 512); n++) {
                int e = whole ? n : (int)(rng() & 0xFFFF);
                ASSERT_EQ(alpha8[level][e], nearest_scan_alpha(p.rgb.data(), f, e >> 8, e & 0xFF))
                    << p.name << " steps " << steps << " level " << level << " [" << (e >> 8) << "]["
                    << (e & 0xFF) << "]";
            }
        }
    }
}

TEST_F(Nearest, AlphaTablesForEveryStepCount)
{
    // The weights of every count of steps (counts with the same step give
    // the same tables), a sample of each table, on a palette whose tables
    // are quick to make: colours on a coarse lattice, many at equal distances.
    Palette p = palettes()[8];
    ASSERT_EQ(p.name, "five levels");
    std::mt19937 rng(13);
    for (int32_t steps = 1; steps <= 128; steps++) {
        if (steps > 1 && 256 / steps == 256 / (steps - 1)) continue;
        use(p, steps);
        ASSERT_NE(gr_alpha8(0), nullptr);
        EXPECT_EQ(alpha8_tables_ok, steps);
        int step = 256 / steps, half = step / 2;
        for (int level = 0; level < 256; level += step) {
            int f = std::min(half + level, 255);
            for (int n = 0; n < 64; n++) {
                int e = (int)(rng() & 0xFFFF);
                ASSERT_EQ(alpha8[level][e], nearest_scan_alpha(p.rgb.data(), f, e >> 8, e & 0xFF))
                    << "steps " << steps << " level " << level << " [" << (e >> 8) << "][" << (e & 0xFF) << "]";
            }
        }
    }
}

} // namespace
