/*
 * Gives one stdio-like interface over two back ends: the frontend's file calls or the host's FILE
 * functions. filestream_vfs_init picks the back end for rfopen; a stream then holds either a
 * frontend handle or a FILE, and each operation branches on that. A caller that opens its own
 * descriptor gets flags from filestream_open_flags and hands the result to rfopen_fd, which uses
 * the host side regardless of the choice. The small state kept per stream covers what the back
 * ends do not do alike: turning between reads and writes, sizes with data still buffered, and
 * remembered write errors.
 */
#include "platform/file_stream.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/libretro_api.h"

struct FILESTREAM {
    retro_vfs_file_handle *vh; // frontend file, or
    FILE *fp;                  // host file
    // Lets rfsize flush only when stdio may still hold written bytes.
    bool dirty;                // written since the last flush (host files)
    // Starts false, so a first write makes one harmless positioning call.
    bool last_write;           // last transfer was a write (host files)
    bool write_failed;         // a write was cut short (frontend files)
};

// Streams with a frontend handle use this pointer until closed, so the interface must not be
// replaced while one is open.
static const retro_vfs_interface *vfs_file;

void filestream_vfs_init(const struct retro_vfs_interface_info *info)
{
    vfs_file = (info && info->iface && info->required_interface_version >= 2) ? info->iface : nullptr;
}

namespace
{

struct open_mode {
    char kind; // 'r', 'w' or 'a'
    bool plus;
};

// The first letter decides the kind and a '+' may stand anywhere after it: "wb+" gives 'w' with
// plus set, while "bw" is refused.
bool parse_mode(const char *mode, open_mode *out)
{
    if (!mode || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) return false;
    out->kind = mode[0];
    out->plus = strchr(mode, '+') != nullptr;
    return true;
}

retro_vfs_file_handle *vfs_open(const char *path, open_mode m)
{
    unsigned hint = RETRO_VFS_FILE_ACCESS_HINT_NONE;
    switch (m.kind) {
    case 'r':
        if (!m.plus) return vfs_file->open(path, RETRO_VFS_FILE_ACCESS_READ, hint);
        // UPDATE_EXISTING keeps the old content; the 'w' case below leaves it out so that the file
        // starts empty.
        return vfs_file->open(path, RETRO_VFS_FILE_ACCESS_READ_WRITE | RETRO_VFS_FILE_ACCESS_UPDATE_EXISTING,
                              hint);
    case 'w':
        return vfs_file->open(path, m.plus ? RETRO_VFS_FILE_ACCESS_READ_WRITE : RETRO_VFS_FILE_ACCESS_WRITE,
                              hint);
    default: {
        unsigned base = m.plus ? RETRO_VFS_FILE_ACCESS_READ_WRITE : RETRO_VFS_FILE_ACCESS_WRITE;
        // Keep an existing file; make it when there is none.
        retro_vfs_file_handle *h = vfs_file->open(path, base | RETRO_VFS_FILE_ACCESS_UPDATE_EXISTING, hint);
        if (!h) h = vfs_file->open(path, base, hint);
        // Append is only a starting position here. The host's append mode, by contrast, sends each
        // write to the end even after a seek.
        if (h && vfs_file->seek(h, 0, RETRO_VFS_SEEK_POSITION_END) < 0) {
            vfs_file->close(h);
            h = nullptr;
        }
        return h;
    }
    }
}

const char *host_mode(open_mode m)
{
    static const char *const modes[3][2] = {{"rb", "r+b"}, {"wb", "w+b"}, {"ab", "a+b"}};
    int row = m.kind == 'r' ? 0 : m.kind == 'w' ? 1 : 2;
    // The bool serves as the column: kind 'a' with plus set picks row 2, column 1, "a+b".
    return modes[row][m.plus];
}

FILE *host_open(const char *path, open_mode m)
{
    FILE *fp = fopen(path, host_mode(m));
    struct stat st;
    // A directory is not a file, though the host opens one for reading.
    if (fp && (fstat(fileno(fp), &st) != 0 || S_ISDIR(st.st_mode))) {
        fclose(fp);
        return nullptr;
    }
    // Where an append stream starts out is left to the C library, so the seek makes rftell report
    // the end at once.
    if (fp && m.kind == 'a' && fseeko(fp, 0, SEEK_END) != 0) {
        fclose(fp);
        fp = nullptr;
    }
    return fp;
}

// Stdio needs a positioning call between a write and a read.
void host_switch(FILESTREAM *s, bool write)
{
    // Moving by zero keeps the position but satisfies stdio; runs of transfers in one direction
    // skip the call.
    if (s->last_write != write) fseeko(s->fp, 0, SEEK_CUR);
    s->last_write = write;
}

} // namespace

