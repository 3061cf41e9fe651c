// The layer over a frontend file-system interface: a fake interface that
// records every call and forwards it to the host.
#include "platform/hostfs.h"
#include "platform/libretro_api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;

// The libretro header only declares this type and leaves its content to whoever supplies the
// interface, so it is defined here in the global namespace. The path is kept in the handle so that
// the pointer fake_get_path returns lasts until the close.
struct retro_vfs_file_handle {
    FILE *fp;
    std::string path;
};
// entry is the current position: null until fake_readdir has succeeded, then pointing into storage
// owned by the DIR.
struct retro_vfs_dir_handle {
    DIR *dir;
    std::string path;
    bool hidden;
    struct dirent *entry;
};

namespace
{

// Looking up a name that was never counted adds it with 0, so the tests can compare any call
// without checking whether it is there.
std::map<std::string, int> calls;

const char *fake_get_path(retro_vfs_file_handle *h)
{
    calls["get_path"]++;
    return h->path.c_str();
}

retro_vfs_file_handle *fake_open(const char *path, unsigned mode, unsigned hints)
{
    calls["open"]++;
    const char *m = nullptr;
    // The first three modes are compared whole and the last by its bit. A write mode with the
    // update bit therefore matches none of the first ones and gets r+b, which keeps the content,
    // where wb and w+b would empty the file.
    if (mode == RETRO_VFS_FILE_ACCESS_READ)
        m = "rb";
    else if (mode == RETRO_VFS_FILE_ACCESS_WRITE)
        m = "wb";
    else if (mode == RETRO_VFS_FILE_ACCESS_READ_WRITE)
        m = "w+b";
    else if (mode & RETRO_VFS_FILE_ACCESS_UPDATE_EXISTING)
        m = "r+b";
    if (!m) return nullptr;
    FILE *fp = fopen(path, m);
    if (!fp) return nullptr;
    return new retro_vfs_file_handle{fp, path};
}

int fake_close(retro_vfs_file_handle *h)
{
    calls["close"]++;
    int rc = fclose(h->fp);
    delete h;
    return rc;
}

int64_t fake_size(retro_vfs_file_handle *h)
{
    calls["size"]++;
    // fstat sees only what has reached the host, so bytes still in the stdio buffer are pushed out
    // first.
    fflush(h->fp);
    struct stat st;
    return fstat(fileno(h->fp), &st) == 0 ? st.st_size : -1;
}

int64_t fake_tell(retro_vfs_file_handle *h)
{
    calls["tell"]++;
    return ftello(h->fp);
}

int64_t fake_seek(retro_vfs_file_handle *h, int64_t offset, int whence)
{
    calls["seek"]++;
    // On success the new position is returned, not the 0 that fseeko gives.
    if (fseeko(h->fp, offset, whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END) != 0) return -1;
    return ftello(h->fp);
}

int64_t fake_read(retro_vfs_file_handle *h, void *s, uint64_t len)
{
    calls["read"]++;
    // C asks for a positioning call when a stream turns from writing to reading. Moving by 0
    // satisfies that and leaves the position where it is; fake_write does the same for the other
    // direction.
    fseeko(h->fp, 0, SEEK_CUR);
    return (int64_t)fread(s, 1, len, h->fp);
}

int64_t fake_write(retro_vfs_file_handle *h, const void *s, uint64_t len)
{
    calls["write"]++;
    fseeko(h->fp, 0, SEEK_CUR);
    return (int64_t)fwrite(s, 1, len, h->fp);
}

int fake_flush(retro_vfs_file_handle *h)
{
    calls["flush"]++;
    return fflush(h->fp);
}

int fake_remove(const char *path)
{
    calls["remove"]++;
    return remove(path);
}

int fake_rename(const char *a, const char *b)
{
    calls["rename"]++;
    return rename(a, b);
}

int64_t fake_truncate(retro_vfs_file_handle *, int64_t)
{
    calls["truncate"]++;
    return -1;
}

int fake_stat(const char *path, int32_t *size)
{
    calls["stat"]++;
    struct stat st;
    // stat follows links, so this fake reports a link as whatever it points at. Telling links
    // apart is left to the layer under test.
    if (stat(path, &st) != 0) return 0;
    if (size) *size = (int32_t)st.st_size;
    return RETRO_VFS_STAT_IS_VALID | (S_ISDIR(st.st_mode) ? RETRO_VFS_STAT_IS_DIRECTORY : 0);
}

int fake_mkdir(const char *dir)
{
    calls["mkdir"]++;
    struct stat st;
    // A name that already exists gives -2 and any other failure -1, so the caller can tell the two
    // apart.
    if (stat(dir, &st) == 0) return -2;
    return mkdir(dir, 0750) == 0 ? 0 : -1;
}

retro_vfs_dir_handle *fake_opendir(const char *dir, bool hidden)
{
    calls["opendir"]++;
    DIR *d = opendir(dir);
    return d ? new retro_vfs_dir_handle{d, dir, hidden, nullptr} : nullptr;
}

bool fake_readdir(retro_vfs_dir_handle *d)
{
    calls["readdir"]++;
    // The entry is valid only until the next read or the close, so a name taken from it has to be
    // used or copied before then.
    d->entry = readdir(d->dir);
    return d->entry != nullptr;
}

const char *fake_dirent_get_name(retro_vfs_dir_handle *d)
{
    calls["dirent_get_name"]++;
    return d->entry->d_name;
}

bool fake_dirent_is_dir(retro_vfs_dir_handle *d)
{
    calls["dirent_is_dir"]++;
    return fs::is_directory(fs::path(d->path) / d->entry->d_name);
}

int fake_closedir(retro_vfs_dir_handle *d)
{
    calls["closedir"]++;
    int rc = closedir(d->dir);
    delete d;
    return rc;
}

// The initializers go by position and must follow the order of the fields in the libretro header.
retro_vfs_interface fake_iface = {
    fake_get_path,
    fake_open,
    fake_close,
    fake_size,
    fake_tell,
    fake_seek,
    fake_read,
    fake_write,
    fake_flush,
    fake_remove,
    fake_rename,
    fake_truncate,
    fake_stat,
    fake_mkdir,
    fake_opendir,
    fake_readdir,
    fake_dirent_get_name,
    fake_dirent_is_dir,
    fake_closedir,
};

class HostFsVfs : public ::testing::TestWithParam<unsigned>
{
  protected:
    fs::path dir, outside; // outside: a folder beside the content's, linked from it
    retro_vfs_interface_info info{};

