// Helpers shared by the file readers and writers of mod_map.
#pragma once

#include <cstdint>
#include <cstring>

#include "modules/map/map.h"
#include "runtime/bgload.h"
#include "runtime/files.h"
#include "runtime/work.h"
#include "runtime/work_bytes.h"

// Largest width or height a reader accepts.
constexpr uint32_t MAP_MAX_SIDE = 65535;

inline uint16_t get_le16(const uint8_t *p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}
inline uint32_t get_le32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
inline void put_le16(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v, p[1] = (uint8_t)(v >> 8);
}
inline void put_le32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v, p[1] = (uint8_t)(v >> 8), p[2] = (uint8_t)(v >> 16), p[3] = (uint8_t)(v >> 24);
}

// A graph name into a 32-byte field, NUL-padded (no terminator when it
// fills the field).
inline void map_put_name(uint8_t *field, const char *name)
{
    size_t n = strnlen(name, 32);
    memcpy(field, name, n);
    memset(field + n, 0, 32 - n);
}

// The 8-byte header of the engine's own files: 3 bytes of magic, 1A 0D 0A
// 00, a version byte.
constexpr int MAP_HEADER_SIZE = 8;
// Index of the magic among count that the first 7 bytes carry, or -1.
int map_header_match(const uint8_t *header, const char *const *magics, int count);
void map_header_make(uint8_t *header, const char *magic, uint8_t version);

// Depths of FPG and MAP files, in the order of their magics (1, 8, 16 and
// 32 bits: "f01" "fpg" "f16" "f32", "m01" "map" "m16" "m32").
constexpr int MAP_FILE_KINDS = 4;
extern const int map_file_depths[MAP_FILE_KINDS];
// The index of a depth in map_file_depths, or -1 for a depth neither file
// holds.
int map_file_kind(int depth);

// Bytes from the current position to the end of a file whose size
// (file_size: uncompressed when gzip) is given.
int64_t map_remaining(FILE_HANDLE *fp, int64_t size);

// Reads and drops n bytes; false when the file ends first.
bool map_skip(FILE_HANDLE *fp, int n);
// Writes all of len bytes, else false.
bool map_write(FILE_HANDLE *fp, const void *data, int len);
// Ends a whole-file write (file_create): with all of it written, puts the
// file in place of its target (false when that fails); else removes it and
// leaves the target as it was (false).
bool map_close_written(FILE_HANDLE *fp, bool written);

// Control points and rows as FPG and MAP files store them: points as x and
// y 16-bit values, FFFF FFFF an undefined point; rows top first without
// padding, 16- and 32-bit rows as little-endian values.
//
// Bytes of one stored pixel value of a depth (1 for the byte rows).
uint32_t map_value_bytes(int depth);
// Reads count points into the graph: false on a short read or no memory.
bool map_read_points(FILE_HANDLE *fp, BITMAP *map, uint32_t count);
// Reads every row. A row that comes back short keeps what was read and the
// rest is zeroed; one of which nothing could be read fails, and with
// whole_bytes so does a short 1- or 8-bit row.
bool map_read_rows(FILE_HANDLE *fp, BITMAP *map, bool whole_bytes);
bool map_write_points(FILE_HANDLE *fp, const BITMAP *map);
bool map_write_rows(FILE_HANDLE *fp, const BITMAP *map);

// Writes a palette block: 768 bytes of colours shifted right by 2, then 576
// zero bytes.
bool map_write_pal_block(FILE_HANDLE *fp, const uint8_t *rgb);

// Makes a copy of pal the system palette when there is a screen format
// without one (the first palette read becomes the system palette).
void map_pal_first_system(PALETTE *pal);

// Gives the graph a new system code and files it in the system library:
// the code, or 0 (the graph destroyed) when that fails.
int32_t map_file_in_syslib(BITMAP *map);

// Depth of a graph made from a true-colour image: 16 on a 15- or 16-bit
// screen, else 32.
int map_truecolor_depth(void);
// Pixel values of a true-colour image's 8-bit channels.
inline uint32_t map_pixel32(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    return a << 24 | r << 16 | g << 8 | b;
}
// Packed in the 16-bit layout in use (5-5-5 on a 15-bit screen); 0 for a
// transparent pixel, and black is 1.
uint16_t map_pixel16(uint32_t r, uint32_t g, uint32_t b, uint32_t a);

// Work of reading or writing a graph file (a background loader's thread has
// no budget: there it never stops); true when the game is being closed.
inline bool map_file_work(int32_t units)
{
    return work_done(units);
}
