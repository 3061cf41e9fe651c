// Reading, writing and positioning open game files.
#include "runtime/files.h"
#include "runtime/files_internal.h"

#include <cstdio>

#include "platform/hostfs.h"
#include "runtime/work.h"
#include "runtime/work_bytes.h"

namespace
{

int64_t entry_end(const FILE_HANDLE *fp)
{
    const XFILE &x = x_file[fp->xfile];
    return (int64_t)x.offset + x.size;
}

// Bytes a packed transfer of len may move; sets the end flag when shortened.
int packed_clamp(FILE_HANDLE *fp, int len)
{
    int64_t left = entry_end(fp) - fp->pos;
    if (left < 0) left = 0;
    if (len >= left) {
        if (len > left) fp->eof = 1;
        return (int)left;
    }
    return len;
}

} // namespace

bool seek_container(FILE_HANDLE *fp)
{
    // A container that is missing or cannot be positioned has nothing more.
    if (fp->fp && fseek_libretro(fp->fp, fp->pos, SEEK_SET) == 0) return true;
    fp->eof = 1;
    return false;
}

namespace
{

// Transfers longer than this go a piece at a time, each piece counted as
// work; shorter ones count nothing (they are quick, and also come from
// threads that must not touch the budget, such as a mixer's stream reads).
constexpr int FILE_PIECE = 1 << 18;

int read_once(FILE_HANDLE *fp, void *buffer, int len)
{
    switch (fp->type) {
    case QNL_FILE_GZIP: {
        int got = gzread_libretro(fp->gz, buffer, (unsigned)len);
        if (got < 0) got = 0;
        fp->short_read = got < len;
        return got;
    }
    case QNL_FILE_PLAIN: return (int)fread_libretro(buffer, 1, (size_t)len, fp->fp);
    case QNL_FILE_PACKED: {
        int want = packed_clamp(fp, len);
        if (want == 0 || !seek_container(fp)) return 0;
        int got = (int)fread_libretro(buffer, 1, (size_t)want, fp->fp);
        fp->pos += got;
        return got;
    }
    }
    return 0;
}

int write_once(FILE_HANDLE *fp, const void *buffer, int len)
{
    switch (fp->type) {
    case QNL_FILE_GZIP: {
        int put = gzwrite_libretro(fp->gz, buffer, (unsigned)len);
        bool ok = put == len;
        fp->short_read = !ok;
        return ok ? len : 0;
    }
    case QNL_FILE_PLAIN: return (int)fwrite_libretro(buffer, 1, (size_t)len, fp->fp);
    case QNL_FILE_PACKED: {
        // The container is open read-only: nothing is written.
        int want = packed_clamp(fp, len);
        if (want == 0 || !seek_container(fp)) return 0;
        int put = (int)fwrite_libretro(buffer, 1, (size_t)want, fp->fp);
        fp->pos += put;
        return put;
    }
    }
    return 0;
}

// One transfer in pieces: the bytes moved, short when a piece comes up short
// or the call must stop.
template <class T, class P> int in_pieces(FILE_HANDLE *fp, P *buffer, int len, int (*once)(FILE_HANDLE *, P *, int))
{
    if (len <= FILE_PIECE) return once(fp, buffer, len);
    int done = 0;
    while (done < len) {
        int k = len - done < FILE_PIECE ? len - done : FILE_PIECE;
        int got = once(fp, (T *)buffer + done, k);
        done += got;
        if (got < k || work_done(work_io_units((size_t)k))) break;
    }
    return done;
}

} // namespace

int file_read(FILE_HANDLE *fp, void *buffer, int len)
{
    if (!fp || !buffer || len <= 0) return 0;
    int got = in_pieces<uint8_t>(fp, buffer, len, read_once);
    if (fp->type == QNL_FILE_GZIP) fp->short_read = got < len;
    return got;
}

