; Process control: the import, the locals the module keeps in every process
; and its functions. Include it after prelude.qasm.
;
; Targets from 0x10000 up are process ids, 0 all processes, other values
; process types. Signals: 0 kill, 1 wake up, 2 sleep, 3 freeze; + 50 the
; forced forms (no ignore bit tested), + 100 the tree forms (the process and
; all its descendants). SIGNAL_ACTION action: 0 obey, 1 ignore.

.import "mod_proc"

.struct MOD_PROC_RESERVED
    INT id_scan
    INT type_scan
    INT context
    INT signal_action
.end
.local MOD_PROC_RESERVED mod_proc_reserved

.const S_KILL 0
.const S_WAKEUP 1
.const S_SLEEP 2
.const S_FREEZE 3
.const S_FORCE 50
.const S_TREE 100
.const S_DFL 0
.const S_IGN 1

.sysfunc GET_ID 1 "I"                  ; type, or 0 for every process
.sysfunc GET_STATUS 1 "I"
.sysfunc SIGNAL 1 "II"                 ; target, signal
.sysfunc SIGNAL_ACTION 1 "II"          ; signal, action: on the caller
.sysfunc SIGNAL_ACTION 1 "III"         ; target, signal, action
.sysfunc LET_ME_ALONE 1 ""
.sysfunc EXIT 1 "SI"                   ; message, exit value
.sysfunc EXIT 1 "S"
.sysfunc EXIT 1 ""
.sysfunc EXISTS 1 "I"                  ; id or type
