; Scroll: a ship that the arrow keys move (it drifts right by itself) over a
; scroll plane on the top 320 x 160 of the screen: a checkered background
; tiled behind a foreground of pillars that moves twice as fast (ratio
; 200), the plane following the ship as its camera. Below it, in a second
; region, a mode 7 floor turns under a camera that spins on the spot.
.include "prelude.qasm"
.include "prelude_render.qasm"
.include "prelude_input.qasm"
.include "prelude_scroll.qasm"
.import "mod_map"
.import "mod_draw"

.sysfunc MAP_NEW 1 "III"
.sysfunc MAP_CLEAR 1 "III"
.sysfunc DRAWING_MAP 1 "II"
.sysfunc DRAWING_COLOR 1 "I"
.sysfunc DRAW_BOX 1 "IIII"

.const DARK 0x2104
.const LIGHT 0x4A69
.const PILLAR 0xC618
.const SHIP_COLOR 0xFFE0
.const FLOOR_A 0x0410
.const FLOOR_B 0x8010

.global INT tile
.global INT pillars
.global INT floor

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

    PRIVATE ship
    PUSH 16
    PUSH 16
    PUSH 16
    SYSCALL MAP_NEW
    LETNP
    PUSH 0
    GET_PRIVATE ship
    PUSH SHIP_COLOR
    SYSPROC MAP_CLEAR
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
