// A model of the script-range allocator's live blocks for tests: every block
// it is given must be aligned, inside the range's usable part and apart
// from every other live block; it fills each block with its own byte and
// checks that byte again before the block goes.
#pragma once

#include "runtime/alloc.h"

#include <cstring>
#include <gtest/gtest.h>
#include <algorithm>
#include <map>

struct alloc_model {
    struct block {
        size_t size;
        uint8_t fill;
    };
    std::map<uintptr_t, block> live;
    // The highest end of any block taken in, as an offset in the range.
    size_t used_end = 0;

    // The last 32 MiB of the range are never handed out.
    static bool inside(const void *p, size_t size)
    {
        uintptr_t base = (uintptr_t)allocated_chunk, a = (uintptr_t)p;
        return p && a >= base && a - base + size <= reseved_address_space - (size_t(32) << 20);
    }

    // Takes in a new block and fills it (unless `fill` is false: the caller
    // checks or writes it first).
    ::testing::AssertionResult add(void *p, size_t size, uint8_t byte, bool fill = true)
    {
        if (!p) return ::testing::AssertionFailure() << "no block of " << size;
        if ((uintptr_t)p % 16) return ::testing::AssertionFailure() << "block of " << size << " not 16-aligned";
        if (!inside(p, size)) return ::testing::AssertionFailure() << "block of " << size << " outside the range";
        uintptr_t a = (uintptr_t)p;
        auto next = live.lower_bound(a);
        if (next != live.end() && next->first < a + (size ? size : 1))
            return ::testing::AssertionFailure() << "block of " << size << " overlaps a live one";
        if (next != live.begin()) {
            auto prev = std::prev(next);
            if (prev->first + (prev->second.size ? prev->second.size : 1) > a)
                return ::testing::AssertionFailure() << "block of " << size << " overlaps a live one";
        }
        live[a] = {size, byte};
        used_end = std::max(used_end, (size_t)(a - (uintptr_t)allocated_chunk) + size);
        if (fill) memset(p, byte, size);
        return ::testing::AssertionSuccess();
    }

    // The first of n bytes at p that is not `byte`; n when there is none.
    static size_t first_not(const void *p, size_t n, uint8_t byte)
    {
        const uint8_t *b = (const uint8_t *)p;
        size_t k = 0;
        uint64_t word = 0x0101010101010101ull * byte;
        for (; k + 8 <= n; k += 8) {
            uint64_t w;
            memcpy(&w, b + k, 8);
            if (w != word) break;
        }
        while (k < n && b[k] == byte)
            k++;
        return k;
    }

    // The block still holds its byte throughout.
    ::testing::AssertionResult intact(const void *p) const
    {
        auto it = live.find((uintptr_t)p);
        if (it == live.end()) return ::testing::AssertionFailure() << "not a live block of the model";
        size_t k = first_not(p, it->second.size, it->second.fill);
        if (k < it->second.size)
            return ::testing::AssertionFailure() << "byte " << k << " of " << it->second.size << " changed";
        return ::testing::AssertionSuccess();
    }

    void forget(const void *p) { live.erase((uintptr_t)p); }
};
