; Sieve of Eratosthenes to 10^7 over a global byte array; counts the primes.
; The array is filled with zeros first, as the Lua script fills its table.
.include "prelude.qasm"
.const N 10000000
.global BYTE a[10000001]
.global INT result
.proc MAIN
    .private INT i
    .private INT j
    .private INT c
    PRIVATE i               ; for (i = 0; i <= N; i++) a[i] = 0
    PUSH 0
    LETNP
fill:
    GET_PRIVATE i
    PUSH N
    LTE
    JFALSE filled
    GLOBAL a
    GET_PRIVATE i
    ARRAY 1
    PUSH 0
    BYTE LETNP
    PRIVATE i
    INC 1
    POP
    JUMP fill
filled:
    PRIVATE i
    PUSH 2
    LETNP
outer:                      ; while (i * i <= N)
    GET_PRIVATE i
    GET_PRIVATE i
    MUL
    PUSH N
    LTE
    JFALSE counting
    GLOBAL a                ; if (!a[i])
    GET_PRIVATE i
    ARRAY 1
    BYTE PTR
    JTRUE next
    PRIVATE j               ; for (j = i * i; j <= N; j += i) a[j] = 1
    GET_PRIVATE i
    GET_PRIVATE i
    MUL
    LETNP
inner:
    GET_PRIVATE j
    PUSH N
    LTE
    JFALSE next
    GLOBAL a
    GET_PRIVATE j
    ARRAY 1
    PUSH 1
    BYTE LETNP
    PRIVATE j
    GET_PRIVATE i
    VARADD
    POP
    JUMP inner
next:
    PRIVATE i
    INC 1
    POP
    JUMP outer
counting:                   ; for (i = 2; i <= N; i++) if (!a[i]) c++
    PRIVATE i
    PUSH 2
    LETNP
cloop:
    GET_PRIVATE i
    PUSH N
    LTE
    JFALSE done
    GLOBAL a
    GET_PRIVATE i
    ARRAY 1
    BYTE PTR
    JTRUE cnext
    PRIVATE c
    INC 1
    POP
cnext:
    PRIVATE i
    INC 1
    POP
    JUMP cloop
done:
    GLOBAL result
    GET_PRIVATE c
    LETNP
    END
.end
