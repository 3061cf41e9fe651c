// Per-pixel effect of every span mode on 1 x 1 graphs, the colour functions,
// 1-bit walks, and the two drawer families agreeing pixel for pixel.
#include "engine/blit/blit_internal.h"

#include "tests/support/golden.h"

#include <algorithm>
#include <functional>
#include <random>

namespace
{

class BlitSpan : public graphics_test
{
};

// One row is a single source pixel drawn on a single destination pixel with the given screen depth
// and flags. When want_fn is set it replaces want, so the 0 in those rows is only a filler. It is
// a function because the rows are built before any test runs, while the tables it reads have to be
// read during the test.
struct pixel_case {
    const char *what;
    int screen, sd, dd, flags;
    uint32_t src, dst;
    uint32_t want;
    // Computed expectation (tables of the graph library), when set.
    std::function<uint32_t()> want_fn = nullptr;
};

uint32_t trans(int s, int d)
{
    return trans_table[s][d];
}

// Results are rounded down per channel. Level 255 turns 0xFFFF into 0xF7BE, as 31 * 255 >> 8 is 30
// and 63 * 255 >> 8 is 62. Subtracting is the sum less (maximum + 1): 0xFFFF with 0x8410 gives 31
// + 16 - 32 = 15 and 63 + 32 - 64 = 31, which is 0x7BEF. For palette index 15 it is 252 + 252 -
// 256 = 248, looked up as the nearest colour.
const pixel_case pixel_cases[] = {
    // 8 into 8
    {"8to8 plain", 16, 8, 8, 0, 5, 9, 5},
    {"8to8 plain skips 0", 16, 8, 8, 0, 0, 9, 9},
    {"8to8 no colour key", 16, 8, 8, BLIT_NOCOLORKEY, 0, 9, 0},
    {"8to8 translucent", 16, 8, 8, BLIT_TRANSLUCENT, 5, 9, 0, [] { return trans(5, 9); }},
    {"8to8 translucent skips 0", 16, 8, 8, BLIT_TRANSLUCENT, 0, 9, 9},
    {"8to8 alpha", 16, 8, 8, BLIT_ALPHA | 128 << 8, 5, 9, 0,
     [] { return (uint32_t)gr_alpha8(128)[5 * 256 + 9]; }},
    {"8to8 additive", 16, 8, 8, BLIT_ADDITIVE, 15, 15, 15},
    {"8to8 subtractive", 16, 8, 8, BLIT_SUBTRACTIVE, 15, 15, 0,
     [] { return (uint32_t)gr_find_nearest_color(248, 248, 248); }},
    {"8to8 translucent additive", 16, 8, 8, BLIT_TRANSLUCENT | BLIT_ADDITIVE, 15, 15, 15},
    {"8to8 additive skips 0", 16, 8, 8, BLIT_ADDITIVE, 0, 15, 15},
    // 8 into 16 (default palette: 15 is (252, 252, 252), 240 is black)
    {"8to16 plain", 16, 8, 16, 0, 15, 0x1234, 0xFFFF},
    {"8to16 black index written as 0", 16, 8, 16, 0, 240, 0x1234, 0},
    {"8to16 plain skips 0", 16, 8, 16, 0, 0, 0x1234, 0x1234},
    {"8to16 translucent", 16, 8, 16, BLIT_TRANSLUCENT, 15, 0, 0x7BEF},
    {"8to16 additive", 16, 8, 16, BLIT_ADDITIVE, 15, 0x1234, 0xFFFF},
    {"8to16 on a 32-bit screen", 32, 8, 16, 0, 15, 0x1234, 0xFFFF},
    {"8to16 on an 8-bit screen", 8, 8, 16, 0, 15, 0x1234, 0xFFFF},
    // 16 into 16
    {"16to16 plain", 16, 16, 16, 0, 0xF800, 0x001F, 0xF800},
    {"16to16 plain skips 0", 16, 16, 16, 0, 0, 0x001F, 0x001F},
    {"16to16 no colour key", 16, 16, 16, BLIT_NOCOLORKEY, 0, 0x001F, 0},
    {"16to16 translucent", 16, 16, 16, BLIT_TRANSLUCENT, 0xF800, 0x001F, 0x780F},
    {"16to16 translucent on a 32-bit screen", 32, 16, 16, BLIT_TRANSLUCENT, 0xF800, 0x001F, 0x780F},
    {"16to16 alpha 255", 16, 16, 16, BLIT_ALPHA | 255 << 8, 0xFFFF, 0, 0xF7BE},
    {"16to16 alpha halved by translucency", 16, 16, 16, BLIT_ALPHA | BLIT_TRANSLUCENT | 200 << 8, 0xFFFF,
     0x8410, 0, [] { return (uint32_t)(uint16_t)(gr_alpha16(100)[0xFFFF] + gr_alpha16(155)[0x8410]); }},
    {"16to16 additive", 16, 16, 16, BLIT_ADDITIVE, 0xF800, 0x0800, 0xF800},
    {"16to16 subtractive", 16, 16, 16, BLIT_SUBTRACTIVE, 0xFFFF, 0x8410, 0x7BEF},
    {"16to16 translucent additive", 16, 16, 16, BLIT_TRANSLUCENT | BLIT_ADDITIVE, 0x0841, 0x0841, 0x0861},
    {"16to16 additive wins over subtractive", 16, 16, 16, BLIT_ADDITIVE | BLIT_SUBTRACTIVE, 0xF800, 0x0800,
     0xF800},
    {"16to16 additive on a 15-bit screen", 15, 16, 16, BLIT_ADDITIVE, 0x7C00, 0x0400, 0x7C00},
    {"16to16 translucent on a 15-bit screen", 15, 16, 16, BLIT_TRANSLUCENT, 0x7C00, 0x001F, 0x3C0F},
    // into 32
    {"8to32 plain", 16, 8, 32, 0, 15, 0x12345678, 0xFFFCFCFC},
    {"16to32 plain keeps the destination alpha", 16, 16, 32, 0, 0xF800, 0x12000000, 0x12F80000},
    {"16to32 translucent", 16, 16, 32, BLIT_TRANSLUCENT, 0xFFFF, 0x12000000, 0x127C7E7C},
    {"16to32 on a 15-bit screen", 15, 16, 32, 0, 0x7C00, 0, 0x00F80000},
    {"32to32 opaque white loses a unit", 16, 32, 32, 0, 0xFFFFFFFF, 0xFF000000, 0xFFFEFEFE},
    {"32to32 opaque black is exact", 16, 32, 32, 0, 0xFF000000, 0xFF123456, 0xFF000000},
    {"32to32 no colour key copies", 16, 32, 32, BLIT_NOCOLORKEY, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF},
    {"32to32 alpha 0 colour is not skipped", 16, 32, 32, 0, 0x00FF0000, 0x80102030, 0x800F1F2F},
    {"32to32 plain skips 0", 16, 32, 32, 0, 0, 0x80102030, 0x80102030},
    {"32to32 translucent opaque", 16, 32, 32, BLIT_TRANSLUCENT, 0xFFFF0000, 0x000000FF, 0xFF7F007F},
    {"32to32 translucent half alpha", 16, 32, 32, BLIT_TRANSLUCENT, 0x80FF0000, 0x000000FF, 0x803F00BE},
    {"32to32 alpha level", 16, 32, 32, BLIT_ALPHA | 64 << 8, 0xFFFFFFFF, 0xFF000000, 0xFF3F3F3F},
    {"32to32 additive opaque black", 16, 32, 32, BLIT_ADDITIVE, 0xFF000000, 0x00102030, 0xFF102030},
    {"32to32 additive", 16, 32, 32, BLIT_ADDITIVE, 0xFF808080, 0x40808080, 0x40FEFEFE},
    {"32to32 translucent subtractive", 16, 32, 32, BLIT_TRANSLUCENT | BLIT_SUBTRACTIVE, 0xFFFFFFFF,
     0x00808080, 0x007F7F7F},
};

TEST_F(BlitSpan, PixelEffectOfEveryMode)
{
    for (const pixel_case &c : pixel_cases) {
        SCOPED_TRACE(c.what);
        // The screen depth comes before the blit because it decides how 16-bit pixels are read:
        // 0x7C00 is pure red on a 15-bit screen, while on a 16-bit one red is 0xF800.
        screen_depth(c.screen);
        BITMAP *src = graph(1, 1, c.sd, c.src), *dst = graph(1, 1, c.dd, c.dst);
        gr_blit(dst, nullptr, 0, 0, c.flags, src);
        // Evaluated after the blit, when the preparation has already had its chance to build the
        // tables.
        uint32_t want = c.want_fn ? c.want_fn() : c.want;
        EXPECT_EQ(test_get_pixel(dst, 0, 0), want) << "rectangle drawer";

        // The rotated drawer of the same mode on the same pixels.
        BITMAP *dst2 = graph(1, 1, c.dd, c.dst);
        // The first destination has been drawn on, so the second drawer gets a fresh one with the
        // same start value. The preparation is repeated for it, because the drawer is called
        // directly and takes its tables from there.
        const SPAN_DRAWER *drawer = blit_prepare(dst2, src, c.flags);
        ASSERT_NE(drawer, nullptr);
        // One pixel at 0, 0. The source position is in 16.16 fixed point, so 0x8000 is the middle
        // of pixel 0, and both steps can be 0 as there is no second pixel.
        drawer->span(dst2, src, 0, 0, 1, 0x8000, 0x8000, 0, 0);
        EXPECT_EQ(test_get_pixel(dst2, 0, 0), want) << "rotated drawer";
    }
}

TEST_F(BlitSpan, OneBitSourcesDrawInTheDrawingColour)
{
    // The drawing colour is kept separately for each destination depth. Three values that cannot
    // be mistaken for each other show which one a drawer used.
    pixel_color8 = 77;
    pixel_color16 = 0xABCD;
    pixel_color32 = 0x00112233;
    // A set bit writes the drawing colour and a clear bit leaves the destination alone. In 32 bits
    // the top byte of the destination survives: 0x80000000 drawn with 0x00112233 becomes
    // 0x80112233.
    struct {
        int dd;
        uint32_t dst, set, clear;
    } cases[] = {{8, 3, 77, 3}, {16, 0x1111, 0xABCD, 0x1111}, {32, 0x80000000, 0x80112233, 0x80000000}};
    for (auto &c : cases) {
        // Both flag sets have the same expectation, since 1-bit sources ignore the blend modes.
        for (int flags : {0, BLIT_TRANSLUCENT | BLIT_ADDITIVE}) {
            SCOPED_TRACE(c.dd);
            BITMAP *src = graph(2, 1, 1), *dst = graph(2, 1, c.dd, c.dst);
            test_put_pixel(src, 0, 0, 1);
            // With the control point in the corner, drawing at 0, 0 puts source column 0 on
            // destination column 0.
            bitmap_set_cpoint(src, 0, 0, 0);
            gr_blit(dst, nullptr, 0, 0, flags, src);
            EXPECT_EQ(test_get_pixel(dst, 0, 0), c.set);
            EXPECT_EQ(test_get_pixel(dst, 1, 0), c.clear);
        }
    }
    // The colours are globals, so they go back to white for whatever is drawn after this test.
    pixel_color8 = 15;
    pixel_color16 = 0xFFFF;
    pixel_color32 = 0xFFFFFFFF;
}

TEST_F(BlitSpan, MirroredOneBitWalkCrossesBytes)
{
    // 16 pixels: only column 8 (bit 7 of byte 1) and column 7 (bit 0 of
    // byte 0) set. Mirrored and clipped so that the first source column is
    // 8, the blit starts at bit 7 of byte 1 and goes on to bit 0 of byte 0.
    BITMAP *src = graph(16, 1, 1);
    test_put_pixel(src, 8, 0, 1);
    test_put_pixel(src, 7, 0, 1);
    bitmap_set_cpoint(src, 0, 0, 0);
    BITMAP *dst = graph(4, 1, 8);
    // Mirrored, the centre is column 15; at x = 8 seven columns are clipped.
    gr_blit(dst, nullptr, 8, 0, BLIT_HMIRROR, src);
    // The global posx holds the first source column of the walk: 15 less the seven clipped
    // columns.
    EXPECT_EQ(posx, 8);
    // Destination columns 0 to 3 show source columns 8, 7, 6 and 5. The first two are set and come
    // out in the drawing colour 15, the other two keep the 0 of the destination.
    const uint32_t want[] = {15, 15, 0, 0};
    for (int x = 0; x < 4; x++)
        EXPECT_EQ(test_get_pixel(dst, x, 0), want[x]) << x;
}

// 1-bit rows from any first column (a glyph clipped on its left starts
// inside a byte), narrow and over several bytes, bits set at random and in
// whole bytes: the rectangle walk leaves and draws what the rotated one does.
TEST_F(BlitSpan, OneBitRowsFromAnyColumnEqualTheRotatedFamily)
{
    const int flag_sets[] = {0, BLIT_NOCOLORKEY, BLIT_TRANSLUCENT, BLIT_ALPHA | 77 << 8, BLIT_ADDITIVE};
    std::mt19937 rng(777);
    for (int dd : {8, 16, 32}) {
        for (int flags : flag_sets) {
            for (int trial = 0; trial < 16; trial++) {
                // Up to 40 columns, so a row can cover as many as five bytes.
                int sw = 1 + (int)(rng() % 40), h = 1 + (int)(rng() % 3);
                // The width is drawn from what is left after the first column, so col0 + w is at
                // most sw and the walk stays inside the row. With sw = 10 and col0 = 7, w is 1 to
                // 3.
                int col0 = (int)(rng() % (uint32_t)sw), w = 1 + (int)(rng() % (uint32_t)(sw - col0));
                SCOPED_TRACE(testing::Message()
                             << "1to" << dd << " flags " << flags << " " << w << " of " << sw << " from " << col0);
                BITMAP *src = graph(sw, h, 1);
                BITMAP *a = graph(w, h, dd), *b = graph(w, h, dd);
                for (int y = 0; y < h; y++) {
                    const uint32_t kind = rng() % 3; // random bits, all clear, all set
                    for (int x = 0; x < sw; x++)
                        test_put_pixel(src, x, y, kind == 0 ? rng() % 2 : kind == 2);
                    for (int x = 0; x < w; x++) {
                        uint32_t d = rng();
                        // The value is cut to the destination depth, and both graphs get the same
                        // one, so a pixel that is left alone compares equal too.
                        d = dd == 8 ? d & 0xFF : dd == 16 ? d & 0xFFFF : d;
                        test_put_pixel(a, x, y, d);
                        test_put_pixel(b, x, y, d);
                    }
                }
                const SPAN_DRAWER *drawer = blit_prepare(a, src, flags);
                ASSERT_NE(drawer, nullptr);
                // The source pointer can only name a byte, so posx has to carry the exact column.
                // Column 13 is byte 1 in the pointer, and the bit within that byte comes from
                // posx. It is set after the preparation and right before the drawer that reads it.
                posx = col0;
                drawer->hspan(a->data, src->data + col0 / 8, w, 1, h, a->pitch, src->pitch);
                // The rotated drawer does one row per call. It gets the column in 16.16 fixed
                // point, taken at the middle of the pixel: column 3 starts at 0x38000, and a step
                // of 65536 moves on by one column.
                for (int y = 0; y < h; y++)
                    drawer->span(b, src, 0, y, w, ((int64_t)col0 << 16) + 0x8000, ((int64_t)y << 16) + 0x8000,
                                 65536, 0);
                for (int y = 0; y < h; y++)
                    for (int x = 0; x < w; x++)
                        ASSERT_EQ(test_get_pixel(a, x, y), test_get_pixel(b, x, y)) << x << ", " << y;
            }
        }
    }
}

TEST_F(BlitSpan, ColourFunctions)
{
    EXPECT_EQ(additive_blend16(0xF800, 0x0800), 0xF800u);
    // The channels of 0x0841 are 1, 2 and 1; doubled they are 2, 4 and 2, which is 0x1082 with no
    // carry between neighbours.
    EXPECT_EQ(additive_blend16(0x0841, 0x0841), 0x1082u);
    EXPECT_EQ(substractive_blend16(0x8410, 0x8410), 0u);
    // Red and blue give 31 + 1 - 32 = 0 and green gives 63 + 2 - 64 = 1, which is 0x0020 in place.
    EXPECT_EQ(substractive_blend16(0xFFFF, 0x0841), 0x0020u);
    EXPECT_EQ(substractive_blend32(0x00808080, 0x00808080), 0u);
    EXPECT_EQ(substractive_blend32(0x00FFFFFF, 0x00808080), 0x007F7F7Fu);
    // The top byte is not a channel for these functions: it comes back as 0 even when both colours
    // have 0xFF there.
    EXPECT_EQ(additive_blend32(0xFF808080, 0xFF808080), 0x00FFFFFFu);
    EXPECT_EQ(additive_blend32(0x00102030, 0x00010203), 0x00112233u);
    // The 8-bit functions take and return palette indices. White plus white saturates and index 15
    // is the answer again, while white less the maximum with black falls below 0 and ends as
    // black, index 0.
    EXPECT_EQ(additive_blend8(15, 15), 15u);
    EXPECT_EQ(additive_blend8(0, 0), 0u);
    EXPECT_EQ(substractive_blend8(15, 0), 0u);
}

// Per channel, from the definition: sums at most the maximum, or sums less
// (maximum + 1) at least 0.
uint32_t channels(uint32_t s, uint32_t d, bool add, const int *shifts, const int *bits, int n)
{
    uint32_t out = 0;
    for (int i = 0; i < n; i++) {
        // Five bits give a maximum of 31. With channels 20 and 15 the sum 35 is cut to 31 when
        // adding, and becomes 35 - 32 = 3 when subtracting.
        int max = (1 << bits[i]) - 1;
        int a = (int)(s >> shifts[i]) & max, b = (int)(d >> shifts[i]) & max;
        int v = add ? std::min(a + b, max) : std::max(a + b - max - 1, 0);
        out |= (uint32_t)v << shifts[i];
    }
    return out;
}

TEST_F(BlitSpan, ColourFunctionsAgreeWithTheChannelDefinition)
{
    const int s565[] = {11, 5, 0}, b565[] = {5, 6, 5}, s555[] = {10, 5, 0}, b555[] = {5, 5, 5};
    const int s32[] = {16, 8, 0}, b32[] = {8, 8, 8};
    // The seed is fixed, so a failing pair of colours turns up again on the next run.
    std::mt19937 rng(99);
    // No screen depth is set before this loop, so it relies on the fixture starting with 5-6-5
    // pixels. The 32-bit colours keep their random top byte, which channels() leaves out of the
    // expected value.
    for (int i = 0; i < 20000; i++) {
        uint32_t a = rng(), b = rng();
        ASSERT_EQ(additive_blend16(a & 0xFFFF, b & 0xFFFF), channels(a, b, true, s565, b565, 3));
        ASSERT_EQ(substractive_blend16(a & 0xFFFF, b & 0xFFFF), channels(a, b, false, s565, b565, 3));
        ASSERT_EQ(additive_blend32(a, b), channels(a, b, true, s32, b32, 3));
        ASSERT_EQ(substractive_blend32(a, b), channels(a, b, false, s32, b32, 3));
    }
    // From here the same 16-bit functions have to work in 5-5-5. The inputs are cut to 15 bits
    // because bit 15 belongs to no channel there.
    screen_depth(15);
    for (int i = 0; i < 20000; i++) {
        uint32_t a = rng() & 0x7FFF, b = rng() & 0x7FFF;
        ASSERT_EQ(additive_blend16(a, b), channels(a, b, true, s555, b555, 3));
        ASSERT_EQ(substractive_blend16(a, b), channels(a, b, false, s555, b555, 3));
    }
}

TEST_F(BlitSpan, EightBitBlendsFollowPaletteChanges)
{
    // The memo of looked-up results is dropped when the palette changes.
    uint8_t rgb[768] = {};
    // A grey ramp where index and brightness are the same number, so 100 + 50 can be read directly
    // as index 150.
    for (int i = 0; i < 256; i++)
        rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = (uint8_t)i;
    gr_set_colors(0, 256, rgb);
    BITMAP *src = graph(1, 1, 8, 100), *dst = graph(1, 1, 8, 50);
    gr_blit(dst, nullptr, 0, 0, BLIT_ADDITIVE, src);
    EXPECT_EQ(test_get_pixel(dst, 0, 0), 150u);
    // The ramp is turned round: index 100 now has brightness 155 and index 50 has 205.
    for (int i = 0; i < 256; i++)
        rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = (uint8_t)(255 - i);
    gr_set_colors(0, 256, rgb);
    // The first blit left 150 here. Writing 50 again repeats the very pair of indices looked up
    // before, so a remembered result would come out as 150 instead of 0.
    test_put_pixel(dst, 0, 0, 50);                   // colour 205
    gr_blit(dst, nullptr, 0, 0, BLIT_ADDITIVE, src); // 155 + 205 saturates: colour 255 is index 0
    EXPECT_EQ(test_get_pixel(dst, 0, 0), 0u);
}

// Every drawer of the rectangle family gives the pixels that the rotated
// family gives when it steps one source pixel per destination pixel.
TEST_F(BlitSpan, RectangleFamilyEqualsRotatedFamilyAtAngleZero)
{
    const int flag_sets[] = {0,
                             BLIT_NOCOLORKEY,
                             BLIT_TRANSLUCENT,
                             BLIT_ALPHA | 77 << 8,
                             BLIT_ALPHA | BLIT_TRANSLUCENT | 200 << 8,
                             BLIT_ADDITIVE,
                             BLIT_SUBTRACTIVE,
                             BLIT_TRANSLUCENT | BLIT_ADDITIVE,
                             BLIT_TRANSLUCENT | BLIT_SUBTRACTIVE};
    // The nine pairs that have a drawer, the same ones that pair_drawn in the selection test
    // accepts.
    const int pairs[][2] = {{1, 8}, {8, 8}, {1, 16}, {8, 16}, {16, 16}, {1, 32}, {8, 32}, {16, 32}, {32, 32}};
    std::mt19937 rng(1234);
    // About a quarter of the pixels are 0, so that transparent source pixels and black
    // destinations turn up often in all depths. A 1-bit pixel that is not 0 is 1.
    auto random_pixel = [&](int depth) -> uint32_t {
        if (rng() % 4 == 0) return 0;
        uint32_t v = rng();
        return depth == 1 ? 1 : depth == 8 ? v & 0xFF : depth == 16 ? v & 0xFFFF : v;
    };
    for (auto &p : pairs) {
        for (int flags : flag_sets) {
            for (int trial = 0; trial < 12; trial++) {
                // Bit 0 of mirror turns the columns round and bit 1 the rows, so the four values
                // cover each combination.
                int w = 1 + (int)(rng() % 11), h = 1 + (int)(rng() % 4), mirror = (int)(rng() % 4);
                SCOPED_TRACE(testing::Message() << p[0] << "to" << p[1] << " flags " << flags << " " << w
                                                << "x" << h << " mirror " << mirror);
                BITMAP *src = graph(w, h, p[0]);
                BITMAP *a = graph(w, h, p[1]), *b = graph(w, h, p[1]);
                for (int y = 0; y < h; y++) {
                    for (int x = 0; x < w; x++) {
                        test_put_pixel(src, x, y, random_pixel(p[0]));
                        uint32_t d = random_pixel(p[1]);
                        test_put_pixel(a, x, y, d);
                        test_put_pixel(b, x, y, d);
                    }
                }
                const SPAN_DRAWER *drawer = blit_prepare(a, src, flags);
                ASSERT_NE(drawer, nullptr);
                int step = mirror & 1 ? -1 : 1;
                // A mirrored walk starts at the far end and steps back. For a 5 x 4 graph with
                // mirror 3 the first pixel is column 4 of row 3, with step -1 and a negative
                // pitch.
                int col0 = mirror & 1 ? w - 1 : 0, row0 = mirror & 2 ? h - 1 : 0;
                // The pitch is made signed before the minus is applied, so that the result is a
                // true negative distance between rows.
                ptrdiff_t spitch = mirror & 2 ? -(ptrdiff_t)src->pitch : (ptrdiff_t)src->pitch;
                posx = col0;
                // Whole bytes only: a 1-bit source is eight columns to the byte and leaves the
                // rest to posx, set just above, while the other depths scale by their pixel size.
                const uint8_t *s = src->data + (size_t)row0 * src->pitch +
                                   (p[0] == 1 ? col0 / 8 : col0 * src->format->bytes_per_pixel);
                drawer->hspan(a->data, s, w, step, h, a->pitch, spitch);
                for (int y = 0; y < h; y++) {
                    // The rotated drawer has no pitch to turn round, so the mirrored row is worked
                    // out here: with h = 4, destination row 0 reads source row 3.
                    int sy = mirror & 2 ? h - 1 - y : y;
                    drawer->span(b, src, 0, y, w, ((int64_t)col0 << 16) + 0x8000,
                                 ((int64_t)sy << 16) + 0x8000, step * 65536, 0);
                }
                for (int y = 0; y < h; y++)
                    for (int x = 0; x < w; x++)
                        ASSERT_EQ(test_get_pixel(a, x, y), test_get_pixel(b, x, y)) << x << ", " << y;
            }
        }
    }
}

// Rows wide enough for the block walk of keyed 16-bit sources: blocks
// wholly transparent, wholly visible and mixed, at every alignment, on 16
// and 15-bit screens; the rotated family draws every pixel alone.
TEST_F(BlitSpan, WideKeyedRowsEqualTheRotatedFamily)
{
    const int flag_sets[] = {0, BLIT_TRANSLUCENT, BLIT_ALPHA | 77 << 8, BLIT_ADDITIVE};
    std::mt19937 rng(99);
    for (int screen : {16, 15}) {
        // The depth has to be set before the preparation, which picks its 16-bit tables and
        // functions by it.
        screen_depth(screen);
        for (int flags : flag_sets) {
            for (int trial = 0; trial < 16; trial++) {
                // At least 16 pixels, up to 75, so that whole blocks fit into a row and a rest of
                // varying length is left over.
                int w = 16 + (int)(rng() % 60), h = 1 + (int)(rng() % 3);
                SCOPED_TRACE(testing::Message()
                             << "screen " << screen << " flags " << flags << " " << w << "x" << h);
                BITMAP *src = graph(w, h, 16);
                BITMAP *a = graph(w, h, 16), *b = graph(w, h, 16);
                for (int y = 0; y < h; y++) {
                    // Runs of one kind: transparent, visible, or mixed.
                    for (int x = 0; x < w;) {
                        // Runs of 1 to 24 pixels start anywhere, so a block can lie inside one run
                        // or straddle several.
                        int kind = (int)(rng() % 3), len = 1 + (int)(rng() % 24);
                        for (; len > 0 && x < w; len--, x++) {
                            // Bit 0 is forced on so that a visible pixel can never be 0 by chance.
                            // Only the next line makes a pixel transparent: always in kind 0,
                            // about every second time in kind 2.
                            uint32_t v = (rng() & 0xFFFF) | 1;
                            if (kind == 0 || (kind == 2 && rng() % 2)) v = 0;
                            test_put_pixel(src, x, y, v);
                            uint32_t d = rng() & 0xFFFF;
                            test_put_pixel(a, x, y, d);
                            test_put_pixel(b, x, y, d);
                        }
                    }
                }
                const SPAN_DRAWER *drawer = blit_prepare(a, src, flags);
                ASSERT_NE(drawer, nullptr);
                posx = 0;
                // The whole graph goes to the rectangle drawer in one call, while the rotated one
                // below is called once per row with the middle of source column 0 as its start.
                drawer->hspan(a->data, src->data, w, 1, h, a->pitch, src->pitch);
                for (int y = 0; y < h; y++)
                    drawer->span(b, src, 0, y, w, 0x8000, ((int64_t)y << 16) + 0x8000, 65536, 0);
                for (int y = 0; y < h; y++)
                    for (int x = 0; x < w; x++)
                        ASSERT_EQ(test_get_pixel(a, x, y), test_get_pixel(b, x, y)) << x << ", " << y;
            }
        }
    }
}

} // namespace
