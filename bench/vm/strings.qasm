; String building: 1000 times, append the numbers 0..999 to an empty string;
; adds up the lengths built.
.include "prelude.qasm"
.import "mod_bench"
.sysfunc LEN 1 "S"
.global INT result
.proc MAIN
    .private INT k
    .private INT i
    .private STRING s
kloop:
    GET_PRIVATE k
    PUSH 1000
    LT
    JFALSE done
    PRIVATE s
    PUSH ""
    STRING LETNP
    PRIVATE i
    PUSH 0
    LETNP
iloop:
    GET_PRIVATE i
    PUSH 1000
    LT
    JFALSE iend
    PRIVATE s               ; s += i
    GET_PRIVATE i
    INT2STR 0
    STRING VARADD
    POP
    PRIVATE i
    INC 1
    POP
    JUMP iloop
iend:
    GLOBAL result
    STRING GET_PRIVATE s
    SYSCALL LEN
    VARADD
    POP
    PRIVATE k
    INC 1
    POP
    JUMP kloop
done:
    END
.end
