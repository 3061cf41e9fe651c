// Shared by the files of mod_sound.
#pragma once

#include <cstring>

#include "modules/sound/sound.h"

// Opens the mixer unless it is open; false when that fails.
bool sound_lazy_open(void);

// Loads a file into a new live handle, the mixer being open: the handle, or
// 0 (with a "Couldn't load" line when the mixer cannot decode the file).
// Runs on the engine or on a background loading thread.
int32_t sound_load(const char *path, int32_t kind);

// Whether the sample rate and channel count of every part of the open sound
// file (read from its headers; the mixer open) are ones the mixer can
// convert; false for a file to refuse. The file is left at its start.
struct FILE_HANDLE;
bool sound_file_acceptable(FILE_HANDLE *fp, int32_t kind);

// The load functions' common part: opens the mixer when needed and loads
// the file the string argument path names, dropping its use. The handle, or 0.
int32_t sound_load_argument(int32_t path, int32_t kind);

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
int32_t sound_unload_variable(int32_t pointer, int32_t kind);

// The background form of a load: params[0] the path's string id, params[1]
// the target variable. The mixer is opened here, on the engine, first; when
// it cannot open, the target gets 0 at once.
int32_t sound_bgload(int32_t *params, int32_t kind);

// The int32 variable a script pointer designates: its address, or null for
// a null or out-of-range pointer. Script variables need not be aligned.
int32_t *sound_variable(int32_t pointer);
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

// Halts the music when it is fading out: the mixer waits for such a fade
// before it plays or frees a song, and the fade only advances while audio
// is pulled, which may be on this very thread.
void sound_halt_fading_music(void);
