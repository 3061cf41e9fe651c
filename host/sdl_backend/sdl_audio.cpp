// The media library's audio device: one record that nobody drives but the
// host, which pulls mixed samples out of it (sdl_audio_handover.cpp).
#include "host/sdl_backend/sdl_backend.h"
#include "host/sdl_backend/sdl_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

static SDL_AudioDevice audio;
static const char audio_driver_name[] = "libretro";

extern "C" {
SDL_AudioDevice *current_audio = nullptr;
}

// The mixer's lock: the thread that mixes (the frontend's audio thread, or
// its main thread between frames) and the mixer's calls on the engine take
// it. The engine's coroutine never hands back to the frontend while it
// holds it (to_frontend in host/libretro/engine_coroutine.cpp says why and
// how that is kept).
static void audio_lock(void)
{
    if (audio.mixer_lock) SDL_mutexP(audio.mixer_lock);
}

static void audio_unlock(void)
{
    if (audio.mixer_lock) SDL_mutexV(audio.mixer_lock);
}

void sdl_libretro_init_audio(void)
{
    if (!audio.mixer_lock) audio.mixer_lock = SDL_CreateMutex();
}

void sdl_libretro_cleanup_audio(void)
{
    if (audio.mixer_lock) SDL_DestroyMutex(audio.mixer_lock);
    audio.mixer_lock = nullptr;
    sdl_libretro_reset_audio();
    use_audio_callback.store(false);
}

int sdl_libretro_get_sample_rate(void)
{
    audio_lock();
    int rate = current_audio && current_audio->opened ? current_audio->spec.freq : 0;
    audio_unlock();
    return rate;
}

static void mix_locked(void *buffer, int len)
{
    memset(buffer, 0, (size_t)len);
    if (current_audio && current_audio->opened && !current_audio->paused && current_audio->spec.callback)
        current_audio->spec.callback(current_audio->spec.userdata, static_cast<Uint8 *>(buffer), len);
}

void sdl_libretro_runaudio(void *buffer, int len)
{
    if (!buffer || len <= 0) return;
    audio_lock();
    mix_locked(buffer, len);
    audio_unlock();
}

// The mixer counts a music fade in calls of its callback, each taken to
// last the announced buffer size truncated to whole milliseconds. Blocks of
// block_ms milliseconds on average (their lengths differ by one frame where
// the rate has no whole number of frames in it), announced as the longest
// block, keep that count true.
static std::atomic<unsigned> device_opens{0};
static int block_ms = 0;        // 0: blocks of 1024 frames
static int64_t block_phase = 0; // thousandths of a frame carried to the next block

// Frames in ms milliseconds at the rate, a part of a frame counted whole.
static int64_t frames_in_ms(int rate, int ms)
{
    return ((int64_t)rate * ms + 999) / 1000;
}

static int blocks_ms(int rate)
{
    if (rate < 1000) return 0;
    int ms = 10;
    while (ms > 1 && frames_in_ms(rate, ms) > AUDIO_BLOCK_MAX_FRAMES)
        ms--;
    return frames_in_ms(rate, ms) > AUDIO_BLOCK_MAX_FRAMES ? 0 : ms;
}

int sdl_libretro_block_frames(int rate)
{
    int ms = blocks_ms(rate);
    return ms ? (int)frames_in_ms(rate, ms) : AUDIO_BLOCK_MAX_FRAMES;
}

unsigned sdl_libretro_device_opens(void)
{
    return device_opens.load();
}

int sdl_libretro_runblock(int16_t *buffer)
{
    audio_lock();
    int frames = AUDIO_BLOCK_MAX_FRAMES;
    if (current_audio && current_audio->opened && block_ms) {
        int64_t total = block_phase + (int64_t)current_audio->spec.freq * block_ms;
        frames = (int)(total / 1000);
        block_phase = total % 1000;
    }
    mix_locked(buffer, frames * 4);
    audio_unlock();
    return frames;
}

extern "C" int SDL_AudioInit(const char *driver_name)
{
    (void)driver_name;
    audio_lock();
    current_audio = &audio;
    audio.name = audio_driver_name;
    audio.opened = 0;
    audio_unlock();
    return 0;
}

