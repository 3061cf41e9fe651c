// Helpers shared by the input libraries.
#pragma once

#include <cstdint>

#include "engine/input/input.h"
#include "runtime/sysprocs.h"

// The int32 script global of a fixup row, or scratch when the program lacks
// it (or declares it smaller or unaligned).
inline int32_t &input_global(const VAR_FIXUP &f, int32_t &scratch)
{
    if (fixup_resolved(f) && f.size >= 4 && (uintptr_t)f.data % 4 == 0) return *(int32_t *)f.data;
    return scratch;
}

// Fills sdl_equiv and key_table (dropping the chains' earlier entries).
void key_tables_build(void);
// Frees the chains' allocated entries and empties every chain.
void key_tables_free(void);
