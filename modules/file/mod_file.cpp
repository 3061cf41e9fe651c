// File functions: typed variables saved and loaded whole, open files read
// and written as typed data, raw bytes or text lines, positioning,
// whole-file reads and file tests, all through the runtime file layer, so
// every name is a game path kept inside the game's folder.
//
// An open file reaches the script as a handle looked up among the live files
// on every call: a made-up, closed or doubly closed handle finds nothing.
#include <cstdlib>
#include <cstring>

#include "runtime/files.h"
#include "runtime/handles.h"
#include "runtime/string_table.h"
#include "runtime/sysfunc.h"
#include "runtime/typed_data.h"
#include "runtime/work.h"
#include "runtime/work_bytes.h"

namespace
{

// Open files at once; the host's descriptors usually run out first.
HANDLE_TABLE<FILE_HANDLE, 16, 32768> files;

constexpr const char *open_modes[] = {"rb0", "r+b0", "wb0", "rb", "wb6"};

FILE_HANDLE *live(int32_t handle)
{
    return files.get(handle);
}

// The data of a typed variable, whole in the script range, and its
// descriptors; null when either is not.
void *typed_var(const qnl::Var &var, const DCB_TYPEDEF **types)
{
    *types = var.types();
    int32_t bytes = 0;
    return *types ? typed_data_checked(var.data, *types, var.count, 1, &bytes) : nullptr;
}

// SAVE(name, variable): the data size covered; 0 when the file cannot be
// opened or written whole or the variable is not whole in the script range,
// -1 for a type that cannot be saved or a stopped call (the file is then
// left as it was).
int32_t modfile_save(qnl::Str name, qnl::Var var)
{
    const DCB_TYPEDEF *types;
    void *data = typed_var(var, &types);
    if (!data) return 0;
    FILE_HANDLE *f = file_create(name.c_str(), "wb0");
    if (!f) return 0;
    int32_t covered = savetypes(f, data, types, var.count);
    if (covered < 0) {
        file_discard(f);
        return covered;
    }
    return file_commit(f) ? covered : 0;
}

int32_t modfile_load(qnl::Str name, qnl::Var var)
{
    const DCB_TYPEDEF *types;
    void *data = typed_var(var, &types);
    if (!data) return 0;
    FILE_HANDLE *f = file_open(name.c_str(), "rb0");
    if (!f) return 0;
    int32_t covered = loadtypes(f, data, types, var.count);
    file_close(f);
    return covered;
}

int32_t modfile_fopen(qnl::Str name, int32_t mode)
{
    if (mode < 0 || mode >= (int32_t)(sizeof open_modes / sizeof *open_modes)) return 0;
    FILE_HANDLE *f = file_open(name.c_str(), open_modes[mode]);
    if (!f) return 0;
    int32_t handle = files.add(f);
    if (!handle) file_close(f);
    return handle;
}

int32_t modfile_fclose(int32_t handle)
{
    file_close(files.remove(handle));
    return 1;
}

// (handle, variable): the data size covered.
int32_t modfile_fread(int32_t handle, qnl::Var var)
{
    FILE_HANDLE *f = live(handle);
    const DCB_TYPEDEF *types;
    void *data = f ? typed_var(var, &types) : nullptr;
    return data ? loadtypes(f, data, types, var.count) : 0;
}

int32_t modfile_fwrite(int32_t handle, qnl::Var var)
{
    FILE_HANDLE *f = live(handle);
    const DCB_TYPEDEF *types;
    void *data = f ? typed_var(var, &types) : nullptr;
    return data ? savetypes(f, data, types, var.count) : 0;
}

// (buffer, length, handle): bytes read; the buffer must lie whole in the
// script range.
int32_t modfile_freadC(qnl::Ptr<> buffer, int32_t length, int32_t handle)
{
    FILE_HANDLE *f = live(handle);
    if (!f || length <= 0) return 0;
    void *p = buffer.get((size_t)length);
    return p ? file_read(f, p, length) : 0;
}

int32_t modfile_fwriteC(qnl::Ptr<> buffer, int32_t length, int32_t handle)
{
    FILE_HANDLE *f = live(handle);
    if (!f || length <= 0) return 0;
    const void *p = buffer.get((size_t)length);
    return p ? file_write(f, p, length) : 0;
}

int32_t modfile_fseek(int32_t handle, int32_t offset, int32_t whence)
{
    FILE_HANDLE *f = live(handle);
    return f ? file_seek(f, offset, whence) : -1;
}

void modfile_frewind(int32_t handle)
{
    if (FILE_HANDLE *f = live(handle)) file_rewind(f);
}

int32_t modfile_ftell(int32_t handle)
{
    FILE_HANDLE *f = live(handle);
    return f ? (int32_t)file_pos(f) : -1;
}

int32_t modfile_fflush(int32_t handle)
{
    FILE_HANDLE *f = live(handle);
    return f ? file_flush(f) : -1;
}

int32_t modfile_filelength(int32_t handle)
{
    FILE_HANDLE *f = live(handle);
    return f ? (int32_t)file_size(f) : -1;
}

// Writes the text and, unless it ends in a line feed, "\r\n"; the bytes of
// the text written.
int32_t modfile_fputs(int32_t handle, qnl::Str text)
{
    FILE_HANDLE *f = live(handle);
    if (!f) return 0;
    // Measured once, in counted pieces: a text may be hundreds of MiB.
    const char *t = text.c_str();
    size_t n;
    if (!work_strlen(t, &n)) return 0;
    int32_t written = n ? file_write(f, t, n > INT32_MAX ? INT32_MAX : (int)n) : 0;
    if (!n || t[n - 1] != '\n') file_puts(f, "\r\n");
    return written;
}

// The next line without its line end, read in pieces of at most 1023 bytes.
// A line end split between two pieces (CR at the end of one, LF beginning
// the next) ends the one line. Empty when the game is being closed meanwhile.
qnl::NewStr modfile_fgets(int32_t handle)
{
    FILE_HANDLE *f = live(handle);
    STRING_BUILD line{};
    char piece[1024];
    int n;
    // A line that cannot grow keeps what was read; the rest of it is read
    // past.
    while (f && (n = file_gets(f, piece, sizeof piece)) > 0) {
        bool on = line.full ? !work_done(work_piece_units((size_t)n))
                            : string_build_append(&line, piece, (size_t)n) || line.full;
        if (!on) {
            string_build_free(&line);
            return qnl::new_str("");
        }
        if (piece[n - 1] == '\n') break;
    }
    for (int cut = 0; cut < 2 && line.len && (line.p[line.len - 1] == '\r' || line.p[line.len - 1] == '\n'); cut++)
        line.len--;
    return {string_build_string(&line)};
}

// 1 at the end; an unknown handle is at its end, so a reading loop stops.
int32_t modfile_feof(int32_t handle)
{
    FILE_HANDLE *f = live(handle);
    return f ? file_eof(f) : 1;
}

// The whole content of a file (gzip-aware), each 1024-byte piece up to its
// first zero byte; empty when it cannot be opened or the game is being
// closed while it reads.
qnl::NewStr modfile_file(qnl::Str name)
{
    FILE_HANDLE *f = file_open(name.c_str(), "rb");
    STRING_BUILD text{};
    bool stopped = false;
    if (f) {
        char piece[1024];
        // A text that cannot grow keeps what was read.
        while (!file_eof(f) && !text.full) {
            int got = file_read(f, piece, sizeof piece);
            if (got <= 0) break;
            if ((stopped = work_done(work_io_units(sizeof piece)))) break;
            if ((stopped = !string_build_append(&text, piece, strnlen(piece, (size_t)got)) && !text.full)) break;
        }
        file_close(f);
    }
    if (stopped) {
        string_build_free(&text);
        return qnl::new_str("");
    }
    return {string_build_string(&text)};
}

int32_t modfile_exists(qnl::Str name)
{
    return file_exists(name.c_str());
}

int32_t modfile_remove(qnl::Str name)
{
    return file_remove(name.c_str());
}

int32_t modfile_move(qnl::Str old_name, qnl::Str new_name)
{
    return file_move(old_name.c_str(), new_name.c_str());
}

// Files do not outlive the game.
void mod_file_module_finalize(void)
{
    files.clear(file_close);
}

FUNCTION_EXPORT mod_file_functions_exports[] = {
    qnl::fn<&modfile_save>("SAVE"),
    qnl::fn<&modfile_load>("LOAD"),
    qnl::fn<&modfile_fopen>("FOPEN"),
    qnl::fn<&modfile_fclose>("FCLOSE"),
    qnl::fn<&modfile_fread>("FREAD"),
    qnl::fn<&modfile_freadC>("FREAD"),
    qnl::fn<&modfile_fwrite>("FWRITE"),
    qnl::fn<&modfile_fwriteC>("FWRITE"),
    qnl::fn<&modfile_fseek>("FSEEK"),
    qnl::fn<&modfile_frewind>("FREWIND"),
    qnl::fn<&modfile_ftell>("FTELL"),
    qnl::fn<&modfile_fflush>("FFLUSH"),
    qnl::fn<&modfile_fflush>("FLUSH"),
    qnl::fn<&modfile_filelength>("FLENGTH"),
    qnl::fn<&modfile_fputs>("FPUTS"),
    qnl::fn<&modfile_fgets>("FGETS"),
    qnl::fn<&modfile_feof>("FEOF"),
    qnl::fn<&modfile_file>("FILE"),
    qnl::fn<&modfile_exists>("FEXISTS"),
    qnl::fn<&modfile_exists>("FILE_EXISTS"),
    qnl::fn<&modfile_remove>("FREMOVE"),
    qnl::fn<&modfile_move>("FMOVE"),
    qnl::end_of_exports(),
};

} // namespace

extern const DL_MODULE mod_file_module = {
    .name = "mod_file",
    .functions_exports = mod_file_functions_exports,
    .module_finalize = mod_file_module_finalize,
};
