// The "LIBRETROvideo" driver's private record, shared by the driver and its
// event pumps.
#pragma once

#include "host/sdl_backend/sdl_internal.h"

enum { LIBRETRO_KEY_COUNT = 322 };

struct SDL_PrivateVideoData {
    int mouse_started;
    Uint8 button_mask; // bit 0 left, bit 1 right, bit 2 middle
    int x, y;          // the driver's pointer
    Uint8 key_now[512];
    Uint8 key_before[512];
    int w, h;
    void *buffer; // frame buffer of the current mode
};

void LIBRETRO_InitMouse(SDL_VideoDevice *self);
void LIBRETRO_QuitMouse(SDL_VideoDevice *self);
void LIBRETRO_InitKeyboard(SDL_VideoDevice *self);
void LIBRETRO_QuitKeyboard(SDL_VideoDevice *self);
void LIBRETRO_InitOSKeymap(SDL_VideoDevice *self);
void LIBRETRO_PumpEvents(SDL_VideoDevice *self);
