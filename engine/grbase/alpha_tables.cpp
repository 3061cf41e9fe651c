#include "engine/grbase/grbase_internal.h"
#include "engine/grbase/nearest/nearest.h"

#include "runtime/alloc.h"
#include "runtime/work.h"

#include <algorithm>
#include <cstring>

uint16_t *alpha16[256];
int32_t alpha16_tables_ok = 0;
uint8_t *alpha8[256];
int32_t alpha8_tables_ok = 0;

static int32_t alpha_steps_clamped(void)
{
    int32_t s = gr_alpha_steps();
    return s < 1 ? 1 : (s > 128 ? 128 : s);
}

// Frees the distinct tables of a set (consecutive levels share one).
template <typename T> static void free_tables(T **tables)
{
    for (int i = 0; i < 256; i++) {
        if (tables[i] && (i == 0 || tables[i] != tables[i - 1])) qnl_free(tables[i]);
    }
    for (int i = 0; i < 256; i++)
        tables[i] = nullptr;
}

// Weight of a 16-bit level: the group weight of its step for the lower half
// of the levels, and the complement of its mirror level for the upper half,
// so that levels a and 255 - a always weigh 256 together and a mix never
// carries a channel into its neighbour.
static int alpha16_weight(int level, int step)
{
    if (level >= 128) return 256 - alpha16_weight(255 - level, step);
    int w = step / 2 + (level / step) * step;
    return w > 256 ? 256 : w;
}

static bool build_alpha16(void)
{
    int32_t steps = alpha_steps_clamped();
    int step = 256 / steps;
    const PIXEL_FORMAT *f = gr_format16();
    uint16_t *table = nullptr;
    int last_weight = -1;
    for (int i = 0; i < 256; i++) {
        int w = alpha16_weight(i, step);
        if (w != last_weight) {
            table = (uint16_t *)qnl_malloc(65536 * sizeof(uint16_t));
            if (!table) {
                free_tables(alpha16);
                return false;
            }
            for (uint32_t p = 0; p < 65536; p++)
                table[p] = (uint16_t)pack_rgb(f, (chan_r(f, p) * w) >> 8, (chan_g(f, p) * w) >> 8,
                                              (chan_b(f, p) * w) >> 8);
            last_weight = w;
        }
        alpha16[i] = table;
    }
    alpha16_tables_ok = steps;
    return true;
}

uint16_t *gr_alpha16(int level)
{
    if (!alpha16_tables_ok && !build_alpha16()) return nullptr;
    return alpha16[level & 0xFF];
}

namespace
{

// What one thread searches with: its grid (the build's, or a fork of it)
// and the destination's share of each channel of every colour at the level
// of the table last made.
struct ALPHA8_SEARCH {
    NEAREST_GRID *grid;
    NEAREST_GRID fork;
    int table, f;
    int dr[256], dg[256], db[256]; // the places past the colours 0
};

// One build of the 8-bit tables, its rows shared among threads: a row is
// one source entry's at one table's level, and only the first entry of each
// colour has its row looked up (the others copy it when all are made).
struct ALPHA8_BUILD {
    const uint8_t *rgb;
    int step, half;
    int n_tables;
    uint8_t *tables[128];
    uint8_t rows[256]; // the entries whose rows are looked up
    int n_rows;
    uint8_t uniq[256], slot[256]; // the columns looked up, and each column's
    int n_uniq;
    NEAREST_GRID *grid;
    ALPHA8_SEARCH search[SHARED_WORK_MOST_THREADS]; // per thread
};

void search_start(ALPHA8_SEARCH *s, NEAREST_GRID *grid)
{
    s->grid = grid;
    s->table = -1;
    memset(s->dr, 0, sizeof s->dr), memset(s->dg, 0, sizeof s->dg), memset(s->db, 0, sizeof s->db);
}

// One channel of the mixes of a source entry (its share s) with every
// colour (their shares d).
inline void mix(int s, const int *__restrict d, int *__restrict out)
{
    for (int k = 0; k < 256; k++)
        out[k] = (s + d[k]) >> 8;
}

// Sorts n entries by their colours' places on a curve through colour space
// that visits each cube of side 2, 4, 8 ... whole before the next.
void order_by_colour(const uint8_t *rgb, uint8_t *entries, int n)
{
    uint32_t key[256];
    for (int k = 0; k < n; k++) {
        const uint8_t *c = rgb + entries[k] * 3;
        uint32_t code = 0;
        for (int bit = 7; bit >= 0; bit--)
            code = code << 3 | ((c[0] >> bit) & 1) << 2 | ((c[1] >> bit) & 1) << 1 | ((c[2] >> bit) & 1);
        key[k] = code << 8 | entries[k];
    }
    std::sort(key, key + n);
    for (int k = 0; k < n; k++)
        entries[k] = (uint8_t)(key[k] & 0xFF);
}

// Makes row item on thread t.
bool make_row(SHARED_WORK *work, int t, int32_t item)
{
    ALPHA8_BUILD *b = (ALPHA8_BUILD *)work->ctx;
    ALPHA8_SEARCH *s = &b->search[t];
    const uint8_t *rgb = b->rgb;
    int table = item / b->n_rows, j = b->rows[item % b->n_rows];
    if (table != s->table) {
        int f = b->half + table * b->step;
        if (f > 255) f = 255;
        int g = 255 - f;
        for (int k = 0; k < b->n_uniq; k++) {
            const uint8_t *c = rgb + b->uniq[k] * 3;
            s->dr[k] = g * c[0], s->dg[k] = g * c[1], s->db[k] = g * c[2];
        }
        s->table = table, s->f = f;
    }
    NEAREST_GRID *grid = s->grid;
    uint8_t *row = b->tables[table] + j * 256;
    grid->visited = 0;
    int f = s->f;
    int sr = f * rgb[j * 3], sg = f * rgb[j * 3 + 1], sb = f * rgb[j * 3 + 2];
    int mr[256], mg[256], mb[256];
    mix(sr, s->dr, mr), mix(sg, s->dg, mg), mix(sb, s->db, mb);
    uint8_t found[256];
    nearest_grid_row(grid, mr, mg, mb, found, b->n_uniq);
    for (int m = 0; m < 256; m++)
        row[m] = found[b->slot[m]];
    return !shared_work_count(work, t, 256 + grid->visited);
}

// A helper searches with a fork of the grid (the cuts are its own).
bool search_fork(SHARED_WORK *work, int t)
{
    ALPHA8_BUILD *b = (ALPHA8_BUILD *)work->ctx;
    ALPHA8_SEARCH *s = &b->search[t];
    if (!nearest_grid_fork(&s->fork, b->grid)) return false;
    search_start(s, &s->fork);
    return true;
}

void search_end(SHARED_WORK *work, int t)
{
    nearest_grid_free(&((ALPHA8_BUILD *)work->ctx)->search[t].fork);
}

void alpha8_stop(NEAREST_GRID *grid)
{
    nearest_grid_free(grid);
    free_tables(alpha8);
}

} // namespace

