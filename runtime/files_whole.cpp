// Whole-file writes: a file is written beside its target and renamed over it
// only when all of it is on the disk, so a stop, a write error or a full
// disk leaves the earlier file as it was.
#include <cstdlib>
#include <cstring>

#include "platform/hostfs.h"
#include "runtime/files_internal.h"
#include "runtime/work.h"

// Bytes of a file written through to the disk at a time before the last sync.
static constexpr int64_t SYNC_PIECE = int64_t(4) << 20;

static FILE_WHOLE *whole_of(FILE_HANDLE *fp)
{
    return reinterpret_cast<FILE_WHOLE *>(fp);
}

FILE_HANDLE *file_create(const char *name, const char *mode)
{
    if (!mode || mode[0] != 'w') return nullptr;
    FILE_WHOLE *w = (FILE_WHOLE *)calloc(1, sizeof(FILE_WHOLE));
    if (!w) return nullptr;
    if (!file_open_into(&w->f, name, mode, w)) {
        free(w);
        return nullptr;
    }
    return &w->f;
}

// How long the engine thread waits for the sync between two looks at the
// clock.
static constexpr int64_t SYNC_LOOK_US = 2000;

// The file goes to the disk on a thread of its own, a piece at a time and
// then its sync, while the call looks at the clock between short waits (the
// frontend has its turns). Each piece but the last counts as work, as if the
// call wrote it through itself. A stop ends the thread after the piece in
// hand and fails the call. False on a host error or a stop.
static bool sync_handing_back(const char *path)
{
    HOST_SYNC *s = sync_start_libretro(path, SYNC_PIECE);
    if (!s) return false;
    int64_t counted = 0; // bytes of the pieces counted
    bool stopped = false;
    for (;;) {
        int64_t synced, size;
        bool done = sync_wait_libretro(s, SYNC_LOOK_US, &synced, &size);
        bool piece = false;
        while (!stopped && counted + SYNC_PIECE <= synced && counted + SYNC_PIECE < size) {
            counted += SYNC_PIECE;
            piece = true;
            stopped = work_done((int32_t)(SYNC_PIECE / 64));
        }
        if (done || stopped) break;
        if (!piece && work_done(WORK_UNITS)) {
            stopped = true;
            break;
        }
    }
    return sync_end_libretro(s, stopped) == 0 && !stopped;
}

int file_commit(FILE_HANDLE *fp)
{
    if (!fp) return 0;
    FILE_WHOLE *w = whole_of(fp);
    bool ok = file_close_stream(fp);
    ok = ok && sync_handing_back(w->partial) && rename_libretro(w->partial, w->target) == 0;
    if (!ok) remove_libretro(w->partial);
    free(w);
    return ok ? 1 : 0;
}

void file_discard(FILE_HANDLE *fp)
{
    if (!fp) return;
    FILE_WHOLE *w = whole_of(fp);
    file_close_stream(fp);
    remove_libretro(w->partial);
    free(w);
}
