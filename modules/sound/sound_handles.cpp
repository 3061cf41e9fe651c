// Loaded sounds: the live handle list, loading and freeing.
#include <SDL.h>
#include <SDL_mixer.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "modules/sound/sound_internal.h"
#include "runtime/bgload.h"
#include "runtime/files.h"
#include "runtime/handles.h"
#include "runtime/work.h"

// Background loaders add handles while the engine looks them up.
static std::mutex handles_lock;
// Loaded sounds at once.
static HANDLE_TABLE<SOUND_HANDLE, 16, 4096> live_handles;

// Files h: its handle, or 0 (h freed) when the table is full.
static void sound_release(SOUND_HANDLE *h, bool filed = true);
static int32_t link_handle(SOUND_HANDLE *h)
{
    std::unique_lock<std::mutex> guard(handles_lock);
    h->handle = live_handles.add(h);
    if (h->handle) return h->handle;
    guard.unlock();
    sound_release(h, false);
    return 0;
}

// Takes h out of the table; false when it is not live.
static bool unlink_handle(SOUND_HANDLE *h)
{
    std::lock_guard<std::mutex> guard(handles_lock);
    if (live_handles.get(h->handle) != h) return false;
    live_handles.remove(h->handle);
    return true;
}

SOUND_HANDLE *sound_handle_find(int32_t handle, int32_t kind)
{
    if (handle == 0 || handle == -1) return nullptr;
    std::lock_guard<std::mutex> guard(handles_lock);
    SOUND_HANDLE *h = live_handles.get(handle);
    return h && h->kind == kind ? h : nullptr;
}

int sound_handle_count(void)
{
    std::lock_guard<std::mutex> guard(handles_lock);
    return (int)live_handles.live;
}

// Any live handle, the first one of a tracker-module song when only_tracker.
static SOUND_HANDLE *any_handle(bool only_tracker)
{
    std::lock_guard<std::mutex> guard(handles_lock);
    for (const auto &s : live_handles.slots) {
        SOUND_HANDLE *h = s.item;
        if (!h) continue;
        if (!only_tracker || (h->kind == SOUND_SONG && Mix_GetMusicType((Mix_Music *)h->data) == MUS_MOD))
            return h;
    }
    return nullptr;
}

// Frees a sound out of the list; one that was never filed cannot be playing.
static void sound_release(SOUND_HANDLE *h, bool filed)
{
    if (h->kind == SOUND_SONG) {
        sound_tracker_guard gate;
        // Halting first also keeps Mix_FreeMusic from waiting for a fade.
        if (filed) Mix_HaltMusic();
        Mix_FreeMusic((Mix_Music *)h->data);
    } else {
        Mix_FreeChunk((Mix_Chunk *)h->data);
    }
    if (h->rw) SDL_RWclose(h->rw);
    free(h);
}

void sound_handle_free(SOUND_HANDLE *h)
{
    if (!h || !unlink_handle(h)) return;
    sound_release(h);
}

void sound_handle_free_all(void)
{
    // Taken out under the lock, freed outside it; handles start again from
    // the first, as in a new process.
    std::vector<SOUND_HANDLE *> all;
    {
        std::lock_guard<std::mutex> guard(handles_lock);
        all.reserve(live_handles.live);
        live_handles.clear([&](SOUND_HANDLE *h) { all.push_back(h); });
    }
    for (SOUND_HANDLE *h : all)
        sound_release(h);
}

void sound_handle_free_tracker_songs(void)
{
    while (SOUND_HANDLE *h = any_handle(true))
        sound_handle_free(h);
}

// Sounds are decoded on a thread of their own while the engine hands back to
// the frontend when their converted samples take more than this, or their
// file more than decode_inline_file: opening a stream walks its file, an Ogg
// one in time that grows faster than the file.
constexpr int64_t decode_inline_bytes = int64_t(4) << 20;
constexpr int64_t decode_inline_file = int64_t(1) << 20;

// Whether the mixer reads the song at rw's position with the tracker player,
// from the same bytes as it does; rw is left where it was.
static bool song_is_tracker(SDL_RWops *rw)
{
    uint8_t head[12];
    int start = SDL_RWtell(rw);
    int length = SDL_RWread(rw, head, 1, sizeof head);
    SDL_RWseek(rw, start, RW_SEEK_SET);
    return sound_song_is_tracker(head, length < 0 ? 0 : length);
}

