/*
 * Drives the host file layer against a real temporary folder and checks each result on the host
 * itself. A test lays out files with the standard library, calls start to set the layer up with
 * the name cache on or off, makes calls with game paths under /fake_root_dir/, then looks at the
 * disk through std::filesystem or slurp. The order counts: with the cache on, the layer finds what
 * was there at start or was made through it, so a file put later stays unknown. The layer's state
 * belongs to the process, so each set-up ends with cleanup_filesystem before the next one.
 */
#include "platform/hostfs.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace
{

// A temporary content directory with the layer set up on it.
class HostFs : public ::testing::Test
{
  protected:
    fs::path base; // parent of the content directory
    fs::path dir;  // the content directory

    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/qnl_hostfs_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base = tmpl;
        // The content directory sits one level below base so that a test can put files beside it
        // and check that no path reaches them.
        dir = base / "content";
        fs::create_directory(dir);
    }
    void TearDown() override
    {
        // Tests that loop over both cache settings have already cleaned up by now, so a second
        // cleanup in a row has to do no harm.
        cleanup_filesystem();
        fs::remove_all(base);
    }

    void start(bool case_insensitive)
    {
        // game.dcb is never made by these tests: the set-up takes the folder and the base name
        // from the path, and the file need not exist.
        init_filesystem((dir / "game.dcb").c_str(), nullptr, nullptr, case_insensitive);
    }
    // Writes past the layer, straight to the host. The cache learns of such a file only when start
    // runs after it.
    void put(const fs::path &p, const std::string &text)
    {
        fs::create_directories(p.parent_path());
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the caller goes on.
        std::ofstream(p, std::ios::binary) << text;
    }
    static std::string slurp(const fs::path &p)
    {
        // A file that does not open gives an empty string, so a comparison with non-empty text
        // also proves that the file exists.
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Contents of a game file read through the layer; "<none>" when it does not open.
    static std::string read_game(const char *path)
    {
        FILESTREAM *f = fopen_libretro(path, "rb");
        if (!f) return "<none>";
        std::string text;
        char buf[256];
        size_t n;
        while ((n = fread_libretro(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        fclose_libretro(f);
        return text;
    }
    static bool write_game(const char *path, const std::string &text)
    {
        FILESTREAM *f = fopen_libretro(path, "wb");
        if (!f) return false;
        bool ok = fwrite_libretro(text.data(), 1, text.size(), f) == text.size();
        // The close comes first in the condition so that it also runs after a short write; both
        // have to succeed.
        return fclose_libretro(f) == 0 && ok;
    }
    std::string host(const std::string &rel) const { return (dir / rel).string(); }
};

TEST_F(HostFs, SetUpTakesTheContentDirectory)
{
    start(false);
    EXPECT_STREQ(get_content_basename(), "game.dcb");
    EXPECT_EQ(std::string(retro_dir_root), dir.string() + "/");
    EXPECT_STREQ(get_current_dir_libretro(), "/fake_root_dir/");
}

TEST_F(HostFs, PlainMappingWritesAndReadsUnderTheContentDirectory)
{
    start(false);
    ASSERT_TRUE(write_game("/fake_root_dir/save.dat", "hello"));
    EXPECT_EQ(slurp(dir / "save.dat"), "hello");
    EXPECT_EQ(read_game("save.dat"), "hello");
    // Starting from -1 shows that the call itself stored the status compared below. Neither x nor
    // Y.txt exists: without the cache the mapping only swaps the root and leaves the spelling
    // alone.
    int status = -1;
    EXPECT_EQ(std::string(to_retro_path("/fake_root_dir/x/Y.txt", false, &status)), host("x/Y.txt"));
    EXPECT_EQ(status, QNL_MAP_PLAIN);
    // The host is case-sensitive and no cache is in use.
    EXPECT_EQ(read_game("SAVE.DAT"), "<none>");
}

TEST_F(HostFs, ResolvesDotsSlashesAndTheCurrentDirectory)
{
    put(dir / "sub" / "f", "x");
    start(false);
    // Resolving works on the text alone, as a and b do not exist on the host. For a/./b/../c the
    // dot is dropped, b is added and taken off again by the two dots, and c follows, giving
    // /fake_root_dir/a/c. A slash at the end is kept, and the root itself always comes out with
    // one.
    struct {
        const char *in, *out;
    } cases[] = {
        {"x.txt", "/fake_root_dir/x.txt"},
        {"./x.txt", "/fake_root_dir/x.txt"},
        {"a/./b/../c", "/fake_root_dir/a/c"},
        {"a\\b.txt", "/fake_root_dir/a/b.txt"},
        {"a//b/", "/fake_root_dir/a/b/"},
        {"sub/..", "/fake_root_dir/"},
        {"/fake_root_dir", "/fake_root_dir/"},
        {"/fake_root_dir/a/..", "/fake_root_dir/"},
        {"/fake_root_dir/a/../b", "/fake_root_dir/b"},
    };
    for (auto &c : cases) {
        const char *r = resolve_qnl_path(c.in);
        ASSERT_NE(r, nullptr) << c.in;
        EXPECT_STREQ(r, c.out) << c.in;
    }
    ASSERT_EQ(chdir_libretro("sub"), 0);
    EXPECT_STREQ(resolve_qnl_path("y"), "/fake_root_dir/sub/y");
    EXPECT_STREQ(resolve_qnl_path("../y"), "/fake_root_dir/y");
    EXPECT_STREQ(resolve_qnl_path("./f"), "/fake_root_dir/sub/f");
}

TEST_F(HostFs, PathsLeavingTheRootAreRefused)
{
    put(base / "outside.txt", "secret");
    put(dir / "keep.txt", "keep");
    // These two are refused for their length and not for where they lead. deep grows by four
    // characters at a time until it is at least QNL_PATH_MAX long, so the x added below takes it
    // past the limit.
    std::string long_name(3000, 'n');
    std::string deep;
    while (deep.size() < QNL_PATH_MAX)
        deep += "dir/";
    // A path is refused as soon as it steps above the root, even if it would come back, as
    // /fake_root_dir/../content/x does. In a/../../outside.txt the first pair of dots undoes a and
    // the second leaves. The names /fake_root_dir_x and /fake_root_dirx share only a prefix with
    // the root, so the match has to end at a slash or at the end of the path.
    const std::string cases[] = {
        "..",
        "../outside.txt",
        "a/../../outside.txt",
        "/fake_root_dir/../outside.txt",
        "/fake_root_dir/../content/x",
        "/etc/passwd",
        base.string() + "/outside.txt",
        "/fake_root_dir_x/a",
        "/fake_root_dirx",
        long_name,
        deep + "x",
    };
    for (bool ci : {false, true}) {
        start(ci);
        for (const std::string &p : cases) {
            SCOPED_TRACE(p.substr(0, 60) + (ci ? " (cache)" : ""));
            EXPECT_EQ(fopen_libretro(p.c_str(), "rb"), nullptr);
            EXPECT_EQ(fopen_libretro(p.c_str(), "wb"), nullptr);
            EXPECT_EQ(mkdir_libretro(p.c_str()), -1);
            EXPECT_EQ(remove_libretro(p.c_str()), -1);
            // The source is a good file, so only the target can be the reason for the refusal;
            // keep.txt must still be in place afterwards.
            EXPECT_EQ(rename_libretro("keep.txt", p.c_str()), -1);
            EXPECT_EQ(chdir_libretro(p.c_str()), -1);
        }
        EXPECT_EQ(slurp(base / "outside.txt"), "secret");
        EXPECT_EQ(slurp(dir / "keep.txt"), "keep");
        EXPECT_TRUE(fs::exists("/etc/passwd"));
        EXPECT_STREQ(get_current_dir_libretro(), "/fake_root_dir/");
        cleanup_filesystem();
    }
    // Only the content directory's own entries exist.
    EXPECT_EQ(std::distance(fs::directory_iterator(base), {}), 2);
}

TEST_F(HostFs, MappedPathTooLongIsRefusedNotCut)
{
    start(false);
    // Fits as a game path but not behind the host directory.
    std::string name = "/fake_root_dir/" + std::string(QNL_PATH_MAX - 20, 'a');
    // The root with its slash is 15 characters, so the game path has QNL_PATH_MAX - 5 and fits.
    // The host folder with its slash has 31 (/tmp/ 5, the made name 17, /content/ 9), which gives
    // QNL_PATH_MAX + 11. A path cut to fit would name a different file, so null is the only right
    // answer.
    ASSERT_NE(resolve_qnl_path(name.c_str()), nullptr);
    int status;
    EXPECT_EQ(to_retro_path(name.c_str(), true, &status), nullptr);
    EXPECT_EQ(fopen_libretro(name.c_str(), "wb"), nullptr);
}

TEST_F(HostFs, CacheFindsTheRealCase)
{
    put(dir / "data" / "title.fpg", "fpg");
    put(dir / "Music" / "Song.OGG", "ogg");
    start(true);
    // The case may differ either way: here the host has lower case and the caller mixes it, in the
    // next line it is the reverse.
    EXPECT_EQ(read_game("/fake_root_dir/DATA/Title.FPG"), "fpg");
    EXPECT_EQ(read_game("music/song.ogg"), "ogg");
    int status = -1;
    EXPECT_EQ(std::string(to_retro_path("/fake_root_dir/MUSIC/SONG.ogg", false, &status)),
              host("Music/Song.OGG"));
    EXPECT_EQ(status, QNL_MAP_CACHED);
    // Folders are entries of the cache in their own right, not just parts of the paths of files.
    EXPECT_EQ(std::string(to_retro_path("/fake_root_dir/music", false, &status)), host("Music"));
    EXPECT_EQ(status, QNL_MAP_CACHED);
}

TEST_F(HostFs, CacheMissForReadingDoesNotAskTheHost)
{
    start(true);
    // Made on the host after the scan: the cache does not know it.
    put(dir / "late.txt", "late");
    EXPECT_EQ(read_game("late.txt"), "<none>");
    int status = -1;
    // A miss still returns a host path, built from the caller's spelling. Only the status tells it
    // from a found name, so a caller has to look at both.
    EXPECT_EQ(std::string(to_retro_path("/fake_root_dir/late.txt", false, &status)), host("late.txt"));
    EXPECT_EQ(status, QNL_MAP_UNCACHED);
}

TEST_F(HostFs, FilesMadeThroughTheLayerEnterTheCache)
{
    fs::create_directory(dir / "saves");
    start(true);
    int status = -1;
    // The known part of the path takes its real case and the unknown part keeps the caller's:
    // Saves becomes saves, new.dat stays. The status is uncached because the whole path has no
    // entry yet.
    EXPECT_EQ(std::string(to_retro_path("/fake_root_dir/Saves/new.dat", true, &status)),
              host("saves/new.dat"));
    EXPECT_EQ(status, QNL_MAP_UNCACHED);
    ASSERT_TRUE(write_game("/fake_root_dir/Saves/new.dat", "data"));
    EXPECT_EQ(slurp(dir / "saves" / "new.dat"), "data");
    EXPECT_EQ(read_game("SAVES/NEW.DAT"), "data");
    // A new file in a new directory path keeps the caller's spelling.
    ASSERT_EQ(mkdir_libretro("Made/Deep"), 0);
    // One call makes both levels, and both enter the cache: the write below finds them as
    // made/DEEP.
    EXPECT_TRUE(fs::is_directory(dir / "Made" / "Deep"));
    ASSERT_TRUE(write_game("made/DEEP/f.txt", "f"));
    EXPECT_EQ(slurp(dir / "Made" / "Deep" / "f.txt"), "f");
    EXPECT_EQ(read_game("MADE/deep/F.TXT"), "f");
    EXPECT_EQ(chdir_libretro("made"), 0);
    EXPECT_EQ(read_game("deep/f.txt"), "f");
}

TEST_F(HostFs, ChangingDirectory)
{
    put(dir / "sub" / "in.txt", "in");
    put(dir / "file.txt", "file");
    for (bool ci : {false, true}) {
        start(ci);
        EXPECT_EQ(chdir_libretro("file.txt"), -1);
        EXPECT_EQ(chdir_libretro("missing"), -1);
        EXPECT_STREQ(get_current_dir_libretro(), "/fake_root_dir/");
        ASSERT_EQ(chdir_libretro(ci ? "SUB" : "sub"), 0);
        // The current directory keeps the caller's spelling, not the host's, and gains a slash at
        // the end.
        EXPECT_STREQ(get_current_dir_libretro(), ci ? "/fake_root_dir/SUB/" : "/fake_root_dir/sub/");
        EXPECT_EQ(read_game("in.txt"), "in");
        ASSERT_EQ(chdir_libretro(".."), 0);
        EXPECT_STREQ(get_current_dir_libretro(), "/fake_root_dir/");
        // At the root, going up is an error; it does not quietly stay where it is.
        EXPECT_EQ(chdir_libretro(".."), -1);
        cleanup_filesystem();
    }
}

TEST_F(HostFs, CurrentDirectoryIsCopiedForOtherThreads)
{
    // The two names differ in length, so a copy taken halfway through a change would give a string
    // that matches none of the allowed ones.
    fs::create_directory(dir / "a");
    fs::create_directory(dir / "bb");
    start(false);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!stop) {
            // The two calls may fall on either side of a change, so cur and r can name different
            // folders; each is therefore checked by itself. The root is allowed because the reader
            // may run before the first chdir_libretro.
            std::string cur = get_current_dir_libretro();
            const char *r = resolve_qnl_path("x");
            if (cur != "/fake_root_dir/a/" && cur != "/fake_root_dir/bb/" && cur != "/fake_root_dir/") bad++;
            if (!r || (strcmp(r, "/fake_root_dir/a/x") && strcmp(r, "/fake_root_dir/bb/x") &&
                       strcmp(r, "/fake_root_dir/x")))
                bad++;
        }
    });
    for (int i = 0; i < 2000; i++)
        ASSERT_EQ(chdir_libretro(i % 2 ? "/fake_root_dir/a" : "/fake_root_dir/bb/"), 0);
    // The reader uses locals of this test by reference, so it has to end before they go and before
    // bad is read for the last time.
    stop = true;
    reader.join();
    EXPECT_EQ(bad, 0);
}

TEST_F(HostFs, RenamingAFileMovesItsCacheEntry)
{
    put(dir / "Old.txt", "o");
    start(true);
    // The source is found whatever its case, while the new name goes to the host exactly as
    // written.
    ASSERT_EQ(rename_libretro("OLD.TXT", "New.Txt"), 0);
    EXPECT_TRUE(fs::exists(dir / "New.Txt"));
    EXPECT_EQ(read_game("old.txt"), "<none>");
    EXPECT_EQ(read_game("NEW.TXT"), "o");
    EXPECT_EQ(rename_libretro("missing", "other"), -1);
}

TEST_F(HostFs, RenamingADirectoryMovesTheEntriesUnderIt)
{
    put(dir / "Old" / "Inner.txt", "i");
    put(dir / "Old" / "Deep" / "Leaf.txt", "l");
    start(true);
    ASSERT_EQ(rename_libretro("old", "Renamed"), 0);
    EXPECT_TRUE(fs::exists(dir / "Renamed" / "Deep" / "Leaf.txt"));
    EXPECT_EQ(read_game("old/inner.txt"), "<none>");
    EXPECT_EQ(read_game("old/deep/leaf.txt"), "<none>");
    // A failed open would not prove much here, since a stale entry would lead to a host path that
    // is gone and fail as well. The status shows that the entries themselves have left the cache.
    for (const char *stale :
         {"/fake_root_dir/old", "/fake_root_dir/old/inner.txt", "/fake_root_dir/old/deep/leaf.txt"}) {
        int status = -1;
        to_retro_path(stale, false, &status);
        EXPECT_EQ(status, QNL_MAP_UNCACHED) << stale;
    }
    EXPECT_EQ(read_game("RENAMED/INNER.TXT"), "i");
    EXPECT_EQ(read_game("renamed/deep/leaf.txt"), "l");
    EXPECT_EQ(chdir_libretro("renamed/DEEP"), 0);
    // A directory made later under the old name starts empty.
    ASSERT_EQ(mkdir_libretro("/fake_root_dir/old"), 0);
    // Entries left over from the renamed folder would show up here again. The path starts at the
    // root because the current directory is now renamed/DEEP.
    EXPECT_EQ(read_game("/fake_root_dir/old/inner.txt"), "<none>");
}

// Runs f on a thread with a small stack (a frontend's may be small; so is
// the room a deep walk may take), and waits for it.
void on_small_stack(void (*f)(void *), void *arg)
{
    // pthread_create passes a single pointer, so the function and its argument travel together.
    // The struct lives in this frame, which the join below keeps alive until the thread is done.
    struct CALL {
        void (*f)(void *);
        void *arg;
    } call = {f, arg};
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    pthread_t thread;
    auto run = [](void *c) -> void * {
        CALL *call = (CALL *)c;
        call->f(call->arg);
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, &call), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// Folders nested deeper than a recursive walk's frames fit in a small
// stack: the cache is made, and moved with a rename, without running out.
TEST_F(HostFs, DeepFoldersAreCachedOnASmallStack)
{
    // With 256 KiB of stack, 300 levels leave less than 900 bytes for each, too little for a
    // recursive walk that keeps a path buffer in its frame.
    constexpr int DEPTH = 300;
    fs::path deep = dir / "Top";
    std::string game = "top";
    for (int i = 0; i < DEPTH; i++)
        deep /= "D", game += "/d";
    put(deep / "Leaf.txt", "deep");
    using Self = std::remove_pointer_t<decltype(this)>;
    // A plain function pointer cannot capture, so the test object goes through the argument. start
    // is protected, which is why the cast is to the class of this very test and not to HostFs.
    on_small_stack([](void *self) { ((Self *)self)->start(true); }, this);
    EXPECT_EQ(read_game((game + "/leaf.txt").c_str()), "deep");
    on_small_stack([](void *) { EXPECT_EQ(rename_libretro("top", "Moved"), 0); }, nullptr);
    // substr(3) drops the leading "top" and keeps the 300 folders below it.
    EXPECT_EQ(read_game(("moved" + game.substr(3) + "/LEAF.TXT").c_str()), "deep");
}

// Moving a folder reads it again for the cache: each entry is counted, and
// a count that ends the walk ends it at once (the move itself stands).
int32_t step_calls, step_units, step_stop_after;
// Returning true ends the walk. The count is raised before it is compared, so a stop value of 0
// never matches and the walk runs to its end.
bool counting_step(int32_t units)
{
    step_units += units;
    return ++step_calls == step_stop_after;
}

TEST_F(HostFs, MovingAFolderCountsTheEntriesItReadsAgain)
{
    for (int i = 0; i < 40; i++)
        put(dir / "Old" / ("F" + std::to_string(i)), "f"), put(dir / "Old" / "Sub" / ("G" + std::to_string(i)), "g");
    start(true);
    struct {
        int stop_after;
        int most_calls;
    } cases[] = {{0, 1 << 30}, {1, 1}, {30, 30}};
    // Each round moves the folder on from the name the round before gave it, so a walk that was
    // cut short is followed by another move of the same folder.
    const char *names[] = {"old", "New1", "New2", "New3"};
    for (int c = 0; c < 3; c++) {
        step_calls = step_units = 0, step_stop_after = cases[c].stop_after;
        ASSERT_EQ(rename_libretro(names[c], names[c + 1], counting_step), 0) << c;
        EXPECT_TRUE(fs::exists(dir / names[c + 1] / "Sub" / "G7")) << c;
        if (!cases[c].stop_after) {
            // 81 is the 40 files in Old, the folder Sub and the 40 files in it.
            EXPECT_GE(step_calls, 81) << c; // every entry of both folders
            EXPECT_GT(step_units, 0);
        } else {
            // The count must be exact: once the step has returned true it is not called again.
            EXPECT_EQ(step_calls, cases[c].most_calls) << c;
        }
    }
    // Whatever a stop left short, a later whole move reads it all again.
    step_stop_after = 0;
    // Asking for new3 while the host has New3 shows that the folder itself is in the cache,
    // although the walk of the last move stopped at 30 entries.
    ASSERT_EQ(rename_libretro("new3", "Last", counting_step), 0);
    EXPECT_EQ(read_game("last/sub/g39"), "g");
}

TEST_F(HostFs, RemovingLeavesTheCache)
{
    put(dir / "Gone.txt", "g");
    fs::create_directories(dir / "Empty");
    put(dir / "Full" / "f.txt", "f");
    start(true);
    EXPECT_EQ(unlink_libretro("gone.txt"), 0);
    EXPECT_FALSE(fs::exists(dir / "Gone.txt"));
    // Made again on the host, unknown to the cache now.
    put(dir / "Gone.txt", "g");
    EXPECT_EQ(read_game("gone.txt"), "<none>");

    EXPECT_EQ(rmdir_libretro("EMPTY"), 0);
    EXPECT_FALSE(fs::exists(dir / "Empty"));
    EXPECT_EQ(chdir_libretro("empty"), -1);

    // A removal the host refuses must leave the cache as it was, so the file inside is still found
    // in another case.
    EXPECT_EQ(rmdir_libretro("full"), -1); // not empty
    EXPECT_EQ(read_game("FULL/F.TXT"), "f");
    EXPECT_EQ(remove_libretro("FULL/F.TXT"), 0);
    EXPECT_EQ(rmdir_libretro("full"), 0);
    EXPECT_EQ(remove_libretro("full"), -1);
    for (const char *gone :
         {"/fake_root_dir/gone.txt", "/fake_root_dir/empty", "/fake_root_dir/full/f.txt"}) {
        int status = -1;
        to_retro_path(gone, false, &status);
        EXPECT_EQ(status, QNL_MAP_UNCACHED) << gone;
    }
}

TEST_F(HostFs, StreamCalls)
{
    start(false);
    FILESTREAM *f = fopen_libretro("lines.txt", "w+b");
    ASSERT_NE(f, nullptr);
    const char text[] = "one\ntwo\nthree";
    EXPECT_EQ(fwrite_libretro(text, 1, sizeof text - 1, f), sizeof text - 1);
    EXPECT_EQ(fflush_libretro(f), 0);
    // The text is 4 + 4 + 5 = 13 bytes; the array's closing zero was not written.
    EXPECT_EQ(ftell_libretro(f), 13);
    // End of file is reported as soon as the position reaches the end, without the failed read
    // that C's own feof waits for.
    EXPECT_EQ(feof_libretro(f), 1);
    EXPECT_EQ(fseek_libretro(f, 0, 0), 0);
    EXPECT_EQ(feof_libretro(f), 0);
    char line[16];
    EXPECT_STREQ(fgets_libretro(line, sizeof line, f), "one\n");
    // A size of 3 leaves room for two characters and the closing zero, so the line is split and
    // the rest stays to be read.
    EXPECT_STREQ(fgets_libretro(line, 3, f), "tw");
    // Five bytes back from the end is 13 - 5 = 8, the first letter of "three".
    EXPECT_EQ(fseek_libretro(f, -5, 2), 0);
    EXPECT_STREQ(fgets_libretro(line, sizeof line, f), "three");
    EXPECT_EQ(fgets_libretro(line, sizeof line, f), nullptr);
    // From position 13 this would land at -87, before the start, and is refused.
    EXPECT_EQ(fseek_libretro(f, -100, 1), -1);
    EXPECT_EQ(fclose_libretro(f), 0);
    // Append keeps the content.
    f = fopen_libretro("lines.txt", "ab");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fwrite_libretro("!", 1, 1, f), 1u);
    fclose_libretro(f);
    EXPECT_EQ(slurp(dir / "lines.txt"), "one\ntwo\nthree!");
    EXPECT_EQ(fopen_libretro("nothing.txt", "rb"), nullptr);
}

TEST_F(HostFs, ListsDirectories)
{
    put(dir / "Sub" / "a.txt", "12345");
    fs::create_directory(dir / "Sub" / "inner");
    put(dir / "Sub" / ".hidden", "");
    for (bool ci : {false, true}) {
        start(ci);
        DIR_HANDLE h{};
        char pattern[] = "sub/*.txt";
        // Without the cache the host's exact spelling is needed; with it, lower case finds Sub.
        if (!ci) pattern[0] = 'S';
        h.path = pattern;
        ASSERT_EQ(diropen_libretro(&h), 1);
        // The last part of the path is split off and stored but does not filter the listing: inner
        // and .hidden come back below although neither matches *.txt.
        EXPECT_STREQ(h.pattern, "*.txt");
        EXPECT_STREQ(h.dir_part, ci ? "/fake_root_dir/sub" : "/fake_root_dir/Sub");
        int seen = 0;
        while (dirread_libretro(&h)) {
            std::string name = h.entry.filename;
            EXPECT_EQ(std::string(h.entry.fullpath), std::string(h.dir_part) + "/" + name);
            if (name == "a.txt") {
                EXPECT_EQ(h.entry.size, 5);
                EXPECT_EQ(h.entry.attributes, 0u);
                seen |= 1;
            } else if (name == "inner") {
                EXPECT_EQ(h.entry.attributes, (uint32_t)QNL_DIR_ATTR_DIRECTORY);
                seen |= 2;
            } else if (name == ".hidden") {
                seen |= 4;
            }
        }
        // Each expected name sets its own bit, and 1 + 2 + 4 = 7 means that all three came. Other
        // names, such as the dot entries, are let pass.
        EXPECT_EQ(seen, 7);
        EXPECT_EQ(dirread_libretro(&h), 0);
        dirclose_libretro(&h);
        EXPECT_EQ(h.dir_part, nullptr);

        // The root itself, and a directory that does not exist.
        char root[] = "/fake_root_dir/*";
        DIR_HANDLE r{};
        r.path = root;
        ASSERT_EQ(diropen_libretro(&r), 1);
        bool found = false;
        while (dirread_libretro(&r))
            found |= !strcmp(r.entry.filename, "Sub");
        EXPECT_TRUE(found);
        dirclose_libretro(&r);
        char missing[] = "nowhere/*";
        DIR_HANDLE m{};
        m.path = missing;
        EXPECT_EQ(diropen_libretro(&m), 0);
        char outside[] = "../*";
        // The same handle is used again after a failed open, with only its path replaced.
        m.path = outside;
        EXPECT_EQ(diropen_libretro(&m), 0);
        cleanup_filesystem();
    }
}

} // namespace
