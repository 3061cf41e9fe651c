; The sound module: its import, the script globals it reads when the mixer
; opens, and its functions. Include it after prelude.qasm.
;
; sound_freq: requested sample rate (44100 from 22051 up, 11025 below
; 11026, else 22050); sound_mode: 0 mono, 1 stereo; sound_channels: mixing
; channels wanted, written back with the number granted (at most 32).

.import "mod_sound"

.global INT sound_freq = 22050
.global INT sound_mode = 1
.global INT sound_channels = 8

.sysfunc SOUND_INIT 1 ""
.sysfunc SOUND_CLOSE 1 ""
.sysfunc LOAD_SONG 1 "S"
.sysfunc LOAD_SONG 1 "SP"            ; background load into the variable
.sysfunc UNLOAD_SONG 1 "I"
.sysfunc UNLOAD_SONG 1 "P"           ; the handle in the variable, then 0
.sysfunc PLAY_SONG 1 "II"            ; handle, loops
.sysfunc STOP_SONG 1 ""
.sysfunc PAUSE_SONG 1 ""
.sysfunc RESUME_SONG 1 ""
.sysfunc SET_SONG_VOLUME 1 "I"       ; 0..128
.sysfunc IS_PLAYING_SONG 1 ""
.sysfunc LOAD_WAV 1 "S"
.sysfunc LOAD_WAV 1 "SP"
.sysfunc UNLOAD_WAV 1 "I"
.sysfunc UNLOAD_WAV 1 "P"
.sysfunc PLAY_WAV 1 "II"             ; handle, loops: the channel or -1
.sysfunc PLAY_WAV 1 "III"            ; handle, loops, channel
.sysfunc STOP_WAV 1 "I"              ; channel
.sysfunc PAUSE_WAV 1 "I"
.sysfunc RESUME_WAV 1 "I"
.sysfunc IS_PLAYING_WAV 1 "I"
.sysfunc FADE_MUSIC_IN 1 "III"       ; handle, loops, milliseconds
.sysfunc FADE_MUSIC_OFF 1 "I"        ; milliseconds
.sysfunc SET_WAV_VOLUME 1 "II"       ; handle, volume
.sysfunc SET_CHANNEL_VOLUME 1 "II"   ; channel (-1 every one), volume
.sysfunc RESERVE_CHANNELS 1 "I"
.sysfunc SET_PANNING 1 "III"         ; channel, left, right (0..255)
.sysfunc SET_POSITION 1 "III"        ; channel, angle (degrees), distance
.sysfunc SET_DISTANCE 1 "II"         ; channel, distance (0..255)
.sysfunc REVERSE_STEREO 1 "II"       ; channel, flip
.sysfunc SET_MUSIC_POSITION 1 "F"    ; seconds
