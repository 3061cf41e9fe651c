// Shared by the files of mod_sound.
#pragma once

#include <cstring>

#include "modules/sound/sound.h"
#include "runtime/sysfunc.h"

// Opens the mixer unless it is open; false when that fails.
bool sound_lazy_open(void);

// Loads a file into a new live handle, the mixer being open: the handle, or
// 0 (with a "Couldn't load" line when the mixer cannot decode the file).
// Runs on the engine or on a background loading thread.
int32_t sound_load(const char *path, int32_t kind);

// Whether the sample rate and channel count of every part of the open sound
// file (read from its headers; the mixer open) are ones the mixer can
// convert: refused for a file to refuse, stopped when the game is being
// closed meanwhile. The file is left at its start. For an effect,
// *converted (when given) gets the bytes its samples take once converted to
// the mixer's format, as the headers declare them.
struct FILE_HANDLE;
enum SOUND_CHECK { SOUND_CHECK_OK, SOUND_CHECK_REFUSED, SOUND_CHECK_STOPPED };
SOUND_CHECK sound_file_check(FILE_HANDLE *fp, int32_t kind, int64_t *converted = nullptr);

// The load functions' common part: opens the mixer when needed and loads
// the file. The handle, or 0.
int32_t sound_load_argument(const char *path, int32_t kind);

// The mixer's object of a live handle of the kind; null for anything else
// or while the mixer is closed.
void *sound_handle_data(int32_t handle, int32_t kind);

// Frees every live handle.
void sound_handle_free_all(void);
// Frees every tracker-module song. Such a song lives in the tracker player,
// which closing the mixer shuts down; played or freed later it would use
// what the player has released.
void sound_handle_free_tracker_songs(void);

// The unload functions of both kinds. By value: -1 for -1; 0, without
// effect for 0, a closed mixer or a value that is no live handle of the
// kind; else the handle is freed, 0. By variable: -1 for a null pointer, a
// variable holding -1 or a live handle of the other kind (kept); else the
// handle it holds is freed as above and the variable set to 0; 0.
int32_t sound_unload(int32_t handle, int32_t kind);
int32_t sound_unload_variable(qnl::Ptr<int32_t> variable, int32_t kind);

// The loaders of the background forms ("SP" rows): the mixer is opened on
// the engine first (sound_lazy_open); a loader never opens it and loads
// nothing (0) while it is closed.
// Background loads of songs and effects: decoded on the loader thread while
// the mixer is open, filed by the engine if it still is.
extern const BGLOAD_KIND sound_bgload_song, sound_bgload_wav;

// A script int variable need not be aligned.
inline int32_t sound_variable_get(const int32_t *var)
{
    int32_t v;
    memcpy(&v, var, sizeof v);
    return v;
}
inline void sound_variable_set(int32_t *var, int32_t v)
{
    memcpy(var, &v, sizeof v);
}

// A volume clamped to 0..128.
int sound_volume(int32_t volume);

// True for a channel number the mixer has allocated; -1 too when any_ok.
bool sound_channel_ok(int32_t channel, bool any_ok);

// The tracker gate. The tracker player keeps one set of voices for every
// module and takes no lock while it mixes, so whatever touches the player
// outside mixing (a load the mixer reads as a tracker module, a song freed,
// started, stopped or asked about) holds the gate; a tracker song is mixed
// only when the gate can be taken at once, else that block has the effects
// alone and the song waits, silent.
// Lock order: the gate, then the audio device's lock (SDL_LockAudio, taken
// inside the mixer's calls) or the handle table's, then the tracker
// player's own. The device's mixing holds its lock and only tries the gate.
// Its holder may enter it again. On the engine, a wait for it hands back to
// the frontend; while a holder has handed back (a load's reads do), the
// mixing on its thread leaves the tracker song out. Leaving it gives the
// playing tracker song back the voices it was loaded with, should a load
// have changed them.
void sound_tracker_enter(void);
void sound_tracker_leave(void);
struct sound_tracker_guard {
    sound_tracker_guard() { sound_tracker_enter(); }
    ~sound_tracker_guard() { sound_tracker_leave(); }
    sound_tracker_guard(const sound_tracker_guard &) = delete;
    sound_tracker_guard &operator=(const sound_tracker_guard &) = delete;
};
// True when the calling thread holds the gate.
bool sound_tracker_held(void);
// Whether the mixer loads a song whose file starts with these bytes (the
// first 12, fewer for a shorter file) with the tracker player: every song
// but a wave, an IFF and an Ogg file (MIDI, FLAC and MP3 fail at once).
bool sound_song_is_tracker(const uint8_t *head, int length);

// Halts the music when it is fading out: the mixer waits for such a fade
// before it plays or frees a song, and the fade only advances while audio
// is pulled, which may be on this very thread.
void sound_halt_fading_music(void);
