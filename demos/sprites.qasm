; Sprites: graphs from a graphic library (sprites.fpg, 8-bit with its own
; palette) and a PNG image (gem.png, RGBA) on a 320 x 240 screen. A ship
; spins, another flies past mirrored, a star pulses in size, a gem stretches,
; three balls bounce (one drawn additive) and click at every wall, two
; translucent ghosts (alpha 128 and the 50 % flag) glide over a block and a
; gem. A click sounds at the start, the song (song.wav, looped) from frame
; 45 on. After ten seconds MAIN kills every other process with one signal
; and ends, and with them the game.
;
; The files are packed into the program; demos/assets/ holds them and
; tools/mkdemo makes them again.
.include "prelude.qasm"
.include "prelude_render.qasm"
.include "prelude_sound.qasm"
.include "prelude_proc.qasm"
.import "libsdlhandler"
.import "libwm"
.import "mod_map"

.binfile "sprites.fpg" "assets/sprites.fpg"
.binfile "gem.png" "assets/gem.png"
.binfile "blip.wav" "assets/blip.wav"
.binfile "song.wav" "assets/song.wav"

.sysfunc MAP_NEW 1 "III"
.sysfunc MAP_CLEAR 1 "III"
.sysfunc LOAD_FPG 1 "S"
.sysfunc LOAD_PNG 1 "S"

.const LIFETIME 600         ; frames: ten seconds at 60 a second
.const SONG_START 45
.const BACKDROP 0x10C8      ; RGB565 of 16, 24, 64
.const FLOOR_COLOR 0x310C   ; RGB565 of 48, 32, 96
.const SHIP 1               ; codes in sprites.fpg
.const BALL 2
.const STAR 3
.const BLOCK 4
.const GHOST 5

.global INT tick            ; frames since the start, counted by MAIN
.global INT fpg
.global INT gem
.global INT blip
.global INT song

.proc MAIN
    GLOBAL sound_freq       ; the mixer at the frontend's rate
    PUSH 44100
    LETNP
    PUSH 320
    PUSH 240
    SYSPROC SET_MODE "II"
    PUSH 60                 ; 60 frames a second, never a skipped frame
    PUSH 0
    SYSPROC SET_FPS
    PUSH 0                  ; the background graph
    PUSH 0
    PUSH BACKDROP
    SYSPROC MAP_CLEAR
    GLOBAL fpg
    PUSH "sprites.fpg"
    SYSCALL LOAD_FPG
    LETNP
    GLOBAL gem
    PUSH "gem.png"
    SYSCALL LOAD_PNG
    LETNP
    GLOBAL blip
    PUSH "blip.wav"
    SYSCALL LOAD_WAV "S"
    LETNP
    GLOBAL song
    PUSH "song.wav"
    SYSCALL LOAD_SONG "S"
    LETNP

    PROCESS FLOOR
    GET_GLOBAL fpg          ; spinning ship, half as large again
    PUSH SHIP
    PUSH 56
    PUSH 72
    PUSH 3000
    PROCESS SPINNER
    GET_GLOBAL fpg          ; a ship flying left, mirrored
    PUSH SHIP
    PUSH 340
    PUSH 28
    PUSH -2
    PROCESS FLYER
    GET_GLOBAL fpg
    PUSH STAR
    PUSH 264
    PUSH 72
    PROCESS PULSE
    PUSH 0                  ; the PNG graph lives in the system library
    GET_GLOBAL gem
    PUSH 160
    PUSH 72
    PROCESS WOBBLE
    GET_GLOBAL fpg          ; still: a block and a gem under the ghosts
    PUSH BLOCK
    PUSH 120
    PUSH 164
    PROCESS STILL
    PUSH 0
    GET_GLOBAL gem
    PUSH 210
    PUSH 164
    PROCESS STILL
    GET_GLOBAL fpg          ; ghosts: alpha 128, and the 50 % flag
    PUSH GHOST
    PUSH -30
    PUSH 150
    PUSH 2
    PUSH 128
    PUSH 0
    PROCESS GLIDE
    GET_GLOBAL fpg
    PUSH GHOST
    PUSH 350
    PUSH 178
    PUSH -3
    PUSH 255
    PUSH 4
    PROCESS GLIDE
    GET_GLOBAL fpg          ; balls: x, y, dx, dy, flags (16 additive)
    PUSH BALL
    PUSH 160
    PUSH 100
    PUSH 2
    PUSH 1
    PUSH 0
    PROCESS BOUNCE
    GET_GLOBAL fpg
    PUSH BALL
    PUSH 100
    PUSH 60
    PUSH -1
    PUSH 2
    PUSH 0
    PROCESS BOUNCE
    GET_GLOBAL fpg
    PUSH BALL
    PUSH 220
    PUSH 140
    PUSH -2
    PUSH -1
    PUSH 16
    PROCESS BOUNCE

    GET_GLOBAL blip         ; a click to start with
    PUSH 0
    SYSPROC PLAY_WAV "II"
