// Host file layer: the game's own file system under the virtual root
// "/fake_root_dir/" (the content's directory), a current directory inside it,
// an optional case-insensitive name cache, stdio-like calls, directory
// listing and gzip file streams.
//
// Game paths: a relative path is taken against the current directory; "."
// and ".." components are resolved, '\' counts as '/'. A path that climbs
// above the root, an absolute path outside the root and a path that does not
// fit the 2048-byte path buffers are refused (null stream, -1 or 0).
// Paths returned by these calls live in per-thread buffers and stay valid
// until the same thread's next call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "platform/file_stream.h"

struct retro_vfs_interface_info;
struct RDIR;

#define QNL_PATH_MAX 2048

extern const char qnl_dir_root[];     // "/fake_root_dir/"
extern const size_t qnl_dir_root_len; // 15

// Host directory of the content, ending in "/" (null before set-up).
extern char *retro_dir_root;
extern size_t retro_dir_root_len;
extern bool case_insensitive_io;

// Counts a step of a walk over a folder's entries in units of work; true
// ends the walk early. Null counts nothing.
typedef bool (*HOSTFS_STEP)(int32_t units);

// Set-up for a content file: its directory becomes the virtual root, the
// frontend's interface (may be null) is handed to the file streams, and the
// name cache is built when case_insensitive is set. save_dir is not used.
void init_filesystem(const char *content_path, const char *save_dir,
                     const struct retro_vfs_interface_info *vfs, bool case_insensitive);
void cleanup_filesystem(void);
// The content's file name without its directory ("" before set-up).
const char *get_content_basename(void);

// Absolute, normalised game path; null when refused.
const char *resolve_qnl_path(const char *path);

enum {
    QNL_MAP_PLAIN = 0,    // no cache in use
    QNL_MAP_CACHED = 1,   // found in the cache
    QNL_MAP_UNCACHED = 2, // not found in the cache
};
// Host path of an absolute game path; null when refused. With create set,
// a miss keeps the real case of the longest cached parent.
const char *to_retro_path(const char *path, bool create, int *status);

// True when the layer refuses the game path for any use: it does not
// resolve, does not fit, or reaches a link below the root. No link below
// the root is followed by any call of this layer: links are not part of a
// game's file system (they are neither opened, listed nor cached).
bool game_path_refused(const char *path);

// Stdio-like calls on game paths. Every call works in the content
// directory held since the set-up: on the host relative to its descriptor,
// through the frontend's file system only while the directory on the
// content path is still that one (else refused).
// A mode with "x" opens only a file that does not exist yet.
FILESTREAM *fopen_libretro(const char *path, const char *mode);
// Holds the "Could not find file" lines of the calling thread's opens, for a
// caller that tries several names: release_open_misses logs them in order
// when log_them is set (no name opened), else drops them. Holds nest.
void hold_open_misses(void);
void release_open_misses(bool log_them);
int fclose_libretro(FILESTREAM *stream);
int feof_libretro(FILESTREAM *stream);
int fflush_libretro(FILESTREAM *stream);
size_t fread_libretro(void *buffer, size_t size, size_t count, FILESTREAM *stream);
size_t fwrite_libretro(const void *buffer, size_t size, size_t count, FILESTREAM *stream);
// 0 on success, -1 on failure.
int fseek_libretro(FILESTREAM *stream, int64_t offset, int whence);
int64_t ftell_libretro(FILESTREAM *stream);
char *fgets_libretro(char *buffer, int n, FILESTREAM *stream);

// 0 on success, -1 on failure.
int remove_libretro(const char *path);
int unlink_libretro(const char *path);
int rmdir_libretro(const char *path);
// Moving a folder fills its part of the name cache again, each entry read
// counted with step (a step that ends the walk leaves that part short).
int rename_libretro(const char *old_path, const char *new_path, HOSTFS_STEP step = nullptr);
int mkdir_libretro(const char *path);
int chdir_libretro(const char *path);
// A per-thread copy of the current directory (an absolute game path ending
// in "/"), taken under the lock.
const char *get_current_dir_libretro(void);

