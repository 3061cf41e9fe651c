// Directory functions and the script record fileinfo (the last entry read).
#pragma once

#include "runtime/sysprocs.h"

// fileinfo's fields, in the order of the record.
#define MOD_DIR_GLOBALS(X)                                                                                            \
    X(FI_PATH, "fileinfo.path")                                                                                       \
    X(FI_NAME, "fileinfo.name")                                                                                       \
    X(FI_DIRECTORY, "fileinfo.directory")                                                                             \
    X(FI_HIDDEN, "fileinfo.hidden")                                                                                   \
    X(FI_READONLY, "fileinfo.readonly")                                                                               \
    X(FI_SIZE, "fileinfo.size")                                                                                       \
    X(FI_CREATED, "fileinfo.created")                                                                                 \
    X(FI_MODIFIED, "fileinfo.modified")                                                                               \
    X(FI_ACCESSED, "fileinfo.accessed")                                                                               \
    X(FI_STATECHG, "fileinfo.statechg")

// One list feeds both these identifiers and the fixup table, so a field's identifier is also its
// index in mod_dir_globals_fixup. A field added to the list moves FI_GLOBALS_COUNT, and with it
// the table's size, without further edits.
enum { MOD_DIR_GLOBALS(QNL_VAR_ID) FI_GLOBALS_COUNT };

// Field indexes run from 0 to FI_GLOBALS_COUNT - 1; the element after them belongs to no field.
// The setters in mod_dir.cpp skip an entry that is unresolved or smaller than 4 bytes.
extern VAR_FIXUP mod_dir_globals_fixup[FI_GLOBALS_COUNT + 1];