FILESTREAM *rfopen(const char *path, const char *mode)
{
    open_mode m;
    if (!path || !parse_mode(mode, &m)) return nullptr;
    FILESTREAM *s = (FILESTREAM *)calloc(1, sizeof(FILESTREAM));
    if (!s) return nullptr;
    if (vfs_file)
        s->vh = vfs_open(path, m);
    else
        s->fp = host_open(path, m);
    // Both handles are null after calloc, so whichever back end was tried, a failed open shows
    // here.
    if (!s->vh && !s->fp) {
        free(s);
        return nullptr;
    }
    return s;
}

bool filestream_uses_vfs(void)
{
    return vfs_file != nullptr;
}

int filestream_open_flags(const char *mode)
{
    open_mode m;
    if (!parse_mode(mode, &m)) return -1;
    int access = m.plus ? O_RDWR : m.kind == 'r' ? O_RDONLY : O_WRONLY;
    // The truncation must come from these flags, because fdopen with "w" does not truncate. "w"
    // gives O_WRONLY, O_CREAT and O_TRUNC; "wx" puts O_EXCL in place of O_TRUNC, so an existing
    // file makes the open fail.
    if (m.kind == 'w') return access | O_CREAT | (strchr(mode, 'x') ? O_EXCL : O_TRUNC);
    if (m.kind == 'a') return access | O_CREAT | O_APPEND;
    return access;
}