loop:
    GET_GLOBAL tick
    PUSH LIFETIME
    LT
    JFALSE done
    GET_GLOBAL tick
    PUSH SONG_START
    EQ
    JFALSE no_song
    GET_GLOBAL song         ; looped for ever
    PUSH -1
    SYSPROC PLAY_SONG
no_song:
    PUSH 100
    FRAME
    GLOBAL tick
    INC 1
    POP
    JUMP loop
done:
    SYSPROC STOP_SONG
    PUSH 0                  ; every other process ends
    PUSH S_KILL
    SYSPROC SIGNAL
    END
.end

; The floor: a graph made here, one colour, behind everything.
.proc FLOOR
    LOCAL graph
    PUSH 320
    PUSH 40
    PUSH 16
    SYSCALL MAP_NEW
    LETNP
    PUSH 0
    GET_LOCAL graph
    PUSH FLOOR_COLOR
    SYSPROC MAP_CLEAR
    LOCAL x
    PUSH 160
    LETNP
    LOCAL y
    PUSH 220
    LETNP
    LOCAL z
    PUSH 100
    LETNP
loop:
    PUSH 100
    FRAME
    JUMP loop
.end

; SPINNER(file, graph, x, y, spin): turns by spin thousandths of a degree a
; frame, at size 150.
.proc SPINNER
    .param INT pfile
    .param INT pgraph
    .param INT px
    .param INT py
    .param INT pspin
    LOCAL file
    GET_PRIVATE pfile
    LETNP
    LOCAL graph
    GET_PRIVATE pgraph
    LETNP
    LOCAL x
    GET_PRIVATE px
    LETNP
    LOCAL y
    GET_PRIVATE py
    LETNP
    LOCAL size
    PUSH 150
    LETNP
loop:
    PUSH 100
    FRAME
    LOCAL angle             ; angle = (angle + spin) mod 360000
    GET_LOCAL angle
    GET_PRIVATE pspin
    ADD
    PUSH 360000
    MOD
    LETNP
    JUMP loop
.end

; FLYER(file, graph, x, y, dx): mirrored, moves by dx a frame and comes
; back in from the right.
.proc FLYER
    .param INT pfile
    .param INT pgraph
    .param INT px
    .param INT py
    .param INT pdx
    LOCAL file
    GET_PRIVATE pfile
    LETNP
    LOCAL graph
    GET_PRIVATE pgraph
    LETNP
    LOCAL x
    GET_PRIVATE px
    LETNP
    LOCAL y
    GET_PRIVATE py
    LETNP
    LOCAL flags
    PUSH 1
    LETNP
loop:
    PUSH 100
    FRAME
    LOCAL x
    GET_PRIVATE pdx
    VARADD
    POP
    GET_LOCAL x
    PUSH -20
    LT
    JFALSE loop
    LOCAL x
    PUSH 340
    LETNP
    JUMP loop
.end

; PULSE(file, graph, x, y): size swings from 40 to 240 and back, 5 a frame.
.proc PULSE
    .param INT pfile
    .param INT pgraph
    .param INT px
    .param INT py
    .private INT step = 5
    LOCAL file
    GET_PRIVATE pfile
    LETNP
    LOCAL graph
    GET_PRIVATE pgraph
    LETNP
    LOCAL x
    GET_PRIVATE px
    LETNP
    LOCAL y
    GET_PRIVATE py
    LETNP
    LOCAL size
    PUSH 40
    LETNP
loop:
    PUSH 100
    FRAME
    LOCAL size
    GET_PRIVATE step
    VARADD
    POP
    GET_LOCAL size          ; turn at either end
    PUSH 240
    GTE
    GET_LOCAL size
    PUSH 40
    LTE
    OR
    JFALSE loop
    PRIVATE step
    GET_PRIVATE step
    NEG
    LETNP
    JUMP loop
.end

; WOBBLE(file, graph, x, y): size_x swings from 76 to 124 and size_y the
; other way, 2 a frame.
.proc WOBBLE
    .param INT pfile
    .param INT pgraph
    .param INT px
    .param INT py
    .private INT step = 2
    LOCAL file
    GET_PRIVATE pfile
    LETNP
    LOCAL graph
    GET_PRIVATE pgraph
    LETNP
    LOCAL x
    GET_PRIVATE px
    LETNP
    LOCAL y
    GET_PRIVATE py
    LETNP
