// Palettes for the tables' tests, one row each: a name and what makes
// entry i's colour (from one generator, seeded once a palette).
#pragma once

#include <cstdint>
#include <random>
#include <vector>

struct PALETTE_ROW {
    const char *name;
    void (*colour)(std::mt19937 &rng, int i, uint8_t *c);
};

inline void random_colour(std::mt19937 &rng, int, uint8_t *c)
{
    for (int ch = 0; ch < 3; ch++)
        c[ch] = (uint8_t)(rng() & 0xFF);
}

// The 768 colour bytes of a row's palette.
inline std::vector<uint8_t> palette_colours(const PALETTE_ROW &p, unsigned seed)
{
    std::vector<uint8_t> rgb(768);
    std::mt19937 rng(seed);
    for (int i = 0; i < 256; i++)
        p.colour(rng, i, &rgb[i * 3]);
    return rgb;
}
