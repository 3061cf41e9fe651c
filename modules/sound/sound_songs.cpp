// Script functions of the music stream. Those that reach the tracker player
// (all but pausing, resuming and fading out) hold the tracker gate.
#include <SDL.h>
#include <SDL_mixer.h>

#include <cmath>
#include <cstdio>

#include "modules/sound/sound_internal.h"

static Mix_Music *song_of(int32_t handle)
{
    return (Mix_Music *)sound_handle_data(handle, SOUND_SONG);
}

// LOAD_SONG(path): the handle or 0.
int32_t modsound_load_song(qnl::Str path)
{
    return sound_load_argument(path.c_str(), SOUND_SONG);
}

// UNLOAD_SONG(handle)
int32_t modsound_unload_song(int32_t handle)
{
    return sound_unload(handle, SOUND_SONG);
}

// UNLOAD_SONG(&variable)
int32_t modsound_unload_song2(qnl::Ptr<int32_t> variable)
{
    return sound_unload_variable(variable, SOUND_SONG);
}

// PLAY_SONG(handle, loops): 0, or -1 with a line on standard error.
int32_t modsound_play_song(int32_t handle, int32_t loops)
{
    if (handle == -1) return -1;
    Mix_Music *music = song_of(handle);
    if (!music) {
        fprintf(stderr, "Play song called with invalid handle\n");
        return -1;
    }
    sound_tracker_guard gate;
    sound_halt_fading_music();
    int result = Mix_PlayMusic(music, loops);
    if (result == -1) {
        fprintf(stderr, "%s\n", Mix_GetError());
        return -1;
    }
    return result;
}

int32_t modsound_stop_song()
{
    if (!audio_initialized) return 0;
    sound_tracker_guard gate;
    Mix_HaltMusic();
    return 0;
}

int32_t modsound_pause_song()
{
    if (audio_initialized) Mix_PauseMusic();
    return 0;
}

int32_t modsound_resume_song()
{
    if (audio_initialized) Mix_ResumeMusic();
    return 0;
}

// SET_SONG_VOLUME(volume): 0..128.
int32_t modsound_set_song_volume(int32_t volume)
{
    if (!sound_lazy_open()) return -1;
    sound_tracker_guard gate;
    Mix_VolumeMusic(sound_volume(volume));
    return 0;
}

int32_t modsound_is_playing_song()
{
    if (!audio_initialized) return 0;
    sound_tracker_guard gate;
    return Mix_PlayingMusic();
}

// FADE_MUSIC_IN(handle, loops, milliseconds)
int32_t modsound_fade_music_in(int32_t handle, int32_t loops, int32_t ms)
{
    Mix_Music *music = song_of(handle);
    if (!music) return -1;
    sound_tracker_guard gate;
    sound_halt_fading_music();
    return Mix_FadeInMusic(music, loops, ms);
}

// FADE_MUSIC_OFF(milliseconds)
int32_t modsound_fade_music_off(int32_t ms)
{
    return audio_initialized ? Mix_FadeOutMusic(ms) : 0;
}

// SET_MUSIC_POSITION(seconds): the mixer's result.
int32_t modsound_set_music_position(float position)
{
    // The tracker player takes the position as an integer.
    if (!std::isfinite(position) || position < 0 || position >= 2147483648.0f) return -1;
    sound_tracker_guard gate;
    return Mix_SetMusicPosition((double)position);
}
