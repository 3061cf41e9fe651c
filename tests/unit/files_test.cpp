/*
 * Tests the file layer from name lookup down to bytes: extension folders and search paths, gzip
 * detected on reading and made on writing, entries packed in a container, and position, size and
 * end of file for each kind. FilesTest mounts a fresh directory, seen by the code as
 * /fake_root_dir, and swaps log_cb for capture_log, so tests can see which paths were tried. The
 * search paths, the packed table and the log callback are global, so they are reset around each
 * test. PackedTest adds a container with two registered entries.
 */
#include "runtime/files.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "platform/log.h"
#include "runtime/alloc.h"
#include "tests/support/content_dir.h"

namespace
{

// The allocator has to be ready before any handle is made. A fatal failure here keeps the tests
// from running.
struct AllocEnvironment : ::testing::Environment {
    void SetUp() override { ASSERT_EQ(qnl_malloc_initialize(), 1); }
};
const auto *const alloc_env = ::testing::AddGlobalTestEnvironment(new AllocEnvironment);

// Reads from the current position on, and stops only at a read that gives nothing, so the handle
// has met the end when this returns.
std::string read_all(FILE_HANDLE *f)
{
    std::string out;
    char piece[1000];
    int got;
    while ((got = file_read(f, piece, sizeof piece)) > 0)
        out.append(piece, (size_t)got);
    return out;
}

// Paths the host layer was asked to open, in order, and those of them it
// logged as not found.
std::vector<std::string> attempts, misses;

// Stands in for the host's log function and turns its messages into data. Lines that start with
// neither prefix are dropped, so other logging does not disturb the lists.
void capture_log(int level, const char *fmt, ...)
{
    char line[8192];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    for (const char *prefix : {"fopen_libretro: Opened file ", "fopen_libretro: Could not find file "}) {
        size_t n = strlen(prefix);
        if (strncmp(line, prefix, n) != 0) continue;
        std::string rest = line + n;
        // "<path as passed>(<host path>)\n"
        size_t open = rest.rfind('(');
        // Both messages count as an attempt, and only the second also as a miss.
        attempts.push_back(rest.substr(0, open));
        if (strstr(prefix, "Could not")) misses.push_back(rest.substr(0, open));
    }
}

void reset_search_paths()
{
    // By reference, so that the global slot itself is cleared. A slot left pointing at freed
    // memory would be freed again by the next reset.
    for (char *&p : possible_paths) {
        free(p);
        p = nullptr;
    }
}

struct FilesTest : ::testing::Test {
    qnl_content_dir dir;
    // Whatever callback was set before comes back in TearDown, so capture_log does not stay
    // installed for tests outside this fixture.
    qnl_log_printf_t saved_log = nullptr;

