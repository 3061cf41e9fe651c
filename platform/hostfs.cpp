#include "platform/hostfs_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

#include "platform/log.h"
#include "platform/dir_list.h"
#include "platform/hash_map.h"
#include "platform/paths.h"
#include "platform/threads.h"

const char qnl_dir_root[] = "/fake_root_dir/";
const size_t qnl_dir_root_len = sizeof(qnl_dir_root) - 1;

char *retro_dir_root;
size_t retro_dir_root_len;
bool case_insensitive_io;

static char *content_basename;
static char *qnl_current_dir;
static RHMAP *file_map;
// Guards file_map and qnl_current_dir.
static SLOCK *file_map_lock;

struct FILE_MAP_ENTRY {
    char *path; // host path in its real case
    bool is_dir;
};

// The calling thread's results, kept until its next call: a record the
// thread owns, made at its first call and freed when it ends (through a
// key, whose destructor does not keep the library loaded as a thread-local
// object's would) or when the library leaves the process. Off the
// thread-local block, which stays small enough for the static one.
struct path_buffers {
    char resolve[QNL_PATH_MAX];
    char map[QNL_PATH_MAX];
    char current_dir[QNL_PATH_MAX];
};
static thread_local path_buffers *buffers;
static pthread_key_t buffers_key;
static pthread_once_t buffers_once = PTHREAD_ONCE_INIT;
static bool buffers_keyed;

static void drop_buffers(void *b)
{
    free(b);
    buffers = nullptr;
}

static void make_buffers_key(void)
{
    buffers_keyed = pthread_key_create(&buffers_key, drop_buffers) == 0;
}

// Null when memory runs out.
static path_buffers *thread_buffers(void)
{
    if (buffers) return buffers;
    pthread_once(&buffers_once, make_buffers_key);
    if (!buffers_keyed) return nullptr;
    auto *b = (path_buffers *)malloc(sizeof(path_buffers));
    if (!b) return nullptr;
    if (pthread_setspecific(buffers_key, b) != 0) {
        free(b);
        return nullptr;
    }
    return buffers = b;
}

// The records of threads still running stay; no destructor runs for them
// once the library is gone.
__attribute__((destructor)) static void drop_buffers_key(void)
{
    if (!buffers_keyed) return;
    free(buffers);
    buffers = nullptr;
    pthread_key_delete(buffers_key);
    buffers_keyed = false;
}

// ---------------------------------------------------------------------------
// Game paths

// Normalises an absolute game path under the root: '\' as '/', empty and "."
// components dropped, ".." resolved. False when the path is outside the
// root, climbs above it, or the result does not fit.
static bool normalize_game_path(const char *path, char *out, size_t size)
{
    size_t root_len = qnl_dir_root_len - 1; // without the slash
    if (!path || strncmp(path, qnl_dir_root, root_len) != 0) return false;
    if (path[root_len] != '\0' && path[root_len] != '/' && path[root_len] != '\\') return false;
    if (size <= qnl_dir_root_len) return false;

    memcpy(out, qnl_dir_root, qnl_dir_root_len);
    size_t len = qnl_dir_root_len;
    bool dir_form = false; // ends in a separator, "." or ".."
    const char *p = path + root_len;
    while (*p) {
        while (*p == '/' || *p == '\\')
            p++;
        const char *start = p;
        while (*p && *p != '/' && *p != '\\')
            p++;
        size_t n = (size_t)(p - start);
        dir_form = *p != '\0' || n == 0;
        if (n == 0) break;
        if (n == 1 && start[0] == '.') {
            dir_form = true;
            continue;
        }
        if (n == 2 && start[0] == '.' && start[1] == '.') {
            if (len == qnl_dir_root_len) return false;
            len--; // the slash after the last component
            while (out[len - 1] != '/')
                len--;
            dir_form = true;
            continue;
        }
        if (len + n + 1 >= size) return false;
        memcpy(out + len, start, n);
        len += n;
        out[len++] = '/';
    }
    if (len > qnl_dir_root_len && !dir_form) len--;
    out[len] = '\0';
    return true;
}

