; Scroll: a ship that the arrow keys move (it drifts right by itself) over a
; scroll plane on the top 320 x 160 of the screen: a checkered background
; tiled behind a foreground of pillars that moves twice as fast (ratio
; 200), the plane following the ship as its camera. Below it, in a second
; region, a mode 7 floor turns under a camera that spins on the spot.
; Red rocks lie in the plane: the ship that touches one flashes white, a
; blip sounds and "collision" is said. A magenta enemy follows the ship by
; PATH_FIND over a map of 16 x 16 cells in which the rocks are walls.
.include "prelude.qasm"
.include "prelude_render.qasm"
.include "prelude_input.qasm"
.include "prelude_scroll.qasm"
.include "prelude_sound.qasm"
.import "libsdlhandler"
.import "mod_map"
.import "mod_draw"
.import "mod_say"
.import "mod_grproc"
.import "mod_path"

.binfile "blip.wav" "assets/blip.wav"

.struct GRPROC_RESERVED
    INT type_scan
    INT id_scan
    INT context
.end
.local GRPROC_RESERVED _mod_grproc_reserved

.sysfunc MAP_NEW 1 "III"
.sysfunc MAP_CLEAR 1 "III"
.sysfunc DRAWING_MAP 1 "II"
.sysfunc DRAWING_COLOR 1 "I"
.sysfunc DRAW_BOX 1 "IIII"
.sysfunc MAP_PUT_PIXEL 1 "IIIII"
.sysfunc SAY 0 "S"
.sysfunc COLLISION 1 "I"
.sysfunc PATH_FIND 1 "IIIIIII"
.sysfunc PATH_GETXY 1 "PP"

.const DARK 0x2104
.const LIGHT 0x4A69
.const PILLAR 0xC618
.const SHIP_COLOR 0xFFE0
.const FLOOR_A 0x0410
.const FLOOR_B 0x8010
.const ROCK_COLOR 0xF800
.const ENEMY_COLOR 0xF81F
.const FLASH_COLOR 0xFFFF
.const CELL 16              ; path map cell, in scroll pixels
.const COOL_FRAMES 20       ; frames before the next collision counts

.global INT tile
.global INT pillars
.global INT floor
.global INT rock            ; graphs
.global INT enemy
.global INT flash
.global INT pathmap         ; 64 x 10 cells, 8-bit: 1 where a rock lies
.global INT blip
.global INT ship_x          ; where the ship is, for the enemy
.global INT ship_y

; SQUARE(colour): a new 16 x 16 graph of one colour.
.proc SQUARE
    .param INT c
    .private INT g
    PRIVATE g
    PUSH 16
    PUSH 16
    PUSH 16
    SYSCALL MAP_NEW
    LETNP
    PUSH 0
    GET_PRIVATE g
    GET_PRIVATE c
    SYSPROC MAP_CLEAR
    GET_PRIVATE g
    RETURN
.end

; ROCK(cx, cy): an obstacle filling path cell cx, cy, a wall on the map.
.proc ROCK
    .param INT cx
    .param INT cy
    LOCAL ctype
    PUSH 1
    LETNP
    LOCAL graph
    GET_GLOBAL rock
    LETNP
    LOCAL x
    GET_PRIVATE cx
    PUSH CELL
    MUL
    PUSH 8
    ADD
    LETNP
    LOCAL y
    GET_PRIVATE cy
    PUSH CELL
    MUL
    PUSH 8
    ADD
    LETNP
    PUSH 0
    GET_GLOBAL pathmap
    GET_PRIVATE cx
    GET_PRIVATE cy
    PUSH 1
    SYSPROC MAP_PUT_PIXEL
loop:
    PUSH 100
    FRAME
    JUMP loop
.end

; ENEMY: each frame a path from its cell to the ship's, and 2 pixels
; toward the middle of the path's next cell.
.proc ENEMY
    .private INT cx
    .private INT cy
    .private INT tx
    .private INT ty
    LOCAL ctype
    PUSH 1
    LETNP
    LOCAL graph
    GET_GLOBAL enemy
    LETNP
    LOCAL x
    PUSH 136
    LETNP
    LOCAL y
    PUSH 8
    LETNP
loop:
    PUSH 0
    GET_GLOBAL pathmap
    GET_LOCAL x
    PUSH CELL
    DIV
    GET_LOCAL y
    PUSH CELL
    DIV
    GET_GLOBAL ship_x
    PUSH CELL
    DIV
    GET_GLOBAL ship_y
    PUSH CELL
    DIV
    PUSH 0
    SYSCALL PATH_FIND
    JFALSE wait             ; the ship off the map: stay
    PRIVATE cx              ; the start cell, then the next one if any
    PRIVATE cy
    SYSCALL PATH_GETXY
    POP
    PRIVATE cx
    PRIVATE cy
    SYSCALL PATH_GETXY
    POP
    PRIVATE tx
    GET_PRIVATE cx
    PUSH CELL
    MUL
    PUSH 8
    ADD
    LETNP
    PRIVATE ty
    GET_PRIVATE cy
    PUSH CELL
    MUL
    PUSH 8
    ADD
    LETNP
    GET_LOCAL x
    GET_PRIVATE tx
    LT
    JFALSE not_right
    LOCAL x
    GET_LOCAL x
    PUSH 2
    ADD
    LETNP
