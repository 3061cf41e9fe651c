; Scroll planes, mode 7 views and the screen functions: their imports, the
; script variables they bind by name and their functions. Include it after
; prelude.qasm and prelude_render.qasm.

.import "libscroll"
.import "mod_scroll"
.import "mod_screen"
.import "mod_m7"

; One record per scroll plane.
.struct SCROLL_RECORD
    INT x0
    INT y0
    INT x1
    INT y1
    INT z
    INT camera
    INT ratio
    INT speed
    INT region1
    INT region2
    INT flags1
    INT flags2
    INT follow
    INT plane
    INT reserved[6]
.end
; No dead zone, hard limit or plane to follow until the game sets one.
.global SCROLL_RECORD scroll[10] = 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0

; One record per mode 7 view (MODE7_START sets all but the camera).
.struct M7_RECORD
    INT camera
    INT height
    INT distance
    INT extra
    INT focus
    INT z
    INT color
    INT flags
.end
.global M7_RECORD m7[10]

; Mode 7 processes: their height above the floor and their distance to the eye.
.struct M7_RESERVED
    INT distance1
.end
.local INT height
.local M7_RESERVED _m7_reserved

.sysfunc SCROLL_START 1 "IIIIII"    ; plane, file, graph, background graph, region, flags
.sysfunc SCROLL_START 1 "IIIIIIII"  ; the same, destination file and graph
.sysfunc SCROLL_STOP 1 "I"
.sysfunc SCROLL_MOVE 1 "I"

.sysfunc REGION_DEFINE 1 "IIIII"    ; region, x, y, width, height
.sysfunc REGION_OUT 1 "II"          ; process id, region
.sysfunc PUT 1 "IIII"               ; file, graph, x, y
.sysfunc XPUT 1 "IIIIIIII"          ; file, graph, x, y, angle, size, flags, region
.sysfunc SCREEN_PUT 1 "II"
.sysfunc SCREEN_CLEAR 1 ""
.sysfunc SCREEN_GET 1 ""

.sysfunc MODE7_START 1 "IIIIII"     ; view, file, floor graph, outside graph, region, extra value
.sysfunc MODE7_START 1 "IIIIIIII"   ; the same, destination file and graph
.sysfunc MODE7_STOP 1 "I"
