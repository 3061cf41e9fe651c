// The libretro entry points: start-up and shut-down, loading the content
// into the engine coroutine, and one frame per retro_run with the picture,
// the announced audio/video description and the frame's share of audio.
#include <SDL.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/render/render.h"
#include "engine/video/video.h"
#include "platform/hostfs.h"
#include "host/libretro/frontend.h"
#include "host/libretro/host.h"
#include "host/libretro/input.h"
#include "platform/log.h"
#include "host/libretro/options.h"
#include "host/sdl_backend/sdl_backend.h"
#include "platform/coroutine.h"
#include "runtime/config.h"
#include "runtime/host_services.h"
#include "runtime/runtime_globals.h"

static struct retro_vfs_interface_info retro_vfs_interface_info = {3, nullptr};
static retro_log_printf_t frontend_log = nullptr;
static bool content_started = false; // a content has been handed to the engine
static bool can_dupe = false;        // the frontend takes a null picture as the last one again
static bool mode_pending = false;    // the scaler changed while the engine was in the middle of its work
static std::string game_path;        // the content loaded, which a reset starts again

// Copies of complete frames for the frontend (the engine draws the next frame
// into the screen surface meanwhile, and may hand back in the middle of it).
// The frontend may read the picture it was handed until the next retro_run
// hands over another, so a new frame goes into the other copy.
struct FRONT_PICTURE {
    uint8_t *pixels; // host heap
    size_t room;     // bytes allocated
    unsigned width, height;
    size_t pitch;
};
static FRONT_PICTURE fronts[2] = {};
static int front_latest = 0;      // the copy with the last complete frame (or black)
static int front_shown = -1;      // the copy the frontend was handed last; -1 none
static bool front_held = false;   // the latest copy holds a picture of the running game
static bool front_handed = false; // the frontend was handed the latest copy: a dupe shows it

static bool env(unsigned cmd, void *data)
{
    return environ_cb && environ_cb(cmd, data);
}

// log_cb over the frontend's log function.
static void frontend_log_forward(int level, const char *fmt, ...)
{
    char small[1024];
    va_list ap, again;
    va_start(ap, fmt);
    va_copy(again, ap);
    int n = vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    char *text = small;
    if (n >= (int)sizeof small) {
        char *big = (char *)malloc((size_t)n + 1);
        if (big) {
            vsnprintf(big, (size_t)n + 1, fmt, again);
            text = big;
        }
    }
    va_end(again);
    if (n < 0) return;
    if (level < RETRO_LOG_DEBUG) level = RETRO_LOG_DEBUG;
    if (level > RETRO_LOG_ERROR) level = RETRO_LOG_ERROR;
    retro_log_printf_t log = frontend_log;
    if (log)
        log((enum retro_log_level)level, "%s", text);
    else
        fputs(text, stderr);
    if (text != small) free(text);
}

static void retro_frame_time_callback(retro_usec_t usec)
{
    (void)usec;
}

RETRO_API unsigned retro_api_version(void)
{
    return RETRO_API_VERSION;
}

RETRO_API void retro_get_system_info(struct retro_system_info *info)
{
    info->library_name = "Quenlo";
    info->library_version = qnl_getversion();
    info->valid_extensions = "dat|dcb";
    info->need_fullpath = true;
    info->block_extract = false;
}

RETRO_API void retro_get_system_av_info(struct retro_system_av_info *info)
{
    *info = last_av_info;
}

RETRO_API void retro_set_environment(retro_environment_t cb)
{
    environ_cb = cb;
}

RETRO_API void retro_set_video_refresh(retro_video_refresh_t cb)
{
    video_cb = cb;
}

RETRO_API void retro_set_audio_sample(retro_audio_sample_t cb)
{
    (void)cb;
}

RETRO_API void retro_set_audio_sample_batch(retro_audio_sample_batch_t cb)
{
    audio_batch_cb = cb;
}

RETRO_API void retro_set_input_poll(retro_input_poll_t cb)
{
    input_poll_cb = cb;
}

RETRO_API void retro_set_input_state(retro_input_state_t cb)
{
    input_state_cb = cb;
}

// The description announced before a game has chosen a mode.
static void start_av_info(void)
{
    last_av_info = {};
    last_av_info.geometry.base_width = last_av_info.geometry.max_width = (unsigned)host_services.base_width;
    last_av_info.geometry.base_height = last_av_info.geometry.max_height = (unsigned)host_services.base_height;
    last_av_info.geometry.aspect_ratio = 0.0f;
    last_av_info.timing.fps = 60.0;
    last_av_info.timing.sample_rate = 44100.0;
    float refresh = 0.0f;
    if (env(RETRO_ENVIRONMENT_GET_TARGET_REFRESH_RATE, &refresh)) last_av_info.timing.fps = refresh;
}

