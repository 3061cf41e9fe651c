; The input modules: their imports, the script globals they keep, a few key
; scan codes and their functions. Include it after prelude.qasm.
;
; shift_status: modifier bits (1 right shift, 2 left shift, 4 control, 8 alt,
; 16 right control, 32 left control, 64 right alt, 128 left alt, 256 num
; lock, 512 caps lock, 1024 either shift); ascii and scan_code: the key of
; this frame, 0 when none. mouse: the pointer's position, render depth and
; graph (graph 0 hides it), its buttons (1 while held) and the wheel clicks
; of this frame.

.import "libsdlhandler"
.import "libkey"
.import "libmouse"
.import "libjoy"
.import "mod_key"
.import "mod_joy"

.global INT shift_status
.global INT ascii
.global INT scan_code

.struct MOUSE_STATE
    INT x
    INT y
    INT z
    INT file
    INT graph
    INT angle
    INT size
    INT flags
    INT region
    INT left
    INT middle
    INT right
    INT wheelup
    INT wheeldown
.end
.global MOUSE_STATE mouse = 0, 0, -512, 0, 0, 0, 100

; Scan codes for KEY and scan_code.
.const _ESC 1
.const _ENTER 28
.const _CONTROL 29
.const _A 30
.const _L_SHIFT 42
.const _R_SHIFT 54
.const _ALT 56
.const _SPACE 57
.const _UP 72
.const _LEFT 75
.const _RIGHT 77
.const _DOWN 80

.sysfunc KEY 1 "I"                     ; scan code: 1 while held

; Joysticks: a function without a joystick index uses the one JOY_SELECT
; chose. Hat bits: 1 up, 2 right, 4 down, 8 left.
.sysfunc JOY_NUMBER 1 ""
.sysfunc JOY_NAME 16 "I"
.sysfunc JOY_SELECT 1 "I"
.sysfunc JOY_NUMBUTTONS 1 ""
.sysfunc JOY_NUMBUTTONS 1 "I"
.sysfunc JOY_NUMAXES 1 ""
.sysfunc JOY_NUMAXES 1 "I"
.sysfunc JOY_NUMHATS 1 ""
.sysfunc JOY_NUMHATS 1 "I"
.sysfunc JOY_NUMBALLS 1 ""
.sysfunc JOY_NUMBALLS 1 "I"
.sysfunc JOY_GETBUTTON 1 "I"           ; button
.sysfunc JOY_GETBUTTON 1 "II"          ; joystick, button
.sysfunc JOY_GETAXIS 1 "I"             ; axis: -32768..32767
.sysfunc JOY_GETAXIS 1 "II"
.sysfunc JOY_GETHAT 1 "I"              ; hat
.sysfunc JOY_GETHAT 1 "II"
.sysfunc JOY_GETBALL 1 "IPP"           ; ball, &dx, &dy: 0, or -1 without it
.sysfunc JOY_GETBALL 1 "IIPP"
.sysfunc JOY_GETACCEL 1 "PPP"          ; always -1
.sysfunc JOY_GETACCEL 1 "IPPP"
