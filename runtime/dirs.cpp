/*
 * Wraps the host file layer's directory calls, turning a null path into a failure result before
 * the host sees it. A listing runs from dir_open through repeated dir_read calls to dir_close,
 * with the handle carrying the path, pattern and current entry between them.
 */
#include "runtime/dirs.h"

#include <fnmatch.h>

#include <cstdlib>
#include <cstring>

#include "runtime/work.h"

char *dir_current(void)
{
    const char *dir = get_current_dir_libretro();
    return dir ? strdup(dir) : nullptr;
}

int dir_change(const char *path)
{
    return path ? chdir_libretro(path) : -1;
}

int dir_create(const char *path)
{
    return path ? mkdir_libretro(path) : -1;
}

int dir_delete(const char *path)
{
    return path ? rmdir_libretro(path) : -1;
}

int dir_deletefile(const char *path)
{
    return path ? unlink_libretro(path) : -1;
}

DIR_HANDLE *dir_open(const char *pattern_path)
{
    // A pattern longer than any path names nothing; it is not copied.
    if (!pattern_path || strnlen(pattern_path, QNL_PATH_MAX) == QNL_PATH_MAX) return nullptr;
    DIR_HANDLE *h = (DIR_HANDLE *)calloc(1, sizeof(DIR_HANDLE));
    if (!h) return nullptr;
    h->path = strdup(pattern_path);
    h->step = work_done;
    // When strdup fails the host is not asked to open; free accepts the null path.
    if (!h->path || !diropen_libretro(h)) {
        free(h->path);
        free(h);
        return nullptr;
    }
    return h;
}

DIR_ENTRY *dir_read(DIR_HANDLE *handle)
{
    if (!handle || !handle->dir) return nullptr;
    int flags = case_insensitive_io ? FNM_CASEFOLD : 0;
    while (dirread_libretro(handle)) {
        // An entry costs a directory read and a status look-up.
        if (work_done(64)) return nullptr;
        const char *pattern = handle->pattern ? handle->pattern : "";
        // An empty pattern takes every entry. With "*.txt", "a.txt" is returned and "a.dat" is
        // passed over.
        if (!*pattern || fnmatch(pattern, handle->entry.filename, flags) == 0) return &handle->entry;
    }
    return nullptr;
}

void dir_close(DIR_HANDLE *handle)
{
    if (!handle) return;
    dirclose_libretro(handle);
    free(handle->path);
    free(handle);
}
