// Syncs of whole-file writes on a thread of their own: the data goes to the
// disk a piece at a time, then the file is synced, while the caller waits in
// short looks and can give the frontend its turn meanwhile.
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/hostfs_internal.h"
#include "platform/threads.h"

int (*sync_fd_host)(int fd) = fsync;

struct HOST_SYNC {
    int fd;          // the file, open for the sync (-1: nothing to sync)
    int64_t piece;   // bytes written through at a time
    SLOCK *lock;     // guards the fields below
    SCOND *cond;     // signalled at each piece and at the end
    int64_t size;    // the file's size (-1 until known)
    int64_t synced;  // bytes through to the disk so far
    bool stopping;   // the caller gives up: no further piece, no sync
    bool done;
    int rc;          // once done: 0, or -1 on a host error or a stop
    STHREAD *thread; // null when the sync ran on the caller's thread
};

static bool sync_stopping(HOST_SYNC *s)
{
    slock_lock(s->lock);
    bool stop = s->stopping;
    slock_unlock(s->lock);
    return stop;
}

static void sync_publish(HOST_SYNC *s, int64_t size, int64_t synced, bool done, int rc)
{
    slock_lock(s->lock);
    s->size = size;
    s->synced = synced;
    s->done = done;
    s->rc = rc;
    scond_broadcast(s->cond);
    slock_unlock(s->lock);
}

// Pieces through sync_file_range where the host has it (so that each wait
// is short and a stop comes between two), then the file's sync.
static void sync_body(void *data)
{
    HOST_SYNC *s = static_cast<HOST_SYNC *>(data);
    struct stat st;
    if (fstat(s->fd, &st) != 0) {
        sync_publish(s, -1, 0, true, -1);
        return;
    }
    int64_t size = (int64_t)st.st_size;
    sync_publish(s, size, 0, false, 0);
#if defined(__linux__)
    for (int64_t at = 0; at < size; at += s->piece) {
        if (sync_stopping(s)) {
            sync_publish(s, size, at, true, -1);
            return;
        }
        if (sync_file_range(s->fd, at, s->piece,
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
            sync_publish(s, size, at, true, -1);
            return;
        }
        sync_publish(s, size, at + s->piece < size ? at + s->piece : size, false, 0);
    }
#endif
    if (sync_stopping(s)) {
        sync_publish(s, size, size, true, -1);
        return;
    }
    int rc = sync_fd_host(s->fd) == 0 ? 0 : -1;
    sync_publish(s, size, size, true, rc);
}

static void sync_free(HOST_SYNC *s)
{
    if (s->fd >= 0) close(s->fd);
    scond_free(s->cond);
    slock_free(s->lock);
    free(s);
}

HOST_SYNC *sync_start_libretro(const char *path, int64_t piece)
{
    if (piece <= 0) return nullptr;
    HOST_SYNC *s = (HOST_SYNC *)calloc(1, sizeof(HOST_SYNC));
    if (!s) return nullptr;
    s->fd = -1;
    s->piece = piece;
    s->done = true; // the frontend's file system keeps its own files
    if (filestream_uses_vfs()) return s;
    const char *game = resolve_qnl_path(path);
    const char *host = game ? to_retro_path(game, false, nullptr) : nullptr;
    s->fd = host ? beneath_open(host, O_RDONLY) : -1;
    s->lock = slock_new();
    s->cond = scond_new();
    if (s->fd < 0 || !s->lock || !s->cond) {
        sync_free(s);
        return nullptr;
    }
    s->size = -1;
    s->done = false;
    s->thread = sthread_create(sync_body, s);
    if (!s->thread) sync_body(s); // no thread: the sync runs here
    return s;
}

bool sync_wait_libretro(HOST_SYNC *s, int64_t timeout_us, int64_t *synced, int64_t *size)
{
    if (!s->lock) {
        *synced = *size = 0;
        return true;
    }
    slock_lock(s->lock);
    if (!s->done) scond_wait_timeout(s->cond, s->lock, timeout_us);
    *synced = s->synced;
    *size = s->size;
    bool done = s->done;
    slock_unlock(s->lock);
    return done;
}

int sync_end_libretro(HOST_SYNC *s, bool stop)
{
    if (!s) return -1;
    if (stop && s->lock) {
        slock_lock(s->lock);
        s->stopping = true;
        slock_unlock(s->lock);
    }
    sthread_join(s->thread);
    int rc = s->rc;
    sync_free(s);
    return rc;
}
