#include "engine/grbase/nearest/nearest.h"

#include <cmath>
#include <cstring>

namespace
{

inline int sq(int v)
{
    return v * v;
}

// A radius no smaller than the square root of d: every entry within squared
// distance d lies in the box of that half-width.
inline int radius_of(int d)
{
    return (int)std::sqrt((float)d) + 1;
}

} // namespace

void nearest_masks_make(NEAREST_MASKS *masks, const uint8_t *rgb)
{
    memset(masks->below, 0, sizeof masks->below);
    for (int i = 0; i < 256; i++)
        for (int ch = 0; ch < 3; ch++) {
            masks->rgb[i][ch] = rgb[i * 3 + ch];
            masks->below[ch][rgb[i * 3 + ch] + 1][i >> 6] |= uint64_t(1) << (i & 63);
        }
    for (int ch = 0; ch < 3; ch++)
        for (int v = 1; v <= 256; v++)
            for (int w = 0; w < 4; w++)
                masks->below[ch][v][w] |= masks->below[ch][v - 1][w];
    for (int i = 0; i < 256; i++)
        for (int w = 0; w < 4; w++) {
            int at = i - w * 64; // i's place in word w
            masks->from[i][w] = at <= 0 ? ~uint64_t(0) : at > 63 ? 0 : ~uint64_t(0) << at;
            masks->upto[i][w] = at >= 63 ? ~uint64_t(0) : at < 0 ? 0 : ~uint64_t(0) >> (63 - at);
        }
}

int nearest_masks_find(const NEAREST_MASKS *masks, int first, int last, int r, int g, int b)
{
    const int q[3] = {r, g, b};
    auto dist = [&](int e) {
        const int32_t *c = masks->rgb[e];
        return sq(c[0] - r) + sq(c[1] - g) + sq(c[2] - b);
    };
    int best = first, best_dist = dist(first);
    int d = dist(last);
    if (d < best_dist) best = last, best_dist = d;
    if (!best_dist && best == first) return first;
    const uint64_t *from = masks->from[first], *upto = masks->upto[last];
    int w0 = first >> 6, w1 = last >> 6;
    // Boxes of growing half-width around the colour (the first about as
    // wide as the nearest of a hundred random colours is far); once the box
    // is as wide as the best distance found, nothing outside it is nearer.
    uint64_t seen[4] = {};
    int need = radius_of(best_dist);
    for (int half = 48;; half *= 2) {
        if (half > need) half = need;
        const uint64_t *lo[3], *hi[3];
        for (int ch = 0; ch < 3; ch++) {
            int a = q[ch] - half, z = q[ch] + half + 1;
            lo[ch] = masks->below[ch][a < 0 ? 0 : a];
            hi[ch] = masks->below[ch][z > 256 ? 256 : z];
        }
        for (int w = w0; w <= w1; w++) {
            uint64_t box = from[w] & upto[w] & ~seen[w] & hi[0][w] & ~lo[0][w] & hi[1][w] & ~lo[1][w] & hi[2][w] &
                           ~lo[2][w];
            seen[w] |= box;
            while (box) {
                int e = (w << 6) + __builtin_ctzll(box);
                box &= box - 1;
                d = dist(e);
                if (d < best_dist || (d == best_dist && e < best)) {
                    best = e, best_dist = d;
                    need = radius_of(best_dist);
                }
            }
        }
        if (half >= need) return best;
    }
}
