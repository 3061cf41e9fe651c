// A shared library built with the core's media link recipe: its one entry
// runs the media library inside it.
#include "host/libretro/frontend.h"
#include "host/sdl_backend/sdl_backend.h"
#include "tests/sdl/fake_frontend.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <cstring>

RETRO_API unsigned retro_api_version(void)
{
    return RETRO_API_VERSION;
}

static int probe_steps(void)
{
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO | SDL_INIT_JOYSTICK | SDL_INIT_TIMER) < 0) return 1;
    char name[32];
    if (!SDL_VideoDriverName(name, sizeof name) || strcmp(name, "LIBRETROvideo") != 0) return 2;
    SDL_Surface *screen = SDL_SetVideoMode(320, 200, 16, SDL_SWSURFACE);
    if (!screen || screen->format->BitsPerPixel != 16) return 3;

    fake_input_reset();
    fake_input_set(0, RETRO_DEVICE_KEYBOARD, 0, RETROK_SPACE, 1);
    bool key = false;
    for (const SDL_Event &e : pump_events())
        if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_SPACE) key = true;
    if (!key) return 4;

    if (SDL_NumJoysticks() != 32) return 5;
    SDL_Joystick *pads[2] = {SDL_JoystickOpen(0), SDL_JoystickOpen(1)};
    if (!pads[0] || !pads[1] || SDL_JoystickNumButtons(pads[1]) != 16) return 6;
    SDL_JoystickClose(pads[0]);
    SDL_JoystickClose(pads[1]);

    if (Mix_OpenAudio(44100, AUDIO_S16SYS, 2, 1024) < 0) return 7;
    std::vector<uint8_t> wav = make_wav(44100, 2, std::vector<int16_t>(2048, 1000));
    Mix_Chunk *chunk = Mix_LoadWAV_RW(SDL_RWFromConstMem(wav.data(), (int)wav.size()), 1);
    if (!chunk || Mix_PlayChannel(-1, chunk, 0) < 0) return 8;
    int16_t mixed[2048];
    sdl_libretro_runaudio(mixed, sizeof mixed);
    if (mixed[0] != 1000 || mixed[2047] != 1000) return 9;
    Mix_HaltChannel(-1);
    Mix_FreeChunk(chunk);
    Mix_CloseAudio();
    // The mixer's sound font list would outlive the library otherwise.
    Mix_SetSoundFonts(nullptr);
    Mix_Quit();
    return 0;
}

// 0 when the media library worked, else the step that failed.
RETRO_API int retro_media_probe(void)
{
    sdl_libretro_init_audio();
    int result = probe_steps();
    SDL_Quit();
    sdl_libretro_cleanup_audio();
    return result;
}
