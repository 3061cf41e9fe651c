/*
 * Reads and writes gzip files with zlib on top of the program's own file functions. One object
 * serves one direction: a writer collects compressed output in its buffer and passes it on when
 * full, while a reader refills the same buffer with compressed input for inflate. Positions count
 * uncompressed bytes, so seeking means compressing zeros or decompressing and discarding. A writer
 * must be closed with gzclose_libretro, which produces the last compressed data and the gzip
 * trailer.
 */
#include <climits>
#include <cstdlib>
#include <cstring>
#include <zlib.h>

#include "platform/hostfs.h"

constexpr unsigned GZ_BUFFER_SIZE = 4096;
// 15 for the largest window plus 16, which tells zlib to use the gzip header and trailer.
constexpr int GZ_WINDOW_BITS = 31;

struct GZ_LIBRETRO_FILE {
    z_stream zs;
    bool live; // zs is set up; false once a reading stream has ended
    bool writing;
    bool failed; // a host write failed
    FILESTREAM *file;
    int64_t pos; // uncompressed bytes read or written
    // For a reader, the bytes from buf_pos to buf_fill are input not yet inflated. A writer uses
    // buf_fill alone, as the count of compressed bytes waiting to be written.
    uint32_t buf_pos;
    uint32_t buf_fill;
    unsigned char buf[GZ_BUFFER_SIZE];
};

// The last digit wins and 6 is the default: "wb" gives 6, "wb9" gives 9.
static int mode_level(const char *mode)
{
    int level = 6;
    for (const char *p = mode; *p; p++)
        if (*p >= '0' && *p <= '9') level = *p - '0';
    return level;
}

static bool start_inflate(GZ_LIBRETRO_FILE *gz)
{
    // Zeroed allocator fields make zlib use its own. Any earlier stream must have been ended
    // first, or its memory would be lost here.
    memset(&gz->zs, 0, sizeof gz->zs);
    gz->live = inflateInit2(&gz->zs, GZ_WINDOW_BITS) == Z_OK;
    return gz->live;
}

static void end_stream(GZ_LIBRETRO_FILE *gz)
{
    // The flag makes a second call harmless, so zlib's state is released once.
    if (!gz->live) return;
    if (gz->writing)
        deflateEnd(&gz->zs);
    else
        inflateEnd(&gz->zs);
    gz->live = false;
}

GZ_LIBRETRO_FILE *gzopen_libretro(const char *path, const char *mode)
{
    if (!path || !mode) return nullptr;
    bool writing = strchr(mode, 'w') != nullptr;
    if (strchr(mode, '+') || (writing && strchr(mode, 'r'))) return nullptr;

    FILESTREAM *file = fopen_libretro(path, mode);
    if (!file) return nullptr;
    if (!writing) {
        unsigned char magic[2];
        // Plain files, and files shorter than two bytes, are refused instead of being passed
        // through. The seek back matters because inflate has to see these header bytes itself.
        if (fread_libretro(magic, 1, 2, file) != 2 || magic[0] != 0x1F || magic[1] != 0x8B ||
            fseek_libretro(file, 0, 0) != 0) {
            fclose_libretro(file);
            return nullptr;
        }
    }
    GZ_LIBRETRO_FILE *gz = (GZ_LIBRETRO_FILE *)calloc(1, sizeof(GZ_LIBRETRO_FILE));
    if (!gz) {
        fclose_libretro(file);
        return nullptr;
    }
    gz->file = file;
    gz->writing = writing;
    if (writing)
        gz->live = deflateInit2(&gz->zs, mode_level(mode), Z_DEFLATED, GZ_WINDOW_BITS, 8,
                                Z_DEFAULT_STRATEGY) == Z_OK;
    else
        start_inflate(gz);
    if (!gz->live) {
        fclose_libretro(file);
        free(gz);
        return nullptr;
    }
    return gz;
}

