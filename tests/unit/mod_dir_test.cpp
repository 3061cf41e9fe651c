// mod_dir: the current directory, making and removing, listings with
// fileinfo, GLOB's own listing, handles, and paths that try to leave the
// game's folder.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "modules/dir/mod_dir.h"
#include "runtime/host_services.h"
#include "runtime/work.h"
#include "runtime/string_table.h"
#include "tests/support/module_rows.h"
#include "tests/support/runtime_fixture.h"
#include "tests/support/sandbox.h"
#include "tests/support/work_fake.h"

extern const DL_MODULE mod_dir_module;

namespace
{

const auto *const env = ::testing::AddGlobalTestEnvironment(new qnl_runtime_environment);

// Each test gets its own sandbox folder, a fresh string table and a fileinfo whose fields are the
// words of info. The module's rows write through mod_dir_globals_fixup into info, where the tests
// read numbers directly and strings by their id.
struct ModDir : ::testing::Test {
    qnl_sandbox box;
    int32_t info[FI_GLOBALS_COUNT] = {};

    void SetUp() override
    {
        quenlo_internal_string_init();
        // The zeroed string fields of info name this id until a listing fills them, so it has to
        // exist before anything reads them.
        string_use(string_new("")); // id 0, as a program's first string
        for (int i = 0; i < FI_GLOBALS_COUNT; i++)
            mod_dir_globals_fixup[i] = {mod_dir_globals_fixup[i].var, &info[i], 4, 1};
        // The listing tests depend on these entries: two .txt files, one .dat file and a
        // directory, with a.txt exactly 5 bytes long. They are laid out before the folder is
        // mounted.
        box.write("sub/a.txt", "12345");
        box.write("sub/b.txt", "");
        box.write("sub/c.dat", "c");
        box.outer.mkdir("game/sub/inner");
        box.mount();
    }
    void TearDown() override
    {
        // Finalising comes first, while fileinfo is still hooked up. It also closes GLOB's
        // listing, which belongs to the module and would otherwise carry over into the next test.
        mod_dir_module.module_finalize();
        for (int i = 0; i < FI_GLOBALS_COUNT; i++)
            mod_dir_globals_fixup[i] = {mod_dir_globals_fixup[i].var, nullptr, -1, -1};
    }

