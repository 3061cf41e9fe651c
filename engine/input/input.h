// Input libraries: the keyboard (libkey: scan codes, the key ring, hotkeys
// and the held-key question), the mouse (libmouse: the mouse globals, the
// pointer warp and the pointer's render object) and the joysticks (libjoy).
// They read the media library's events after the event pump of each frame.
//
// Everything here runs on the engine coroutine.
#pragma once

#include <cstdint>

#include "engine/grbase/grbase.h"
#include "runtime/sysprocs.h"

struct SDL_keysym;
struct _SDL_Joystick;

// ---- keyboard ----

// Key symbols that have an entry in sdl_equiv, and scan codes with a chain.
constexpr int KEY_SYMBOLS = 324;
constexpr int KEY_SCAN_CODES = 127;

// One key symbol of a scan code's chain; the first entry of each chain lies
// in key_table, later ones are allocated. An empty chain has key 0.
struct key_equiv {
    int32_t sdlk;
    key_equiv *next;
};

extern int32_t sdl_equiv[KEY_SYMBOLS];
extern key_equiv key_table[KEY_SCAN_CODES];
// The media library's key states (1 while held); none before the keyboard
// library starts.
extern uint8_t *keystate;

// Keys pressed in a frame after its first one, handed out one a frame.
struct KEYRING_ENTRY {
    int32_t ascii;
    int32_t scancode;
};
constexpr int KEYRING_SIZE = 64;
extern KEYRING_ENTRY keyring[KEYRING_SIZE];
extern int keyring_start, keyring_tail; // equal when empty

// Seen before the game sees a key press; non-zero consumes the key.
typedef int (*HOTKEY_CALLBACK)(SDL_keysym *key);
struct HOTKEY {
    int32_t key;       // key symbol, 0 any key
    int32_t modifiers; // every bit must be held
    HOTKEY_CALLBACK callback;
};
extern HOTKEY *hotkey_list;
extern int hotkey_count, hotkey_allocated;

// Appends a hotkey; rows are tried in the order added. Out of memory ends
// the run (status -1).
void hotkey_add(int32_t modifiers, int32_t key, HOTKEY_CALLBACK callback);
// Drops every hotkey.
void hotkey_clear(void);

// shift_status bits of the media library's modifier state.
int32_t key_shift_status(int32_t mod);
// 1 while any key symbol of the scan code's chain is held; 0 for a scan
// code outside 0 to 126 or before the keyboard library starts.
int key_scan_held(int32_t scan_code);

// Script globals.
#define LIBKEY_GLOBALS(X)                                                                                    \
    X(KG_SHIFT_STATUS, "shift_status")                                                                       \
    X(KG_ASCII, "ascii")                                                                                     \
    X(KG_SCAN_CODE, "scan_code")
enum { LIBKEY_GLOBALS(QNL_VAR_ID) KG_COUNT };
extern VAR_FIXUP libkey_globals_fixup[KG_COUNT + 1];
extern HANDLER_HOOK libkey_handler_hooks[];
extern const char *libkey_modules_dependency[];

void libkey_module_initialize(void);
void libkey_module_finalize(void);
// The library's row of the module table.
extern const DL_MODULE libkey_module;
// The frame hook (priority 4900): key presses into shift_status, ascii and
// scan_code.
void process_key_events(void);
// Empties the key ring (for a new program in the same process).
void libkey_reset(void);

// ---- mouse ----