// The current directory, copied under the lock.
static bool copy_current_dir(char *out, size_t size)
{
    bool ok = false;
    if (file_map_lock) slock_lock(file_map_lock);
    const char *cur = qnl_current_dir ? qnl_current_dir : qnl_dir_root;
    size_t len = strlen(cur);
    if (len < size) {
        memcpy(out, cur, len + 1);
        ok = true;
    }
    if (file_map_lock) slock_unlock(file_map_lock);
    return ok;
}

const char *resolve_qnl_path(const char *path)
{
    path_buffers *b = thread_buffers();
    if (!path || !b) return nullptr;
    char *resolve_buffer = b->resolve;
    if (path[0] == '/' || path[0] == '\\') {
        if (!normalize_game_path(path, resolve_buffer, QNL_PATH_MAX)) return nullptr;
        return resolve_buffer;
    }
    char joined[QNL_PATH_MAX];
    if (!copy_current_dir(joined, sizeof joined)) return nullptr;
    size_t cur_len = strlen(joined), len = strlen(path);
    if (cur_len + len >= sizeof joined) return nullptr;
    memcpy(joined + cur_len, path, len + 1);
    if (!normalize_game_path(joined, resolve_buffer, QNL_PATH_MAX)) return nullptr;
    return resolve_buffer;
}

// ---------------------------------------------------------------------------
// Name cache

static void free_entry(FILE_MAP_ENTRY *entry)
{
    if (!entry) return;
    free(entry->path);
    free(entry);
}

// Key of a host path under the content directory: the relative part in
// lower case, without a trailing slash. False when not under the root, the
// key would be empty or does not fit.
static bool cache_key(const char *host_path, char *key, size_t size)
{
    if (!host_path || !retro_dir_root || strncmp(host_path, retro_dir_root, retro_dir_root_len) != 0)
        return false;
    const char *rel = host_path + retro_dir_root_len;
    size_t len = without_trailing_slashes(rel, strlen(rel), 0);
    if (!len || len >= size) return false;
    memcpy(key, rel, len);
    key[len] = '\0';
    string_to_lower(key);
    return true;
}

// Inserts key -> path under the lock; a known key gets the new path.
static void cache_insert(const char *key, const char *path, size_t path_len, bool is_dir)
{
    FILE_MAP_ENTRY *entry = (FILE_MAP_ENTRY *)calloc(1, sizeof(FILE_MAP_ENTRY));
    if (!entry) return;
    entry->path = strldup(path, path_len);
    entry->is_dir = is_dir;
    if (!entry->path) {
        free(entry);
        return;
    }
    slock_lock(file_map_lock);
    bool ok = false;
    FILE_MAP_ENTRY *old = (FILE_MAP_ENTRY *)rhmap_set(file_map, key, entry, &ok);
    slock_unlock(file_map_lock);
    free_entry(old);
    if (!ok) free_entry(entry);
}

// Adds a host path and every parent directory of it the cache lacks.
static void cache_add(const char *host_path, bool is_dir)
{
    if (!file_map || !file_map_lock) return;
    char key[QNL_PATH_MAX];
    if (!cache_key(host_path, key, sizeof key)) return;
    const char *rel = host_path + retro_dir_root_len;
    for (char *slash = strchr(key, '/'); slash; slash = strchr(slash + 1, '/')) {
        *slash = '\0';
        slock_lock(file_map_lock);
        bool known = rhmap_get(file_map, key) != nullptr;
        slock_unlock(file_map_lock);
        if (!known) cache_insert(key, host_path, retro_dir_root_len + (size_t)(slash - key), true);
        *slash = '/';
    }
    size_t len = without_trailing_slashes(host_path, retro_dir_root_len + strlen(rel), retro_dir_root_len);
    cache_insert(key, host_path, len, is_dir);
}

void add_filename_to_cache(const char *host_path)
{
    cache_add(host_path, false);
}

