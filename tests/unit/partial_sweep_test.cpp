// The sweep of stale partial files before whole-file writes: once per folder
// between a set-up and the end, its folder walk counted as work, a stop
// ending the walk but not the write; listings count the entries they pass
// over.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/hostfs.h"
#include "runtime/dirs.h"
#include "runtime/files.h"
#include "runtime/host_services.h"
#include "runtime/work.h"
#include "tests/support/runtime_fixture.h"
#include "tests/support/sandbox.h"
#include "tests/support/work_fake.h"

namespace
{

const auto *const env = ::testing::AddGlobalTestEnvironment(new qnl_runtime_environment);

constexpr int many = 10000;

struct PartialSweep : ::testing::Test {
    qnl_sandbox box;

    void SetUp() override
    {
        work_fake::looks = 0;
        work_fake::closing = false;
        host_services.work_pause = work_fake::pause;
    }
    void TearDown() override { host_services = host_services_defaults(); }

    // count empty files named prefix + number in the game's folder rel.
    void fill(const std::string &rel, int count, const std::string &prefix = "f")
    {
        ASSERT_TRUE(box.write(rel + "/.keep", ""));
        for (int i = 0; i < count; i++) {
            int fd = open(box.file(rel + "/" + prefix + std::to_string(i)).c_str(),
                          O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            close(fd);
        }
    }
    // A partial file left by a crash long ago.
    void stale(const std::string &rel)
    {
        ASSERT_TRUE(box.write(rel, "stale"));
        struct timespec old[2] = {{1000000, 0}, {1000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, box.file(rel).c_str(), old, 0), 0);
    }
    // A whole-file write of data to name: file_commit's result (-1 when it
    // does not open), and the units of work its open counted.
    static int save(const std::string &name, const std::string &data, int64_t *open_units = nullptr)
    {
        work_left = INT32_MAX;
        FILE_HANDLE *f = file_create(name.c_str(), "wb0");
        if (open_units) *open_units = (int64_t)INT32_MAX - work_left;
        work_left = WORK_UNITS;
        if (!f) return -1;
        if (file_write(f, data.data(), (int)data.size()) != (int)data.size()) {
            file_discard(f);
            return 0;
        }
        return file_commit(f);
    }
};

// Saves into a folder of many entries read it once: the first counts a unit
// of work or more per entry and removes the stale partial file; later ones,
// by any path to the folder, read nothing (a partial file gone stale since
// stays). Another folder is swept on its own first save, and a new set-up
// forgets the folders swept.
TEST_F(PartialSweep, RepeatedSavesSweepAFolderOnce)
{
    for (bool cache : {false, true}) {
        SCOPED_TRACE(cache ? "name cache" : "plain names");
        box.mount(cache);
        fill("saves", many);
        fill("other", 10);
        stale("saves/.1111111111111111-00000001aaaaaaaaaaaaaaaa.qnl-part");
        stale("other/.1111111111111111-00000002aaaaaaaaaaaaaaaa.qnl-part");
        int64_t units = 0;
        ASSERT_EQ(save("saves/game.sav", "first", &units), 1);
        EXPECT_GE(units, many) << "the walk is counted";
        EXPECT_FALSE(box.exists("saves/.1111111111111111-00000001aaaaaaaaaaaaaaaa.qnl-part"));
        stale("saves/.2222222222222222-00000003aaaaaaaaaaaaaaaa.qnl-part");
        for (const char *name : {"saves/game.sav", "saves/b.sav", "/fake_root_dir/saves/c.sav",
                                 "saves/../saves/d.sav", "saves/game.sav"}) {
            SCOPED_TRACE(name);
            ASSERT_EQ(save(name, "again", &units), 1);
            EXPECT_LT(units, 1000) << "read again";
        }
        EXPECT_EQ(box.read("saves/game.sav"), "again");
        EXPECT_TRUE(box.exists("saves/.2222222222222222-00000003aaaaaaaaaaaaaaaa.qnl-part"));
        EXPECT_TRUE(box.exists("other/.1111111111111111-00000002aaaaaaaaaaaaaaaa.qnl-part"));
        ASSERT_EQ(save("other/x.sav", "x"), 1);
        EXPECT_FALSE(box.exists("other/.1111111111111111-00000002aaaaaaaaaaaaaaaa.qnl-part"));

        box.mount(cache);
        ASSERT_EQ(save("saves/game.sav", "after the set-up", &units), 1);
        EXPECT_GE(units, many);
        EXPECT_FALSE(box.exists("saves/.2222222222222222-00000003aaaaaaaaaaaaaaaa.qnl-part"));
        std::filesystem::remove_all(box.file("saves"));
        std::filesystem::remove_all(box.file("other"));
    }
}

// The set-up sweeps the content's folder while the frontend waits, so only
// so far: a small folder is then swept already at its first save, a large
// one by that save (counted), its stale file going either way.
TEST_F(PartialSweep, TheSetUpSweepsASmallRootAndLeavesALargeOne)
{
    for (int files : {10, many}) {
        SCOPED_TRACE(files);
        fill("", files, "root");
        stale(".4444444444444444-00000006aaaaaaaaaaaaaaaa.qnl-part");
        box.mount();
        int64_t units = 0;
        ASSERT_EQ(save("game.sav", "saved", &units), 1);
        if (files == many) {
            EXPECT_GE(units, many);
        } else {
            EXPECT_LT(units, 1000);
        }
        EXPECT_FALSE(box.exists(".4444444444444444-00000006aaaaaaaaaaaaaaaa.qnl-part"));
    }
}

// A stop in the middle of the sweep ends the walk, not the save: when the
// game goes on the save lands whole (and the folder is swept again by the
// next one, the stale file then going); while the game closes, the save's
// own counted steps stop it and the earlier file stays. Neither leaves a
// partial file of its own.
TEST_F(PartialSweep, AStopDuringTheSweepLosesNothing)
{
    box.mount();
    fill("saves", many);
    const std::string big(size_t(16) << 20, 'n');
    struct row {
        const char *what;
        bool closes; // the stop lasts: the game is being closed
        std::string data;
        int committed;
    } rows[] = {
        {"a stop at the first look only", false, "new", 1},
        {"the game closing", true, big, 0},
    };
    static int stop_looks = 0; // looks that say stop
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(box.write("saves/game.sav", "old"));
        stale("saves/.3333333333333333-00000004aaaaaaaaaaaaaaaa.qnl-part");
        stop_looks = r.closes ? INT32_MAX : 1;
        work_fake::looks = 0;
        host_services.work_pause = [] {
            work_fake::looks++;
            return stop_looks-- > 0;
        };
        work_left = 1;
        FILE_HANDLE *f = file_create("saves/game.sav", "wb0");
        ASSERT_NE(f, nullptr) << "the stop does not fail the open";
        EXPECT_EQ(work_fake::looks, 1) << "the walk looked on after the stop";
        // A stop in the write fails the save as one in the last sync does.
        if (file_write(f, r.data.data(), (int)r.data.size()) == (int)r.data.size()) {
            EXPECT_EQ(file_commit(f), r.committed);
        } else {
            EXPECT_TRUE(r.closes);
            file_discard(f);
        }
        host_services.work_pause = work_fake::pause;
        EXPECT_EQ(box.read("saves/game.sav"), r.committed ? r.data : "old");
        int parts = 0;
        for (const auto &e : std::filesystem::directory_iterator(box.file("saves")))
            parts += e.path().filename().string().find(".qnl-part") != std::string::npos;
        EXPECT_LE(parts, 1) << "only the stale one may stay";
    }
    int64_t units = 0;
    ASSERT_EQ(save("saves/game.sav", "swept", &units), 1);
    EXPECT_GE(units, many) << "a stopped walk is not remembered";
    EXPECT_FALSE(box.exists("saves/.3333333333333333-00000004aaaaaaaaaaaaaaaa.qnl-part"));
}

// A game's own files whose names only look like partial files: old as they
// are, the set-up, listings and saves beside them keep them byte for byte
// and list them, at the top and in a subfolder, and the game reads them; a
// stale file of the writer's shape beside them still goes. The writer's
// digits are lower case.
TEST_F(PartialSweep, OnlyTheWritersOwnNamesAreSwept)
{
    const std::string exact = ".1111111111111111-00000001aaaaaaaaaaaaaaaa.qnl-part";
    const struct {
        const char *what;
        std::string name;
    } kept[] = {
        {"a game's own", ".notes.qnl-part"},
        {"a game's own, not hidden", "notes.qnl-part"},
        {"15 digits of hash", ".111111111111111-00000001aaaaaaaaaaaaaaaa.qnl-part"},
        {"17 digits of hash", ".11111111111111111-00000001aaaaaaaaaaaaaaaa.qnl-part"},
        {"23 digits after the dash", ".1111111111111111-00000001aaaaaaaaaaaaaaa.qnl-part"},
        {"25 digits after the dash", ".1111111111111111-00000001aaaaaaaaaaaaaaaaa.qnl-part"},
        {"no dash", ".111111111111111100000001aaaaaaaaaaaaaaaa.qnl-part"},
        {"no dash, 41 digits", ".1111111111111111000000001aaaaaaaaaaaaaaaa.qnl-part"},
        {"upper case after the dash", ".1111111111111111-00000001AAAAAAAAAAAAAAAA.qnl-part"},
        {"upper case in the hash", ".ABCDEF1111111111-00000001aaaaaaaaaaaaaaaa.qnl-part"},
        {"a letter past f", ".111111111111111g-00000001aaaaaaaaaaaaaaaa.qnl-part"},
        {"an extra suffix", exact + ".bak"},
        {"the suffix in upper case", exact.substr(0, 42) + ".QNL-PART"},
        {"no leading dot", exact.substr(1)},
    };
    for (bool cache : {false, true}) {
        SCOPED_TRACE(cache ? "name cache" : "plain names");
        for (const char *folder : {"", "sub/"}) {
            for (const auto &k : kept)
                stale(folder + k.name);
            stale(folder + exact);
        }
        box.mount(cache);
        EXPECT_FALSE(box.exists(exact)) << "stale at the top: removed at the set-up";
        // What the game lists of a folder.
        auto listed = [](const std::string &pattern) {
            std::vector<std::string> names;
            DIR_HANDLE *d = dir_open(pattern.c_str());
            while (DIR_ENTRY *e = d ? dir_read(d) : nullptr)
                names.push_back(e->filename);
            dir_close(d);
            return names;
        };
        for (const char *folder : {"", "sub/"}) {
            SCOPED_TRACE(folder);
            const std::vector<std::string> names = listed(std::string(folder) + "*");
            ASSERT_EQ(save(std::string(folder) + "game.sav", "saved"), 1);
            for (const auto &k : kept) {
                SCOPED_TRACE(k.what);
                const std::string rel = folder + k.name;
                EXPECT_EQ(box.read(rel), "stale") << "kept byte for byte";
                EXPECT_EQ(std::count(names.begin(), names.end(), k.name), 1) << "listed";
                FILE_HANDLE *f = file_open(rel.c_str(), "rb0");
                EXPECT_NE(f, nullptr) << "the game opens it";
                char got[8] = {};
                if (f) {
                    EXPECT_EQ(file_read(f, got, 7), 5);
                    file_close(f);
                }
                EXPECT_STREQ(got, "stale");
            }
            EXPECT_EQ(std::count(names.begin(), names.end(), exact), 0) << "not listed";
            EXPECT_FALSE(box.exists(folder + exact)) << "stale: removed";
        }
        std::filesystem::remove_all(box.file("sub"));
        for (const auto &k : kept)
            std::filesystem::remove(box.file(k.name));
    }
}

// Every name the writer makes is one the sweep takes, and one changed digit
// (to upper case or past f) makes it a game's name.
TEST(PartialNames, TheWritersNamesAndNoOthers)
{
    for (const std::string &target : {std::string("a"), std::string("saves/game.sav"), std::string(255, 'x'),
                                      std::string("deep/er/") + std::string(200, 'y')}) {
        SCOPED_TRACE(target);
        char path[512];
        ASSERT_TRUE(partial_game_path(target.c_str(), path, sizeof path));
        const char *slash = strrchr(path, '/');
        std::string name = slash ? slash + 1 : path;
        EXPECT_TRUE(partial_file_name(name.c_str())) << name;
        for (size_t i = 1; i < 42; i++) {
            if (i == 17) continue;
            std::string changed = name;
            changed[i] = changed[i] >= 'a' ? (char)(changed[i] - 'a' + 'A') : 'g';
            EXPECT_FALSE(partial_file_name(changed.c_str())) << changed;
        }
    }
}

// Entries a listing passes over (partial files, which may be writes in
// progress) are counted like the ones it gives, and a stop among them ends
// the listing.
TEST_F(PartialSweep, ListingsCountTheEntriesTheyPassOver)
{
    box.mount();
    ASSERT_TRUE(box.write("parts/kept.txt", "kept"));
    for (int i = 0; i < 5000; i++) {
        char name[64];
        snprintf(name, sizeof name, "parts/.%016x-00000005aaaaaaaaaaaaaaaa.qnl-part", i);
        int fd = open(box.file(name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    for (bool closing : {false, true}) {
        SCOPED_TRACE(closing ? "closing" : "going on");
        DIR_HANDLE *d = dir_open("parts/*");
        ASSERT_NE(d, nullptr);
        work_fake::looks = 0;
        work_fake::closing = closing;
        work_left = WORK_UNITS;
        int listed = 0;
        while (DIR_ENTRY *e = dir_read(d)) {
            if (!strcmp(e->filename, ".") || !strcmp(e->filename, "..")) continue;
            EXPECT_STREQ(e->filename, "kept.txt");
            listed++;
        }
        dir_close(d);
        if (closing) {
            EXPECT_EQ(work_fake::looks, 1);
        } else {
            EXPECT_EQ(listed, 1);
            EXPECT_GE(work_fake::looks, 5000 * 64 / WORK_UNITS - 1);
        }
    }
    work_fake::closing = false;
}

} // namespace
