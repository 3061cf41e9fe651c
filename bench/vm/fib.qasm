; Recursive Fibonacci of 30, every call a CALL of a new process.
.include "prelude.qasm"
.global INT result
.proc FIB
    .param INT n
    GET_PRIVATE n
    PUSH 2
    LT
    JFALSE recurse
    GET_PRIVATE n
    RETURN
recurse:
    GET_PRIVATE n
    PUSH 1
    SUB
    CALL FIB
    GET_PRIVATE n
    PUSH 2
    SUB
    CALL FIB
    ADD
    RETURN
.end
.proc MAIN
    GLOBAL result
    PUSH 30
    CALL FIB
    LETNP
    END
.end