int file_write(FILE_HANDLE *fp, const void *buffer, int len)
{
    if (!fp || !buffer || len <= 0) return 0;
    int put = in_pieces<const uint8_t>(fp, buffer, len, write_once);
    // A gzip stream reports all or nothing.
    if (fp->type == QNL_FILE_GZIP && put != len) {
        fp->short_read = 1;
        return 0;
    }
    return put;
}

int64_t file_size(FILE_HANDLE *fp)
{
    if (!fp) return 0;
    switch (fp->type) {
    case QNL_FILE_PACKED: return x_file[fp->xfile].size;
    case QNL_FILE_PLAIN: {
        int64_t here = ftell_libretro(fp->fp);
        if (here < 0 || fseek_libretro(fp->fp, 0, SEEK_END) != 0) return 0;
        int64_t size = ftell_libretro(fp->fp);
        fseek_libretro(fp->fp, here, SEEK_SET);
        return size < 0 ? 0 : size;
    }
    case QNL_FILE_GZIP: {
        int64_t here = gztell_libretro(fp->gz);
        int32_t short_read = fp->short_read;
        char piece[8192];
        int64_t rest = 0;
        int got;
        // The whole stream is read: on the engine thread the frontend gets
        // its turn meanwhile, and a game being closed gets no size.
        bool stopped = false;
        while ((got = gzread_libretro(fp->gz, piece, sizeof piece)) > 0) {
            rest += got;
            if (work_done(got >> 6)) {
                stopped = true;
                break;
            }
        }
        gzseek_libretro(fp->gz, here, SEEK_SET);
        fp->short_read = short_read;
        return stopped ? 0 : here + rest;
    }
    }
    return 0;
}

int64_t file_pos(FILE_HANDLE *fp)
{
    if (!fp) return 0;
    switch (fp->type) {
    case QNL_FILE_GZIP: return gztell_libretro(fp->gz);
    case QNL_FILE_PLAIN: return ftell_libretro(fp->fp);
    case QNL_FILE_PACKED: return fp->pos - x_file[fp->xfile].offset;
    }
    return 0;
}

int file_eof(FILE_HANDLE *fp)
{
    if (!fp) return 1;
    switch (fp->type) {
    case QNL_FILE_GZIP: return fp->short_read || gzeof_libretro(fp->gz) == 1;
    case QNL_FILE_PLAIN: return feof_libretro(fp->fp) ? 1 : 0;
    case QNL_FILE_PACKED: return fp->eof ? 1 : 0;
    }
    return 1;
}

int file_seek(FILE_HANDLE *fp, int32_t offset, int whence)
{
    if (!fp) return -1;
    switch (fp->type) {
    case QNL_FILE_GZIP: return (int)gzseek_libretro(fp->gz, offset, whence);
    case QNL_FILE_PLAIN: return fseek_libretro(fp->fp, offset, whence);
    case QNL_FILE_PACKED: {
        const XFILE &x = x_file[fp->xfile];
        int64_t target;
        switch (whence) {
        case SEEK_SET: target = offset; break;
        case SEEK_CUR: target = fp->pos - x.offset + offset; break;
        case SEEK_END: target = (int64_t)x.size + offset; break;
        default: return -1;
        }
        if (target < 0) target = 0;
        if (target > x.size) target = x.size;
        fp->pos = x.offset + target;
        return (int)target;
    }
    }
    return -1;
}

void file_rewind(FILE_HANDLE *fp)
{
    if (!fp) return;
    fp->short_read = 0;
    fp->eof = 0;
    switch (fp->type) {
    case QNL_FILE_GZIP: gzrewind_libretro(fp->gz); break;
    case QNL_FILE_PLAIN: fseek_libretro(fp->fp, 0, SEEK_SET); break;
    case QNL_FILE_PACKED: fp->pos = x_file[fp->xfile].offset; break;
    }
}

int file_flush(FILE_HANDLE *fp)
{
    if (fp && fp->type == QNL_FILE_PLAIN) return fflush_libretro(fp->fp);
    return 0;
}
