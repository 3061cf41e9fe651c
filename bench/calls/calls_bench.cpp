// Long calls. Without arguments: milliseconds of BLUR (each mode), FILTER,
// GRAYSCALE and RGBSCALE of a 320 x 240 graph of 16 and 32 bits, QUICKSORT,
// SORT and KSORT of 10^5 and 10^6 records (sort_rows.cpp), each beside a
// plain C anchor of like work (a 3 x 3 box blur, std::sort), best of the
// rounds, and their ratio. With "held": the long cases (effects
// over a 4096 x 4096 graph, QUICKSORT of 2 * 10^7 records, a string doubling
// to 1 GiB, MEM_SET of 1 GiB, a graph of 1 GiB made, cleared, blitted
// onto, copied, drawn into, saved and loaded): the whole time and the
// longest stretch of work between two looks at the clock (the whole time
// when the call never looks).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/grbase/grbase.h"
#include "modules/effects/effects.h"
#include "modules/effects/effects_internal.h"
#include "modules/map/map.h"
#include "modules/map/map_rows.h"
#include "modules/sort/sort_internal.h"
#include "platform/hostfs.h"
#include "runtime/alloc.h"
#include "runtime/chartables.h"
#include "runtime/fixed.h"
#include "runtime/host_services.h"
#include "runtime/string_table.h"

extern const DL_MODULE mod_draw_module;
extern const DL_MODULE mod_mem_module;
void effects_rows(int rounds);
void sort_rows(int rounds);