extern "C" void SDL_AudioQuit(void)
{
    audio_lock();
    if (current_audio) {
        free(current_audio->convert.buf);
        current_audio->convert.buf = nullptr;
        current_audio->opened = 0;
        current_audio = nullptr;
    }
    audio_unlock();
}

extern "C" char *SDL_AudioDriverName(char *namebuf, int maxlen)
{
    if (!current_audio || !namebuf || maxlen <= 0) return nullptr;
    snprintf(namebuf, (size_t)maxlen, "%s", audio_driver_name);
    return namebuf;
}

extern "C" void SDL_CalculateAudioSpec(SDL_AudioSpec *spec)
{
    spec->silence = spec->format == AUDIO_U8 ? 0x80 : 0x00;
    spec->size = (Uint32)((spec->format & 0xFF) / 8) * spec->channels * spec->samples;
}

extern "C" int SDL_OpenAudio(SDL_AudioSpec *desired, SDL_AudioSpec *obtained)
{
    if (!desired) {
        SDL_SetError("SDL_OpenAudio() passed a NULL callback");
        return -1;
    }
    if (desired->freq == 0) desired->freq = 22050;
    if (desired->format == 0) desired->format = AUDIO_S16LSB;
    if (desired->channels == 0) desired->channels = 2;
    if (!desired->callback) {
        SDL_SetError("SDL_OpenAudio() passed a NULL callback");
        return -1;
    }
    desired->samples = (Uint16)sdl_libretro_block_frames(desired->freq);
    if (!obtained) {
        if (desired->format != AUDIO_S16LSB) {
            SDL_SetError("SDL_OpenAudio() only AUDIO_S16 is supported in libretro implementation");
            return -1;
        }
        if (desired->channels != 2) {
            SDL_SetError("SDL_OpenAudio() only stereo supported in libretro implementation");
            return -1;
        }
    }
    SDL_CalculateAudioSpec(desired);

    // Closing the mixer stops the whole audio subsystem; start it again.
    if (!current_audio) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) < 0) return -1;
        if (!current_audio) {
            SDL_SetError("No available audio device");
            return -1;
        }
    }

    audio_lock();
    if (current_audio->opened) {
        audio_unlock();
        SDL_SetError("Audio device is already opened");
        return -1;
    }
    SDL_AudioSpec &spec = current_audio->spec;
    spec = *desired;
    current_audio->convert.needed = 0;
    current_audio->paused = 1;
    spec.channels = 2;
    spec.format = AUDIO_S16LSB;
    spec.samples = desired->samples;
    spec.silence = 0;
    spec.size = (Uint32)spec.samples * 4;
    block_ms = blocks_ms(spec.freq);
    block_phase = 0;
    device_opens++;
    if (obtained) *obtained = spec;
    current_audio->opened = 1;
    audio_unlock();
    return 0;
}

extern "C" void SDL_CloseAudio(void)
{
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

extern "C" void SDL_PauseAudio(int pause_on)
{
    audio_lock();
    if (current_audio && current_audio->opened) current_audio->paused = pause_on;
    audio_unlock();
}

extern "C" SDL_audiostatus SDL_GetAudioStatus(void)
{
    audio_lock();
    SDL_audiostatus status = SDL_AUDIO_STOPPED;
    if (current_audio && current_audio->opened)
        status = current_audio->paused ? SDL_AUDIO_PAUSED : SDL_AUDIO_PLAYING;
    audio_unlock();
    return status;
}

extern "C" void SDL_LockAudio(void)
{
    audio_lock();
}

extern "C" void SDL_UnlockAudio(void)
{
    audio_unlock();
}

extern "C" void SDL_Audio_SetCaption(const char *caption)
{
    (void)caption;
}

// The device takes signed 16-bit samples only.
extern "C" Uint16 SDL_FirstAudioFormat(Uint16 format)
{
    (void)format;
    return AUDIO_S16LSB;
}

extern "C" Uint16 SDL_NextAudioFormat(void)
{
    return 0;
}

// There is no audio thread: the host pulls the device.
extern "C" int SDL_RunAudio(void *audiop)
{
    (void)audiop;
    return 0;
}
