// Shared by the fuzz targets: what they start on their first input (a quiet
// log, the allocator, a mounted content directory, for the graphic formats
// the graphics library), the input written as a file, and graphs compared.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/grbase/grbase.h"
#include "platform/log.h"
#include "runtime/alloc.h"
#include "tests/support/content_dir.h"
#include "tests/support/graphs.h"

inline void fuzz_quiet_log(int, const char *, ...) {}

// The run's content directory; none before fuzz_start.
inline qnl_content_dir *fuzz_dir = nullptr;

// Starts the log, the allocator and the content directory on the first
// call: true then, false on every later call.
inline bool fuzz_start(void)
{
    if (fuzz_dir) return false;
    log_cb = fuzz_quiet_log;
    if (!qnl_malloc_initialize()) abort();
    fuzz_dir = new qnl_content_dir;
    fuzz_dir->mount();
    return true;
}

// fuzz_start and the graphics library, on a screen format of depth bits
// (none for 0).
inline void fuzz_start_graphics(int depth)
{
    if (!fuzz_start()) return;
    libgrbase_module_initialize();
    if (depth) sys_pixel_format = bitmap_create_format(depth);
}

// Writes size bytes of data as name in the content directory.
inline void fuzz_write(const char *name, const uint8_t *data, size_t size)
{
    FILE *out = fopen(fuzz_dir->file(name).c_str(), "wb");
    if (!out) abort();
    fwrite(data, 1, size, out);
    fclose(out);
}

// True when both graphs are missing, or both have the same pixels, name and
// control points.
inline bool fuzz_same_graph(const BITMAP *a, const BITMAP *b)
{
    if (!a || !b) return a == b;
    if (a->ncpoints != b->ncpoints || strcmp(a->name, b->name)) return false;
    if (a->ncpoints && memcmp(a->cpoints, b->cpoints, a->ncpoints * sizeof(CPOINT))) return false;
    return qnl_same_pixels(a, b);
}
