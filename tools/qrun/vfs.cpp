// File-system interface version 3 over stdio and POSIX calls.
#include "tools/qrun/qrun.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Serves a core's file and directory requests through one table of functions, qrun_vfs_interface.
// vfs_open and vfs_opendir allocate a handle around a stdio or POSIX stream, the other calls work
// through that handle, and vfs_close or vfs_closedir frees it, after which it must not be used.
// Data passes through stdio's buffer, so calls that go to the descriptor beneath it flush first.
// Null handles and paths are answered with each call's failure value.
struct retro_vfs_file_handle {
    FILE *fp;
    std::string path;
};

struct retro_vfs_dir_handle {
    DIR *dir;
    std::string path;
    struct dirent *entry;
};

// Counts successful opens; closing a file does not lower it.
int qrun_vfs_open_count = 0;

// The pointer belongs to the handle and is valid until vfs_close.
static const char *vfs_get_path(retro_vfs_file_handle *stream)
{
    return stream ? stream->path.c_str() : nullptr;
}

static retro_vfs_file_handle *vfs_open(const char *path, unsigned mode, unsigned hints)
{
    (void)hints;
    if (!path) return nullptr;
    // "r+b" keeps the contents but needs the file to exist, while "wb" and "w+b" create it or
    // empty it. The flag makes no difference to a plain read.
    bool keep = (mode & RETRO_VFS_FILE_ACCESS_UPDATE_EXISTING) != 0;
    const char *fmode;
    switch (mode & RETRO_VFS_FILE_ACCESS_READ_WRITE) {
    case RETRO_VFS_FILE_ACCESS_READ: fmode = "rb"; break;
    case RETRO_VFS_FILE_ACCESS_WRITE: fmode = keep ? "r+b" : "wb"; break;
    case RETRO_VFS_FILE_ACCESS_READ_WRITE: fmode = keep ? "r+b" : "w+b"; break;
    // Reached when neither the read nor the write bit is set.
    default: return nullptr;
    }
    FILE *fp = fopen(path, fmode);
    if (!fp) return nullptr;
    qrun_vfs_open_count++;
    return new retro_vfs_file_handle{fp, path};
}

static int vfs_close(retro_vfs_file_handle *stream)
{
    if (!stream) return -1;
    // The handle is deleted even when fclose fails, because the stream cannot be used again in
    // either case.
    int r = fclose(stream->fp) == 0 ? 0 : -1;
    delete stream;
    return r;
}

static int64_t vfs_size(retro_vfs_file_handle *stream)
{
    struct stat st;
    // Without the flush, bytes still in the buffer would be missing from the size fstat reports.
    // The file position does not move.
    if (!stream || fflush(stream->fp) != 0 || fstat(fileno(stream->fp), &st) != 0) return -1;
    return st.st_size;
}

static int64_t vfs_tell(retro_vfs_file_handle *stream)
{
    return stream ? ftello(stream->fp) : -1;
}

static int64_t vfs_seek(retro_vfs_file_handle *stream, int64_t offset, int seek_position)
{
    int whence;
    switch (seek_position) {
    case RETRO_VFS_SEEK_POSITION_START: whence = SEEK_SET; break;
    case RETRO_VFS_SEEK_POSITION_CURRENT: whence = SEEK_CUR; break;
    case RETRO_VFS_SEEK_POSITION_END: whence = SEEK_END; break;
    default: return -1;
    }
    if (!stream || fseeko(stream->fp, offset, whence) != 0) return -1;
    // Success returns the new position rather than 0.
    return ftello(stream->fp);
}

static int64_t vfs_read(retro_vfs_file_handle *stream, void *s, uint64_t len)
{
    if (!stream || (!s && len)) return -1;
    size_t n = fread(s, 1, len, stream->fp);
    // A short count is returned as it is, and 0 means end of file. The result is -1 just when
    // nothing was read and the stream's error flag is set.
    return n == 0 && ferror(stream->fp) ? -1 : (int64_t)n;
}

