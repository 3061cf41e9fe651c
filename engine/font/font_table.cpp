// The font table: slots, creation and destruction.
#include <cstdlib>

#include "engine/font/font.h"

FONT *fonts[256] = {};
int32_t font_count = 0;

FONT *gr_font_make(int charset, int bpp)
{
    // The zeroed record leaves the glyph bitmaps null, and gr_font_free can pass those to
    // bitmap_destroy, which ignores null.
    FONT *f = (FONT *)calloc(1, sizeof(FONT));
    if (!f) return nullptr;
    f->charset = charset;
    f->bpp = bpp;
    return f;
}

void gr_font_free(FONT *font)
{
    if (!font) return;
    for (GLYPH &g : font->glyph)
        bitmap_destroy(g.bitmap);
    free(font);
}

int gr_font_add(FONT *font)
{
    if (!font) return -1;
    gr_resources_lock();
    int id = -1;
    if (font_count < MAX_FONTS) {
        // Ids grow at the top first; holes lower down are searched only once font_count has
        // reached MAX_FONTS.
        id = font_count++;
        fonts[id] = font;
    } else {
        // The top is taken: a slot a destroyed font left empty below it.
        for (int i = 0; i < MAX_FONTS && id < 0; i++)
            if (!fonts[i]) id = i;
        if (id >= 0) fonts[id] = font;
    }
    gr_resources_unlock();
    return id;
}

int gr_font_new(int charset, int bpp)
{
    FONT *f = gr_font_make(charset, bpp);
    int id = gr_font_add(f);
    // The table did not take the font, so it still belongs to this function. A failed gr_font_make
    // also ends here, with f null, which gr_font_free accepts.
    if (id < 0) gr_font_free(f);
    return id;
}

void gr_font_destroy(int fontid)
{
    gr_resources_lock();
    if (fontid >= 0 && fontid < font_count && fonts[fontid]) {
        FONT *f = fonts[fontid];
        fonts[fontid] = nullptr;
        gr_font_free(f);
        // Keeps font_count one past the highest used slot: with slots 0 and 2 in use, destroying 2
        // takes it from 3 to 1.
        while (font_count > 0 && !fonts[font_count - 1])
            font_count--;
    }
    gr_resources_unlock();
}

FONT *gr_font_get(int fontid)
{
    if (fontid < 0 || fontid > 255) return nullptr;
    return fonts[fontid];
}

void libfont_module_initialize(void)
{
    gr_font_systemfont(default_font);
}

void libfont_module_finalize(void)
{
    gr_resources_lock();
    for (int i = 0; i < 256; i++)
        if (fonts[i]) {
            // gr_font_destroy refuses ids from font_count up, so the count is raised to let slot i
            // through. It also takes the resources lock again, which must therefore be re-entrant.
            font_count = i + 1;
            gr_font_destroy(i);
        }
    font_count = 0;
    gr_resources_unlock();
}

namespace
{
const char *dependency[] = {"libgrbase", nullptr};
}

extern const DL_MODULE libfont_module = {
    .name = "libfont",
    .module_initialize = libfont_module_initialize,
    .module_finalize = libfont_module_finalize,
    .modules_dependency = dependency,
};
