// Module "qnltest" of the test core. It stands in for the render, video and
// sound libraries so that tests can drive frames, modes and audio through
// the entry points: a frame hook that hands each frame over, and functions
// that set a mode, open the mixer, mix a counted stream, hold the mixer's
// lock, set the game's frame rate, put the caller to sleep and raise a fatal
// runtime error. Every hand-back of the engine checks that the mixer's lock
// is free (an error in the log when it is not).
#include <SDL.h>
#include <SDL_mixer.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "engine/render/render.h"
#include "host/libretro/host.h"
#include "host/sdl_backend/sdl_internal.h"
#include "platform/log.h"
#include "platform/threads.h"
#include "runtime/host_services.h"
#include "runtime/instances.h"
#include "runtime/runtime_globals.h"
#include "runtime/sysprocs.h"

// Every mixed sample has this value.
static constexpr int16_t qt_tone = 1000;

static void qt_frame_hook(void)
{
    host_services.hand_over();
}

// QT_MODE(width, height): a mode of the host's depth, filled with 0x1234.
static int32_t qt_mode(INSTANCE *, int32_t *params)
{
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) < 0) return -1;
    host_services.content_width = params[0];
    host_services.content_height = params[1];
    SDL_Surface *s = SDL_SetVideoMode(params[0], params[1], host_services.depth, SDL_SWSURFACE);
    if (!s) return -1;
    SDL_FillRect(s, nullptr, 0x1234);
    return 0;
}

static void qt_post_mix(void *, Uint8 *stream, int len)
{
    int16_t *samples = (int16_t *)stream;
    for (int i = 0; i < len / 2; i++)
        samples[i] = qt_tone;
}

// QT_AUDIO(rate): opens the mixer at rate; 0 closes it.
static int32_t qt_audio(INSTANCE *, int32_t *params)
{
    if (params[0] == 0) {
        Mix_CloseAudio();
        return 0;
    }
    if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) < 0) return -1;
    if (Mix_OpenAudio(params[0], AUDIO_S16SYS, 2, 1024) < 0) return -1;
    Mix_SetPostMix(qt_post_mix, nullptr);
    return 0;
}

// Frame n of the counted stream has (n mod 30000) + 1 in both samples.
static int qt_ramp_frames = 0;

static void qt_ramp_mix(void *, Uint8 *stream, int len)
{
    int16_t *samples = (int16_t *)stream;
    for (int i = 0; i < len / 4; i++, qt_ramp_frames++)
        samples[2 * i] = samples[2 * i + 1] = (int16_t)(qt_ramp_frames % 30000 + 1);
}

// QT_RAMP(): the open mixer's output becomes the counted stream from frame 0.
static int32_t qt_ramp(INSTANCE *, int32_t *)
{
    SDL_LockAudio();
    qt_ramp_frames = 0;
    SDL_UnlockAudio();
    Mix_SetPostMix(qt_ramp_mix, nullptr);
    return 0;
}

// QT_LOCK_MIXER(on): takes the mixer's lock (1) or lets it go (0), as a
// call that broke the rule would across a FRAME.
static int32_t qt_lock_mixer(INSTANCE *, int32_t *params)
{
    if (params[0])
        SDL_LockAudio();
    else
        SDL_UnlockAudio();
    return 0;
}

// The media library's open audio device (sdl_audio.cpp).
extern "C" SDL_AudioDevice *current_audio;

// Before each hand-back another thread takes the mixer's lock: a thread
// that mixes meanwhile lets it go at once, the engine parked in a hand-back
// would not before it is resumed.
static void qt_check_hand_back(void)
{
    SLOCK *lock = current_audio ? (SLOCK *)current_audio->mixer_lock : nullptr;
    if (!lock) return;
    bool free = false;
    std::thread other([lock, &free] {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        do {
            if (slock_try_lock(lock)) {
                slock_unlock(lock);
                free = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        } while (std::chrono::steady_clock::now() < until);
    });
    other.join();
    if (!free) log_cb(QNL_LOG_ERROR, "qnltest: the engine handed back with the mixer's lock held\n");
}

// QT_FPS(fps): the game's frame rate.
static int32_t qt_fps(INSTANCE *, int32_t *params)
{
    fps_value = params[0];
    return 0;
}

// QT_SLEEP(): the caller sleeps from its next FRAME on.
static int32_t qt_sleep(INSTANCE *my, int32_t *)
{
    instance_local(my, LOC_STATUS) = STATUS_SLEEPING;
    return 0;
}

// QT_FATAL(): a fatal runtime error, reported as the interpreter does.
static int32_t qt_fatal(INSTANCE *, int32_t *)
{
    static const char message[] = "ERROR: Runtime error in MAIN(65536) - qnltest\n";
    fputs(message, stderr);
    qnl_host_fatal(0, message);
    qnl_fatal_exit(0);
}

// As the sound module's finaliser: the mixer's sound font list and its
// decoders go too, so a game after this one starts with none.
static void qt_finalize(void)
{
    Mix_CloseAudio();
    Mix_SetSoundFonts(nullptr);
    Mix_Quit();
    SDL_Quit();
}

static FUNCTION_EXPORT qt_functions[] = {
    {"QT_MODE", "II", TYPE_INT, qt_mode}, {"QT_AUDIO", "I", TYPE_INT, qt_audio},
    {"QT_FPS", "I", TYPE_INT, qt_fps},    {"QT_SLEEP", "", TYPE_INT, qt_sleep},
    {"QT_FATAL", "", TYPE_INT, qt_fatal}, {"QT_RAMP", "", TYPE_INT, qt_ramp},
    {"QT_LOCK_MIXER", "I", TYPE_INT, qt_lock_mixer}, {nullptr, nullptr, 0, nullptr},
};

static HANDLER_HOOK qt_hooks[] = {{9000, qt_frame_hook}, {0, nullptr}};

static DL_MODULE qt_module_table[FAKE_DL_ROWS + 2];

// The built-in modules, then this one.
__attribute__((constructor)) static void qt_install(void)
{
    host_services.modules = builtin_modules;
    fake_dl_init();
    int n = 0;
    for (; n < FAKE_DL_ROWS && __fake_dl[n].name; n++)
        qt_module_table[n] = __fake_dl[n];
    DL_MODULE &m = qt_module_table[n];
    m.name = "qnltest";
    m.functions_exports = qt_functions;
    m.handler_hooks = qt_hooks;
    m.module_finalize = qt_finalize;
    dl_module_table = qt_module_table;
    qnl_hand_back_check = qt_check_hand_back;
}
