#include "engine/video/video_internal.h"

#include <SDL.h>

#include <cstdlib>
#include <utility>

#include "platform/log.h"
#include "runtime/alloc.h"
#include "runtime/host_services.h"

SDL_Surface *screen = nullptr;
SDL_Surface *scale_screen = nullptr;
int32_t scr_width = 0, scr_height = 0;
int32_t enable_scale = 0, full_screen = 0, double_buffer = 0, hardware_scr = 0, grab_input = 0, frameless = 0,
        waitvsync = 0;
int32_t scale_mode = 0;
uint16_t colorghost[65536];

namespace
{

// screen was made by us (scale resolution on), not by the media library.
bool own_screen = false;

// Our own native surface: its pitch is 16 bits in the media library.
constexpr int native_max_side = 16383;

// What the frontend can take: every frame its picture is copied whole into
// the front picture and handed over (and the frontend uploads it as one
// texture, whose side its video drivers keep to 16384), and the first frame
// of a mode also clears and composes the game's screen whole. All of it must
// fit one frame's budget: 8 Mi pixels (16 MiB at 16 bits, a 3840 x 2160
// picture fits) for the picture and for the game's screen.
constexpr int64_t picture_max_side = 16384;
constexpr int64_t picture_max_pixels = int64_t(1) << 23;

bool picture_fits(int64_t w, int64_t h)
{
    return w <= picture_max_side && h <= picture_max_side && w * h <= picture_max_pixels;
}

// A mode whose picture or screen the frontend cannot take is refused, and
// says so.
bool mode_too_large(int64_t w, int64_t h, int64_t out_w, int64_t out_h)
{
    if (picture_fits(w, h) && picture_fits(out_w, out_h)) return false;
    log_cb(QNL_LOG_ERROR,
           "Video mode %lld x %lld (picture %lld x %lld) refused: the frontend takes pictures of at most "
           "%lld pixels a side and %lld pixels in all\n",
           (long long)w, (long long)h, (long long)out_w, (long long)out_h, (long long)picture_max_side,
           (long long)picture_max_pixels);
    return true;
}

void build_colorghost(const SDL_PixelFormat *f)
{
    for (uint32_t v = 0; v < 65536; v++) {
        uint32_t r = ((v & f->Rmask) >> 1) & f->Rmask;
        uint32_t g = ((v & f->Gmask) >> 1) & f->Gmask;
        uint32_t b = ((v & f->Bmask) >> 1) & f->Bmask;
        colorghost[v] = (uint16_t)(r | g | b);
    }
}

int32_t global_or(int index, int32_t fallback)
{
    const int32_t *v = video_global(index);
    return v ? *v : fallback;
}

// A scale resolution with a positive width and height.
bool scale_resolution_usable(int32_t value)
{
    return value > 0 && value / 10000 > 0 && value % 10000 > 0;
}

// Lets go of the screen surfaces, freeing the one made here; no scale
// resolution is in use after.
void drop_screens(void)
{
    if (own_screen) SDL_FreeSurface(screen);
    own_screen = false;
    screen = nullptr;
    scale_screen = nullptr;
    scale_resolution = -1;
}

int mode_failed(void)
{
    bitmap_destroy(scrbitmap);
    scrbitmap = nullptr;
    video_mode_release();
    scr_width = scr_height = 0;
    regions[0] = {0, 0, -1, -1};
    return -1;
}

// The system format made anew for the screen's depth, keeping its palette.
bool renew_system_format(int depth)
{
    PIXEL_FORMAT *f = bitmap_create_format(depth);
    if (!f) return false;
    if (sys_pixel_format) {
        f->palette = sys_pixel_format->palette;
        free(sys_pixel_format);
    }
    sys_pixel_format = f;
    if (f->palette) pal_refresh(f->palette);
    return true;
}

void renew_background(void)
{
    int depth = sys_pixel_format->depth;
    if (background && background->width == (uint32_t)scr_width &&
        background->height == (uint32_t)scr_height && background->format->depth == depth)
        return;
    bitmap_destroy(background);
    background = bitmap_new(0, scr_width, scr_height, depth);
    if (!background) return;
    gr_clear(background);
    bitmap_set_cpoint(background, 0, 0, 0);
}

} // namespace

uint32_t gr_mode_sdl_flags(int32_t mode)
{
    uint32_t flags = SDL_HWPALETTE;
    if (mode & MODE_HARDWARE) flags |= SDL_HWSURFACE;
    if (mode & MODE_DOUBLEBUFFER) flags |= SDL_DOUBLEBUF;
    if (mode & MODE_FULLSCREEN) flags |= SDL_FULLSCREEN;
    if (mode & MODE_FRAMELESS) flags |= SDL_NOFRAME;
    return flags;
}

int gr_mode_depth(int32_t mode)
{
    return (mode & MODE_32BITS) ? 32 : (mode & MODE_16BITS) ? 16 : 8;
}

void video_mode_release(void)
{
    drop_screens();
    scale_resolution_free_tables();
}

