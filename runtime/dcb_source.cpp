// Source files of a program with debug information, read for the debug console.
#include "runtime/dcb_program.h"

#include <cstdio>
#include <cstring>

#include <cstdlib>
#include "runtime/files.h"

namespace
{

constexpr int LINE_BUFFER = 2048;
constexpr int LINES_FIRST = 16;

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

// Reads every line of an open file; false without memory.
bool read_lines(FILE_HANDLE *f, char ***lines_out, int32_t *count_out)
{
    char *buffer = (char *)malloc(LINE_BUFFER);
    if (!buffer) return false;
    char **lines = nullptr;
    int32_t count = 0, room = 0;
    bool ok = true;
    for (;;) {
        int64_t before = file_pos(f);
        int n = file_qgets(f, buffer, LINE_BUFFER);
        if (n == 0 && file_pos(f) == before) break;
        char *end = buffer + strlen(buffer);
        while (end > buffer && is_blank(end[-1]))
            *--end = 0;
        char *start = buffer;
        while (is_blank(*start))
            start++;
        if (count == room) {
            int32_t next = room ? room * 2 : LINES_FIRST;
            char **grown = next > room ? (char **)realloc(lines, sizeof(char *) * (size_t)next) : nullptr;
            if (!grown) {
                ok = false;
                break;
            }
            lines = grown;
            room = next;
        }
        lines[count] = strdup(start);
        if (!lines[count]) {
            ok = false;
            break;
        }
        count++;
    }
    free(buffer);
    *lines_out = lines;
    *count_out = count;
    return ok;
}

} // namespace

bool dcb_read_sources(DCB_HEADER &d, char **names, uint32_t n)
{
    if (!n) {
        free(names);
        return true;
    }
    d.sourcefiles = (char **)calloc(n, sizeof(char *));
    d.sourcelines = (char ***)calloc(n, sizeof(char **));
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
        ok = read_lines(f, &d.sourcelines[i], &d.sourcecount[i]);
        file_close(f);
        d.sourcefiles[i] = name;
    }
    free(names);
    return ok;
}
