// Line reading and writing, and the quoted line format.
#include "runtime/files.h"
#include "runtime/files_internal.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/hostfs.h"
#include "runtime/work_bytes.h"

namespace
{

// A pending quoted line longer than this is continued on the next line.
constexpr int qputs_chunk = 1000;

int packed_gets(FILE_HANDLE *fp, char *buffer, int len)
{
    int64_t left = (int64_t)x_file[fp->xfile].offset + x_file[fp->xfile].size - fp->pos;
    if (left <= 0) {
        fp->eof = 1;
        return 0;
    }
    int want = len - 1;
    if (want > left) want = (int)left;
    if (!seek_container(fp)) return 0;
    int got = (int)fread_libretro(buffer, 1, (size_t)want, fp->fp);
    char *lf = (char *)memchr(buffer, '\n', (size_t)got);
    if (lf) {
        got = (int)(lf - buffer) + 1;
    } else if (got < want || left < len - 1) {
        fp->eof = 1; // stopped by the entry's (or the container's) end
    }
    fp->pos += got;
    buffer[got] = 0;
    return got;
}

} // namespace

int file_gets(FILE_HANDLE *fp, char *buffer, int len)
{
    if (!buffer || len <= 0) return 0;
    buffer[0] = 0;
    if (!fp || len == 1) return 0;
    switch (fp->type) {
    case QNL_FILE_GZIP:
        // Nothing read counts as a short read, so that the end is seen
        // also in data that cannot be decoded.
        if (!gzgets_libretro(fp->gz, buffer, len)) {
            buffer[0] = 0;
            fp->short_read = 1;
        }
        break;
    case QNL_FILE_PLAIN:
        if (!fgets_libretro(buffer, len, fp->fp)) buffer[0] = 0;
        break;
    case QNL_FILE_PACKED: packed_gets(fp, buffer, len); break;
    }
    return (int)strlen(buffer);
}

int file_puts(FILE_HANDLE *fp, const char *text)
{
    if (!text) return 0;
    size_t len;
    if (!work_strlen(text, &len)) return 0;
    return file_write(fp, text, len > INT32_MAX ? INT32_MAX : (int)len);
}

int file_qgets(FILE_HANDLE *fp, char *buffer, int len)
{
    if (!buffer || len <= 0) return 0;
    int n = file_gets(fp, buffer, len);
    int out = 0;
    for (int i = 0; i < n; i++) {
        char c = buffer[i];
        if (c == '\\' && i + 1 < n) {
            c = buffer[++i];
            buffer[out++] = c == 'n' ? '\n' : c;
        } else if (c == '\n') {
            break;
        } else {
            // A backslash as the last byte read has nothing to escape and
            // stays as it is.
            buffer[out++] = c;
        }
    }
    buffer[out] = 0;
    return out;
}

int file_qputs(FILE_HANDLE *fp, const char *text)
{
    if (!text) text = "";
    char pending[qputs_chunk + 8];
    int n = 0;
    for (const char *p = text; *p; p++) {
        if (n > qputs_chunk) {
            pending[n++] = '\\';
            pending[n++] = '\n';
            file_write(fp, pending, n);
            n = 0;
        }
        if (*p == '\\') {
            pending[n++] = '\\';
            pending[n++] = '\\';
        } else if (*p == '\n') {
            pending[n++] = '\\';
            pending[n++] = 'n';
        } else {
            pending[n++] = *p;
        }
    }
    pending[n++] = '\n';
    return file_write(fp, pending, n);
}
