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
    // Optional, on a helper: start before its first item (false: it takes
    // none, and end is not called), end after its last.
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