int gr_set_mode(int width, int height)
{
    int depth = host_services.depth;
    host_services.content_width = width;
    host_services.content_height = height;

    int32_t mode = global_or(VG_GRAPH_MODE, 0);
    enable_scale = (mode & MODE_2XSCALE) != 0;
    full_screen = (mode & MODE_FULLSCREEN) != 0;
    double_buffer = (mode & MODE_DOUBLEBUFFER) != 0;
    hardware_scr = (mode & MODE_HARDWARE) != 0;
    grab_input = (mode & MODE_GRABINPUT) != 0;
    frameless = (mode & MODE_FRAMELESS) != 0;
    waitvsync = (mode & MODE_WAITVSYNC) != 0;
    scale_mode = global_or(VG_SCALE_MODE, 0);
    if (global_or(VG_FULL_SCREEN, 0)) full_screen = 1;
    int32_t resolution = global_or(VG_SCALE_RESOLUTION, -1);
    int32_t aspect = global_or(VG_SCALE_RESOLUTION_ASPECTRATIO, scale_resolution_aspectratio);
    int32_t orientation = global_or(VG_SCALE_RESOLUTION_ORIENTATION, scale_resolution_orientation);

    if (config_scale_resolution != -1) resolution = config_scale_resolution;
    if (config_scale_resolution_aspectratio != -1) aspect = config_scale_resolution_aspectratio;
    if (config_scale_resolution_orientation != -1) orientation = config_scale_resolution_orientation;
    if (config_full_screen) full_screen = 1;
    if (orientation < 0 || orientation > 3) orientation = 0;

    // The scaler option decides alone, "1x" included.
    if (host_services.scale_override >= 0) {
        scale_mode = host_services.scale_override;
        if (!scale_mode) enable_scale = 0;
    }

    if (depth == 0) depth = gr_mode_depth(mode);

    scale_resolution_free_tables();

    // A scale resolution resamples the game's own picture, so it takes the
    // place of the 2x scalers.
    bool resampled = scale_resolution_usable(resolution);
    int out_w = width, out_h = height;
    if (resampled) {
        out_w = resolution / 10000;
        out_h = resolution % 10000;
        scale_mode = 0;
        enable_scale = 0;
    } else if (scale_mode || enable_scale) {
        if (!scale_mode) scale_mode = 1;
        enable_scale = 1;
        if (width < 0 || height < 0 || width > native_max_side || height > native_max_side)
            return mode_failed();
        out_w = width * 2;
        out_h = height * 2;
        // 16-bit pixels, in the frontend's 5-5-5 layout when it refused RGB565.
        depth = host_services.depth == 15 ? 15 : 16;
    }
    if (mode_too_large(width, height, out_w, out_h)) return mode_failed();
    scale_resolution_aspectratio = aspect;
    scale_resolution_orientation = orientation;

    bitmap_destroy(scrbitmap);
    scrbitmap = nullptr;

    Uint32 flags = gr_mode_sdl_flags(full_screen ? mode | MODE_FULLSCREEN : mode);

    drop_screens();

    if (!resampled) {
        screen = SDL_SetVideoMode(out_w, out_h, depth, flags);
        if (!screen) return mode_failed();
    } else {
        if (orientation & 1) std::swap(out_w, out_h);
        scale_screen = SDL_SetVideoMode(out_w, out_h, depth, flags);
        if (!scale_screen) return mode_failed();
        if (width == 0 && height == 0) {
            width = scale_screen->w;
            height = scale_screen->h;
        }
        if (width < 1 || height < 1 || width > native_max_side || height > native_max_side)
            return mode_failed();
        const SDL_PixelFormat *f = scale_screen->format;
        screen = SDL_CreateRGBSurface(SDL_SWSURFACE, width, height, f->BitsPerPixel, f->Rmask, f->Gmask,
                                      f->Bmask, f->Amask);
        if (!screen) return mode_failed();
        own_screen = true;
        scale_resolution = resolution;
        if (!scale_resolution_build_tables(screen->w, screen->h, screen->pitch, scale_screen->w,
                                           scale_screen->h))
            return mode_failed();
    }

    SDL_WM_GrabInput(grab_input ? SDL_GRAB_ON : SDL_GRAB_OFF);
    gr_show_caption();

    if (!renew_system_format(screen->format->BitsPerPixel)) return mode_failed();
    if (sys_pixel_format->bytes_per_pixel == 2) build_colorghost(screen->format);

    SDL_ShowCursor(SDL_DISABLE);
    pal_refresh(nullptr);
    palette_changed = 1;

    scr_width = screen->w;
    scr_height = screen->h;
    if (scale_mode) {
        scr_width /= 2;
        scr_height /= 2;
    }
    renew_background();

    regions[0] = {0, 0, scr_width - 1, scr_height - 1};
    video_icon_reapply();
    if (background) background->modified = 1;
    return 0;
}

void gr_wait_vsync(void) {}
