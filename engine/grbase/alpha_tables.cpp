#include "engine/grbase/grbase_internal.h"

#include "runtime/alloc.h"
#include "runtime/work.h"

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

static bool build_alpha8(void)
{
    int32_t steps = alpha_steps_clamped();
    int step = 256 / steps, half = step / 2;
    const uint8_t *rgb = pal_colors(nullptr);
    // Entries of one colour have one row and one column: each is looked up
    // for the first entry of its colour only (first: that entry; slot: the
    // colour's place in uniq).
    uint8_t first[256], slot[256], uniq[256];
    int n_uniq = 0;
    for (int m = 0; m < 256; m++) {
        const uint8_t *c = rgb + m * 3;
        int k = 0;
        while (k < n_uniq && memcmp(rgb + uniq[k] * 3, c, 3))
            k++;
        if (k == n_uniq) uniq[n_uniq++] = (uint8_t)m;
        first[m] = uniq[k], slot[m] = (uint8_t)k;
    }
    // Columns are copied only where many repeat: the copy costs a few
    // steps for every column.
    if (n_uniq > 224) {
        for (int m = 0; m < 256; m++)
            uniq[m] = slot[m] = (uint8_t)m;
        n_uniq = 256;
    }
    NEAREST_GRID grid = {};
    uint8_t *table = nullptr;
    for (int i = 0; i < 256; i++) {
        if (i % step == 0) {
            int f = half + i;
            if (f > 255) f = 255;
            int g = 255 - f;
            table = (uint8_t *)qnl_malloc(65536);
            if (!table) {
                nearest_grid_free(&grid);
                free_tables(alpha8);
                return false;
            }
            // Filed at once: a stop frees it with the others (the search is
            // made after the first, for the same reason).
            alpha8[i] = table;
            if (!grid.cells && !nearest_grid_make(&grid, rgb)) {
                free_tables(alpha8);
                return false;
            }
            // The destination's share of each channel of every colour (the
            // places past the colours unused, made only for whole loops).
            int dr[256] = {}, dg[256] = {}, db[256] = {};
            for (int k = 0; k < n_uniq; k++) {
                const uint8_t *c = rgb + uniq[k] * 3;
                dr[k] = g * c[0], dg[k] = g * c[1], db[k] = g * c[2];
            }
            for (int j = 0; j < 256; j++) {
                uint8_t *row = table + j * 256;
                grid.visited = 0;
                if (first[j] != j) {
                    memcpy(row, table + first[j] * 256, 256);
                } else {
                    int sr = f * rgb[j * 3], sg = f * rgb[j * 3 + 1], sb = f * rgb[j * 3 + 2];
                    int mr[256], mg[256], mb[256];
                    for (int k = 0; k < 256; k++)
                        mr[k] = (sr + dr[k]) >> 8, mg[k] = (sg + dg[k]) >> 8, mb[k] = (sb + db[k]) >> 8;
                    if (n_uniq == 256) {
                        nearest_grid_row(&grid, mr, mg, mb, row, 256);
                    } else {
                        uint8_t found[256];
                        nearest_grid_row(&grid, mr, mg, mb, found, n_uniq);
                        for (int m = 0; m < 256; m++)
                            row[m] = found[slot[m]];
                    }
                }
                if (work_done(256 + grid.visited)) {
                    nearest_grid_free(&grid);
                    free_tables(alpha8);
                    return false;
                }
            }
            // A transparent source leaves the destination.
            for (int m = 0; m < 256; m++)
                table[m] = (uint8_t)m;
        }
        alpha8[i] = table;
    }
    nearest_grid_free(&grid);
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