    void SetUp() override
    {
        char tmpl[] = "/tmp/qnl_hostfs_vfs_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        std::ofstream(dir / "Data.txt") << "line one\nline two\n";
        // The folder is a sibling of the content folder and not inside it, so removing dir leaves
        // it behind and TearDown has to remove it separately.
        outside = dir.string() + "_outside";
        fs::create_directory(outside);
        std::ofstream(outside / "secret.txt") << "secret";
        fs::create_directory_symlink(outside, dir / "out");
        fs::create_symlink(outside / "secret.txt", dir / "peek.txt");
        // The counters are cleared before the set-up because the first scan of the content folder
        // is to be counted too.
        calls.clear();
        // The table is filled in completely whatever the version, so this number alone tells the
        // layer which calls it may use.
        info.required_interface_version = GetParam();
        info.iface = &fake_iface;
        init_filesystem((dir / "game.dcb").c_str(), nullptr, &info, true);
    }
    void TearDown() override
    {
        cleanup_filesystem();
        // Later tests in the process use the host's own calls.
        init_filesystem((dir / "game.dcb").c_str(), nullptr, nullptr, false);
        cleanup_filesystem();
        fs::remove_all(dir);
        fs::remove_all(outside);
    }
};

TEST_P(HostFsVfs, UsesTheFrontendCallsItsVersionOffers)
{
    unsigned version = GetParam();
    // File calls are expected from version 2 on and folder calls from version 3 on. The results
    // checked below are the same for every version; only the counters differ.
    bool files = version >= 2, dirs = version >= 3;
    // The scan of the content directory.
    EXPECT_EQ(calls["opendir"] > 0, dirs);

    FILESTREAM *f = fopen_libretro("data.txt", "rb");
    ASSERT_NE(f, nullptr);
    char line[32];
    EXPECT_STREQ(fgets_libretro(line, sizeof line, f), "line one\n");
    EXPECT_STREQ(fgets_libretro(line, sizeof line, f), "line two\n");
    EXPECT_EQ(fgets_libretro(line, sizeof line, f), nullptr);
    EXPECT_EQ(feof_libretro(f), 1);
    EXPECT_EQ(fseek_libretro(f, 5, 0), 0);
    EXPECT_EQ(ftell_libretro(f), 5);
    // Position 5 is just past "line " in the first line, so three bytes give "one".
    EXPECT_EQ(fread_libretro(line, 1, 3, f), 3u);
    EXPECT_EQ(std::string(line, 3), "one");
    EXPECT_EQ(fclose_libretro(f), 0);

    f = fopen_libretro("out.bin", "w+b");
    ASSERT_NE(f, nullptr);
    // The count returned is in items: 3 items of 2 bytes, so 6 bytes in the file.
    EXPECT_EQ(fwrite_libretro("abcdef", 2, 3, f), 3u);
    EXPECT_EQ(fflush_libretro(f), 0);
    EXPECT_EQ(fclose_libretro(f), 0);
    f = fopen_libretro("out.bin", "ab");
    ASSERT_NE(f, nullptr);
    // Append has to stand at the end before anything is written. The modes fake_open knows include
    // no append, so the layer has to arrange this itself.
    EXPECT_EQ(ftell_libretro(f), 6);
    EXPECT_EQ(fwrite_libretro("g", 1, 1, f), 1u);
    fclose_libretro(f);
    EXPECT_EQ(fs::file_size(dir / "out.bin"), 7u);
    for (const char *name : {"open", "read", "write", "seek", "tell", "size", "flush", "close"})
        EXPECT_EQ(calls[name] > 0, files) << name;

    ASSERT_EQ(mkdir_libretro("Sub/Deeper"), 0);
    EXPECT_TRUE(fs::is_directory(dir / "Sub" / "Deeper"));
    ASSERT_EQ(chdir_libretro("sub"), 0);
    // The source is named from the root because the current directory is now sub; the target is
    // relative to it.
    ASSERT_EQ(rename_libretro("/fake_root_dir/out.bin", "deeper/moved.bin"), 0);
    EXPECT_TRUE(fs::exists(dir / "Sub" / "Deeper" / "moved.bin"));
    EXPECT_EQ(remove_libretro("DEEPER/MOVED.BIN"), 0);
    EXPECT_FALSE(fs::exists(dir / "Sub" / "Deeper" / "moved.bin"));
    EXPECT_EQ(calls["rename"] > 0, files);
    EXPECT_EQ(calls["remove"] > 0, files);
    EXPECT_EQ(calls["mkdir"] > 0, dirs);
    EXPECT_EQ(calls["stat"] > 0, dirs);

    // The scan at set-up has already raised this counter, so it is reset to show that the listing
    // opens the folder by itself.
    calls["opendir"] = 0;
    char pattern[] = "/fake_root_dir/*";
    DIR_HANDLE h{};
    h.path = pattern;
    ASSERT_EQ(diropen_libretro(&h), 1);
    // Counts Data.txt only if its size is right as well: two lines of 9 bytes make 18.
    int n = 0;
    while (dirread_libretro(&h))
        n += !strcmp(h.entry.filename, "Data.txt") && h.entry.size == 18;
    dirclose_libretro(&h);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(calls["opendir"] > 0, dirs);
    EXPECT_EQ(calls["closedir"] > 0, dirs);
}

// Over the frontend's calls too, no link of the content folder leads out of it.
TEST_P(HostFsVfs, LinksLeadNowhere)
{
    // out/new.txt does not exist, so opening it for writing would create it outside; the other two
    // would be read or emptied.
    for (const char *path : {"out/secret.txt", "peek.txt", "out/new.txt"})
        for (const char *mode : {"rb", "wb", "ab"}) {
            FILESTREAM *f = fopen_libretro(path, mode);
            EXPECT_EQ(f, nullptr) << path << " " << mode;
            if (f) fclose_libretro(f);
        }
    EXPECT_EQ(mkdir_libretro("out/made"), -1);
    EXPECT_EQ(remove_libretro("out/secret.txt"), -1);
    EXPECT_EQ(chdir_libretro("out"), -1);
    EXPECT_TRUE(fs::exists(outside / "secret.txt"));
    EXPECT_FALSE(fs::exists(outside / "new.txt"));
    EXPECT_FALSE(fs::exists(outside / "made"));
    std::ifstream in(outside / "secret.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "secret");

    char pattern[] = "/fake_root_dir/*";
    DIR_HANDLE h{};
    h.path = pattern;
    ASSERT_EQ(diropen_libretro(&h), 1);
    while (dirread_libretro(&h)) {
        EXPECT_STRNE(h.entry.filename, "out");
        EXPECT_STRNE(h.entry.filename, "peek.txt");
    }
    dirclose_libretro(&h);
}

// The content folder moved away and another made in its place: the
// frontend's calls, which go by path, would reach the new folder and are
// refused; the host's own calls keep to the held one. The new folder is
// never written to.
TEST_P(HostFsVfs, AMovedFolderIsNotReachedByPath)
{
    const bool by_path = GetParam() >= 2;
    const fs::path moved = dir.string() + "_moved";
    // A rename moves the name and not the folder itself, so something that holds the folder open
    // still reaches it at its new place.
    fs::rename(dir, moved);
    fs::create_directory(dir);
    FILESTREAM *f = fopen_libretro("data.txt", "rb");
    EXPECT_EQ(f != nullptr, !by_path);
    if (f) fclose_libretro(f);
    f = fopen_libretro("made.txt", "wb");
    EXPECT_EQ(f != nullptr, !by_path);
    if (f) fclose_libretro(f);
    // With the host's own calls each step below works on the moved folder: sub is made, data.txt
    // goes into it and made.txt is removed again. By path each of them fails and the moved folder
    // stays as it was.
    const int done = by_path ? -1 : 0;
    EXPECT_EQ(mkdir_libretro("sub"), done);
    EXPECT_EQ(rename_libretro("data.txt", "sub/data.txt"), done);
    EXPECT_EQ(remove_libretro("made.txt"), done);
    EXPECT_EQ(chdir_libretro("sub"), done);
    char pattern[] = "/fake_root_dir/*";
    DIR_HANDLE h{};
    h.path = pattern;
    EXPECT_EQ(diropen_libretro(&h), by_path ? 0 : 1);
    // This also runs after a failed open, so closing a handle that never opened has to be
    // harmless.
    dirclose_libretro(&h);
    EXPECT_TRUE(fs::is_empty(dir));
    EXPECT_EQ(fs::exists(moved / "Data.txt"), by_path);
    EXPECT_EQ(fs::exists(moved / "sub" / "data.txt"), !by_path);
    EXPECT_FALSE(fs::exists(moved / "made.txt"));
    // TearDown knows only dir and outside, so the moved folder is removed here.
    fs::remove_all(moved);
}

// A stale partial file of a subfolder goes when the folder is listed, over
// the frontend's calls too; one that may be a write in progress stays.
TEST_P(HostFsVfs, StalePartialFilesGoWhenTheirFolderIsListed)
{
    // Both names have the same form, so only the age of the files decides which one goes: one is
    // set back an hour, the other has just been written.
    const fs::path sub = dir / "sub", stale = sub / ".1111111111111111-00000001aaaaaaaaaaaaaaaa.qnl-part",
                   fresh = sub / ".2222222222222222-00000002bbbbbbbbbbbbbbbb.qnl-part";
    fs::create_directory(sub);
    std::ofstream(stale) << "stale";
    std::ofstream(fresh) << "in progress";
    std::ofstream(sub / "kept.txt") << "kept";
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(1));
    char pattern[] = "/fake_root_dir/sub/*";
    DIR_HANDLE h{};
    h.path = pattern;
    ASSERT_EQ(diropen_libretro(&h), 1);
    int kept = 0;
    while (dirread_libretro(&h)) {
        // Neither partial file may be listed, not even the fresh one that stays on disk.
        EXPECT_EQ(std::string(h.entry.filename).find("qnl-part"), std::string::npos) << h.entry.filename;
        kept += !strcmp(h.entry.filename, "kept.txt");
    }
    dirclose_libretro(&h);
    EXPECT_EQ(kept, 1);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(fresh));
}