// Fields of the script global mouse.
#define LIBMOUSE_GLOBALS(X)                                                                                  \
    X(MG_X, "mouse.x")                                                                                       \
    X(MG_Y, "mouse.y")                                                                                       \
    X(MG_Z, "mouse.z")                                                                                       \
    X(MG_FILE, "mouse.file")                                                                                 \
    X(MG_GRAPH, "mouse.graph")                                                                               \
    X(MG_ANGLE, "mouse.angle")                                                                               \
    X(MG_SIZE, "mouse.size")                                                                                 \
    X(MG_FLAGS, "mouse.flags")                                                                               \
    X(MG_REGION, "mouse.region")                                                                             \
    X(MG_LEFT, "mouse.left")                                                                                 \
    X(MG_MIDDLE, "mouse.middle")                                                                             \
    X(MG_RIGHT, "mouse.right")                                                                               \
    X(MG_WHEELUP, "mouse.wheelup")                                                                           \
    X(MG_WHEELDOWN, "mouse.wheeldown")
enum { LIBMOUSE_GLOBALS(QNL_VAR_ID) MG_COUNT };
extern VAR_FIXUP libmouse_globals_fixup[MG_COUNT + 1];
extern HANDLER_HOOK libmouse_handler_hooks[];
extern const char *libmouse_modules_dependency[];

// A field of mouse; fields the program lacks read and write a word of
// their own.
int32_t &mouse_global(int field);

// Where the hook last left mouse.x and mouse.y; -1 before the first frame.
extern int32_t last_mouse_x, last_mouse_y;

// The pointer's graph this frame (none when hidden) and what was last drawn.
extern BITMAP *mouse_map;
extern int32_t last_mousex, last_mousey, last_mousez, last_mousefile, last_mousegraph, last_mouseangle,
    last_mousesize, last_mouseflags, last_mouseregion, last_mousecenterx, last_mousecentery;
// Handle of the pointer's render object, 0 before the library starts.
extern uint32_t mouse_object;

// The game pixel of a point of the media library's screen; false when no
// game pixel answers it (the point changes nothing then).
bool mouse_to_game(int ex, int ey, int32_t *x, int32_t *y);
// The point of the media library's screen that shows game pixel (x, y).
void mouse_to_output(int32_t x, int32_t y, int *ex, int *ey);

// Registers the pointer's render object at mouse.z (its handle goes to
// mouse_object).
void libmouse_module_initialize(void);
// The library's row of the module table.
extern const DL_MODULE libmouse_module;
// The frame hook (priority 4800): the warp, then the mouse events.
void do_mouse_events(void);
// Render-object callbacks of the pointer.
int mouse_info(void *what, REGION *bbox, int *z, int *ready);
void mouse_draw(void *what, REGION *clip);
// Back to the state before start-up (the render object is not destroyed).
void libmouse_reset(void);

// ---- joysticks ----

constexpr int MAX_JOYS = 32;
extern int _max_joys;
extern _SDL_Joystick *_joysticks[MAX_JOYS];
extern int _selected_joystick; // -1 none

extern const char *libjoy_modules_dependency[];
void libjoy_module_initialize(void);
void libjoy_module_finalize(void);
// The library's row of the module table.
extern const DL_MODULE libjoy_module;

// The selected joystick's answers; 0 (-1 for a ball) without a valid one.
int libjoy_num(void);
// A new string id (one use) of the joystick's name; "" for an index
// without a joystick.
int libjoy_name(int index);
int libjoy_select(int index);
int libjoy_buttons(void);
int libjoy_axes(void);
int libjoy_hats(void);
int libjoy_balls(void);
int libjoy_get_button(int button);
int libjoy_get_position(int axis);
int libjoy_get_hat(int hat);
// Outputs that are none are not written.
int libjoy_get_ball(int ball, int *dx, int *dy);
int libjoy_get_accel(int *x, int *y, int *z);

// The same for a joystick named by index.
int libjoy_buttons_specific(int index);
int libjoy_axes_specific(int index);
int libjoy_hats_specific(int index);
int libjoy_balls_specific(int index);
int libjoy_get_button_specific(int index, int button);
int libjoy_get_position_specific(int index, int axis);
int libjoy_get_hat_specific(int index, int hat);
int libjoy_get_ball_specific(int index, int ball, int *dx, int *dy);
int libjoy_get_accel_specific(int index, int *x, int *y, int *z);
