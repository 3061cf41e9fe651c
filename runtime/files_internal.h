// Helpers shared by the file layer's sources.
#pragma once

#include "runtime/files.h"

// Positions the container of a packed entry at the handle's position; on
// failure (no container, or it cannot be positioned) sets the end flag and
// gives false.
bool seek_container(FILE_HANDLE *fp);

// A whole-file write: the handle the writer uses, the game path it
// replaces and the partial file it is written to (beside the target).
struct FILE_WHOLE {
    FILE_HANDLE f; // first: file_create hands out &f
    char target[QNL_FILE_NAME_MAX];
    char partial[QNL_FILE_NAME_MAX];
};

// Opens name into f as file_open does; with whole, the partial file beside
// each name tried. False when nothing opens.
bool file_open_into(FILE_HANDLE *f, const char *name, const char *mode, FILE_WHOLE *whole);
// Closes f's stream (f itself is kept); false when a write to it failed or
// its data could not be finished.
bool file_close_stream(FILE_HANDLE *f);
