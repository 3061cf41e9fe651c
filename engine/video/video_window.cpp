#include "engine/video/video_internal.h"

#include <SDL.h>

#include <cstring>

#include "runtime/alloc.h"
#include "runtime/work_bytes.h"

char *apptitle = nullptr;
BITMAP *icon = nullptr;

namespace
{

constexpr int icon_side = 32;

// The window's icon as last made; kept so that a new mode can set it again
// even when the graph is gone by then.
SDL_Surface *icon_surface = nullptr;

bool video_running(void)
{
    return SDL_WasInit(SDL_INIT_VIDEO) != 0;
}

void put_pixel(uint8_t *p, int bytes, uint32_t value)
{
    switch (bytes) {
    case 1: *p = (uint8_t)value; break;
    case 2: {
        uint16_t v = (uint16_t)value;
        memcpy(p, &v, 2);
        break;
    }
    default: memcpy(p, &value, 4); break;
    }
}

} // namespace

// Bytes of the title the window is given, at most.
constexpr size_t window_title_max = 4096;

void gr_set_caption(const char *title)
{
    // Measured and copied in counted pieces: a title may be hundreds of MiB.
    // A stop (or no memory) keeps the title as it was.
    char *copy = work_strdup(title ? title : "", qnl_malloc, qnl_free);
    if (!copy) return;
    qnl_free(apptitle);
    apptitle = copy;
    gr_show_caption();
}

void gr_show_caption(void)
{
    // The window shows the title's beginning (the video library copies what
    // it gets in one go).
    char shown[window_title_max];
    const char *t = apptitle ? apptitle : "";
    size_t k = strnlen(t, sizeof shown - 1);
    memcpy(shown, t, k);
    shown[k] = 0;
    SDL_WM_SetCaption(shown, "");
}

SDL_Surface *gr_icon_surface(const BITMAP *map)
{
    if (!map || !map->data || !map->format) return nullptr;
    const PIXEL_FORMAT *f = map->format;
    SDL_Surface *s;
    if (f->depth == 8) {
        s = SDL_CreateRGBSurface(SDL_SWSURFACE, icon_side, icon_side, 8, 0, 0, 0, 0);
        if (!s) return nullptr;
        const uint8_t *rgb = pal_colors(nullptr);
        SDL_Color colors[256];
        for (int i = 0; i < 256; i++)
            colors[i] = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 0};
        SDL_SetPalette(s, SDL_LOGPAL | SDL_PHYSPAL, colors, 0, 256);
    } else if (f->depth == 15 || f->depth == 16 || f->depth == 32) {
        s = SDL_CreateRGBSurface(SDL_SWSURFACE, icon_side, icon_side, f->depth, f->Rmask, f->Gmask, f->Bmask,
                                 f->Amask);
        if (!s) return nullptr;
    } else {
        return nullptr;
    }

    // Black is transparent, and so is whatever the graph does not cover.
    Uint32 key = SDL_MapRGB(s->format, 0, 0, 0);
    SDL_SetColorKey(s, SDL_SRCCOLORKEY, key);
    int bytes = s->format->BytesPerPixel;
    int columns = map->width < (uint32_t)icon_side ? (int)map->width : icon_side;
    int rows = map->height < (uint32_t)icon_side ? (int)map->height : icon_side;
    for (int y = 0; y < icon_side; y++) {
        uint8_t *row = (uint8_t *)s->pixels + (size_t)y * s->pitch;
        int x = 0;
        if (y < rows) {
            memcpy(row, map->data + (size_t)y * map->pitch, (size_t)columns * bytes);
            x = columns;
        }
        for (; x < icon_side; x++)
            put_pixel(row + (size_t)x * bytes, bytes, key);
    }
    return s;
}

int gr_set_icon(BITMAP *map)
{
    icon = map;
    video_icon_release();
    if (!map) return 1;
    icon_surface = gr_icon_surface(map);
    video_icon_reapply();
    return 1;
}

void video_icon_reapply(void)
{
    if (icon_surface && video_running()) SDL_WM_SetIcon(icon_surface, nullptr);
}

void video_icon_release(void)
{
    if (icon_surface) SDL_FreeSurface(icon_surface);
    icon_surface = nullptr;
}
