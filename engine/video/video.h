// Video library (libvideo): the video mode (surfaces, screen size, 2x
// scaling, output scale resolution), the system pixel format, the 16-bit
// half-intensity table and the background graph; the 32 clipping regions;
// the window caption and icon. Window events (libwm) live here too.
//
// Everything here runs on the engine coroutine, except gr_set_mode, which the
// host also calls from retro_run when the scaler option changes.
#pragma once

#include <cstdint>

#include "engine/grbase/grbase.h"
#include "runtime/sysprocs.h"

struct SDL_Surface;

// ---- video mode ----

// The surface the game is drawn into at its own size (the media library's
// screen surface, or a surface of our own when a scale resolution is on);
// none before the first mode and after a mode that failed.
extern SDL_Surface *screen;
// The output surface when a scale resolution is on, else none.
extern SDL_Surface *scale_screen;

extern int32_t scr_width, scr_height; // the game's screen in pixels
// Mode switches, each 0 or 1.
extern int32_t enable_scale, full_screen, double_buffer, hardware_scr, grab_input, frameless, waitvsync;
// 2x scaler in force: 0 none, 1 Scale2x, 2 hq2x, 3 scanlines, 4 plain doubling.
extern int32_t scale_mode;

// Half of every 16-bit pixel value, channel by channel in the screen format;
// built for 15- and 16-bit screens.
extern uint16_t colorghost[65536];

// Opens the picture at width x height (the game's size); the depth is the
// host's. 0, or -1 when no screen could be made: screen and scale_screen are
// then none.
int gr_set_mode(int width, int height);
// Does nothing; the frontend paces the output.
void gr_wait_vsync(void);

// graph_mode bits.
enum : int32_t {
    MODE_16BITS = 0x10,
    MODE_32BITS = 0x20,
    MODE_2XSCALE = 0x100,
    MODE_FULLSCREEN = 0x200,
    MODE_DOUBLEBUFFER = 0x400,
    MODE_HARDWARE = 0x800,
    MODE_GRABINPUT = 0x1000,
    MODE_FRAMELESS = 0x2000,
    MODE_WAITVSYNC = 0x4000,
};

// The media library's surface flags for graph_mode bits.
uint32_t gr_mode_sdl_flags(int32_t mode);
// The depth graph_mode's depth bits ask for: 32, 16, else 8.
int gr_mode_depth(int32_t mode);

// ---- output scale resolution ----

// Output size as width * 10000 + height, -1 when off; aspect ratio 1 keeps
// the picture's proportions (borders on two sides); orientation 0 to 3.
extern int32_t scale_resolution, scale_resolution_aspectratio, scale_resolution_orientation;
// Resampling tables, one entry per output column (w) and row (h): for
// orientations 0 and 2 the column table holds source columns and the row
// table source row offsets in bytes; for 1 and 3 the column table holds
// source row offsets in bytes and the row table source columns. -1 marks a
// border pixel. None while the scale resolution is off.
extern int32_t *scale_resolution_table_w, *scale_resolution_table_h;
// Border widths in output pixels (left and right, top and bottom); 0
// without aspect ratio.
extern int32_t scale_resolution_aspectratio_offx, scale_resolution_aspectratio_offy;

// Builds the tables for a native picture of w x h pixels and pitch bytes
// shown on an output of out_w x out_h (sizes after the orientation's
// exchange). False when the tables cannot be allocated.
bool scale_resolution_build_tables(int w, int h, int pitch, int out_w, int out_h);
void scale_resolution_free_tables(void);
// The game pixel shown at output point (ex, ey), by the tables; a border
// point gives the nearest picture pixel. False while the scale resolution
// is off.
bool scale_resolution_to_game(int ex, int ey, int *x, int *y);
// An output point that shows game pixel (x, y) (one showing the nearest
// pixel when the output skips it). False while the scale resolution is off.
bool scale_resolution_to_output(int x, int y, int *ex, int *ey);

// ---- regions ----

