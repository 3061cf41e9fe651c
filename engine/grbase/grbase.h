// Graph library (libgrbase): graphs and pixel formats, graphic libraries,
// palettes and colour packing, blend tables, clears, alpha and conversion
// tables.
//
// Every record (graphs, formats, control points, libraries, palettes, blend
// tables) lives on the host heap, out of the scripts' reach; only graph
// pixels are in the script range. Scripts name palettes and blend tables by
// handle (runtime/handles.h). The shared resource tables (graph codes,
// libraries, palettes, fonts) are filled by background loaders as well as by
// the engine; every change to them is made under gr_resources_lock().
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/sysprocs.h"
#include "runtime/work_bytes.h"

struct PALETTE;
struct BLEND_TABLE;

// ---- resource lock ----

// One recursive lock over the graph codes, the libraries, the palette list
// and use counts, and the font table.
void gr_resources_lock(void);
void gr_resources_unlock(void);

// ---- pixel formats ----

struct PIXEL_FORMAT {
    PALETTE *palette; // paletted graphs; none means the system palette
    uint8_t depth;
    uint8_t bytes_per_pixel;
    uint8_t Rloss, Gloss, Bloss, Aloss;
    uint8_t Rshift, Gshift, Bshift, Ashift;
    uint32_t Rmask, Gmask, Bmask, Amask;
};

// A new format for a depth of 1 to 32 (palette none); none for other depths
// or when the allocation fails. Freed with free.
PIXEL_FORMAT *bitmap_create_format(int depth);

// Made at start-up, never freed.
extern PIXEL_FORMAT *std_pixel_format8;
extern PIXEL_FORMAT *std_pixel_format16;
extern PIXEL_FORMAT *std_pixel_format32;
// The screen's format, made by the video mode; its palette is the system
// palette. When the video mode makes it anew it moves the palette pointer
// over and frees the old format with free (the system's use moves along).
extern PIXEL_FORMAT *sys_pixel_format;

// ---- graphs ----

struct CPOINT {
    int16_t x, y;
};
constexpr int16_t CPOINT_UNDEFINED = 0x7fff;
// Control points a graph may have.
constexpr uint32_t BITMAP_MAX_CPOINTS = 0x10000;
// Largest pixel buffer a graph may have (height x pitch).
constexpr uint64_t BITMAP_MAX_BYTES = uint64_t(1) << 30;

enum : uint32_t {
    BITMAP_NO_TRANSPARENT = 0x00000001,
    BITMAP_ALL_TRANSPARENT = 0x40000000,
    BITMAP_EXTERNAL_DATA = 0x80000000,
};

struct BITMAP {
    int32_t code; // 1..999 in a numbered library, 1000 up system, 0 unfiled
    char name[64];
    uint32_t width, height;
    uint32_t pitch;  // bytes from one row to the next
    uint32_t widthb; // bytes of pixel data in a row
    PIXEL_FORMAT *format;
    int32_t modified; // 0 unchanged, 1 changed, 2 changed with stale info_flags
    uint32_t info_flags;
    uint8_t *data; // in the script range (or the caller's memory)
    uint32_t ncpoints;
    CPOINT *cpoints;
    // Drawn through this table into 16-bit destinations. Set it with
    // blend_assign, which keeps the table's use count; a draw that swaps in
    // another table for one blit puts the old one back afterwards.
    BLEND_TABLE *blend_table;
    // Names the graph to the process drawing of one frame: never 0, and
    // (short of 2^32 graphs made) not shared by two graphs alive at once.
    uint32_t serial;
};

// Row bytes and pitch of a graph, or false when the size is refused (a side
// of 0 or less, a bad depth, or more than BITMAP_MAX_BYTES of pixels).
bool bitmap_row_size(int32_t width, int32_t height, int depth, uint32_t *widthb, uint32_t *pitch);

BITMAP *bitmap_new(int32_t code, int32_t width, int32_t height, int depth);
// Over pixel memory owned elsewhere; none also when pitch < the row bytes.
BITMAP *bitmap_new_ex(int32_t code, int32_t width, int32_t height, int depth, void *data, int32_t pitch);
// counted: a script call's copy, which counts its rows as work and gives
// none when the game is being closed.
BITMAP *bitmap_clone(const BITMAP *map, bool counted = false);
void bitmap_destroy(BITMAP *map);
// The new number of points (unchanged when the array cannot grow).
uint32_t bitmap_add_cpoint(BITMAP *map, int x, int y);
// 1 when stored; 0 for no graph, an index outside 0..BITMAP_MAX_CPOINTS - 1
// or a failed growth.
int bitmap_set_cpoint(BITMAP *map, int32_t index, int x, int y);
// Sets the transparency flags from the pixels; a stopped scan leaves both
// flags clear and the graph due for analysis.
void bitmap_analize(BITMAP *map);