// Removes the key and every key under it.
static void cache_remove_tree(const char *key)
{
    size_t key_len = strlen(key);
    slock_lock(file_map_lock);
    FILE_MAP_ENTRY *entry = (FILE_MAP_ENTRY *)rhmap_remove(file_map, key);
    // A file has nothing under it: the whole map is read only for folders
    // (and for names it lacks).
    bool file = entry && !entry->is_dir;
    free_entry(entry);
    for (size_t i = 0; !file && i < rhmap_capacity(file_map); i++) {
        const char *k = rhmap_key_at(file_map, i);
        if (!k || strncmp(k, key, key_len) != 0 || k[key_len] != '/') continue;
        char *copy = strdup(k);
        if (!copy) continue;
        free_entry((FILE_MAP_ENTRY *)rhmap_remove(file_map, copy));
        free(copy);
    }
    slock_unlock(file_map_lock);
}

void remove_from_filename_cache(const char *host_path)
{
    if (!file_map || !file_map_lock) return;
    char key[QNL_PATH_MAX];
    if (cache_key(host_path, key, sizeof key)) cache_remove_tree(key);
}

// One open folder of the walk below: its handle and its path below the root.
struct MAP_FOLDER {
    RDIR *dir;
    char *rel;
};

// Opens root/rel onto the walk's folders; false when it cannot.
static bool open_map_folder(const char *root, const char *rel, char *buffer, MAP_FOLDER **folders, size_t *n,
                            size_t *allocated)
{
    if (!fill_pathname_join_special(buffer, root, rel, 4096)) return false;
    if (*n == *allocated) {
        size_t size = *allocated ? *allocated * 2 : 16;
        MAP_FOLDER *grown = (MAP_FOLDER *)realloc(*folders, size * sizeof(MAP_FOLDER));
        if (!grown) return false;
        *folders = grown, *allocated = size;
    }
    char *copy = strdup(rel);
    RDIR *dir = copy ? beneath_opendir(buffer) : nullptr;
    if (!dir) {
        free(copy);
        return false;
    }
    (*folders)[(*n)++] = {dir, copy};
    return true;
}

void create_file_map(const char *root, const char *rel, char *buffer, HOSTFS_STEP step)
{
    if (!file_map || !file_map_lock || !root || !rel || !buffer) return;
    // Depth first as the folders are met, on a stack of open folders of
    // its own: a deep tree cannot run the caller's stack out.
    MAP_FOLDER *folders = nullptr;
    size_t n = 0, allocated = 0;
    open_map_folder(root, rel, buffer, &folders, &n, &allocated);
    char rel_name[4096];
    char key[4096];
    char path[4096];
    while (n) {
        MAP_FOLDER *top = &folders[n - 1];
        bool stopped = step && step(hostfs_entry_units);
        if (stopped || !retro_readdir(top->dir)) {
            // The folder read, or the whole walk ended.
            for (size_t end = stopped ? 0 : n - 1; n > end; n--) {
                retro_closedir(folders[n - 1].dir);
                free(folders[n - 1].rel);
            }
            continue;
        }
        const char *name = retro_dirent_get_name(top->dir);
        const char *in = top->rel;
        // Links are not followed: the cache stays below the root and
        // cannot loop.
        if (!name || !strcmp(name, ".") || !strcmp(name, "..")) continue;
        if (retro_dirent_is_link(top->dir) && (*in || strcmp(name, get_content_basename()) != 0)) continue;
        if (*in) {
            if (!fill_pathname_join_special(rel_name, in, name, sizeof rel_name)) continue;
        } else if (strlen(name) < sizeof rel_name) {
            strcpy(rel_name, name);
        } else {
            continue;
        }
        if (!fill_pathname_join_special(path, root, rel_name, sizeof path)) continue;
        // Partial files of whole-file writes are not the game's files.
        if (partial_file_name(name)) {
            if (!retro_dirent_is_dir(top->dir)) remove_stale_partial(path);
            continue;
        }
        strcpy(key, rel_name);
        string_to_lower(key);
        bool is_dir = retro_dirent_is_dir(top->dir);
        cache_insert(key, path, strlen(path), is_dir);
        if (is_dir) open_map_folder(root, rel_name, buffer, &folders, &n, &allocated);
    }
    free(folders);
}

