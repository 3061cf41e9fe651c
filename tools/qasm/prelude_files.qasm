; Files, directories and memory: the imports, the fileinfo record the
; directory functions fill, and the functions. Include it after prelude.qasm.
;
; FOPEN modes: 0 read, 1 read and write, 2 write (plain bytes), 3 read
; (gzip-aware), 4 write gzip-compressed.

.import "mod_dir"
.import "mod_file"
.import "mod_mem"

.struct FILEINFO
    STRING path
    STRING name
    INT directory
    INT hidden
    INT readonly
    INT size
    STRING created
    STRING modified
    STRING accessed
    STRING statechg
.end
.global FILEINFO fileinfo

.const O_READ 0
.const O_READWRITE 1
.const O_WRITE 2
.const O_ZREAD 3
.const O_ZWRITE 4

.sysfunc CD 16 ""
.sysfunc CD 1 "S"
.sysfunc CHDIR 1 "S"
.sysfunc MKDIR 1 "S"
.sysfunc RMDIR 1 "S"
.sysfunc GLOB 16 "S"
.sysfunc RM 1 "S"
.sysfunc DIROPEN 1 "S"
.sysfunc DIRCLOSE 1 "I"
.sysfunc DIRREAD 16 "I"

.sysfunc FOPEN 1 "SI"                  ; name, mode: the handle or 0
.sysfunc FCLOSE 1 "I"
.sysfunc FREAD 1 "PII"                 ; buffer, length, handle
.sysfunc FWRITE 1 "PII"
.sysfunc FSEEK 1 "III"                 ; handle, offset, whence
.sysfunc FREWIND 0 "I"
.sysfunc FTELL 1 "I"
.sysfunc FFLUSH 1 "I"
.sysfunc FLENGTH 1 "I"
.sysfunc FPUTS 1 "IS"
.sysfunc FGETS 16 "I"
.sysfunc FEOF 1 "I"
.sysfunc FILE 16 "S"
.sysfunc FEXISTS 1 "S"
.sysfunc FREMOVE 1 "S"
.sysfunc FMOVE 1 "SS"

.sysfunc MEM_CALLOC 19 "II"
.sysfunc MEM_ALLOC 19 "I"
.sysfunc MEM_FREE 1 "P"
.sysfunc MEM_REALLOC 19 "PI"
.sysfunc MEM_CMP 1 "PPI"
.sysfunc MEM_SET 1 "PBI"
.sysfunc MEM_SETW 1 "PWI"
.sysfunc MEM_SETI 1 "PII"
.sysfunc MEM_COPY 1 "PPI"
.sysfunc MEM_MOVE 1 "PPI"
.sysfunc MEM_AVAILABLE 1 ""
.sysfunc MEM_TOTAL 1 ""
