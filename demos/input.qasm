; Input: a ship that the arrow keys, the d-pad or the left stick of pad 0
; move (twice as fast with a Shift key held), and a mouse pointer. A left
; click brings the ship to the pointer, the wheel turns it, Return or Start
; puts the pointer on the ship. Every new key says its scan code. Escape or
; Select ends the ship's process, and with it the game.
.include "prelude.qasm"
.include "prelude_render.qasm"
.include "prelude_input.qasm"
.import "mod_map"
.import "mod_say"

.sysfunc SAY 0 "S"
.sysfunc MAP_NEW 1 "III"
.sysfunc MAP_CLEAR 1 "III"

.const STICK_DEAD 8000      ; stick positions beyond this move the ship
.const STICK_DEAD_NEG -8000
.const PAD_SELECT 6         ; the game's button numbers of the pad
.const PAD_START 7
.const HAT_UP 1
.const HAT_RIGHT 2
.const HAT_DOWN 4
.const HAT_LEFT 8

; SHIP(graph): the player.
.proc SHIP
    .param INT g
    .private INT speed
    .private INT last_key
    LOCAL graph
    GET_PRIVATE g
    LETNP
    LOCAL x
    PUSH 160
    LETNP
    LOCAL y
    PUSH 100
    LETNP
    PUSH 0
    SYSPROC JOY_SELECT
loop:
    PRIVATE speed           ; 2 pixels a frame, 4 with a Shift key
    PUSH 2
    LETNP
    GET_GLOBAL shift_status
    PUSH 1024
    BAND
    JFALSE slow
    PRIVATE speed
    PUSH 4
    LETNP
slow:
    PUSH _RIGHT             ; right: key, d-pad or stick
    SYSCALL KEY
    PUSH 0
    SYSCALL JOY_GETHAT "I"
    PUSH HAT_RIGHT
    BAND
    OR
    PUSH 0
    SYSCALL JOY_GETAXIS "I"
    PUSH STICK_DEAD
    GT
    OR
    JFALSE no_right
    LOCAL x
    GET_LOCAL x
    GET_PRIVATE speed
    ADD
    LETNP
no_right:
    PUSH _LEFT
    SYSCALL KEY
    PUSH 0
    SYSCALL JOY_GETHAT "I"
    PUSH HAT_LEFT
    BAND
    OR
    PUSH 0
    SYSCALL JOY_GETAXIS "I"
    PUSH STICK_DEAD_NEG
    LT
    OR
    JFALSE no_left
    LOCAL x
    GET_LOCAL x
    GET_PRIVATE speed
    SUB
    LETNP
no_left:
    PUSH _DOWN
    SYSCALL KEY
    PUSH 0
    SYSCALL JOY_GETHAT "I"
    PUSH HAT_DOWN
    BAND
    OR
    PUSH 1
    SYSCALL JOY_GETAXIS "I"
    PUSH STICK_DEAD
    GT
    OR
    JFALSE no_down
    LOCAL y
    GET_LOCAL y
    GET_PRIVATE speed
    ADD
    LETNP
no_down:
    PUSH _UP
    SYSCALL KEY
    PUSH 0
    SYSCALL JOY_GETHAT "I"
    PUSH HAT_UP
    BAND
    OR
    PUSH 1
    SYSCALL JOY_GETAXIS "I"
    PUSH STICK_DEAD_NEG
    LT
    OR
    JFALSE no_up
    LOCAL y
    GET_LOCAL y
    GET_PRIVATE speed
    SUB
    LETNP
no_up:
    GET_GLOBAL mouse.left   ; a click: the ship goes to the pointer
    JFALSE no_click
    LOCAL x
    GET_GLOBAL mouse.x
    LETNP
    LOCAL y
    GET_GLOBAL mouse.y
    LETNP
no_click:
    LOCAL angle             ; the wheel turns the ship by 15 degrees a click
    GET_LOCAL angle
    GET_GLOBAL mouse.wheelup
    GET_GLOBAL mouse.wheeldown
    SUB
    PUSH 15000
    MUL
    ADD
    LETNP
    PUSH _ENTER             ; Return or Start: the pointer to the ship
    SYSCALL KEY
    PUSH PAD_START
    SYSCALL JOY_GETBUTTON "I"
    OR
    JFALSE no_warp
    GLOBAL mouse.x
    GET_LOCAL x
    LETNP
    GLOBAL mouse.y
    GET_LOCAL y
    LETNP
no_warp:
    GET_GLOBAL scan_code    ; a new key: its scan code
    JFALSE no_key
    GET_GLOBAL scan_code
    GET_PRIVATE last_key
    EQ
    JFALSE new_key
    JUMP key_done
new_key:
    STRING PUSH "key "
    GET_GLOBAL scan_code
    INT2STR 0
    STRING ADD
    SYSPROC SAY
key_done:
no_key:
    PRIVATE last_key
    GET_GLOBAL scan_code
    LETNP
    PUSH _ESC               ; Escape or Select: the end
    SYSCALL KEY
    PUSH PAD_SELECT
    SYSCALL JOY_GETBUTTON "I"
    OR
    JFALSE go_on
    STRING PUSH "Goodbye"
    SYSPROC SAY
    END
go_on:
    PUSH 100
    FRAME
    JUMP loop
.end

.proc MAIN
    .private INT ship
    PUSH 320
    PUSH 200
    SYSPROC SET_MODE "II"
    PUSH 60
    PUSH 0
    SYSPROC SET_FPS
    PUSH 0                  ; a dark blue background
    PUSH 0
    PUSH 0x0008
    SYSPROC MAP_CLEAR
    PRIVATE ship            ; the ship: 16 x 12, orange
    PUSH 16
    PUSH 12
    PUSH 16
    SYSCALL MAP_NEW
    LETNP
    PUSH 0
    GET_PRIVATE ship
    PUSH 0xFC00
    SYSPROC MAP_CLEAR
    GLOBAL mouse.graph      ; the pointer: 5 x 5, white
    PUSH 5
    PUSH 5
    PUSH 16
    SYSCALL MAP_NEW
    LETNP
    PUSH 0
    GET_GLOBAL mouse.graph
    PUSH 0xFFFF
    SYSPROC MAP_CLEAR
    STRING PUSH "Joysticks: "
    SYSCALL JOY_NUMBER
    INT2STR 0
    STRING ADD
    SYSPROC SAY
    GET_PRIVATE ship
    PROCESS SHIP
    END
.end
