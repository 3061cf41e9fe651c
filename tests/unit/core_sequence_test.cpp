// Games one after another in one process, driven the way a frontend drives
// the built core file: the three demos from one content path, again and
// again, with the core closed and opened again between games, kept loaded
// (deinit and init), or kept initialised (unload and load only). Every game
// gives the frames and the sound it gives in a process that ran only it, no
// load is refused, and the process's address space and resident memory stay
// flat.
// A reset in the middle of a game is a game after a game too.
#include "tools/qrun/qrun.h"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/content_dir.h"
#include "tests/support/core_run.h"
#include "tools/qasm/dcb_builder.h"
#include "tools/mkdemo/demo_assets.h"

namespace
{

constexpr int game_frames = 200;
const char *const demos[] = {"sprites", "input", "hello"};
constexpr int demo_count = 3;

// What a game gave the frontend: a hash of each frame's picture, then the
// sound's length and hash.
typedef std::vector<uint64_t> digest;

uint64_t fnv(uint64_t h, const void *data, size_t n)
{
    const uint8_t *p = (const uint8_t *)data;
    for (size_t i = 0; i < n; i++)
        h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

struct programs {
    qnl_content_dir dir;
    std::vector<std::string> bytes; // per demo
    std::string error;

    programs()
    {
        for (const demo_asset &a : demo_assets())
            if (!dir.write(a.name, std::string(a.bytes.begin(), a.bytes.end()))) error = "cannot write " + a.name;
        for (const char *name : demos) {
            dcbb_program p;
            std::string e;
            if (!dcbb_assemble_file(p, std::string(QNL_SOURCE_DIR) + "/demos/" + name + ".qasm", &e)) {
                error = name + (": " + e);
                continue;
            }
            std::vector<uint8_t> b = dcbb_build(p, &e);
            if (b.empty()) error = name + (": " + e);
            bytes.emplace_back(b.begin(), b.end());
        }
    }
    // Every game is game.dcb in the same folder.
    std::string content() const { return dir.file("game.dcb"); }
    bool put(int demo) const { return dir.write("game.dcb", bytes[(size_t)demo]); }
};

// Runs the game in game.dcb on the core until it ends or for frames frames;
// the digest, or empty when the load was refused. With reset_at, the
// frontend resets the game before that frame, and the digest is of what
// came after.
digest play(const std::string &core, const std::string &content, int keep, int frames = game_frames,
            int reset_at = -1)
{
    if (qrun_start(qnl_test_config(core, content, keep)) != QRUN_OK) return {};
    digest d;
    size_t audio_from = 0;
    bool was_reset = false;
    for (int f = 0; f < frames; f++) {
        if (f == reset_at) {
            qrun_reset();
            was_reset = true;
            d.clear();
            audio_from = qrun_get_report().audio.size();
        }
        int status = qrun_frame();
        if (status != QRUN_OK && status != QRUN_SHUTDOWN) {
            qrun_finish();
            return {};
        }
        const qrun_report &r = qrun_get_report();
        uint64_t h = fnv(0xCBF29CE484222325ull, &r.width, sizeof r.width);
        h = fnv(h, &r.height, sizeof r.height);
        d.push_back(fnv(h, r.rgb.data(), r.rgb.size()));
        if (status == QRUN_SHUTDOWN) break; // the game ended
    }
    // A game that ended before the reset is no run with a reset.
    if (reset_at >= 0 && !was_reset) {
        qrun_finish();
        return {};
    }
    const std::vector<int16_t> &audio = qrun_get_report().audio;
    size_t samples = audio.size() - std::min(audio_from, audio.size());
    d.push_back(samples);
    d.push_back(fnv(0xCBF29CE484222325ull, audio.data() + (audio.size() - samples), samples * sizeof(int16_t)));
    int status = qrun_finish();
    if (status != QRUN_OK && status != QRUN_SHUTDOWN) return {};
    return d;
}

// The digest of a game in a process of its own that runs only that game.
digest play_alone(const std::string &core, const std::string &content)
{
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        digest d = play(core, content, QRUN_CLOSE_CORE);
        size_t n = d.size();
        bool ok = write(fds[1], &n, sizeof n) == (ssize_t)sizeof n &&
                  write(fds[1], d.data(), n * sizeof(uint64_t)) == (ssize_t)(n * sizeof(uint64_t));
        _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    digest d;
    size_t n = 0;
    if (child > 0 && read(fds[0], &n, sizeof n) == (ssize_t)sizeof n && n < 100000) {
        d.resize(n);
        size_t want = n * sizeof(uint64_t), got = 0;
        while (got < want) {
            ssize_t r = read(fds[0], (char *)d.data() + got, want - got);
            if (r <= 0) break;
            got += (size_t)r;
        }
        if (got != want) d.clear();
    }
    close(fds[0]);
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
    return d;
}

// Address space and resident size of this process, in bytes.
struct memory {
    uint64_t size, resident;
};
memory memory_now()
{
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    uint64_t page = (uint64_t)sysconf(_SC_PAGESIZE);
    return {pages * page, resident * page};
}

class CoreSequence : public testing::TestWithParam<int>
{
  protected:
    static programs *progs;
    static std::vector<digest> alone;

    static void SetUpTestSuite()
    {
        progs = new programs;
        if (!progs->error.empty()) return;
        for (int i = 0; i < demo_count; i++) {
            progs->put(i);
            alone.push_back(play_alone(QNL_CORE, progs->content()));
        }
    }
    static void TearDownTestSuite()
    {
        delete progs;
        progs = nullptr;
        alone.clear();
    }
    void SetUp() override
    {
        ASSERT_TRUE(progs->error.empty()) << progs->error;
        for (int i = 0; i < demo_count; i++)
            ASSERT_GT(alone[(size_t)i].size(), 2u) << demos[i] << " did not run alone";
        // The demos differ, or the comparison proves nothing.
        ASSERT_NE(alone[0], alone[1]);
        ASSERT_NE(alone[1], alone[2]);
    }
};

programs *CoreSequence::progs = nullptr;
std::vector<digest> CoreSequence::alone;

TEST_P(CoreSequence, EveryGameAsInAProcessOfItsOwn)
{
    const int keep = GetParam();
    // Closing and opening the core costs least: it does the most rounds.
    const int games = keep == QRUN_CLOSE_CORE ? 50 : 15;
    memory settled = {};
    for (int g = 0; g < games; g++) {
        int demo = g % demo_count;
        ASSERT_TRUE(progs->put(demo));
        digest d = play(QNL_CORE, progs->content(), keep);
        ASSERT_FALSE(d.empty()) << "game " << g << " (" << demos[demo] << ") was refused";
        ASSERT_EQ(d, alone[(size_t)demo]) << "game " << g << " (" << demos[demo] << ")";
        if (keep == QRUN_CLOSE_CORE) {
            // The library really left the process.
            void *still = dlopen(QNL_CORE, RTLD_NOW | RTLD_NOLOAD);
            EXPECT_EQ(still, nullptr) << "game " << g << ": the core stayed loaded";
            if (still) dlclose(still);
        }
        // After a first round of every game the caches are warm.
        if (g == 2 * demo_count - 1) settled = memory_now();
    }
    qrun_close_core();
    memory end = memory_now();
#if QNL_SANITIZE
    // The sanitizer's quarantine keeps up to 256 MiB of freed memory.
    const uint64_t slack = uint64_t(320) << 20;
#else
    const uint64_t slack = uint64_t(48) << 20;
#endif
    // A game that kept its range would add 4 GiB.
    EXPECT_LT(end.size, settled.size + slack) << "address space grew";
    EXPECT_LT(end.resident, settled.resident + slack) << "resident memory grew";
}

// A reset in the middle of a demo: from then on the frontend gets the frames
// and the sound of the demo started afresh (the clock, the sound, the
// graphs, the processes and the fades all begin again).
TEST_P(CoreSequence, ResetGivesTheFramesOfAFreshStart)
{
    const int keep = GetParam();
    constexpr int before = 90, after = 150;
    // The greeting ends after three frames.
    for (int demo : {0, 1}) {
        SCOPED_TRACE(demos[demo]);
        ASSERT_TRUE(progs->put(demo));
        digest fresh = play(QNL_CORE, progs->content(), keep, after);
        ASSERT_EQ(fresh.size(), after + 2u);
        digest reset = play(QNL_CORE, progs->content(), keep, before + after, before);
        EXPECT_EQ(reset, fresh);
    }
    qrun_close_core();
}

std::string keep_name(const testing::TestParamInfo<int> &info)
{
    const char *names[] = {"CloseAndOpen", "DeinitAndInit", "UnloadAndLoad"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Keep, CoreSequence,
                         testing::Values(QRUN_CLOSE_CORE, QRUN_KEEP_LOADED, QRUN_KEEP_INITIALISED), keep_name);

} // namespace
