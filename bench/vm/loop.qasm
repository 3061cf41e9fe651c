; 10^8 integer additions: for (i = 1; i <= 100000000; i++) s += i;
.include "prelude.qasm"
.global INT result
.proc MAIN
    .private INT s
    .private INT i
    PRIVATE i
    PUSH 1
    LETNP
loop:
    GET_PRIVATE i
    PUSH 100000000
    LTE
    JFALSE done
    PRIVATE s
    GET_PRIVATE i
    VARADD
    POP
    PRIVATE i
    INC 1
    POP
    JUMP loop
done:
    GLOBAL result
    GET_PRIVATE s
    LETNP
    END
.end