bool can_create_new_file(const char *mode)
{
    return mode && mode[0] == 'w';
}

// ---------------------------------------------------------------------------
// Mapping

const char *to_retro_path(const char *path, bool create, int *status)
{
    int dummy;
    if (!status) status = &dummy;
    *status = QNL_MAP_PLAIN;
    char game[QNL_PATH_MAX];
    if (!retro_dir_root || !normalize_game_path(path, game, sizeof game)) return nullptr;

    const char *rest = game + qnl_dir_root_len;
    size_t rest_len = strlen(rest);
    path_buffers *b = thread_buffers();
    if (!b || retro_dir_root_len + rest_len >= QNL_PATH_MAX) return nullptr;
    char *map_buffer = b->map;
    char host[QNL_PATH_MAX];
    memcpy(host, retro_dir_root, retro_dir_root_len);
    memcpy(host + retro_dir_root_len, rest, rest_len + 1);
    if (!case_insensitive_io || !file_map || !file_map_lock) {
        memcpy(map_buffer, host, retro_dir_root_len + rest_len + 1);
        return map_buffer;
    }

    *status = QNL_MAP_UNCACHED;
    char key[QNL_PATH_MAX];
    size_t key_len = without_trailing_slashes(rest, rest_len, 0);
    memcpy(key, rest, key_len);
    key[key_len] = '\0';
    string_to_lower(key);
    const size_t full_len = key_len;

    const char *result = host;
    char found[QNL_PATH_MAX];
    slock_lock(file_map_lock);
    if (key_len && rhmap_count(file_map)) {
        for (;;) {
            FILE_MAP_ENTRY *entry = (FILE_MAP_ENTRY *)rhmap_get(file_map, key);
            if (entry) {
                // The entry's path, then the rest as the caller spelled it.
                const char *tail = host + retro_dir_root_len + key_len;
                size_t elen = strlen(entry->path), tlen = strlen(tail);
                if (elen + tlen < sizeof found) {
                    memcpy(found, entry->path, elen);
                    memcpy(found + elen, tail, tlen + 1);
                    result = found;
                    *status = key_len == full_len ? QNL_MAP_CACHED : QNL_MAP_UNCACHED;
                }
                break;
            }
            if (!create) break;
            char *slash = strrchr(key, '/');
            if (!slash) break;
            *slash = '\0';
            key_len = (size_t)(slash - key);
        }
    }
    slock_unlock(file_map_lock);
    strcpy(map_buffer, result);
    return map_buffer;
}

// ---------------------------------------------------------------------------
// Set-up

static void free_cache(void)
{
    if (!file_map) return;
    for (size_t i = 0; i < rhmap_capacity(file_map); i++)
        free_entry((FILE_MAP_ENTRY *)rhmap_value_at(file_map, i));
    rhmap_free(file_map);
    file_map = nullptr;
}

void cleanup_filesystem(void)
{
    forget_swept_folders();
    beneath_release_root();
    free_cache();
    if (file_map_lock) slock_free(file_map_lock);
    file_map_lock = nullptr;
    free(retro_dir_root);
    free(content_basename);
    free(qnl_current_dir);
    retro_dir_root = content_basename = qnl_current_dir = nullptr;
    retro_dir_root_len = 0;
    case_insensitive_io = false;
}