    // A string argument: a new id holding the use the call releases.
    static int32_t S(const std::string &text)
    {
        int32_t id = string_new(text.c_str());
        string_use(id);
        return id;
    }
    int32_t call(const char *name, const char *sig, std::vector<int32_t> words)
    {
        return call_row(mod_dir_module, name, sig, std::move(words));
    }
    // A string result's text; its use is given back.
    static std::string text(int32_t id)
    {
        // The text is copied before the use is given back, since the discard may free it.
        std::string t = string_get(id);
        string_discard(id);
        return t;
    }
    std::string cd() { return text(call("CD", "", {})); }
    std::string dirread(int32_t h) { return text(call("DIRREAD", "I", {h})); }
    std::string glob(const std::string &p) { return text(call("GLOB", "S", {S(p)})); }
    std::string info_text(int i) const { return string_get(info[i]); }
    // Counts the ids in use above the reserved ones, so that a leaked or doubly released string
    // shows as a changed total.
    static int live_strings()
    {
        int n = 0;
        for (int i = string_reserved; i < string_allocated; i++)
            n += string_valid(i);
        return n;
    }
};

TEST_F(ModDir, CurrentDirectory)
{
    EXPECT_EQ(cd(), "/fake_root_dir/");
    EXPECT_EQ(call("CHDIR", "S", {S("sub")}), 0);
    EXPECT_EQ(cd(), "/fake_root_dir/sub/");
    EXPECT_EQ(call("CD", "S", {S("inner")}), 0);
    EXPECT_EQ(cd(), "/fake_root_dir/sub/inner/");
    EXPECT_EQ(call("CD", "S", {S("nowhere")}), -1);
    // From sub/inner this path resolves to sub/a.txt, which exists. The refusal is therefore about
    // its kind, not about a missing entry.
    EXPECT_EQ(call("CD", "S", {S("../a.txt")}), -1); // a file, not a directory
    // The two failed changes have left the current directory where it was.
    EXPECT_EQ(cd(), "/fake_root_dir/sub/inner/");
    EXPECT_EQ(call("CD", "S", {S("../..")}), 0);
    EXPECT_EQ(cd(), "/fake_root_dir/");
}

TEST_F(ModDir, MakesAndRemoves)
{
    // One call makes all three levels, while RMDIR below takes away just the last one and refuses
    // a directory that still has something in it.
    EXPECT_EQ(call("MKDIR", "S", {S("new/deeper/deepest")}), 0);
    EXPECT_TRUE(box.exists("new/deeper/deepest"));
    EXPECT_EQ(call("RMDIR", "S", {S("new/deeper")}), -1); // not empty
    EXPECT_EQ(call("RMDIR", "S", {S("new/deeper/deepest")}), 0);
    EXPECT_FALSE(box.exists("new/deeper/deepest"));
    EXPECT_EQ(call("RMDIR", "S", {S("new/deeper/deepest")}), -1);

    EXPECT_EQ(call("RM", "S", {S("sub/a.txt")}), 0);
    EXPECT_FALSE(box.exists("sub/a.txt"));
    EXPECT_EQ(call("RM", "S", {S("sub/a.txt")}), -1);
}

TEST_F(ModDir, ListingFillsFileinfo)
{
    int32_t h = call("DIROPEN", "S", {S("sub/*")});
    ASSERT_NE(h, 0);
    // fileinfo's strings as a program left them, one use each.
    for (int f : {FI_PATH, FI_NAME, FI_CREATED, FI_MODIFIED, FI_ACCESSED, FI_STATECHG})
        info[f] = S("old");
    // Counted with the six old strings alive. Each read has to release what a field held before
    // storing the new string, so six are replaced by six and the total stays the same. The names
    // dirread returns are discarded by text and do not count.
    int strings = live_strings();
    std::set<std::string> seen;
    for (std::string name; !(name = dirread(h)).empty();) {
        seen.insert(name);
        EXPECT_EQ(info_text(FI_NAME), name);
        EXPECT_EQ(info_text(FI_PATH), "/fake_root_dir/sub/" + name);
        EXPECT_EQ(info[FI_HIDDEN], 0);
        EXPECT_EQ(info[FI_READONLY], 0);
        EXPECT_EQ(info_text(FI_CREATED), "");
        // These three fields hold the same fixed text for every entry, and the created time is
        // empty, so none of the four tells a real file time.
        for (int t : {FI_MODIFIED, FI_ACCESSED, FI_STATECHG})
            EXPECT_EQ(info_text(t), "00/01/1900 00:00:00");
        if (name == "inner") {
            EXPECT_EQ(info[FI_DIRECTORY], 1);
        }
        if (name == "a.txt") {
            EXPECT_EQ(info[FI_DIRECTORY], 0);
            EXPECT_EQ(info[FI_SIZE], 5);
        }
    }
    // Checks that the four entries are among the names seen, without demanding that the listing
    // gives nothing else.
    for (const char *n : {"a.txt", "b.txt", "c.dat", "inner"})
        EXPECT_TRUE(seen.count(n)) << n;
    // The old strings are gone; the six strings of fileinfo hold one use each.
    EXPECT_EQ(live_strings(), strings);

    // At the end: empty, again empty, fileinfo unchanged.
    int32_t last_path = info[FI_PATH];
    // The loop above has already met the end once, so this is a second read past it. The path is
    // compared by id, which shows that the string was not even replaced by an equal one.
    EXPECT_EQ(dirread(h), "");
    EXPECT_EQ(info[FI_PATH], last_path);
    EXPECT_EQ(call("DIRCLOSE", "I", {h}), 1);
}

TEST_F(ModDir, PatternSelectsEntries)
{
    int32_t h = call("DIROPEN", "S", {S("sub/*.txt")});
    ASSERT_NE(h, 0);
    // A multiset, so that an entry given twice fails the comparison; a set would hide it.
    std::multiset<std::string> seen;
    for (std::string name; !(name = dirread(h)).empty();)
        seen.insert(name);
    EXPECT_EQ(seen, (std::multiset<std::string>{"a.txt", "b.txt"}));
    call("DIRCLOSE", "I", {h});

    // A directory that does not exist gives handle 0, whereas an existing one gives a handle other
    // than 0.
    EXPECT_EQ(call("DIROPEN", "S", {S("nowhere/*")}), 0);
    // The root lists too.
    h = call("DIROPEN", "S", {S("*")});
    ASSERT_NE(h, 0);
    std::set<std::string> root;
    for (std::string name; !(name = dirread(h)).empty();)
        root.insert(name);
    EXPECT_TRUE(root.count("sub"));
    call("DIRCLOSE", "I", {h});
}

TEST_F(ModDir, HandlesAreLookedUp)
{
    int32_t h = call("DIROPEN", "S", {S("sub/*.dat")});
    ASSERT_NE(h, 0);
    EXPECT_EQ(call("DIRCLOSE", "I", {h}), 1);
    EXPECT_EQ(call("DIRCLOSE", "I", {h}), 1); // doubly closed: ignored
    EXPECT_EQ(dirread(h), "");
    int32_t again = call("DIROPEN", "S", {S("sub/*.dat")});
    ASSERT_NE(again, 0);
    EXPECT_NE(again, h); // the slot is reused under a new handle
    EXPECT_EQ(dirread(h), "");
    // Values close to the live handle, differing from it in a low bit or in bit 16, as well as
    // plain small, negative and very large ones. None may reach the open listing.
    for (int32_t made_up : {0, 1, -1, again + 1, again ^ 0x10000, 0x7FFFFFFF})
        EXPECT_EQ(dirread(made_up), "") << made_up;
    EXPECT_EQ(call("DIRCLOSE", "I", {0}), 1);
    // The live listing still has its single entry, so neither the made-up handles nor the closing
    // of 0 has moved or closed it.
    EXPECT_EQ(dirread(again), "c.dat");
    EXPECT_EQ(dirread(again), "");
}

TEST_F(ModDir, GlobKeepsItsListing)
{
    std::multiset<std::string> seen;
    // Every round passes a newly made string with the same text, and the listing goes on from
    // where the last call left it.
    for (std::string name; !(name = glob("sub/*.txt")).empty();)
        seen.insert(name);
    EXPECT_EQ(seen, (std::multiset<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(glob("sub/*.txt"), ""); // a spent listing stays spent
    EXPECT_EQ(glob("sub/*.dat"), "c.dat");
    // GLOB fills fileinfo just as DIRREAD does.
    EXPECT_EQ(info_text(FI_PATH), "/fake_root_dir/sub/c.dat");
    EXPECT_EQ(glob("sub/*.dat"), "");
    EXPECT_EQ(glob("nowhere/*"), "");
    EXPECT_EQ(glob("nowhere/*"), "");
    // The same pattern was spent above, but other patterns have been used since, so it counts as
    // new and lists from the beginning.
    EXPECT_EQ(glob("sub/*.txt").empty(), false); // a new pattern starts again
}

// The frontend's turn while a listing looks through many entries: it goes
// on afterwards, or, when the game is being closed, the read gives nothing
// and fileinfo stays as it was.
TEST_F(ModDir, ListingHandsBackWhileItLooks)
{
    // The pattern used below rejects all 600 of these and accepts just last.txt, which gives one
    // read enough entries to pass over for the pause to be called.
    for (int i = 0; i < 600; i++)
        ASSERT_TRUE(box.write("many/f" + std::to_string(i) + ".dat", ""));
    ASSERT_TRUE(box.write("many/last.txt", "x"));
    host_services.work_pause = work_fake::pause;
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "closing" : "going on");
        work_fake::closing = close;
        work_fake::looks = 0;
        // Both the counter and the work allowance are reset for each round, so the rounds start
        // from the same point.
        work_left = WORK_UNITS;
        int32_t h = call("DIROPEN", "S", {S("many/*.txt")});
        ASSERT_NE(h, 0);
        std::string before = info_text(FI_NAME);
        EXPECT_EQ(dirread(h), close ? "" : "last.txt");
        EXPECT_GE(work_fake::looks, 1);
        EXPECT_EQ(info_text(FI_NAME), close ? before : "last.txt");
        call("DIRCLOSE", "I", {h});
        work_fake::looks = 0;
        work_left = WORK_UNITS;
        if (!close) continue;
        EXPECT_EQ(glob("many/*.txt"), "");
        EXPECT_GE(work_fake::looks, 1);
    }
    // host_services is global; without this the fake pause would stay in place for later tests.
    host_services = host_services_defaults();
}

TEST_F(ModDir, NoPathLeavesTheFolder)
{
    auto before = box.snapshot();
    // The snapshot must contain this entry, otherwise two snapshots that saw nothing would compare
    // equal at the end.
    ASSERT_EQ(before.count("x"), 1u);
    std::vector<std::string> paths = qnl_escape_paths(box);
    for (const std::string &p : paths) {
        SCOPED_TRACE(p.substr(0, 40));
        EXPECT_EQ(call("CHDIR", "S", {S(p)}), -1);
        EXPECT_EQ(call("CD", "S", {S(p)}), -1);
        EXPECT_EQ(cd(), "/fake_root_dir/");
        // One name inside the target and, on the next line, one beside it, since a path check
        // could stop the first and still let the second through.
        EXPECT_EQ(call("MKDIR", "S", {S(p + "/made")}), -1);
        EXPECT_EQ(call("MKDIR", "S", {S(p + "2")}), -1);
        EXPECT_EQ(call("RMDIR", "S", {S(p)}), -1);
        EXPECT_EQ(call("RM", "S", {S(p)}), -1);
        EXPECT_EQ(call("DIROPEN", "S", {S(p + "/*")}), 0);
        EXPECT_EQ(glob(p + "/*"), "");
    }
    for (const char *p : {"/etc/*", "/*", "../*", "/fake_root_dir/../*"}) {
        EXPECT_EQ(call("DIROPEN", "S", {S(p)}), 0) << p;
        EXPECT_EQ(glob(p), "") << p;
    }
    // No single result is checked for these paths, as some may be valid names. What counts is that
    // the snapshot at the end is the same as at the start.
    for (const std::string &p : qnl_odd_paths()) {
        call("MKDIR", "S", {S(p)});
        call("CHDIR", "S", {S(p)});
        // The odd path may have been entered. Going back to the root makes the removal below start
        // from the same place as the MKDIR above and undo it.
        call("CHDIR", "S", {S("/fake_root_dir/")});
        call("RMDIR", "S", {S(p)});
        call("RM", "S", {S(p)});
        glob(p + "/*");
    }
    EXPECT_EQ(box.snapshot(), before);
}

TEST_F(ModDir, FinaliserClosesEveryListing)
{
    int32_t h = call("DIROPEN", "S", {S("sub/*")});
    ASSERT_NE(h, 0);
    EXPECT_NE(glob("sub/*"), "");
    // TearDown finalises once more, so the finaliser has to bear being called twice.
    mod_dir_module.module_finalize();
    EXPECT_EQ(dirread(h), ""); // no listing survives
    // GLOB starts afresh with the same pattern.
    std::set<std::string> seen;
    // A GLOB listing that had survived would go on after the entry already read above and so leave
    // it out.
    for (std::string name; !(name = glob("sub/*")).empty();)
        seen.insert(name);
    EXPECT_TRUE(seen.count("a.txt") && seen.count("inner"));
}

} // namespace
