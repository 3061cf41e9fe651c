// Runtime string table: every string value of the language is a signed
// 32-bit id into this table (text, use count, taken bit).
//
// Use counts: a string on the evaluation stack or in a variable holds one
// use. A system function gets each string argument holding one use and
// discards it when done; a string it returns is made here (count 0) and
// given one use with string_use before it returns.
//
// Static strings: the compiled program's literals take ids 0 .. n-1 and are
// never freed. The loader registers them once, right after
// quenlo_internal_string_init, with string_load_static.
#pragma once

#include <cstdint>

extern char **string_ptr;      // text of each id, null for a free id
extern uint32_t *string_uct;   // use count of each id
extern uint32_t *string_bmp;   // one taken bit per id, 32 per word
extern int string_allocated;   // capacity in ids, a multiple of 32
extern int string_reserved;    // ids below it are static
extern int string_last_id;     // id tried first by string_getid
extern char *string_mem;       // the program's static text block

// Starts an empty table of 1056 ids. Frees a previous table first.
void quenlo_internal_string_init(void);
// Grows the table by (n + 32) rounded down to a multiple of 32 ids.
void string_alloc(int n);

// Registers the program's n static strings. offsets holds n little-endian
// 32-bit offsets into the text block text of size bytes (both as read from
// the program file). The table takes a copy of the block (string_mem); an
// offset at or past size gives an empty text, and a text that runs to the end
// of the block ends there. Static string i gets id string_last_id + i (so id i
// after quenlo_internal_string_init). Returns 1, or 0 when n or size is
// negative or the copy cannot be allocated (nothing is registered then).
int string_load_static(const uint8_t *offsets, int n, const char *text, int size);

// A free id, marked taken (no text yet).
int string_getid(void);

// True when id is in range and taken.
bool string_valid(int id);

// Every call below that makes a string returns a new id with use count 0.
// Ids not in use (or out of range) read as the empty text and are otherwise
// ignored.
int string_new(const char *text);
int string_newa(const char *buf, unsigned n); // first n bytes, stops at a NUL
const char *string_get(int id);
void string_use(int id);
void string_discard(int id);
int string_concat(int id, const char *text); // appends in place (dynamic ids only)
int string_add(int a, int b);
int string_comp(int a, int b);
int string_casecmp(int a, int b);
int string_char(int id, int pos);
int string_substr(int id, int start, int count);
int string_find(int haystack, int needle, int start);
int string_ucase(int id);
int string_lcase(int id);
int string_strip(int id);
int string_pad(int id, int width, int right);
int string_itoa(int32_t v);
int string_uitoa(uint32_t v);
int string_ptoa(uint32_t v);
int string_ftoa(float v);
int string_format(int decimals, char dec, char sep, double x);

// Lists the strings in use through print (standard output when null) and
// frees dynamic strings whose count is 0.
typedef int (*string_print_fn)(const char *fmt, ...);
void string_dump(string_print_fn print);

// Number texts into the caller's buffer (at least 12 bytes); return buf.
char *_string_ntoa(char *buf, int32_t v);
char *_string_utoa(char *buf, uint32_t v);
char *_string_ptoa(char *buf, uint32_t v);