void init_filesystem(const char *content_path, const char *save_dir,
                     const struct retro_vfs_interface_info *vfs, bool case_insensitive)
{
    (void)save_dir;
    cleanup_filesystem();
    filestream_vfs_init(vfs);
    path_vfs_init(vfs);
    dirent_vfs_init(vfs);
    case_insensitive_io = case_insensitive;
    if (!content_path) content_path = "";

    content_basename = strdup(path_basename(content_path));
    size_t len = strlen(content_path);
    retro_dir_root = (char *)malloc(len + 3);
    if (retro_dir_root) {
        memcpy(retro_dir_root, content_path, len + 1);
        path_basedir(retro_dir_root, len + 3);
        retro_dir_root_len = strlen(retro_dir_root);
    }
    qnl_current_dir = strdup(qnl_dir_root);
    file_map_lock = slock_new();

    beneath_hold_root();
    if (case_insensitive && file_map_lock && retro_dir_root) {
        file_map = rhmap_new();
        char *buffer = (char *)malloc(4096);
        if (buffer) create_file_map(retro_dir_root, "", buffer);
        free(buffer);
    } else if (retro_dir_root) {
        remove_stale_partials_at_set_up();
    }
}

const char *get_content_basename(void)
{
    return content_basename ? content_basename : "";
}

const char *get_current_dir_libretro(void)
{
    path_buffers *b = thread_buffers();
    if (!b || !copy_current_dir(b->current_dir, QNL_PATH_MAX)) return qnl_dir_root;
    return b->current_dir;
}

// ---------------------------------------------------------------------------
// Stdio-like calls

// Resolves and maps a game path; null when refused.
static const char *map_game_path(const char *path, bool create, int *status)
{
    const char *game = resolve_qnl_path(path);
    return game ? to_retro_path(game, create, status) : nullptr;
}

// The "Could not find file" lines of this thread's opens while a caller
// holds them, in order; plain data, so no thread-exit destructor is needed.
// The text is made at the outermost hold and freed at its release (without
// it, lines go out at once).
static constexpr size_t held_misses_size = 8192;
struct held_misses {
    int depth;
    size_t used;
    char *text; // lines, each ending in "\n" and a terminator
};
static thread_local held_misses misses;

static void log_held_misses(void)
{
    for (size_t at = 0; misses.text && at < misses.used;) {
        const char *line = misses.text + at;
        log_cb(QNL_LOG_INFO, "%s", line);
        at += strlen(line) + 1;
    }
    misses.used = 0;
}

static void log_miss(const char *path, const char *host)
{
    static const char format[] = "fopen_libretro: Could not find file %s(%s)\n";
    if (misses.depth > 0 && misses.text) {
        size_t room = held_misses_size - misses.used;
        int n = snprintf(misses.text + misses.used, room, format, path, host);
        if (n >= 0 && (size_t)n < room) {
            misses.used += (size_t)n + 1;
            return;
        }
        // No room: what is held goes out first, so the order stays.
        log_held_misses();
    }
    log_cb(QNL_LOG_INFO, format, path, host);
}

void hold_open_misses(void)
{
    if (misses.depth++ > 0) return;
    misses.used = 0;
    misses.text = (char *)malloc(held_misses_size);
}

void release_open_misses(bool log_them)
{
    if (misses.depth == 0) return;
    if (--misses.depth > 0) return;
    if (log_them) log_held_misses();
    misses.used = 0;
    free(misses.text);
    misses.text = nullptr;
}

bool game_path_refused(const char *path)
{
    const char *host = map_game_path(path, true, nullptr);
    return !host || beneath_check(host) == QNL_BENEATH_REFUSED;
}

FILESTREAM *fopen_libretro(const char *path, const char *mode)
{
    if (!path || !mode) return nullptr;
    bool create = can_create_new_file(mode);
    int status = QNL_MAP_PLAIN;
    const char *host = map_game_path(path, create, &status);
    FILESTREAM *stream = nullptr;
    if (host && !(status == QNL_MAP_UNCACHED && !create)) {
        stream = beneath_stream(host, mode);
        if (stream && status == QNL_MAP_UNCACHED) add_filename_to_cache(host);
    }
    if (stream)
        log_cb(QNL_LOG_DEBUG, "fopen_libretro: Opened file %s(%s)\n", path, host);
    else
        log_miss(path, host ? host : "");
    return stream;
}

