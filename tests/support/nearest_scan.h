// The straight nearest-colour scan that the 8-bit tables were first made
// with: the reference of the tests and the anchor of the tables benchmark.
#pragma once

#include <cstdint>

// Every entry of first..last in index order, the first of the least squared
// distance.
inline int nearest_scan(const uint8_t *rgb, int first, int last, int r, int g, int b)
{
    uint32_t best = 0xFFFFFFFFu;
    int index = 0;
    for (int i = first; i <= last; i++) {
        int dr = rgb[i * 3] - r, dg = rgb[i * 3 + 1] - g, db = rgb[i * 3 + 2] - b;
        uint32_t d = (uint32_t)(dr * dr + dg * dg + db * db);
        if (d < best) best = d, index = i;
    }
    return index;
}

// Entry [j][m] of the 8-bit alpha table of weight f.
inline int nearest_scan_alpha(const uint8_t *rgb, int f, int j, int m)
{
    if (j == 0) return m;
    int g = 255 - f;
    return nearest_scan(rgb, 0, 255, (f * rgb[j * 3] + g * rgb[m * 3]) >> 8,
                        (f * rgb[j * 3 + 1] + g * rgb[m * 3 + 1]) >> 8, (f * rgb[j * 3 + 2] + g * rgb[m * 3 + 2]) >> 8);
}

// Entry [i][j] of the 50% table: [0][j] and [j][j] are j, [i][0] the mix of
// i and colour 0, the others the mix's nearest among the entries between.
inline int nearest_scan_trans(const uint8_t *rgb, int i, int j)
{
    if (i == j || i == 0) return j;
    int lo = i < j ? i : j, hi = i < j ? j : i;
    return nearest_scan(rgb, lo, hi, rgb[i * 3] / 2 + rgb[j * 3] / 2, rgb[i * 3 + 1] / 2 + rgb[j * 3 + 1] / 2,
                        rgb[i * 3 + 2] / 2 + rgb[j * 3 + 2] / 2);
}
