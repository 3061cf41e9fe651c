// Directories of the game: the current directory, making and removing
// directories, deleting files and listing a directory entry by entry. Thin
// calls over the host file layer, so every path is a game path kept inside
// the game's folder.
#pragma once

#include "platform/hostfs.h"

// A copy of the current directory (the caller frees it with free()); null
// when it cannot be made.
char *dir_current(void);
// 0, or -1.
int dir_change(const char *path);
int dir_create(const char *path); // missing parents are made too
int dir_delete(const char *path);
int dir_deletefile(const char *path);

// Opens a listing for a pattern path (a directory, "/", a file pattern such
// as "*.txt"); null when the directory cannot be opened. The handle lives on
// the host heap.
DIR_HANDLE *dir_open(const char *pattern_path);
// The next entry whose name matches the file pattern, or null when none is
// left or the game is being closed while it looks (work_done). Valid until
// the next dir_read or dir_close of the same handle.
DIR_ENTRY *dir_read(DIR_HANDLE *handle);
// Null is ignored.
void dir_close(DIR_HANDLE *handle);
