/*
 * Doubles a 16-bit picture by splitting each pixel into a 2 x 2 block whose corners take a
 * neighbour's colour where an edge runs diagonally past. scale2x picks the three source rows and
 * two output rows, and internal_scale2x_16_def fills them.
 */
#include "engine/render/scalers.h"

void internal_scale2x_16_def(uint16_t *dst0, uint16_t *dst1, const uint16_t *src0, const uint16_t *src1,
                             const uint16_t *src2, int count)
{
    for (int x = 0; x < count; x++) {
        int left = x > 0 ? x - 1 : x, right = x < count - 1 ? x + 1 : x;
        uint16_t b = src0[x], d = src1[left], e = src1[x], f = src1[right], h = src2[x];
        // With b and d 5 and e, f and h 1, the top-left pixel becomes 5 and the other three stay
        // 1.
        dst0[2 * x] = (d == b && b != f && d != h) ? d : e;
        dst0[2 * x + 1] = (b == f && b != d && f != h) ? f : e;
        dst1[2 * x] = (d == h && d != b && h != f) ? d : e;
        dst1[2 * x + 1] = (h == f && h != d && f != b) ? f : e;
    }
}

void scale2x(const uint8_t *src, uint32_t src_pitch, uint8_t *dst, uint32_t dst_pitch, int width, int height)
{
    if (width <= 0 || height <= 0) return;
    for (int y = 0; y < height; y++) {
        const uint16_t *row = (const uint16_t *)(src + (size_t)y * src_pitch);
        // The first row stands in for the one above it, as no row lies before src.
        const uint16_t *above = y > 0 ? (const uint16_t *)((const uint8_t *)row - src_pitch) : row;
        const uint16_t *below = y < height - 1 ? (const uint16_t *)((const uint8_t *)row + src_pitch) : row;
        uint16_t *out0 = (uint16_t *)(dst + (size_t)(2 * y) * dst_pitch);
        uint16_t *out1 = (uint16_t *)((uint8_t *)out0 + dst_pitch);
        internal_scale2x_16_def(out0, out1, above, row, below, width);
    }
}