// Entries the sweep's counter has seen, and the one it stops at (0: none).
int sweep_entries = 0, sweep_stop_at = 0;
bool count_sweep(int32_t units)
{
    EXPECT_GT(units, 0);
    // The entry is counted before the comparison, so a stop value of 0 never matches and the walk
    // goes to its end.
    return ++sweep_entries == sweep_stop_at;
}

// The sweep before a whole-file write reads a folder once between a set-up
// and the end, over the frontend's calls too, whatever path names it; each
// entry is counted, and a walk the counter ends is taken again by the next
// call. A new set-up sweeps again.
TEST_P(HostFsVfs, AFolderIsSweptOnceASetUp)
{
    const fs::path sub = dir / "Saves";
    fs::create_directory(sub);
    for (int i = 0; i < 100; i++)
        std::ofstream(sub / ("f" + std::to_string(i)));
    // SetUp had already set the layer up before Saves existed; setting it up again lets the cache
    // take in the folder and its files.
    init_filesystem((dir / "game.dcb").c_str(), nullptr, &info, true);
    auto stale = [&](const char *name) {
        std::ofstream(sub / name) << "stale";
        fs::last_write_time(sub / name, fs::file_time_type::clock::now() - std::chrono::hours(1));
    };
    stale(".3333333333333333-00000003cccccccccccccccc.qnl-part");
    sweep_entries = 0, sweep_stop_at = 10;
    // False means that the folder was not swept to its end, so it does not count as done and the
    // next call starts over.
    EXPECT_FALSE(remove_stale_partials_beside("/fake_root_dir/Saves/x.sav", count_sweep));
    EXPECT_EQ(sweep_entries, 10);
    sweep_entries = 0, sweep_stop_at = 0;
    EXPECT_TRUE(remove_stale_partials_beside("/fake_root_dir/Saves/x.sav", count_sweep));
    // The sum comes to 103 only if the stale file is still there, so the walk that stopped at 10
    // entries must not have removed it.
    EXPECT_EQ(sweep_entries, 100 + 3) << "the files, the stale one, \".\" and \"..\"";
    EXPECT_FALSE(fs::exists(sub / ".3333333333333333-00000003cccccccccccccccc.qnl-part"));
    stale(".4444444444444444-00000004dddddddddddddddd.qnl-part");
    sweep_entries = 0;
    // Another file name, another case and a relative path all lead to the same folder. Each call
    // reports success without reading an entry, which is why the second stale file survives.
    for (const char *path : {"/fake_root_dir/Saves/y.sav", "/fake_root_dir/saves/z.sav", "Saves/w.sav"})
        EXPECT_TRUE(remove_stale_partials_beside(path, count_sweep)) << path;
    EXPECT_EQ(sweep_entries, 0);
    EXPECT_TRUE(fs::exists(sub / ".4444444444444444-00000004dddddddddddddddd.qnl-part"));
    // A folder that does not exist cannot be swept and gives false.
    EXPECT_FALSE(remove_stale_partials_beside("/fake_root_dir/none/y.sav", count_sweep));
    init_filesystem((dir / "game.dcb").c_str(), nullptr, &info, true);
    EXPECT_TRUE(remove_stale_partials_beside("saves/y.sav", count_sweep));
    // The counter was still 0 before the new set-up, so at least the 100 plain files have been
    // read again.
    EXPECT_GE(sweep_entries, 100);
}

// Version 1 leaves all work to the host's own calls, 2 sends file calls through the fake, and 3
// sends folder calls through it too.
INSTANTIATE_TEST_SUITE_P(Versions, HostFsVfs, ::testing::Values(1u, 2u, 3u));

} // namespace
