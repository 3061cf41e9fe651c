// Opening and closing game files, search directories and packed entries.
#include "runtime/files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/files_internal.h"

#include "platform/hostfs.h"
#include "runtime/alloc.h"
#include "runtime/work.h"

XFILE *x_file = nullptr;
int x_files_count = 0;
int x_files_allocated = 0;

char *possible_paths[QNL_MAX_PATHS] = {};
int opened_files = 0;

namespace
{

constexpr size_t max_mode = 64;

// Copies src into dst (QNL_FILE_NAME_MAX bytes) with '\' turned into '/';
// false when it does not fit.
bool copy_name(char *dst, const char *src)
{
    size_t n = strlen(src);
    if (n >= QNL_FILE_NAME_MAX) return false;
    for (size_t i = 0; i <= n; i++)
        dst[i] = src[i] == '\\' ? '/' : src[i];
    return true;
}

// Joins up to three parts into dst (QNL_FILE_NAME_MAX bytes); false when
// the result does not fit.
bool join_name(char *dst, const char *a, const char *b, const char *c = "")
{
    size_t la = strlen(a), lb = strlen(b), lc = strlen(c);
    if (la + lb + lc >= QNL_FILE_NAME_MAX) return false;
    memcpy(dst, a, la);
    memcpy(dst + la, b, lb);
    memcpy(dst + la + lb, c, lc + 1);
    return true;
}

// The mode with every "0" removed, into dst of size bytes.
void mode_without_zero(char *dst, size_t size, const char *mode)
{
    size_t j = 0;
    for (const char *p = mode; *p && j + 1 < size; p++)
        if (*p != '0') dst[j++] = *p;
    dst[j] = 0;
}

// Gzip first unless the mode has "0", then plain. For a whole-file write
// the file opened is a new partial file of its own beside path, made
// exclusively; the stale ones of its folder go first (the first time it is
// written to; the walk counted, and a stop ends it, not the write).
bool try_open(FILE_HANDLE *f, const char *path, const char *mode, const char *plain_mode, FILE_WHOLE *whole)
{
    char new_mode[max_mode + 1], new_plain_mode[max_mode + 1];
    if (whole) {
        if (strlen(path) >= sizeof whole->target || !partial_game_path(path, whole->partial, sizeof whole->partial))
            return false;
        strcpy(whole->target, path);
        path = whole->partial;
        snprintf(new_mode, sizeof new_mode, "%sx", mode);
        snprintf(new_plain_mode, sizeof new_plain_mode, "%sx", plain_mode);
        mode = new_mode;
        plain_mode = new_plain_mode;
        remove_stale_partials_beside(path, work_done);
    }
    if (!strchr(mode, '0')) {
        f->gz = gzopen_libretro(path, mode);
        if (f->gz) {
            f->type = QNL_FILE_GZIP;
            return true;
        }
    }
    f->fp = fopen_libretro(path, plain_mode);
    if (f->fp) {
        f->type = QNL_FILE_PLAIN;
        return true;
    }
    return false;
}

bool try_packed(FILE_HANDLE *f, const char *mode)
{
    if (!strchr(mode, 'r') || !strchr(mode, 'b') || strchr(mode, '+') || strchr(mode, 'w')) return false;
    for (int i = 0; i < x_files_count; i++) {
        const XFILE &x = x_file[i];
        if (!x.name || strcmp(x.name, f->name) != 0) continue;
        f->type = QNL_FILE_PACKED;
        f->xfile = i;
        f->pos = x.offset;
        f->eof = 0;
        f->fp = fopen_libretro(x.stubname, "rb");
        return true;
    }
    return false;
}

bool open_handle(FILE_HANDLE *f, const char *mode, FILE_WHOLE *whole)
{
    char plain_mode[max_mode];
    mode_without_zero(plain_mode, sizeof plain_mode, mode);
    char path[QNL_FILE_NAME_MAX];

    // A write the host layer refuses fails: it does not land elsewhere
    // under the same file name (nor beside it).
    bool writes = strchr(mode, 'w') || strchr(mode, 'a') || strchr(mode, '+');
    if (whole && game_path_refused(f->name)) return false;
    if (try_open(f, f->name, mode, plain_mode, whole)) return true;
    if (!whole && try_packed(f, mode)) return true;
    if (writes && game_path_refused(f->name)) return false;

    const char *slash = strrchr(f->name, '/');
    const char *component = slash ? slash + 1 : f->name;

    // The file inside a folder named after its extension ("fpg/graph.fpg").
    const char *dot = strrchr(component, '.');
    if (dot && dot[1]) {
        if (join_name(path, dot + 1, "/", component) && try_open(f, path, mode, plain_mode, whole)) return true;
    }

    for (int i = 0; i < QNL_MAX_PATHS && possible_paths[i]; i++)
        if (join_name(path, possible_paths[i], component) && try_open(f, path, mode, plain_mode, whole)) return true;
    return false;
}

// The tries before the one that opens the file leave no "Could not find
// file" lines; when none opens, every try's line is logged.
bool open_handle_quietly(FILE_HANDLE *f, const char *mode, FILE_WHOLE *whole)
{
    hold_open_misses();
    bool opened = open_handle(f, mode, whole);
    release_open_misses(!opened);
    return opened;
}

} // namespace

