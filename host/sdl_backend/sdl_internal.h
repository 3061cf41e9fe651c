// The media library's internal records and calls that our drivers fill and
// use. Their layout must be that of the linked archive (1.2.15, x86-64, built
// with OpenGL support); the asserts below pin what the archive's code reads.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>

extern "C" {

// ---- Video driver ----

struct SDL_PrivateVideoData;
struct SDL_VideoDevice;

// One entry of the media library's driver list. A driver whose available returns 0 is passed over,
// which is why such entries can leave create null.
typedef struct VideoBootStrap {
    const char *name;
    const char *desc;
    int (*available)(void);
    SDL_VideoDevice *(*create)(int devindex);
} VideoBootStrap;

// The record through which the media library calls the driver. The slots with a real function type
// are those LIBRETRO_CreateDevice fills; the ones declared void * only hold their place and stay
// null from its calloc. Fields must not be reordered, added or resized, because the archive reads
// them by offset.
struct SDL_VideoDevice {
    const char *name;
    int (*VideoInit)(SDL_VideoDevice *self, SDL_PixelFormat *vformat);
    // Returns null when the format's depth is not offered, or (SDL_Rect **)-1 when any size will
    // do.
    SDL_Rect **(*ListModes)(SDL_VideoDevice *self, SDL_PixelFormat *format, Uint32 flags);
    // Returns the surface now on screen, or null with the error set. Our driver reuses current and
    // points its pixels at the new frame buffer.
    SDL_Surface *(*SetVideoMode)(SDL_VideoDevice *self, SDL_Surface *current, int width, int height, int bpp,
                                 Uint32 flags);
    void *ToggleFullScreen;
    void *UpdateMouse;
    void *CreateYUVOverlay;
    int (*SetColors)(SDL_VideoDevice *self, int firstcolor, int ncolors, SDL_Color *colors);
    void (*UpdateRects)(SDL_VideoDevice *self, int numrects, SDL_Rect *rects);
    void (*VideoQuit)(SDL_VideoDevice *self);

    // Ten pointers of 8 bytes come before this, hence the offset 0x50 asserted below.
    SDL_VideoInfo info;
    SDL_PixelFormat *displayformatalphapixel;
    void *AllocHWSurface;
    void *CheckHWBlit;
    void *FillHWRect;
    void *SetHWColorKey;
    void *SetHWAlpha;
    int (*LockHWSurface)(SDL_VideoDevice *self, SDL_Surface *surface);
    void (*UnlockHWSurface)(SDL_VideoDevice *self, SDL_Surface *surface);
    void *FlipHWSurface;
    void (*FreeHWSurface)(SDL_VideoDevice *self, SDL_Surface *surface);

    Uint16 *gamma;
    void *SetGamma;
    void *GetGamma;
    void *SetGammaRamp;
    void *GetGammaRamp;

    void *GL_LoadLibrary;
    void *GL_GetProcAddress;
    void *GL_GetAttribute;
    void *GL_MakeCurrent;
    void *GL_SwapBuffers;
    // Kept as one block of 27 pointers, 216 bytes, since only its size matters here.
    void *gl_funcs[27]; // the OpenGL calls of the blit path
    Uint32 gl_texture;
    int is_32bit;

    void *SetCaption;
    void *SetIcon;
    void *IconifyWindow;
    void *GrabInput;
    void *GetWMInfo;

    void *FreeWMCursor;
    void *CreateWMCursor;
    void *ShowWMCursor;
    void *WarpWMCursor;
    void *MoveWMCursor;
    void *CheckMouseMode;

    void (*InitOSKeymap)(SDL_VideoDevice *self);
    void (*PumpEvents)(SDL_VideoDevice *self);

    // The surface of the current mode. LIBRETRO_VideoQuit passes it to free_frame_buffer, so that
    // its pixels are cleared before the buffer is freed.
    SDL_Surface *screen;
    SDL_Surface *shadow;
    SDL_Surface *visible;
    SDL_Palette *physpal;
    SDL_Color *gammacols;
    char *wm_title;
    char *wm_icon;
    int offset_x;
    int offset_y;
    int input_grab;
    int handles_any_size;

    // Takes 72 + 256 + 8 = 336 bytes (0x150), which carries the record from 0x298 to hidden at
    // 0x3e8.
    struct {
        int sizes[18];
        char driver_path[256];
        void *dll_handle;
    } gl_config;

    // The driver's own state, allocated with the device and freed by its free function.
    SDL_PrivateVideoData *hidden;
    void *gl_data;
    // Releases hidden and then the record itself, so the device must not be used afterwards.
    void (*free)(SDL_VideoDevice *self);
};

// A change that moves one of these fields stops the build here, where it would otherwise make the
// archive read the wrong memory at run time.
static_assert(sizeof(SDL_VideoDevice) == 0x400);
static_assert(offsetof(SDL_VideoDevice, info) == 0x50);
static_assert(offsetof(SDL_VideoDevice, InitOSKeymap) == 0x240);
static_assert(offsetof(SDL_VideoDevice, screen) == 0x250);
static_assert(offsetof(SDL_VideoDevice, shadow) == 0x258);
static_assert(offsetof(SDL_VideoDevice, visible) == 0x260);
static_assert(offsetof(SDL_VideoDevice, hidden) == 0x3e8);
static_assert(offsetof(SDL_VideoDevice, free) == 0x3f8);

extern SDL_VideoDevice *current_video;

// Gives the surface a new pixel format with these masks. It returns null on failure, and
// LIBRETRO_SetVideoMode then drops its new frame buffer.
SDL_PixelFormat *SDL_ReallocFormat(SDL_Surface *surface, int bpp, Uint32 Rmask, Uint32 Gmask, Uint32 Bmask,
                                   Uint32 Amask);
int SDL_VideoInit(const char *driver_name, Uint32 flags);
void SDL_VideoQuit(void);

// ---- Events ----

extern Uint8 SDL_ProcessEvents[SDL_NUMEVENTS];
// The program's event filter, null if there is none. A filter that returns 0 drops the event.
extern SDL_EventFilter SDL_EventOK;

// With relative 0, x and y are a position on the screen; otherwise they are a movement. A
// buttonstate of 0 stands for the current buttons.
int SDL_PrivateMouseMotion(Uint8 buttonstate, int relative, Sint16 x, Sint16 y);
int SDL_PrivateMouseButton(Uint8 state, Uint8 button, Sint16 x, Sint16 y);
int SDL_PrivateKeyboard(Uint8 state, SDL_keysym *key);
int SDL_PrivateQuit(void);

// ---- Audio ----

struct SDL_AudioDevice {
    // The twelve pointers from here to SetCaption take 0x60 bytes, which puts spec at the offset
    // asserted below.
    const char *name;
    const char *desc;
    void *OpenAudio;
    void *ThreadInit;
    void *WaitAudio;
    void *PlayAudio;
    void *GetAudioBuf;
    void *WaitDone;
    void *CloseAudio;
    void *LockAudio;
    void *UnlockAudio;
    void *SetCaption;

    SDL_AudioSpec spec;
    SDL_AudioCVT convert;
    int enabled;
    int paused;
    int opened;
    Uint8 *fake_stream;
    // Lies at 0x120: opened at 0x110 is followed by four bytes of padding, then fake_stream at
    // 0x118.
    SDL_mutex *mixer_lock;
    SDL_Thread *thread;
    Uint32 threadid;
    void *hidden;
    void *free;
};

static_assert(sizeof(SDL_AudioDevice) == 0x148);
static_assert(offsetof(SDL_AudioDevice, spec) == 0x60);
// offsetof is taken in two steps because the field lies inside the nested convert: 0x80 + 0 here,
// and 0x80 + 4 for src_format.
static_assert(offsetof(SDL_AudioDevice, convert) + offsetof(SDL_AudioCVT, needed) == 0x80);
static_assert(offsetof(SDL_AudioDevice, convert) + offsetof(SDL_AudioCVT, src_format) == 0x84);
static_assert(offsetof(SDL_AudioDevice, paused) == 0x10c);
static_assert(offsetof(SDL_AudioDevice, opened) == 0x110);
static_assert(offsetof(SDL_AudioDevice, mixer_lock) == 0x120);

int SDL_AudioInit(const char *driver_name);
void SDL_AudioQuit(void);
void SDL_CalculateAudioSpec(SDL_AudioSpec *spec);

// ---- Joystick ----

struct joystick_hwdata;

// The media library's record of an open joystick. SDL_SYS_JoystickOpen fills in the four counts
// and hwdata; the library then allocates the state arrays by those counts.
struct _SDL_Joystick {
    // Our driver uses this as the frontend's port number. Seven bytes of padding follow it, so
    // name is at 0x8 and naxes at 0x10.
    Uint8 index;
    const char *name;
    int naxes;
    Sint16 *axes;
    int nhats;
    Uint8 *hats;
    int nballs;
    void *balls;
    int nbuttons;
    Uint8 *buttons;
    joystick_hwdata *hwdata;
    int ref_count;
};

static_assert(sizeof(_SDL_Joystick) == 0x60);
static_assert(offsetof(_SDL_Joystick, naxes) == 0x10);
static_assert(offsetof(_SDL_Joystick, nhats) == 0x20);
static_assert(offsetof(_SDL_Joystick, nballs) == 0x30);
static_assert(offsetof(_SDL_Joystick, nbuttons) == 0x40);
static_assert(offsetof(_SDL_Joystick, hwdata) == 0x50);

extern Uint8 SDL_numjoysticks;

int SDL_JoystickInit(void);
void SDL_JoystickQuit(void);
// These three record a new state and post its event. The driver calls them for changes it has
// found itself.
int SDL_PrivateJoystickAxis(SDL_Joystick *joystick, Uint8 axis, Sint16 value);
int SDL_PrivateJoystickHat(SDL_Joystick *joystick, Uint8 hat, Uint8 value);
int SDL_PrivateJoystickButton(SDL_Joystick *joystick, Uint8 button, Uint8 state);

// The SDL_SYS_ calls go the other way: the media library calls them and our driver defines them.
int SDL_SYS_JoystickInit(void);
const char *SDL_SYS_JoystickName(int index);
int SDL_SYS_JoystickOpen(SDL_Joystick *joystick);
void SDL_SYS_JoystickUpdate(SDL_Joystick *joystick);
void SDL_SYS_JoystickClose(SDL_Joystick *joystick);
void SDL_SYS_JoystickQuit(void);

// ---- Threads ----

struct SDL_Thread {
    Uint32 threadid;
    void *handle; // our STHREAD
    int status;
    // The thread's last error. It takes 4 + 128 + 4 + 5 * 128 = 776 bytes (0x308) from 0x18, so
    // data falls at 0x320 and the record ends at 0x328.
    struct {
        int error;
        char key[128];
        int argc;
        union {
            void *value_ptr;
            int value_i;
            double value_f;
            char buf[128];
        } args[5];
    } errbuf;
    void *data;
};

static_assert(sizeof(SDL_Thread) == 0x328);
static_assert(offsetof(SDL_Thread, handle) == 0x8);
static_assert(offsetof(SDL_Thread, status) == 0x10);

// The body of every thread made by SDL_SYS_CreateThread, which hands it the library's args
// unchanged.
void SDL_RunThread(void *data);
int SDL_SYS_CreateThread(SDL_Thread *thread, void *args);
void SDL_SYS_SetupThread(void);
void SDL_SYS_WaitThread(SDL_Thread *thread);
void SDL_SYS_KillThread(SDL_Thread *thread);

// ---- Timer and CD-ROM ----

void SDL_StartTicks(void);
int SDL_TimerInit(void);
void SDL_TimerQuit(void);
int SDL_SYS_TimerInit(void);
void SDL_SYS_TimerQuit(void);
// Our version sets an error and returns -1, as there are no callback timers.
int SDL_SYS_StartTimer(void);
void SDL_SYS_StopTimer(void);

// Set to 0 by our SDL_SYS_CDInit.
extern int SDL_numcds;
int SDL_CDROMInit(void);
void SDL_CDROMQuit(void);
int SDL_SYS_CDInit(void);
void SDL_SYS_CDQuit(void);

} // extern "C"