FILESTREAM *rfopen_fd(int fd, const char *mode)
{
    open_mode m;
    struct stat st;
    if (fd < 0) return nullptr;
    if (!parse_mode(mode, &m) || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    FILESTREAM *s = (FILESTREAM *)calloc(1, sizeof(FILESTREAM));
    FILE *fp = s ? fdopen(fd, host_mode(m)) : nullptr;
    if (!fp || (m.kind == 'a' && fseeko(fp, 0, SEEK_END) != 0)) {
        // Once fdopen has succeeded the FILE owns fd, so fclose alone closes it; closing both
        // would hit a descriptor number that may already be reused.
        if (fp)
            fclose(fp);
        else
            close(fd);
        free(s);
        return nullptr;
    }
    s->fp = fp;
    return s;
}

int rfclose(FILESTREAM *stream)
{
    if (!stream) return -1;
    int rc = stream->vh ? vfs_file->close(stream->vh) : fclose(stream->fp);
    // Freed even when the close fails, so a caller cannot retry with the same stream.
    free(stream);
    return rc == 0 ? 0 : -1;
}

size_t rfread(void *buffer, size_t size, size_t count, FILESTREAM *stream)
{
    // The division keeps size * count from wrapping round to a small number.
    if (!stream || !buffer || !size || !count || count > SIZE_MAX / size) return 0;
    if (stream->fp) {
        host_switch(stream, false);
        return fread(buffer, size, count, stream->fp);
    }
    int64_t got = vfs_file->read(stream->vh, buffer, (uint64_t)size * count);
    // Counts whole items only: 10 bytes read with size 4 give 2, though all 10 have been consumed.
    return got > 0 ? (size_t)got / size : 0;
}

size_t rfwrite(const void *buffer, size_t size, size_t count, FILESTREAM *stream)
{
    if (!stream || !buffer || !size || !count || count > SIZE_MAX / size) return 0;
    if (stream->fp) {
        host_switch(stream, true);
        // Set before the transfer, since even a short fwrite can leave bytes in the buffer.
        stream->dirty = true;
        return fwrite(buffer, size, count, stream->fp);
    }
    int64_t put = vfs_file->write(stream->vh, buffer, (uint64_t)size * count);
    // The frontend's handle has no counterpart to ferror, so a short or failed write is recorded
    // here and stays recorded.
    if (put < 0 || (uint64_t)put < (uint64_t)size * count) stream->write_failed = true;
    return put > 0 ? (size_t)put / size : 0;
}

bool rferror(FILESTREAM *stream)
{
    if (!stream) return true;
    return stream->fp ? ferror(stream->fp) != 0 : stream->write_failed;
}

int rfseek(FILESTREAM *stream, int64_t offset, int whence)
{
    if (!stream || whence < 0 || whence > 2) return -1;
    if (stream->fp) {
        static const int host_whence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
        return fseeko(stream->fp, (off_t)offset, host_whence[whence]) == 0 ? 0 : -1;
    }
    // whence passes through untranslated because the interface numbers its start, current and end
    // positions 0, 1 and 2 too.
    return vfs_file->seek(stream->vh, offset, whence) < 0 ? -1 : 0;
}

int64_t rftell(FILESTREAM *stream)
{
    if (!stream) return -1;
    if (stream->fp) return (int64_t)ftello(stream->fp);
    return vfs_file->tell(stream->vh);
}

int64_t rfsize(FILESTREAM *stream)
{
    if (!stream) return -1;
    if (stream->vh) return vfs_file->size(stream->vh);
    // fstat sees only what has reached the descriptor: without the flush, 100 bytes just written
    // to a new file could be reported as size 0.
    if (stream->dirty) {
        fflush(stream->fp);
        stream->dirty = false;
    }
    struct stat st;
    if (fstat(fileno(stream->fp), &st) != 0) return -1;
    return (int64_t)st.st_size;
}

// Compares position with size, so unlike feof it needs no failed read first, and an empty file is
// at its end at once. A failure also answers 1, which stops loops that read until the end.
int rfeof(FILESTREAM *stream)
{
    int64_t pos = rftell(stream);
    int64_t size = rfsize(stream);
    if (pos < 0 || size < 0) return 1;
    return pos >= size ? 1 : 0;
}

char *rfgets(char *buffer, int n, FILESTREAM *stream)
{
    if (!stream || !buffer || n <= 0) return nullptr;
    buffer[0] = '\0';
    // With room for the terminator alone nothing can be read, so the caller gets null and an empty
    // string.
    if (n == 1) return nullptr;
    if (stream->fp) {
        host_switch(stream, false);
        return fgets(buffer, n, stream->fp);
    }
    // Read ahead in pieces and give back what follows the line feed.
    int stored = 0;
    while (stored < n - 1) {
        int want = n - 1 - stored;
        if (want > 512) want = 512;
        int64_t got = vfs_file->read(stream->vh, buffer + stored, (uint64_t)want);
        if (got <= 0) break;
        char *lf = (char *)memchr(buffer + stored, '\n', (size_t)got);
        if (lf) {
            int64_t used = lf - (buffer + stored) + 1;
            // Moves back over the bytes after the line: if 512 were read and the line feed is at
            // index 9, used is 10 and the seek is -502. The next read then starts on the following
            // line.
            if (used < got) vfs_file->seek(stream->vh, used - got, RETRO_VFS_SEEK_POSITION_CURRENT);
            stored += (int)used;
            break;
        }
        stored += (int)got;
    }
    // The loop stores at most n - 1 bytes, which leaves this place free.
    buffer[stored] = '\0';
    return stored ? buffer : nullptr;
}

int rfflush(FILESTREAM *stream)
{
    if (!stream) return -1;
    if (stream->fp) {
        stream->dirty = false;
        return fflush(stream->fp) == 0 ? 0 : -1;
    }
    return vfs_file->flush(stream->vh) == 0 ? 0 : -1;
}

int filestream_delete(const char *path)
{
    if (!path) return -1;
    if (vfs_file) return vfs_file->remove(path) == 0 ? 0 : -1;
    return remove(path) == 0 ? 0 : -1;
}

// No check for an existing new_path is made here; the host's rename replaces such a file.
int filestream_rename(const char *old_path, const char *new_path)
{
    if (!old_path || !new_path) return -1;
    if (vfs_file) return vfs_file->rename(old_path, new_path) == 0 ? 0 : -1;
    return rename(old_path, new_path) == 0 ? 0 : -1;
}