loop:
    PUSH 100
    FRAME
    LOCAL size_x
    GET_PRIVATE step
    VARADD
    POP
    LOCAL size_y
    PUSH 200
    GET_LOCAL size_x
    SUB
    LETNP
    GET_LOCAL size_x
    PUSH 124
    GTE
    GET_LOCAL size_x
    PUSH 76
    LTE
    OR
    JFALSE loop
    PRIVATE step
    GET_PRIVATE step
    NEG
    LETNP
    JUMP loop
.end

; STILL(file, graph, x, y): stands where it is put.
.proc STILL
    .param INT pfile
    .param INT pgraph
    .param INT px
    .param INT py
    LOCAL file
    GET_PRIVATE pfile
    LETNP
    LOCAL graph
    GET_PRIVATE pgraph
    LETNP
    LOCAL x
    GET_PRIVATE px
    LETNP
    LOCAL y
    GET_PRIVATE py
    LETNP
loop:
    PUSH 100
    FRAME
    JUMP loop
.end

; GLIDE(file, graph, x, y, dx, alpha, flags): in front of everything,
; moves by dx a frame and wraps from one side of the screen to the other.
.proc GLIDE
    .param INT pfile
    .param INT pgraph
    .param INT px
    .param INT py
    .param INT pdx
    .param INT palpha
    .param INT pflags
    LOCAL file
    GET_PRIVATE pfile
    LETNP
    LOCAL graph
    GET_PRIVATE pgraph
    LETNP
    LOCAL x
    GET_PRIVATE px
    LETNP
    LOCAL y
    GET_PRIVATE py
    LETNP
    LOCAL alpha
    GET_PRIVATE palpha
    LETNP
    LOCAL flags
    GET_PRIVATE pflags
    LETNP
    LOCAL z
    PUSH -10
    LETNP
loop:
    PUSH 100
    FRAME
    LOCAL x
    GET_PRIVATE pdx
    VARADD
    POP
    GET_LOCAL x
    PUSH 350
    GT
    JFALSE not_right
    LOCAL x
    PUSH -30
    LETNP
not_right:
    GET_LOCAL x
    PUSH -30
    LT
    JFALSE loop
    LOCAL x
    PUSH 350
    LETNP
    JUMP loop
.end

; BOUNCE(file, graph, x, y, dx, dy, flags): moves by dx, dy a frame inside
; 12..308 x 12..188, turning back at the edges with a click.
.proc BOUNCE
    .param INT pfile
    .param INT pgraph
    .param INT px
    .param INT py
    .param INT pdx
    .param INT pdy
    .param INT pflags
    .private INT hit
    LOCAL file
    GET_PRIVATE pfile
    LETNP
    LOCAL graph
    GET_PRIVATE pgraph
    LETNP
    LOCAL x
    GET_PRIVATE px
    LETNP
    LOCAL y
    GET_PRIVATE py
    LETNP
    LOCAL flags
    GET_PRIVATE pflags
    LETNP
    LOCAL z
    PUSH -5
    LETNP
loop:
    PUSH 100
    FRAME
    PRIVATE hit
    PUSH 0
    LETNP
    LOCAL x
    GET_PRIVATE pdx
    VARADD
    POP
    LOCAL y
    GET_PRIVATE pdy
    VARADD
    POP
    GET_LOCAL x             ; left or right wall
    PUSH 12
    LTE
    GET_PRIVATE pdx
    PUSH 0
    LT
    AND
    GET_LOCAL x
    PUSH 308
    GTE
    GET_PRIVATE pdx
    PUSH 0
    GT
    AND
    OR
    JFALSE no_x
    PRIVATE pdx
    GET_PRIVATE pdx
    NEG
    LETNP
    PRIVATE hit
    PUSH 1
    LETNP
no_x:
    GET_LOCAL y             ; top or bottom
    PUSH 12
    LTE
    GET_PRIVATE pdy
    PUSH 0
    LT
    AND
    GET_LOCAL y
    PUSH 188
    GTE
    GET_PRIVATE pdy
    PUSH 0
    GT
    AND
    OR
    JFALSE no_y
    PRIVATE pdy
    GET_PRIVATE pdy
    NEG
    LETNP
    PRIVATE hit
    PUSH 1
    LETNP
no_y:
    GET_PRIVATE hit
    JFALSE loop
    GET_GLOBAL blip
    PUSH 0
    SYSPROC PLAY_WAV "II"
    JUMP loop
.end
