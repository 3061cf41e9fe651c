// The mixer reads sounds through an SDL_RWops whose callbacks forward to a
// runtime file handle.
#include <SDL.h>

#include <climits>
#include <cstring>

#include "modules/sound/sound.h"
#include "runtime/files.h"

// Gives the callbacks their file, or null once a load is stopped. The flags in type may be set by
// the engine while a decoding thread reads, so the acquire load here pairs with the release in
// decode_sound.
static FILE_HANDLE *rw_file(SDL_RWops *rw)
{
    if (!rw || __atomic_load_n(&rw->type, __ATOMIC_ACQUIRE) & SOUND_RW_STOPPED) return nullptr;
    return (FILE_HANDLE *)rw->hidden.unknown.data1;
}

// A given-up load the tracker player reads.
static bool tracker_stopped(SDL_RWops *rw)
{
    const uint32_t stopped = SOUND_RW_STOPPED | SOUND_RW_TRACKER;
    return rw && (__atomic_load_n(&rw->type, __ATOMIC_ACQUIRE) & stopped) == stopped;
}

int __modsound_seek_cb(SDL_RWops *rw, int offset, int whence)
{
    // A stopped tracker load sees seeks succeed and reads return zeros, with the file untouched;
    // other stopped loads get -1 here and 0 items from reads.
    if (tracker_stopped(rw)) return INT_MAX;
    FILE_HANDLE *fp = rw_file(rw);
    if (!fp || file_seek(fp, offset, whence) < 0) return -1;
    int64_t pos = file_pos(fp);
    if (pos < 0 || pos > INT_MAX) return -1;
    return (int)pos;
}

// Bytes for count items of size, cut to whole items that fit an int.
static int transfer_length(int size, int count)
{
    if (size <= 0 || count <= 0) return 0;
    int64_t len = (int64_t)size * count;
    // With size 4 and count 1000000000, 536870911 whole items fit, giving 2147483644 bytes.
    if (len > INT_MAX) len = (INT_MAX / size) * (int64_t)size;
    return (int)len;
}

int __modsound_read_cb(SDL_RWops *rw, void *buffer, int size, int count)
{
    FILE_HANDLE *fp = rw_file(rw);
    int len = transfer_length(size, count);
    if (tracker_stopped(rw) && buffer && len) {
        memset(buffer, 0, (size_t)len);
        return len / size;
    }
    if (!fp || !buffer || len == 0) return 0;
    int done = file_read(fp, buffer, len);
    if (done <= 0) return done;
    // A trailing partial item is not counted: 10 bytes at size 4 return 2.
    return done / size;
}

int __modsound_write_cb(SDL_RWops *rw, const void *buffer, int size, int count)
{
    FILE_HANDLE *fp = rw_file(rw);
    int len = transfer_length(size, count);
    if (!fp || !buffer || len == 0) return 0;
    int done = file_write(fp, buffer, len);
    if (done <= 0) return done;
    return done / size;
}

int __modsound_close_cb(SDL_RWops *rw)
{
    if (!rw) return 0;
    // Takes the pointer directly, since rw_file returns null after a stop and the file would stay
    // open.
    file_close((FILE_HANDLE *)rw->hidden.unknown.data1);
    SDL_FreeRW(rw);
    return 0;
}

SDL_RWops *sound_rwops_new(FILE_HANDLE *fp)
{
    SDL_RWops *rw = SDL_AllocRW();
    // On failure fp still belongs to the caller; on success the close callback closes it.
    if (!rw) return nullptr;
    rw->seek = __modsound_seek_cb;
    rw->read = __modsound_read_cb;
    rw->write = __modsound_write_cb;
    rw->close = __modsound_close_cb;
    rw->type = 0;
    rw->hidden.unknown.data1 = fp;
    return rw;
}
