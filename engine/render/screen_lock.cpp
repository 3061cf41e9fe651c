// The screen graph of each frame and the hand-over of the finished picture:
// directly, through a 2x scaler, or resampled to the scale resolution.
#include "engine/render/render_internal.h"

#include <SDL.h>

#include <algorithm>

#include "engine/render/scalers.h"
#include "engine/video/video.h"
#include "runtime/host_services.h"

// The lock shapes scrbitmap for the current mode, the frame is drawn into it, and the unlock turns
// it into the picture the frontend receives. Without a scaler scrbitmap is a view straight onto
// the pixels of screen; with one it is a separate bitmap of half the width and height that is
// enlarged into screen. A scale resolution adds a last step from screen to scale_screen. The flag
// screen_locked and the remembered surface tie the two calls together, and an unlock that follows
// a successful lock gives control to the host services on each of its paths.
int32_t screen_locked = 0;
// 16-bit copy of an 8-bit screen graph for the scalers, kept between frames and made anew when the
// size changes.
BITMAP *scrbitmap_extra = nullptr;

// The surface the lock locked, unlocked again before the hand-over.
static SDL_Surface *locked_surface = nullptr;

static bool resampling(void)
{
    return scale_resolution != -1;
}

// The surface the frontend receives.
static SDL_Surface *output_surface(void)
{
    return resampling() ? scale_screen : screen;
}

// Whether the frame is composed at half size and enlarged by a scaler. With
// a scale resolution only a scaler choice does it (the screen size is halved
// only then).
static bool composed_half_size(void)
{
    return resampling() ? scale_mode != 0 : scale_mode != 0 || enable_scale != 0;
}

static bool usable(const SDL_Surface *s)
{
    return s && s->pixels && s->w > 0 && s->h > 0;
}

static void unlock_output(void)
{
    // None when the output needed no lock or the lock failed, and cleared below, so a second call
    // does nothing.
    if (locked_surface) SDL_UnlockSurface(locked_surface);
    locked_surface = nullptr;
}

static void hand_over(void)
{
    unlock_output();
    host_services.hand_over();
}

static void present(SDL_Surface *s)
{
    // SDL wants a surface unlocked before it is flipped, so this comes first; the vsync wait
    // stands directly before the flip.
    unlock_output();
    if (waitvsync) gr_wait_vsync();
    SDL_Flip(s);
    host_services.hand_over();
}

static void new_screen_graph(BITMAP *map)
{
    bitmap_destroy(scrbitmap);
    // A failed allocation is stored as none too, so scrbitmap is not left pointing at the
    // destroyed graph.
    scrbitmap = map;
    if (map) bitmap_set_cpoint(map, 0, 0, 0);
}

int gr_lock_screen(void)
{
    // Locks do not nest: a second lock changes nothing, and one unlock ends both. On -1 the flag
    // stays 0, so a following unlock returns at once without a hand-over.
    if (screen_locked) return 1;
    SDL_Surface *out = output_surface();
    if (!usable(screen) || !usable(out)) return -1;
    screen_locked = 1;
    if (SDL_MUSTLOCK(out) && SDL_LockSurface(out) == 0) locked_surface = out;

    if (composed_half_size()) {
        int depth = sys_pixel_format ? sys_pixel_format->depth : screen->format->BitsPerPixel;
        // Rounded down, so the doubled picture always fits: 640x480 gives 320x240, and a width of
        // 641 also gives 320.
        int w = screen->w / 2, h = screen->h / 2;
        // A graph of the right size is kept from frame to frame, but not a view left over from
        // direct drawing: its pixels belong to the screen surface, into which the scaler writes.
        if (scrbitmap && !(scrbitmap->info_flags & BITMAP_EXTERNAL_DATA) && (int)scrbitmap->width == w &&
            (int)scrbitmap->height == h)
            return 1;
        new_screen_graph(bitmap_new(0, w, h, depth));
        return 1;
    }
    // The view is valid only for the pixels it was made on. A mode change can bring another buffer
    // or size, and then a new view is needed.
    if (scrbitmap && (scrbitmap->info_flags & BITMAP_EXTERNAL_DATA) && scrbitmap->data == screen->pixels &&
        (int)scrbitmap->width == screen->w && (int)scrbitmap->height == screen->h)
        return 1;
    new_screen_graph(
        bitmap_new_ex(0, screen->w, screen->h, screen->format->BitsPerPixel, screen->pixels, screen->pitch));
    return 1;
}

// The 16-bit source of a scaler: the screen graph, or its 8-bit pixels
// through the system palette's colours.
static BITMAP *scaler_source(void)
{
    if (scrbitmap->format->depth != 8) return scrbitmap;
    if (!scrbitmap_extra || scrbitmap_extra->width != scrbitmap->width ||
        scrbitmap_extra->height != scrbitmap->height) {
        bitmap_destroy(scrbitmap_extra);
        scrbitmap_extra = bitmap_new(0, scrbitmap->width, scrbitmap->height, 16);
        // The pointer is none at this point, so the next frame tries the allocation again.
        if (!scrbitmap_extra) return nullptr;
    }
    PALETTE *sys = pal_system();
    const uint32_t *equiv = sys ? sys->colorequiv : default_colorequiv;
    for (uint32_t y = 0; y < scrbitmap->height; y++) {
        // Rows are found through each bitmap's own pitch, since the two differ in bytes per pixel
        // and a row may be padded.
        const uint8_t *s = scrbitmap->data + (size_t)y * scrbitmap->pitch;
        uint16_t *d = (uint16_t *)(scrbitmap_extra->data + (size_t)y * scrbitmap_extra->pitch);
        for (uint32_t x = 0; x < scrbitmap->width; x++)
            d[x] = (uint16_t)equiv[s[x]];
    }
    return scrbitmap_extra;
}

