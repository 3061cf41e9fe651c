// Script module mod_ttf: TrueType (and other FreeType-readable) fonts
// rendered once into bitmap fonts of a pixel height and depth.
#pragma once

#include <cstdint>

#include "runtime/sysprocs.h"

// Codes 0 to 255 rendered at height pixels into a new font of depth 1, 8,
// 16 or 32 (depth 1 or less, 2 to 8, 9 to 16, above 16), coverage mapped
// from background to foreground (screen-format colours), coverage below
// threshold transparent: the font number, or -1.
int gr_load_ttf(const char *path, int height, int depth, int fg, int bg, int threshold);

// The standard 16-bit packing (0 becomes 1) and 32-bit packing.
uint32_t gr_rgb16(int r, int g, int b);
uint32_t gr_rgba16(int r, int g, int b);
uint32_t gr_rgb32(int r, int g, int b);
uint32_t gr_rgba32(int r, int g, int b, int a);

// Closes the cached face and the FreeType library.
void ttf_module_finalize(void);
extern const DL_MODULE mod_ttf_module;
