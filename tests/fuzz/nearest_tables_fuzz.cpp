// Makes the nearest-colour searches and the 8-bit colour tables of a palette
// taken from the input (raw, in clusters, on few levels, full of repeats)
// and compares them with the straight scan of every entry: the grid and its
// forks, the range masks, the 50 % table and the alpha tables, the last made
// with a few step counts on one thread or several, and made again after a
// stop in the middle. Any entry that differs aborts. Rows and entries are
// checked on a sample picked from the input, so that a run stays short.
//
// The input: a byte of flags (threads, step count, plain searches, a stop),
// a byte for the stop's look, then the palette's shape and bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "engine/grbase/grbase_internal.h"
#include "engine/grbase/nearest/nearest.h"
#include "runtime/host_services.h"
#include "runtime/work.h"
#include "tests/fuzz/fuzz_support.h"

// The checks (the straight scans above all) are left out of the coverage
// the fuzzer follows: they are the bulk of a run, and none of them is under
// test.
#define REFERENCE_CHECK __attribute__((no_sanitize("coverage")))
#pragma clang attribute push(REFERENCE_CHECK, apply_to = function)
#include "tests/support/nearest_scan.h"
#pragma clang attribute pop

namespace
{

int32_t alpha_steps = 16;
int lanes_level_at_start, prune_level_at_start;

// The look that says stop (counted from 1); 0: none does.
int looks, stop_at;
bool pause_at(void)
{
    return ++looks == stop_at;
}

// The input's bytes one at a time, zeros once they run out.
struct reader {
    const uint8_t *data;
    size_t size, at = 0;
    uint8_t next(void) { return at < size ? data[at++] : 0; }
};

// A palette of 256 entries from the input in one of a few shapes.
void palette_from(reader &in, uint8_t *rgb, std::mt19937 &rng)
{
    int shape = in.next() % 5;
    for (int i = 0; i < 256; i++) {
        uint8_t *c = rgb + i * 3;
        switch (shape) {
        case 0: // the bytes as they come
            for (int ch = 0; ch < 3; ch++)
                c[ch] = in.next();
            break;
        case 1: // clusters of a few colours a step or two apart
            if (i % 8 == 0 || in.at >= in.size)
                for (int ch = 0; ch < 3; ch++)
                    c[ch] = in.at < in.size ? in.next() : (uint8_t)rng();
            else
                for (int ch = 0; ch < 3; ch++)
                    c[ch] = (uint8_t)std::clamp(rgb[(i - 1) * 3 + ch] + (int)(in.next() % 5) - 2, 0, 255);
            break;
        case 2: { // few levels per channel: many colours at equal distances
            static const uint8_t levels[] = {0, 64, 128, 192, 255, 1, 63, 127};
            uint8_t v = in.at < in.size ? in.next() : (uint8_t)rng();
            c[0] = levels[v & 7], c[1] = levels[(v >> 3) & 7], c[2] = levels[(v >> 5) & 7];
            break;
        }
        case 3: // colours that come again at scattered entries
            if (i > 0 && (in.at >= in.size ? rng() & 1 : in.next() & 1)) {
                const uint8_t *from = rgb + (rng() % i) * 3;
                memcpy(c, from, 3);
            } else {
                for (int ch = 0; ch < 3; ch++)
                    c[ch] = in.at < in.size ? in.next() : (uint8_t)rng();
            }
            break;
        default: // a few distinct colours, repeated
            if (i < 4)
                for (int ch = 0; ch < 3; ch++)
                    c[ch] = in.next();
            else
                memcpy(c, rgb + (in.next() % 4) * 3, 3);
            break;
        }
    }
}

REFERENCE_CHECK void check_grid(const uint8_t *rgb, std::mt19937 &rng)
{
    NEAREST_GRID grid, fork;
    if (!nearest_grid_make(&grid, rgb)) abort();
    if (!nearest_grid_fork(&fork, &grid)) abort();
    int r[256], g[256], b[256];
    uint8_t row[256];
    for (int k = 0; k < 8; k++) {
        for (int m = 0; m < 256; m++) {
            // Each entry and its neighbours, then random colours.
            if (k < 3) {
                const uint8_t *c = rgb + m * 3;
                r[m] = std::clamp(c[0] + (k == 1 ? 1 : k == 2 ? -1 : 0), 0, 255);
                g[m] = std::clamp(c[1] + (m & 1 ? k - 1 : 0), 0, 255);
                b[m] = std::clamp(c[2] + (m & 2 ? 1 - k : 0), 0, 255);
            } else {
                uint32_t v = rng();
                r[m] = v & 0xFF, g[m] = (v >> 8) & 0xFF, b[m] = (v >> 16) & 0xFF;
            }
        }
        nearest_grid_row(k & 1 ? &fork : &grid, r, g, b, row, 256);
        for (int m = 0; m < 256; m++) {
            int want = nearest_scan(rgb, 0, 255, r[m], g[m], b[m]);
            if (row[m] != want) abort();
            if (nearest_grid_find(k & 1 ? &grid : &fork, r[m], g[m], b[m]) != want) abort();
        }
    }
    nearest_grid_free(&fork);
    nearest_grid_free(&grid);

    static NEAREST_MASKS masks;
    nearest_masks_make(&masks, rgb);
    for (int k = 0; k < 1024; k++) {
        uint32_t v = rng();
        int first = (int)(rng() & 0xFF), last = first + (int)(rng() % (256 - first));
        if (k % 4 == 0) first = 0, last = 255;
        int cr = v & 0xFF, cg = (v >> 8) & 0xFF, cb = (v >> 16) & 0xFF;
        if (nearest_masks_find(&masks, first, last, cr, cg, cb) != nearest_scan(rgb, first, last, cr, cg, cb))
            abort();
    }
}

REFERENCE_CHECK void check_trans(const uint8_t *rgb, std::mt19937 &rng)
{
    trans_table_updated = 0;
    gr_make_trans_table();
    for (int k = 0; k < 2; k++) {
        int i = (int)(rng() & 0xFF);
        for (int j = 0; j < 256; j++)
            if (trans_table[i][j] != nearest_scan_trans(rgb, i, j) ||
                trans_table[j][i] != nearest_scan_trans(rgb, j, i))
                abort();
    }
    for (int k = 0; k < 2048; k++) {
        int i = (int)(rng() & 0xFF), j = (int)(rng() & 0xFF);
        if (trans_table[i][j] != nearest_scan_trans(rgb, i, j)) abort();
    }
}

// The alpha tables of steps levels; with a stop at look stop first (none
// for 0), after which the next use makes them whole.
REFERENCE_CHECK void check_alpha(const uint8_t *rgb, int32_t steps, int stop, std::mt19937 &rng)
{
    alpha_tables_reset();
    alpha_steps = steps;
    if (stop) {
        looks = 0, stop_at = stop;
        host_services.work_pause = pause_at;
        work_left = 1;
        uint8_t *t = gr_alpha8(0);
        host_services = host_services_defaults();
        work_left = WORK_UNITS;
        // Stopped: nothing kept. Not stopped: whole tables.
        if (!t && (alpha8_tables_ok || looks < stop)) abort();
        if (!t) {
            for (int level = 0; level < 256; level++)
                if (alpha8[level]) abort();
        }
    }
    int32_t made = steps < 1 ? 1 : steps;
    if (!gr_alpha8(0) || alpha8_tables_ok != made) abort();
    int step = 256 / made, half = step / 2;
    for (int level = 0; level < 256; level++) {
        int group = level / step * step;
        if (alpha8[level] != alpha8[group]) abort();
        if (level != group) continue;
        int f = std::min(half + group, 255);
        const uint8_t *table = alpha8[level];
        // A row, a column and random entries of each table.
        int j = (int)(rng() & 0xFF), m = (int)(rng() & 0xFF);
        for (int n = 0; n < 256; n++) {
            if (table[j * 256 + n] != nearest_scan_alpha(rgb, f, j, n)) abort();
            if (table[n * 256 + m] != nearest_scan_alpha(rgb, f, n, m)) abort();
        }
        for (int n = 0; n < 256; n++) {
            int e = (int)(rng() & 0xFFFF);
            if (table[e] != nearest_scan_alpha(rgb, f, e >> 8, e & 0xFF)) abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (fuzz_start()) {
        atexit([] { std::filesystem::remove_all(fuzz_dir->path); });
        libgrbase_module_initialize();
        sys_pixel_format = bitmap_create_format(8);
        libgrbase_globals_fixup[0] = {"alpha_steps", &alpha_steps, 4, 1};
        lanes_level_at_start = nearest_lanes_level;
        prune_level_at_start = nearest_prune_level;
    }
    reader in{data, size};
    uint8_t flags = in.next(), more = in.next();
    static const int threads_of[] = {1, 2, 3, 5};
    static const int32_t steps_of[] = {1, 2, 3, 1, 2, 5, 8, 0};
    grbase_threads = threads_of[flags & 3];
    int32_t steps = steps_of[(flags >> 2) & 7];
    // Counts below 1 are taken as 1.
    if (!steps) steps = more & 1 ? 0 : -3;
    // The 50 % table in vector lanes or plain, the grid's prune in AVX2 or
    // plain, as the processor has them.
    nearest_lanes_level = flags & 0x20 ? 0 : lanes_level_at_start;
    nearest_prune_level = flags & 0x40 ? (more & 1) % (prune_level_at_start + 1) : prune_level_at_start;
    // A table's build looks at the clock a few times (at most 16).
    int32_t made = steps < 1 ? 1 : steps;
    int stop = flags & 0x80 ? 1 + (more >> 1) % (16 * made) : 0;

    std::mt19937 rng(size);
    uint8_t rgb[768];
    palette_from(in, rgb, rng);
    gr_set_colors(0, 256, rgb);
    uint8_t now[768];
    gr_get_colors(0, 256, now);
    for (size_t i = in.at; i < size; i++)
        rng.seed(rng() ^ data[i]);

    check_grid(now, rng);
    check_trans(now, rng);
    check_alpha(now, steps, stop, rng);
    alpha_tables_reset();
    return 0;
}
