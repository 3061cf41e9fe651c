/*
 * Checks how colours and palettes behave at each screen depth: packing to pixels and back,
 * nearest-entry lookup on 8-bit screens, cutting of ranges, rolling, the mix table and the
 * counting of uses. The tests work through global state, chiefly the screen format, the system
 * palette, the list headed by first_palette and the palette_changed flag. Where a result depends
 * on depth, the screen is set before the calls under test, and where a flag is checked it is
 * cleared first. Several tests build on the state left by their own earlier lines, so the order of
 * statements within a test matters.
 */
#include "engine/grbase/grbase.h"

#include "runtime/alloc.h"
#include "tests/support/grbase_fixture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace
{

class Palettes : public qnl_grbase_test
{
  protected:
    // Entry i fills bytes i * 3 to i * 3 + 2, so entry 3 starts at byte 9. The caller keeps i
    // within 0..255 and the channels within a byte, as the casts would drop higher bits.
    static void set_entry(uint8_t *rgb, int i, int r, int g, int b)
    {
        rgb[i * 3] = (uint8_t)r, rgb[i * 3 + 1] = (uint8_t)g, rgb[i * 3 + 2] = (uint8_t)b;
    }
};

TEST_F(Palettes, ScreenPackingPerDepth)
{
    // Channels lose their low bits when packed: at 16 bits (8, 4, 8) gives 1 << 11 | 1 << 5 | 1 =
    // 0x0821, and at 15 bits (8, 8, 8) gives 1 << 10 | 1 << 5 | 1 = 0x0421. Alpha counts only at
    // 32 bits, where gr_rgb fills it with 0xFF and gr_rgba takes the one given, so black with
    // alpha 0 packs to 0.
    struct {
        int depth;
        int r, g, b, a;
        uint32_t rgb, rgba;
    } cases[] = {
        {16, 0, 0, 0, 0, 1, 1}, // black stays visible
        {16, 255, 255, 255, 0, 0xFFFF, 0xFFFF},
        {16, 8, 4, 8, 255, 0x0821, 0x0821},
        {15, 0, 0, 0, 0, 1, 1},
        {15, 255, 0, 0, 0, 0x7C00, 0x7C00},
        {15, 8, 8, 8, 255, 0x0421, 0x0421},
        {32, 0, 0, 0, 0, 0xFF000000, 0},
        {32, 0x12, 0x34, 0x56, 0x78, 0xFF123456, 0x78123456},
    };
    for (auto &c : cases) {
        qnl_set_screen(c.depth);
        EXPECT_EQ(gr_rgb(c.r, c.g, c.b), c.rgb) << c.depth;
        EXPECT_EQ(gr_rgba(c.r, c.g, c.b, c.a), c.rgba) << c.depth;
        EXPECT_EQ(gr_rgb_depth(c.depth, c.r, c.g, c.b), c.rgb) << c.depth;
        EXPECT_EQ(gr_rgba_depth(c.depth, c.r, c.g, c.b, c.a), c.rgba) << c.depth;
    }
    // The format forms keep black at 0.
    EXPECT_EQ(_rgb(std_pixel_format16, 0, 0, 0), 0u);
}

TEST_F(Palettes, ScreenUnpackingPerDepth)
{
    // Unpacking shifts the bits back up without filling the low ones: five set bits give 31 << 3 =
    // 248, six give 63 << 2 = 252. The top bit of a 15-bit colour adds nothing, so 0x8000 reads as
    // black.
    struct {
        int depth;
        uint32_t color;
        int r, g, b, a; // a -1: left alone
    } cases[] = {
        {16, 0xF800, 248, 0, 0, -1},        {16, 0x07E0, 0, 252, 0, -1}, {16, 0x001F, 0, 0, 248, -1},
        {15, 0x7C00, 248, 0, 0, -1},        {15, 0x03E0, 0, 248, 0, -1}, {15, 0x8000, 0, 0, 0, -1},
        {32, 0x80FF4020, 255, 64, 32, 128},
    };
    for (auto &c : cases) {
        qnl_set_screen(c.depth);
        // The -1 shows whether alpha was written, since an unpacked alpha lies within 0..255.
        int r, g, b, a = -1;
        gr_get_rgba(c.color, &r, &g, &b, &a);
        EXPECT_EQ(r, c.r) << c.depth << " " << c.color;
        EXPECT_EQ(g, c.g) << c.depth << " " << c.color;
        EXPECT_EQ(b, c.b) << c.depth << " " << c.color;
        EXPECT_EQ(a, c.a) << c.depth << " " << c.color;
        r = g = b = -1;
        // A null alpha pointer must be accepted at each depth here, including 32 bits, where there
        // is an alpha to give.
        gr_get_rgba_depth(c.depth, c.color, &r, &g, &b, nullptr);
        EXPECT_EQ(r, c.r);
        EXPECT_EQ(b, c.b);
    }
}

TEST_F(Palettes, EightBitScreensUseTheNearestEntry)
{
    qnl_set_screen(8);
    // No system palette: the default palette's (252, 252, 252) at 15.
    EXPECT_EQ(gr_rgb(255, 255, 255), 15u);
    EXPECT_EQ(gr_rgb(0, 0, 0), 0u);
    int r, g, b;
    gr_get_rgb(15, &r, &g, &b);
    EXPECT_EQ(r, 252);
    gr_get_rgb(0x10F, &r, &g, &b); // only the low byte counts
    EXPECT_EQ(r, 252);

    uint8_t rgb[768] = {};
    // Grey 200 keeps the other entries far from the dark reds looked up below, so only 3, 7 and 9
    // compete.
    for (int i = 0; i < 256; i++)
        set_entry(rgb, i, 200, 200, 200);
    set_entry(rgb, 3, 10, 0, 0);
    set_entry(rgb, 7, 30, 0, 0);
    set_entry(rgb, 9, 20, 0, 0);
    pal_set_system(pal_new_rgb(rgb));
    // 20 away from entries 3 and 7, but entry 9 matches exactly.
    EXPECT_EQ(gr_rgb(20, 0, 0), 9u);
    // The bytes are changed in place with no call to announce it, so the next lookup must read
    // them afresh and not repeat the 9 it gave before. Reds 10 and 30 are now both 10 away from
    // 20.
    set_entry(pal_system()->rgb, 9, 200, 200, 200);
    EXPECT_EQ(gr_rgb(20, 0, 0), 3u); // a tie goes to the lowest index
    EXPECT_EQ(gr_find_nearest_color(20, 0, 0), 3);
    // Starting at 4 leaves out entry 3, so the tie falls to 7. Limits outside 0..255 are cut to
    // it, as the -50..1000 call shows.
    EXPECT_EQ(find_nearest_color(nullptr, 4, 255, 20, 0, 0), 7);
    EXPECT_EQ(find_nearest_color(nullptr, 9, 5, 20, 0, 0), 0); // empty range
    EXPECT_EQ(find_nearest_color(nullptr, -50, 1000, 20, 0, 0), 3);
    EXPECT_EQ(gr_rgb_depth(8, 20, 0, 0), 3u);
    // A graph's own palette serves its format.
    PALETTE *own = pal_new_rgb(default_palette);
    PIXEL_FORMAT *f = bitmap_create_format(8);
    // The format takes no use of its own here: free releases only the format, and the single use
    // from pal_new_rgb is given back by pal_destroy.
    f->palette = own;
    EXPECT_EQ(_rgb(f, 255, 255, 255), 15u);
    free(f);
    pal_destroy(own);
}

TEST_F(Palettes, RangesAreCutToTheEntries)
{
    qnl_set_screen(16);
    uint8_t out[768];
    // The fill shows where the copy ends: 256 - 250 leaves 6 entries, 18 bytes, so byte 18 must
    // still be 0xAA.
    memset(out, 0xAA, sizeof out);
    EXPECT_EQ(pal_get(nullptr, 250, 10, out), 1); // 6 entries
    EXPECT_EQ(memcmp(out, default_palette + 250 * 3, 18), 0);
    EXPECT_EQ(out[18], 0xAA);
    EXPECT_NE(pal_system(), nullptr); // made on demand from the defaults
    struct {
        int first, count;
    } refused[] = {{256, 1}, {0, 0}, {-1, 4}, {10, -3}, {-2147483647 - 1, 5}};
    // A range is cut only at its end. A start outside 0..255 is refused outright, even {-1, 4},
    // which would reach valid entries.
    for (auto &c : refused) {
        EXPECT_EQ(pal_get(nullptr, c.first, c.count, out), 0) << c.first;
        EXPECT_EQ(pal_set(nullptr, c.first, c.count, out), 0) << c.first;
    }
    // A huge count does not overflow.
    EXPECT_EQ(pal_get(nullptr, 200, 0x7FFFFFFF, out), 1);
    uint8_t big[768];
    memset(big, 7, sizeof big);
    EXPECT_EQ(pal_set(nullptr, 255, 0x7FFFFFFF, big), 1);
    EXPECT_EQ(pal_system()->rgb[765], 7);
    gr_set_colors(-5, 100, big);
    gr_set_colors(256, 1, big);
    gr_get_colors(-1, 10, out);
    // Only entry 255 is copied, so out[0] is the 7 stored at byte 765 above.
    gr_get_colors(255, 0x7FFFFFFF, out);
    EXPECT_EQ(out[0], 7);
    gr_set_colors(0, 0x7FFFFFFF, big);
    EXPECT_EQ(pal_system()->rgb[0], 7);
}

TEST_F(Palettes, SetRgbMakesABlackSystemPalette)
{
    qnl_set_screen(16);
    palette_changed = 0;
    // Channels come in as 0..63 and are stored times four, 63 giving 252. Unlike pal_get, which
    // makes a missing system palette from the defaults, this leaves the other entries black.
    gr_set_rgb(3, 63, 0, 0);
    PALETTE *sys = pal_system();
    ASSERT_NE(sys, nullptr);
    EXPECT_EQ(sys->rgb[9], 252);
    EXPECT_EQ(sys->rgb[10], 0);
    EXPECT_EQ(palette_changed, 1);
    for (int i = 0; i < 768; i++) {
        if (i < 9 || i > 11) {
            ASSERT_EQ(sys->rgb[i], 0) << i;
        }
    }
    gr_set_rgb(256, 1, 1, 1);
    gr_set_rgb(-1, 1, 1, 1);
    EXPECT_EQ(sys->rgb[0], 0);
}

TEST_F(Palettes, RollingARange)
{
    qnl_set_screen(8);
    uint8_t base[768] = {};
    // Each entry's red is its own index, so after a roll the red tells where an entry came from.
    for (int i = 0; i < 256; i++)
        set_entry(base, i, i, 0, 0);
    pal_set_system(pal_new_rgb(base));
    // Place k receives entry first + (k + step) mod count, the remainder taken as positive. Step 5
    // over 4 entries acts as 1, and -6 acts as 2, so place 10 gets entry 12. An empty range or a
    // negative start changes nothing.
    struct {
        int first, count, step;
        std::vector<int> expect; // entries 10..13
    } cases[] = {
        {10, 4, 1, {11, 12, 13, 10}}, {10, 4, -1, {13, 10, 11, 12}}, {10, 4, 5, {11, 12, 13, 10}},
        {10, 4, 4, {10, 11, 12, 13}}, {10, 4, -6, {12, 13, 10, 11}}, {10, 0, 1, {10, 11, 12, 13}},
        {-1, 4, 1, {10, 11, 12, 13}},
    };
    for (auto &c : cases) {
        memcpy(pal_system()->rgb, base, sizeof base);
        gr_roll_palette(c.first, c.count, c.step);
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(pal_system()->rgb[(10 + k) * 3], c.expect[k])
                << c.first << "," << c.count << "," << c.step;
        EXPECT_EQ(pal_system()->rgb[9 * 3], 9);
        EXPECT_EQ(pal_system()->rgb[14 * 3], 14);
    }
    // A range running past 255 is cut to it.
    memcpy(pal_system()->rgb, base, sizeof base);
    gr_roll_palette(254, 0x7FFFFFFF, 1);
    EXPECT_EQ(pal_system()->rgb[254 * 3], 255);
    EXPECT_EQ(pal_system()->rgb[255 * 3], 254);
}

TEST_F(Palettes, TransTable)
{
    qnl_set_screen(8);
    gr_make_trans_table();
    EXPECT_EQ(trans_table_updated, 1);
    // Row 0 is not mixed: [0][2] stays 2, while [2][0] below is the blend, 1. The table is
    // therefore not symmetric where index 0 is involved.
    for (int k = 0; k < 256; k++) {
        ASSERT_EQ(trans_table[0][k], k);
        ASSERT_EQ(trans_table[k][k], k);
    }
    // Greys 0 (0) and 2 (32) mix to 16: entry 1.
    EXPECT_EQ(trans_table[2][0], 1);
    EXPECT_EQ(trans_table[2][4], 3);
    EXPECT_EQ(trans_table[4][2], 3);
}

TEST_F(Palettes, UseCounts)
{
    PALETTE *pal = pal_new(nullptr);
    ASSERT_NE(pal, nullptr);
    EXPECT_EQ(pal->use, 1);
    EXPECT_EQ(first_palette, pal);
    PALETTE *other = pal_new_rgb(default_palette);
    EXPECT_EQ(first_palette, other);
    EXPECT_EQ(other->next, pal);
    // The count goes 1, 2, then back to 1 on pal_destroy. pal_discard lowers it to 0 without
    // freeing, and again at 0 changes nothing, so the palette is still valid for the last
    // pal_destroy.
    pal_use(pal);
    pal_destroy(pal);
    EXPECT_EQ(pal->use, 1);
    EXPECT_EQ(pal_discard(pal), 0);
    EXPECT_EQ(pal_discard(pal), 0);
    pal_destroy(pal); // at 0 it goes
    EXPECT_EQ(first_palette, other);
    EXPECT_EQ(other->next, nullptr);
    pal_destroy(other);
    EXPECT_EQ(first_palette, nullptr);
    EXPECT_EQ(pal_new_rgb(nullptr), nullptr);
}

TEST_F(Palettes, TheSystemPaletteCannotBeFreedUnderTheScreen)
{
    qnl_set_screen(16);
    PALETTE *sys = pal_new(nullptr);
    // The system palette takes over the creator's use instead of adding one, so the count stays at
    // 1 and further releases cannot take it lower.
    pal_set_system(sys);
    EXPECT_EQ(pal_system(), sys);
    EXPECT_EQ(sys->use, 1);
    pal_destroy(sys);
    pal_destroy(sys);
    EXPECT_EQ(pal_discard(sys), 1);
    EXPECT_EQ(first_palette, sys);
    EXPECT_EQ(sys->use, 1);
    // A graph's use comes and goes.
    BITMAP *map = bitmap_new(1, 1, 1, 8);
    int lib = grlib_new();
    grlib_add_map(lib, map);
    EXPECT_EQ(pal_map_assign(lib, 1, sys), 1);
    EXPECT_EQ(sys->use, 2);
    grlib_destroy(lib);
    EXPECT_EQ(sys->use, 1);
    // Replacing the system palette releases the old one.
    PALETTE *next = pal_new(sys);
    // This frees sys, which must not be touched afterwards; next is then alone in the list.
    pal_set_system(next);
    EXPECT_EQ(first_palette, next);
    EXPECT_EQ(next->next, nullptr);
    pal_set_system(next); // again: nothing changes
    EXPECT_EQ(pal_system(), next);
    EXPECT_EQ(next->use, 1);
}

TEST_F(Palettes, AssigningAndRemovingAGraphsPalette)
{
    int lib = grlib_new();
    BITMAP *map8 = bitmap_new(1, 1, 1, 8);
    BITMAP *map16 = bitmap_new(2, 1, 1, 16);
    grlib_add_map(lib, map8);
    grlib_add_map(lib, map16);
    PALETTE *a = pal_new(nullptr), *b = pal_new(nullptr);
    // Assigning adds one use to the creator's own, and replacing a by b gives a's back. Assigning
    // the same palette twice must not count twice. The 16-bit graph and the absent code 3 are
    // refused.
    EXPECT_EQ(pal_map_assign(lib, 1, a), 1);
    EXPECT_EQ(map8->modified, 1);
    EXPECT_EQ(a->use, 2);
    EXPECT_EQ(pal_map_assign(lib, 1, a), 1); // same palette again
    EXPECT_EQ(a->use, 2);
    EXPECT_EQ(pal_map_assign(lib, 1, b), 1);
    EXPECT_EQ(a->use, 1);
    EXPECT_EQ(b->use, 2);
    EXPECT_EQ(pal_map_assign(lib, 2, a), 0);
    EXPECT_EQ(pal_map_assign(lib, 3, a), 0);
    // Cleared so that the 1 seen below can only come from the removal.
    map8->modified = 0;
    EXPECT_EQ(pal_map_remove(lib, 1), 1);
    EXPECT_EQ(map8->format->palette, nullptr);
    EXPECT_EQ(map8->modified, 1);
    EXPECT_EQ(b->use, 1);
    EXPECT_EQ(pal_map_remove(lib, 2), 0);
}

TEST_F(Palettes, RefreshFollowsTheScreenDepth)
{
    qnl_set_screen(8);
    PALETTE *pal = pal_new_rgb(default_palette);
    palette_changed = 0;
    pal_refresh(pal);
    EXPECT_EQ(palette_changed, 0);
    EXPECT_EQ(pal->colorequiv[15], 0u); // untouched on 8-bit screens
    pal_refresh(nullptr);
    EXPECT_EQ(palette_changed, 1);

    struct {
        int depth;
        uint32_t white; // colour of (252, 252, 252)
    } cases[] = {{16, 0xFFFF}, {15, 0x7FFF}, {32, 0xFFFCFCFC}};
    // The equivalents follow the current screen, so each change of depth needs a refresh. At 16
    // bits 252 keeps 31 of 31 and 63 of 63, hence 0xFFFF. Entry 0 stays 0 at 15 and 16 bits,
    // unlike gr_rgb, which turns black into 1.
    for (auto &c : cases) {
        qnl_set_screen(c.depth);
        pal_refresh(nullptr); // default equivalents and every palette
        EXPECT_EQ(default_colorequiv[15], c.white) << c.depth;
        EXPECT_EQ(pal->colorequiv[15], c.white) << c.depth;
        EXPECT_EQ(pal->colorequiv[0], c.depth == 32 ? 0xFF000000u : 0u);
    }
    // The screen is still at 32 bits from the last case, which is why alpha 0xFF is expected.
    PALETTE *made = pal_new(nullptr); // refreshed when made
    EXPECT_EQ(made->colorequiv[15], 0xFFFCFCFCu);
}

} // namespace
