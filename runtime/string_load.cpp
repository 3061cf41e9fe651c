// The program's static strings, read from the program file.
#include <cstdlib>

#include "runtime/files.h"
#include "runtime/string_table.h"

#include <climits>

// A short read counts as a failure, and a zero length succeeds without touching the file. Values
// above INT32_MAX are refused since the casts below would turn them negative.
static bool read_at(FILE_HANDLE *fp, uint32_t pos, void *buf, uint32_t len)
{
    if (pos > INT32_MAX || len > INT32_MAX) return false;
    if (!len) return true;
    if (file_seek(fp, (int32_t)pos, 0) < 0) return false;
    return file_read(fp, buf, (int)len) == (int)len;
}

int string_load(FILE_HANDLE *fp, uint32_t offsets, uint32_t text, uint32_t n, uint32_t size)
{
    if (!fp || n > (uint32_t)(INT32_MAX / 4)) return 0;
    // The extra byte keeps both requests above zero, so null can only mean no memory.
    uint8_t *table = (uint8_t *)malloc((size_t)n * 4 + 1);
    char *block = (char *)malloc((size_t)size + 1);
    int ok = table && block && read_at(fp, offsets, table, n * 4) && read_at(fp, text, block, size) &&
             string_load_static(table, n, block, size);
    free(table);
    free(block);
    return ok;
}