int fclose_libretro(FILESTREAM *stream)
{
    return rfclose(stream);
}

int feof_libretro(FILESTREAM *stream)
{
    return rfeof(stream);
}

int fflush_libretro(FILESTREAM *stream)
{
    return rfflush(stream);
}

size_t fread_libretro(void *buffer, size_t size, size_t count, FILESTREAM *stream)
{
    return rfread(buffer, size, count, stream);
}

size_t fwrite_libretro(const void *buffer, size_t size, size_t count, FILESTREAM *stream)
{
    return rfwrite(buffer, size, count, stream);
}

int fseek_libretro(FILESTREAM *stream, int64_t offset, int whence)
{
    return rfseek(stream, offset, whence);
}

int64_t ftell_libretro(FILESTREAM *stream)
{
    return rftell(stream);
}

char *fgets_libretro(char *buffer, int n, FILESTREAM *stream)
{
    return rfgets(buffer, n, stream);
}

int remove_libretro(const char *path)
{
    int status = QNL_MAP_PLAIN;
    const char *host = map_game_path(path, false, &status);
    if (!host || beneath_remove(host) != 0) return -1;
    remove_from_filename_cache(host);
    return 0;
}

int unlink_libretro(const char *path)
{
    return remove_libretro(path);
}

int rmdir_libretro(const char *path)
{
    return remove_libretro(path);
}

int rename_libretro(const char *old_path, const char *new_path, HOSTFS_STEP step)
{
    int old_status = QNL_MAP_PLAIN, new_status = QNL_MAP_PLAIN;
    const char *mapped = map_game_path(old_path, false, &old_status);
    if (!mapped) return -1;
    char old_host[QNL_PATH_MAX];
    strcpy(old_host, mapped);
    const char *new_host = map_game_path(new_path, true, &new_status);
    if (!new_host || beneath_rename(old_host, new_host) != 0) return -1;

    if (!file_map) return 0;
    remove_from_filename_cache(old_host);
    bool is_dir = beneath_is_dir(new_host);
    if (!is_dir) {
        cache_add(new_host, false);
    } else {
        // Rebuild the entries under the moved directory from the host.
        char key[QNL_PATH_MAX];
        if (cache_key(new_host, key, sizeof key)) cache_remove_tree(key);
        cache_add(new_host, true);
        char rel[QNL_PATH_MAX];
        strcpy(rel, new_host + retro_dir_root_len);
        size_t len = without_trailing_slashes(rel, strlen(rel), 0);
        rel[len] = '\0';
        char *buffer = (char *)malloc(4096);
        if (buffer && len && !strncmp(new_host, retro_dir_root, retro_dir_root_len))
            create_file_map(retro_dir_root, rel, buffer, step);
        free(buffer);
    }
    return 0;
}

int mkdir_libretro(const char *path)
{
    int status = QNL_MAP_PLAIN;
    const char *host = map_game_path(path, true, &status);
    if (!host || beneath_mkdir(host) != 0) return -1;
    if (status == QNL_MAP_UNCACHED) cache_add(host, true);
    return 0;
}

int chdir_libretro(const char *path)
{
    const char *game = resolve_qnl_path(path);
    if (!game) return -1;
    const char *host = to_retro_path(game, false, nullptr);
    if (!host || !file_map_lock || !beneath_is_dir(host)) return -1;
    size_t len = strlen(game);
    bool slash = len && game[len - 1] == '/';
    if (len + !slash >= QNL_PATH_MAX) return -1;
    char *dir = (char *)malloc(len + 2);
    if (!dir) return -1;
    memcpy(dir, game, len);
    if (!slash) dir[len++] = '/';
    dir[len] = '\0';
    slock_lock(file_map_lock);
    char *old = qnl_current_dir;
    qnl_current_dir = dir;
    slock_unlock(file_map_lock);
    free(old);
    return 0;
}
