#include "engine/grbase/grbase_internal.h"
#include "engine/grbase/nearest/nearest.h"

uint8_t trans_table[256][256];
int32_t trans_table_updated = 0;

namespace
{

// Ranges up to this long are scanned straight rather than searched.
constexpr int SHORT_RANGE = 24;

int scan_range(const uint8_t *rgb, int first, int last, int r, int g, int b)
{
    // Distance and index in one key: the least is the nearest, lowest index
    // on ties.
    uint32_t best = 0xFFFFFFFFu;
    for (int e = first; e <= last; e++) {
        const uint8_t *c = rgb + e * 3;
        int dr = c[0] - r, dg = c[1] - g, db = c[2] - b;
        uint32_t key = (uint32_t)(dr * dr + dg * dg + db * db) << 8 | (uint32_t)e;
        best = key < best ? key : best;
    }
    return (int)(best & 0xFF);
}

// Each pair j < i, where there are no vector lanes.
void make_with_masks(const uint8_t *rgb)
{
    NEAREST_MASKS masks;
    nearest_masks_make(&masks, rgb);
    for (int i = 1; i < 256; i++) {
        const uint8_t *ci = rgb + i * 3;
        for (int j = 0; j < i; j++) {
            const uint8_t *cj = rgb + j * 3;
            // The mix is looked for only among the entries between the two.
            int r = ci[0] / 2 + cj[0] / 2, g = ci[1] / 2 + cj[1] / 2, b = ci[2] / 2 + cj[2] / 2;
            int mix = i - j < SHORT_RANGE ? scan_range(rgb, j, i, r, g, b) : nearest_masks_find(&masks, j, i, r, g, b);
            trans_table[i][j] = trans_table[j][i] = (uint8_t)mix;
        }
    }
}

} // namespace

void gr_make_trans_table(void)
{
    if (trans_table_updated) return;
    const uint8_t *rgb = pal_colors(nullptr);
    if (nearest_lanes_level > 0) {
        NEAREST_LANES lanes;
        nearest_lanes_make(&lanes, rgb);
        uint8_t row[256];
        for (int i = 1; i < 256; i++) {
            nearest_lanes_mix_row(&lanes, i, row);
            for (int j = 0; j < i; j++)
                trans_table[i][j] = trans_table[j][i] = row[j];
        }
    } else {
        make_with_masks(rgb);
    }
    for (int i = 0; i < 256; i++) {
        trans_table[i][i] = (uint8_t)i;
        trans_table[0][i] = (uint8_t)i;
    }
    trans_table_updated = 1;
}
