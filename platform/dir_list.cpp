/*
 * Walks a directory one entry at a time, through the frontend's calls when dirent_vfs_init
 * accepted them, otherwise through the host's readdir. An open listing holds one of two handles,
 * and the later functions branch on which is set. Callers open, call retro_readdir until it gives
 * false, ask about the current entry in between, and finish with retro_closedir. Link tests, and
 * sizes of frontend entries, go back to the kept path, because a frontend handle has no descriptor
 * to stat against.
 */
#include "platform/dir_list.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/libretro_api.h"
#include "platform/paths.h"

// Open frontend listings call through this pointer each time, so it must not change until they are
// closed.
static const retro_vfs_interface *vfs_dir;

void dirent_vfs_init(const struct retro_vfs_interface_info *info)
{
    vfs_dir = (info && info->iface && info->required_interface_version >= 3) ? info->iface : nullptr;
}

struct RDIR {
    retro_vfs_dir_handle *vh; // frontend directory, or
    DIR *dir;                 // host directory
    // Host listings only: null before the first read and after the end, and overwritten by the
    // next retro_readdir.
    struct dirent *entry;
    bool include_hidden;
    char *path; // the host's look at the frontend's entries (links, sizes)
};

RDIR *retro_opendir_include_hidden(const char *path, bool include_hidden)
{
    if (!path || !*path) return nullptr;
    RDIR *d = (RDIR *)calloc(1, sizeof(RDIR));
    if (!d) return nullptr;
    d->include_hidden = include_hidden;
    d->path = strdup(path);
    if (d->path && vfs_dir)
        d->vh = vfs_dir->opendir(path, include_hidden);
    else if (d->path)
        d->dir = opendir(path);
    // calloc left both handles null, so this one test also catches a failed strdup.
    if (!d->vh && !d->dir) {
        free(d->path);
        free(d);
        return nullptr;
    }
    return d;
}

// Goes to the host even when the frontend's calls are in use, since they cannot adopt a
// descriptor.
RDIR *retro_opendir_fd(int fd, const char *path, bool include_hidden)
{
    if (fd < 0) return nullptr;
    RDIR *d = (RDIR *)calloc(1, sizeof(RDIR));
    if (d) d->path = strdup(path ? path : "");
    if (d && d->path) d->dir = fdopendir(fd);
    if (!d || !d->dir) {
        if (d) free(d->path);
        free(d);
        // A failed fdopendir leaves fd open; after a successful one closedir closes it.
        close(fd);
        return nullptr;
    }
    d->include_hidden = include_hidden;
    return d;
}

// Stats the entry relative to its host directory (follow: through a link).
static bool entry_stat(RDIR *d, const char *name, struct stat *st, bool follow)
{
    return fstatat(dirfd(d->dir), name, st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

// Stats name in the frontend's directory on the host by its path.
static bool path_stat(RDIR *d, const char *name, struct stat *st, bool follow)
{
    // Two extra bytes hold the slash and the terminator: "data" and "a.bin" need 4 + 5 + 2 = 11.
    size_t len = strlen(d->path) + strlen(name) + 2;
    char *full = (char *)malloc(len);
    if (!full) return false;
    snprintf(full, len, "%s/%s", d->path, name);
    bool ok = (follow ? stat(full, st) : lstat(full, st)) == 0;
    free(full);
    return ok;
}

bool retro_readdir(RDIR *d)
{
    if (!d) return false;
    if (d->vh) return vfs_dir->readdir(d->vh);
    for (;;) {
        d->entry = readdir(d->dir);
        if (!d->entry) return false;
        const char *name = d->entry->d_name;
        bool dots = !strcmp(name, ".") || !strcmp(name, "..");
        // "." and ".." come through even without include_hidden, while ".cfg" is skipped; callers
        // that recurse must drop the two themselves.
        if (d->include_hidden || name[0] != '.' || dots) return true;
    }
}

const char *retro_dirent_get_name(RDIR *d)
{
    if (!d) return nullptr;
    if (d->vh) return vfs_dir->dirent_get_name(d->vh);
    return d->entry ? d->entry->d_name : nullptr;
}

bool retro_dirent_is_dir(RDIR *d)
{
    if (!d) return false;
    if (d->vh) return vfs_dir->dirent_is_dir(d->vh);
    if (!d->entry) return false;
    // d_type saves a stat, except when the file system leaves it unknown or the entry is a link; a
    // link to a directory then counts as a directory, and a dangling one does not.
    if (d->entry->d_type != DT_UNKNOWN && d->entry->d_type != DT_LNK) return d->entry->d_type == DT_DIR;
    struct stat st;
    return entry_stat(d, d->entry->d_name, &st, true) && S_ISDIR(st.st_mode);
}

bool retro_dirent_is_link(RDIR *d)
{
    if (!d) return false;
    if (d->dir) {
        if (!d->entry) return false;
        if (d->entry->d_type != DT_UNKNOWN) return d->entry->d_type == DT_LNK;
    }
    const char *name = retro_dirent_get_name(d);
    if (!name) return false;
    struct stat st;
    bool found = d->dir ? entry_stat(d, name, &st, false) : path_stat(d, name, &st, false);
    return found && S_ISLNK(st.st_mode);
}

int32_t retro_dirent_get_size(RDIR *d)
{
    const char *name = retro_dirent_get_name(d);
    if (!name) return -1;
    if (d->dir) {
        struct stat st;
        return entry_stat(d, name, &st, false) ? (int32_t)st.st_size : -1;
    }
    char full[4096];
    return fill_pathname_join_special(full, d->path, name, sizeof full) ? path_get_size(full) : -1;
}

int retro_closedir(RDIR *d)
{
    if (!d) return -1;
    // The listing is freed whatever the close returns, so d is dead even after -1.
    int rc = d->vh ? vfs_dir->closedir(d->vh) : closedir(d->dir);
    free(d->path);
    free(d);
    return rc == 0 ? 0 : -1;
}