// Walks a graph's rows from the first: each(row, y) for every row, the walk
// ending early when each gives false. Each row's work is counted (a unit
// per 64 bytes) on the engine thread only. False when the call must stop.
template <class F> bool bitmap_walk_rows(const BITMAP *map, F each)
{
    const int32_t units = (int32_t)(map->widthb / 64 + 1);
    for (uint32_t y = 0; y < map->height; y++) {
        if (!each(map->data + (size_t)y * map->pitch, y)) return true;
        if (work_done(units)) return false;
    }
    return true;
}
// A free system code (1000 up); -1 when the code table cannot grow.
int32_t bitmap_next_code(void);
BITMAP *bitmap_new_syslib(int32_t width, int32_t height, int depth);

// System-code allocator: one bit a code (code - 1000).
extern uint32_t *map_code_bmp;
extern int32_t map_code_allocated;
extern int32_t map_code_last;

extern BITMAP *background;
extern BITMAP *scrbitmap;

// ---- graphic libraries ----

struct GRLIB {
    BITMAP **maps;
    int32_t map_reserved;
    char name[64];
};

extern GRLIB **libs;
extern uint32_t *libs_bmp;
extern int32_t libs_allocated;
extern int32_t libs_last;
extern GRLIB *syslib;

void grlib_init(void);
int grlib_new(void);   // the library's number, or -1
int grlib_newid(void); // a free number, or -1 when the tables cannot grow
GRLIB *grlib_get(int libid);
void grlib_destroy(int libid);
// Files a graph under its own code: the code, or -1.
int grlib_add_map(int libid, BITMAP *map);
// A library of no number, seen by nobody until it is installed: filled by
// one thread (a background loader) and then installed or released.
GRLIB *grlib_alloc(void);
// Files a graph of code 1 to 999 in such a library (replacing the graph
// there); the code, or -1.
int grlib_put_map(GRLIB *lib, BITMAP *map);
// Gives the library the next free number: that number, or -1 (it stays the
// caller's).
int grlib_install(GRLIB *lib);
// Frees a library that was never installed, with its graphs.
void grlib_release(GRLIB *lib);
int grlib_unload_map(int libid, int code);
// (0, 0) the background, (0, -1) the screen, codes from 1000 the system
// library, else library libid.
BITMAP *bitmap_get(int libid, int code);

// ---- palettes ----

struct PALETTE {
    uint8_t rgb[768];
    uint32_t colorequiv[256]; // each entry in the screen's terms
    int32_t use;
    int32_t handle; // what scripts are given
    PALETTE *next, *prev;
};

extern PALETTE *first_palette;
extern int32_t palette_changed;
extern uint8_t default_palette[768];
extern uint32_t default_colorequiv[256];
extern uint8_t trans_table[256][256]; // [source][destination]
extern int32_t trans_table_updated;

PALETTE *pal_new(PALETTE *basepal);
PALETTE *pal_new_rgb(const uint8_t *rgb);
// The live palette of a handle; none for 0 or any other value.
PALETTE *pal_find(int32_t handle);
// A palette's handle, 0 for none.
inline int32_t pal_handle(const PALETTE *pal)
{
    return pal ? pal->handle : 0;
}
void pal_use(PALETTE *pal);
int pal_discard(PALETTE *pal);
void pal_destroy(PALETTE *pal);
void pal_refresh(PALETTE *pal);
int pal_get(PALETTE *pal, int first, int count, uint8_t *out);
int pal_set(PALETTE *pal, int first, int count, const uint8_t *rgb);
int pal_map_assign(int libid, int code, PALETTE *pal);
int pal_map_remove(int libid, int code);

// The system palette (the palette of sys_pixel_format), or none.
PALETTE *pal_system(void);
// The colours of a palette, else of the system palette, else default_palette.
const uint8_t *pal_colors(const PALETTE *pal);
// Makes pal the system palette. The system takes over one use that the
// caller holds (a palette just made by pal_new serves) and releases its use
// of the previous system palette. The system's use is never dropped by
// pal_destroy or pal_discard, so the screen's palette cannot be freed under
// it. Setting the system palette again changes nothing but the flag (the
// caller keeps its use). Sets palette_changed. Without sys_pixel_format the
// caller's use is released and nothing else happens.
void pal_set_system(PALETTE *pal);

// Ranges outside 0..255 are cut to it; a first entry outside it, or a count
// of 0 or less, does nothing.
void gr_get_colors(int first, int count, uint8_t *out);
void gr_set_colors(int first, int count, const uint8_t *rgb);
void gr_set_rgb(int index, int r, int g, int b);
void gr_roll_palette(int first, int count, int step);
void gr_make_trans_table(void);

// ---- colour packing ----

int find_nearest_color(PALETTE *pal, int first, int last, int r, int g, int b);
int gr_find_nearest_color(int r, int g, int b);

