// Helpers shared by the graph library's own files.
#pragma once

#include "engine/grbase/grbase.h"

#include <atomic>

// Channel rule of every format: an 8-bit value is ((pixel & mask) >> shift)
// << loss, a pixel the OR of ((value >> loss) << shift).
inline int chan_r(const PIXEL_FORMAT *f, uint32_t p)
{
    return (int)(((p & f->Rmask) >> f->Rshift) << f->Rloss);
}
inline int chan_g(const PIXEL_FORMAT *f, uint32_t p)
{
    return (int)(((p & f->Gmask) >> f->Gshift) << f->Gloss);
}
inline int chan_b(const PIXEL_FORMAT *f, uint32_t p)
{
    return (int)(((p & f->Bmask) >> f->Bshift) << f->Bloss);
}
inline int chan_a(const PIXEL_FORMAT *f, uint32_t p)
{
    return (int)(((p & f->Amask) >> f->Ashift) << f->Aloss);
}
inline uint32_t pack_rgb(const PIXEL_FORMAT *f, int r, int g, int b)
{
    return (((uint32_t)r >> f->Rloss) << f->Rshift) | (((uint32_t)g >> f->Gloss) << f->Gshift) |
           (((uint32_t)b >> f->Bloss) << f->Bshift);
}

// Bits of storage of one pixel: 15-bit pixels take 16.
inline int storage_bits(int depth)
{
    return depth == 1 ? 1 : ((depth + 7) / 8) * 8;
}
// Graphs whose pixels are 16-bit words (5-6-5 or the 5-5-5 fallback screen).
inline bool depth_is_16(int depth)
{
    return depth == 15 || depth == 16;
}

// The layout bitmap_create_format gives, in place; false for a depth outside
// 1..32.
bool pixel_format_fill(PIXEL_FORMAT *f, int depth);

// The format of 16-bit pixel values: the screen's when it is a 15- or 16-bit
// screen, else 5-6-5.
const PIXEL_FORMAT *gr_format16(void);
// The format of 32-bit pixel values: the screen's when it is 32-bit, else the
// standard one.
const PIXEL_FORMAT *gr_format32(void);

// Nearest entry among first..last of 768 colour bytes (0 when empty).
int nearest_in(const uint8_t *rgb, int first, int last, int r, int g, int b);

// The nearest of a palette's 256 entries, as nearest_in finds it (least
// squared distance, lowest index on ties), without visiting every entry:
// colour space is cut into cubes of 8 values a side, and each cube holds the
// entries that can be nearest to some colour inside it.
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
    bool borrowed; // cells and list belong to another grid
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

struct SLOCK;
struct SCOND;
constexpr int SHARED_WORK_MOST_THREADS = 5;
// Work shared among the calling thread and helper threads: items
// 0..items - 1, each taken by the next thread free. The caller counts the
// work of all through work_done (so the frontend gets its turn as ever)
// and ends every helper before it returns; helpers touch only what the
// work record names. Results must not depend on which thread runs what.
struct SHARED_WORK {
    int32_t items;
    void *ctx;
    // Item on thread t (0 the caller); false stops the work (out of memory,
    // or shared_work_count said stop).
    bool (*run)(SHARED_WORK *work, int t, int32_t item);
    // Optional, on a helper before its first item (false: it takes none)
    // and after its last.
    bool (*start)(SHARED_WORK *work, int t);
    void (*end)(SHARED_WORK *work, int t);
    // The runner's own.
    std::atomic<int32_t> next;
    std::atomic<int64_t> units; // the helpers' work, not yet counted
    std::atomic<bool> stop;
    SLOCK *lock;
    SCOND *cond;
    int running; // helpers not yet ended (under lock)
};
// The threads of one shared work, the caller's among them: grbase_threads,
// or one per processor when it is 0, at most SHARED_WORK_MOST_THREADS. Tests set grbase_threads.
extern int grbase_threads;
int shared_work_threads(void);
// Counts units of work of thread t; true when the work must stop.
bool shared_work_count(SHARED_WORK *work, int t, int32_t units);
// Runs every item on at most threads threads (fewer when they cannot
// start; the caller alone on one). False when stopped or out of memory.
bool shared_work_run(SHARED_WORK *work, int threads);

// The nearest among first..last of a palette's entries, as nearest_in finds
// it, looking only at the entries inside boxes around the colour: below[c][v]
// has a bit for every entry whose channel c is below v.
struct NEAREST_MASKS {
    int32_t rgb[256][3];
    uint64_t below[3][257][4];
    uint64_t from[256][4], upto[256][4]; // the entries from i on, up to i
};
void nearest_masks_make(NEAREST_MASKS *masks, const uint8_t *rgb);
// 0 <= first <= last <= 255; r, g and b in 0..255.
int nearest_masks_find(const NEAREST_MASKS *masks, int first, int last, int r, int g, int b);

// The same for the mixes of the 50 % table, a row at a time, sixteen pairs
// to a vector of 16-bit lanes where the processor has them (AVX2, or NEON
// on aarch64: nearest_lanes_level above 0, tests may lower it): out[j] for
// each j < i is the nearest among j..i to the mix of entries i and j (each
// channel the sum of the halves).
struct NEAREST_LANES {
    int16_t chan[3][256];
    int16_t half[3][256];
};
extern int nearest_lanes_level;
void nearest_lanes_make(NEAREST_LANES *lanes, const uint8_t *rgb);
// Only while nearest_lanes_level is above 0; out holds 256 (the entries from
// i on are left undefined).
void nearest_lanes_mix_row(const NEAREST_LANES *lanes, int i, uint8_t *out);

// First-free search over a growable bit array, as used by the system codes
// and the library numbers. Returns the bit taken, or -1 when the array cannot
// grow. grow is called with the new number of bits after the bit array has
// grown (it may enlarge companion tables); it returns false to refuse.
int32_t bits_take(uint32_t **bmp, int32_t *allocated, int32_t *last, int32_t limit,
                  bool (*grow)(int32_t new_allocated));
inline void bits_clear(uint32_t *bmp, int32_t allocated, int32_t bit)
{
    if (bmp && bit >= 0 && bit < allocated) bmp[bit >> 5] &= ~(uint32_t(1) << (bit & 31));
}

// Blend-table uses held by graphs.
void blend_table_use(BLEND_TABLE *table);
void blend_table_release(BLEND_TABLE *table);

void palettes_reset(void);
// Frees every live table.
void blend_tables_reset(void);
void alpha_tables_reset(void);
void conversion_tables_reset(void);
void codes_reset(void);
void grlibs_reset(void);
