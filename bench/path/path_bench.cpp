// Path-finding benchmark: milliseconds of PATH_FIND through a 600 x 600 maze
// of concentric ring walls, each with one gap, the gaps on alternate sides,
// from the left edge to the centre, with eight and with four neighbours.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/grbase/grbase.h"
#include "modules/path/path.h"
#include "runtime/alloc.h"

namespace
{

// Builds one 8-bit map, looks the search function up by name in the module's export table and
// calls it directly, timing five searches for each flag value and printing the fastest. All the
// searches share the map, and the allocator and graphics library are initialised before it is
// made.
constexpr int SIDE = 600, CENTRE = 300, RING = 8, GAP = 3;

BITMAP *maze(void)
{
    BITMAP *m = bitmap_new_syslib(SIDE, SIDE, 8);
    if (!m) return nullptr;
    for (int y = 0; y < SIDE; y++)
        for (int x = 0; x < SIDE; x++) {
            double dx = x - CENTRE, dy = y - CENTRE, d = std::sqrt(dx * dx + dy * dy);
            int ring = (int)std::lround(d / RING);
            // A wall is the band less than 1 pixel either side of radius ring * 8, so a diagonal
            // step of about 1.41 cannot jump its width of 2. The last ring is 36, at radius 288,
            // since 37 gives 296, which is not below 292.
            bool wall = ring >= 1 && ring * RING < CENTRE - RING && std::fabs(d - ring * RING) < 1.0;
            bool gap = std::abs(y - CENTRE) <= GAP && ((ring % 2) ? dx > 0 : dx < 0);
            m->data[(size_t)y * m->pitch + x] = wall && !gap ? 1 : 0;
        }
    return m;
}

int32_t find(const BITMAP *m, int flags)
{
    for (const FUNCTION_EXPORT *r = mod_path_module.functions_exports; r->name; r++)
        if (!strcmp(r->name, "PATH_FIND")) {
            // The start (8, 300) lies 292 from the centre, just outside ring 36, whose even number
            // puts its gap on this same left side.
            int32_t args[8] = {0, m->code, 8, CENTRE, CENTRE, CENTRE, flags, 0};
            return r->func(nullptr, args);
        }
    return -1;
}

} // namespace

int main()
{
    if (qnl_malloc_initialize() != 1) return 1;
    libgrbase_module_initialize();
    BITMAP *m = maze();
    if (!m) return 1;
    printf("PATH_FIND, %dx%d maze of %d-pixel rings, edge to centre\n", SIDE, SIDE, RING);
    for (int flags : {0, 1}) {
        const int runs = 5;
        double best = 1e30;
        int32_t found = 0;
        for (int i = 0; i < runs; i++) {
            auto t0 = std::chrono::steady_clock::now();
            found = find(m, flags);
            double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            if (ms < best) best = ms;
        }
        printf("%-18s found %d  best of %d: %8.2f ms\n", flags ? "four neighbours" : "eight neighbours",
               found, runs, best);
    }
    mod_path_module.module_finalize();
    libgrbase_reset();
    qnl_malloc_cleanup();
    return 0;
}