bool file_open_into(FILE_HANDLE *f, const char *name, const char *mode, FILE_WHOLE *whole)
{
    if (!name || !mode || strlen(mode) >= max_mode) return false;
    if (!copy_name(f->name, name) || !open_handle_quietly(f, mode, whole)) return false;
    opened_files++;
    return true;
}

FILE_HANDLE *file_open(const char *name, const char *mode)
{
    FILE_HANDLE *f = (FILE_HANDLE *)calloc(1, sizeof(FILE_HANDLE));
    if (!f) return nullptr;
    if (!file_open_into(f, name, mode, nullptr)) {
        free(f);
        return nullptr;
    }
    return f;
}

bool file_close_stream(FILE_HANDLE *fp)
{
    bool ok = true;
    if (fp->type == QNL_FILE_GZIP) {
        ok = gzclose_libretro(fp->gz) == 0;
    } else if (fp->fp) {
        ok = !rferror(fp->fp);
        ok = fclose_libretro(fp->fp) == 0 && ok;
    }
    fp->gz = nullptr;
    fp->fp = nullptr;
    opened_files--;
    return ok;
}

void file_close(FILE_HANDLE *fp)
{
    if (!fp) return;
    file_close_stream(fp);
    free(fp);
}

int file_exists(const char *name)
{
    FILE_HANDLE *f = file_open(name, "rb0");
    if (!f) return 0;
    file_close(f);
    return 1;
}

int file_addp(const char *dir)
{
    if (!dir || !*dir) return 0;
    int slot = 0;
    while (slot < QNL_MAX_PATHS - 1 && possible_paths[slot])
        slot++;
    if (slot == QNL_MAX_PATHS - 1) return 0;

    char buffer[QNL_FILE_NAME_MAX];
    if (!copy_name(buffer, dir)) return 0;
    size_t n = strlen(buffer);
    if (buffer[n - 1] != '/') {
        if (n + 1 >= QNL_FILE_NAME_MAX) return 0;
        buffer[n] = '/';
        buffer[n + 1] = 0;
    }
    possible_paths[slot] = strdup(buffer);
    return possible_paths[slot] != nullptr;
}

int xfile_init(int count)
{
    for (int i = 0; i < x_files_count; i++) {
        free(x_file[i].stubname);
        free(x_file[i].name);
    }
    free(x_file);
    x_file = nullptr;
    x_files_count = 0;
    x_files_allocated = 0;
    if (count < 0) return 0;
    if (count == 0) return 1;
    x_file = (XFILE *)calloc((size_t)count, sizeof(XFILE));
    if (!x_file) return 0;
    x_files_allocated = count;
    return 1;
}

int file_add_xfile(FILE_HANDLE *fp, const char *stubname, int32_t offset, const char *name, int32_t size)
{
    if (x_files_count >= x_files_allocated || !stubname || !name) return 0;
    if (offset < 0 || size < 0 || (int64_t)offset + size > INT32_MAX) return 0;
    char buffer[QNL_FILE_NAME_MAX];
    if (!copy_name(buffer, name)) return 0;

    XFILE &x = x_file[x_files_count];
    x.stubname = strdup(stubname);
    x.name = strdup(buffer);
    if (!x.stubname || !x.name) {
        free(x.stubname);
        free(x.name);
        x = XFILE{};
        return 0;
    }
    x.offset = offset;
    x.size = size;
    x.fp = fp ? fp->fp : nullptr;
    x_files_count++;
    return 1;
}

int file_remove(const char *name)
{
    return name ? remove_libretro(name) : -1;
}

int file_move(const char *old_name, const char *new_name)
{
    return old_name && new_name ? rename_libretro(old_name, new_name, work_done) : -1;
}

char *getfullpath(const char *name)
{
    if (!name) return nullptr;
    const char *full = resolve_qnl_path(name);
    return full ? qnl_strdup(full) : nullptr;
}

char *whereis(const char *name)
{
    return nullptr;
}
