// Directory listing over the frontend's interface or the host's own calls.
#pragma once

#include <cstdint>

struct retro_vfs_interface_info;
struct RDIR;

// Takes the frontend's directory calls when its interface is version 3 or
// newer; null selects the host's own calls.
void dirent_vfs_init(const struct retro_vfs_interface_info *info);

// Null when the directory cannot be opened.
RDIR *retro_opendir_include_hidden(const char *path, bool include_hidden);
// The host directory open on fd (taken over, closed on failure); path is
// kept as its name only, every question below going through fd. Null on
// failure.
RDIR *retro_opendir_fd(int fd, const char *path, bool include_hidden);
// Moves to the next entry; false at the end.
bool retro_readdir(RDIR *dir);
const char *retro_dirent_get_name(RDIR *dir);
bool retro_dirent_is_dir(RDIR *dir);
// True when the entry is a link (looked at on the host, also for the
// frontend's directories; false when the host cannot tell).
bool retro_dirent_is_link(RDIR *dir);
// The entry's size as a 32-bit value (in a host directory not following a
// link; in the frontend's, as the frontend's stat gives it); -1 when it
// cannot be read.
int32_t retro_dirent_get_size(RDIR *dir);
int retro_closedir(RDIR *dir);
