// Script module mod_map: the engine's graphic files (FPG libraries, MAP
// graphs, PAL palettes), PCX and PNG images, and the script functions that
// load, save, make and release graphs.
//
// Every reader takes a game path, goes through the runtime file layer (so
// gzip-compressed and packed files read too) and may run on a background
// loading thread. The first palette read from any file becomes the system
// palette when there is none yet.
#pragma once

#include <cstdint>

#include "engine/grbase/grbase.h"
#include "runtime/sysfunc.h"

struct FILE_HANDLE;
struct FONT;

// ---- palettes ----

// A palette block (768 bytes of 6-bit components, then 576 bytes of gamma
// data) from an open file: a new palette with one use, or none when fewer
// than 768 bytes could be read. gr_read_pal reads the 768 bytes only.
PALETTE *gr_read_pal_with_gamma(FILE_HANDLE *fp);
PALETTE *gr_read_pal(FILE_HANDLE *fp);
// A PAL file of 768 bytes of 8-bit components; 1 written, 0 on failure.
int gr_save_pal(const char *path, const uint8_t *rgb);
// The system palette (or default_palette) as a PAL file; 1 or 0.
int gr_save_system_pal(const char *path);
// The palette of a PAL, MAP, FPG, FNT or PNG file, made the system palette
// too: the script pointer of a new palette the caller owns, or 0.
int32_t gr_load_pal(const char *path);
// gr_load_pal in two steps: the file's palette (none on failure; any
// thread), then made the system palette: its script pointer, or 0.
PALETTE *gr_read_pal_file(const char *path);
int32_t gr_install_pal(PALETTE *pal);

// ---- graphs ----

// A new 8-bit or true-colour graph with code 0, or none.
BITMAP *gr_read_pcx(const char *path);
BITMAP *gr_read_png(const char *path);
// The graph filed in the system library under a new code: that code, or 0.
int32_t gr_load_pcx(const char *path);
int32_t gr_load_png(const char *path);
int32_t gr_load_map(const char *path);
// A MAP file's graph with code 0, unfiled, or none.
BITMAP *gr_read_map(const char *path);
// A graph read by gr_read_*: filed in the system library under a new code
// (its palette the first system palette when there is none yet); that code,
// or 0 (the graph is freed).
int32_t gr_install_graph(BITMAP *map);
// 1 written, 0 on failure.
int gr_save_png(BITMAP *map, const char *path);
int gr_save_map(BITMAP *map, const char *path);

// ---- background loads ("SP" rows) ----

extern const BGLOAD_KIND map_bgload_map, map_bgload_png, map_bgload_pcx, map_bgload_fpg, map_bgload_pal;

// ---- graphic libraries ----

// The new library's number, or -1.
int32_t gr_load_fpg(const char *path);
// gr_load_fpg in two steps: the file read into a library of no number
// (none on failure; any thread), then that library numbered (or released):
// its number, or -1.
GRLIB *gr_read_fpg(const char *path);
int32_t gr_install_fpg(GRLIB *lib);
// 1 written, 0 on failure.
int gr_save_fpg(int libid, const char *path);

// ---- fonts ----

// An FNT or KQT file as a new font: its number, or -1.
int gr_font_load(const char *path);
// The font as a plain KQT file: 1 written, else 0.
int gr_font_save(int fontid, const char *path);
// A BDF file as a new 1-bit font: its number, or -1.
int gr_load_bdf(const char *path);
// The same files read into a font in no slot (on a loader thread too), or
// none; gr_font_install files it: its number, or -1 (the font freed).
FONT *gr_font_read(const char *path);
FONT *gr_read_bdf(const char *path);
int32_t gr_font_install(FONT *font);
extern const BGLOAD_KIND map_bgload_fnt, map_bgload_bdf;

// ---- module row ----

extern const DL_MODULE mod_map_module;

// Script functions of the rows.
int32_t modmap_new_map(int32_t width, int32_t height, int32_t depth);
int32_t modmap_new_map_extend(int32_t width, int32_t height, int32_t depth, int32_t flags);
int32_t modmap_map_clear(int32_t library, int32_t code, int32_t color);
int32_t modmap_unload_map(int32_t library, int32_t code);
int32_t modmap_load_map(qnl::Str path);
int32_t modmap_save_map(int32_t library, int32_t code, qnl::Str path);
int32_t modmap_load_png(qnl::Str path);
int32_t modmap_load_pcx(qnl::Str path);
int32_t modmap_save_png(int32_t library, int32_t code, qnl::Str path);
int32_t modmap_load_fpg(qnl::Str path);
int32_t modmap_save_fpg(int32_t library, qnl::Str path);
int32_t modmap_load_pal(qnl::Str path);
int32_t modmap_save_system_pal(qnl::Str path);
int32_t modmap_save_pal(qnl::Str path, int32_t palette);
int32_t modmap_fnt_new(int32_t depth);
int32_t modmap_fnt_new_charset(int32_t charset, int32_t depth);
int32_t modmap_fnt_new_from_graph(int32_t library, int32_t code, int32_t charset, int32_t width,
                                  int32_t height, int32_t first, int32_t last, int32_t flags);
int32_t modmap_load_fnt(qnl::Str path);
int32_t modmap_load_bdf(qnl::Str path);
int32_t modmap_save_fnt(int32_t font, qnl::Str path);
int32_t modmap_unload_fnt(int32_t font);
int32_t modmap_glyph_get(int32_t font, int32_t character);
int32_t modmap_glyph_set(int32_t font, int32_t character, int32_t library, int32_t code);
