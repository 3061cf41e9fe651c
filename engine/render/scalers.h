// Screen scalers of the 2x modes: each enlarges a picture of 16-bit pixels in
// the screen's format into one twice as wide and twice as high. Source and
// destination are given as pixels and a pitch in bytes; the destination
// holds at least 2 * width x 2 * height pixels. A width or height of 0 or
// less does nothing.
#pragma once

#include <cstddef>
#include <cstdint>

typedef void (*SCALER)(const uint8_t *src, uint32_t src_pitch, uint8_t *dst, uint32_t dst_pitch, int width,
                       int height);

// Scale2x; beyond the edges the edge pixels repeat.
void scale2x(const uint8_t *src, uint32_t src_pitch, uint8_t *dst, uint32_t dst_pitch, int width, int height);
// hq2x; beyond the edges the picture is black.
void hq2x(const uint8_t *src, uint32_t src_pitch, uint8_t *dst, uint32_t dst_pitch, int width, int height);
// Each pixel doubled across; every second row black.
void scanline2x(const uint8_t *src, uint32_t src_pitch, uint8_t *dst, uint32_t dst_pitch, int width,
                int height);
// Each pixel a 2 x 2 block.
void scale_normal2x(const uint8_t *src, uint32_t src_pitch, uint8_t *dst, uint32_t dst_pitch, int width,
                    int height);

// Scale2x of one source row: src0, src1 and src2 are the rows above, at and
// below the output rows dst0 and dst1.
void internal_scale2x_16_def(uint16_t *dst0, uint16_t *dst1, const uint16_t *src0, const uint16_t *src1,
                             const uint16_t *src2, int count);

// The scaler of each scale_mode value (none for 0).
constexpr int SCALE_MODES = 5;
inline constexpr SCALER scalers_by_mode[SCALE_MODES] = {nullptr, scale2x, hq2x, scanline2x, scale_normal2x};

// hq2x's colour table: per 16-bit pixel value, Y << 16 | U << 8 | V, made
// from the system pixel format on first use (and again when that format's
// channels change).
extern int32_t RGBtoYUV[65536];
extern int32_t hq2xinited;
