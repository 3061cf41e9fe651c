// The 8-bit alpha tables and the nearest-colour grid made by several
// threads: the same bytes as one thread makes, the work counted on the
// caller as one thread counts it, and a stop that ends every helper and
// frees every table.
#include "engine/grbase/grbase.h"
#include "engine/grbase/grbase_internal.h"
#include "engine/grbase/nearest/nearest.h"

#include "runtime/alloc.h"
#include "runtime/host_services.h"
#include "runtime/work.h"
#include "tests/support/grbase_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{

struct Palette {
    std::string name;
    std::vector<uint8_t> rgb; // empty: the default palette
};

std::vector<Palette> palettes(void)
{
    std::mt19937 rng(23);
    std::vector<Palette> out;
    out.push_back({"default", {}});
    Palette random{"random", std::vector<uint8_t>(768)};
    for (uint8_t &c : random.rgb)
        c = (uint8_t)rng();
    out.push_back(random);
    // Crowded near black, each colour four times: rows and columns copied.
    Palette crowded{"crowded, repeated", std::vector<uint8_t>(768)};
    for (int i = 0; i < 256; i++)
        for (int ch = 0; ch < 3; ch++)
            crowded.rgb[i * 3 + ch] = (uint8_t)(((i % 64) >> (2 * ch)) & 3) * 5;
    out.push_back(crowded);
    // One colour: the grid is one cell.
    out.push_back({"one colour", std::vector<uint8_t>(768, 77)});
    return out;
}

// The distinct tables, in level order.
std::vector<uint8_t> alpha8_bytes(void)
{
    std::vector<uint8_t> out;
    for (int i = 0; i < 256; i++)
        if (alpha8[i] && (i == 0 || alpha8[i] != alpha8[i - 1])) out.insert(out.end(), alpha8[i], alpha8[i] + 65536);
    return out;
}

// The threads this program runs now.
int threads_listed(void)
{
    int n = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        n++;
    }
    return n;
}

// The threads of the program before any build: an emulator may run one of
// its own.
int base_threads = 1;

// The threads now, once those just joined are gone: one ended but not yet
// reaped may be listed for a moment.
int threads_now(void)
{
    int n = threads_listed();
    for (int tries = 0; n > base_threads && tries < 200; tries++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        n = threads_listed();
    }
    return n;
}

// The host's side: counts the looks; from look stop_at on (0: never) the
// game is being closed. At look stop_at it notes the tables filed so far;
// at look hand_at it keeps the call waiting a while, as a frontend's frame
// would. At every look of such a call it notes the most threads seen
// running: on a loaded machine the helpers may be done by the look hand_at.
int looks = 0, stop_at = 0, hand_at = 0, threads_at_hand = 0;
std::vector<uint8_t *> filed;
bool fake_pause(void)
{
    looks++;
    if (hand_at) threads_at_hand = std::max(threads_at_hand, threads_listed());
    if (looks == hand_at) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (looks == stop_at) {
        filed.clear();
        for (int i = 0; i < 256; i++)
            if (alpha8[i]) filed.push_back(alpha8[i]);
    }
    return stop_at && looks >= stop_at;
}

class AlphaThreads : public qnl_tables8_test
{
  protected:
    void use(const Palette &p, int32_t steps)
    {
        alpha_tables_reset();
        if (!p.rgb.empty()) gr_set_colors(0, 256, p.rgb.data());
        alpha_steps = steps;
        libgrbase_globals_fixup[0] = {"alpha_steps", &alpha_steps, 4, 1};
    }
    // The tables built afresh on threads threads, counting the looks.
    std::vector<uint8_t> build(int threads)
    {
        alpha_tables_reset();
        grbase_threads = threads;
        looks = 0;
        host_services.work_pause = fake_pause;
        work_left = WORK_UNITS;
        if (!gr_alpha8(0)) return {};
        return alpha8_bytes();
    }
    int32_t alpha_steps = 0;
};

