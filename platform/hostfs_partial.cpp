// Partial files of whole-file writes: named beside their target (a name of
// their own for each write), synced to the disk before they replace it,
// hidden from listings, and removed when a crash left them behind (at the
// set-up, when their folder is listed or a whole-file write goes to it).
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/hostfs_internal.h"

namespace
{

constexpr char partial_suffix[] = ".qnl-part";
// A partial file's name: "." + the target's hash (16 hex digits) + "-" +
// the process and the unique part (8 and 16 hex digits) + the suffix, the
// digits in lower case.
constexpr size_t hash_digits = 16, unique_digits = 24;
constexpr size_t partial_digits_end = 1 + hash_digits + 1 + unique_digits;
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
    if (!name || name[0] != '.') return false;
    for (size_t i = 1; i < partial_digits_end; i++) {
        char c = name[i];
        bool ok = i == 1 + hash_digits ? c == '-' : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (!ok) return false;
    }
    return !strcmp(name + partial_digits_end, partial_suffix);
}

// Removes name in dir (a host directory descriptor) when it is a partial
// file old enough to be no write in progress; true when it was looked at.
static bool remove_stale_at(int dir, const char *name)
{
    struct stat st;
    if (!partial_file_name(name)) return false;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return true;
    if (time(nullptr) - st.st_mtime >= stale_seconds) unlinkat(dir, name, 0);
    return true;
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

namespace
{

// Units of a partial file's look-up and removal.
constexpr int32_t partial_units = 64;

// The folders swept since the set-up, by the host's identity of them (any
// path that leads there, any case). Past the table's size it starts again:
// a folder is then swept once more.
struct SWEPT_FOLDER {
    dev_t dev;
    ino_t ino;
};
constexpr int swept_max = 1024;
SWEPT_FOLDER swept[swept_max];
int swept_count = 0;
// Counts the ends: a sweep begun before one is not recorded after it.
uint64_t swept_era = 0;
std::mutex swept_lock;

bool folder_swept(const struct stat &st)
{
    std::lock_guard<std::mutex> hold(swept_lock);
    for (int i = 0; i < swept_count; i++)
        if (swept[i].dev == st.st_dev && swept[i].ino == st.st_ino) return true;
    return false;
}

uint64_t current_era(void)
{
    std::lock_guard<std::mutex> hold(swept_lock);
    return swept_era;
}

void record_swept(const struct stat &st, uint64_t era)
{
    std::lock_guard<std::mutex> hold(swept_lock);
    if (era != swept_era) return;
    for (int i = 0; i < swept_count; i++)
        if (swept[i].dev == st.st_dev && swept[i].ino == st.st_ino) return;
    if (swept_count == swept_max) swept_count = 0;
    swept[swept_count++] = {st.st_dev, st.st_ino};
}

// Removes the stale partial files of the folder open on fd (taken over),
// each entry read counted with step; false when step ended the walk.
bool sweep_folder(int fd, HOSTFS_STEP step)
{
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return false;
    }
    bool whole = true;
    while (struct dirent *e = readdir(dir)) {
        int32_t units = hostfs_entry_units;
        if ((e->d_type == DT_REG || e->d_type == DT_UNKNOWN) && remove_stale_at(dirfd(dir), e->d_name))
            units += partial_units;
        if (step && step(units)) {
            whole = false;
            break;
        }
    }
    closedir(dir);
    return whole;
}

// The set-up's sweep reads at most this many units' worth of entries.
constexpr int32_t set_up_units = 1 << 18;
int32_t set_up_left = 0;

bool set_up_step(int32_t units)
{
    return (set_up_left -= units) < 0;
}

} // namespace

void forget_swept_folders(void)
{
    std::lock_guard<std::mutex> hold(swept_lock);
    swept_count = 0;
    swept_era++;
}

bool remove_stale_partials(const char *host_dir, HOSTFS_STEP step)
{
    beneath_walk w;
    bool root_missing;
    beneath_walk_to(host_dir, w, false, &root_missing);
    if (w.result != QNL_BENEATH_OK) return false;
    // Its identity first: a folder swept already is not opened.
    const char *name = *w.last ? w.last : ".";
    struct stat st;
    bool dir = fstatat(w.dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    if (dir && folder_swept(st)) {
        beneath_walk_close(w);
        return true;
    }
    int fd = dir ? openat(w.dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    beneath_walk_close(w);
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0) close(fd);
        return false;
    }
    uint64_t era = current_era();
    if (!sweep_folder(fd, step)) return false;
    record_swept(st, era);
    return true;
}

void remove_stale_partials_at_set_up(void)
{
    set_up_left = set_up_units;
    if (retro_dir_root) remove_stale_partials(retro_dir_root, set_up_step);
}

bool remove_stale_partials_beside(const char *path, HOSTFS_STEP step)
{
    const char *game = resolve_qnl_path(path);
    const char *host = game ? to_retro_path(game, true, nullptr) : nullptr;
    const char *slash = host ? strrchr(host, '/') : nullptr;
    if (!slash) return false;
    char dir[QNL_PATH_MAX];
    size_t len = (size_t)(slash - host) + 1;
    memcpy(dir, host, len);
    dir[len] = '\0';
    return remove_stale_partials(dir, step);
}
