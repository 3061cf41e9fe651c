#include <cstdlib>
#include <cstring>

#include "platform/hostfs_internal.h"
#include "platform/dir_list.h"
#include "platform/paths.h"

int diropen_libretro(DIR_HANDLE *handle)
{
    if (!handle || !handle->path) return 0;
    const char *game = resolve_qnl_path(handle->path);
    if (!game) return 0;
    char buffer[QNL_PATH_MAX];
    strcpy(buffer, game);
    char *slash = strrchr(buffer, '/');
    if (!slash) return 0;
    *slash = '\0';
    const char *pattern = slash + 1;

    // The root's own directory part lacks its slash; it still maps to the root.
    const char *host = to_retro_path(buffer, false, nullptr);
    RDIR *dir = host ? beneath_opendir(host) : nullptr;
    if (!dir) return 0;
    handle->dir = dir;
    handle->pattern = strdup(pattern);
    handle->dir_part = strdup(buffer);
    handle->host_dir = strdup(host);
    if (!handle->pattern || !handle->dir_part || !handle->host_dir) {
        dirclose_libretro(handle);
        return 0;
    }
    return 1;
}

int dirread_libretro(DIR_HANDLE *handle)
{
    if (!handle || !handle->dir) return 0;
    DIR_ENTRY *entry = &handle->entry;
    for (;;) {
        if (!retro_readdir(handle->dir)) return 0;
        memset(entry, 0, sizeof *entry);
        const char *name = retro_dirent_get_name(handle->dir);
        // Links and partial files of whole-file writes are not part of the
        // game's files; a stale partial file goes. Each entry passed over
        // costs a read and a look-up.
        bool skip = !name || retro_dirent_is_link(handle->dir);
        if (!skip && partial_file_name(name)) {
            char host[QNL_PATH_MAX];
            if (fill_pathname_join_special(host, handle->host_dir, name, sizeof host))
                remove_stale_partial(host);
            skip = true;
        }
        // An entry whose name does not fit is skipped rather than cut.
        size_t len = skip ? 0 : strlen(name), dir_len = strlen(handle->dir_part);
        skip = skip || len >= sizeof entry->filename || dir_len + 1 + len >= sizeof entry->fullpath;
        if (skip) {
            if (handle->step && handle->step(64)) return 0;
            continue;
        }
        memcpy(entry->filename, name, len + 1);
        memcpy(entry->fullpath, handle->dir_part, dir_len);
        entry->fullpath[dir_len] = '/';
        memcpy(entry->fullpath + dir_len + 1, name, len + 1);
        break;
    }
    if (retro_dirent_is_dir(handle->dir)) entry->attributes |= QNL_DIR_ATTR_DIRECTORY;

    entry->size = retro_dirent_get_size(handle->dir);
    return 1;
}

void dirclose_libretro(DIR_HANDLE *handle)
{
    if (!handle) return;
    if (handle->dir) retro_closedir(handle->dir);
    free(handle->dir_part);
    free(handle->pattern);
    free(handle->host_dir);
    handle->dir = nullptr;
    handle->dir_part = handle->pattern = handle->host_dir = nullptr;
}
