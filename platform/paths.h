// Path and string helpers, stat and mkdir over the frontend's interface
// or the host's own calls.
#pragma once

#include <cstddef>
#include <cstdint>

struct retro_vfs_interface_info;

// Takes the frontend's stat and mkdir calls when its interface is version 3
// or newer; null selects the host's own calls.
void path_vfs_init(const struct retro_vfs_interface_info *info);

bool path_is_absolute(const char *path);
// Pointer to the last "/" (or "\"), null when there is none.
const char *find_last_slash(const char *path);
// The file name after the last separator (the whole path when there is none).
const char *path_basename(const char *path);
// Cuts the path after its last separator, keeping it; "./" when there is none.
void path_basedir(char *path, size_t size);

bool path_is_directory(const char *path);
// Size of a file as a 32-bit value, -1 when it cannot be read.
int32_t path_get_size(const char *path);
// Makes a directory and its missing parents; true when it exists afterwards.
bool path_mkdir(const char *dir);

// Joins base and name with a "/" unless base ends in a separator. False
// (and out left empty) when the result does not fit.
bool fill_pathname_join_special(char *out, const char *base, const char *name, size_t size);

void string_to_lower(char *s);
void string_replace_all_chars(char *s, char find, char replace);
// Copy of at most n bytes of s (malloc); null when out of memory.
char *strldup(const char *s, size_t n);
