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

// The file's data goes to the disk a piece at a time, the work counted, so
// that the last sync (which cannot be cut) has little left to wait for.
// False on a host error or when the call must stop.
static bool sync_in_pieces(const char *path)
{
    for (int64_t at = 0;; at += SYNC_PIECE) {
        int64_t size = sync_range_libretro(path, at, SYNC_PIECE);
        if (size < 0) return false;
        if (at + SYNC_PIECE >= size) return true;
        if (work_done((int32_t)(SYNC_PIECE / 64))) return false;
    }
}

int file_commit(FILE_HANDLE *fp)
{
    if (!fp) return 0;
    FILE_WHOLE *w = whole_of(fp);
    bool ok = file_close_stream(fp);
    ok = ok && sync_in_pieces(w->partial) && sync_libretro(w->partial) == 0 &&
         rename_libretro(w->partial, w->target) == 0;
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
