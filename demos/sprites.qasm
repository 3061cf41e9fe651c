; Sprites: graphs from a graphic library (sprites.fpg, 8-bit with its own
; palette) and a PNG image (gem.png, RGBA) on a 320 x 240 screen. A ship
; spins, another flies past mirrored, a star pulses in size, a gem stretches,
; three balls bounce (one drawn additive) and click at every wall, two
; translucent ghosts (alpha 128 and the 50 % flag) glide over a block and a
; gem. One ball is a copy tinted red through a blend table, and a grey-scaled
; copy of the gem stands on the left. The floor line, a box and a circle
; rolling along the floor are drawing objects; a title and a frame counter
; are written in the system font. A click sounds at the start, the song
; (song.wav, looped) from frame 45 on. From frame 480 the palette fades to
; a dim blue and back. After ten seconds MAIN kills every other process
; with one signal and ends, and with them the game.
;
; The files are packed into the program; demos/assets/ holds them and
; tools/mkdemo makes them again.
.include "prelude.qasm"
.include "prelude_render.qasm"
.include "prelude_sound.qasm"
.include "prelude_proc.qasm"
.include "prelude_text.qasm"
.import "libsdlhandler"
.import "libwm"
.import "mod_map"
.import "mod_draw"
.import "mod_blendop"
.import "mod_effects"

.binfile "sprites.fpg" "assets/sprites.fpg"
.binfile "gem.png" "assets/gem.png"
.binfile "blip.wav" "assets/blip.wav"
.binfile "song.wav" "assets/song.wav"

.sysfunc MAP_NEW 1 "III"
.sysfunc MAP_CLEAR 1 "III"
.sysfunc LOAD_FPG 1 "S"
.sysfunc LOAD_PNG 1 "S"
.sysfunc MAP_CLONE 1 "II"           ; library, code: code of the copy
.sysfunc FADE 1 "IIII"              ; red, green, blue (percent), speed
.sysfunc FADE_ON 1 ""
.sysfunc BLENDOP_NEW 1 ""
.sysfunc BLENDOP_TINT 1 "IFIII"     ; table, amount, red, green, blue
.sysfunc BLENDOP_ASSIGN 1 "III"     ; library, code, table
.sysfunc GRAYSCALE 1 "IIB"          ; library, code, method
.sysfunc DRAWING_COLOR 1 "I"
.sysfunc DRAWING_Z 1 "I"
.sysfunc DRAW_LINE 1 "IIII"
.sysfunc DRAW_BOX 1 "IIII"
.sysfunc DRAW_CIRCLE 1 "III"        ; x, y, radius
.sysfunc MOVE_DRAW 1 "III"          ; handle, x, y

.const LIFETIME 600         ; frames: ten seconds at 60 a second
.const SONG_START 45
.const BACKDROP 0x10C8      ; RGB565 of 16, 24, 64
.const FLOOR_COLOR 0x310C   ; RGB565 of 48, 32, 96
.const SHIP 1               ; codes in sprites.fpg
.const BALL 2
.const STAR 3
.const BLOCK 4
.const GHOST 5
.const FADE_START 480
.const FADE_BACK 540
.const LINE_COLOR 0xBDF7    ; RGB565 of 184, 188, 184
.const BOX_COLOR 0xFD20     ; RGB565 of 248, 164, 0
.const RING_COLOR 0x07FF    ; RGB565 of 0, 252, 248

.global INT tick            ; frames since the start, counted by MAIN
.global INT fpg
.global INT gem
.global INT blip
.global INT song
.global INT tinted          ; the tinted ball and the grey gem: system library
.global INT grey
.global INT tint            ; the blend table of the tinted ball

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
    GLOBAL tinted           ; a copy of the ball drawn through a red tint
    GET_GLOBAL fpg
    PUSH BALL
    SYSCALL MAP_CLONE
    LETNP
    GLOBAL tint
    SYSCALL BLENDOP_NEW
    LETNP
    GET_GLOBAL tint
    PUSH 0.6
    PUSH 255
    PUSH 48
    PUSH 32
    SYSPROC BLENDOP_TINT
    PUSH 0
    GET_GLOBAL tinted
    GET_GLOBAL tint
    SYSPROC BLENDOP_ASSIGN
    GLOBAL grey             ; a copy of the gem in grey
    PUSH 0
    GET_GLOBAL gem
    SYSCALL MAP_CLONE
    LETNP
    PUSH 0
    GET_GLOBAL grey
    PUSH 0
    SYSPROC GRAYSCALE
    PUSH 0                  ; the title, and the frame counter on the floor
    PUSH 160
    PUSH 2
    PUSH 1
    PUSH "SPRITES"
    SYSPROC WRITE "IIIIS"
    PUSH 0
    PUSH 272
    PUSH 233
    PUSH 5
    PUSH "frame"
    SYSPROC WRITE "IIIIS"
    PUSH 0
    PUSH 280
    PUSH 233
    PUSH 3
    GLOBAL tick
    SYSPROC WRITE_INT "IIIIP"

    PROCESS FLOOR
    PROCESS DRAWN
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
    PUSH 0                  ; the grey copy of the gem
    GET_GLOBAL grey
    PUSH 40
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
    PUSH 0                  ; the tinted copy
    GET_GLOBAL tinted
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
    GET_GLOBAL tick
    PUSH FADE_START
    EQ
    JFALSE no_fade
    PUSH 30                 ; down to a dim blue, 2 a frame
    PUSH 30
    PUSH 60
    PUSH 2
    SYSPROC FADE
no_fade:
    GET_GLOBAL tick
    PUSH FADE_BACK
    EQ
    JFALSE no_fade_back
    SYSPROC FADE_ON
no_fade_back:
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

; DRAWN: drawing objects on the floor, in front of it and behind the
; graphs: the floor line, a box and a ring that rolls to and fro, 2 a frame.
.proc DRAWN
    .private INT ring
    .private INT rx = 20
    .private INT step = 2
    PUSH 50
    SYSPROC DRAWING_Z
    PUSH LINE_COLOR
    SYSPROC DRAWING_COLOR
    PUSH 0
    PUSH 200
    PUSH 319
    PUSH 200
    SYSPROC DRAW_LINE
    PUSH BOX_COLOR
    SYSPROC DRAWING_COLOR
    PUSH 150
    PUSH 208
    PUSH 170
    PUSH 224
    SYSPROC DRAW_BOX
    PUSH RING_COLOR
    SYSPROC DRAWING_COLOR
    PRIVATE ring
    GET_PRIVATE rx
    PUSH 216
    PUSH 8
    SYSCALL DRAW_CIRCLE
    LETNP
loop:
    PUSH 100
    FRAME
    PRIVATE rx
    GET_PRIVATE step
    VARADD
    POP
    GET_PRIVATE ring
    GET_PRIVATE rx
    PUSH 216
    SYSPROC MOVE_DRAW
    GET_PRIVATE rx          ; turn at either end
    PUSH 300
    GTE
    GET_PRIVATE rx
    PUSH 20
    LTE
    OR
    JFALSE loop
    PRIVATE step
    GET_PRIVATE step
    NEG
    LETNP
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