// Whole-file writes go to a new file beside the target, named by
// partial_game_path and opened exclusively (mode "x"), which is renamed over
// the target once complete. Listings and the name cache skip such names;
// stale ones (left by a crash, older than a few minutes) are removed at the
// set-up, when a listing meets them and when the first whole-file write goes
// to their folder.
// A new partial file's game path for the target's game path (same folder),
// of the same short length for any target name and unique to the call;
// false when it does not fit size bytes.
bool partial_game_path(const char *path, char *out, size_t size);
// True for a file name partial_game_path makes.
bool partial_file_name(const char *name);
// Removes the stale partial files of the folder of a game path, counting
// each entry read with step. A folder is swept once between a set-up and
// the end (later calls read nothing); a walk that step ends is not
// remembered and starts again at the next call. True when the folder has
// been swept, now or earlier.
bool remove_stale_partials_beside(const char *path, HOSTFS_STEP step);
// Writes the file's data through to the disk on a thread of its own, so
// that the caller can wait in short looks. sync_start_libretro opens the file
// and starts the thread (null when the file cannot be opened; with no thread
// to be had the sync runs on the caller's thread at once): it writes the
// data through piece bytes at a time where the host can do that for part of
// a file, then syncs the file. sync_wait_libretro waits at most timeout_us
// for the next piece or the end, gives the bytes through so far and the
// file's size (-1 until known), and is true once the sync has ended.
// sync_end_libretro (stop set: after the piece in hand, without the file's
// sync) waits for the thread, joins it and frees the record: 0 when all went
// to the disk, -1 on a host error or a stop. Files of the frontend's file
// system are left to it (0 at once). A record is ended, on the caller's
// thread, before its file is renamed or removed.
struct HOST_SYNC;
HOST_SYNC *sync_start_libretro(const char *path, int64_t piece);
bool sync_wait_libretro(HOST_SYNC *sync, int64_t timeout_us, int64_t *synced, int64_t *size);
int sync_end_libretro(HOST_SYNC *sync, bool stop);
// How a descriptor's data goes to the disk there (fsync).
extern int (*sync_fd_host)(int fd);

// Name cache (host paths under the content directory).
void add_filename_to_cache(const char *host_path);
void remove_from_filename_cache(const char *host_path);
// Fills the cache from the host directory root + rel; buffer has 4096 bytes.
// Each entry read is counted with step; true from it ends the walk.
void create_file_map(const char *root, const char *rel, char *buffer, HOSTFS_STEP step = nullptr);
bool can_create_new_file(const char *mode);

// Directory listing.
enum {
    QNL_DIR_ATTR_DIRECTORY = 1,
    QNL_DIR_ATTR_HIDDEN = 2,
    QNL_DIR_ATTR_READONLY = 4,
};

struct DIR_ENTRY {
    char fullpath[4096]; // directory part + "/" + name (a game path)
    char filename[4096];
    uint32_t attributes;
    int64_t size; // -1 when it cannot be read
    struct tm mtime;
    struct tm crtime;
    struct tm atime;
    struct tm ctime;
};

struct DIR_HANDLE {
    char *path;       // the pattern path, owned by the caller
    HOSTFS_STEP step; // counts the entries a read passes over; set by the caller
    RDIR *dir;        // host directory
    char *dir_part;   // resolved pattern before its last "/"
    char *pattern;    // text after the last "/"
    char *host_dir;   // host path of the directory part
    DIR_ENTRY entry;
};

// Opens the directory part of handle->path; 1 opened, 0 failure.
int diropen_libretro(DIR_HANDLE *handle);
// 1 with handle->entry filled in, 0 at the end (or when handle->step
// ends the read over the entries it passes over).
int dirread_libretro(DIR_HANDLE *handle);
// Closes the host directory, frees dir_part, pattern and host_dir.
void dirclose_libretro(DIR_HANDLE *handle);

// Gzip file streams (zlib, gzip wrapper). Modes as for fopen_libretro; a
// mode with "w" writes at the level of its last decimal digit (6 when none);
// "+" or "w" with "r" is refused. A file for reading must begin with the
// gzip magic, else the open is refused.
struct GZ_LIBRETRO_FILE;

GZ_LIBRETRO_FILE *gzopen_libretro(const char *path, const char *mode);
// 0 on success; -1 when the data could not be finished and written or the
// host close failed; -2 for null.
int gzclose_libretro(GZ_LIBRETRO_FILE *gz);
// Bytes delivered (0 at the end); -2 when not a reading stream.
int gzread_libretro(GZ_LIBRETRO_FILE *gz, void *buffer, unsigned len);
// len when all was accepted, -1 on failure; -2 when not a writing stream.
int gzwrite_libretro(GZ_LIBRETRO_FILE *gz, const void *data, unsigned len);
// 1 when a reading stream's data has ended, else 0; -2 for writing or null.
int gzeof_libretro(GZ_LIBRETRO_FILE *gz);
// Uncompressed position; -1 for null.
int64_t gztell_libretro(GZ_LIBRETRO_FILE *gz);
// Only whence 0 and offsets >= 0; the offset, or -1.
int64_t gzseek_libretro(GZ_LIBRETRO_FILE *gz, int64_t offset, int whence);
int64_t gzrewind_libretro(GZ_LIBRETRO_FILE *gz);
// The buffer, or null when nothing was read.
char *gzgets_libretro(GZ_LIBRETRO_FILE *gz, char *buffer, int len);