    void SetUp() override
    {
        ASSERT_FALSE(dir.path.empty());
        dir.mount();
        saved_log = log_cb;
        log_cb = capture_log;
        // Cleared after mounting and hooking the log, so a test starts with empty lists.
        attempts.clear();
        misses.clear();
        reset_search_paths();
        xfile_init(0);
    }
    void TearDown() override
    {
        reset_search_paths();
        xfile_init(0);
        log_cb = saved_log;
    }
};

TEST_F(FilesTest, OpenTriesNameExtensionFolderThenSearchPaths)
{
    struct {
        const char *what;
        // Because the content is the path, reading the opened file tells which candidate won.
        std::vector<const char *> files; // each file holds its own path
        const char *name;
        const char *opened; // null: nothing opens
    } cases[] = {
        {"name itself", {"graph.fpg", "fpg/graph.fpg", "s1/graph.fpg"}, "graph.fpg", "graph.fpg"},
        {"extension folder", {"fpg/graph.fpg", "s1/graph.fpg"}, "graph.fpg", "fpg/graph.fpg"},
        {"first search path", {"s1/graph.fpg", "s2/graph.fpg"}, "graph.fpg", "s1/graph.fpg"},
        {"second search path", {"s2/graph.fpg"}, "graph.fpg", "s2/graph.fpg"},
        {"component of a longer name", {"fpg/graph.fpg"}, "gone/graph.fpg", "fpg/graph.fpg"},
        {"component in a search path", {"s2/graph.fpg"}, "gone/graph.fpg", "s2/graph.fpg"},
        {"backslashes", {"sub/graph.fpg"}, "sub\\graph.fpg", "sub/graph.fpg"},
        {"last extension names the folder", {"gz/a.tar.gz"}, "a.tar.gz", "gz/a.tar.gz"},
        {"nothing", {"other/graph.fpg"}, "graph.fpg", nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Mounted in place of the fixture's directory, so files of one case can't satisfy the
        // next.
        qnl_content_dir d;
        d.mount();
        reset_search_paths();
        // One directory without its final slash and one with it: both forms must work.
        ASSERT_EQ(file_addp("/fake_root_dir/s1"), 1);
        ASSERT_EQ(file_addp("/fake_root_dir/s2/"), 1);
        for (const char *f : c.files)
            ASSERT_TRUE(d.write(f, f));
        for (const char *mode : {"rb", "rb0", "r"}) {
            FILE_HANDLE *f = file_open(c.name, mode);
            // With nothing to find, each mode has to give null, and there is no handle to read or
            // close.
            if (!c.opened) {
                EXPECT_EQ(f, nullptr) << mode;
                continue;
            }
            ASSERT_NE(f, nullptr) << mode;
            EXPECT_EQ(f->type, QNL_FILE_PLAIN);
            EXPECT_EQ(read_all(f), c.opened) << mode;
            file_close(f);
        }
    }
}

TEST_F(FilesTest, AttemptOrderAndEmptyExtension)
{
    ASSERT_EQ(file_addp("/fake_root_dir/s1/"), 1);
    // "rb" tries each path twice, for gzip and then plain, while "rb0" tries it once. In
    // "a/b.c/noext" the dot belongs to a directory and "graph." has nothing behind it, so neither
    // gets an extension folder. "x\\y.dat" is tried with a slash, then by its last component
    // "y.dat".
    struct {
        const char *name;
        const char *mode;
        std::vector<std::string> expected;
    } cases[] = {
        {"graph.fpg",
         "rb",
         {"graph.fpg", "graph.fpg", "fpg/graph.fpg", "fpg/graph.fpg", "/fake_root_dir/s1/graph.fpg",
          "/fake_root_dir/s1/graph.fpg"}},
        {"graph.fpg", "rb0", {"graph.fpg", "fpg/graph.fpg", "/fake_root_dir/s1/graph.fpg"}},
        {"a/b.c/noext", "rb0", {"a/b.c/noext", "/fake_root_dir/s1/noext"}},
        {"graph.", "rb0", {"graph.", "/fake_root_dir/s1/graph."}},
        {"x\\y.dat", "rb0", {"x/y.dat", "dat/y.dat", "/fake_root_dir/s1/y.dat"}},
    };
    for (auto &c : cases) {
        // The whole list is compared, so attempts of the previous case must go.
        attempts.clear();
        EXPECT_EQ(file_open(c.name, c.mode), nullptr);
        EXPECT_EQ(attempts, c.expected) << c.name << " " << c.mode;
    }
}

// A later try that finds the file leaves no lines for the tries before it;
// a name that no try finds logs every try.
TEST_F(FilesTest, MissesAreLoggedOnlyWhenNoTryFindsTheFile)
{
    ASSERT_EQ(file_addp("/fake_root_dir/s1/"), 1);
    ASSERT_TRUE(dir.write("s1/found.dat", "x"));
    ASSERT_TRUE(dir.write("fpg/graph.fpg", "y"));
    // For "found.dat" the name itself and "dat/found.dat" fail first, yet only the third path may
    // show up in the log.
    struct {
        const char *name, *mode;
        std::vector<std::string> opened; // the lines left: the opens that worked
    } cases[] = {
        {"found.dat", "rb0", {"/fake_root_dir/s1/found.dat"}},
        {"graph.fpg", "rb0", {"fpg/graph.fpg"}},
        // Gzip first: the plain file opens for the magic test, then again.
        {"graph.fpg", "rb", {"fpg/graph.fpg", "fpg/graph.fpg"}},
    };
    for (auto &c : cases) {
        attempts.clear();
        misses.clear();
        FILE_HANDLE *f = file_open(c.name, c.mode);
        ASSERT_NE(f, nullptr) << c.name;
        file_close(f);
        EXPECT_TRUE(misses.empty()) << c.name << " " << c.mode << ": " << misses.size() << " lines";
        EXPECT_EQ(attempts, c.opened) << c.name << " " << c.mode;
    }
    attempts.clear();
    misses.clear();
    EXPECT_EQ(file_open("nowhere.dat", "rb0"), nullptr);
    // One line for each try, in the order they were made.
    EXPECT_EQ(misses, (std::vector<std::string>{"nowhere.dat", "dat/nowhere.dat", "/fake_root_dir/s1/nowhere.dat"}));
}

TEST_F(FilesTest, WritingModesReachTheExtensionFolder)
{
    ASSERT_TRUE(dir.mkdir("dat"));
    // There is no "missing" folder, so the name as given can't be created and the file lands in
    // "dat". A write may thus end up somewhere other than the path asked for.
    FILE_HANDLE *f = file_open("missing/x.dat", "wb0");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(file_puts(f, "hi"), 2);
    file_close(f);
    EXPECT_EQ(dir.read("dat/x.dat"), "hi");
}

TEST_F(FilesTest, NamesThatDoNotFitAreNeverCut)
{
    // The name itself.
    std::string long_name(QNL_FILE_NAME_MAX, 'n');
    EXPECT_EQ(file_open(long_name.c_str(), "rb0"), nullptr);
    EXPECT_TRUE(attempts.empty());

    // A search directory that leaves no room for the component is skipped.
    std::string long_dir = "/fake_root_dir/" + std::string(3900, 'd');
    ASSERT_EQ(file_addp(long_dir.c_str()), 1);
    ASSERT_EQ(file_addp("/fake_root_dir/s2"), 1);
    std::string component(200, 'c');
    ASSERT_TRUE(dir.write("s2/" + component, "found"));
    attempts.clear();
    FILE_HANDLE *f = file_open(component.c_str(), "rb0");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_all(f), "found");
    file_close(f);
    // rfind from position 0 finds long_dir only at the very start, so this asks whether an attempt
    // begins with it.
    for (auto &a : attempts)
        EXPECT_NE(a.rfind(long_dir, 0), 0u) << "tried a cut path";

    // A directory that does not fit with its "/" is refused.
    std::string full(QNL_FILE_NAME_MAX - 1, 'x');
    EXPECT_EQ(file_addp(full.c_str()), 0);
}

TEST_F(FilesTest, SearchPathList)
{
    EXPECT_EQ(file_addp(nullptr), 0);
    EXPECT_EQ(file_addp(""), 0);
    // Backslashes are turned and a missing final slash is added, so a component can be appended
    // directly.
    ASSERT_EQ(file_addp("a\\b"), 1);
    ASSERT_EQ(file_addp("c/"), 1);
    EXPECT_STREQ(possible_paths[0], "a/b/");
    EXPECT_STREQ(possible_paths[1], "c/");
    // Fills the list up to QNL_MAX_PATHS - 1 entries; repeated directories are accepted. The last
    // slot stays null, even after a further add is refused.
    for (int i = 2; i < QNL_MAX_PATHS - 1; i++)
        ASSERT_EQ(file_addp("d"), 1) << i;
    EXPECT_EQ(file_addp("one too many"), 0);
    EXPECT_EQ(possible_paths[QNL_MAX_PATHS - 1], nullptr);
}

TEST_F(FilesTest, GzipFilesReadTransparently)
{
    std::string text = "compressed text\nsecond line\n";
    ASSERT_TRUE(dir.write("packed.txt", qnl_gzip(text)));
    ASSERT_TRUE(dir.write("plain.txt", text));
    ASSERT_TRUE(dir.write("empty.txt", ""));

    FILE_HANDLE *f = file_open("packed.txt", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->type, QNL_FILE_GZIP);
    EXPECT_EQ(read_all(f), text);
    EXPECT_EQ(file_eof(f), 1);
    file_close(f);

    // The "0" switches detection off: the same file now gives its compressed bytes.
    f = file_open("packed.txt", "rb0");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->type, QNL_FILE_PLAIN);
    EXPECT_EQ(read_all(f), qnl_gzip(text));
    file_close(f);

