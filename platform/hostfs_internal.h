// Shared by the files of the host file layer.
#pragma once

#include "platform/hostfs.h"

// What lies on a host path below the content directory, component by
// component, following no link.
enum {
    QNL_BENEATH_OK = 0,      // everything exists; no component is a link
    QNL_BENEATH_ABSENT = 1,  // a component is missing; none before it is a link
    QNL_BENEATH_REFUSED = 2, // a component is a link or "..", or the path is not below the root
    QNL_BENEATH_FAILED = 3,  // a component on the way is no directory, or the host failed
};

// Checks host_path, which must begin with retro_dir_root. The content file
// itself may be a link (checks pass, opens for reading follow it). When the content
// directory is not on the host's own file system (a frontend's file system
// of its own), there is nothing to check: QNL_BENEATH_OK.
int beneath_check(const char *host_path);

// Opens the file at host_path with open(2) flags, following no link below
// the content directory (race-free: each directory is opened from its
// parent). A descriptor, or -1 (errno EXDEV when refused).
int beneath_open(const char *host_path, int flags);

// A stream for host_path opened with mode: through the frontend's interface
// after beneath_check, else through beneath_open. Null when refused or the
// file cannot be opened.
FILESTREAM *beneath_stream(const char *host_path, const char *mode);

// Holds the content directory's descriptor for the game (set-up), and lets
// it go (end). Walks start from it, so a file's open takes one descriptor.
void beneath_hold_root(void);
void beneath_release_root(void);

// Removes the file at host path when it is a stale partial file; every
// stale partial file of host_dir.
void remove_stale_partial(const char *path);
void remove_stale_partials(const char *host_dir);

// The length of s[0..len) without its trailing slashes, never below keep.
size_t without_trailing_slashes(const char *s, size_t len, size_t keep);
