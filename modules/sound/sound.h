// Script module mod_sound: sound effects and one music stream through the
// sound mixer. Files are read through the runtime file layer by way of an
// SDL_RWops, so packed files, search paths and the virtual root apply, and a
// playing song keeps reading from its file.
//
// The mixer opens lazily, with settings from the script globals sound_freq,
// sound_mode and sound_channels, the first time a function needs it.
//
// Handles given to scripts name SOUND_HANDLE records on the host heap
// (runtime/handles.h). A handle is only used after it has been found among
// the live handles with the right kind, so a stale, made-up or wrong-kind
// value is refused.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/sysfunc.h"

struct SDL_RWops;
struct FILE_HANDLE;

enum {
    SOUND_SONG = 1,   // data is a Mix_Music
    SOUND_EFFECT = 2, // data is a Mix_Chunk
};

struct SOUND_HANDLE {
    void *data;     // the mixer's object
    SDL_RWops *rw;  // reads a song's file; null for an effect (decoded whole)
    int32_t kind;   // SOUND_SONG or SOUND_EFFECT
    int32_t handle; // what scripts are given, 0 until filed
};

// ---- module row ----

extern const DL_MODULE mod_sound_module;
// Script globals.
#define MOD_SOUND_GLOBALS(X)                                                                                 \
    X(SOUND_FREQ, "sound_freq")                                                                              \
    X(SOUND_MODE, "sound_mode")                                                                              \
    X(SOUND_CHANNELS, "sound_channels")
enum { MOD_SOUND_GLOBALS(QNL_VAR_ID) SOUND_GLOBAL_COUNT };
extern VAR_FIXUP mod_sound_globals_fixup[SOUND_GLOBAL_COUNT + 1];
// Starts the media library's audio subsystem unless it is running.
void mod_sound_module_initialize(void);
// Waits for background loads, frees every live handle, closes the mixer and
// stops the audio subsystem.
void mod_sound_module_finalize(void);

// ---- mixer ----

// 1 while the mixer is open.
extern std::atomic<uint8_t> audio_initialized;

// What the mixer is opened with for the script globals sound_freq and
// sound_mode: 44100 Hz from 22051 up, 11025 below 11026, else 22050;
// sound_mode + 1 channels; a mixing buffer of rate * 1024 / 22050 frames.
struct SOUND_OPEN_SPEC {
    int rate;
    int channels;
    int chunk;
};
SOUND_OPEN_SPEC sound_open_spec(int32_t freq, int32_t mode);

// Opens the mixer when it is closed: 0 when open, -1 on failure (with a
// line on standard error).
int sound_init(void);
// Closes the mixer when it is open. Tracker-module songs are freed first
// (their handles are refused from then on): they cannot outlive the close.
void sound_close(void);

// ---- loading ----

// The most bytes a sound effect's samples may take once converted to the
// mixer's format; a larger one is refused with a line on standard error.
constexpr int64_t SOUND_EFFECT_LIMIT = int64_t(64) << 20;

// Open the mixer when needed and load a file: the handle, or 0.
int32_t load_song(const char *path);
int32_t load_wav(const char *path);

// The live handle with this script value and kind; null for anything else
// (0, -1, -2, a freed or made-up value, a handle of the other kind).
SOUND_HANDLE *sound_handle_find(int32_t handle, int32_t kind);
// Number of live handles (songs and effects).
int sound_handle_count(void);
// Frees one live handle: halts the music first for a song. The mixer need
// not be open.
void sound_handle_free(SOUND_HANDLE *h);

// ---- SDL_RWops over the runtime file layer ----

// A new SDL_RWops reading fp; null when none can be allocated. Closing it
// closes the file. Its type (read and written atomically) is 0, or holds
// SOUND_RW_TRACKER while the tracker player reads it and SOUND_RW_STOPPED
// once the load reading it was given up. From then on every read and seek
// fails, but the tracker player's: its loaders take a failed read for the
// largest value (some loop on that) and wait for the end of the file (that
// a failed seek never shows), so it reads zeros at a position past the end.
constexpr uint32_t SOUND_RW_STOPPED = 1, SOUND_RW_TRACKER = 2;
SDL_RWops *sound_rwops_new(FILE_HANDLE *fp);
int __modsound_seek_cb(SDL_RWops *rw, int offset, int whence);
int __modsound_read_cb(SDL_RWops *rw, void *buffer, int size, int count);
int __modsound_write_cb(SDL_RWops *rw, const void *buffer, int size, int count);
int __modsound_close_cb(SDL_RWops *rw);

// ---- script functions ----

int32_t modsound_init();
int32_t modsound_close();

int32_t modsound_load_song(qnl::Str path);
int32_t modsound_unload_song(int32_t handle);
int32_t modsound_unload_song2(qnl::Ptr<int32_t> variable);
int32_t modsound_play_song(int32_t handle, int32_t loops);
int32_t modsound_stop_song();
int32_t modsound_pause_song();
int32_t modsound_resume_song();
int32_t modsound_set_song_volume(int32_t volume);
int32_t modsound_is_playing_song();
int32_t modsound_fade_music_in(int32_t handle, int32_t loops, int32_t ms);
int32_t modsound_fade_music_off(int32_t ms);
int32_t modsound_set_music_position(float position);

int32_t modsound_load_wav(qnl::Str path);
int32_t modsound_unload_wav(int32_t handle);
int32_t modsound_unload_wav2(qnl::Ptr<int32_t> variable);
int32_t modsound_play_wav(int32_t handle, int32_t loops);
int32_t modsound_play_wav_channel(int32_t handle, int32_t loops, int32_t channel);
int32_t modsound_stop_wav(int32_t channel);
int32_t modsound_pause_wav(int32_t channel);
int32_t modsound_resume_wav(int32_t channel);
int32_t modsound_is_playing_wav(int32_t channel);
int32_t modsound_set_wav_volume(int32_t handle, int32_t volume);
int32_t modsound_set_channel_volume(int32_t channel, int32_t volume);
int32_t modsound_reserve_channels(int32_t count);
int32_t modsound_set_panning(int32_t channel, int32_t left, int32_t right);
int32_t modsound_set_position(int32_t channel, int32_t angle, int32_t distance);
int32_t modsound_set_distance(int32_t channel, int32_t distance);
int32_t modsound_reverse_stereo(int32_t channel, int32_t flip);
