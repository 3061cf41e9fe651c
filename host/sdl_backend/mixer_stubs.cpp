// Stand-ins for the sound mixer's MIDI, MP3 and FLAC players, which are not
// used: each reports its format unsupported, so those players and the
// libraries behind them stay out of the core.
#include <SDL.h>

extern "C" {

struct MidiSong;
struct FluidSynthMidiSong;
struct mad_data;
struct FLAC_music;

static const char midi_unsupported[] = "MIDI music is not supported";

// Like the real players and loaders, a stand-in that fails closes the
// source it was handed for keeps.
static void close_source(SDL_RWops *rw, int freerw)
{
    if (freerw && rw) SDL_RWclose(rw);
}

// MIDI through the built-in synthesiser. It "starts", so that loading a MIDI
// file reaches Timidity_LoadSong_RW, which closes the source it was given.
int Timidity_Init(int rate, int format, int channels, int samples)
{
    return 0;
}
const char *Timidity_Error(void)
{
    return midi_unsupported;
}
void Timidity_SetVolume(int volume) {}
int Timidity_PlaySome(void *stream, int samples)
{
    return 0;
}
MidiSong *Timidity_LoadSong_RW(SDL_RWops *rw, int freerw)
{
    close_source(rw, freerw);
    return nullptr;
}
void Timidity_Start(MidiSong *song) {}
int Timidity_Active(void)
{
    return 0;
}
void Timidity_Stop(void) {}
void Timidity_FreeSong(MidiSong *song) {}
void Timidity_Close(void) {}

// MIDI through an external synthesiser.
int Mix_InitFluidSynth(void)
{
    SDL_SetError(midi_unsupported);
    return -1;
}
void Mix_QuitFluidSynth(void) {}
int fluidsynth_init(SDL_AudioSpec *mixer)
{
    return -1;
}
FluidSynthMidiSong *fluidsynth_loadsong_RW(SDL_RWops *rw, int freerw)
{
    close_source(rw, freerw);
    SDL_SetError(midi_unsupported);
    return nullptr;
}
void fluidsynth_freesong(FluidSynthMidiSong *song) {}
void fluidsynth_start(FluidSynthMidiSong *song) {}
void fluidsynth_stop(FluidSynthMidiSong *song) {}
int fluidsynth_active(FluidSynthMidiSong *song)
{
    return 0;
}
void fluidsynth_setvolume(FluidSynthMidiSong *song, int volume) {}
int fluidsynth_playsome(FluidSynthMidiSong *song, void *stream, int len)
{
    return 0;
}

// MP3.
mad_data *mad_openFileRW(SDL_RWops *rw, SDL_AudioSpec *mixer, int freerw)
{
    close_source(rw, freerw);
    return nullptr;
}
void mad_closeFile(mad_data *mp3_mad) {}
void mad_start(mad_data *mp3_mad) {}
void mad_stop(mad_data *mp3_mad) {}
int mad_isPlaying(mad_data *mp3_mad)
{
    return 0;
}
int mad_getSamples(mad_data *mp3_mad, Uint8 *stream, int len)
{
    return 0;
}
void mad_seek(mad_data *mp3_mad, double position) {}
void mad_setVolume(mad_data *mp3_mad, int volume) {}

// FLAC.
static const char flac_unsupported[] = "FLAC is not supported";

int Mix_InitFLAC(void)
{
    SDL_SetError(flac_unsupported);
    return -1;
}
void Mix_QuitFLAC(void) {}
SDL_AudioSpec *Mix_LoadFLAC_RW(SDL_RWops *src, int freesrc, SDL_AudioSpec *spec, Uint8 **audio_buf,
                               Uint32 *audio_len)
{
    close_source(src, freesrc);
    SDL_SetError(flac_unsupported);
    return nullptr;
}
int FLAC_init(SDL_AudioSpec *mixer)
{
    return -1;
}
void FLAC_setvolume(FLAC_music *music, int volume) {}
FLAC_music *FLAC_new_RW(SDL_RWops *rw, int freerw)
{
    close_source(rw, freerw);
    SDL_SetError(flac_unsupported);
    return nullptr;
}
void FLAC_play(FLAC_music *music) {}
int FLAC_playing(FLAC_music *music)
{
    return 0;
}
int FLAC_playAudio(FLAC_music *music, Uint8 *stream, int len)
{
    return len;
}
void FLAC_stop(FLAC_music *music) {}
void FLAC_delete(FLAC_music *music) {}
void FLAC_jump_to_time(FLAC_music *music, double time) {}

} // extern "C"
