/*
 * Doubles a 16-bit picture without smoothing; both public scalers run the same loop, and the
 * template flag settles at compile time whether the lower row of each pair is black or a copy.
 */
#include "engine/render/scalers.h"

namespace
{

template <bool scanlines>
void double_rows(const uint8_t *src, uint32_t src_pitch, uint8_t *dst, uint32_t dst_pitch, int width,
                 int height)
{
    if (width <= 0 || height <= 0) return;
    for (int y = 0; y < height; y++) {
        const uint16_t *in = (const uint16_t *)(src + (size_t)y * src_pitch);
        uint16_t *out0 = (uint16_t *)(dst + (size_t)(2 * y) * dst_pitch);
        // Pitches count bytes, so the step to the next row is taken on a byte pointer; on uint16_t
        // it would go twice as far.
        uint16_t *out1 = (uint16_t *)((uint8_t *)out0 + dst_pitch);
        for (int x = 0; x < width; x++) {
            uint16_t p = in[x];
            out0[2 * x] = out0[2 * x + 1] = p;
            out1[2 * x] = out1[2 * x + 1] = scanlines ? 0 : p;
        }
    }
}

} // namespace

void scanline2x(const uint8_t *src, uint32_t src_pitch, uint8_t *dst, uint32_t dst_pitch, int width,
                int height)
{
    double_rows<true>(src, src_pitch, dst, dst_pitch, width, height);
}

void scale_normal2x(const uint8_t *src, uint32_t src_pitch, uint8_t *dst, uint32_t dst_pitch, int width,
                    int height)
{
    double_rows<false>(src, src_pitch, dst, dst_pitch, width, height);
}
