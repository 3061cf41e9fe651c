/*
 * Writes a text and its line end piece by piece, counting each full piece as work so a long write
 * can be stopped.
 */
#include "runtime/text_out.h"

#include <cstring>

#include "runtime/work_bytes.h"

bool text_put_line(FILE *out, const char *text)
{
    if (!out) return true;
    for (;;) {
        // Looks no further than one piece ahead; a null text gives just the line end.
        size_t k = text ? strnlen(text, WORK_PIECE) : 0;
        if (k) fwrite(text, 1, k, out);
        if (k < WORK_PIECE) break;
        text += k;
        if (work_done(work_io_units(k))) return false;
    }
    fputc('\n', out);
    return true;
}
