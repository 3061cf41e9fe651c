#include "engine/video/video_internal.h"

#include <cstdlib>

int32_t scale_resolution = -1, scale_resolution_aspectratio = 0, scale_resolution_orientation = 0;
int32_t *scale_resolution_table_w = nullptr, *scale_resolution_table_h = nullptr;
int32_t scale_resolution_aspectratio_offx = 0, scale_resolution_aspectratio_offy = 0;

namespace
{

// What the tables were built for.
int table_w_count = 0, table_h_count = 0;
int table_pitch = 1;

bool turned(void)
{
    return scale_resolution_orientation & 1;
}

// Entries from the border offset on step through the source with a running
// sum from 0 (a sum, not a product: its rounding is what the picture shows);
// past the source's end they are borders again. Mirrored tables run from the
// far end.
void fill_table(int32_t *table, int count, int offset, double step, int limit, int factor, bool mirrored)
{
    double sum = 0.0;
    for (int i = 0; i < count; i++) {
        int32_t v = -1;
        if (i >= offset) {
            if (sum < limit) v = (int32_t)sum * factor;
            sum += step;
        }
        table[mirrored ? count - 1 - i : i] = v;
    }
}

// The entry at i, or at the nearest index that is not a border.
int32_t nearest_entry(const int32_t *table, int count, int i)
{
    for (int d = 0; d < count; d++) {
        if (i - d >= 0 && table[i - d] >= 0) return table[i - d];
        if (i + d < count && table[i + d] >= 0) return table[i + d];
    }
    return -1;
}

// The first index whose entry, divided by unit, is closest to target.
int closest_index(const int32_t *table, int count, int target, int unit)
{
    int best = 0, best_distance = -1;
    for (int i = 0; i < count; i++) {
        if (table[i] < 0) continue;
        int distance = std::abs(table[i] / unit - target);
        if (best_distance < 0 || distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    return best;
}

bool tables_ready(void)
{
    return scale_resolution != -1 && scale_resolution_table_w && scale_resolution_table_h;
}

int clamp(int v, int low, int high)
{
    return v < low ? low : v > high ? high : v;
}

} // namespace

void scale_resolution_free_tables(void)
{
    free(scale_resolution_table_w);
    free(scale_resolution_table_h);
    scale_resolution_table_w = scale_resolution_table_h = nullptr;
    table_w_count = table_h_count = 0;
    scale_resolution_aspectratio_offx = scale_resolution_aspectratio_offy = 0;
}

bool scale_resolution_build_tables(int w, int h, int pitch, int out_w, int out_h)
{
    scale_resolution_free_tables();
    if (w <= 0 || h <= 0 || pitch <= 0 || out_w <= 0 || out_h <= 0) return false;

    // Columns and rows of the output run along these source axes.
    int column_limit = turned() ? h : w, row_limit = turned() ? w : h;
    int column_factor = turned() ? pitch : 1, row_factor = turned() ? 1 : pitch;
    double column_step = (double)column_limit / out_w, row_step = (double)row_limit / out_h;

    int32_t offx = 0, offy = 0;
    if (scale_resolution_aspectratio == 1) {
        // One step for both axes, fitting the picture's longer side relative
        // to the output; the other side is centred between borders.
        if ((int64_t)out_w * row_limit > (int64_t)out_h * column_limit) {
            column_step = row_step;
            offx = (int32_t)((out_w - column_limit / row_step) * 0.5);
        } else {
            row_step = column_step;
            offy = (int32_t)((out_h - row_limit / column_step) * 0.5);
        }
    }

    int32_t *tw = (int32_t *)malloc((size_t)out_w * sizeof(int32_t));
    int32_t *th = (int32_t *)malloc((size_t)out_h * sizeof(int32_t));
    if (!tw || !th) {
        free(tw);
        free(th);
        return false;
    }
    bool mirrored = scale_resolution_orientation >= 2;
    fill_table(tw, out_w, offx, column_step, column_limit, column_factor, mirrored);
    fill_table(th, out_h, offy, row_step, row_limit, row_factor, mirrored);

    scale_resolution_table_w = tw;
    scale_resolution_table_h = th;
    table_w_count = out_w;
    table_h_count = out_h;
    table_pitch = pitch;
    scale_resolution_aspectratio_offx = offx;
    scale_resolution_aspectratio_offy = offy;
    return true;
}

bool scale_resolution_to_game(int ex, int ey, int *x, int *y)
{
    if (!tables_ready()) return false;
    ex = clamp(ex, 0, table_w_count - 1);
    ey = clamp(ey, 0, table_h_count - 1);
    // The output's row index counts from the bottom for turned pictures.
    int row = turned() ? table_h_count - 1 - ey : ey;
    int32_t c = nearest_entry(scale_resolution_table_w, table_w_count, ex);
    int32_t r = nearest_entry(scale_resolution_table_h, table_h_count, row);
    if (c < 0 || r < 0) return false;
    if (turned()) {
        *x = r;
        *y = c / table_pitch;
    } else {
        *x = c;
        *y = r / table_pitch;
    }
    return true;
}

bool scale_resolution_to_output(int x, int y, int *ex, int *ey)
{
    if (!tables_ready()) return false;
    if (turned()) {
        *ex = closest_index(scale_resolution_table_w, table_w_count, y, table_pitch);
        *ey = table_h_count - 1 - closest_index(scale_resolution_table_h, table_h_count, x, 1);
    } else {
        *ex = closest_index(scale_resolution_table_w, table_w_count, x, 1);
        *ey = closest_index(scale_resolution_table_h, table_h_count, y, table_pitch);
    }
    return true;
}
