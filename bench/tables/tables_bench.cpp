// Colour tables benchmark: milliseconds to build the 8-bit alpha tables
// (alpha_steps 128, 32 and 16) and the 50% table of an 8-bit screen, the
// engine's build beside the straight scan of every palette entry for every
// table entry (the anchor, kept here), on the default palette and on a
// random one. Medians of rounds in which the two take turns; the tables of
// both are compared byte for byte. Beside them the nearest grid that the
// alpha tables search, made alone.
#include "engine/grbase/grbase.h"
#include "engine/grbase/grbase_internal.h"
#include "engine/grbase/nearest/nearest.h"

#include "runtime/alloc.h"
#include "tests/support/nearest_scan.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace
{

// The distinct alpha tables of steps levels, one after another.
void anchor_alpha8(const uint8_t *rgb, int steps, std::vector<uint8_t> &out)
{
    int step = 256 / steps, half = step / 2;
    out.clear();
    for (int i = 0; i < 256; i += step) {
        int f = std::min(half + i, 255);
        size_t at = out.size();
        out.resize(at + 65536);
        uint8_t *t = out.data() + at;
        for (int j = 0; j < 256; j++)
            for (int m = 0; m < 256; m++)
                t[j * 256 + m] = (uint8_t)nearest_scan_alpha(rgb, f, j, m);
    }
}

void anchor_trans(const uint8_t *rgb, uint8_t *t)
{
    // Each pair once, as the table was first made.
    for (int i = 1; i < 256; i++)
        for (int j = 0; j < i; j++)
            t[i * 256 + j] = t[j * 256 + i] = (uint8_t)nearest_scan_trans(rgb, i, j);
    for (int i = 0; i < 256; i++)
        t[i * 256 + i] = t[i] = (uint8_t)i;
}

int32_t bench_steps = 16;

void engine_alpha8(std::vector<uint8_t> &out)
{
    alpha_tables_reset();
    gr_alpha8(0);
    out.clear();
    for (int i = 0; i < 256; i++)
        if (alpha8[i] && (i == 0 || alpha8[i] != alpha8[i - 1])) out.insert(out.end(), alpha8[i], alpha8[i] + 65536);
}

void engine_trans(uint8_t *t)
{
    trans_table_updated = 0;
    gr_make_trans_table();
    memcpy(t, trans_table, 65536);
}

double ms(const std::function<void()> &op)
{
    auto start = std::chrono::steady_clock::now();
    op();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Median times of the anchor and the engine over rounds, and whether their
// tables agree.
const char *only = nullptr;
bool no_anchor = false;

void row(const char *name, int rounds, const std::function<void()> &anchor, const std::function<void()> &engine,
         const std::function<bool()> &same)
{
    if (only && !strstr(name, only)) return;
    std::vector<double> a, e;
    for (int r = 0; r < rounds; r++) {
        a.push_back(no_anchor ? 0 : ms(anchor));
        e.push_back(ms(engine));
    }
    double ma = median(a), me = median(e);
    if (no_anchor)
        printf("%-28s %10s %10.3f\n", name, "-", me);
    else
        printf("%-28s %10.3f %10.3f %9.1fx %s\n", name, ma, me, ma / me, same() ? "same" : "DIFFERENT");
}

// The nearest grid alone, made and freed: it has no anchor.
void grid_row(const char *name, int rounds, const uint8_t *rgb)
{
    if (only && !strstr(name, only)) return;
    std::vector<double> e;
    for (int r = 0; r < rounds; r++)
        e.push_back(ms([&] {
            NEAREST_GRID grid;
            if (nearest_grid_make(&grid, rgb)) nearest_grid_free(&grid);
        }));
    printf("%-28s %10s %10.3f\n", name, "-", median(e));
}

} // namespace

int main(int argc, char **argv)
{
    // Rounds of the alpha rows (the 50% rows run ten times as many); then
    // optionally only the rows whose names hold a text, "engine" to leave
    // the anchors out (for instruction counts of the engine's build), and
    // the threads that share a table's build.
    int rounds = argc > 1 ? atoi(argv[1]) : 3;
    if (rounds < 1) rounds = 1;
    if (argc > 2 && *argv[2]) only = argv[2];
    no_anchor = argc > 3 && !strcmp(argv[3], "engine");
    // Then the threads that share a table's build (0: as many as processors).
    if (argc > 4) grbase_threads = atoi(argv[4]);
    if (!qnl_malloc_initialize()) return 1;
    libgrbase_module_initialize();
    libgrbase_globals_fixup[0] = {"alpha_steps", &bench_steps, 4, 1};

    uint8_t random_rgb[768];
    std::mt19937 rng(1);
    for (uint8_t &c : random_rgb)
        c = (uint8_t)(rng() & 0xFF);

    printf("%-28s %10s %10s %10s\n", "table set", "scan ms", "engine ms", "ratio");
    std::vector<uint8_t> want, got;
    static uint8_t trans_want[65536], trans_got[65536];
    for (int palette = 0; palette < 2; palette++) {
        sys_pixel_format = bitmap_create_format(8);
        if (palette == 1) gr_set_colors(0, 256, random_rgb);
        const uint8_t *rgb = pal_colors(nullptr);
        const char *pal_name = palette ? "random" : "default";
        char name[64];
        for (int steps : {128, 32, 16}) {
            bench_steps = steps;
            snprintf(name, sizeof name, "alpha8 %d, %s", steps, pal_name);
            row(name, rounds, [&] { anchor_alpha8(rgb, steps, want); }, [&] { engine_alpha8(got); },
                [&] { return want == got; });
        }
        snprintf(name, sizeof name, "grid, %s", pal_name);
        grid_row(name, rounds * 20, rgb);
        snprintf(name, sizeof name, "trans, %s", pal_name);
        row(name, rounds * 10, [&] { anchor_trans(rgb, trans_want); }, [&] { engine_trans(trans_got); },
            [&] { return !memcmp(trans_want, trans_got, 65536); });
        libgrbase_reset();
        libgrbase_module_initialize();
    }
    qnl_malloc_cleanup();
    return 0;
}
