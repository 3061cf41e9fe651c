/*
 * Splits long byte operations into pieces of at most WORK_PIECE bytes and counts each piece after
 * it is done, so a stop falls between whole pieces. The loops take their next length from piece().
 * work_strdup chains the measuring and moving helpers and owns its block until it returns it.
 */
#include "runtime/work_bytes.h"

#include <cstdint>
#include <cstring>

#include "runtime/work.h"

namespace
{

size_t piece(size_t left)
{
    return left < WORK_PIECE ? left : WORK_PIECE;
}

} // namespace

bool work_bytes(size_t n)
{
    // Strictly greater, so the last piece is left for the return: 65537 bytes count 1025 units,
    // then 1.
    for (; n > WORK_PIECE; n -= WORK_PIECE)
        if (work_done(work_piece_units(WORK_PIECE))) return false;
    return !work_done(work_piece_units(n));
}

bool work_strnlen_pieces(const char *s, size_t max, size_t *len)
{
    for (;;) {
        size_t k = strnlen(s + *len, piece(max - *len));
        *len += k;
        if (work_done(work_piece_units(k))) return false;
        // A piece shorter than WORK_PIECE met the terminator or max.
        if (k < WORK_PIECE || *len == max) return true;
    }
}

char *work_strdup(const char *s, void *(*alloc)(size_t), void (*release)(void *))
{
    size_t n;
    if (!work_strlen(s, &n)) return nullptr;
    char *copy = (char *)alloc(n + 1);
    if (!copy) return nullptr;
    if (!work_memmove(copy, s, n)) {
        // The stop may come after all n bytes are copied; the block goes back even then.
        release(copy);
        return nullptr;
    }
    copy[n] = 0;
    return copy;
}

bool work_memset(void *dst, int value, size_t n)
{
    uint8_t *d = (uint8_t *)dst;
    for (size_t done = 0; done < n;) {
        size_t k = piece(n - done);
        memset(d + done, value, k);
        done += k;
        if (work_done(work_piece_units(k))) return false;
    }
    return true;
}

bool work_memmove_pieces(void *dst, const void *src, size_t n)
{
    uint8_t *d = (uint8_t *)dst;
    const uint8_t *s = (const uint8_t *)src;
    // Forward when the destination is below the source, backward otherwise:
    // no piece writes over source bytes a later piece still reads.
    bool forward = d <= s;
    for (size_t done = 0; done < n;) {
        size_t k = piece(n - done);
        // Backward, 100000 bytes move 65536 at offset 34464 first, then 34464 at offset 0.
        size_t at = forward ? done : n - done - k;
        memmove(d + at, s + at, k);
        done += k;
        if (work_done(work_piece_units(k))) return false;
    }
    return true;
}

bool work_memcmp(const void *a, const void *b, size_t n, int *result)
{
    const uint8_t *pa = (const uint8_t *)a, *pb = (const uint8_t *)b;
    *result = 0;
    for (size_t done = 0; done < n;) {
        size_t k = piece(n - done);
        int c = memcmp(pa + done, pb + done, k);
        if (c) {
            *result = c;
            // The first difference settles the answer, so this piece goes uncounted.
            return true;
        }
        done += k;
        if (work_done(work_piece_units(k))) return false;
    }
    return true;
}
