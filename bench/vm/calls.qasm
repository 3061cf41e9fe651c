; 10^7 system function calls: for (i = 0; i < 10000000; i++) s += ECHO(i & 7);
.include "prelude.qasm"
.import "mod_bench"
.sysfunc ECHO 1 "I"
.global INT result
.proc MAIN
    .private INT s
    .private INT i
loop:
    GET_PRIVATE i
    PUSH 10000000
    LT
    JFALSE done
    PRIVATE s
    GET_PRIVATE i
    PUSH 7
    BAND
    SYSCALL ECHO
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