not_right:
    GET_LOCAL x
    GET_PRIVATE tx
    GT
    JFALSE not_left
    LOCAL x
    GET_LOCAL x
    PUSH 2
    SUB
    LETNP
not_left:
    GET_LOCAL y
    GET_PRIVATE ty
    LT
    JFALSE not_down
    LOCAL y
    GET_LOCAL y
    PUSH 2
    ADD
    LETNP
not_down:
    GET_LOCAL y
    GET_PRIVATE ty
    GT
    JFALSE wait
    LOCAL y
    GET_LOCAL y
    PUSH 2
    SUB
    LETNP
wait:
    PUSH 100
    FRAME
    JUMP loop
.end

; BOX(graph, colour, x1, y1, x2, y2): a filled box drawn into a graph.
.proc BOX
    .param INT g
    .param INT c
    .param INT x1
    .param INT y1
    .param INT x2
    .param INT y2
    PUSH 0
    GET_PRIVATE g
    SYSPROC DRAWING_MAP
    GET_PRIVATE c
    SYSPROC DRAWING_COLOR
    GET_PRIVATE x1
    GET_PRIVATE y1
    GET_PRIVATE x2
    GET_PRIVATE y2
    SYSPROC DRAW_BOX
    END
.end

; SHIP(graph): the player, in scroll coordinates.
.proc SHIP
    .param INT g
    .private INT cooldown
    LOCAL ctype
    PUSH 1
    LETNP
    LOCAL graph
    GET_PRIVATE g
    LETNP
    LOCAL x
    PUSH 160
    LETNP
    LOCAL y
    PUSH 80
    LETNP
loop:
    LOCAL x                 ; a drift to the right, and the arrow keys
    GET_LOCAL x
    PUSH 1
    ADD
    LETNP
    PUSH _RIGHT
    SYSCALL KEY
    JFALSE no_right
    LOCAL x
    GET_LOCAL x
    PUSH 3
    ADD
    LETNP
no_right:
    PUSH _LEFT
    SYSCALL KEY
    JFALSE no_left
    LOCAL x
    GET_LOCAL x
    PUSH 4
    SUB
    LETNP
no_left:
    PUSH _DOWN
    SYSCALL KEY
    JFALSE no_down
    LOCAL y
    GET_LOCAL y
    PUSH 3
    ADD
    LETNP
no_down:
    PUSH _UP
    SYSCALL KEY
    JFALSE no_up
    LOCAL y
    GET_LOCAL y
    PUSH 3
    SUB
    LETNP
no_up:
    GLOBAL ship_x
    GET_LOCAL x
    LETNP
    GLOBAL ship_y
    GET_LOCAL y
    LETNP
    GET_PRIVATE cooldown    ; a rock touched: flash, blip, say so
    JTRUE cooling
    TYPE ROCK
    SYSCALL COLLISION
    JFALSE shown
    PRIVATE cooldown
    PUSH COOL_FRAMES
    LETNP
    LOCAL graph
    GET_GLOBAL flash
    LETNP
    GET_GLOBAL blip
    PUSH 0
    SYSPROC PLAY_WAV "II"
    PUSH "collision"
    SYSPROC SAY
    JUMP shown
cooling:
    PRIVATE cooldown
    GET_PRIVATE cooldown
    PUSH 1
    SUB
    LETNP
    GET_PRIVATE cooldown
    PUSH 12                 ; white for the first 8 frames
    GT
    JTRUE shown
    LOCAL graph
    GET_PRIVATE g
    LETNP
shown:
    PUSH 100
    FRAME
    JUMP loop
.end

; DRIVER: the mode 7 camera, turning on the floor's middle.
.proc DRIVER
    LOCAL x
    PUSH 128
    LETNP
    LOCAL y
    PUSH 128
    LETNP
loop:
    LOCAL angle
    GET_LOCAL angle
    PUSH 1500
    ADD
    LETNP
    PUSH 100
    FRAME
    JUMP loop
.end

