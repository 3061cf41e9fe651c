// Partial files of whole-file writes: named beside their target, synced to
// the disk before they replace it, hidden from listings, and removed at the
// set-up when a crash left them behind.
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/hostfs_internal.h"
#include "platform/dir_list.h"
#include "platform/paths.h"

namespace
{

constexpr char partial_suffix[] = ".qnl-part";
constexpr size_t partial_suffix_len = sizeof partial_suffix - 1;
// A partial file this old is no write in progress (of another core on the
// same folder): the set-up removes it.
constexpr time_t stale_seconds = 120;

} // namespace

bool partial_game_path(const char *path, char *out, size_t size)
{
    if (!path || !*path) return false;
    const char *slash = strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    size_t dir_len = (size_t)(name - path), name_len = strlen(name);
    if (!name_len || dir_len + 1 + name_len + partial_suffix_len >= size) return false;
    memcpy(out, path, dir_len);
    out[dir_len] = '.';
    memcpy(out + dir_len + 1, name, name_len);
    memcpy(out + dir_len + 1 + name_len, partial_suffix, partial_suffix_len + 1);
    return true;
}

bool partial_file_name(const char *name)
{
    size_t len = name ? strlen(name) : 0;
    return len > partial_suffix_len + 1 && name[0] == '.' &&
           !memcmp(name + len - partial_suffix_len, partial_suffix, partial_suffix_len);
}

void remove_stale_partial(const char *path)
{
    if (!path || !partial_file_name(path_basename(path)) || filestream_uses_vfs()) return;
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (time(nullptr) - st.st_mtime < stale_seconds) return;
    unlink(path);
}

void remove_stale_partials(const char *host_dir)
{
    RDIR *dir = retro_opendir_include_hidden(host_dir, true);
    if (!dir) return;
    while (retro_readdir(dir)) {
        const char *name = retro_dirent_get_name(dir);
        char path[QNL_PATH_MAX];
        if (!name || retro_dirent_is_dir(dir) || retro_dirent_is_link(dir) || !partial_file_name(name)) continue;
        if (fill_pathname_join_special(path, host_dir, name, sizeof path)) remove_stale_partial(path);
    }
    retro_closedir(dir);
}