TEST_F(AlphaThreads, TablesAreAlikeOnOneThreadAndOnSeveral)
{
    struct {
        int palette;
        int32_t steps;
    } cases[] = {{0, 128}, {0, 3}, {1, 16}, {1, 1}, {2, 16}, {3, 16}};
    std::vector<Palette> all = palettes();
    for (auto &c : cases) {
        const Palette &p = all[c.palette];
        use(p, c.steps);
        std::vector<uint8_t> one = build(1);
        int looks_one = looks;
        ASSERT_FALSE(one.empty()) << p.name;
        for (int threads : {2, 5}) {
            std::vector<uint8_t> several = build(threads);
            ASSERT_TRUE(several == one) << p.name << ", steps " << c.steps << ", threads " << threads;
            // The helpers' work is counted as the caller's would be (each
            // cuts the cubes it looks in often, so the sums differ a little).
            EXPECT_GE(looks, looks_one * 3 / 4) << p.name << ", steps " << c.steps << ", threads " << threads;
            EXPECT_LE(looks, 2 * looks_one) << p.name << ", steps " << c.steps << ", threads " << threads;
        }
    }
}

TEST_F(AlphaThreads, GridIsAlikeOnOneThreadAndOnSeveral)
{
    constexpr int CELLS = 1 << (3 * (8 - NEAREST_GRID_CELL_BITS));
    for (const Palette &p : palettes()) {
        const uint8_t *rgb = p.rgb.empty() ? pal_colors(nullptr) : p.rgb.data();
        grbase_threads = 1;
        NEAREST_GRID one, several;
        ASSERT_TRUE(nearest_grid_make(&one, rgb)) << p.name;
        grbase_threads = 5;
        ASSERT_TRUE(nearest_grid_make(&several, rgb)) << p.name;
        EXPECT_EQ(memcmp(one.cells, several.cells, sizeof(NEAREST_CELL) * CELLS), 0) << p.name;
        ASSERT_EQ(one.list.used, several.list.used) << p.name;
        if (one.list.used) {
            EXPECT_EQ(memcmp(one.list.at, several.list.at, (size_t)one.list.used), 0) << p.name;
        }
        // A fork finds what its base finds, cutting on its own.
        NEAREST_GRID fork;
        ASSERT_TRUE(nearest_grid_fork(&fork, &several));
        std::mt19937 rng(3);
        for (int k = 0; k < 20000; k++) {
            int r = (int)(rng() & 255), g = (int)(rng() & 255), b = (int)(rng() & 255);
            ASSERT_EQ(nearest_grid_find(&fork, r, g, b), nearest_grid_find(&one, r, g, b)) << p.name;
        }
        EXPECT_EQ(several.subs_used, 0) << "the fork cut its base";
        nearest_grid_free(&fork);
        nearest_grid_free(&one);
        nearest_grid_free(&several);
    }
}

TEST_F(AlphaThreads, StopEndsEveryThreadAndFreesEveryTable)
{
    base_threads = threads_listed();
    use(palettes()[1], 16);
    std::vector<uint8_t> whole = build(5);
    int all_looks = looks;
    ASSERT_GE(all_looks, 8);
    // The build leaves no thread behind.
    ASSERT_EQ(threads_now(), base_threads);
    // The first look (in the grid), two among the rows.
    for (int at : {1, all_looks / 2, all_looks * 3 / 4}) {
        alpha_tables_reset();
        looks = 0, stop_at = at, hand_at = 0;
        filed.clear();
        host_services.work_pause = fake_pause;
        work_left = WORK_UNITS;
        EXPECT_EQ(gr_alpha8(0), nullptr) << "stopped at look " << at;
        EXPECT_EQ(looks, at) << "no look after the stop";
        EXPECT_EQ(alpha8_tables_ok, 0);
        for (int i = 0; i < 256; i++)
            ASSERT_EQ(alpha8[i], nullptr) << i;
        ASSERT_FALSE(filed.empty()) << at;
        for (uint8_t *t : filed)
            EXPECT_EQ(qnl_realloc(t, 16), nullptr) << "a table of the stopped build is still live, look " << at;
        EXPECT_EQ(threads_now(), base_threads) << "a helper outlived the call stopped at look " << at;
    }
    stop_at = 0;
    // A long hand-back in the middle: the helpers go on meanwhile, and the
    // tables come out whole.
    hand_at = all_looks / 2;
    threads_at_hand = 0;
    alpha_tables_reset();
    looks = 0;
    work_left = WORK_UNITS;
    ASSERT_NE(gr_alpha8(0), nullptr);
    EXPECT_GT(threads_at_hand, base_threads);
    EXPECT_TRUE(alpha8_bytes() == whole);
    EXPECT_EQ(threads_now(), base_threads);
    hand_at = 0;
}

} // namespace