static int64_t vfs_write(retro_vfs_file_handle *stream, const void *s, uint64_t len)
{
    if (!stream || (!s && len)) return -1;
    size_t n = fwrite(s, 1, len, stream->fp);
    // A partial write returns its count, and a zero-length one returns 0. As data may still be
    // buffered, a disk error can first appear in vfs_flush or vfs_close.
    return n == 0 && len ? -1 : (int64_t)n;
}

static int vfs_flush(retro_vfs_file_handle *stream)
{
    return stream && fflush(stream->fp) == 0 ? 0 : -1;
}

static int vfs_remove(const char *path)
{
    return path && remove(path) == 0 ? 0 : -1;
}

static int vfs_rename(const char *old_path, const char *new_path)
{
    return old_path && new_path && rename(old_path, new_path) == 0 ? 0 : -1;
}

static int64_t vfs_truncate(retro_vfs_file_handle *stream, int64_t length)
{
    // Flushing first keeps buffered bytes from being written after the cut and lengthening the
    // file again.
    if (!stream || fflush(stream->fp) != 0) return -1;
    return ftruncate(fileno(stream->fp), length) == 0 ? 0 : -1;
}

static int vfs_stat(const char *path, int32_t *size)
{
    struct stat st;
    // Here 0 means failure, since the result is a set of flags; size may be null.
    if (!path || stat(path, &st) != 0) return 0;
    if (size) *size = (int32_t)st.st_size;
    int flags = RETRO_VFS_STAT_IS_VALID;
    if (S_ISDIR(st.st_mode)) flags |= RETRO_VFS_STAT_IS_DIRECTORY;
    if (S_ISCHR(st.st_mode)) flags |= RETRO_VFS_STAT_IS_CHARACTER_SPECIAL;
    return flags;
}

static int vfs_mkdir(const char *dir)
{
    if (!dir) return -1;
    if (mkdir(dir, 0750) == 0) return 0;
    // -2 tells a path that already exists from other failures; EEXIST also covers one that is not
    // a directory.
    return errno == EEXIST ? -2 : -1;
}

// Like the usual frontends on POSIX systems: every entry, "." and ".."
// included, whatever include_hidden says.
static retro_vfs_dir_handle *vfs_opendir(const char *dir, bool include_hidden)
{
    (void)include_hidden;
    DIR *d = dir ? opendir(dir) : nullptr;
    if (!d) return nullptr;
    // entry starts null, so vfs_readdir must succeed before there is a name or type to ask for.
    return new retro_vfs_dir_handle{d, dir, nullptr};
}

static bool vfs_readdir(retro_vfs_dir_handle *dirstream)
{
    if (!dirstream) return false;
    // The entry belongs to the DIR and may be overwritten by the next read, so a name must be
    // copied to outlast it. At the end entry becomes null.
    dirstream->entry = readdir(dirstream->dir);
    return dirstream->entry != nullptr;
}

static const char *vfs_dirent_get_name(retro_vfs_dir_handle *dirstream)
{
    return dirstream && dirstream->entry ? dirstream->entry->d_name : nullptr;
}

static bool vfs_dirent_is_dir(retro_vfs_dir_handle *dirstream)
{
    if (!dirstream || !dirstream->entry) return false;
    // Some file systems give no type, and a link's type says nothing of its target. Both cases go
    // to stat, which follows links; a dangling link gives false.
    if (dirstream->entry->d_type != DT_UNKNOWN && dirstream->entry->d_type != DT_LNK)
        return dirstream->entry->d_type == DT_DIR;
    std::string full = dirstream->path + "/" + dirstream->entry->d_name;
    struct stat st;
    return stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

static int vfs_closedir(retro_vfs_dir_handle *dirstream)
{
    if (!dirstream) return -1;
    int r = closedir(dirstream->dir) == 0 ? 0 : -1;
    delete dirstream;
    return r;
}

// Filled by position, so the order must match the members of retro_vfs_interface.
retro_vfs_interface qrun_vfs_interface = {
    vfs_get_path, vfs_open,    vfs_close,           vfs_size,          vfs_tell,     vfs_seek, vfs_read,
    vfs_write,    vfs_flush,   vfs_remove,          vfs_rename,        vfs_truncate, vfs_stat, vfs_mkdir,
    vfs_opendir,  vfs_readdir, vfs_dirent_get_name, vfs_dirent_is_dir, vfs_closedir,
};