    // The empty file has no magic bytes to test and must open as plain, not fail.
    for (const char *name : {"plain.txt", "empty.txt"}) {
        f = file_open(name, "rb");
        ASSERT_NE(f, nullptr) << name;
        EXPECT_EQ(f->type, QNL_FILE_PLAIN) << name;
        file_close(f);
    }
    // "+" modes never try gzip.
    f = file_open("packed.txt", "r+b");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->type, QNL_FILE_PLAIN);
    file_close(f);
}

TEST_F(FilesTest, CorruptGzipDataEnds)
{
    std::string data = qnl_gzip("first line\nsecond line\n");
    // Half the data keeps the header, so the file still opens as gzip and breaks only while being
    // unpacked; the bytes added next are no valid ending.
    data.resize(data.size() / 2);
    data += std::string(64, '\x55');
    ASSERT_TRUE(dir.write("bad.gz", data));
    FILE_HANDLE *f = file_open("bad.gz", "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->type, QNL_FILE_GZIP);
    char line[64];
    int lines = 0;
    // A caller that loops until file_eof must get out after a decoding error too. The bound of 100
    // catches a flag that never comes.
    while (!file_eof(f) && lines < 100) {
        file_gets(f, line, sizeof line);
        lines++;
    }
    EXPECT_LT(lines, 100);
    // Rewinding starts over from the intact header, and the second pass has to reach the end flag
    // as well.
    file_rewind(f);
    read_all(f);
    EXPECT_EQ(file_eof(f), 1);
    file_close(f);
}

TEST_F(FilesTest, WritingWithoutZeroCompresses)
{
    // 5000 equal bytes compress well, and the different tail shows whether the end was written at
    // the close.
    std::string text(5000, 'z');
    text += "tail";
    FILE_HANDLE *f = file_open("out.dat", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->type, QNL_FILE_GZIP);
    EXPECT_EQ(file_write(f, text.data(), (int)text.size()), (int)text.size());
    // The position counts the bytes given to file_write, not the compressed ones.
    EXPECT_EQ(file_pos(f), (int64_t)text.size());
    file_close(f);
    std::string raw = dir.read("out.dat");
    ASSERT_GE(raw.size(), 2u);
    // 1F 8B is the magic number that opens a gzip file.
    EXPECT_EQ((unsigned char)raw[0], 0x1F);
    EXPECT_EQ((unsigned char)raw[1], 0x8B);
    EXPECT_EQ(qnl_gunzip(raw), text);

    f = file_open("out.dat", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_all(f), text);
    file_close(f);

    f = file_open("raw.dat", "wb0");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->type, QNL_FILE_PLAIN);
    EXPECT_EQ(file_write(f, text.data(), (int)text.size()), (int)text.size());
    file_close(f);
    EXPECT_EQ(dir.read("raw.dat"), text);
}