// RGB565, else the frontend's 0RGB1555 (depth 15).
static void ask_pixel_format(bool warn)
{
    enum retro_pixel_format format = RETRO_PIXEL_FORMAT_RGB565;
    if (env(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &format)) {
        host_services.depth = 16;
    } else {
        if (warn) log_cb(QNL_LOG_WARN, "RETRO_PIXEL_FORMAT_RGB565 not supported.\n");
        host_services.depth = 15;
    }
}

RETRO_API void retro_init(void)
{
    retro_log_callback logging = {};
    if (env(RETRO_ENVIRONMENT_GET_LOG_INTERFACE, &logging) && logging.log) {
        frontend_log = logging.log;
        log_cb = frontend_log_forward;
    } else {
        frontend_log = nullptr;
        log_cb = default_log;
    }

    install_host_services();
    declare_core_options(environ_cb);
    update_variables(environ_cb);
    host_services.scale_override = scale_override;

    start_av_info();

    retro_vfs_interface_info.required_interface_version = 3;
    retro_vfs_interface_info.iface = nullptr;
    if (env(RETRO_ENVIRONMENT_GET_VFS_INTERFACE, &retro_vfs_interface_info))
        log_cb(QNL_LOG_INFO, "Using vfs interface\n");
    else
        retro_vfs_interface_info.iface = nullptr;
    if (env(RETRO_ENVIRONMENT_GET_PERF_INTERFACE, &retro_perf_interface))
        log_cb(QNL_LOG_INFO, "retrieved perf interface\n");
    else
        retro_perf_interface = {};

    ask_pixel_format(true);

    declare_controllers(environ_cb);
    can_dupe = false;
    if (!env(RETRO_ENVIRONMENT_GET_CAN_DUPE, &can_dupe)) can_dupe = false;

    sdl_libretro_init_audio();
    struct retro_audio_callback audio = {retro_audio_callback, retro_audio_set_state_callback};
    if (!env(RETRO_ENVIRONMENT_SET_AUDIO_CALLBACK, &audio))
        log_cb(QNL_LOG_WARN, "RETRO_ENVIRONMENT_SET_AUDIO_CALLBACK failed\n");

    main_thread = co_active();
    make_engine_coroutine();
}

// Drives the engine to its end: the interpreter stops at its next test of
// the exit flag and runs the module finalisers without asking to shut down.
// The finished coroutine is then replaced by a fresh one and the host file
// layer released, so the next content starts as the first did.
static void finish_engine(void)
{
    if (!content_started) return;
    must_exit = 1;
    game_unloading = true;
    while (!qnl_finished)
        co_switch(qnl_thread);
    game_unloading = false;
    content_started = false;
    mode_pending = false;
    front_held = false;
    front_handed = false;
    // No mode until the next game sets one.
    host_services.content_width = host_services.content_height = 0;
    sdl_libretro_reset_audio();
    cleanup_filesystem();
    make_engine_coroutine();
}

RETRO_API void retro_deinit(void)
{
    finish_engine();
    game_path.clear();
    for (FRONT_PICTURE &f : fronts) {
        free(f.pixels);
        f = {};
    }
    front_latest = 0;
    front_shown = -1;
    sdl_libretro_cleanup_audio();
    sdl_libretro_cleanup_threads();
    if (qnl_thread) co_delete(qnl_thread);
    qnl_thread = nullptr;
    main_thread = nullptr;
    cleanup_filesystem();
    frontend_log = nullptr;
    log_cb = default_log;
}

static void engine_turn(void);

// Starts the game at path in a fresh engine, after the last game's end, with
// the options read again. A load also starts from the description and the
// pixel format of a fresh core (a frontend may have reset its pixel format
// since retro_init) and sets the frame-time callback; a reset keeps what the
// frontend was told.
static bool start_game(const char *path, bool reset)
{
    finish_engine();
    update_variables(environ_cb);
    host_services.scale_override = scale_override;
    if (!reset) {
        start_av_info();
        ask_pixel_format(false);
    }
    if (!qnl_thread) {
        log_cb(QNL_LOG_ERROR, "No engine coroutine: cannot run %s\n", path);
        return false;
    }

    const char *directory = nullptr;
    if (!env(RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY, &directory) || !directory) {
        directory = nullptr;
        if (!env(RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY, &directory)) directory = nullptr;
    }
    init_filesystem(path, directory, retro_vfs_interface_info.iface ? &retro_vfs_interface_info : nullptr,
                    case_insensitive_file_io);

    if (!reset) {
        struct retro_frame_time_callback frame_time = {retro_frame_time_callback, 0};
        env(RETRO_ENVIRONMENT_SET_FRAME_TIME_CALLBACK, &frame_time);
    }

    content_started = true;
    game_loading = true;
    engine_turn();
    game_loading = false;

    if (qnl_finished && !qnli_program_loaded) {
        log_cb(QNL_LOG_ERROR, "Could not load the game's program from %s\n", path);
        return false;
    }
    if (qnl_fatal_error) {
        log_cb(QNL_LOG_ERROR, "The game %s stopped on a runtime error while starting\n", path);
        finish_engine();
        return false;
    }
    return true;
}