.proc MAIN
    .private INT ship
    .private INT i
    PUSH 320
    PUSH 240
    SYSPROC SET_MODE "II"
    PUSH 60
    PUSH 0
    SYSPROC SET_FPS

    GLOBAL tile             ; 64 x 64 checkers
    PUSH 64
    PUSH 64
    PUSH 16
    SYSCALL MAP_NEW
    LETNP
    PUSH 0
    GET_GLOBAL tile
    PUSH DARK
    SYSPROC MAP_CLEAR
    GET_GLOBAL tile
    PUSH LIGHT
    PUSH 0
    PUSH 0
    PUSH 31
    PUSH 31
    CALL BOX
    GET_GLOBAL tile
    PUSH LIGHT
    PUSH 32
    PUSH 32
    PUSH 63
    PUSH 63
    CALL BOX

    GLOBAL pillars          ; 160 x 160, transparent but for two pillars
    PUSH 160
    PUSH 160
    PUSH 16
    SYSCALL MAP_NEW
    LETNP
    GET_GLOBAL pillars
    PUSH PILLAR
    PUSH 20
    PUSH 60
    PUSH 44
    PUSH 159
    CALL BOX
    GET_GLOBAL pillars
    PUSH PILLAR
    PUSH 100
    PUSH 100
    PUSH 116
    PUSH 159
    CALL BOX

    GLOBAL floor            ; 256 x 256: a big checkerboard of 32 x 32
    PUSH 256
    PUSH 256
    PUSH 16
    SYSCALL MAP_NEW
    LETNP
    PUSH 0
    GET_GLOBAL floor
    PUSH FLOOR_A
    SYSPROC MAP_CLEAR
    PRIVATE i
    PUSH 0
    LETNP
squares:
    GET_GLOBAL floor        ; square i: column i % 8, row i / 8 * 2 + column % 2
    PUSH FLOOR_B
    GET_PRIVATE i
    PUSH 8
    MOD
    PUSH 32
    MUL
    GET_PRIVATE i
    PUSH 8
    DIV
    PUSH 2
    MUL
    GET_PRIVATE i
    PUSH 1
    BAND
    ADD
    PUSH 32
    MUL
    GET_PRIVATE i
    PUSH 8
    MOD
    PUSH 32
    MUL
    PUSH 31
    ADD
    GET_PRIVATE i
    PUSH 8
    DIV
    PUSH 2
    MUL
    GET_PRIVATE i
    PUSH 1
    BAND
    ADD
    PUSH 32
    MUL
    PUSH 31
    ADD
    CALL BOX
    PRIVATE i
    INC 1
    POP
    GET_PRIVATE i
    PUSH 32
    LT
    JTRUE squares

    PUSH 1                  ; the plane above, the floor below
    PUSH 0
    PUSH 0
    PUSH 320
    PUSH 160
    SYSPROC REGION_DEFINE
    PUSH 2
    PUSH 0
    PUSH 160
    PUSH 320
    PUSH 80
    SYSPROC REGION_DEFINE

    PUSH 0                  ; everything wraps
    PUSH 0
    GET_GLOBAL pillars
    GET_GLOBAL tile
    PUSH 1
    PUSH 15
    SYSPROC SCROLL_START "IIIIII"
    GLOBAL scroll[0].ratio
    PUSH 200
    LETNP
    GLOBAL scroll[0].speed
    PUSH 6
    LETNP

    GLOBAL blip
    PUSH "blip.wav"
    SYSCALL LOAD_WAV "S"
    LETNP
    GLOBAL pathmap
    PUSH 64
    PUSH 10
    PUSH 8
    SYSCALL MAP_NEW
    LETNP
    GLOBAL rock
    PUSH ROCK_COLOR
    CALL SQUARE
    LETNP
    GLOBAL enemy
    PUSH ENEMY_COLOR
    CALL SQUARE
    LETNP
    GLOBAL flash
    PUSH FLASH_COLOR
    CALL SQUARE
    LETNP
    PUSH 15                 ; rocks along the way, in path cells
    PUSH 8
    PROCESS ROCK
    PUSH 22
    PUSH 2
    PROCESS ROCK
    PUSH 30
    PUSH 6
    PROCESS ROCK
    PUSH 31
    PUSH 6
    PROCESS ROCK
    PUSH 38
    PUSH 3
    PROCESS ROCK
    PUSH 46
    PUSH 8
    PROCESS ROCK
    PROCESS ENEMY

    PRIVATE ship
    PUSH SHIP_COLOR
    CALL SQUARE
    LETNP
    GLOBAL scroll[0].camera
    GET_PRIVATE ship
    CALL SHIP
    LETNP

    PUSH 0                  ; the checkers repeat beyond the floor
    PUSH 0
    GET_GLOBAL floor
    GET_GLOBAL tile
    PUSH 2
    PUSH 0
    SYSPROC MODE7_START "IIIIII"
    GLOBAL m7[0].camera
    CALL DRIVER
    LETNP
    GLOBAL m7[0].height
    PUSH 24
    LETNP
    END
.end