// Writes the buffered compressed bytes; false on a short write.
static bool flush_buffer(GZ_LIBRETRO_FILE *gz)
{
    // An empty buffer counts as success. After a short write the failed flag stops later writes,
    // so the stream does not continue with a gap in it.
    if (gz->buf_fill && fwrite_libretro(gz->buf, 1, gz->buf_fill, gz->file) != gz->buf_fill) {
        gz->failed = true;
        return false;
    }
    gz->buf_fill = 0;
    return true;
}

int gzclose_libretro(GZ_LIBRETRO_FILE *gz)
{
    if (!gz) return -2;
    if (gz->writing && gz->live && !gz->failed) {
        gz->zs.next_in = nullptr;
        gz->zs.avail_in = 0;
        for (;;) {
            gz->zs.next_out = gz->buf + gz->buf_fill;
            // Bytes already waiting stay in front: with buf_fill at 4000, deflate gets the
            // remaining 96 and, once the buffer is flushed, the full 4096 on the next round.
            gz->zs.avail_out = GZ_BUFFER_SIZE - gz->buf_fill;
            int ret = deflate(&gz->zs, Z_FINISH);
            gz->buf_fill = GZ_BUFFER_SIZE - gz->zs.avail_out;
            // Z_OK means zlib still has output to hand over, so the loop goes round again until
            // Z_STREAM_END.
            if (ret != Z_OK && ret != Z_STREAM_END) {
                gz->failed = true;
                break;
            }
            if ((ret == Z_STREAM_END || gz->buf_fill == GZ_BUFFER_SIZE) && !flush_buffer(gz)) break;
            if (ret == Z_STREAM_END) break;
        }
    }
    end_stream(gz);
    // A failed close counts as a failed write below, since buffered data may reach the disk only
    // now.
    int rc = fclose_libretro(gz->file);
    bool failed = gz->writing && gz->failed;
    free(gz);
    return failed || rc != 0 ? -1 : 0;
}

// Returns fewer bytes than asked when the stream ends, whether by its proper end, damage or
// missing input; the result does not tell these apart.
int gzread_libretro(GZ_LIBRETRO_FILE *gz, void *buffer, unsigned len)
{
    if (!gz || gz->writing) return -2;
    if (!gz->live || !len || !buffer) return 0;
    if (len > INT_MAX) len = INT_MAX;
    unsigned delivered = 0;
    while (delivered < len) {
        if (gz->buf_pos == gz->buf_fill) {
            // A refill of zero bytes still goes to inflate, which may hold output. When it has
            // none left it makes no progress, returns something other than Z_OK, and the loop
            // ends.
            gz->buf_fill = (uint32_t)fread_libretro(gz->buf, 1, GZ_BUFFER_SIZE, gz->file);
            gz->buf_pos = 0;
        }
        gz->zs.next_in = gz->buf + gz->buf_pos;
        gz->zs.avail_in = gz->buf_fill - gz->buf_pos;
        gz->zs.next_out = (Bytef *)buffer + delivered;
        gz->zs.avail_out = len - delivered;
        int ret = inflate(&gz->zs, Z_NO_FLUSH);
        // Both counts come from what zlib left over: with len 100, 40 delivered and avail_out 10,
        // 50 were produced; with 4096 in the buffer and avail_in 96, buf_pos becomes 4000.
        unsigned produced = (len - delivered) - gz->zs.avail_out;
        gz->buf_pos = gz->buf_fill - gz->zs.avail_in;
        gz->pos += produced;
        delivered += produced;
        if (ret == Z_OK) continue;
        // The end of the data, corrupt data, or no input left: the stream
        // has ended either way.
        end_stream(gz);
        break;
    }
    return (int)delivered;
}