RETRO_API bool retro_load_game(const struct retro_game_info *game)
{
    if (!game || !game->path) return false;
    // A frontend that loads without unloading first ends the last game here.
    game_path.clear();
    if (!start_game(game->path, false)) return false;
    game_path = game->path;
    return true;
}

RETRO_API bool retro_load_game_special(unsigned game_type, const struct retro_game_info *info,
                                       size_t num_info)
{
    return false;
}

RETRO_API void retro_unload_game(void)
{
    finish_engine();
    game_path.clear();
}

// Tells the frontend of a new picture size, a larger maximum size, a higher
// frame rate or a new sample rate. A closed audio device (rate 0) keeps the
// rate announced before.
static void announce_changes(unsigned width, unsigned height)
{
    retro_system_av_info &av = last_av_info;
    int rate = sdl_libretro_get_sample_rate();
    double fps = (double)fps_value;
    bool rate_changed = rate > 0 && (double)rate != av.timing.sample_rate;
    bool faster = fps > av.timing.fps;
    if (width == av.geometry.base_width && height == av.geometry.base_height && !faster && !rate_changed)
        return;

    bool major = false;
    av.geometry.base_width = width;
    av.geometry.base_height = height;
    if (width > av.geometry.max_width) {
        av.geometry.max_width = width;
        major = true;
    }
    if (height > av.geometry.max_height) {
        av.geometry.max_height = height;
        major = true;
    }
    if (faster) {
        av.timing.fps = fps;
        major = true;
    }
    if (rate_changed) {
        av.timing.sample_rate = rate;
        major = true;
    }
    if (major) {
        // The frontend may remake its drivers meanwhile: no audio from the callback.
        sdl_libretro_hold_callback_audio(true);
        env(RETRO_ENVIRONMENT_SET_SYSTEM_AV_INFO, &av);
        sdl_libretro_hold_callback_audio(false);
    } else
        env(RETRO_ENVIRONMENT_SET_GEOMETRY, &av.geometry);
}

// The video library is left alone until the game has set a mode, and once
// the interpreter has finished or died.
static bool game_has_mode(void)
{
    return !qnl_finished && !qnl_fatal_error && host_services.content_width > 0;
}

// The copy a new picture goes into: the latest unless the frontend holds it.
static int free_front(void)
{
    return front_latest != front_shown ? front_latest : 1 - front_latest;
}

// Sizes a copy the frontend does not hold for the surface; null (the
// pictures as they were) when there is no room.
static FRONT_PICTURE *fit_front(const SDL_Surface *surface)
{
    if (!surface || surface->w <= 0 || surface->h <= 0 || surface->pitch <= 0) return nullptr;
    FRONT_PICTURE &f = fronts[free_front()];
    size_t bytes = (size_t)surface->pitch * (size_t)surface->h;
    if (bytes > f.room) {
        uint8_t *grown = (uint8_t *)realloc(f.pixels, bytes);
        if (!grown) {
            log_cb(QNL_LOG_ERROR, "No memory for a picture of %d x %d\n", surface->w, surface->h);
            return nullptr;
        }
        f.pixels = grown;
        f.room = bytes;
    }
    f.width = (unsigned)surface->w;
    f.height = (unsigned)surface->h;
    f.pitch = (size_t)surface->pitch;
    return &f;
}

// The copy just filled becomes the latest picture, not yet handed over.
static void take_front(const FRONT_PICTURE *f)
{
    front_latest = (int)(f - fronts);
    front_held = true;
    front_handed = false;
}

// True when the surface shows what the frontend was handed last.
static bool surface_is_handed(const SDL_Surface *surface)
{
    const FRONT_PICTURE &f = fronts[front_latest];
    return front_handed && f.width == (unsigned)surface->w && f.height == (unsigned)surface->h &&
           f.pitch == (size_t)surface->pitch && memcmp(f.pixels, surface->pixels, f.pitch * f.height) == 0;
}

// Copies the screen surface, which holds a complete frame, into a front
// picture. After a turn that handed nothing over (a skipped frame) the
// surface mostly holds the picture the frontend has already.
static void keep_picture(bool repeat)
{
    if (!game_has_mode()) return;
    SDL_Surface *surface = SDL_GetVideoSurface();
    if (!surface || !surface->pixels) return;
    if (repeat && surface_is_handed(surface)) return;
    FRONT_PICTURE *f = fit_front(surface);
    if (!f) return;
    memcpy(f->pixels, surface->pixels, f->pitch * f->height);
    take_front(f);
}

