/*
 * Hands out the numbers of free bits in an array that grows as needed; graph codes are such
 * numbers plus 1000. The search starts from a hint just past the bit last taken, then goes round
 * to the beginning before the array grows. bits_take does no locking itself, so bitmap_next_code
 * holds the resources lock around it.
 */
#include "engine/grbase/grbase_internal.h"

#include <cstdlib>

#include <cstring>

uint32_t *map_code_bmp = nullptr;
int32_t map_code_allocated = 0;
int32_t map_code_last = 0;

static inline bool bit_set(const uint32_t *bmp, int32_t bit)
{
    return bmp[bit >> 5] & (uint32_t(1) << (bit & 31));
}

// Lowest clear bit of words [from, to), or -1.
static int32_t scan_words(const uint32_t *bmp, int32_t from, int32_t to)
{
    for (int32_t w = from; w < to; w++) {
        if (bmp[w] == 0xFFFFFFFFu) continue;
        // Full words were skipped, so the complement is nonzero, as __builtin_ctz requires. In
        // word 2, a value of 0x7 gives 64 + 3 = 67.
        return w * 32 + __builtin_ctz(~bmp[w]);
    }
    return -1;
}

int32_t bits_take(uint32_t **bmp, int32_t *allocated, int32_t *last, int32_t limit,
                  bool (*grow)(int32_t new_allocated))
{
    int32_t bit = -1;
    if (*bmp && *last < *allocated && !bit_set(*bmp, *last)) {
        bit = *last;
    } else if (*bmp) {
        int32_t words = *allocated / 32;
        int32_t start = *last < *allocated ? *last / 32 : 0;
        bit = scan_words(*bmp, start, words);
        if (bit < 0 && start > 0) bit = scan_words(*bmp, 0, start);
    }
    if (bit < 0) {
        // Grow by 256 bits; the new bit is the first of them.
        if (*allocated > limit - 256) return -1;
        int32_t grown = *allocated + 256;
        uint32_t *nb = (uint32_t *)realloc(*bmp, (size_t)grown / 8);
        if (!nb) return -1;
        // realloc leaves the added 32 bytes undefined, and they must read as free.
        memset(nb + *allocated / 32, 0, 256 / 8);
        *bmp = nb;
        // If grow fails, the larger block is kept but the size is not raised, so a later call can
        // try again.
        if (grow && !grow(grown)) return -1;
        bit = *allocated;
        *allocated = grown;
    }
    (*bmp)[bit >> 5] |= uint32_t(1) << (bit & 31);
    *last = bit + 1;
    return bit;
}

int32_t bitmap_next_code(void)
{
    gr_resources_lock();
    // The limit keeps bit + 1000 within int32_t.
    int32_t bit = bits_take(&map_code_bmp, &map_code_allocated, &map_code_last, INT32_MAX - 1000, nullptr);
    gr_resources_unlock();
    return bit < 0 ? -1 : bit + 1000;
}

void codes_reset(void)
{
    free(map_code_bmp);
    map_code_bmp = nullptr;
    map_code_allocated = 0;
    map_code_last = 0;
}