int gzwrite_libretro(GZ_LIBRETRO_FILE *gz, const void *data, unsigned len)
{
    if (!gz || !gz->writing) return -2;
    if (gz->failed || !gz->live || (len && !data)) return -1;
    if (!len) return 0;
    // The count is returned as an int, so a larger request is cut and the caller sees the smaller
    // number.
    if (len > INT_MAX) len = INT_MAX;
    gz->zs.next_in = (Bytef *)data;
    gz->zs.avail_in = len;
    while (gz->zs.avail_in) {
        gz->zs.next_out = gz->buf + gz->buf_fill;
        gz->zs.avail_out = GZ_BUFFER_SIZE - gz->buf_fill;
        unsigned before = gz->zs.avail_in;
        int ret = deflate(&gz->zs, Z_NO_FLUSH);
        gz->buf_fill = GZ_BUFFER_SIZE - gz->zs.avail_out;
        gz->pos += before - gz->zs.avail_in;
        // No progress with room left would never end.
        if (ret != Z_OK && !(ret == Z_BUF_ERROR && gz->zs.avail_out == 0)) {
            gz->failed = true;
            return -1;
        }
        // Emptying a full buffer at once guarantees deflate some room on its next call, here and
        // in gzclose_libretro. Success means the data was accepted; part of it may still sit in
        // zlib or in buf.
        if (gz->buf_fill == GZ_BUFFER_SIZE && !flush_buffer(gz)) return -1;
    }
    return (int)len;
}

// Turns 1 only after a read has met the end. A read that takes exactly the last byte can leave it
// at 0 until the next one returns nothing.
int gzeof_libretro(GZ_LIBRETRO_FILE *gz)
{
    if (!gz || gz->writing) return -2;
    return gz->live ? 0 : 1;
}

int64_t gztell_libretro(GZ_LIBRETRO_FILE *gz)
{
    return gz ? gz->pos : -1;
}

int64_t gzseek_libretro(GZ_LIBRETRO_FILE *gz, int64_t offset, int whence)
{
    if (!gz || whence != 0 || offset < 0) return -1;
    if (offset == gz->pos) return offset;
    static const unsigned char zeros[GZ_BUFFER_SIZE] = {};
    if (gz->writing) {
        if (offset < gz->pos) return -1;
        // The gap is filled with zeros in pieces: from 100 to 10000 it writes 4096, 4096 and 1708
        // bytes.
        while (gz->pos < offset) {
            int64_t left = offset - gz->pos;
            unsigned piece = left < GZ_BUFFER_SIZE ? (unsigned)left : GZ_BUFFER_SIZE;
            if (gzwrite_libretro(gz, zeros, piece) != (int)piece) return -1;
        }
        return offset;
    }
    // Inflate cannot run backwards, so going from 5000 to 3000 starts the file again and discards
    // 3000 bytes. An ended stream has no state to continue from and restarts as well.
    if (offset < gz->pos || !gz->live) {
        if (fseek_libretro(gz->file, 0, 0) != 0) return -1;
        // Must come before start_inflate, which wipes zs.
        end_stream(gz);
        if (!start_inflate(gz)) return -1;
        gz->pos = 0;
        // The buffered input belongs to the old file position and would corrupt the restarted
        // stream.
        gz->buf_pos = gz->buf_fill = 0;
    }
    unsigned char scratch[GZ_BUFFER_SIZE];
    while (gz->pos < offset) {
        int64_t left = offset - gz->pos;
        unsigned piece = left < GZ_BUFFER_SIZE ? (unsigned)left : GZ_BUFFER_SIZE;
        if (gzread_libretro(gz, scratch, piece) != (int)piece) break;
    }
    gz->pos = offset;
    return offset;
}

int64_t gzrewind_libretro(GZ_LIBRETRO_FILE *gz)
{
    // For a writer this succeeds only while nothing has been written, as it cannot go back.
    return gzseek_libretro(gz, 0, 0);
}

char *gzgets_libretro(GZ_LIBRETRO_FILE *gz, char *buffer, int len)
{
    if (!gz || !buffer || len <= 0 || gz->writing || !gz->live) return nullptr;
    int stored = 0;
    while (stored < len - 1) {
        char c;
        // Reading single bytes leaves the position just after the line feed, with nothing to give
        // back. A long line is split over calls: with len 4, "hello" and its line feed arrive as
        // "hel", then "lo" with the line feed.
        if (gzread_libretro(gz, &c, 1) != 1) break;
        buffer[stored++] = c;
        if (c == '\n') break;
    }
    buffer[stored] = '\0';
    return stored ? buffer : nullptr;
}