static bool build_alpha8(void)
{
    int32_t steps = alpha_steps_clamped();
    ALPHA8_BUILD b;
    b.step = 256 / steps, b.half = b.step / 2;
    b.n_tables = 255 / b.step + 1;
    const uint8_t *rgb = b.rgb = pal_colors(nullptr);
    // Entries of one colour have one row and one column: each is looked up
    // for the first entry of its colour only (first: that entry; slot: the
    // colour's place in uniq).
    uint8_t first[256];
    b.n_uniq = 0, b.n_rows = 0;
    for (int m = 0; m < 256; m++) {
        const uint8_t *c = rgb + m * 3;
        int k = 0;
        while (k < b.n_uniq && memcmp(rgb + b.uniq[k] * 3, c, 3))
            k++;
        if (k == b.n_uniq) b.uniq[b.n_uniq++] = b.rows[b.n_rows++] = (uint8_t)m;
        first[m] = b.uniq[k], b.slot[m] = (uint8_t)k;
    }
    // Rows and columns in an order that keeps near colours together, so
    // that a row's searches, and the next row's, meet the same cells.
    order_by_colour(rgb, b.rows, b.n_rows);
    order_by_colour(rgb, b.uniq, b.n_uniq);
    uint8_t place[256];
    for (int k = 0; k < b.n_uniq; k++)
        place[b.uniq[k]] = (uint8_t)k;
    for (int m = 0; m < 256; m++)
        b.slot[m] = place[first[m]];
    // Filed at once: a stop frees them with the others (the search is made
    // after them, for the same reason).
    NEAREST_GRID grid = {};
    for (int t = 0; t < b.n_tables; t++) {
        if (!(b.tables[t] = (uint8_t *)qnl_malloc(65536))) {
            alpha8_stop(&grid);
            return false;
        }
        alpha8[t * b.step] = b.tables[t];
    }
    if (!nearest_grid_make(&grid, rgb)) {
        alpha8_stop(&grid);
        return false;
    }
    b.grid = &grid;
    search_start(&b.search[0], &grid);
    SHARED_WORK work;
    work.items = b.n_tables * b.n_rows;
    work.ctx = &b;
    work.run = make_row;
    work.start = search_fork;
    work.end = search_end;
    if (!shared_work_run(&work, shared_work_threads())) {
        alpha8_stop(&grid);
        return false;
    }
    nearest_grid_free(&grid);
    for (int t = 0; t < b.n_tables; t++) {
        uint8_t *table = b.tables[t];
        for (int j = 0; j < 256; j++) {
            if (first[j] == j) continue;
            memcpy(table + j * 256, table + first[j] * 256, 256);
            if (work_done(256)) {
                free_tables(alpha8);
                return false;
            }
        }
        // A transparent source leaves the destination.
        for (int m = 0; m < 256; m++)
            table[m] = (uint8_t)m;
    }
    for (int i = 0; i < 256; i++)
        alpha8[i] = b.tables[i / b.step];
    alpha8_tables_ok = steps;
    return true;
}

uint8_t *gr_alpha8(int level)
{
    if (!alpha8_tables_ok && !build_alpha8()) return nullptr;
    return alpha8[level & 0xFF];
}

void alpha_tables_reset(void)
{
    free_tables(alpha16);
    free_tables(alpha8);
    alpha16_tables_ok = 0;
    alpha8_tables_ok = 0;
}
