// The frame drawing hook, the screen fade and the palette of the screen.
#include "engine/render/render_internal.h"

#include <SDL.h>

#include <algorithm>

#include "engine/video/video.h"
#include "runtime/host_services.h"
#include "runtime/runtime_globals.h"

// Draws a frame for each gr_draw_frame call that is not skipped, and keeps the palette and the
// screen fade in step with it. Stale color tables are refreshed first, then the screen is locked,
// drawn, faded and unlocked. gr_fade_init sets a target in fade_state and gr_fade_step moves the
// three channels towards it, where 100 is the normal picture, 0 black and 200 white. An 8-bit
// screen is faded through its palette, a deeper one through the pixels of scrbitmap.
FADE_STATE fade_state = {{100, 100, 100}, {100, 100, 100}, {100, 100, 100}, 64, 0, 0, 0};

static SDL_Color screen_palette[256];
static SDL_Color faded_palette[256];

static void set_fading(int32_t value)
{
    if (int32_t *g = render_global(RG_FADING)) *g = value;
}

static int32_t global_or_zero(int index)
{
    const int32_t *g = render_global(index);
    return g ? *g : 0;
}

// Null when neither surface exists, so callers need a check of their own.
static SDL_Surface *palette_surface(void)
{
    return scale_screen ? scale_screen : screen;
}

// rgb must hold 768 bytes, three for each of the 256 colors.
void render_set_screen_colors(const uint8_t *rgb)
{
    for (int i = 0; i < 256; i++)
        screen_palette[i] = SDL_Color{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 0};
    if (SDL_Surface *s = palette_surface()) SDL_SetColors(s, screen_palette, 0, 256);
}

void gr_refresh_palette(void)
{
    int depth = screen ? screen->format->BitsPerPixel : 0;
    PALETTE *sys = pal_system();
    if (depth > 8) {
        if (sys && sys_pixel_format)
            for (int i = 0; i < 256; i++)
                sys->colorequiv[i] =
                    _rgb(sys_pixel_format, sys->rgb[3 * i], sys->rgb[3 * i + 1], sys->rgb[3 * i + 2]);
    } else if (depth == 8) {
        render_set_screen_colors(pal_colors(nullptr));
    }
    palette_changed = 0;
    // This makes gr_draw_frame rebuild the translucency table from the new palette, which is why
    // it tests palette_changed first.
    trans_table_updated = 0;
}

static int clamp_target(int32_t v)
{
    // The range also fits the uint8_t that gr_fade_init casts the target to.
    return std::clamp<int32_t>(v, 0, 200);
}

void gr_fade_init(int32_t r, int32_t g, int32_t b, int32_t step)
{
    FADE_STATE &f = fade_state;
    const int target[3] = {clamp_target(r), clamp_target(g), clamp_target(b)};
    if (target[0] == f.fade_pos[0] && target[1] == f.fade_pos[1] && target[2] == f.fade_pos[2]) {
        set_fading(0);
        f.fade_on = 0;
        return;
    }
    // A step of 0 would never arrive: it takes the whole way at once.
    f.fade_inc = step ? step : 64;
    f.fade_step = 0;
    f.fade_on = 1;
    for (int c = 0; c < 3; c++) {
        // Starting from the current position lets a new fade take over from a running one without
        // a visible jump.
        f.fade_from[c] = f.fade_pos[c];
        f.fade_to[c] = (uint8_t)target[c];
    }
    set_fading(1);
}

// A channel of an 8-bit palette at fade position p.
static uint8_t faded_channel(int c, int p)
{
    // For c = 200, position 50 gives 100, position 100 gives 200 and position 150 gives 200 + 55 *
    // 50 / 100 = 227.
    if (p <= 100) return (uint8_t)(c * p / 100);
    return (uint8_t)(c + (255 - c) * (p - 100) / 100);
}