// Enlarges the half-size screen graph into the screen surface.
static void scale_into_screen(void)
{
    if (!scrbitmap || !scrbitmap->data) return;
    BITMAP *src = scaler_source();
    if (!src || (src->format->depth != 16 && src->format->depth != 15)) return;
    // Scalers write two-byte pixels at twice the source size without knowing the target's bounds:
    // a 320x240 source needs a screen of at least 640x480. Otherwise screen keeps its old
    // contents.
    if (screen->format->BytesPerPixel != 2 || screen->w < (int)src->width * 2 ||
        screen->h < (int)src->height * 2)
        return;
    // The mode indexes the table, so it must lie in 1 to SCALE_MODES - 1 and its entry must be
    // filled.
    if (scale_mode <= 0 || scale_mode >= SCALE_MODES || !scalers_by_mode[scale_mode]) return;
    scalers_by_mode[scale_mode](src->data, src->pitch, (uint8_t *)screen->pixels, screen->pitch, src->width,
                                src->height);
}

// Each target pixel copies the one source pixel its two table entries name, without blending; T is
// an unsigned integer as wide as a pixel.
template <typename T> static void resample(const SDL_Surface *src, SDL_Surface *dst, int orientation)
{
    const int32_t *tw = scale_resolution_table_w, *th = scale_resolution_table_h;
    const uint8_t *s = (const uint8_t *)src->pixels;
    int W = dst->w, H = dst->h;
    // In the other orientations the height table is read from its end, so with H = 240 the top row
    // uses th[239].
    bool by_rows = orientation == 0 || orientation == 2;
    for (int r = 0; r < H; r++) {
        T *d = (T *)((uint8_t *)dst->pixels + (size_t)r * dst->pitch);
        // By rows the row entry is a byte offset and the column entries
        // column indexes; by columns the other way round.
        int32_t row_entry = by_rows ? th[r] : th[H - 1 - r];
        // A negative entry means no source here: the target row, or below the single pixel, keeps
        // what it held.
        if (row_entry < 0) continue;
        for (int c = 0; c < W; c++) {
            int32_t col_entry = tw[c];
            if (col_entry < 0) continue;
            // With two-byte pixels, by rows, row entry 1280 and column entry 5 read byte 1280 + 5
            // * 2 = 1290.
            size_t at = by_rows ? (size_t)row_entry + (size_t)col_entry * sizeof(T)
                                : (size_t)col_entry + (size_t)row_entry * sizeof(T);
            d[c] = *(const T *)(s + at);
        }
    }
}

static void resample_screen(void)
{
    if (!scale_resolution_table_w || !scale_resolution_table_h) return;
    // Pixels are copied as raw values with no conversion, so both surfaces must use the same
    // number of bytes per pixel.
    if (screen->format->BytesPerPixel != scale_screen->format->BytesPerPixel) return;
    int orientation = scale_resolution_orientation;
    switch (scale_screen->format->BytesPerPixel) {
    case 1: resample<uint8_t>(screen, scale_screen, orientation); break;
    case 2: resample<uint16_t>(screen, scale_screen, orientation); break;
    case 4: resample<uint32_t>(screen, scale_screen, orientation); break;
    default: break;
    }
}

void gr_unlock_screen(void)
{
    if (!screen_locked) return;
    screen_locked = 0;
    // Looked up afresh, because the mode may have changed since the lock.
    SDL_Surface *out = output_surface();
    // A mode that failed meanwhile leaves nothing to present; the frontend
    // still gets control back.
    if (!usable(screen) || !usable(out)) {
        hand_over();
        return;
    }
    if (resampling()) {
        // Must run before the resampling, which reads its source from screen.
        if (composed_half_size()) scale_into_screen();
        resample_screen();
        present(scale_screen);
        return;
    }
    if (composed_half_size()) {
        scale_into_screen();
        present(screen);
        return;
    }
    // A graph that is missing or owns its pixels is no view of screen, so screen holds nothing of
    // this frame to show.
    if (!scrbitmap || !(scrbitmap->info_flags & BITMAP_EXTERNAL_DATA)) {
        hand_over();
        return;
    }
    // Region corners are inclusive: on a 640x480 screen the full rectangle ends at 639, 479.
    bool full = updaterects_count == 1 && updaterects[0].x == 0 && updaterects[0].y == 0 &&
                updaterects[0].x2 == scr_width - 1 && updaterects[0].y2 == scr_height - 1;
    if (double_buffer || full) {
        present(screen);
        return;
    }
    if (updaterects_count <= 0) {
        hand_over();
        return;
    }
    static SDL_Rect rects[MAX_UPDATERECTS];
    int n = std::min<int>(updaterects_count, MAX_UPDATERECTS);
    for (int i = 0; i < n; i++) {
        const REGION &u = updaterects[i];
        rects[i].x = (Sint16)u.x;
        rects[i].y = (Sint16)u.y;
        // Both edges count, hence the + 1: x 10 to x2 19 is 10 pixels wide.
        rects[i].w = (Uint16)(u.x2 - u.x + 1);
        rects[i].h = (Uint16)(u.y2 - u.y + 1);
    }
    unlock_output();
    if (waitvsync) gr_wait_vsync();
    SDL_UpdateRects(screen, n, rects);
    host_services.hand_over();
}

void render_screen_release(void)
{
    // Drops the lock without presenting anything or giving control to the frontend.
    unlock_output();
    screen_locked = 0;
}

void render_screen_reset(void)
{
    render_screen_release();
    bitmap_destroy(scrbitmap_extra);
    scrbitmap_extra = nullptr;
}
