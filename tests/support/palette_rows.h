// Palettes of the colour tables' tests, made entry by entry: a name, and
// the colour of entry i drawn from a generator.
#pragma once

#include "engine/grbase/grbase.h"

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

inline void default_colour(std::mt19937 &, int i, uint8_t *c)
{
    for (int ch = 0; ch < 3; ch++)
        c[ch] = default_palette[i * 3 + ch];
}

// Crowded within 24 of white, the rest of colour space far from all.
inline void white_corner_colour(std::mt19937 &rng, int, uint8_t *c)
{
    for (int ch = 0; ch < 3; ch++)
        c[ch] = (uint8_t)(255 - rng() % 24);
}

// Pairs one to four either side of a cube border (a multiple of 8) in one
// channel: on the border both are as near and only the lower index decides.
inline void mirrored_border_colour(std::mt19937 &rng, int i, uint8_t *c)
{
    static int base[3], ch, d;
    if (i % 2 == 0) {
        for (int &v : base)
            v = 8 + (int)(rng() % 30) * 8;
        ch = (int)(rng() % 3), d = 1 + (int)(rng() % 4);
    }
    for (int k = 0; k < 3; k++)
        c[k] = (uint8_t)base[k];
    c[ch] = (uint8_t)(base[ch] + (i % 2 ? -d : d));
}
