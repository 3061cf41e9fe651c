// File streams over the frontend's file-system interface, or over the
// host's own file calls when the frontend offers none.
#pragma once

#include <cstddef>
#include <cstdint>

struct retro_vfs_interface_info;
struct FILESTREAM;

// Takes the frontend's file calls when its interface is version 2 or newer;
// null (or an older interface) selects the host's own calls.
void filestream_vfs_init(const struct retro_vfs_interface_info *info);

// Mode: "r", "r+", "w", "w+", "a", "a+"; other characters ("b", digits,
// "0") are ignored. "a" modes keep the content and start at its end.
// Null when the file cannot be opened.
FILESTREAM *rfopen(const char *path, const char *mode);
// True when streams go through the frontend's interface.
bool filestream_uses_vfs(void);
// open(2) flags for a mode rfopen takes ("r" read, "w" create and truncate,
// "a" create and append, "+" both directions, "x" with "w" only a new
// file); -1 for any other mode.
int filestream_open_flags(const char *mode);
// A stream over an open host descriptor of a regular file, which it takes
// over (and closes when it fails: a directory or any other kind of file).
FILESTREAM *rfopen_fd(int fd, const char *mode);
// 0 on success.
int rfclose(FILESTREAM *stream);
// Whole items transferred.
size_t rfread(void *buffer, size_t size, size_t count, FILESTREAM *stream);
size_t rfwrite(const void *buffer, size_t size, size_t count, FILESTREAM *stream);
// whence 0 set, 1 current, 2 end; 0 on success, -1 on failure.
int rfseek(FILESTREAM *stream, int64_t offset, int whence);
// Position, -1 on failure.
int64_t rftell(FILESTREAM *stream);
// Size in bytes, -1 on failure.
int64_t rfsize(FILESTREAM *stream);
// 1 as soon as the position equals the size.
int rfeof(FILESTREAM *stream);
// One line up to a line feed (kept) or n - 1 bytes; null when nothing was read.
char *rfgets(char *buffer, int n, FILESTREAM *stream);
// 0 on success.
int rfflush(FILESTREAM *stream);
// True once a write to the stream has failed, or for a host file any
// transfer (it stays set).
bool rferror(FILESTREAM *stream);

// Delete a file or an empty directory; 0 on success.
int filestream_delete(const char *path);
// 0 on success.
int filestream_rename(const char *old_path, const char *new_path);
