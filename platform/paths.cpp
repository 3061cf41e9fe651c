/*
 * Splits, joins and edits path strings, and runs stat and mkdir through one of two backends.
 * path_vfs_init stores the choice in vfs_path, and stat_path and make_one_dir look at it on each
 * call, so it should be set before the first file query.
 */
#include "platform/paths.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "platform/libretro_api.h"

static const retro_vfs_interface *vfs_path;

void path_vfs_init(const struct retro_vfs_interface_info *info)
{
    // The stat and mkdir members only exist from version 3 on. The table is kept by pointer, not
    // copied, so it must outlive its use here.
    vfs_path = (info && info->iface && info->required_interface_version >= 3) ? info->iface : nullptr;
}

bool path_is_absolute(const char *path)
{
    return path && path[0] == '/';
}

const char *find_last_slash(const char *path)
{
    if (!path) return nullptr;
    const char *slash = strrchr(path, '/');
    const char *back = strrchr(path, '\\');
    // The later separator wins: "a\b/c" gives the slash at index 3.
    return back > slash ? back : slash;
}

const char *path_basename(const char *path)
{
    const char *slash = find_last_slash(path);
    return slash ? slash + 1 : path;
}

void path_basedir(char *path, size_t size)
{
    // Three bytes hold "./" and its terminator. Cutting after a slash needs no extra room, since
    // at worst it rewrites the terminator.
    if (!path || size < 3) return;
    char *slash = (char *)find_last_slash(path);
    if (slash)
        slash[1] = '\0';
    else
        memcpy(path, "./", 3);
}

// Flags of RETRO_VFS_STAT_* and the size; 0 when the path cannot be read.
static int stat_path(const char *path, int32_t *size)
{
    if (!path || !*path) return 0;
    if (vfs_path) return vfs_path->stat(path, size);
    struct stat st;
    if (::stat(path, &st) != 0) return 0;
    if (size) *size = (int32_t)st.st_size;
    return RETRO_VFS_STAT_IS_VALID | (S_ISDIR(st.st_mode) ? RETRO_VFS_STAT_IS_DIRECTORY : 0);
}

bool path_is_directory(const char *path)
{
    return (stat_path(path, nullptr) & RETRO_VFS_STAT_IS_DIRECTORY) != 0;
}

int32_t path_get_size(const char *path)
{
    int32_t size = 0;
    return (stat_path(path, &size) & RETRO_VFS_STAT_IS_VALID) ? size : -1;
}

static bool make_one_dir(const char *dir)
{
    if (vfs_path) {
        int rc = vfs_path->mkdir(dir);
        // The interface's -2 means the directory already exists.
        return rc == 0 || rc == -2;
    }
    // EEXIST also comes up for a plain file, which is why path_mkdir checks for a directory
    // afterwards.
    return mkdir(dir, 0750) == 0 || errno == EEXIST;
}

bool path_mkdir(const char *dir)
{
    if (!dir || !*dir) return false;
    if (path_is_directory(dir)) return true;
    size_t len = strlen(dir);
    char *copy = strldup(dir, len);
    if (!copy) return false;
    // Stops at one character so that "/" survives; "a/b//" becomes "a/b".
    while (len > 1 && (copy[len - 1] == '/' || copy[len - 1] == '\\'))
        copy[--len] = '\0';
    // Make the parent first.
    char *slash = (char *)find_last_slash(copy);
    bool ok = true;
    // For "/a" the parent is the root, and cutting there would leave an empty string, which
    // path_mkdir refuses.
    if (slash && slash != copy) {
        *slash = '\0';
        ok = path_mkdir(copy);
        *slash = '/';
    }
    if (ok) ok = make_one_dir(copy) && path_is_directory(copy);
    free(copy);
    return ok;
}

bool fill_pathname_join_special(char *out, const char *base, const char *name, size_t size)
{
    if (!out || !size) return false;
    size_t blen = strlen(base), nlen = strlen(name);
    bool sep = blen && base[blen - 1] != '/' && base[blen - 1] != '\\';
    // Using >= keeps room for the terminator: "a" and "bc" make the four characters "a/bc" and
    // need a size of 5.
    if (blen + sep + nlen >= size) {
        out[0] = '\0';
        return false;
    }
    // memmove allows out and base to be the same buffer, for appending in place.
    memmove(out, base, blen);
    if (sep) out[blen++] = '/';
    memmove(out + blen, name, nlen + 1);
    return true;
}

void string_to_lower(char *s)
{
    // The cast below matters for bytes above 127, which could reach tolower as negative values,
    // where its behaviour is undefined.
    for (; s && *s; s++)
        *s = (char)tolower((unsigned char)*s);
}

void string_replace_all_chars(char *s, char find, char replace)
{
    for (; s && *s; s++)
        if (*s == find) *s = replace;
}

char *strldup(const char *s, size_t n)
{
    if (!s) return nullptr;
    // strnlen reads no further than n bytes, so s need not be terminated within them.
    size_t len = strnlen(s, n);
    char *copy = (char *)malloc(len + 1);
    if (!copy) return nullptr;
    memcpy(copy, s, len);
    copy[len] = '\0';
    return copy;
}
