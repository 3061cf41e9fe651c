// Removing, renaming, making and listing directories of host paths below the
// content directory: on the host relative to the directory held since the
// set-up, so that a folder moved or replaced meanwhile does not split the
// game's files; by path through the frontend's file system only while the
// folder on the path is still the held one.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dir_list.h"
#include "platform/hostfs_internal.h"
#include "platform/paths.h"

namespace
{

// A walk to an existing last component (not the root) that is no link, but
// for the content file, which may be one.
bool walk_existing(const char *host_path, beneath_walk &w, struct stat *st)
{
    bool root_missing;
    beneath_walk_to(host_path, w, false, &root_missing);
    if (w.result == QNL_BENEATH_OK && *w.last && beneath_last(w, true, st) == QNL_BENEATH_OK) return true;
    beneath_walk_close(w);
    return false;
}

// Calls by path go to the frontend's file system: the folder on the path
// must still be the one held, and the path must pass the checks.
bool by_path_allowed(const char *host_path, bool must_exist)
{
    if (!beneath_root_same()) return false;
    int check = beneath_check(host_path);
    return must_exist ? check == QNL_BENEATH_OK : check != QNL_BENEATH_REFUSED;
}

} // namespace

int beneath_remove(const char *host_path)
{
    if (filestream_uses_vfs())
        return by_path_allowed(host_path, true) && filestream_delete(host_path) == 0 ? 0 : -1;
    beneath_walk w;
    struct stat st;
    if (!walk_existing(host_path, w, &st)) return -1;
    int rc = unlinkat(w.dir, w.last, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
    beneath_walk_close(w);
    return rc == 0 ? 0 : -1;
}

int beneath_rename(const char *old_host, const char *new_host)
{
    if (filestream_uses_vfs())
        return by_path_allowed(old_host, true) && by_path_allowed(new_host, false) &&
                       filestream_rename(old_host, new_host) == 0
                   ? 0
                   : -1;
    beneath_walk from, to;
    struct stat st;
    if (!walk_existing(old_host, from, &st)) return -1;
    bool root_missing;
    beneath_walk_to(new_host, to, false, &root_missing);
    int rc = -1;
    if (to.result == QNL_BENEATH_OK && *to.last && beneath_last(to, false, &st) != QNL_BENEATH_REFUSED)
        rc = renameat(from.dir, from.last, to.dir, to.last);
    beneath_walk_close(from);
    beneath_walk_close(to);
    return rc == 0 ? 0 : -1;
}

int beneath_mkdir(const char *host_path)
{
    if (filestream_uses_vfs()) return by_path_allowed(host_path, false) && path_mkdir(host_path) ? 0 : -1;
    beneath_walk w;
    bool root_missing;
    beneath_walk_to(host_path, w, true, &root_missing);
    if (w.result != QNL_BENEATH_OK) return -1;
    struct stat st;
    bool ok = !*w.last || ((mkdirat(w.dir, w.last, 0750) == 0 || errno == EEXIST) &&
                           beneath_last(w, false, &st) == QNL_BENEATH_OK && S_ISDIR(st.st_mode));
    beneath_walk_close(w);
    return ok ? 0 : -1;
}

bool beneath_is_dir(const char *host_path)
{
    if (filestream_uses_vfs()) return by_path_allowed(host_path, true) && path_is_directory(host_path);
    bool root_missing;
    beneath_walk w;
    beneath_walk_to(host_path, w, false, &root_missing);
    if (w.result != QNL_BENEATH_OK) return false;
    struct stat st;
    bool is_dir = !*w.last || (beneath_last(w, false, &st) == QNL_BENEATH_OK && S_ISDIR(st.st_mode));
    beneath_walk_close(w);
    return is_dir;
}

RDIR *beneath_opendir(const char *host_dir)
{
    if (filestream_uses_vfs())
        return by_path_allowed(host_dir, true) ? retro_opendir_include_hidden(host_dir, true) : nullptr;
    bool root_missing;
    beneath_walk w;
    beneath_walk_to(host_dir, w, false, &root_missing);
    if (w.result != QNL_BENEATH_OK) return nullptr;
    struct stat st;
    int fd = -1;
    if (!*w.last)
        fd = openat(w.dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    else if (beneath_last(w, false, &st) == QNL_BENEATH_OK)
        fd = openat(w.dir, w.last, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    beneath_walk_close(w);
    return fd >= 0 ? retro_opendir_fd(fd, host_dir, true) : nullptr;
}