static void apply_fade(void)
{
    FADE_STATE &f = fade_state;
    PALETTE *sys = pal_system();
    if (screen && sys_pixel_format && sys) {
        // On deep screens the table keeps unfaded colors, as gr_fade16 below does the fading.
        if (screen->format->BitsPerPixel > 8) {
            for (int i = 0; i < 256; i++)
                sys->colorequiv[i] =
                    SDL_MapRGB(screen->format, sys->rgb[3 * i], sys->rgb[3 * i + 1], sys->rgb[3 * i + 2]);
        } else {
            for (int i = 0; i < 256; i++)
                faded_palette[i] = SDL_Color{faded_channel(sys->rgb[3 * i], f.fade_pos[0]),
                                             faded_channel(sys->rgb[3 * i + 1], f.fade_pos[1]),
                                             faded_channel(sys->rgb[3 * i + 2], f.fade_pos[2]), 0};
            SDL_SetColors(palette_surface(), faded_palette, 0, 256);
        }
    }
    if (scrbitmap && scrbitmap->format->depth > 8)
        gr_fade16(scrbitmap, f.fade_pos[0], f.fade_pos[1], f.fade_pos[2]);
}

void gr_fade_step(void)
{
    FADE_STATE &f = fade_state;
    if (f.fade_on) {
        f.fade_set = 1;
        set_fading(1);
        // Summed in 64 bits, so a huge step cannot overflow before the clamp; a sum below 0 or
        // from 64 up ends the fade.
        int64_t step = (int64_t)f.fade_step + f.fade_inc;
        f.fade_step = (int32_t)std::clamp<int64_t>(step, 0, 64);
        if (step < 0 || step >= 64) {
            set_fading(0);
            f.fade_on = 0;
        }
        // A weighted mean in 64ths: from 100 to 0 with a fade_inc of 16, the positions are 75, 50,
        // 25 and 0.
        for (int c = 0; c < 3; c++)
            f.fade_pos[c] =
                (uint8_t)((f.fade_to[c] * f.fade_step + f.fade_from[c] * (64 - f.fade_step)) / 64);
        // Rounding can reach 100 early: from 101 to 100 with a fade_inc of 40, the first step
        // gives 6424 / 64 = 100, and as 40 + 40 is at least 65 the fade ends there.
        if (f.fade_pos[0] == 100 && f.fade_pos[1] == 100 && f.fade_pos[2] == 100 &&
            (uint32_t)((int64_t)f.fade_step + f.fade_inc) >= 65) {
            set_fading(0);
            f.fade_on = 0;
        }
    }
    if (!f.fade_set) return;
    // Back at the normal picture, apply_fade runs one last time to restore the palette. With
    // another target fade_set stays on, so later frames are faded too.
    if (!f.fade_on && f.fade_to[0] == 100 && f.fade_to[1] == 100 && f.fade_to[2] == 100) f.fade_set = 0;
    apply_fade();
}

void gr_draw_frame(void)
{
    // Set by gr_wait_frame when the game is late; the whole drawing is skipped, palette refresh
    // included.
    if (jump) return;
    if (palette_changed) gr_refresh_palette();
    if (!trans_table_updated) gr_make_trans_table();
    // Without a screen nothing is drawn, but the frontend still gets its
    // frame back.
    if (gr_lock_screen() < 0) {
        host_services.hand_over();
        return;
    }
    if (!gr_draw_screen(scrbitmap, global_or_zero(RG_RESTORE_TYPE), global_or_zero(RG_DUMP_TYPE))) {
        // The game is being closed: nothing half drawn is presented.
        render_screen_release();
        return;
    }
    // The fade advances just on completed frames, so its length depends on frames drawn, not on
    // time.
    if ((fade_state.fade_set || fade_state.fade_on) && frame_completed) {
        gr_fade_step();
        if (background) background->modified = 1;
    }
    gr_unlock_screen();
}

void render_fade_reset(void)
{
    fade_state = FADE_STATE{{100, 100, 100}, {100, 100, 100}, {100, 100, 100}, 64, 0, 0, 0};
}
