// Source files of a program with debug information, read for the debug console.
#include "runtime/dcb_program.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/files.h"

namespace
{

constexpr int LINE_BUFFER = 2048;

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A source name that stays inside the game's directory: relative, and never
// climbing above its start with "..".
bool source_name_allowed(const char *name)
{
    if (name[0] == '/' || name[0] == '\\') return false;
    char first = (char)(name[0] | 0x20);
    if (first >= 'a' && first <= 'z' && name[1] == ':') return false;
    int depth = 0;
    for (const char *p = name; *p;) {
        const char *e = p;
        while (*e && *e != '/' && *e != '\\')
            e++;
        size_t n = (size_t)(e - p);
        if (n == 2 && p[0] == '.' && p[1] == '.') {
            if (--depth < 0) return false;
        } else if (n && !(n == 1 && p[0] == '.')) {
            depth++;
        }
        p = *e ? e + 1 : e;
    }
    return true;
}

// The most bytes of a physical line that one line takes: a longer line
// goes on in the next ones.
constexpr int64_t PIECE_MAX = LINE_BUFFER - 1;

// Decodes the piece of a physical line at p (up to its first line feed, at
// most PIECE_MAX bytes, the text ending at end) to w as a quoted line: up
// to its first NUL, a backslash taking the byte after it ("n" a line
// feed). Gives the bytes of the piece; the decoded ones are never more.
int64_t decode_piece(const char *p, const char *end, char *&w)
{
    const int64_t limit = end - p < PIECE_MAX ? end - p : PIECE_MAX;
    int64_t i = 0;
    while (i < limit) {
        char c = p[i++];
        if (c == '\n') break;
        if (!c) {
            const char *lf = (const char *)memchr(p + i, '\n', (size_t)(limit - i));
            return lf ? lf - p + 1 : limit;
        }
        if (c == '\\' && i < limit && p[i]) {
            c = p[i++];
            *w++ = c == 'n' ? '\n' : c;
            if (c == '\n') break;
        } else {
            *w++ = c;
        }
    }
    return i;
}

// Reads the size bytes of an open file into one block and cuts them into
// lines there: each piece of a physical line decoded, stripped of blanks at
// both ends and ended by a NUL in place. The raw bytes go to the block's
// end, behind room for one byte more for each piece without a line feed
// (its NUL); the lines are written from the start, never past the bytes
// still to read. False without memory.
bool read_lines(FILE_HANDLE *f, int64_t size, DCB_SOURCE_LINES *out, int32_t *count_out)
{
    const int64_t lead = size / PIECE_MAX + 2;
    char *text = (char *)malloc((size_t)(lead + size));
    if (!text) return false;
    char *raw = text + lead, *end = raw;
    while (end - raw < size) {
        int got = file_read(f, end, (int)(size - (end - raw)));
        if (got <= 0) break;
        end += got;
    }
    // At most one line for each line feed, one for each PIECE_MAX bytes and
    // a last one.
    int64_t room = std::count(raw, end, '\n') + (end - raw) / PIECE_MAX + 1;
    uint32_t *starts = end > raw ? (uint32_t *)malloc(sizeof(uint32_t) * (size_t)room) : nullptr;
    if (!starts) {
        free(text);
        return end == raw;
    }
    char *w = text;
    int32_t count = 0;
    for (const char *p = raw; p < end;) {
        char *line = w;
        p += decode_piece(p, end, w);
        while (w > line && is_blank(w[-1]))
            w--;
        *w++ = 0;
        while (is_blank(*line))
            line++;
        starts[count++] = (uint32_t)(line - text);
    }
    // The lines take no more bytes than the raw text did: both shrink to them.
    char *kept = (char *)realloc(text, (size_t)(w - text));
    uint32_t *kept_starts = (uint32_t *)realloc(starts, sizeof(uint32_t) * (size_t)count);
    out->text = kept ? kept : text;
    out->starts = kept_starts ? kept_starts : starts;
    *count_out = count;
    return true;
}

} // namespace

bool dcb_read_sources(DCB_HEADER &d, char **names, uint32_t n)
{
    if (!n) {
        free(names);
        return true;
    }
    d.sourcefiles = (char **)calloc(n, sizeof(char *));
    d.sourcelines = (DCB_SOURCE_LINES *)calloc(n, sizeof(DCB_SOURCE_LINES));
    d.sourcecount = (int32_t *)calloc(n, sizeof(int32_t));
    bool ok = d.sourcefiles && d.sourcelines && d.sourcecount;
    int64_t read = 0;
    for (uint32_t i = 0; i < n; i++) {
        char *name = names[i];
        FILE_HANDLE *f = ok && source_name_allowed(name) ? file_open(name, "rb0") : nullptr;
        if (!f) {
            if (ok) printf("WARNING: Runtime warning - file not found (%s)\n", name);
            free(name);
            continue;
        }
        int64_t size = file_size(f);
        if (size < 0 || size > DCB_SOURCE_BYTES_MAX - read) {
            printf("WARNING: Runtime warning - source files too large (%s)\n", name);
            file_close(f);
            free(name);
            continue;
        }
        read += size;
        ok = read_lines(f, size, &d.sourcelines[i], &d.sourcecount[i]);
        file_close(f);
        d.sourcefiles[i] = name;
    }
    free(names);
    return ok;
}
