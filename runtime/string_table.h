// Runtime string table: every string value of the language is a signed
// 32-bit id into this table (text, use count, taken bit).
//
// Use counts: a string on the evaluation stack or in a variable holds one
// use. A system function gets each string argument holding one use and
// discards it when done; a string it returns is made here (count 0) and
// given one use with string_use before it returns. A dynamic string is freed
// when string_discard takes its count from 1 to 0; one whose count stays 0
// is collected by string_dump.
//
// Static strings: the compiled program's literals, never freed. The loader
// registers them once, right after quenlo_internal_string_init, with
// string_load (from the program file) or string_load_static (from memory);
// the program's string i then is id i.
//
// Ids that are not in use, or out of range, read as the empty text and are
// otherwise ignored by every call. Running out of memory ends the process
// ("ERROR: Runtime error - string_alloc: out of memory").
#pragma once

#include <cstddef>
#include <cstdint>

struct FILE_HANDLE;

extern char **string_ptr;    // text of each id, null for a free id
extern uint32_t *string_uct; // use count of each id
extern uint32_t *string_bmp; // one taken bit per id, 32 per word
extern int string_allocated; // capacity in ids, a multiple of 32
extern int string_reserved;  // ids below it are static
extern int string_last_id;   // id tried first by string_getid
extern char *string_mem;     // the program's static text block

// Starts an empty table of 1056 ids. An earlier table is freed; its texts
// are left to the allocator range they came from.
void quenlo_internal_string_init(void);
// Frees the table itself (the texts go with the allocator's range).
void string_table_release(void);
// Grows the table by (n + 32) rounded down to a multiple of 32 ids.
void string_alloc(int n);

// Registers the program's n static strings: offsets holds n little-endian
// 32-bit offsets into the text block of size bytes. The table keeps a copy of
// the block (string_mem) with a NUL after it: an offset at or past size gives
// the empty text, and a text without NUL ends at the block's end. Static
// string i gets id string_last_id + i. 1 on success; 0 when n is too large
// or the copy cannot be allocated (nothing is registered then).
int string_load_static(const uint8_t *offsets, uint32_t n, const char *text, uint32_t size);
// The same, reading the offset table at position offsets and the text block
// at position text of the file. 0 also on a short read.
int string_load(FILE_HANDLE *fp, uint32_t offsets, uint32_t text, uint32_t n, uint32_t size);

// A free id, marked taken (no text yet).
int string_getid(void);
// True when id is in range and taken.
bool string_valid(int id);

// Every call below that makes a string returns a new id with use count 0.
int string_new(const char *text);
int string_newa(const char *buf, unsigned n); // first n bytes, stops at a NUL
// A string of len bytes for the caller to fill at string_ptr[id] (the NUL
// after them is set).
int string_new_room(size_t len);

// A string built a piece at a time, in a block of the script range that
// becomes the string itself. A full block is followed by one twice as large
// (a quarter larger when that finds no room), the bytes moved in counted
// pieces.
struct STRING_BUILD {
    char *p;
    size_t len, cap;
    bool full; // it could not grow: past INT_MAX bytes or no room in the range
};
// Appends n bytes at s, the copy counted. False when the call must stop, or
// when the text cannot grow (full is set then).
bool string_build_append(STRING_BUILD *b, const char *s, size_t n);
// The text as a new string (use count 0), its block shrunk to fit; the
// builder is empty afterwards.
int string_build_string(STRING_BUILD *b);
void string_build_free(STRING_BUILD *b);

const char *string_get(int id);
void string_use(int id);
void string_discard(int id);
// Appends text to a dynamic string in place and returns the same id; for a
// static or unused id, a new string holding both texts.
int string_concat(int id, const char *text);
int string_add(int a, int b);
int string_comp(int a, int b);
int string_casecmp(int a, int b);                // through c_upper
int string_char(int id, int pos);                // signed byte, 0 outside
int string_substr(int id, int start, int count); // negatives count from the end
int string_find(int haystack, int needle, int start);
int string_ucase(int id);
int string_lcase(int id);
int string_strip(int id);
int string_pad(int id, int width, int right);
int string_itoa(int32_t v);
int string_uitoa(uint32_t v);
int string_ptoa(uint32_t v); // 8 upper-case hexadecimal digits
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
