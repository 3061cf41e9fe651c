// The platform layer under the host file layer: streams, paths, directory
// listing and the string hash map, on the host's own calls.
#include "platform/dir_list.h"
#include "platform/file_stream.h"
#include "platform/hash_map.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "tests/support/content_dir.h"

namespace fs = std::filesystem;

namespace
{

// Each test gets its own directory. Tests reach it by host path through p(), since nothing is
// mounted. A failed ASSERT in SetUp keeps the test body from running, so no test works on an empty
// base path.
class Platform : public ::testing::Test
{
  protected:
    qnl_content_dir dir; // not mounted: these calls work on host paths
    void SetUp() override
    {
        ASSERT_FALSE(dir.path.empty());
        filestream_vfs_init(nullptr);
        path_vfs_init(nullptr);
        dirent_vfs_init(nullptr);
    }
    // Returns a temporary: its c_str() holds until the end of the full expression, which is enough
    // for a call argument but not for a stored pointer.
    std::string p(const char *name) const { return dir.file(name); }
};

// Each mode opens "f" twice, first while it is missing and then holding "hello". The second stream
// writes one "x" at its opening position, goes back to 0 and tries to read a byte.
TEST_F(Platform, OpenModes)
{
    struct {
        const char *mode;
        bool opens_missing;
        // 5 for the append modes: the position is already at the end of "hello" before the first
        // write.
        int64_t start; // position after opening "hello"
        // "r+b" overwrites byte 0 and gives "xello", the "w" modes cut the file first and leave
        // "x", and the read-only modes leave "hello" as it was.
        const char *after_write_x;
        bool can_read;
    } cases[] = {
        {"r", false, 0, "hello", true},  {"rb", false, 0, "hello", true},  {"r+b", false, 0, "xello", true},
        {"w", true, 0, "x", false},      {"w+b", true, 0, "x", true},      {"ab", true, 5, "hellox", false},
        {"a+", true, 5, "hellox", true}, {"rb0", false, 0, "hello", true}, {"wb9", true, 0, "x", false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.mode);
        // The file left by the previous mode would make the first open succeed for "r" as well.
        fs::remove(dir.file("f"));
        FILESTREAM *s = rfopen(p("f").c_str(), c.mode);
        EXPECT_EQ(s != nullptr, c.opens_missing);
        if (s) rfclose(s);
        dir.write("f", "hello");
        s = rfopen(p("f").c_str(), c.mode);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(rftell(s), c.start);
        // The result is not checked because read-only streams are in the table too. The bytes on
        // disk after the close tell what was written.
        rfwrite("x", 1, 1, s);
        // Without this seek "w+b" and "a+" would stand behind the last byte and read nothing,
        // although they can read.
        EXPECT_EQ(rfseek(s, 0, 0), 0);
        char buf[8];
        EXPECT_EQ(rfread(buf, 1, 1, s) == 1, c.can_read);
        EXPECT_EQ(rfclose(s), 0);
        EXPECT_EQ(dir.read("f"), c.after_write_x);
    }
    EXPECT_EQ(rfopen(p("f").c_str(), "x"), nullptr);
    EXPECT_EQ(rfopen(p("f").c_str(), ""), nullptr);
    EXPECT_EQ(rfopen(p("nodir/f").c_str(), "wb"), nullptr);
    EXPECT_EQ(rfopen(dir.path.c_str(), "rb"), nullptr);
}

TEST_F(Platform, ItemsPositionsEndAndLines)
{
    dir.write("f", "ab\ncdef\n\nxyz");
    FILESTREAM *s = rfopen(p("f").c_str(), "rb");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(rfsize(s), 12);
    char buf[16];
    // Two items of 5 take 10 of the 12 bytes.
    EXPECT_EQ(rfread(buf, 5, 2, s), 2u);
    EXPECT_EQ(rfread(buf, 5, 1, s), 0u); // only 2 bytes left: no whole item
    EXPECT_EQ(rfeof(s), 1);
    // One byte before the end is position 11, so the next seek, 20 back, would land before the
    // start and is refused.
    EXPECT_EQ(rfseek(s, -1, 2), 0);
    EXPECT_EQ(rfeof(s), 0);
    EXPECT_EQ(rfseek(s, -20, 1), -1);
    EXPECT_EQ(rfseek(s, 0, 3), -1);
    ASSERT_EQ(rfseek(s, 0, 0), 0);
    EXPECT_STREQ(rfgets(buf, sizeof buf, s), "ab\n");
    // Size 3 holds two characters and the terminator. The rest of the line, "ef\n", stays for the
    // next call.
    EXPECT_STREQ(rfgets(buf, 3, s), "cd");
    EXPECT_STREQ(rfgets(buf, sizeof buf, s), "ef\n");
    // No room for a character gives null and takes nothing from the stream: the empty line is
    // still there for the next call.
    EXPECT_EQ(rfgets(buf, 1, s), nullptr);
    EXPECT_STREQ(rfgets(buf, sizeof buf, s), "\n");
    EXPECT_STREQ(rfgets(buf, sizeof buf, s), "xyz");
    EXPECT_EQ(rfgets(buf, sizeof buf, s), nullptr);
    EXPECT_EQ(rfclose(s), 0);

    // The end follows writes that are still buffered.
    s = rfopen(p("g").c_str(), "w+");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(rfwrite("12345678", 4, 2, s), 2u);
    // No read has failed here. rfeof answers from the position standing at the end, unlike C's
    // feof, which needs a read that hit the end.
    EXPECT_EQ(rfeof(s), 1);
    EXPECT_EQ(rfsize(s), 8);
    rfseek(s, 2, 0);
    EXPECT_EQ(rfeof(s), 0);
    // From position 2 of 8 bytes, 6 are left of the 10 asked for.
    EXPECT_EQ(rfread(buf, 1, 10, s), 6u);
    EXPECT_EQ(rfflush(s), 0);
    rfclose(s);
}

TEST_F(Platform, DeleteAndRename)
{
    dir.write("a", "1");
    fs::create_directory(dir.file("d"));
    EXPECT_EQ(filestream_rename(p("a").c_str(), p("b").c_str()), 0);
    // "a" is gone after the first rename, so the same source fails now.
    EXPECT_EQ(filestream_rename(p("a").c_str(), p("c").c_str()), -1);
    EXPECT_EQ(filestream_delete(p("b").c_str()), 0);
    EXPECT_EQ(filestream_delete(p("b").c_str()), -1);
    // An empty directory can be deleted by the same call as a file.
    EXPECT_EQ(filestream_delete(p("d").c_str()), 0);
    EXPECT_FALSE(fs::exists(dir.file("d")));
}

TEST(Paths, Helpers)
{
    EXPECT_TRUE(path_is_absolute("/a"));
    EXPECT_FALSE(path_is_absolute("a/b"));
    EXPECT_STREQ(path_basename("/x/y/game.dcb"), "game.dcb");
    EXPECT_STREQ(path_basename("game.dcb"), "game.dcb");
    EXPECT_STREQ(path_basename("/x/"), "");
    // The separator stays on the result, a bare name becomes "./", and a backslash counts as a
    // separator as well.
    struct {
        const char *in, *out;
    } dirs[] = {{"/x/y/game.dcb", "/x/y/"}, {"game.dcb", "./"}, {"/g", "/"}, {"a\\b", "a\\"}};
    for (auto &d : dirs) {
        char buf[64];
        // path_basedir works in place, so the literal needs a writable copy.
        strcpy(buf, d.in);
        path_basedir(buf, sizeof buf);
        EXPECT_STREQ(buf, d.out) << d.in;
    }
    char out[8];
    EXPECT_TRUE(fill_pathname_join_special(out, "ab", "cd", sizeof out));
    EXPECT_STREQ(out, "ab/cd");
    EXPECT_TRUE(fill_pathname_join_special(out, "ab/", "cd", sizeof out));
    EXPECT_STREQ(out, "ab/cd");
    // "abcd/efg" is 8 characters and needs 9 bytes with its terminator, one more than out has. The
    // result is then emptied, not cut.
    EXPECT_FALSE(fill_pathname_join_special(out, "abcd", "efg", sizeof out));
    EXPECT_STREQ(out, "");
    // The byte C9 must come through unchanged: only ASCII letters are lowered.
    char s[] = "A\\B\\\xC9x";
    string_replace_all_chars(s, '\\', '/');
    string_to_lower(s);
    EXPECT_STREQ(s, "a/b/\xC9x");
    // The limit counts characters without the terminator, and the caller frees the copy.
    char *d = strldup("abcdef", 3);
    EXPECT_STREQ(d, "abc");
    free(d);
}

TEST_F(Platform, StatAndMkdir)
{
    dir.write("f", "12345");
    EXPECT_EQ(path_get_size(p("f").c_str()), 5);
    EXPECT_EQ(path_get_size(p("none").c_str()), -1);
    EXPECT_FALSE(path_is_directory(p("f").c_str()));
    EXPECT_TRUE(path_is_directory(dir.path.c_str()));
    EXPECT_TRUE(path_mkdir(p("a/b/c/").c_str()));
    EXPECT_TRUE(fs::is_directory(dir.file("a/b/c")));
    // A directory that already exists counts as success. Below, "f" is a file, so nothing can be
    // made under it.
    EXPECT_TRUE(path_mkdir(p("a/b").c_str()));
    EXPECT_FALSE(path_mkdir(p("f/sub").c_str()));
}

TEST_F(Platform, ListsADirectory)
{
    dir.write("one", "");
    dir.write(".hidden", "");
    fs::create_directory(dir.file("sub"));
    for (bool hidden : {true, false}) {
        RDIR *d = retro_opendir_include_hidden(dir.path.c_str(), hidden);
        ASSERT_NE(d, nullptr);
        // Sets, because the order in which a directory lists its entries is not fixed.
        std::set<std::string> names, dirs;
        while (retro_readdir(d)) {
            names.insert(retro_dirent_get_name(d));
            if (retro_dirent_is_dir(d)) dirs.insert(retro_dirent_get_name(d));
        }
        EXPECT_EQ(retro_closedir(d), 0);
        EXPECT_EQ(names.count(".hidden"), hidden ? 1u : 0u);
        EXPECT_EQ(names.count("one"), 1u);
        EXPECT_EQ(dirs.count("sub"), 1u);
        EXPECT_EQ(dirs.count("one"), 0u);
    }
    EXPECT_EQ(retro_opendir_include_hidden(p("none").c_str(), true), nullptr);
}

TEST(HashMap, InsertReplaceRemoveAndIterate)
{
    RHMAP *map = rhmap_new();
    ASSERT_NE(map, nullptr);
    // Only the addresses matter: each one is a distinct value to store.
    static int values[3000];
    for (int i = 0; i < 3000; i++) {
        bool ok = false;
        // The key is a temporary that is gone after this statement, so the map has to keep its own
        // copy. The result is the value replaced, null for a new key.
        EXPECT_EQ(rhmap_set(map, ("k" + std::to_string(i)).c_str(), &values[i], &ok), nullptr);
        EXPECT_TRUE(ok);
    }
    EXPECT_EQ(rhmap_count(map), 3000u);
    int other;
    EXPECT_EQ(rhmap_set(map, "k7", &other), &values[7]);
    EXPECT_EQ(rhmap_get(map, "k7"), &other);
    EXPECT_EQ(rhmap_count(map), 3000u);
    // Remove the odd keys while walking the slots.
    for (size_t i = 0; i < rhmap_capacity(map); i++) {
        const char *k = rhmap_key_at(map, i);
        if (k && atoi(k + 1) % 2) {
            // k points at the map's own key, so a copy is passed to the call that removes that
            // key.
            std::string key = k;
            EXPECT_NE(rhmap_remove(map, key.c_str()), nullptr);
        }
    }
    EXPECT_EQ(rhmap_count(map), 1500u);
    size_t seen = 0;
    for (size_t i = 0; i < rhmap_capacity(map); i++) {
        const char *k = rhmap_key_at(map, i);
        // A slot without an entry has a null key, which differs from the empty key set further
        // down.
        if (!k) continue;
        seen++;
        EXPECT_EQ(atoi(k + 1) % 2, 0);
        EXPECT_EQ(rhmap_value_at(map, i), rhmap_get(map, k));
    }
    EXPECT_EQ(seen, 1500u);
    EXPECT_EQ(rhmap_get(map, "k9"), nullptr);
    EXPECT_EQ(rhmap_get(map, "k10"), &values[10]);
    EXPECT_EQ(rhmap_remove(map, "k9"), nullptr);
    // Removed keys can come back; the empty key is a key like any other.
    EXPECT_EQ(rhmap_set(map, "k9", &values[9]), nullptr);
    EXPECT_EQ(rhmap_set(map, "", &values[0]), nullptr);
    EXPECT_EQ(rhmap_get(map, ""), &values[0]);
    EXPECT_EQ(rhmap_get(map, "k9"), &values[9]);
    rhmap_free(map);
}

} // namespace
