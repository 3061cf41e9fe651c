// Palettes of the colour tables' tests, made entry by entry: a name, and
// the colour of entry i drawn from a generator.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

struct PALETTE_ROW {
    const char *name;
    void (*colour)(std::mt19937 &rng, int i, uint8_t *c);
};

// The 768 colour bytes of a palette, its generator seeded with seed.
inline std::vector<uint8_t> palette_colours(const PALETTE_ROW &p, unsigned seed)
{
    std::vector<uint8_t> rgb(768);
    std::mt19937 rng(seed);
    for (int i = 0; i < 256; i++)
        p.colour(rng, i, &rgb[i * 3]);
    return rgb;
}

inline void random_colour(std::mt19937 &rng, int, uint8_t *c)
{
    for (int ch = 0; ch < 3; ch++)
        c[ch] = (uint8_t)(rng() & 0xFF);
}