constexpr int MAX_REGIONS = 32;
// Region 0 is the whole screen (set by the video mode); 1 to 31 by
// region_define, each (0, 0, 0, 0) at first.
extern REGION regions[MAX_REGIONS];

// Regions 1 to 31 become (x, y, x + width - 1, y + height - 1); other
// numbers change nothing.
void region_define(int32_t n, int32_t x, int32_t y, int32_t width, int32_t height);
// Regions 0 to 31; none for other numbers.
REGION *region_get(int32_t n);
// a becomes its intersection with b.
void region_union(REGION *a, const REGION *b);
int32_t region_is_empty(const REGION *a);
// 1 when b lies wholly outside a.
int32_t region_is_out(const REGION *a, const REGION *b);
// Free-standing regions, from the allocator.
REGION *region_new(int32_t x, int32_t y, int32_t width, int32_t height);
void region_destroy(REGION *r);

// ---- caption and icon ----

extern char *apptitle; // the caption (our own copy), none before start-up
extern BITMAP *icon;   // the graph last given as icon

// Keeps a copy of the text as the caption (a stop keeps the old one) and
// sets its first 4095 bytes on the window.
void gr_set_caption(const char *title);
// Sets the kept caption's first 4095 bytes on the window.
void gr_show_caption(void);
// Keeps the graph as icon and sets it on the window; always 1.
int gr_set_icon(BITMAP *map);
// A 32 x 32 surface with the graph's picture, padded with transparent black
// where the graph is smaller; none for no graph, a depth without a surface
// form, or no memory. The caller frees it.
SDL_Surface *gr_icon_surface(const BITMAP *map);

// ---- module ----

// Script globals.
#define LIBVIDEO_GLOBALS(X)                                                                                  \
    X(VG_GRAPH_MODE, "graph_mode")                                                                           \
    X(VG_SCALE_MODE, "scale_mode")                                                                           \
    X(VG_FULL_SCREEN, "full_screen")                                                                         \
    X(VG_SCALE_RESOLUTION, "scale_resolution")                                                               \
    X(VG_SCALE_RESOLUTION_ASPECTRATIO, "scale_resolution_aspectratio")                                       \
    X(VG_SCALE_RESOLUTION_ORIENTATION, "scale_resolution_orientation")
enum { LIBVIDEO_GLOBALS(QNL_VAR_ID) VG_COUNT };
extern VAR_FIXUP libvideo_globals_fixup[VG_COUNT + 1];
extern const char *libvideo_modules_dependency[];

// Settings from the configuration file and the environment; -1 when not
// given (the full-screen setting 0).
extern int32_t config_scale_resolution, config_scale_resolution_aspectratio,
    config_scale_resolution_orientation, config_full_screen;

void libvideo_module_initialize(void);
void libvideo_module_finalize(void);
// Takes the entries of section "quenlo".
void libvideo_module_config(int line, const char *section, const char *key, const char *value);
// The library's row of the module table.
extern const DL_MODULE libvideo_module;
// Drops the surfaces, tables, caption and icon and returns every setting and
// region to its state before start-up.
void libvideo_reset(void);

// ---- window events (libwm) ----

// Script globals.
#define LIBWM_GLOBALS(X)                                                                                     \
    X(WM_EXIT_STATUS, "exit_status")                                                                         \
    X(WM_WINDOW_STATUS, "window_status")                                                                     \
    X(WM_FOCUS_STATUS, "focus_status")                                                                       \
    X(WM_MOUSE_STATUS, "mouse_status")
enum { LIBWM_GLOBALS(QNL_VAR_ID) WM_COUNT };
extern VAR_FIXUP libwm_globals_fixup[WM_COUNT + 1];
extern HANDLER_HOOK libwm_handler_hooks[];
extern const char *libwm_modules_dependency[];
// The library's row of the module table.
extern const DL_MODULE libwm_module;

// The frame hook (priority 4700): application-activity and quit events into
// the window globals.
void wm_events(void);
