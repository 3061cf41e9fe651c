// Text objects (libtext): strings and live views of script variables drawn
// every frame as render objects, in a font at a position, depth and
// alignment; the measuring calls; drawing a string into any graph or into a
// new system graph.
//
// Everything here runs on the engine coroutine.
#pragma once

#include <cstdint>

#include "engine/font/font.h"
#include "engine/grbase/grbase.h"
#include "runtime/sysprocs.h"

struct INSTANCE;

// Kinds of text: 0 a free slot, 1 a fixed string, 2 to 12 a live variable.
enum {
    TEXT_FREE = 0,
    TEXT_STRING = 1,
    TEXT_STRINGVAR = 2, // string id
    TEXT_INT = 3,
    TEXT_FLOAT = 4,
    TEXT_WORD = 5,
    TEXT_BYTE = 6,
    TEXT_CHARARRAY = 7,
    TEXT_SHORT = 8,
    TEXT_DWORD = 9,
    TEXT_SBYTE = 10,
    TEXT_CHAR = 11,
    TEXT_POINTER = 12,
};

constexpr int MAX_TEXTS = 512;

struct TEXT_OBJECT {
    int32_t id;
    int32_t kind;
    int32_t fontid;
    int32_t x, y;
    int32_t z;
    int32_t alignment;
    int32_t color8, color16, color32;
    uint32_t objectid;
    int32_t last_value;
    char *text;      // kind 1: private copy
    uint32_t var;    // kinds 2 to 12: script pointer of the variable, 0 none
    int32_t var_len; // kind 7: bytes of the array
    int32_t last_z, last_color8, last_color16, last_color32;
    int32_t laid_x, laid_y;
    int32_t laid_width, laid_height;
    int32_t doomed; // its font has gone: removed after the frame
};

extern TEXT_OBJECT texts[MAX_TEXTS];
extern int32_t text_nextid;
extern int32_t text_count;
extern int32_t fntcolor8; // -1: white in the target's depth
extern int32_t fntcolor16;
extern int32_t fntcolor32;

// text_z and text_flags (0 when the program lacks them).
int32_t gr_text_z(void);
int32_t gr_text_flags(void);

int gr_text_new2(int fontid, int x, int y, int z, int alignment, const char *text);
int gr_text_new(int fontid, int x, int y, int alignment, const char *text);
// var is the variable's script pointer; len the bytes of a char array.
int gr_text_new_var2(int fontid, int x, int y, int z, int alignment, uint32_t var, int kind, int32_t len = 0);
int gr_text_new_var(int fontid, int x, int y, int alignment, uint32_t var, int kind, int32_t len = 0);
void gr_text_move(int id, int x, int y);
void gr_text_move2(int id, int x, int y, int z);
void gr_text_destroy(int id);
void gr_text_setcolor(int c);
void gr_text_setcolor2(int id, int c);
int gr_text_getcolor(void);
int gr_text_getcolor2(int id);

int gr_text_width(int fontid, const unsigned char *text);
int gr_text_widthn(int fontid, const unsigned char *text, int n);
int gr_text_height(int fontid, const unsigned char *text);
int gr_text_height_no_margin(int fontid, const unsigned char *text);
int gr_text_margintop(int fontid, const unsigned char *text);
// 1 drawn, -1 no or an empty string, 0 a bad font. No dest: the screen.
int gr_text_put(BITMAP *dest, REGION *clip, int fontid, int x, int y, const unsigned char *text);
// A new system graph holding the string, or none.
BITMAP *gr_text_bitmap(int fontid, const char *text, int alignment);

// The render object's callbacks.
int info_text(void *what, REGION *bbox, int *z, int *ready);
void draw_text(void *what, REGION *clip);
// The text to show (a static buffer for live variables), or none.
const char *get_text(TEXT_OBJECT *t);

// Removes the texts whose font has gone (after the frame's drawing).
void text_sweep(void);
// A process's variables stop being read when it dies.
void libtext_instance_destroy_hook(INSTANCE *i);
void libtext_module_finalize(void);
extern const DL_MODULE libtext_module;
