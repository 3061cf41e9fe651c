// The "LIBRETROvideo" driver: a plain frame buffer in memory that retro_run
// hands to the frontend. It offers the frontend's 16-bit (RGB565) and 15-bit
// (XRGB1555) formats and 32-bit modes, so a game's 16 or 15-bit screen is the
// frame buffer itself: the media library keeps no shadow surface and converts
// no pixels on an update. Other depths still get a shadow over one of these.
#include "host/sdl_backend/sdl_video_driver.h"

#include <climits>
#include <cstdlib>
#include <cstring>

// A surface's pitch is 16 bits, and the media library sizes its surfaces
// (height x pitch) in an int.
enum { MAX_PITCH = 0xFFFF };
static const size_t MAX_FRAME_BYTES = INT_MAX;

static int LIBRETRO_Available(void)
{
    return 1;
}

static int unavailable(void)
{
    return 0;
}

static int LIBRETRO_VideoInit(SDL_VideoDevice *self, SDL_PixelFormat *vformat)
{
    vformat->BitsPerPixel = 32;
    vformat->BytesPerPixel = 4;
    vformat->Rmask = 0x00FF0000;
    vformat->Gmask = 0x0000FF00;
    vformat->Bmask = 0x000000FF;
    vformat->Amask = 0xFF000000;
    LIBRETRO_InitKeyboard(self);
    return 0;
}

static bool offered_depth(int bpp)
{
    return bpp == 15 || bpp == 16 || bpp == 32;
}

static SDL_Rect **LIBRETRO_ListModes(SDL_VideoDevice *self, SDL_PixelFormat *format, Uint32 flags)
{
    return offered_depth(format->BitsPerPixel) ? (SDL_Rect **)-1 : nullptr;
}

struct channel_masks {
    Uint32 r, g, b;
};

static channel_masks masks_of(int bpp)
{
    if (bpp == 16) return {0xF800, 0x07E0, 0x001F};
    if (bpp == 15) return {0x7C00, 0x03E0, 0x001F};
    return {0x00FF0000, 0x0000FF00, 0x000000FF};
}

static void free_frame_buffer(SDL_VideoDevice *self, SDL_Surface *surface)
{
    SDL_PrivateVideoData *data = self->hidden;
    if (!data->buffer) return;
    // The media library frees the surface later and must not free our pixels.
    if (surface && surface->pixels == data->buffer) {
        surface->pixels = nullptr;
        surface->w = surface->h = 0;
        surface->pitch = 0;
    }
    free(data->buffer);
    data->buffer = nullptr;
}

static SDL_Surface *LIBRETRO_SetVideoMode(SDL_VideoDevice *self, SDL_Surface *current, int width, int height,
                                          int bpp, Uint32 flags)
{
    SDL_PrivateVideoData *data = self->hidden;
    free_frame_buffer(self, current);

    if (!offered_depth(bpp)) {
        SDL_SetError("Unsupported video depth");
        return nullptr;
    }
    int bytes = (bpp + 7) / 8;
    size_t pitch = width > 0 && bytes > 0 ? (size_t)width * (size_t)bytes : 0;
    if (pitch == 0 || pitch > MAX_PITCH || height <= 0 || (size_t)height > MAX_FRAME_BYTES / pitch) {
        SDL_SetError("Invalid width or height");
        return nullptr;
    }
    data->buffer = calloc((size_t)height, pitch);
    if (!data->buffer) {
        SDL_SetError("Couldn't allocate buffer for requested mode");
        return nullptr;
    }
    channel_masks m = masks_of(bpp);
    if (!SDL_ReallocFormat(current, bpp, m.r, m.g, m.b, 0)) {
        free(data->buffer);
        data->buffer = nullptr;
        SDL_SetError("Couldn't allocate new pixel format for requested mode");
        return nullptr;
    }
    // Colours of a 15, 16 or 32-bit surface need no palette; claiming the
    // asked-for hardware palette keeps the media library from putting a
    // shadow surface in front of the frame buffer.
    current->flags = flags & (SDL_FULLSCREEN | SDL_HWPALETTE);
    data->w = current->w = width;
    data->h = current->h = height;
    current->pitch = (Uint16)pitch;
    current->pixels = data->buffer;

    LIBRETRO_InitMouse(self);
    return current;
}

static int LIBRETRO_SetColors(SDL_VideoDevice *self, int firstcolor, int ncolors, SDL_Color *colors)
{
    return 1;
}

static void LIBRETRO_UpdateRects(SDL_VideoDevice *self, int numrects, SDL_Rect *rects) {}

static int LIBRETRO_LockHWSurface(SDL_VideoDevice *self, SDL_Surface *surface)
{
    return 0;
}

static void LIBRETRO_UnlockHWSurface(SDL_VideoDevice *self, SDL_Surface *surface) {}

static void LIBRETRO_FreeHWSurface(SDL_VideoDevice *self, SDL_Surface *surface) {}

static void LIBRETRO_VideoQuit(SDL_VideoDevice *self)
{
    LIBRETRO_QuitMouse(self);
    LIBRETRO_QuitKeyboard(self);
    free_frame_buffer(self, self->screen);
}

static void LIBRETRO_DeleteDevice(SDL_VideoDevice *device)
{
    free(device->hidden);
    free(device);
}

static SDL_VideoDevice *LIBRETRO_CreateDevice(int devindex)
{
    SDL_VideoDevice *device = static_cast<SDL_VideoDevice *>(calloc(1, sizeof(SDL_VideoDevice)));
    if (!device) {
        SDL_OutOfMemory();
        return nullptr;
    }
    device->hidden = static_cast<SDL_PrivateVideoData *>(calloc(1, sizeof(SDL_PrivateVideoData)));
    if (!device->hidden) {
        SDL_OutOfMemory();
        free(device);
        return nullptr;
    }
    device->VideoInit = LIBRETRO_VideoInit;
    device->ListModes = LIBRETRO_ListModes;
    device->SetVideoMode = LIBRETRO_SetVideoMode;
    device->SetColors = LIBRETRO_SetColors;
    device->UpdateRects = LIBRETRO_UpdateRects;
    device->VideoQuit = LIBRETRO_VideoQuit;
    device->LockHWSurface = LIBRETRO_LockHWSurface;
    device->UnlockHWSurface = LIBRETRO_UnlockHWSurface;
    device->FreeHWSurface = LIBRETRO_FreeHWSurface;
    device->InitOSKeymap = LIBRETRO_InitOSKeymap;
    device->PumpEvents = LIBRETRO_PumpEvents;
    device->free = LIBRETRO_DeleteDevice;
    return device;
}

// The driver's entry; the media library's driver list reaches it as the
// first of the platform drivers it was built with. The others are present
// but never available, so none of them is linked in.
extern "C" {
VideoBootStrap LIBRETRO_bootstrap = {"LIBRETROvideo", "LIBRETRO Video", LIBRETRO_Available,
                                     LIBRETRO_CreateDevice};
extern VideoBootStrap X11_bootstrap __attribute__((alias("LIBRETRO_bootstrap")));
VideoBootStrap DGA_bootstrap = {"dga", "XFree86 DGA 2.0", unavailable, nullptr};
VideoBootStrap FBCON_bootstrap = {"fbcon", "Linux Framebuffer Console", unavailable, nullptr};
VideoBootStrap CACA_bootstrap = {"caca", "Color ASCII Art Library", unavailable, nullptr};
VideoBootStrap DUMMY_bootstrap = {"dummy", "SDL dummy video driver", unavailable, nullptr};
}
