// Directory functions: the current directory, making and removing
// directories, deleting files and listings, the last entry read going into
// fileinfo. Listings reach the script as handles looked up among the live
// listings on every call; GLOB keeps one listing of its own.
#include "modules/dir/mod_dir.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "runtime/dirs.h"
#include "runtime/handles.h"
#include "runtime/sysfunc.h"

QNL_VAR_FIXUP_TABLE(mod_dir_globals_fixup, MOD_DIR_GLOBALS, FI_GLOBALS_COUNT);

namespace
{

// Open listings at once.
HANDLE_TABLE<DIR_HANDLE, 16, 1024> listings;

// GLOB's own listing and the pattern it was opened for (host heap).
DIR_HANDLE *glob_dir = nullptr;
char *glob_pattern = nullptr;

int32_t *field(int index)
{
    const VAR_FIXUP &f = mod_dir_globals_fixup[index];
    return fixup_resolved(f) && f.size >= 4 ? (int32_t *)fixup_global(f) : nullptr;
}

void put_int(int index, int32_t value)
{
    if (int32_t *p = field(index)) memcpy(p, &value, sizeof value);
}

// Replaces the string a field holds: the old one loses its use, the new one
// (made here) gets one.
void put_string(int index, const char *text)
{
    int32_t *p = field(index);
    if (!p) return;
    int32_t old;
    memcpy(&old, p, sizeof old);
    string_discard(old);
    int32_t id = string_new(text);
    string_use(id);
    memcpy(p, &id, sizeof id);
}

void put_time(int index, const struct tm *t)
{
    char text[20];
    if (!strftime(text, sizeof text, "%d/%m/%Y %H:%M:%S", t)) text[0] = 0;
    put_string(index, text);
}

// The next entry of a listing into fileinfo; its name, or "" with fileinfo
// unchanged when none is left.
qnl::NewStr read_entry(DIR_HANDLE *h)
{
    DIR_ENTRY *e = h ? dir_read(h) : nullptr;
    if (!e) return qnl::new_str("");
    put_string(FI_PATH, e->fullpath);
    put_string(FI_NAME, e->filename);
    put_int(FI_DIRECTORY, (e->attributes & QNL_DIR_ATTR_DIRECTORY) ? 1 : 0);
    put_int(FI_HIDDEN, (e->attributes & QNL_DIR_ATTR_HIDDEN) ? 1 : 0);
    put_int(FI_READONLY, (e->attributes & QNL_DIR_ATTR_READONLY) ? 1 : 0);
    put_int(FI_SIZE, (int32_t)(uint32_t)(uint64_t)e->size);
    put_string(FI_CREATED, "");
    put_time(FI_MODIFIED, &e->mtime);
    put_time(FI_ACCESSED, &e->atime);
    put_time(FI_STATECHG, &e->ctime);
    return qnl::new_str(e->filename);
}

qnl::NewStr moddir_cd()
{
    char *dir = dir_current();
    qnl::NewStr s = qnl::new_str(dir);
    free(dir);
    return s;
}

int32_t moddir_chdir(qnl::Str path)
{
    return dir_change(path.c_str());
}

int32_t moddir_mkdir(qnl::Str path)
{
    return dir_create(path.c_str());
}

int32_t moddir_rmdir(qnl::Str path)
{
    return dir_delete(path.c_str());
}

int32_t moddir_rm(qnl::Str path)
{
    return dir_deletefile(path.c_str());
}

void glob_drop()
{
    dir_close(glob_dir);
    free(glob_pattern);
    glob_dir = nullptr;
    glob_pattern = nullptr;
}

qnl::NewStr moddir_glob(qnl::Str pattern)
{
    const char *text = pattern.c_str();
    if (glob_pattern && strcmp(glob_pattern, text) != 0) glob_drop();
    if (!glob_pattern) {
        // A listing that does not open is tried again on the next call.
        glob_dir = dir_open(text);
        if (glob_dir) glob_pattern = strdup(text);
        if (!glob_pattern) glob_drop();
    }
    return read_entry(glob_dir);
}

int32_t moddir_open(qnl::Str pattern)
{
    DIR_HANDLE *h = dir_open(pattern.c_str());
    if (!h) return 0;
    int32_t handle = listings.add(h);
    if (!handle) dir_close(h);
    return handle;
}

int32_t moddir_close(int32_t handle)
{
    dir_close(listings.remove(handle));
    return 1;
}

qnl::NewStr moddir_read(int32_t handle)
{
    return read_entry(listings.get(handle));
}

// Listings do not outlive the game.
void mod_dir_module_finalize(void)
{
    listings.clear(dir_close);
    glob_drop();
}

FUNCTION_EXPORT mod_dir_functions_exports[] = {
    qnl::fn<&moddir_cd>("CD"),
    qnl::fn<&moddir_chdir>("CD"),
    qnl::fn<&moddir_chdir>("CHDIR"),
    qnl::fn<&moddir_mkdir>("MKDIR"),
    qnl::fn<&moddir_rmdir>("RMDIR"),
    qnl::fn<&moddir_glob>("GLOB"),
    qnl::fn<&moddir_rm>("RM"),
    qnl::fn<&moddir_open>("DIROPEN"),
    qnl::fn<&moddir_close>("DIRCLOSE"),
    qnl::fn<&moddir_read>("DIRREAD"),
    qnl::end_of_exports(),
};

} // namespace

extern const DL_MODULE mod_dir_module = {
    .name = "mod_dir",
    .globals_fixup = mod_dir_globals_fixup,
    .functions_exports = mod_dir_functions_exports,
    .module_finalize = mod_dir_module_finalize,
};