// Formats deeper than 8 bits (15-bit screens included) pack the channels;
// 8 bits or less give the nearest palette index.
uint32_t _rgb(const PIXEL_FORMAT *format, int r, int g, int b);
uint32_t _rgba(const PIXEL_FORMAT *format, int r, int g, int b, int a);
// Any output may be none; a is written only by formats with alpha.
void _get_rgb(const PIXEL_FORMAT *format, uint32_t color, int *r, int *g, int *b);
void _get_rgba(const PIXEL_FORMAT *format, uint32_t color, int *r, int *g, int *b, int *a);

// In the screen format (16- and 15-bit black gives 1, not 0).
uint32_t gr_rgb(int r, int g, int b);
uint32_t gr_rgba(int r, int g, int b, int a);
void gr_get_rgb(uint32_t color, int *r, int *g, int *b);
void gr_get_rgba(uint32_t color, int *r, int *g, int *b, int *a);
uint32_t gr_rgb_depth(int depth, int r, int g, int b);
uint32_t gr_rgba_depth(int depth, int r, int g, int b, int a);
void gr_get_rgb_depth(int depth, uint32_t color, int *r, int *g, int *b);
void gr_get_rgba_depth(int depth, uint32_t color, int *r, int *g, int *b, int *a);

// ---- blend tables ----

// One allocation. A blended pixel is source[src] + destination[dst].
struct BLEND_TABLE {
    uint16_t source[65536];
    uint16_t destination[65536];
    int32_t uses;             // graphs that carry the table
    int32_t freed;            // blend_free was called; the memory goes with the last use
    int32_t handle;           // what scripts are given, while not freed
    BLEND_TABLE *next, *prev; // the list of live tables
};

// A new identity table, in the list of live tables.
BLEND_TABLE *blend_create(void);
// The live table (made by blend_create and not freed) of a handle; none for
// any other value.
BLEND_TABLE *blend_table_find(int32_t handle);
void blend_init(BLEND_TABLE *table);
// Takes the table out of the live list and off every graph filed in a
// library (the background and the screen too), then frees it; a graph
// outside the libraries that still carries it lets it go last.
void blend_free(BLEND_TABLE *table);
void blend_assign(BITMAP *map, BLEND_TABLE *table);
void blend_apply(BITMAP *map, BLEND_TABLE *table);
void blend_grayscale(BLEND_TABLE *table, int method);
void blend_translucency(BLEND_TABLE *table, float amount);
void blend_intensity(BLEND_TABLE *table, float factor);
void blend_tint(BLEND_TABLE *table, int r, int g, int b, float amount);
void blend_swap(BLEND_TABLE *table);

// ---- clears, alpha and conversion tables ----

// An inclusive rectangle; empty when x2 < x or y2 < y.
struct REGION {
    int32_t x, y, x2, y2;
};

void gr_clear(BITMAP *map);
// The flags and state of a graph whose pixels were all set to 0.
void gr_clear_flags(BITMAP *map);
void gr_clear_as(BITMAP *map, uint32_t color);
void gr_clear_region(BITMAP *map, const REGION *region);

extern uint16_t *alpha16[256];
extern int32_t alpha16_tables_ok;
extern uint8_t *alpha8[256]; // each 256 x 256, [source][destination]
extern int32_t alpha8_tables_ok;
// The table of an alpha level (its low 8 bits), built on first use; none
// when the tables cannot be allocated or (8-bit, whose build counts its
// work) the build was stopped: it starts again from scratch at the next use.
// Levels a and 255 - a always weigh 256 together.
uint16_t *gr_alpha16(int level);
uint8_t *gr_alpha8(int level);

// Percentages 0 (black) to 200 (white), 100 unchanged; cut to 0..200.
void gr_fade16(BITMAP *map, int r, int g, int b);

extern uint16_t *convert565ToScreen;
extern uint16_t *convertScreenTo565;
extern uint8_t conversion_tables_ok;
void init_conversion_tables(void);
void gr_convert16_565ToScreen(uint16_t *pixels, int count);
void gr_convert16_ScreenTo565(uint16_t *pixels, int count);

// ---- module ----

// Script globals.
#define LIBGRBASE_GLOBALS(X) X(GG_ALPHA_STEPS, "alpha_steps")
enum { LIBGRBASE_GLOBALS(QNL_VAR_ID) GG_COUNT };
extern VAR_FIXUP libgrbase_globals_fixup[GG_COUNT + 1];
// alpha_steps as the program holds it (16 when the program lacks it).
int32_t gr_alpha_steps(void);
void libgrbase_module_initialize(void);
// The library's row of the module table.
extern const DL_MODULE libgrbase_module;
// Destroys everything this library holds (libraries, graphs of the system
// library, palettes, tables, formats, the screen and background graphs) and
// returns to the state before start-up. Must run before the allocator range
// is released when the range is to be used again.
void libgrbase_reset(void);
