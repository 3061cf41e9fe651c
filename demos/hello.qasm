; Hello: MAIN greets through SAY, names itself from its arguments, counts a
; few frames and ends.
.include "prelude.qasm"
.import "mod_say"
.sysfunc SAY 0 "S"

.proc MAIN
    .private INT n
    STRING PUSH "Hello from Quenlo"
    SYSPROC SAY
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
