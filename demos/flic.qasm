; Animation: spin.flc (64 x 48, 24 frames at 40 ms, rings moving outwards)
; plays on a 160 x 120 screen twice over: as the current animation in the
; middle, and by handle at half size, turning, in the corner. After the first
; one has shown every frame it starts again; after five seconds both end.
;
; The file is packed into the program; tools/mkdemo makes it.
.include "prelude.qasm"
.include "prelude_render.qasm"
.import "libsdlhandler"
.import "mod_flic"

.binfile "spin.flc" "assets/spin.flc"

.sysfunc START_FLI 1 "SII"
.sysfunc FRAME_FLI 1 ""
.sysfunc RESET_FLI 1 ""
.sysfunc END_FLI 1 ""
.sysfunc FLI_START 1 "SIIIIII"
.sysfunc FLI_ANGLE 1 "II"
.sysfunc FLI_END 1 "I"

.const LIFETIME 300

.proc MAIN
    .private INT tick
    .private INT corner
    PUSH 160
    PUSH 120
    SYSPROC SET_MODE "II"
    PUSH 60
    PUSH 0
    SYSPROC SET_FPS
    PUSH "spin.flc"         ; centred: (160 - 64) / 2, (120 - 48) / 2
    PUSH 48
    PUSH 36
    SYSPROC START_FLI
    PRIVATE corner          ; path, x, y, z, angle, size, flags
    PUSH "spin.flc"
    PUSH 112
    PUSH 4
    PUSH -1
    PUSH 0
    PUSH 50
    PUSH 0
    SYSCALL FLI_START
    LETNP
loop:
    GET_PRIVATE tick
    PUSH LIFETIME
    LT
    JFALSE done
    SYSCALL FRAME_FLI       ; 0 once it has finished: play it again
    JTRUE playing
    SYSPROC RESET_FLI
playing:
    GET_PRIVATE corner
    GET_PRIVATE tick
    PUSH 3000
    MUL
    SYSPROC FLI_ANGLE
    PUSH 100
    FRAME
    PRIVATE tick
    INC 1
    POP
    JUMP loop
done:
    SYSPROC END_FLI
    GET_PRIVATE corner
    SYSPROC FLI_END
    END
.end
