// Fills, copies and compares of many bytes that count their work: 64 KiB at
// a time, a unit per 64 bytes. False when the call must stop
// (part of the bytes may be done then).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/work.h"

constexpr size_t WORK_PIECE = size_t(1) << 16;

// The units of a piece of n bytes.
constexpr int32_t work_piece_units(size_t n)
{
    return (int32_t)(n / 64) + 1;
}

bool work_memset(void *dst, int value, size_t n);
bool work_memmove_pieces(void *dst, const void *src, size_t n);
// Overlapping areas give the moved bytes, as memmove.
inline bool work_memmove(void *dst, const void *src, size_t n)
{
    // One piece (most strings) without the loop; 0 bytes count nothing.
    if (__builtin_expect(n - 1 >= WORK_PIECE, 0)) return work_memmove_pieces(dst, src, n);
    memmove(dst, src, n);
    return !work_done(work_piece_units(n));
}
// memcmp's answer in *result.
bool work_memcmp(const void *a, const void *b, size_t n, int *result);
// Counts the units of n bytes already worked through (a scan).
bool work_bytes(size_t n);
// strlen in pieces; work_strnlen stops after max bytes, as strnlen.
// The long case: the first piece of s, known unterminated, is counted.
bool work_strnlen_pieces(const char *s, size_t max, size_t *len);
inline bool work_strnlen(const char *s, size_t max, size_t *len)
{
    size_t k = strnlen(s, max < WORK_PIECE ? max : WORK_PIECE);
    *len = k;
    if (work_done(work_piece_units(k))) return false;
    return __builtin_expect(k < WORK_PIECE || k == max, 1) || work_strnlen_pieces(s, max, len);
}
inline bool work_strlen(const char *s, size_t *len)
{
    return work_strnlen(s, SIZE_MAX, len);
}
// A copy of s, measured and copied in counted pieces, in a block from alloc
// (given back with release on a stop); null when alloc fails or the call
// must stop.
char *work_strdup(const char *s, void *(*alloc)(size_t), void (*release)(void *));

// Walks the bytes of s up to its terminator (at most max of them) a piece
// at a time: each(c) for every byte, a unit counted per 64 bytes of a
// piece. False when the call must stop (the walk is then unfinished), also
// when each gives false.
template <class F> bool work_walk(const unsigned char *s, size_t max, F each)
{
    while (max) {
        size_t k = max < WORK_PIECE ? max : WORK_PIECE, i = 0;
        for (; i < k && s[i]; i++)
            if (!each(s[i])) return false;
        if (work_done((int32_t)(i / 64) + 1)) return false;
        if (i < k) return true;
        s += k;
        max -= k;
    }
    return true;
}
