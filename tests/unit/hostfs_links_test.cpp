// Links in the content folder lead nowhere: whatever they point at, no call
// of the host file layer reads, writes, lists or caches anything through
// them, with the name cache on or off, and link loops cannot hang the cache.
#include "platform/hostfs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/files.h"
#include "tests/support/runtime_fixture.h"

namespace fs = std::filesystem;

namespace
{

const auto *const env = ::testing::AddGlobalTestEnvironment(new qnl_runtime_environment);

// base/outside holds a secret; base/content is the game's folder with
// links out of it: a folder, a file, a dangling name and a folder by a
// relative target.
class HostFsLinks : public ::testing::TestWithParam<bool>
{
  protected:
    fs::path base, dir, outside;

    void SetUp() override
    {
        char tmpl[] = "/tmp/qnl_links_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base = tmpl;
        dir = base / "content";
        outside = base / "outside";
        fs::create_directories(dir / "sub");
        fs::create_directories(outside / "deep");
        put(outside / "secret.txt", "secret");
        put(dir / "sub" / "own.txt", "own");
        fs::create_directory_symlink(outside, dir / "out");
        fs::create_directory_symlink("../outside", dir / "sub" / "up");
        fs::create_symlink(outside / "secret.txt", dir / "peek.txt");
        fs::create_symlink(outside / "made.txt", dir / "dangling.txt");
        init_filesystem((dir / "game.dcb").c_str(), nullptr, nullptr, GetParam());
    }
    void TearDown() override
    {
        cleanup_filesystem();
        fs::remove_all(base);
    }
    static void put(const fs::path &p, const std::string &text)
    {
        std::ofstream(p, std::ios::binary) << text;
    }
    std::string outside_files() const
    {
        std::string names;
        for (auto &e : fs::recursive_directory_iterator(outside))
            names += e.path().lexically_relative(outside).string() + ";";
        return names;
    }
};

TEST_P(HostFsLinks, NothingIsReadThroughALink)
{
    for (const char *path : {"out/secret.txt", "OUT/Secret.TXT", "peek.txt", "sub/up/secret.txt",
                             "/fake_root_dir/out/secret.txt"}) {
        SCOPED_TRACE(path);
        for (const char *mode : {"rb", "r+b", "ab"}) {
            FILESTREAM *f = fopen_libretro(path, mode);
            EXPECT_EQ(f, nullptr) << mode;
            if (f) fclose_libretro(f);
        }
    }
    // Links inside the folder are refused as well; the folder's own files open.
    FILESTREAM *own = fopen_libretro("sub/own.txt", "rb");
    EXPECT_NE(own, nullptr);
    if (own) fclose_libretro(own);
}

TEST_P(HostFsLinks, NothingIsWrittenOrMadeThroughALink)
{
    for (const char *path : {"out/evil.png", "peek.txt", "dangling.txt", "sub/up/evil.png", "out/deep/x"}) {
        SCOPED_TRACE(path);
        for (const char *mode : {"wb", "w+b", "ab"}) {
            FILESTREAM *f = fopen_libretro(path, mode);
            EXPECT_EQ(f, nullptr) << mode;
            if (f) fclose_libretro(f);
        }
    }
    EXPECT_EQ(mkdir_libretro("out/newdir"), -1);
    EXPECT_EQ(rename_libretro("sub/own.txt", "out/own.txt"), -1);
    EXPECT_EQ(rename_libretro("out/secret.txt", "stolen.txt"), -1);
    EXPECT_EQ(remove_libretro("out/secret.txt"), -1);
    EXPECT_EQ(remove_libretro("peek.txt"), -1);
    EXPECT_EQ(outside_files(), "deep;secret.txt;");
    std::ifstream in(outside / "secret.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "secret");
    EXPECT_TRUE(fs::exists(dir / "sub" / "own.txt"));
}

TEST_P(HostFsLinks, LinksAreNeitherEnteredNorListed)
{
    EXPECT_EQ(chdir_libretro("out"), -1);
    EXPECT_STREQ(get_current_dir_libretro(), "/fake_root_dir/");

    DIR_HANDLE out{};
    char out_pattern[] = "/fake_root_dir/out/*";
    out.path = out_pattern;
    EXPECT_EQ(diropen_libretro(&out), 0);

    DIR_HANDLE root{};
    char root_pattern[] = "/fake_root_dir/sub/*";
    root.path = root_pattern;
    ASSERT_EQ(diropen_libretro(&root), 1);
    std::string names;
    while (dirread_libretro(&root))
        if (strcmp(root.entry.filename, ".") && strcmp(root.entry.filename, ".."))
            names += std::string(root.entry.filename) + ";";
    dirclose_libretro(&root);
    EXPECT_EQ(names, "own.txt;");

    int status = -1;
    const char *host = to_retro_path("/fake_root_dir/out/secret.txt", false, &status);
    ASSERT_NE(host, nullptr);
    EXPECT_NE(status, QNL_MAP_CACHED) << host;
}

// The runtime file layer tries other places for a name it cannot open; a
// write the host layer refuses goes to none of them.
TEST_P(HostFsLinks, RefusedWritesAreNotRedirected)
{
    if (!possible_paths[0]) file_addp("/fake_root_dir/");
    fs::create_directory(dir / "png");
    for (const char *name : {"/elsewhere/x.png", "../x.png", "out/x.png", "peek.txt"}) {
        SCOPED_TRACE(name);
        for (const char *mode : {"wb", "wb0", "ab0", "r+b0"}) {
            FILE_HANDLE *f = file_open(name, mode);
            EXPECT_EQ(f, nullptr) << mode;
            if (f) file_close(f);
        }
    }
    EXPECT_FALSE(fs::exists(dir / "x.png"));
    EXPECT_FALSE(fs::exists(dir / "png" / "x.png"));
    EXPECT_FALSE(fs::exists(dir / "png" / "peek.txt"));
    EXPECT_EQ(outside_files(), "deep;secret.txt;");
    // Reading still finds a file of that name in the search folders.
    FILE_HANDLE *f = file_open("x.png", "wb0");
    ASSERT_NE(f, nullptr);
    file_close(f);
    f = file_open("/elsewhere/x.png", "rb0");
    EXPECT_NE(f, nullptr);
    if (f) file_close(f);
}

// The content file the frontend loaded may be a link of the user's: it is
// read through it, never written.
TEST_P(HostFsLinks, TheContentFileMayBeALinkForReading)
{
    cleanup_filesystem();
    put(outside / "real.dcb", "program");
    fs::create_symlink(outside / "real.dcb", dir / "Game.dcb");
    init_filesystem((dir / "Game.dcb").c_str(), nullptr, nullptr, GetParam());
    FILESTREAM *f = fopen_libretro("/fake_root_dir/Game.dcb", "rb");
    ASSERT_NE(f, nullptr);
    char text[8] = {};
    EXPECT_EQ(fread_libretro(text, 1, 7, f), 7u);
    EXPECT_STREQ(text, "program");
    fclose_libretro(f);
    EXPECT_EQ(fopen_libretro("/fake_root_dir/Game.dcb", "wb"), nullptr);
    EXPECT_EQ(fopen_libretro("/fake_root_dir/Game.dcb", "r+b"), nullptr);
    EXPECT_EQ(fopen_libretro("peek.txt", "rb"), nullptr);
    std::ifstream in(outside / "real.dcb");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "program");
}

INSTANTIATE_TEST_SUITE_P(NameCache, HostFsLinks, ::testing::Bool());

// Two links to the folder itself: the cache holds the folder's files once.
TEST(HostFsLinkLoop, CacheOfAFolderLinkedToItselfIsBuilt)
{
    char tmpl[] = "/tmp/qnl_loop_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fs::path dir = tmpl;
    std::ofstream(dir / "Data.TXT") << "data";
    fs::create_directory_symlink(".", dir / "a");
    fs::create_directory_symlink(".", dir / "b");
    init_filesystem((dir / "game.dcb").c_str(), nullptr, nullptr, true);
    int status = -1;
    EXPECT_EQ(std::string(to_retro_path("/fake_root_dir/data.txt", false, &status)), (dir / "Data.TXT").string());
    EXPECT_EQ(status, QNL_MAP_CACHED);
    to_retro_path("/fake_root_dir/a/b/data.txt", false, &status);
    EXPECT_EQ(status, QNL_MAP_UNCACHED);
    cleanup_filesystem();
    fs::remove_all(dir);
}

} // namespace
