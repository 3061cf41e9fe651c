// Whole blits compared with golden images: rotated, scaled, mirrored,
// translucent, additive, blend-table and clipped blits.
// QNL_UPDATE_GOLDEN=1 rewrites tests/golden/blit_*.png.
#include "engine/blit/blit.h"

#include "tests/support/golden.h"

namespace
{

constexpr int S = 16, D = 48;

uint16_t rgb16(int r, int g, int b)
{
    // Packs 5 bits of red, 6 of green and 5 of blue by dropping the low bits. rgb16(240, 40, 40)
    // gives 30, 10 and 5, which make 0xF145.
    return (uint16_t)((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

// Quadrant of a disc: 0 outside, else 1 top-left, 2 top-right, 3 bottom-left,
// 4 bottom-right.
int quadrant(int x, int y)
{
    double dx = x - 7.5, dy = y - 7.5;
    // The centre lies between pixels 7 and 8. Pixel (0, 7) has 56.25 + 0.25 = 56.5, under 57.76,
    // and is inside; (0, 6) has 58.5 and is outside.
    if (dx * dx + dy * dy > 7.6 * 7.6) return 0;
    // The comparisons count as 0 or 1, so (8, 8) gives 1 + 1 + 2 = 4.
    return 1 + (x >= 8) + 2 * (y >= 8);
}

// Draws the two pictures the golden tests combine. The sprite has a different colour in each
// quarter and a stripe near its top, so a wrong mirror or turn changes the image.
class BlitGolden : public graphics_test
{
  protected:
    BITMAP *sprite(int depth)
    {
        // The three colour tables are indexed by quadrant(), with entry 0 for pixels outside the
        // disc.
        static const uint16_t c16[] = {0, rgb16(240, 40, 40), rgb16(40, 220, 40), rgb16(40, 80, 240),
                                       rgb16(250, 230, 40)};
        static const uint8_t c8[] = {0, 24, 40, 56, 72};
        // Colour only; the alpha byte is added per pixel below.
        static const uint32_t c32[] = {0, 0xF02828, 0x28DC28, 0x2850F0, 0xFAE628};
        BITMAP *map = graph(S, S, depth);
        for (int y = 0; y < S; y++) {
            for (int x = 0; x < S; x++) {
                int q = quadrant(x, y);
                // A light stripe along the top marks the sprite's up.
                bool stripe = q && y == 2;
                // The stripe covers x 3 to 12, where row 2 crosses the disc. Depth 32 gets 0 here
                // and is filled in below, so its pixels outside the disc keep alpha 0.
                uint32_t v = depth == 8    ? (stripe ? 15 : c8[q])
                             : depth == 16 ? (stripe ? 0xFFFF : c16[q])
                                           : 0;
                if (depth == 32 && q) {
                    double dx = x - 7.5, dy = y - 7.5;
                    // Alpha fades from 253 at the four middle pixels to 85 at the rim, where the
                    // squared distance is 56.5. It cannot go below 0 inside the disc, so the cast
                    // is well defined.
                    uint32_t a = (uint32_t)(255 - (dx * dx + dy * dy) * 3);
                    v = a << 24 | (stripe ? 0xFFFFFF : c32[q]);
                }
                test_put_pixel(map, x, y, v);
            }
        }
        return map;
    }
    BITMAP *backdrop(int depth)
    {
        BITMAP *map = graph(D, D, depth);
        for (int y = 0; y < D; y++) {
            for (int x = 0; x < D; x++) {
                uint32_t v;
                // Depth 8 gets a checkerboard of 6-pixel squares; the others get a gradient that
                // reaches 47 * 5 = 235 and so fits a byte. An uneven ground makes blending errors
                // visible.
                if (depth == 8)
                    v = (x / 6 + y / 6) % 2 ? 8 : 3;
                else if (depth == 16)
                    v = rgb16(x * 5, y * 5, 128);
                else
                    v = 0xFF000000u | (uint32_t)(x * 5) << 16 | (uint32_t)(y * 5) << 8 | 128;
                test_put_pixel(map, x, y, v);
            }
        }
        return map;
    }
};

struct golden_case {
    // Also passed to golden_compare to pick the image, so each name must be unique.
    const char *name;
    int depth; // of sprite and destination
    int x, y, flags;
    bool rotated;
    // Used only when rotated is set. Angles are in thousandths of a degree, as 30000 in
    // blit_rot30, and scales in percent.
    int angle, sx, sy;
    bool has_clip;
    // Read only when has_clip is set; the other cases leave it empty.
    REGION clip;
};

// 24 is the middle of the 48-pixel destination, and positions such as 3 or 44 push the sprite over
// an edge. Pure scaling cases set rotated with angle 0, since gr_blit takes no scale. BLIT_ALPHA
// carries its strength in the bits from 8 up, here 64.
const golden_case golden_cases[] = {
    {"blit_plain", 16, 24, 24, 0, false, 0, 100, 100, false, {}},
    {"blit_hmirror", 16, 24, 24, BLIT_HMIRROR, false, 0, 100, 100, false, {}},
    {"blit_vmirror", 16, 24, 24, BLIT_VMIRROR, false, 0, 100, 100, false, {}},
    {"blit_hvmirror", 16, 24, 24, BLIT_HMIRROR | BLIT_VMIRROR, false, 0, 100, 100, false, {}},
    {"blit_clip_left", 16, 3, 24, 0, false, 0, 100, 100, false, {}},
    {"blit_clip_right", 16, 44, 24, 0, false, 0, 100, 100, false, {}},
    {"blit_clip_top", 16, 24, 3, 0, false, 0, 100, 100, false, {}},
    {"blit_clip_bottom", 16, 24, 44, 0, false, 0, 100, 100, false, {}},
    {"blit_clip_corner_mirrored", 16, 45, 2, BLIT_HMIRROR | BLIT_VMIRROR, false, 0, 100, 100, false, {}},
    {"blit_clip_region", 16, 24, 24, 0, false, 0, 100, 100, true, {20, 18, 29, 27}},
    {"blit_translucent", 16, 24, 24, BLIT_TRANSLUCENT, false, 0, 100, 100, false, {}},
    {"blit_alpha", 16, 24, 24, BLIT_ALPHA | 64 << 8, false, 0, 100, 100, false, {}},
    {"blit_additive", 16, 24, 24, BLIT_ADDITIVE, false, 0, 100, 100, false, {}},
    {"blit_subtractive", 16, 24, 24, BLIT_SUBTRACTIVE, false, 0, 100, 100, false, {}},
    {"blit_translucent_additive",
     16,
     24,
     24,
     BLIT_TRANSLUCENT | BLIT_ADDITIVE,
     false,
     0,
     100,
     100,
     false,
     {}},
    {"blit_rot30", 16, 24, 24, 0, true, 30000, 100, 100, false, {}},
    {"blit_rot45_scale150", 16, 24, 24, 0, true, 45000, 150, 150, false, {}},
    {"blit_rot90", 16, 24, 24, 0, true, 90000, 100, 100, false, {}},
    {"blit_rot200_hmirror", 16, 24, 24, BLIT_HMIRROR, true, 200000, 200, 200, false, {}},
    {"blit_scale150", 16, 24, 24, 0, true, 0, 150, 150, false, {}},
    {"blit_scale50", 16, 24, 24, 0, true, 0, 50, 50, false, {}},
    {"blit_scale250x75", 16, 24, 24, 0, true, 0, 250, 75, false, {}},
    {"blit_rot_vmirror", 16, 24, 24, BLIT_VMIRROR, true, 60000, 150, 150, false, {}},
    {"blit_rot_clip_left", 16, 2, 24, 0, true, 30000, 200, 200, false, {}},
    {"blit_rot_clip_right", 16, 46, 24, 0, true, 30000, 200, 200, false, {}},
    {"blit_rot_clip_top", 16, 24, 2, 0, true, 30000, 200, 200, false, {}},
    {"blit_rot_clip_bottom", 16, 24, 46, 0, true, 30000, 200, 200, false, {}},
    {"blit_rot_clip_region", 16, 24, 24, 0, true, 45000, 250, 250, true, {14, 10, 33, 29}},
    {"blit_rot_translucent", 16, 24, 24, BLIT_TRANSLUCENT, true, 20000, 200, 200, false, {}},
    {"blit_rot_additive", 16, 24, 24, BLIT_ADDITIVE, true, 20000, 200, 200, false, {}},
    {"blit_8_translucent", 8, 24, 24, BLIT_TRANSLUCENT, false, 0, 100, 100, false, {}},
    {"blit_8_rot_additive", 8, 24, 24, BLIT_ADDITIVE, true, 45000, 200, 200, false, {}},
    {"blit_32_alpha", 32, 24, 24, 0, true, 0, 250, 250, false, {}},
    {"blit_32_translucent_rot", 32, 24, 24, BLIT_TRANSLUCENT, true, 30000, 200, 200, false, {}},
};

TEST_F(BlitGolden, Blits)
{
    for (const golden_case &c : golden_cases) {
        SCOPED_TRACE(c.name);
        // Both are drawn afresh for each case, so no blit sees what an earlier one left.
        BITMAP *dst = backdrop(c.depth), *src = sprite(c.depth);
        // The table is const and the blit calls take a plain REGION pointer, so they get a copy.
        REGION clip = c.clip;
        REGION *r = c.has_clip ? &clip : nullptr;
        if (c.rotated)
            gr_rotated_blit(dst, r, c.x, c.y, c.flags, c.angle, c.sx, c.sy, src);
        else
            gr_blit(dst, r, c.x, c.y, c.flags, src);
        // An empty string means a match; otherwise the text is shown in the failure. EXPECT lets
        // the remaining cases run after a mismatch.
        EXPECT_EQ(golden_compare(c.name, dst), "");
    }
}

TEST_F(BlitGolden, BlendTables)
{
    BLEND_TABLE *tint = blend_create(), *half = blend_create();
    // Both tables must exist before they are filled in.
    ASSERT_TRUE(tint && half);
    blend_tint(tint, 255, 0, 255, 0.5f);
    blend_translucency(half, 0.5f);
    // half is used twice, to cover the table in both the plain and the rotated blit.
    struct {
        const char *name;
        BLEND_TABLE *table;
        bool rotated;
    } cases[] = {{"blit_blendtable_tint", tint, false},
                 {"blit_blendtable_half", half, false},
                 {"blit_blendtable_half_rot", half, true}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        BITMAP *dst = backdrop(16), *src = sprite(16);
        // The table is attached to the sprite and not passed to the blit, which is called with
        // flags 0.
        blend_assign(src, c.table);
        if (c.rotated)
            gr_rotated_blit(dst, nullptr, 24, 24, 0, 45000, 200, 200, src);
        else
            gr_blit(dst, nullptr, 24, 24, 0, src);
        EXPECT_EQ(golden_compare(c.name, dst), "");
        // Detached before the tables are freed below, so no sprite is left pointing at a freed
        // table.
        blend_assign(src, nullptr);
    }
    blend_free(tint);
    blend_free(half);
}

} // namespace
