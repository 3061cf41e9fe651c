// Partial files of whole-file writes: named beside their target (a name of
// their own for each write), synced to the disk before they replace it,
// hidden from listings, and removed when a crash left them behind (at the
// set-up, when their folder is listed or a whole-file write goes to it).
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/hostfs_internal.h"

namespace
{

constexpr char partial_suffix[] = ".qnl-part";
constexpr size_t partial_suffix_len = sizeof partial_suffix - 1;
// A partial file this old is no write in progress (of another core on the
// same folder): it is removed.
constexpr time_t stale_seconds = 120;

} // namespace

// FNV-1a, 64 bits.
static uint64_t name_hash(const char *s, size_t n, uint64_t h = 0xcbf29ce484222325ull)
{
    for (size_t i = 0; i < n; i++)
        h = (h ^ (unsigned char)s[i]) * 0x100000001b3ull;
    return h;
}

// A name no other write uses: the process, a count and the clock.
static uint64_t unique_part(void)
{
    static std::atomic<uint64_t> count{0};
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    uint64_t v[3] = {count.fetch_add(1) + 1, (uint64_t)ts.tv_sec, (uint64_t)ts.tv_nsec};
    return name_hash((const char *)v, sizeof v);
}

bool partial_game_path(const char *path, char *out, size_t size)
{
    if (!path || !*path) return false;
    const char *slash = strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    size_t dir_len = (size_t)(name - path), name_len = strlen(name);
    // "." + the target's hash + "-" + the process + the unique part: the
    // same length for every target, so any name the host takes has one.
    char part[64];
    int n =
        snprintf(part, sizeof part, ".%016llx-%08x%016llx%s", (unsigned long long)name_hash(name, name_len),
                 (unsigned)getpid(), (unsigned long long)unique_part(), partial_suffix);
    if (!name_len || n < 0 || dir_len + (size_t)n >= size) return false;
    memcpy(out, path, dir_len);
    memcpy(out + dir_len, part, (size_t)n + 1);
    return true;
}

bool partial_file_name(const char *name)
{
    size_t len = name ? strlen(name) : 0;
    return len > partial_suffix_len + 1 && name[0] == '.' &&
           !memcmp(name + len - partial_suffix_len, partial_suffix, partial_suffix_len);
}

// Removes name in dir (a host directory descriptor) when it is a partial
// file old enough to be no write in progress.
static void remove_stale_at(int dir, const char *name)
{
    struct stat st;
    if (!partial_file_name(name) || fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return;
    if (time(nullptr) - st.st_mtime < stale_seconds) return;
    unlinkat(dir, name, 0);
}

void remove_stale_partial(const char *path)
{
    beneath_walk w;
    bool root_missing;
    beneath_walk_to(path, w, false, &root_missing);
    if (w.result != QNL_BENEATH_OK) return;
    remove_stale_at(w.dir, w.last);
    beneath_walk_close(w);
}

void remove_stale_partials(const char *host_dir)
{
    beneath_walk w;
    bool root_missing;
    beneath_walk_to(host_dir, w, false, &root_missing);
    if (w.result != QNL_BENEATH_OK) return;
    int fd = *w.last ? openat(w.dir, w.last, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                     : openat(w.dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    beneath_walk_close(w);
    DIR *dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0) close(fd);
        return;
    }
    while (struct dirent *e = readdir(dir))
        if (e->d_type == DT_REG || e->d_type == DT_UNKNOWN) remove_stale_at(dirfd(dir), e->d_name);
    closedir(dir);
}

void remove_stale_partials_beside(const char *path)
{
    const char *game = resolve_qnl_path(path);
    const char *host = game ? to_retro_path(game, true, nullptr) : nullptr;
    const char *slash = host ? strrchr(host, '/') : nullptr;
    if (!slash) return;
    char dir[QNL_PATH_MAX];
    size_t len = (size_t)(slash - host) + 1;
    memcpy(dir, host, len);
    dir[len] = '\0';
    remove_stale_partials(dir);
}
