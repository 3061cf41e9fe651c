// Font library (libfont): bitmap fonts of up to 256 glyphs, the table of
// loaded fonts, fonts cut out of a graph of character cells and the built-in
// 8 x 8 system font, always font 0.
//
// The table is shared with background loaders: it changes only under
// gr_resources_lock().
#pragma once

#include <cstdint>

#include "engine/grbase/grbase.h"
#include "runtime/sysprocs.h"

struct GLYPH {
    BITMAP *bitmap;   // none for a character without a glyph
    int32_t xoffset;  // from the pen position
    int32_t yoffset;  // from the top of the text line
    int32_t xadvance; // pen movement after the character
    int32_t yadvance; // kept for the font files
};

struct FONT {
    int32_t charset; // 1 byte = glyph, 0 through dos_to_win, else glyph 0 and no size
    int32_t bpp;     // 1, 8, 16 or 32
    GLYPH glyph[256];
    int32_t maxheight; // line height; 0 until known
    int32_t maxwidth;  // widest cell; 0 when not set
};

constexpr int MAX_FONTS = 255;

extern FONT *fonts[256];
extern int32_t font_count;
// 256 characters of 8 rows, leftmost pixel in the top bit, glyph-index order.
extern const uint8_t (&default_font)[2048];

// An empty font in slot font_count: its number, or -1 (255 fonts, or no memory).
int gr_font_new(int charset, int bpp);
// An empty font in no slot (a loader's, until it is added), or none.
FONT *gr_font_make(int charset, int bpp);
// Files a font made by gr_font_make in slot font_count: its number, or -1
// when 255 fonts exist (the font is then still the caller's).
int gr_font_add(FONT *font);
// Frees a font in no slot and its glyph graphs.
void gr_font_free(FONT *font);
// Cuts a font out of a graph of w x h cells (options 1 fixed width, else
// proportional); the font number, or -1 (also when stopped by the work
// budget: nothing of the font is left). Call it holding no lock.
int gr_font_newfrombitmap(BITMAP *map, int charset, int width, int height, int first, int last, int options);
void gr_font_destroy(int fontid);
// The font of a number, none for a number outside 0..255 or an empty slot.
FONT *gr_font_get(int fontid);
// (Re)makes font 0 from 2048 bytes of 8 x 8 data: 1, or -1.
int gr_font_systemfont(const uint8_t *data);

void libfont_module_initialize(void);
// Destroys every font: the table as before start-up.
void libfont_module_finalize(void);
extern const DL_MODULE libfont_module;