TEST_F(FilesTest, GzipSizeSeekAndRewind)
{
    std::string text = "0123456789abcdef";
    ASSERT_TRUE(dir.write("g.bin", qnl_gzip(text)));
    FILE_HANDLE *f = file_open("g.bin", "rb");
    ASSERT_NE(f, nullptr);
    char buf[16];
    ASSERT_EQ(file_read(f, buf, 4), 4);
    // Asking for the size must not disturb reading: the position stays 4 and the next read gives
    // "4567".
    EXPECT_EQ(file_size(f), 16);
    EXPECT_EQ(file_pos(f), 4);
    EXPECT_EQ(file_eof(f), 0);
    ASSERT_EQ(file_read(f, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "4567");

    // Gzip handles refuse to seek from the current position or the end, and a refused seek leaves
    // the position at 8.
    EXPECT_EQ(file_seek(f, 2, SEEK_CUR), -1);
    EXPECT_EQ(file_seek(f, 0, SEEK_END), -1);
    EXPECT_EQ(file_pos(f), 8);
    // Success gives the new position here, where a plain file gives 0. Callers can only test for
    // -1 alike.
    EXPECT_EQ(file_seek(f, 12, SEEK_SET), 12);
    EXPECT_EQ(file_read(f, buf, 16), 4);
    EXPECT_EQ(std::string(buf, 4), "cdef");
    EXPECT_EQ(file_eof(f), 1);
    // file_size must also keep the end flag as it found it.
    EXPECT_EQ(file_size(f), 16);
    EXPECT_EQ(file_eof(f), 1);

    file_rewind(f);
    EXPECT_EQ(file_eof(f), 0);
    EXPECT_EQ(file_pos(f), 0);
    ASSERT_EQ(file_read(f, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "012");
    file_close(f);
}

TEST_F(FilesTest, PlainSizeSeekAndEof)
{
    ASSERT_TRUE(dir.write("p.bin", "0123456789"));
    FILE_HANDLE *f = file_open("p.bin", "rb0");
    ASSERT_NE(f, nullptr);
    char buf[16];
    ASSERT_EQ(file_read(f, buf, 3), 3);
    EXPECT_EQ(file_size(f), 10);
    EXPECT_EQ(file_pos(f), 3);
    // Plain handles accept all three origins and return 0 on success: 3 + 2 is 5, and one before
    // the end is the "9".
    EXPECT_EQ(file_seek(f, 2, SEEK_CUR), 0);
    EXPECT_EQ(file_pos(f), 5);
    EXPECT_EQ(file_seek(f, -1, SEEK_END), 0);
    EXPECT_EQ(file_read(f, buf, 16), 1);
    EXPECT_EQ(buf[0], '9');
    EXPECT_EQ(file_eof(f), 1);
    EXPECT_EQ(file_read(f, buf, 16), 0);
    file_rewind(f);
    EXPECT_EQ(file_pos(f), 0);
    EXPECT_EQ(file_eof(f), 0);
    EXPECT_EQ(file_flush(f), 0);
    // A negative length reads nothing; it must not turn into a huge unsigned count.
    EXPECT_EQ(file_read(f, buf, -5), 0);
    file_close(f);
}

// Uses all of the FilesTest setup, then registers two entries of one container, which the tests
// open by name like files.
struct PackedTest : FilesTest {
    // Container: "HEAD" + 100-byte entry + "TAIL\n", and a second entry.
    std::string entry;
    void SetUp() override
    {
        // Has to come first: it mounts the directory and empties the packed table, which would
        // undo the rows added below.
        FilesTest::SetUp();
        for (int i = 0; i < 100; i++)
            entry += (char)('a' + i % 26);
        // A line feed in the middle of the data shows that block reads don't stop at lines.
        entry[40] = '\n';
        ASSERT_TRUE(dir.write("game.dcb", "HEAD" + entry + "TAIL\nline one\nend"));
        FILE_HANDLE *program = file_open("game.dcb", "rb0");
        ASSERT_NE(program, nullptr);
        ASSERT_EQ(xfile_init(2), 1);
        ASSERT_EQ(file_add_xfile(program, "/fake_root_dir/game.dcb", 4, "data\\entry.bin", 100), 1);
        // 109 is 4 for "HEAD", 100 for the entry and 5 for "TAIL\n". The 12 bytes of "line
        // one\nend" run to the container's end at 121.
        ASSERT_EQ(file_add_xfile(program, "/fake_root_dir/game.dcb", 109, "lines.txt", 12), 1);
        file_close(program);
    }
};

TEST_F(PackedTest, OnlyReadOnlyBinaryModesOpenEntries)
{
    EXPECT_STREQ(x_file[0].name, "data/entry.bin");
    // A mode needs both "r" and "b", in either order, and no "+" to reach a packed entry.
    struct {
        const char *mode;
        bool opens;
    } cases[] = {{"rb", true},   {"rb0", true}, {"br", true}, {"r", false},
                 {"r+b", false}, {"wb", false}, {"ab", false}};
    for (auto &c : cases) {
        FILE_HANDLE *f = file_open("data/entry.bin", c.mode);
        EXPECT_EQ(f != nullptr, c.opens) << c.mode;
        if (f) {
            EXPECT_EQ(f->type, QNL_FILE_PACKED) << c.mode;
        }
        // Also runs with null for the modes that open nothing, which file_close accepts.
        file_close(f);
    }
    // There is no "data" or "bin" folder to write in, so the "wb" and "ab" tries left nothing
    // behind.
    EXPECT_FALSE(dir.exists("data/entry.bin"));
    EXPECT_EQ(file_exists("data/entry.bin"), 1);
    EXPECT_EQ(file_exists("data/other.bin"), 0);
    // The name must match exactly.
    EXPECT_EQ(file_open("entry.bin", "rb"), nullptr);
    EXPECT_EQ(file_open("/fake_root_dir/data/entry.bin", "rb"), nullptr);

    // A real file of that name comes first.
    ASSERT_TRUE(dir.write("data/entry.bin", "real"));
    FILE_HANDLE *f = file_open("data/entry.bin", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->type, QNL_FILE_PLAIN);
    file_close(f);
}

TEST_F(PackedTest, ReadsStopAtTheEntryEnd)
{
    FILE_HANDLE *f = file_open("data/entry.bin", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(file_size(f), 100);
    char buf[200];
    ASSERT_EQ(file_read(f, buf, 60), 60);
    EXPECT_EQ(std::string(buf, 60), entry.substr(0, 60));
    EXPECT_EQ(file_pos(f), 60);
    EXPECT_EQ(file_eof(f), 0);
    ASSERT_EQ(file_read(f, buf, 40), 40);
    // Reading exactly up to the end does not set the flag; only a read that asks for more does, as
    // in C.
    EXPECT_EQ(file_eof(f), 0);
    EXPECT_EQ(file_read(f, buf, 1), 0);
    EXPECT_EQ(file_eof(f), 1);

    file_rewind(f);
    EXPECT_EQ(file_eof(f), 0);
    // 200 bytes fit the buffer and the container has more, but the entry's 100 are the limit.
    ASSERT_EQ(file_read(f, buf, 200), 100);
    EXPECT_EQ(std::string(buf, 100), entry);
    EXPECT_EQ(file_eof(f), 1);
    file_rewind(f);
    ASSERT_EQ(file_read(f, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");

    // Writes go nowhere.
    EXPECT_EQ(file_write(f, "XYZ", 3), 0);
    EXPECT_EQ(dir.read("game.dcb").substr(4, 100), entry);
    file_close(f);
}

TEST_F(PackedTest, SeekClampsToTheEntry)
{
    FILE_HANDLE *f = file_open("data/entry.bin", "rb");
    ASSERT_NE(f, nullptr);
    // Each step starts where the last one ended, and the result is the new position, held between
    // 0 and 100. From 95, 50 more gives 100; from 30, 40 back gives 0.
    struct {
        int32_t offset;
        int whence;
        int result;
    } steps[] = {{0, SEEK_END, 100},  {-10, SEEK_END, 90}, {5, SEEK_CUR, 95},  {50, SEEK_CUR, 100},
                 {-500, SEEK_SET, 0}, {30, SEEK_SET, 30},  {-40, SEEK_CUR, 0}, {10, SEEK_END, 100}};
    for (auto &s : steps) {
        EXPECT_EQ(file_seek(f, s.offset, s.whence), s.result) << s.offset << " " << s.whence;
        EXPECT_EQ(file_pos(f), s.result);
        // Standing at the end is not enough for the flag: it takes the read below.
        EXPECT_EQ(file_eof(f), 0);
    }
    char buf[4];
    EXPECT_EQ(file_read(f, buf, 4), 0);
    EXPECT_EQ(file_eof(f), 1);
    EXPECT_EQ(file_seek(f, 10, SEEK_SET), 10);
    EXPECT_EQ(file_eof(f), 1); // seeking keeps the flag
    // The flag left set does not block reading.
    ASSERT_EQ(file_read(f, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), entry.substr(10, 4));
    file_close(f);
}

TEST_F(PackedTest, RegistrationIsChecked)
{
    FILE_HANDLE *program = file_open("game.dcb", "rb0");
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(file_add_xfile(program, "game.dcb", 0, "full", 1), 0); // table holds 2 rows
    // A new table drops the old rows, so the checks below start from a count of 0.
    ASSERT_EQ(xfile_init(4), 1);
    EXPECT_EQ(x_files_count, 0);
    EXPECT_EQ(file_add_xfile(program, "game.dcb", -1, "neg_offset", 1), 0);
    EXPECT_EQ(file_add_xfile(program, "game.dcb", 0, "neg_size", -1), 0);
    // Offset plus size would pass the largest int32_t, so the row is refused before the end could
    // wrap round.
    EXPECT_EQ(file_add_xfile(program, "game.dcb", INT32_MAX, "overflow", 2), 0);
    EXPECT_EQ(file_add_xfile(program, nullptr, 0, "no_stub", 1), 0);
    EXPECT_EQ(file_add_xfile(program, "game.dcb", 0, nullptr, 1), 0);
    std::string long_name(QNL_FILE_NAME_MAX, 'n');
    EXPECT_EQ(file_add_xfile(program, "game.dcb", 0, long_name.c_str(), 1), 0);
    EXPECT_EQ(x_files_count, 0);

    // An entry lying past the container's end reads what is there.
    ASSERT_EQ(file_add_xfile(program, "game.dcb", 110, "past_end", 1000), 1);
    file_close(program);
    FILE_HANDLE *f = file_open("past_end", "rb");
    ASSERT_NE(f, nullptr);
    char buf[2000];
    EXPECT_EQ(file_read(f, buf, 2000), 11);
    EXPECT_EQ(file_eof(f), 1);
    file_close(f);

    // A container that cannot be opened leaves a handle that reads nothing.
    ASSERT_EQ(file_add_xfile(nullptr, "gone.dcb", 0, "orphan", 10), 1);
    f = file_open("orphan", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(file_read(f, buf, 10), 0);
    EXPECT_EQ(file_eof(f), 1);
    file_rewind(f);
    char line[16] = "x";
    // The buffer is emptied even though nothing was read, so a caller does not see its old text as
    // a line.
    EXPECT_EQ(file_gets(f, line, sizeof line), 0);
    EXPECT_STREQ(line, "");
    EXPECT_EQ(file_eof(f), 1);
    file_close(f);
}

// Transfers of many pieces end where the file ends, in every kind of file,
// and report the end as a short read does.
TEST_F(FilesTest, LongTransfersEndAtTheFileEnd)
{
    // 2097485 bytes in the file against 3145728 asked for. The odd 333 makes the last piece a
    // partial one.
    const size_t size = (size_t(2) << 20) + 333, asked = size_t(3) << 20;
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i++)
        bytes[i] = (char)(i * 31 + i / 65521);
    ASSERT_TRUE(dir.write("plain.bin", bytes));
    ASSERT_TRUE(dir.write("packed.dcb", "HEAD" + bytes + "TAIL"));
    ASSERT_TRUE(dir.write("zipped.bin", qnl_gzip(bytes)));
    FILE_HANDLE *program = file_open("packed.dcb", "rb0");
    ASSERT_NE(program, nullptr);
    ASSERT_EQ(xfile_init(1), 1);
    ASSERT_EQ(file_add_xfile(program, "/fake_root_dir/packed.dcb", 4, "entry.bin", (int)size), 1);
    file_close(program);

    struct kind {
        const char *name, *mode;
        int type;
    } kinds[] = {{"plain.bin", "rb0", QNL_FILE_PLAIN}, {"zipped.bin", "rb", QNL_FILE_GZIP},
                 {"entry.bin", "rb", QNL_FILE_PACKED}};
    // The fill shows later that nothing was written behind the last byte read.
    std::vector<char> buf(asked, 'x');
    for (const kind &k : kinds) {
        SCOPED_TRACE(k.name);
        FILE_HANDLE *f = file_open(k.name, k.mode);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->type, k.type);
        // From inside the first piece over the end.
        ASSERT_EQ(file_read(f, buf.data(), 1000), 1000);
        // 2096485 bytes are left after the first 1000; the packed entry must not run on into
        // "TAIL".
        EXPECT_EQ(file_read(f, buf.data(), (int)asked), (int)(size - 1000));
        EXPECT_TRUE(std::equal(bytes.begin() + 1000, bytes.end(), buf.begin()));
        EXPECT_EQ(buf[size - 1000], 'x');
        EXPECT_EQ(file_eof(f), 1);
        file_close(f);
    }

    // A long write in pieces gives the bytes of one write.
    for (const char *mode : {"wb0", "wb"}) {
        SCOPED_TRACE(mode);
        FILE_HANDLE *f = file_open("out.bin", mode);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(file_write(f, bytes.data(), (int)size), (int)size);
        file_close(f);
        // The data begins with a zero byte, so the file from "wb0" is not taken for gzip and "rb"
        // fits both.
        f = file_open("out.bin", "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(file_read(f, buf.data(), (int)asked), (int)size);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), buf.begin()));
        file_close(f);
    }
}

TEST_F(FilesTest, OpenCountAndHelpers)
{
    ASSERT_TRUE(dir.write("a.txt", "a"));
    // Counted from the current value, since the counter is global and need not be 0 here.
    int before = opened_files;
    FILE_HANDLE *f = file_open("a.txt", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(opened_files, before + 1);
    EXPECT_STREQ(f->name, "a.txt");
    file_close(f);
    file_close(nullptr);
    EXPECT_EQ(opened_files, before);
    // A failed open must give back whatever it counted.
    EXPECT_EQ(file_open("missing.txt", "rb"), nullptr);
    EXPECT_EQ(opened_files, before);

    char *full = getfullpath("./sub/x.txt");
    ASSERT_NE(full, nullptr);
    EXPECT_STREQ(full, "/fake_root_dir/sub/x.txt");
    // The path comes from the runtime's own allocator, so it goes back through qnl_free, not free.
    qnl_free(full);
    // "a.txt" exists in the current directory, but the search path list is empty in this test and
    // whereis gives null.
    EXPECT_EQ(whereis("a.txt"), nullptr);

    EXPECT_EQ(file_move("a.txt", "b.txt"), 0);
    EXPECT_FALSE(dir.exists("a.txt"));
    EXPECT_EQ(dir.read("b.txt"), "a");
    // The source moved away with the first call, so moving it again reports -1.
    EXPECT_EQ(file_move("a.txt", "c.txt"), -1);
    EXPECT_EQ(file_remove("b.txt"), 0);
    EXPECT_FALSE(dir.exists("b.txt"));
    EXPECT_EQ(file_remove("b.txt"), -1);
}

} // namespace
