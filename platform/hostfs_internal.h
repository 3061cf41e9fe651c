// Shared by the files of the host file layer.
#pragma once

#include "platform/hostfs.h"

struct stat;

// Units of work of a folder entry read.
constexpr int32_t hostfs_entry_units = 32;

// What lies on a host path below the content directory, component by
// component, following no link.
enum {
    QNL_BENEATH_OK = 0,      // everything exists; no component is a link
    QNL_BENEATH_ABSENT = 1,  // a component is missing; none before it is a link
    QNL_BENEATH_REFUSED = 2, // a component is a link or "..", or the path is not below the root
    QNL_BENEATH_FAILED = 3,  // a component on the way is no directory, or the host failed
};

// A walk from the held content directory to the directory holding the last
// component of a host path, every directory opened from its parent.
struct beneath_walk {
    int dir = -1; // that directory (O_PATH), or -1
    int result = QNL_BENEATH_FAILED;
    char rel[QNL_PATH_MAX]; // the path below the root, split in place
    const char *last = "";  // the last component; "" for the root itself
    int depth = 0;          // directories walked below the root
};

// Walks every directory of host_path (making missing ones with make_dirs);
// w.dir is left open on QNL_BENEATH_OK, the last component unchecked.
// root_missing is set when no content directory is held (none on the host).
void beneath_walk_to(const char *host_path, beneath_walk &w, bool make_dirs, bool *root_missing);
void beneath_walk_close(beneath_walk &w);
// What the last component of a walk is (the content file may be a link
// when reading); st filled in on QNL_BENEATH_OK.
int beneath_last(const beneath_walk &w, bool reading, struct stat *st);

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

// True while the directory on the content path is still the one held at
// the set-up (same device and inode), or when none is held (the host could
// not open it at the set-up): calls by path (the frontend's file system)
// are refused once it is not.
bool beneath_root_same(void);

// Calls on host paths below the content directory, made relative to the
// held directory on the host (no link followed, nothing outside), or by
// path through the frontend's file system while beneath_root_same holds.
// 0 on success, -1 on failure or refusal.
int beneath_remove(const char *host_path);
int beneath_rename(const char *old_host, const char *new_host);
// Makes the directory and its missing parents; 0 when it exists afterwards.
int beneath_mkdir(const char *host_path);
bool beneath_is_dir(const char *host_path);
// The directory at host_dir for listing, hidden entries included; null when
// refused or it cannot be opened.
RDIR *beneath_opendir(const char *host_dir);

// Removes the file at host path when it is a stale partial file; every
// stale partial file of host_dir (once between a set-up and the end, as
// remove_stale_partials_beside). Both work on the host relative to the
// held directory, also under the frontend's file system.
void remove_stale_partial(const char *path);
bool remove_stale_partials(const char *host_dir, HOSTFS_STEP step);
// The set-up's sweep of the content directory: a bounded one (the frontend
// waits for it); a larger folder is left to its first whole-file write.
void remove_stale_partials_at_set_up(void);
// Forgets the folders swept (the end of a game).
void forget_swept_folders(void);

// The length of s[0..len) without its trailing slashes, never below keep.
size_t without_trailing_slashes(const char *s, size_t len, size_t keep);
