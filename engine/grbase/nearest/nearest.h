// The nearest-colour searches of the colour tables: each finds what
// nearest_in (grbase_internal.h) finds, the least squared distance and the
// lowest index on ties, for many colours at once without visiting every
// entry for each. The grid serves the 8-bit alpha tables; the masks and the
// lanes the 50 % table.
//
// Vectors: the grid's pruning in AVX2 where the processor has it, the
// lanes in AVX2 or NEON; everything else is plain loops, which the
// compiler makes vectors of where it can.
#pragma once

#include <cstdint>

// The grid: the nearest of a palette's 256 entries. Colour space is cut
// into cubes of 8 values a side, and each cube holds the entries that can
// be nearest to some colour inside it.
constexpr int NEAREST_GRID_CELL_BITS = 3;
constexpr int16_t NEAREST_MANY = -32768;
// A cube of one or two entries a <= b: b where 2 p.step > |b|^2 - |a|^2,
// else a. A cube of more: step[0] NEAREST_MANY, step[1] and step[2] the low
// and high halves of their place in the list, a their count less one.
struct NEAREST_CELL {
    int16_t step[3];
    uint8_t a, b;
};
// Entries of cubes that hold several, by index.
struct NEAREST_LIST {
    uint8_t *at;
    int32_t used, allocated;
};
struct NEAREST_GRID {
    int32_t rgb[256][3];
    int32_t norm[256]; // squared length of each colour
    NEAREST_CELL *cells;
    NEAREST_LIST list;
    // The cubes of several, cut in eight after a few looks: per cube the
    // place of its eight in subs, or below 0 while it is whole; the lists
    // of the eight in sub_list. Cutting writes only these.
    int32_t *sub_at;
    NEAREST_CELL *subs;
    int32_t subs_used, subs_allocated;
    NEAREST_LIST sub_list;
    bool borrowed;   // cells and list belong to another grid
    int32_t visited; // entries compared in the cubes of several, for counting work
};
// Counts its work; false when stopped or out of memory (nothing kept).
bool nearest_grid_make(NEAREST_GRID *grid, const uint8_t *rgb);
// A grid that reads base's cells and list (which searching never writes)
// and cuts on its own: several threads search at once, each with its own
// fork or base. Base outlives its forks. Counts no work; false when out of
// memory (nothing kept).
bool nearest_grid_fork(NEAREST_GRID *fork, const NEAREST_GRID *base);
void nearest_grid_free(NEAREST_GRID *grid);
// r, g and b in 0..255.
inline int nearest_grid_cell(int r, int g, int b)
{
    constexpr int s = NEAREST_GRID_CELL_BITS, axis = 8 - s;
    return ((r >> s) << (2 * axis)) | ((g >> s) << axis) | (b >> s);
}
// The nearest of a cell's pair (garbage for a cell of more).
inline int nearest_pair(const NEAREST_GRID *grid, const NEAREST_CELL &cell, int r, int g, int b)
{
    int s = 2 * (cell.step[0] * r + cell.step[1] * g + cell.step[2] * b) - grid->norm[cell.b] + grid->norm[cell.a];
    return s > 0 ? cell.b : cell.a;
}
// The nearest in cell at, a cell of more than two.
int nearest_grid_many(NEAREST_GRID *grid, int at, int r, int g, int b);
inline int nearest_grid_find(NEAREST_GRID *grid, int r, int g, int b)
{
    int at = nearest_grid_cell(r, g, b);
    const NEAREST_CELL &cell = grid->cells[at];
    return cell.step[0] == NEAREST_MANY ? nearest_grid_many(grid, at, r, g, b) : nearest_pair(grid, cell, r, g, b);
}
// The nearest entries of n colours (at most 256) given by channel.
void nearest_grid_row(NEAREST_GRID *grid, const int *r, const int *g, const int *b, uint8_t *out, int n);
// Of the n candidates in (index order) of the cube of side 2 half from lo,
// those that can be nearest somewhere in each of its eight halves (octant
// o upper in channel ch where bit 2 - ch of o is set): kept[o] of them in
// out[o], in index order. In AVX2 vectors where the processor has them
// (nearest_prune_level 1; 0 the plain loops, which tests may choose
// below nearest_prune_levels).
extern int nearest_prune_level;
extern const int nearest_prune_levels;
void nearest_prune(const NEAREST_GRID *grid, const int *lo, int half, const uint8_t *in, int n, uint8_t (*out)[256],
                   int *kept);

// The masks: the nearest among first..last of a palette's entries, looking
// only at the entries inside boxes around the colour: below[c][v] has a bit
// for every entry whose channel c is below v.
struct NEAREST_MASKS {
    int32_t rgb[256][3];
    uint64_t below[3][257][4];
    uint64_t from[256][4], upto[256][4]; // the entries from i on, up to i
};
void nearest_masks_make(NEAREST_MASKS *masks, const uint8_t *rgb);
// 0 <= first <= last <= 255; r, g and b in 0..255.
int nearest_masks_find(const NEAREST_MASKS *masks, int first, int last, int r, int g, int b);

// The lanes: the same for the mixes of the 50 % table, a row at a time,
// sixteen pairs to a vector of 16-bit lanes where the processor has them
// (AVX2, or NEON on aarch64: nearest_lanes_level above 0, tests may lower
// it): out[j] for each j < i is the nearest among j..i to the mix of
// entries i and j (each channel the sum of the halves).
struct NEAREST_LANES {
    int16_t chan[3][256];
    int16_t half[3][256];
};
extern int nearest_lanes_level;
void nearest_lanes_make(NEAREST_LANES *lanes, const uint8_t *rgb);
// Only while nearest_lanes_level is above 0; out holds 256 (the entries from
// i on are left undefined).
void nearest_lanes_mix_row(const NEAREST_LANES *lanes, int i, uint8_t *out);