namespace
{

using clock_type = std::chrono::steady_clock;

double since(clock_type::time_point t0)
{
    return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

int32_t call(const DL_MODULE &m, const char *name, std::vector<int32_t> args)
{
    // The export table ends at a null name. args is taken by value, which gives the called
    // function a writable array of its own. An unknown name calls nothing and returns -1, so names
    // must match the table exactly.
    for (const FUNCTION_EXPORT *r = m.functions_exports; r->name; r++)
        if (!strcmp(r->name, name)) return r->func(nullptr, args.data());
    return -1;
}

void paint(BITMAP *map, uint32_t seed)
{
    // The same seed gives the same pixels each time. Rows are written as 32-bit pixels, so the
    // graph must have that depth.
    std::mt19937 r(seed);
    for (uint32_t y = 0; y < map->height; y++) {
        uint32_t *row = (uint32_t *)(map->data + (size_t)y * map->pitch);
        for (uint32_t x = 0; x < map->width; x++)
            row[x] = r() | 0xFF000000u;
    }
}

void normal_paths(int rounds)
{
    printf("%-34s %10s %10s %8s\n", "case (ms, best of rounds)", "call", "anchor", "ratio");
    effects_rows(rounds);
    sort_rows(rounds);
}

// The longest stretch between two looks at the clock.
clock_type::time_point last_look;
// Shared by timed_pause(), which raises it, and held(), which clears it before each case and
// prints it after.
double longest = 0;
bool timed_pause(void)
{
    // Each look closes the stretch begun at the previous one and starts the next from the same
    // instant, so no time falls between two stretches.
    auto now = clock_type::now();
    double ms = std::chrono::duration<double, std::milli>(now - last_look).count();
    if (ms > longest) longest = ms;
    last_look = now;
    return false;
}

// With a third argument, only the cases whose names hold it are timed.
const char *only = nullptr;

template <class F> void held(const char *name, F f)
{
    if (only && !strstr(name, only)) return;
    longest = 0;
    // The hook is in place only while a case runs, so that painting and other preparation between
    // cases is not measured.
    host_services.work_pause = timed_pause;
    auto t0 = clock_type::now();
    last_look = t0;
    f();
    // Closes the stretch from the last look to the end of the call. With looks at 10 and 25 ms in
    // a call of 60 ms, the stretches are 10, 15 and 35, and 35 is printed. A call that never looks
    // has its whole time as its one stretch.
    timed_pause();
    double whole = since(t0);
    host_services.work_pause = nullptr;
    printf("%-40s %12.1f %12.3f\n", name, whole, longest);
    fflush(stdout);
}

void long_cases(void)
{
    printf("%-40s %12s %12s\n", "case", "whole ms", "held ms");
    constexpr int SIDE = 4096;
    BITMAP *map = bitmap_new_syslib(SIDE, SIDE, 32);
    // The first nine entries add up to 16, the value of the tenth.
    static const int32_t kernel[10] = {1, 2, 1, 2, 4, 2, 1, 2, 1, 16};
    for (int mode = 0; mode < 4; mode++) {
        // Painted again before each mode, so that every mode starts from the same noise and not
        // from the result of the one before.
        paint(map, 3);
        std::string name = "BLUR " + std::to_string(mode) + ", 4096x4096x32";
        held(name.c_str(), [&] { effects_blur(0, map->code, (uint8_t)mode); });
    }
    paint(map, 3);
    held("GRAYSCALE, 4096x4096x32", [&] { call(mod_effects_module, "GRAYSCALE", {0, map->code, 0}); });
    paint(map, 3);
    float f[3] = {0.5f, 1.5f, 1.0f};
    int32_t w[3];
    // Arguments travel as 32-bit integers, so the floats' bits are copied unchanged: 0.5f becomes
    // 0x3F000000, where a cast would give 0.
    memcpy(w, f, sizeof w);
    held("RGBSCALE, 4096x4096x32", [&] { call(mod_effects_module, "RGBSCALE", {0, map->code, w[0], w[1], w[2]}); });
    paint(map, 3);
    held("FILTER, 4096x4096x32", [&] { effects_filter(0, map->code, kernel); });
    grlib_unload_map(0, map->code);

    int32_t big = 0;
    // 16384 x 16384 pixels of 4 bytes are exactly 2^30 bytes.
    held("MAP_NEW 16384x16384x32 (1 GiB)", [&] { big = modmap_new_map(16384, 16384, 32); });
    held("MAP_CLEAR of it", [&] { modmap_map_clear(0, big, 0x11223344); });
    BITMAP *sprite = bitmap_new_syslib(256, 256, 32);
    paint(sprite, 5);
    // 6400 % makes the 256-pixel sprite 16384 wide, the full side of the graph, and 8192, 8192 is
    // the graph's middle.
    held("MAP_XPUT of 256x256 at 6400 % onto it", [&] { modmap_map_xput(0, big, sprite->code, 8192, 8192, 0, 6400, 0); });
    grlib_unload_map(0, sprite->code);
    int32_t copy = 0;
    held("MAP_CLONE of it", [&] { copy = modmap_map_clone(0, big); });
    grlib_unload_map(0, copy);
    int32_t fpg = grlib_new();
    held("FPG_ADD of it", [&] { modmap_fpg_add(fpg, 1, 0, big); });
    grlib_destroy(fpg);
    // Target and colour are set outside held(), so the cases below time only the drawing.
    call(mod_draw_module, "DRAWING_MAP", {0, big});
    call(mod_draw_module, "DRAWING_COLOR", {(int32_t)0xFF8040C0u});
    held("DRAW_BOX over it", [&] { call(mod_draw_module, "DRAW_BOX", {0, 0, 16383, 16383}); });
    // The radius is more than the 8192 from the centre to each side, so the circle runs over all
    // four edges, yet falls short of the corners, about 11585 away.
    held("DRAW_FCIRCLE over it", [&] { call(mod_draw_module, "DRAW_FCIRCLE", {8192, 8192, 9000}); });
    call(mod_draw_module, "DRAWING_ALPHA", {128});
    held("DRAW_BOX over it, alpha 128", [&] { call(mod_draw_module, "DRAW_BOX", {0, 0, 16383, 16383}); });
    call(mod_draw_module, "DRAWING_ALPHA", {255});
    // The two middle points lie near the limits of a 32-bit integer, so nearly all of the curve's
    // span is far outside the graph.
    held("DRAW_CURVE, far points, over it", [&] {
        call(mod_draw_module, "DRAW_CURVE", {0, 0, 2000000000, 0, -2000000000, 16000, 10, 16000, 15});
    });
    // The outline passes the graph by entirely: even the corners are only about 11585 from the
    // centre, against a radius of 1048576.
    held("DRAW_CIRCLE, radius 2^20, over it", [&] { call(mod_draw_module, "DRAW_CIRCLE", {8192, 8192, 1 << 20}); });
    // The drawing module was pointed at big, so it is shut down while that graph is still loaded.
    mod_draw_module.module_finalize();
    // Saved into the system's temporary directory.
    init_filesystem("/tmp/calls_bench.dcb", nullptr, nullptr, false);
    // The file written here is the input of MAP_LOAD below, so it is removed only after that case.
    held("MAP_SAVE of it", [&] { gr_save_map(bitmap_get(0, big), "calls_bench.map"); });
    held("MAP_LOAD of it", [&] { bitmap_destroy(gr_read_map("calls_bench.map")); });
    remove("/tmp/calls_bench.map");
    BITMAP *part = bitmap_new_syslib(4096, 4096, 32);
    paint(part, 6);
    held("PNG_SAVE of 4096x4096x32", [&] { gr_save_png(part, "calls_bench.png"); });
    held("PNG_LOAD of 4096x4096x32", [&] { bitmap_destroy(gr_read_png("calls_bench.png")); });
    remove("/tmp/calls_bench.png");
    cleanup_filesystem();
    grlib_unload_map(0, part->code);
    held("unloading it", [&] { grlib_unload_map(0, big); });

    constexpr int N = 20000000;
    int32_t *keys = (int32_t *)qnl_malloc(sizeof(int32_t) * N);
    std::mt19937 r(4);
    for (int i = 0; i < N; i++)
        keys[i] = (int32_t)r();
    held("QUICKSORT, 2*10^7 records of 4 bytes", [&] { sort_quicksort({qnl_ptr_to_sp(keys)}, 4, N, 0, 4, 0); });
    // Filled again because the keys were just sorted, and SORT should be timed on random input
    // too.
    for (int i = 0; i < N; i++)
        keys[i] = (int32_t)r();
    held("SORT, 2*10^7 ints", [&] { sort_elements(qnl_ptr_to_sp(keys), N, 4, {0, TYPE_INT}); });
    qnl_free(keys);

    held("string doubling to 1 GiB", [] {
        // Two characters doubled 29 times are 2 * 2^29 = 2^30. The new string is claimed before
        // the old one is let go, so the last step involves 512 MiB and 1 GiB at once.
        int s = string_new("ab");
        string_use(s);
        for (int i = 0; i < 29; i++) {
            int d = string_add(s, s);
            string_use(d);
            string_discard(s);
            s = d;
        }
        string_discard(s);
    });

    constexpr int32_t GIB = 1 << 30;
    void *block = qnl_malloc((size_t)GIB);
    int32_t sp = (int32_t)qnl_ptr_to_sp(block);
    held("MEM_SET of 1 GiB", [&] { call(mod_mem_module, "MEM_SET", {sp, 0x5A, GIB}); });
    // Source and destination are the two halves of the one block, so they meet but do not overlap.
    held("MEM_COPY of 512 MiB", [&] { call(mod_mem_module, "MEM_COPY", {sp, sp + GIB / 2, GIB / 2}); });
    qnl_free(block);
}

} // namespace

int main(int argc, char **argv)
{
    if (qnl_malloc_initialize() != 1) return 1;
    init_c_type();
    init_cos_tables();
    quenlo_internal_string_init();
    const uint8_t offset[4] = {0, 0, 0, 0};
    string_load_static(offset, 1, "", 1);
    libgrbase_module_initialize();
    host_services.work_pause = nullptr;
    // Without "held" the first argument is the number of rounds. Text that is not a number, or
    // anything below 1, counts as 1.
    if (argc > 1 && !strcmp(argv[1], "held")) {
        if (argc > 2) only = argv[2];
        long_cases();
    }
    else
        normal_paths(argc > 1 ? std::max(1, atoi(argv[1])) : 15);
    // Graphics and strings are released before the allocator, which was the first thing started
    // and is the last to go.
    libgrbase_reset();
    string_table_release();
    qnl_malloc_cleanup();
    return 0;
}
