// Shared by the string table's own files.
#pragma once

#include <cstddef>

// Ends the process: the string table ran out of memory.
[[noreturn]] void string_out_of_memory(void);
// A block for len characters and a NUL, from the runtime allocator.
char *string_block(size_t len);
// A new id owning text (a string_block), use count 0.
int string_adopt(char *text);
