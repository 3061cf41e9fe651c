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
int32_t modsound_load_wav(qnl::Str path)
{
    return sound_load_argument(path.c_str(), SOUND_EFFECT);
}

// UNLOAD_WAV(handle)
int32_t modsound_unload_wav(int32_t handle)
{
    return sound_unload(handle, SOUND_EFFECT);
}

// UNLOAD_WAV(&variable)
int32_t modsound_unload_wav2(qnl::Ptr<int32_t> variable)
{
    return sound_unload_variable(variable, SOUND_EFFECT);
}

// Plays on channel (-1: the first free one): the channel used, or -1.
static int32_t play(int32_t handle, int32_t loops, int32_t channel)
{
    Mix_Chunk *chunk = chunk_of(handle);
    if (!chunk || !sound_channel_ok(channel, true)) return -1;
    return Mix_PlayChannelTimed(channel, chunk, loops, -1);
}

// PLAY_WAV(handle, loops)
int32_t modsound_play_wav(int32_t handle, int32_t loops)
{
    return play(handle, loops, -1);
}

// PLAY_WAV(handle, loops, channel)
int32_t modsound_play_wav_channel(int32_t handle, int32_t loops, int32_t channel)
{
    return play(handle, loops, channel);
}

// STOP_WAV(channel), PAUSE_WAV(channel), RESUME_WAV(channel): -1 unless the
// channel (or, for -1, any channel) is playing.
static bool channel_busy(int32_t channel)
{
    return audio_initialized && sound_channel_ok(channel, true) && Mix_Playing(channel);
}

int32_t modsound_stop_wav(int32_t channel)
{
    if (!channel_busy(channel)) return -1;
    return Mix_HaltChannel(channel);
}

int32_t modsound_pause_wav(int32_t channel)
{
    if (!channel_busy(channel)) return -1;
    Mix_Pause(channel);
    return 0;
}

int32_t modsound_resume_wav(int32_t channel)
{
    if (!channel_busy(channel)) return -1;
    Mix_Resume(channel);
    return 0;
}

// IS_PLAYING_WAV(channel): 1 when playing; for -1 the number playing.
int32_t modsound_is_playing_wav(int32_t channel)
{
    if (!audio_initialized || !sound_channel_ok(channel, true)) return 0;
    return Mix_Playing(channel);
}

// SET_WAV_VOLUME(handle, volume): the effect's previous volume, or -1.
int32_t modsound_set_wav_volume(int32_t handle, int32_t volume)
{
    Mix_Chunk *chunk = chunk_of(handle);
    if (!chunk) return -1;
    return Mix_VolumeChunk(chunk, sound_volume(volume));
}

// SET_CHANNEL_VOLUME(channel, volume): the channel's previous volume (for -1
// the average over every channel), or -1.
int32_t modsound_set_channel_volume(int32_t channel, int32_t volume)
{
    if (!sound_lazy_open() || !sound_channel_ok(channel, true)) return -1;
    // The mixer divides by the channel count.
    if (channel == -1 && Mix_AllocateChannels(-1) == 0) return 0;
    return Mix_Volume(channel, sound_volume(volume));
}

// RESERVE_CHANNELS(count): the number reserved.
int32_t modsound_reserve_channels(int32_t count)
{
    if (!sound_lazy_open()) return -1;
    // A negative count would make the mixer look before its first channel.
    return Mix_ReserveChannels(count < 0 ? 0 : count);
}

// SET_PANNING(channel, left, right)
int32_t modsound_set_panning(int32_t channel, int32_t left, int32_t right)
{
    if (!sound_lazy_open()) return -1;
    if (!playing_channel(channel)) return -1;
    Mix_SetPanning(channel, (Uint8)left, (Uint8)right);
    return 0;
}

// SET_POSITION(channel, angle, distance)
int32_t modsound_set_position(int32_t channel, int32_t angle, int32_t distance)
{
    if (!sound_lazy_open()) return -1;
    if (!playing_channel(channel)) return -1;
    Mix_SetPosition(channel, (Sint16)angle, (Uint8)distance);
    return 0;
}

// SET_DISTANCE(channel, distance)
int32_t modsound_set_distance(int32_t channel, int32_t distance)
{
    if (!sound_lazy_open()) return -1;
    if (!playing_channel(channel)) return -1;
    Mix_SetDistance(channel, (Uint8)distance);
    return 0;
}

// REVERSE_STEREO(channel, flip)
int32_t modsound_reverse_stereo(int32_t channel, int32_t flip)
{
    if (!sound_lazy_open()) return -1;
    if (!playing_channel(channel)) return -1;
    Mix_SetReverseStereo(channel, flip);
    return 0;
}
