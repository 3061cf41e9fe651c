; Hello: MAIN greets through SAY and on screen in the system font, names
; itself from its arguments, counts a few frames on screen and ends.
.include "prelude.qasm"
.include "prelude_render.qasm"
.include "prelude_text.qasm"
.import "mod_say"
.sysfunc SAY 0 "S"

.proc MAIN
    .private INT n
    PUSH 160
    PUSH 120
    SYSPROC SET_MODE "II"
    STRING PUSH "Hello from Quenlo"
    SYSPROC SAY
    PUSH 0                              ; the greeting, centred
    PUSH 80
    PUSH 50
    PUSH 4
    STRING PUSH "Hello from Quenlo"
    SYSPROC WRITE "IIIIS"
    PUSH 0                              ; the frame counter below it
    PUSH 80
    PUSH 70
    PUSH 4
    PRIVATE n
    SYSPROC WRITE_INT "IIIIP"
    STRING PUSH "This game is "         ; "This game is " + argv[0]
    GET_GLOBAL argv[0]
    STRING ADD
    SYSPROC SAY
again:
    GET_PRIVATE n                       ; three frames, then the end
    PUSH 3
    LT
    JFALSE done
    PRIVATE n
    GET_PRIVATE n
    PUSH 1
    ADD
    LETNP
    PUSH 100
    FRAME
    JUMP again
done:
    STRING PUSH "Goodbye"
    SYSPROC SAY
    END
.end
