; Standard declarations shared by every program.
;
; The fixed locals that every process has at these byte offsets, and the
; globals the runtime fills in before the first process runs. Modules bind
; script variables by name, so a program declares the ones its modules use.

.struct PROCESS_RESERVED
    INT process_type
    INT frame_percent
    INT status
    INT saved_status
    INT saved_priority
.end

.local INT id @0
.local PROCESS_RESERVED reserved @4
.local INT father @24
.local INT son @28
.local INT smallbro @32
.local INT bigbro @36
.local INT priority @40

; Word 0: argument count; words 1 to 32: argument strings; word 34: os id.
.global INT argc @0
.global STRING argv[32] @4
.global INT os_id @136
