// The mod_sound module row: its script functions, globals and hooks.
#include "modules/sound/sound_internal.h"

namespace
{

using qnl::bgload_row;
using qnl::fn;

// Two rows sharing a name are two forms of one script function: PLAY_WAV with or without a
// channel, UNLOAD_WAV and UNLOAD_SONG by handle or by pointer to the variable holding it. The
// bgload_row forms carry sound_lazy_open because their loaders never open the mixer and load
// nothing while it is closed. No row count is passed on, so end_of_exports() has to stay last.
FUNCTION_EXPORT exports[] = {
    fn<&modsound_init>("SOUND_INIT"),
    fn<&modsound_close>("SOUND_CLOSE"),
    fn<&modsound_load_song>("LOAD_SONG"),
    bgload_row<&sound_bgload_song, &sound_lazy_open>("LOAD_SONG"),
    fn<&modsound_unload_song>("UNLOAD_SONG"),
    fn<&modsound_unload_song2>("UNLOAD_SONG"),
    fn<&modsound_play_song>("PLAY_SONG"),
    fn<&modsound_stop_song>("STOP_SONG"),
    fn<&modsound_pause_song>("PAUSE_SONG"),
    fn<&modsound_resume_song>("RESUME_SONG"),
    fn<&modsound_set_song_volume>("SET_SONG_VOLUME"),
    fn<&modsound_is_playing_song>("IS_PLAYING_SONG"),
    fn<&modsound_load_wav>("LOAD_WAV"),
    bgload_row<&sound_bgload_wav, &sound_lazy_open>("LOAD_WAV"),
    fn<&modsound_unload_wav>("UNLOAD_WAV"),
    fn<&modsound_unload_wav2>("UNLOAD_WAV"),
    fn<&modsound_play_wav>("PLAY_WAV"),
    fn<&modsound_play_wav_channel>("PLAY_WAV"),
    fn<&modsound_stop_wav>("STOP_WAV"),
    fn<&modsound_pause_wav>("PAUSE_WAV"),
    fn<&modsound_resume_wav>("RESUME_WAV"),
    fn<&modsound_is_playing_wav>("IS_PLAYING_WAV"),
    fn<&modsound_fade_music_in>("FADE_MUSIC_IN"),
    fn<&modsound_fade_music_off>("FADE_MUSIC_OFF"),
    fn<&modsound_set_wav_volume>("SET_WAV_VOLUME"),
    fn<&modsound_set_channel_volume>("SET_CHANNEL_VOLUME"),
    fn<&modsound_reserve_channels>("RESERVE_CHANNELS"),
    fn<&modsound_set_panning>("SET_PANNING"),
    fn<&modsound_set_position>("SET_POSITION"),
    fn<&modsound_set_distance>("SET_DISTANCE"),
    fn<&modsound_reverse_stereo>("REVERSE_STEREO"),
    fn<&modsound_set_music_position>("SET_MUSIC_POSITION"),
    qnl::end_of_exports(),
};

} // namespace

// A const object at namespace scope has internal linkage in C++, so extern is what lets other
// files link to this one. The exports table is private to this file and is reached through the
// pointer here.
extern const DL_MODULE mod_sound_module = {
    .name = "mod_sound",
    .globals_fixup = mod_sound_globals_fixup,
    .functions_exports = exports,
    .module_initialize = mod_sound_module_initialize,
    .module_finalize = mod_sound_module_finalize,
};
