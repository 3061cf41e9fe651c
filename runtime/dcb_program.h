// The loader's staged program: everything read from a program file before
// it replaces the loaded one.
#pragma once

#include "runtime/dcb.h"

struct dcb_packed_file {
    char *name;
    uint32_t offset; // from the program's start
    uint32_t size;
};

struct dcb_program {
    DCB_HEADER dcb;
    uint8_t *globaldata;
    uint8_t *localdata;
    int32_t *localstr;
    PROCDEF *procs; // NProcs rows and a zero row
    DCB_SYSPROC_CODE *refs;
    uint8_t *string_offsets; // as in the file
    char *string_text;
    dcb_packed_file *packed;
    char **source_names;
};

// Replaces the loaded program by s: registers its packed files and static
// strings, reads its source files and binds the system functions. s is left
// empty; false with err set when the registrations fail (the old program is
// gone then too).
bool dcb_program_install(dcb_program &s, FILE_HANDLE *file, const char *path, uint32_t base, char *err);
// Frees whatever s holds.
void dcb_program_free(dcb_program &s);

// Bytes of source files read for a program, all files together: a program
// may name one big file many times, and they are read at load.
constexpr int64_t DCB_SOURCE_BYTES_MAX = 32 << 20;

// Reads the listed source files into d (sourcefiles, sourcelines,
// sourcecount); names are taken over (kept or freed). A file that would
// pass DCB_SOURCE_BYTES_MAX is left unread, with a warning. False without
// memory.
bool dcb_read_sources(DCB_HEADER &d, char **names, uint32_t n);
