// Whole-file writes: a file is written beside its target and renamed over it
// only when all of it is on the disk, so a stop, a write error or a full
// disk leaves the earlier file as it was.
#include <cstdlib>
#include <cstring>

#include "platform/hostfs.h"
#include "runtime/files_internal.h"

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

int file_commit(FILE_HANDLE *fp)
{
    if (!fp) return 0;
    FILE_WHOLE *w = whole_of(fp);
    bool ok = file_close_stream(fp);
    ok = ok && sync_libretro(w->partial) == 0 && rename_libretro(w->partial, w->target) == 0;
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
