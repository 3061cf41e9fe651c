// Opening and closing the mixer, the module's script globals and its
// initialiser and finaliser.
#include <SDL.h>
#include <SDL_mixer.h>
#include <mikmod.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "modules/sound/sound_internal.h"
#include "runtime/alloc.h"
#include "runtime/bgload.h"
#include "runtime/work.h"

// The mixer's own music mixing (SDL_mixer's music.c), which the gated hook
// below forwards to, and the tracker player's count of song voices
// (libmikmod's mdriver.c): neither is in their headers.
extern "C" void music_mixer(void *udata, Uint8 *stream, int len);
extern "C" UBYTE md_sngchn;

static std::mutex tracker_gate;
// Set while the gate is held by another than the mixing, which holds it
// for one block at most.
static std::atomic<bool> tracker_called{false};
// Entries of the gate by this thread not yet left.
static thread_local int tracker_depth = 0;

bool sound_tracker_held(void)
{
    return tracker_depth > 0;
}

void sound_tracker_enter(void)
{
    if (tracker_depth) {
        tracker_depth++;
        return;
    }
    // The mixing's block is over in a moment. Behind a load, the engine
    // lets the frontend have its frames meanwhile; a game being closed
    // waits for the load, whose reads then fail.
    while (!tracker_gate.try_lock()) {
        if (!tracker_called) {
            std::this_thread::yield();
        } else if (work_done(WORK_UNITS)) {
            tracker_gate.lock();
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    tracker_called = true;
    tracker_depth = 1;
}

void sound_tracker_leave(void)
{
    if (tracker_depth > 1) {
        tracker_depth--;
        return;
    }
    // A load sets the player's voices to the new module's channels, cutting
    // the playing song's. Player_Init made numvoices the count the song was
    // loaded with.
    MODULE *playing = Player_GetModule();
    if (playing && playing->numvoices && playing->numvoices != md_sngchn)
        MikMod_SetNumVoices(playing->numvoices, -1);
    tracker_depth = 0;
    tracker_called = false;
    tracker_gate.unlock();
}

bool sound_song_is_tracker(const uint8_t *head, int length)
{
    if (length < 12) return true;
    if (!memcmp(head, "RIFF", 4) && !memcmp(head + 8, "WAVE", 4)) return false;
    return memcmp(head, "FORM", 4) && memcmp(head, "OggS", 4);
}

// The music part of every mixed block: a tracker song's block goes without
// it while the gate is held, by another thread or by this one (a holder that
// handed back to the frontend, which mixes on the same thread). The playing
// song changes only under the device's lock, which the mixing holds.
static void gated_music(void *udata, Uint8 *stream, int len)
{
    if (Mix_GetMusicType(nullptr) != MUS_MOD) {
        music_mixer(udata, stream, len);
        return;
    }
    if (tracker_depth || !tracker_gate.try_lock()) return;
    tracker_depth = 1;
    music_mixer(udata, stream, len);
    tracker_depth = 0;
    tracker_gate.unlock();
}

QNL_VAR_FIXUP_TABLE(mod_sound_globals_fixup, MOD_SOUND_GLOBALS, SOUND_GLOBAL_COUNT);

std::atomic<uint8_t> audio_initialized{0};

// A program without one of the globals gets the mixer's own default.
static const int32_t global_default[] = {MIX_DEFAULT_FREQUENCY, MIX_DEFAULT_CHANNELS - 1, MIX_CHANNELS};
static_assert(sizeof global_default / sizeof global_default[0] == SOUND_GLOBAL_COUNT);

static int32_t *global_word(int index)
{
    const VAR_FIXUP &f = mod_sound_globals_fixup[index];
    return fixup_resolved(f) && f.size >= 4 ? (int32_t *)fixup_global(f) : nullptr;
}

static int32_t global_get(int index)
{
    int32_t *p = global_word(index);
    return p ? sound_variable_get(p) : global_default[index];
}

static void global_set(int index, int32_t value)
{
    if (int32_t *p = global_word(index)) sound_variable_set(p, value);
}

SOUND_OPEN_SPEC sound_open_spec(int32_t freq, int32_t mode)
{
    SOUND_OPEN_SPEC s;
    s.rate = freq >= 22051 ? 44100 : freq < 11026 ? 11025 : 22050;
    s.channels = (int)((uint32_t)mode + 1u);
    s.chunk = s.rate * 1024 / 22050;
    return s;
}

int sound_init(void)
{
    if (audio_initialized) return 0;
    SOUND_OPEN_SPEC s = sound_open_spec(global_get(SOUND_FREQ), global_get(SOUND_MODE));
    // Opening starts the tracker player.
    sound_tracker_guard gate;
    if (Mix_OpenAudio(s.rate, AUDIO_S16LSB, s.channels, s.chunk) < 0) {
        fprintf(stderr, "[SOUND] No se pudo inicializar el audio: %s\n", Mix_GetError());
        audio_initialized = 0;
        return -1;
    }
    Mix_HookMusic(gated_music, nullptr);
    // A negative count asks for the most.
    uint32_t wanted = (uint32_t)global_get(SOUND_CHANNELS);
    Mix_AllocateChannels(wanted > 32 ? 32 : (int)wanted);
    int freq, channels;
    Uint16 format;
    Mix_QuerySpec(&freq, &format, &channels);
    global_set(SOUND_CHANNELS, Mix_AllocateChannels(-1));
    audio_initialized = 1;
    return 0;
}

void sound_close(void)
{
    if (!audio_initialized) return;
    sound_tracker_guard gate;
    sound_handle_free_tracker_songs();
    Mix_CloseAudio();
    audio_initialized = 0;
}

bool sound_lazy_open(void)
{
    return audio_initialized || sound_init() == 0;
}

int sound_volume(int32_t volume)
{
    return volume < 0 ? 0 : volume > MIX_MAX_VOLUME ? MIX_MAX_VOLUME : (int)volume;
}

bool sound_channel_ok(int32_t channel, bool any_ok)
{
    if (channel == -1) return any_ok;
    return channel >= 0 && channel < Mix_AllocateChannels(-1);
}

void sound_halt_fading_music(void)
{
    sound_tracker_guard gate;
    if (Mix_FadingMusic() == MIX_FADING_OUT) Mix_HaltMusic();
}

void mod_sound_module_initialize(void)
{
    if (!SDL_WasInit(SDL_INIT_AUDIO)) SDL_InitSubSystem(SDL_INIT_AUDIO);
}

void mod_sound_module_finalize(void)
{
    // Loads still running would add handles behind our back.
    bgload_wait_all();
    sound_handle_free_all();
    // The mixer keeps its channel reservation across a close; the next
    // content starts without one.
    Mix_ReserveChannels(0);
    sound_close();
    // Mix_Quit frees the sound font list without forgetting it; a second
    // Mix_Quit in the same process would free it again.
    Mix_SetSoundFonts(nullptr);
    {
        sound_tracker_guard gate;
        Mix_Quit();
    }
    if (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

int32_t modsound_init()
{
    return sound_init();
}

int32_t modsound_close()
{
    sound_close();
    return 0;
}