// The wave decoder keeps its ADPCM state in globals of the media library:
// one effect is decoded at a time, whatever thread loads it.
static std::mutex wave_decoding;

// Takes m; the engine lets the frontend have its frames while another
// thread holds it, and a game being closed waits for that thread, whose
// reads then fail.
static void lock_handing_back(std::mutex &m)
{
    while (!m.try_lock()) {
        if (work_done(WORK_UNITS)) {
            m.lock();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The mixer's object of the kind read from rw, or null (its error in error).
static void *mixer_load(SDL_RWops *rw, int32_t kind, char (&error)[256])
{
    void *data;
    if (kind == SOUND_SONG) {
        bool tracker = song_is_tracker(rw);
        if (tracker) {
            __atomic_fetch_or(&rw->type, SOUND_RW_TRACKER, __ATOMIC_RELEASE);
            sound_tracker_enter();
        }
        data = Mix_LoadMUS_RW(rw);
        if (tracker) sound_tracker_leave();
    } else {
        lock_handing_back(wave_decoding);
        data = Mix_LoadWAV_RW(rw, 0);
        wave_decoding.unlock();
    }
    if (!data) snprintf(error, sizeof error, "%s", Mix_GetError());
    return data;
}

struct sound_decoding {
    SDL_RWops *rw;
    int32_t kind;
    void *data = nullptr;
    char error[256] = "";
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
};

static int sound_decode_body(void *data)
{
    sound_decoding *d = (sound_decoding *)data;
    // The engine thread keeps the game's budget; the file reads here count none.
    work_budget_off();
    void *sound = mixer_load(d->rw, d->kind, d->error);
    std::lock_guard<std::mutex> guard(d->m);
    d->data = sound;
    d->done = true;
    d->cv.notify_one();
    return 0;
}

// Decodes a sound, on a thread of its own when it is large and this is the
// engine: the call hands back meanwhile, and when the game is being closed
// the file's reads fail, so the decoder gives up (*stopped is set). Null on
// failure, with the mixer's error in error.
static void *decode_sound(SDL_RWops *rw, int32_t kind, bool large, char (&error)[256], bool *stopped)
{
    if (!large || bgload_on_loader_thread()) return mixer_load(rw, kind, error);
    sound_decoding d;
    d.rw = rw;
    d.kind = kind;
    SDL_Thread *thread = SDL_CreateThread(sound_decode_body, &d);
    if (!thread) return mixer_load(rw, kind, error);
    // At least one look, even when the decoder ends before the first (this
    // thread kept off the processor meanwhile): a close is never missed.
    for (bool looked = false;; looked = true) {
        bool done;
        {
            std::unique_lock<std::mutex> lock(d.m);
            done = d.cv.wait_for(lock, std::chrono::milliseconds(1), [&] { return d.done; });
        }
        if (done && looked) break;
        if (!*stopped && work_done(WORK_UNITS)) {
            *stopped = true;
            __atomic_fetch_or(&rw->type, SOUND_RW_STOPPED, __ATOMIC_RELEASE);
        }
        if (done) break;
    }
    SDL_WaitThread(thread, nullptr);
    memcpy(error, d.error, sizeof error);
    if (*stopped && d.data) {
        if (kind == SOUND_SONG) {
            sound_tracker_guard gate;
            Mix_FreeMusic((Mix_Music *)d.data);
        } else {
            Mix_FreeChunk((Mix_Chunk *)d.data);
        }
        d.data = nullptr;
    }
    return d.data;
}

// A loaded sound of its own, not yet in the list; none on failure.
static SOUND_HANDLE *sound_decode(const char *path, int32_t kind)
{
    if (!path) return nullptr;
    FILE_HANDLE *fp = file_open(path, "rb0");
    if (!fp) return nullptr;
    int64_t converted = 0;
    SOUND_CHECK check = sound_file_check(fp, kind, &converted);
    if (check != SOUND_CHECK_OK) {
        file_close(fp);
        // A game being closed is told nothing.
        if (check == SOUND_CHECK_STOPPED) return nullptr;
        fprintf(stderr, "Couldn't load %s: %s\n", path, "unsupported sample rate, channel count or chunk layout");
        return nullptr;
    }
    if (kind == SOUND_EFFECT && converted > SOUND_EFFECT_LIMIT) {
        file_close(fp);
        fprintf(stderr,
                "Couldn't load %s: its samples take %lld MiB once converted, more than the %lld MiB a sound "
                "effect may take\n",
                path, (long long)((converted + (1 << 20) - 1) >> 20), (long long)(SOUND_EFFECT_LIMIT >> 20));
        return nullptr;
    }
    SOUND_HANDLE *h = (SOUND_HANDLE *)malloc(sizeof(SOUND_HANDLE));
    if (!h) {
        file_close(fp);
        return nullptr;
    }
    SDL_RWops *rw = sound_rwops_new(fp);
    if (!rw) {
        file_close(fp);
        free(h);
        return nullptr;
    }
    bool large = converted > decode_inline_bytes || file_size(fp) > decode_inline_file, stopped = false;
    char error[256] = "";
    void *data = decode_sound(rw, kind, large, error, &stopped);
    if (!data) {
        SDL_RWclose(rw);
        free(h);
        if (!stopped) fprintf(stderr, "Couldn't load %s: %s\n", path, error);
        return nullptr;
    }
    // A song streams from its file, which stays open with the handle; an
    // effect is decoded whole and needs it no more.
    if (kind == SOUND_EFFECT) {
        SDL_RWclose(rw);
        rw = nullptr;
    }
    *h = SOUND_HANDLE{data, rw, kind, 0};
    return h;
}

int32_t sound_load(const char *path, int32_t kind)
{
    SOUND_HANDLE *h = sound_decode(path, kind);
    if (!h) return 0;
    return link_handle(h);
}

int32_t load_song(const char *path)
{
    if (!sound_lazy_open()) return 0;
    return sound_load(path, SOUND_SONG);
}

int32_t load_wav(const char *path)
{
    if (!sound_lazy_open()) return 0;
    return sound_load(path, SOUND_EFFECT);
}

int32_t sound_load_argument(const char *path, int32_t kind)
{
    return sound_lazy_open() ? sound_load(path, kind) : 0;
}

void *sound_handle_data(int32_t handle, int32_t kind)
{
    if (!audio_initialized) return nullptr;
    SOUND_HANDLE *h = sound_handle_find(handle, kind);
    return h ? h->data : nullptr;
}

int32_t sound_unload(int32_t handle, int32_t kind)
{
    if (handle == -1) return -1;
    if (handle == 0 || !audio_initialized) return 0;
    sound_handle_free(sound_handle_find(handle, kind));
    return 0;
}

int32_t sound_unload_variable(qnl::Ptr<int32_t> variable, int32_t kind)
{
    int32_t handle;
    if (!variable.load(handle)) return -1;
    if (handle == -1) return -1;
    if (sound_handle_find(handle, kind == SOUND_SONG ? SOUND_EFFECT : SOUND_SONG)) return -1;
    sound_unload(handle, kind);
    variable.store(0);
    return 0;
}

// Background loaders never open the mixer: that happens on the engine. A
// sound decoded while the mixer was open is filed only if it still is.
static void *decode_song(const char *path)
{
    return audio_initialized ? sound_decode(path, SOUND_SONG) : nullptr;
}

static void *decode_wav(const char *path)
{
    return audio_initialized ? sound_decode(path, SOUND_EFFECT) : nullptr;
}

static int32_t install_sound(void *sound)
{
    SOUND_HANDLE *h = (SOUND_HANDLE *)sound;
    if (!audio_initialized) {
        sound_release(h, false);
        return 0;
    }
    return link_handle(h);
}

static void drop_sound(void *sound)
{
    sound_release((SOUND_HANDLE *)sound, false);
}

const BGLOAD_KIND sound_bgload_song = {decode_song, install_sound, drop_sound, 0};
const BGLOAD_KIND sound_bgload_wav = {decode_wav, install_sound, drop_sound, 0};
