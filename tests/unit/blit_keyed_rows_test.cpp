// The block walks of keyed 16-bit rows (AVX2, SSE2 and none) against the
// rotated family, which draws every pixel alone: narrow and wide rows, every
// destination alignment, 16 and 32-bit destinations, 16 and 15-bit screens.
#include "engine/blit/blit_internal.h"

#include "tests/support/golden.h"

#include <random>

namespace
{

// Keeps the changed blit_simd_level from leaking into other tests: a failed ASSERT leaves the test
// body early, but TearDown still runs and puts the level back.
class BlitKeyedRows : public graphics_test
{
  protected:
    // Read when the fixture is built, before the body changes it; it is also the highest level
    // tried.
    int saved_level = blit_simd_level;
    void TearDown() override
    {
        blit_simd_level = saved_level;
        graphics_test::TearDown();
    }
};

TEST_F(BlitKeyedRows, EveryWalkEqualsTheRotatedFamily)
{
    const int flag_sets[] = {0,
                             BLIT_TRANSLUCENT,
                             BLIT_ALPHA | 77 << 8,
                             BLIT_ADDITIVE,
                             BLIT_SUBTRACTIVE,
                             BLIT_TRANSLUCENT | BLIT_ADDITIVE};
    std::mt19937 rng(4321);
    // Counts down to 0 from the level in force at the start, so no level above it is forced.
    for (int level = saved_level; level >= 0; level--) {
        blit_simd_level = level;
        for (int screen : {16, 15}) {
            screen_depth(screen);
            for (int dd : {16, 32}) {
                for (int flags : flag_sets) {
                    for (int trial = 0; trial < 12; trial++) {
                        // Narrow rows, rows of a few 32-pixel blocks, and
                        // a start at any pixel of a 32-byte line.
                        int w = trial < 4 ? 1 + (int)(rng() % 31) : 32 + (int)(rng() % 100);
                        // The destinations are w + 16 wide, so even x0 = 15 leaves the row inside:
                        // its last pixel is w + 14.
                        int h = 1 + (int)(rng() % 3), x0 = (int)(rng() % 16);
                        SCOPED_TRACE(testing::Message()
                                     << "level " << level << " screen " << screen << " 16to" << dd
                                     << " flags " << flags << " " << w << "x" << h << " at " << x0);
                        BITMAP *src = graph(w, h, 16);
                        BITMAP *a = graph(w + 16, h, dd), *b = graph(w + 16, h, dd);
                        for (int y = 0; y < h; y++) {
                            for (int x = 0; x < w + 16; x++) {
                                // Both destinations get the same background, so blends mix with
                                // equal pixels and untouched ones compare equal.
                                uint32_t d = rng();
                                if (dd == 16) d &= 0xFFFF;
                                test_put_pixel(a, x, y, d);
                                test_put_pixel(b, x, y, d);
                            }
                            // Runs of one kind: transparent, visible, or mixed.
                            for (int x = 0; x < w;) {
                                // Runs of up to 40 pixels can fill a whole 32-pixel block with one
                                // kind, as well as change kind within it.
                                int kind = (int)(rng() % 3), len = 1 + (int)(rng() % 40);
                                for (; len > 0 && x < w; len--, x++) {
                                    // The low bit keeps a visible pixel from being 0, the
                                    // transparent value.
                                    uint32_t v = (rng() & 0xFFFF) | 1;
                                    if (kind == 0 || (kind == 2 && rng() % 2)) v = 0;
                                    test_put_pixel(src, x, y, v);
                                }
                            }
                        }
                        const SPAN_DRAWER *drawer = blit_prepare(a, src, flags);
                        ASSERT_NE(drawer, nullptr);
                        posx = 0;
                        drawer->hspan(a->data + (size_t)x0 * a->format->bytes_per_pixel, src->data, w, 1, h,
                                      a->pitch, src->pitch);
                        // The reference draws one row per call with 16.16 source coordinates:
                        // 0x8000 is the middle of a pixel and 65536 steps one pixel. Row 2 gives
                        // 0x28000, the middle of source row 2.
                        for (int y = 0; y < h; y++)
                            drawer->span(b, src, x0, y, w, 0x8000, ((int64_t)y << 16) + 0x8000, 65536, 0);
                        // The whole width is compared, not just the w pixels drawn, so a block
                        // that writes past either end of the row is caught.
                        for (int y = 0; y < h; y++)
                            for (int x = 0; x < w + 16; x++)
                                ASSERT_EQ(test_get_pixel(a, x, y), test_get_pixel(b, x, y)) << x << ", " << y;
                    }
                }
            }
        }
    }
}

} // namespace
