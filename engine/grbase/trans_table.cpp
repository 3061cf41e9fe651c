#include "engine/grbase/grbase_internal.h"

uint8_t trans_table[256][256];
int32_t trans_table_updated = 0;

void gr_make_trans_table(void)
{
    if (trans_table_updated) return;
    const uint8_t *rgb = pal_colors(nullptr);
    NEAREST_MASKS masks;
    nearest_masks_make(&masks, rgb);
    for (int i = 1; i < 256; i++) {
        const uint8_t *ci = rgb + i * 3;
        for (int j = 0; j < i; j++) {
            const uint8_t *cj = rgb + j * 3;
            // The mix is looked for only among the entries between the two.
            int mix = nearest_masks_find(&masks, j, i, ci[0] / 2 + cj[0] / 2, ci[1] / 2 + cj[1] / 2,
                                         ci[2] / 2 + cj[2] / 2);
            trans_table[i][j] = trans_table[j][i] = (uint8_t)mix;
        }
    }
    for (int i = 0; i < 256; i++) {
        trans_table[i][i] = (uint8_t)i;
        trans_table[0][i] = (uint8_t)i;
    }
    trans_table_updated = 1;
}
