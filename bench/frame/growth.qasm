; Games that grow: COUNT worker processes run frame after frame until the
; bench ends the game. KIND 0: each only does FRAME. KIND 1: each shows a
; 2 x 2 graph and changes its own z every frame. KIND 2: each shows a 2 x 2
; graph on its own spot (nothing overlaps) and the first TESTERS of them test
; COLLISION of their own type once a frame. KIND 3: the workers only do FRAME
; and MAIN walks them all with GET_ID PASSES times a frame. KIND 4: the same,
; and MAIN signals their type (wake up) PASSES times a frame. KIND 5: each worker tries CLONE
; once a frame, the clone ends at once (refused while every id is taken).
; KIND 6: as KIND 4, but each pass signals sleep, then wake up.
.include "prelude.qasm"
.include "prelude_render.qasm"
.include "prelude_proc.qasm"
.import "mod_map"
.import "mod_grproc"
.struct GRPROC_RESERVED
    INT type_scan
    INT id_scan
    INT context
.end
.local GRPROC_RESERVED _mod_grproc_reserved
.sysfunc MAP_NEW 1 "III"
.sysfunc MAP_CLEAR 1 "III"
.sysfunc COLLISION 1 "I"

.global INT count
.global INT kind
.global INT testers
.global INT dot
.global INT hits
.global INT steps
.global INT passes

; MAIN comes first: a process type is its procedure's index, and type 0
; would mean every process.
.proc MAIN
    .private INT i
    .private INT p
    PUSH 640
    PUSH 480
    SYSCALL SET_MODE "II"
    POP
    PUSH 0
    PUSH 0
    SYSCALL SET_FPS
    POP
    GLOBAL dot
    PUSH 2
    PUSH 2
    PUSH 16
    SYSCALL MAP_NEW
    LETNP
    PUSH 0
    GET_GLOBAL dot
    PUSH 0xFFFF
    SYSCALL MAP_CLEAR
    POP
    PUSH 100                ; the bench fills in count, kind and testers
    FRAME
spawn:
    GET_PRIVATE i
    GET_GLOBAL count
    LT
    JFALSE spawned
    GET_PRIVATE i
    PROCESS WORKER
    PRIVATE i
    GET_PRIVATE i
    PUSH 1
    ADD
    LETNP
    JUMP spawn
spawned:
    PRIVATE p
    PUSH 0
    LETNP
pass:
    GET_PRIVATE p
    GET_GLOBAL passes
    LT
    JFALSE main_frame
    PRIVATE p
    GET_PRIVATE p
    PUSH 1
    ADD
    LETNP
    GET_GLOBAL kind
    PUSH 3
    EQ
    JTRUE scan
    GET_GLOBAL kind
    PUSH 6
    EQ
    JFALSE wake
    TYPE WORKER
    PUSH S_SLEEP
    SYSCALL SIGNAL "II"
    POP
    JUMP wake_all
wake:
    GET_GLOBAL kind
    PUSH 4
    EQ
    JFALSE main_frame
wake_all:
    TYPE WORKER
    PUSH S_WAKEUP
    SYSCALL SIGNAL "II"
    POP
    JUMP pass
scan:
    TYPE WORKER
    SYSCALL GET_ID
    JFALSE pass
    GLOBAL steps
    GET_GLOBAL steps
    PUSH 1
    ADD
    LETNP
    JUMP scan
main_frame:
    PUSH 100
    FRAME
    JUMP spawned
.end

.proc WORKER
    .param INT n
    .private INT k
    GET_GLOBAL kind
    JFALSE idle
    GET_GLOBAL kind
    PUSH 3
    EQ
    JTRUE idle
    GET_GLOBAL kind
    PUSH 4
    EQ
    JTRUE idle
    GET_GLOBAL kind
    PUSH 6
    EQ
    JTRUE idle
    GET_GLOBAL kind
    PUSH 5
    EQ
    JTRUE clone_first
    LOCAL graph
    GET_GLOBAL dot
    LETNP
    ; x = 2 * (n % 320), y = 2 * (n / 320) % 480: own spots up to 76800
    LOCAL x
    GET_PRIVATE n
    PUSH 320
    MOD
    PUSH 2
    MUL
    LETNP
    LOCAL y
    GET_PRIVATE n
    PUSH 320
    DIV
    PUSH 2
    MUL
    PUSH 480
    MOD
    LETNP
    GET_GLOBAL kind
    PUSH 1
    EQ
    JFALSE collide
own_z:
    ; z = 4 n + (k + n) % 8: containers shared by neighbours, made and emptied
    LOCAL z
    GET_PRIVATE n
    PUSH 4
    MUL
    GET_PRIVATE k
    GET_PRIVATE n
    ADD
    PUSH 8
    MOD
    ADD
    LETNP
    PRIVATE k
    GET_PRIVATE k
    PUSH 1
    ADD
    LETNP
    PUSH 100
    FRAME
    JUMP own_z
collide:
    GET_PRIVATE n
    GET_GLOBAL testers
    LT
    JFALSE idle
collide_loop:
    GLOBAL hits
    GET_GLOBAL hits
    TYPE WORKER
    SYSCALL COLLISION
    ADD
    LETNP
    PUSH 100
    FRAME
    JUMP collide_loop
idle:
    PUSH 100
    FRAME
    JUMP idle
clone_first:
    ; not while MAIN still makes workers
    PUSH 100
    FRAME
clone_loop:
    CLONE clone_parent
    END
clone_parent:
    PUSH 100
    FRAME
    JUMP clone_loop
.end
