// Script functions of sound effects and mixing channels.
#include <SDL.h>
#include <SDL_mixer.h>

#include "modules/sound/sound_internal.h"

static Mix_Chunk *chunk_of(int32_t handle)
{
    return (Mix_Chunk *)sound_handle_data(handle, SOUND_EFFECT);
}

// An allocated channel that is playing (-1, every channel, is not one).
static bool playing_channel(int32_t channel)
{
    return sound_channel_ok(channel, false) && Mix_Playing(channel);
}

// LOAD_WAV(path): the handle or 0.
int32_t modsound_load_wav(INSTANCE *my, int32_t *params)
{
    return sound_load_argument(params[0], SOUND_EFFECT);
}

// LOAD_WAV(path, &variable): loads in the background; 0.
int32_t modsound_bgload_wav(INSTANCE *my, int32_t *params)
{
    return sound_bgload(my, params, SOUND_EFFECT);
}

// UNLOAD_WAV(handle)
int32_t modsound_unload_wav(INSTANCE *my, int32_t *params)
{
    return sound_unload(params[0], SOUND_EFFECT);
}

// UNLOAD_WAV(&variable)
int32_t modsound_unload_wav2(INSTANCE *my, int32_t *params)
{
    return sound_unload_variable(params[0], SOUND_EFFECT);
}

// Plays on channel (-1: the first free one): the channel used, or -1.
static int32_t play(int32_t handle, int32_t loops, int32_t channel)
{
    Mix_Chunk *chunk = chunk_of(handle);
    if (!chunk || !sound_channel_ok(channel, true)) return -1;
    return Mix_PlayChannelTimed(channel, chunk, loops, -1);
}

// PLAY_WAV(handle, loops)
int32_t modsound_play_wav(INSTANCE *my, int32_t *params)
{
    return play(params[0], params[1], -1);
}

// PLAY_WAV(handle, loops, channel)
int32_t modsound_play_wav_channel(INSTANCE *my, int32_t *params)
{
    return play(params[0], params[1], params[2]);
}

// STOP_WAV(channel), PAUSE_WAV(channel), RESUME_WAV(channel): -1 unless the
// channel (or, for -1, any channel) is playing.
static bool channel_busy(int32_t channel)
{
    return audio_initialized && sound_channel_ok(channel, true) && Mix_Playing(channel);
}

int32_t modsound_stop_wav(INSTANCE *my, int32_t *params)
{
    if (!channel_busy(params[0])) return -1;
    return Mix_HaltChannel(params[0]);
}

int32_t modsound_pause_wav(INSTANCE *my, int32_t *params)
{
    if (!channel_busy(params[0])) return -1;
    Mix_Pause(params[0]);
    return 0;
}

int32_t modsound_resume_wav(INSTANCE *my, int32_t *params)
{
    if (!channel_busy(params[0])) return -1;
    Mix_Resume(params[0]);
    return 0;
}

// IS_PLAYING_WAV(channel): 1 when playing; for -1 the number playing.
int32_t modsound_is_playing_wav(INSTANCE *my, int32_t *params)
{
    if (!audio_initialized || !sound_channel_ok(params[0], true)) return 0;
    return Mix_Playing(params[0]);
}

// SET_WAV_VOLUME(handle, volume): the effect's previous volume, or -1.
int32_t modsound_set_wav_volume(INSTANCE *my, int32_t *params)
{
    Mix_Chunk *chunk = chunk_of(params[0]);
    if (!chunk) return -1;
    return Mix_VolumeChunk(chunk, sound_volume(params[1]));
}

// SET_CHANNEL_VOLUME(channel, volume): the channel's previous volume (for -1
// the average over every channel), or -1.
int32_t modsound_set_channel_volume(INSTANCE *my, int32_t *params)
{
    if (!sound_lazy_open() || !sound_channel_ok(params[0], true)) return -1;
    // The mixer divides by the channel count.
    if (params[0] == -1 && Mix_AllocateChannels(-1) == 0) return 0;
    return Mix_Volume(params[0], sound_volume(params[1]));
}

// RESERVE_CHANNELS(count): the number reserved.
int32_t modsound_reserve_channels(INSTANCE *my, int32_t *params)
{
    if (!sound_lazy_open()) return -1;
    // A negative count would make the mixer look before its first channel.
    return Mix_ReserveChannels(params[0] < 0 ? 0 : params[0]);
}

// SET_PANNING(channel, left, right)
int32_t modsound_set_panning(INSTANCE *my, int32_t *params)
{
    if (!sound_lazy_open()) return -1;
    if (!playing_channel(params[0])) return -1;
    Mix_SetPanning(params[0], (Uint8)params[1], (Uint8)params[2]);
    return 0;
}

// SET_POSITION(channel, angle, distance)
int32_t modsound_set_position(INSTANCE *my, int32_t *params)
{
    if (!sound_lazy_open()) return -1;
    if (!playing_channel(params[0])) return -1;
    Mix_SetPosition(params[0], (Sint16)params[1], (Uint8)params[2]);
    return 0;
}

// SET_DISTANCE(channel, distance)
int32_t modsound_set_distance(INSTANCE *my, int32_t *params)
{
    if (!sound_lazy_open()) return -1;
    if (!playing_channel(params[0])) return -1;
    Mix_SetDistance(params[0], (Uint8)params[1]);
    return 0;
}

// REVERSE_STEREO(channel, flip)
int32_t modsound_reverse_stereo(INSTANCE *my, int32_t *params)
{
    if (!sound_lazy_open()) return -1;
    if (!playing_channel(params[0])) return -1;
    Mix_SetReverseStereo(params[0], params[1]);
    return 0;
}
