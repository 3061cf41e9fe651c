// Script functions of mod_map's rows beyond the file readers and writers.
#pragma once

#include <cstdint>

#include "modules/map/map.h"

// The live palette of a handle; none for 0 or any other value.
PALETTE *modmap_palette(int32_t handle);

// Graphs
int32_t modmap_map_clone(int32_t library, int32_t code);
// 1 when bitmap_get finds the graph and 0 when it does not; nothing is loaded or changed.
int32_t modmap_map_exists(int32_t library, int32_t code);
qnl::NewStr modmap_map_name(int32_t library, int32_t code);
int32_t modmap_map_set_name(int32_t library, int32_t code, qnl::Str name);
qnl::Ptr<> modmap_map_buffer(int32_t library, int32_t code);
// Both graphs come from the same library. The source is drawn unrotated at 100 percent with no
// flags; the result is 0 when either graph is missing or the drawing is stopped part way.
int32_t modmap_map_put(int32_t library, int32_t dest, int32_t src, int32_t x, int32_t y);
int32_t modmap_map_xput(int32_t library, int32_t dest, int32_t src, int32_t x, int32_t y, int32_t angle,
                        int32_t size, int32_t flags);
// A missing source gives 1 here, where modmap_map_put and modmap_map_xput give 0. A missing
// destination is no failure, as the blit then goes to the screen.
int32_t modmap_map_xputnp(int32_t dlib, int32_t dcode, int32_t slib, int32_t scode, int32_t x, int32_t y,
                          int32_t angle, int32_t scale_x, int32_t scale_y, int32_t flags);
// Clipping moves both corners together: with sx = -5, dx = 10 and w = 20 the copy starts at source
// column 0 and destination column 15 and is at most 15 wide. A rectangle with nothing left gives
// 0.
int32_t modmap_map_block_copy(int32_t library, int32_t dest, int32_t dx, int32_t dy, int32_t src, int32_t sx,
                              int32_t sy, int32_t w, int32_t h, int32_t flags);

// Graph information and control points
int32_t modmap_map_info(int32_t library, int32_t code, int32_t what);
int32_t modmap_map_info_set(int32_t library, int32_t code, int32_t what, int32_t value);
int32_t modmap_point_get(int32_t library, int32_t code, int32_t n, qnl::Ptr<int32_t> x, qnl::Ptr<int32_t> y);
int32_t modmap_point_set(int32_t library, int32_t code, int32_t n, int32_t x, int32_t y);
int32_t modmap_center_set(int32_t library, int32_t code, int32_t x, int32_t y);

// Graphic libraries
int32_t modmap_fpg_new();
int32_t modmap_fpg_exists(int32_t library);
// Files a clone under the given code, so the source graph stays where it is. 0 means no source, -1
// a failed clone, and a negative result from the library destroys the clone again.
int32_t modmap_fpg_add(int32_t library, int32_t code, int32_t slib, int32_t scode);
int32_t modmap_fpg_del(int32_t library);

// Palettes
int32_t modmap_pal_new();
int32_t modmap_pal_clone(int32_t pal);
int32_t modmap_pal_del(int32_t pal);
int32_t modmap_pal_refresh();
// Handle 0 refreshes with no palette named, as modmap_pal_refresh does. A nonzero handle that
// names no palette refreshes nothing, yet the result is still 1.
int32_t modmap_pal_refresh_pal(int32_t pal);
int32_t modmap_pal_map_getid(int32_t library, int32_t code);
int32_t modmap_pal_map_assign(int32_t library, int32_t code, int32_t pal);
int32_t modmap_pal_map_remove(int32_t library, int32_t code);
// An empty or outside range gives 1 here but 0 in modmap_pal_get. The buffer must hold three bytes
// an entry after the cut at 256: first 250 with count 20 leaves 6 entries, so 18 bytes.
int32_t modmap_pal_get_sys(int32_t first, int32_t count, qnl::Ptr<uint8_t> out);
int32_t modmap_pal_get(int32_t pal, int32_t first, int32_t count, qnl::Ptr<uint8_t> out);
int32_t modmap_pal_set_sys(int32_t first, int32_t count, qnl::Ptr<uint8_t> rgb);
// Handle 0 sets the system palette and refreshes it on success; a named palette is set without a
// refresh, which is left to the script.
int32_t modmap_pal_set(int32_t pal, int32_t first, int32_t count, qnl::Ptr<uint8_t> rgb);
int32_t modmap_pal_sys_set(qnl::Ptr<uint8_t> rgb);
// The int is the script address of the 768 colour bytes (256 entries of three), not a packed
// colour.
int32_t modmap_pal_sys_set_int(int32_t rgb);
int32_t modmap_palette_roll(int32_t first, int32_t count, int32_t step);
// Replaces each pixel of an 8-bit graph in place with the low byte of its table entry. -1 means no
// graph; a stopped call gives 0 and leaves the rows already done converted.
int32_t modmap_palette_convert(int32_t library, int32_t code, qnl::Ptr<uint32_t> table);

// Colours and fades
int32_t modmap_color_find(uint8_t r, uint8_t g, uint8_t b);
int32_t modmap_color_find_pal(int32_t pal, uint8_t r, uint8_t g, uint8_t b);
int32_t modmap_color_find_map(int32_t library, int32_t code, uint8_t r, uint8_t g, uint8_t b);
int32_t modmap_rgb(uint8_t r, uint8_t g, uint8_t b);
int32_t modmap_rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
int32_t modmap_rgb_depth(uint8_t r, uint8_t g, uint8_t b, int32_t depth);
int32_t modmap_rgba_depth(uint8_t r, uint8_t g, uint8_t b, uint8_t a, int32_t depth);
int32_t modmap_rgb_map(int32_t library, int32_t code, uint8_t r, uint8_t g, uint8_t b);
int32_t modmap_rgba_map(int32_t library, int32_t code, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
int32_t modmap_get_rgb(int32_t color, qnl::Ptr<int32_t> r, qnl::Ptr<int32_t> g, qnl::Ptr<int32_t> b);
int32_t modmap_get_rgba(int32_t color, qnl::Ptr<int32_t> r, qnl::Ptr<int32_t> g, qnl::Ptr<int32_t> b,
                        qnl::Ptr<int32_t> a);
int32_t modmap_get_rgb_depth(int32_t color, qnl::Ptr<int32_t> r, qnl::Ptr<int32_t> g, qnl::Ptr<int32_t> b,
                             int32_t depth);
int32_t modmap_get_rgba_depth(int32_t color, qnl::Ptr<int32_t> r, qnl::Ptr<int32_t> g, qnl::Ptr<int32_t> b,
                              qnl::Ptr<int32_t> a, int32_t depth);
int32_t modmap_get_rgb_map(int32_t library, int32_t code, int32_t color, qnl::Ptr<int32_t> r,
                           qnl::Ptr<int32_t> g, qnl::Ptr<int32_t> b);
int32_t modmap_get_rgba_map(int32_t library, int32_t code, int32_t color, qnl::Ptr<int32_t> r,
                            qnl::Ptr<int32_t> g, qnl::Ptr<int32_t> b, qnl::Ptr<int32_t> a);
int32_t modmap_fade(int32_t r, int32_t g, int32_t b, int32_t speed);
int32_t modmap_fade_on();
int32_t modmap_fade_off();
