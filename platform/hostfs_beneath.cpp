// Host paths below the content directory, walked one component at a time
// without following links: no link, wherever it points, leads a game's file
// call out of its folder or round in a loop.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#define QNL_HAVE_OPENAT2 1
#endif

#include "platform/hostfs_internal.h"
#include "platform/paths.h"

size_t without_trailing_slashes(const char *s, size_t len, size_t keep)
{
    while (len > keep && s[len - 1] == '/')
        len--;
    return len;
}

// The content directory (O_PATH), held from the set-up to the end of the
// game: opening a file takes no descriptor but its own.
static int root_fd = -1;
static dev_t root_dev;
static ino_t root_ino;

void beneath_hold_root(void)
{
    beneath_release_root();
    if (retro_dir_root) root_fd = open(retro_dir_root, O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (root_fd >= 0 && fstat(root_fd, &st) == 0) {
        root_dev = st.st_dev;
        root_ino = st.st_ino;
    } else {
        beneath_release_root();
    }
}

bool beneath_root_same(void)
{
    if (root_fd < 0) return true;
    struct stat st;
    return retro_dir_root && stat(retro_dir_root, &st) == 0 && st.st_dev == root_dev && st.st_ino == root_ino;
}

void beneath_release_root(void)
{
    if (root_fd >= 0) close(root_fd);
    root_fd = -1;
}

namespace
{

// The content file the frontend loaded may itself be a link: the user made
// it, and it is only read.
bool content_file(const beneath_walk &w, bool reading)
{
    return reading && w.depth == 0 && *w.last && !strcmp(w.last, get_content_basename());
}

// Closes a directory of a walk; the held root stays open.
void close_dir(int fd)
{
    if (fd >= 0 && fd != root_fd) close(fd);
}

// Opens name in dir as a directory that is no link; the result code when
// it is not one.
int step_into(int dir, const char *name, int *out)
{
    if (!strcmp(name, "..")) return QNL_BENEATH_REFUSED;
    int fd = openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? QNL_BENEATH_ABSENT : QNL_BENEATH_FAILED;
    struct stat st;
    int result = QNL_BENEATH_OK;
    if (fstat(fd, &st) != 0)
        result = QNL_BENEATH_FAILED;
    else if (S_ISLNK(st.st_mode))
        result = QNL_BENEATH_REFUSED;
    else if (!S_ISDIR(st.st_mode))
        result = QNL_BENEATH_FAILED;
    if (result != QNL_BENEATH_OK) {
        close(fd);
        return result;
    }
    *out = fd;
    return QNL_BENEATH_OK;
}

// The file at rel below the held root in one call that follows no link and
// stays below the root, so no directory descriptor is taken on the way;
// -2 when the host cannot do that (the walk does it then).
int open_below_root(const char *rel, int flags)
{
#if defined(SYS_openat2) && defined(QNL_HAVE_OPENAT2)
    if (root_fd < 0) return -2;
    for (const char *p = rel; *p;) {
        const char *end = strchrnul(p, '/');
        if (end - p == 2 && p[0] == '.' && p[1] == '.') {
            errno = EXDEV;
            return -1;
        }
        p = *end ? end + 1 : end;
    }
    open_how how{};
    how.flags = (uint64_t)(flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? 0666 : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    int fd = (int)syscall(SYS_openat2, root_fd, rel, &how, sizeof how);
    if (fd >= 0) return fd;
    if (errno == ENOSYS || errno == EPERM || errno == E2BIG || errno == EINVAL) return -2;
    if (errno == ELOOP) errno = EXDEV;
    return -1;
#else
    (void)rel;
    (void)flags;
    return -2;
#endif
}

// A descriptor made blocking again; -1 (closed) on failure.
int blocking(int fd)
{
    int fl = fcntl(fd, F_GETFL);
    if (fl == -1 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == -1) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

void beneath_walk_close(beneath_walk &w)
{
    close_dir(w.dir);
    w.dir = -1;
}

void beneath_walk_to(const char *host_path, beneath_walk &w, bool make_dirs, bool *root_missing)
{
    *root_missing = false;
    w.result = QNL_BENEATH_REFUSED;
    if (!host_path || !retro_dir_root || strncmp(host_path, retro_dir_root, retro_dir_root_len) != 0) return;
    const char *rel = host_path + retro_dir_root_len;
    size_t len = without_trailing_slashes(rel, strlen(rel), 0);
    if (len >= sizeof w.rel) return;
    memcpy(w.rel, rel, len);
    w.rel[len] = '\0';

    // Never the directory on the path anew: it may be another by now.
    w.dir = root_fd;
    if (w.dir < 0) {
        *root_missing = true;
        w.result = QNL_BENEATH_FAILED;
        return;
    }
    char *p = w.rel;
    for (;;) {
        while (*p == '/')
            p++;
        char *name = p;
        while (*p && *p != '/')
            p++;
        bool more = *p != '\0';
        if (more) *p++ = '\0';
        if (!more) {
            w.last = !strcmp(name, ".") ? "" : name;
            w.result = !strcmp(name, "..") ? QNL_BENEATH_REFUSED : QNL_BENEATH_OK;
            break;
        }
        if (!*name || !strcmp(name, ".")) continue;
        int next = -1;
        w.result = step_into(w.dir, name, &next);
        if (w.result == QNL_BENEATH_ABSENT && make_dirs && mkdirat(w.dir, name, 0750) != 0 && errno != EEXIST)
            w.result = QNL_BENEATH_FAILED;
        else if (w.result == QNL_BENEATH_ABSENT && make_dirs)
            w.result = step_into(w.dir, name, &next);
        if (w.result != QNL_BENEATH_OK) break;
        close_dir(w.dir);
        w.dir = next;
        w.depth++;
    }
    if (w.result != QNL_BENEATH_OK) beneath_walk_close(w);
}

int beneath_last(const beneath_walk &w, bool reading, struct stat *st)
{
    if (fstatat(w.dir, w.last, st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? QNL_BENEATH_ABSENT : QNL_BENEATH_FAILED;
    return S_ISLNK(st->st_mode) && !content_file(w, reading) ? QNL_BENEATH_REFUSED : QNL_BENEATH_OK;
}

int beneath_check(const char *host_path)
{
    beneath_walk w;
    bool root_missing;
    beneath_walk_to(host_path, w, false, &root_missing);
    if (root_missing) return QNL_BENEATH_OK;
    if (w.result != QNL_BENEATH_OK || !*w.last) {
        beneath_walk_close(w);
        return w.result;
    }
    struct stat st;
    int result = beneath_last(w, true, &st);
    beneath_walk_close(w);
    return result;
}

int beneath_open(const char *host_path, int flags)
{
    // The content file itself may be a link: the walk lets it be followed.
    if (host_path && retro_dir_root && !strncmp(host_path, retro_dir_root, retro_dir_root_len)) {
        const char *rel = host_path + retro_dir_root_len;
        bool content = (flags & O_ACCMODE) == O_RDONLY && !strcmp(rel, get_content_basename());
        if (*rel && !content) {
            int fd = open_below_root(rel, flags);
            if (fd != -2) return fd < 0 ? -1 : blocking(fd);
        }
    }
    beneath_walk w;
    bool root_missing;
    beneath_walk_to(host_path, w, false, &root_missing);
    if (w.result != QNL_BENEATH_OK || !*w.last) {
        beneath_walk_close(w);
        errno = w.result == QNL_BENEATH_REFUSED ? EXDEV : ENOENT;
        return -1;
    }
    // Non-blocking, so that a pipe does not hold the open; streams are
    // blocking again afterwards.
    int follow = content_file(w, (flags & O_ACCMODE) == O_RDONLY) ? 0 : O_NOFOLLOW;
    int fd = openat(w.dir, w.last, flags | follow | O_NONBLOCK | O_CLOEXEC, 0666);
    int saved = errno;
    beneath_walk_close(w);
    if (fd < 0) {
        errno = saved == ELOOP ? EXDEV : saved;
        return -1;
    }
    return blocking(fd);
}

FILESTREAM *beneath_stream(const char *host_path, const char *mode)
{
    if (filestream_uses_vfs()) {
        if (!beneath_root_same() || beneath_check(host_path) == QNL_BENEATH_REFUSED) return nullptr;
        // No exclusive open in the frontend's calls: a name that is taken
        // is refused before the open.
        if (strchr(mode, 'x') && (path_get_size(host_path) >= 0 || path_is_directory(host_path)))
            return nullptr;
        return rfopen(host_path, mode);
    }
    int flags = filestream_open_flags(mode);
    if (flags < 0) return nullptr;
    return rfopen_fd(beneath_open(host_path, flags), mode);
}