// Before the game's first complete frame: a black picture of the screen's size.
static void blank_picture(void)
{
    FRONT_PICTURE *f = fit_front(SDL_GetVideoSurface());
    if (!f) return;
    memset(f->pixels, 0, f->pitch * f->height);
    take_front(f);
}

// One turn of the engine. A turn that ends at a frame's end leaves the last
// complete frame on the screen surface (a frame that pacing skips leaves the
// one before); one that ends in the middle of the work may leave half of the
// next, and the front pictures stay as they were.
static void engine_turn(void)
{
    qnl_repeat_picture = false;
    co_switch(qnl_thread);
    if (!qnl_mid_work) keep_picture(qnl_repeat_picture);
}

// The latest picture to the frontend; when the engine handed back without a
// new frame, the frontend's own copy of it where it keeps one. A picture it
// was never handed (a new game's first frame, a frame kept in a turn that
// handed back) goes over in full.
static void hand_over_picture(bool repeat)
{
    if (!game_has_mode() || !video_cb) return;
    if (repeat && can_dupe && front_handed) {
        const FRONT_PICTURE &f = fronts[front_latest];
        video_cb(nullptr, f.width, f.height, f.pitch);
        return;
    }
    if (!front_held) blank_picture();
    if (!front_held) return;
    const FRONT_PICTURE &f = fronts[front_latest];
    announce_changes(f.width, f.height);
    host_services.frame_limiter = force_frame_limiter || (double)fps_value != last_av_info.timing.fps;
    video_cb(f.pixels, f.width, f.height, f.pitch);
    front_shown = front_latest;
    front_handed = true;
}

// Frames of audio in one frame at the announced rates; fractions are dropped.
static uint64_t frame_audio_share(void)
{
    uint64_t frame_us;
    if (last_av_info.timing.fps > 0)
        frame_us = (uint64_t)(1000000.0 / last_av_info.timing.fps);
    else if (fps_value > 0)
        frame_us = 1000000 / (uint64_t)fps_value;
    else
        frame_us = 1000000 / 60;
    uint64_t rate = (uint64_t)last_av_info.timing.sample_rate;
    if (frame_us * rate < 1000000) return 0;
    return frame_us * rate / 1000000;
}

RETRO_API void retro_run(void)
{
    if (input_poll_cb) input_poll_cb();
    if (input_state_cb) input_state_cb(0, RETRO_DEVICE_JOYPAD, 0, 0);

    // A new scaler sets the mode again: at once between frames, but never
    // under a suspended call, which may be working on the screen.
    if (check_variables_update(environ_cb) && scale_override != host_services.scale_override)
        mode_pending = true;
    if (mode_pending && !qnl_mid_work) {
        mode_pending = false;
        host_services.scale_override = scale_override;
        if (content_started && game_has_mode())
            gr_set_mode(host_services.content_width, host_services.content_height);
    }

    if (content_started && !qnl_finished) engine_turn();
    bool repeat = qnl_repeat_picture;
    qnl_repeat_picture = false;
    hand_over_picture(repeat);
    if (!use_audio_callback) sdl_libretro_upload_audio(frame_audio_share());
}

// Ends the running game as Close Content does and starts the same program
// again from its start; when it cannot start, the frontend is asked to shut
// down. Nothing before a game, or once it has been closed.
RETRO_API void retro_reset(void)
{
    if (game_path.empty()) return;
    const std::string path = game_path;
    if (start_game(path.c_str(), true)) return;
    game_path.clear();
    log_cb(QNL_LOG_ERROR, "The game %s could not start again\n", path.c_str());
    env(RETRO_ENVIRONMENT_SHUTDOWN, nullptr);
}

RETRO_API void retro_set_controller_port_device(unsigned port, unsigned device)
{
    log_cb(QNL_LOG_INFO, "Plugging device %u into port %u.\n", device, port);
}

RETRO_API size_t retro_serialize_size(void)
{
    return 0;
}

RETRO_API bool retro_serialize(void *data, size_t size)
{
    return false;
}

RETRO_API bool retro_unserialize(const void *data, size_t size)
{
    return false;
}

RETRO_API void *retro_get_memory_data(unsigned id)
{
    return nullptr;
}

RETRO_API size_t retro_get_memory_size(unsigned id)
{
    return 0;
}

RETRO_API void retro_cheat_reset(void) {}

RETRO_API void retro_cheat_set(unsigned index, bool enabled, const char *code) {}

RETRO_API unsigned retro_get_region(void)
{
    return RETRO_REGION_NTSC;
}
