// Milliseconds per frame of a full-screen scroll plane (wrapped foreground
// over a parallax background) with moving processes in scroll coordinates,
// and of the same screen with a mode 7 floor in its lower half, through
// the whole frame pipeline at 320 x 240.
//
//   planes_bench [seconds per case]
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "engine/render/render.h"
#include "engine/scroll/scroll.h"
#include "engine/video/video.h"
#include "modules/m7/mod_m7.h"
#include "runtime/alloc.h"
#include "runtime/fixed.h"
#include "runtime/host_services.h"
#include "runtime/instances.h"

namespace
{

constexpr int W = 320, H = 240;
// Two locals without a render index, placed right behind the indexed ones. A further render local
// moves them along, and LOCALS with them.
constexpr int HEIGHT_LOCAL = 44 + 4 * (RL_STATUS + 1), DISTANCE_LOCAL = HEIGHT_LOCAL + 4;
constexpr size_t LOCALS = DISTANCE_LOCAL + 8;

// Shared by L() and by the fixups of the render, scroll and mode 7 modules, so all of them see the
// same word for a local they have in common.
int render_offset(int index)
{
    return index == RL_STATUS ? LOC_STATUS : 44 + 4 * index;
}

// Valid once the instance has its slot and that slot's locals pointer is set.
int32_t &L(INSTANCE *i, int index)
{
    return *(int32_t *)(instance_locdata(i) + render_offset(index));
}

// Describes one 4-byte local. The pointer field holds the offset into a process's block, not an
// address.
void bind(VAR_FIXUP &f, int offset)
{
    f.data = (void *)(uintptr_t)offset;
    f.size = 4;
    f.elements = 1;
}

void no_hand_over(void) {}

// The top left square gets b: with squares of 16, (20, 0) gives 1 + 0, odd, so a, and (20, 20)
// gives 1 + 1, even, so b.
BITMAP *checkers(int w, int h, int square, uint16_t a, uint16_t b)
{
    BITMAP *g = bitmap_new_syslib(w, h, 16);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            ((uint16_t *)(g->data + y * g->pitch))[x] = ((x / square + y / square) & 1) ? a : b;
    g->modified = 2;
    return g;
}

// Builds one screen with count processes, times it and takes everything down again; the result is
// the mean time of a frame in milliseconds.
double run(int count, bool mode7, double seconds)
{
    qnl_malloc_initialize();
    libgrbase_module_initialize();
    librender_reset();
    host_services.hand_over = no_hand_over;
    gr_set_fps(0, 0);
    if (gr_set_mode(W, H) < 0) {
        fprintf(stderr, "no mode %dx%d\n", W, H);
        exit(1);
    }
    for (int i = 0; i <= RL_STATUS; i++)
        bind(librender_locals_fixup[i], render_offset(i));
    // Bound by position in the loop below, so the entries must stay in the order of the SL_
    // indices.
    const int scroll_offsets[] = {render_offset(RL_CTYPE),
                                  render_offset(RL_CNUMBER),
                                  LOC_ID,
                                  LOC_STATUS,
                                  render_offset(RL_X),
                                  render_offset(RL_Y),
                                  render_offset(RL_Z),
                                  render_offset(RL_RESOLUTION)};
    for (int i = 0; i < SL_COUNT; i++)
        bind(libscroll_locals_fixup[i], scroll_offsets[i]);
    // Follows the order of the M7L_ indices in the same way; distance and height use the two extra
    // locals.
    const int m7_offsets[] = {render_offset(RL_ANGLE),
                              render_offset(RL_CNUMBER),
                              render_offset(RL_X),
                              render_offset(RL_Y),
                              render_offset(RL_CTYPE),
                              DISTANCE_LOCAL,
                              render_offset(RL_SIZE),
                              HEIGHT_LOCAL,
                              LOC_STATUS,
                              render_offset(RL_RESOLUTION)};
    for (int i = 0; i < M7L_COUNT; i++)
        bind(mod_m7_locals_fixup[i], m7_offsets[i]);
    // The record tables stand in for a program's global data and start zeroed. They live as long
    // as run(), and the modules using them are finalized before it returns.
    std::vector<int32_t> scroll_records(MAX_SCROLLS * SCROLL_RECORD_BYTES / 4);
    std::vector<int32_t> m7_records(MAX_MODE7 * MODE7_RECORD_BYTES / 4);
    // Unlike the locals' fixups, these hold real addresses.
    libscroll_globals_fixup[SG_SCROLL] = {"scroll", scroll_records.data(), SCROLL_RECORD_BYTES, MAX_SCROLLS};
    mod_m7_globals_fixup[M7G_M7] = {"m7", m7_records.data(), MODE7_RECORD_BYTES, MAX_MODE7};

    BITMAP *back = checkers(64, 64, 16, 0x2104, 0x4208);
    BITMAP *fore = checkers(256, 256, 32, 0, 0xC618); // half transparent
    BITMAP *floor = checkers(256, 256, 32, 0x0410, 0x8010);
    BITMAP *ball = checkers(16, 16, 4, 0xF800, 0xFFE0);
    scroll_start(0, 0, fore->code, back->code, 0, 15, 0, 0);
    for (int k = 0; k < MAX_SCROLLS; k++) {
        // Converts record k's byte position into an index of 32-bit words; uses of SR_ fields
        // without this offset address record 0.
        int32_t *r = &scroll_records[k * SCROLL_RECORD_BYTES / 4];
        r[SR_REGION1] = r[SR_REGION2] = r[SR_FOLLOW] = -1;
    }
    scroll_records[SR_RATIO] = 200;

    // The same count gives the same processes, so the cases with and without the floor move
    // identical ones.
    std::mt19937 rng(count);
    std::vector<INSTANCE *> procs(count);
    for (int n = 0; n < count; n++) {
        INSTANCE *i = (INSTANCE *)qnl_calloc(1, sizeof(INSTANCE));
        // Newest first in the list of all instances: slot n + 1 after n + 2.
        i->slot = (uint32_t)n + 1;
        instance_hot[i->slot] = {};
        instance_hot[i->slot].instance = i;
        instance_hot[i->slot].locals = (int32_t *)qnl_calloc(1, LOCALS);
        L(i, RL_STATUS) = STATUS_RUNNING;
        L(i, RL_SIZE) = L(i, RL_SIZE_X) = L(i, RL_SIZE_Y) = 100;
        L(i, RL_ALPHA) = 255;
        L(i, RL_GRAPH) = ball->code;
        L(i, RL_CTYPE) = 1;
        L(i, RL_X) = (int)(rng() % 2000);
        L(i, RL_Y) = (int)(rng() % H);
        L(i, RL_Z) = (int)(rng() % 8);
        *(int32_t *)(instance_locdata(i) + LOC_ID) = FIRST_INSTANCE_ID + n;
        // Slot numbers form the links and 0 ends the list. With three processes the walk is 3, 2,
        // 1: slot 1 has next 0, and slot 3, the newest, has prev 0.
        instance_hot[i->slot].next = (uint32_t)n;
        instance_hot[i->slot].prev = n + 1 < count ? (uint32_t)n + 2 : 0;
        procs[n] = i;
    }
    // The last process made is the head of that list; without processes the list is empty.
    first_instance = count ? procs[count - 1] : nullptr;
    // Allocated in both cases so that the cleanup can free it unconditionally, but it gets a slot
    // and locals only with the floor.
    INSTANCE *camera = (INSTANCE *)qnl_calloc(1, sizeof(INSTANCE));
    if (mode7) {
        // The lower half of the screen: 320 x 120 pixels from row 120 down.
        region_define(1, 0, H / 2, W, H / 2);
        // The first slot after those of the processes. The camera is not linked into the list of
        // all instances, so it is reachable by id only.
        camera->slot = (uint32_t)count + 1;
        instance_hot[camera->slot] = {};
        instance_hot[camera->slot].locals = (int32_t *)qnl_calloc(1, LOCALS);
        L(camera, RL_X) = L(camera, RL_Y) = 128;
        // The camera is found by id: file it in the instance lists.
        instance_tables_ready();
        *(int32_t *)(instance_locdata(camera) + LOC_ID) = LAST_INSTANCE_ID;
        instance_add_to_list_by_id(camera, LAST_INSTANCE_ID);
        // The arguments are laid out as an array of words because the module's exported script
        // function is called directly, without a calling process.
        std::vector<int32_t> args = {0, 0, floor->code, back->code, 1, 0};
        mod_m7_module.functions_exports[0].func(nullptr, args.data()); // MODE7_START
        m7_records[M7_CAMERA] = LAST_INSTANCE_ID;
        m7_records[M7_Z] = -10; // over the plane
    }

    // Plane, camera and processes all change before each draw, so no frame repeats the picture
    // before it.
    auto step = [&]() {
        scroll_records[SR_X0] += 3;
        scroll_records[SR_Y0] += 1;
        if (mode7) L(camera, RL_ANGLE) += 1000;
        for (INSTANCE *i : procs)
            L(i, RL_X) += 1;
        gr_wait_frame();
        gr_draw_frame();
    };
    // Ten frames run untimed so that first-use work does not count.
    for (int k = 0; k < 10; k++)
        step();
    using clock = std::chrono::steady_clock;
    auto start = clock::now();
    long frames = 0;
    double elapsed = 0;
    while (elapsed < seconds) {
        step();
        frames++;
        elapsed = std::chrono::duration<double>(clock::now() - start).count();
    }

    // Clears the list head before the processes it leads to are freed.
    first_instance = nullptr;
    for (INSTANCE *i : procs) {
        qnl_free(instance_locdata(i));
        instance_hot[i->slot] = {};
        qnl_free(i);
    }
    if (mode7) {
        // The camera leaves the id list while its memory is still valid.
        instance_remove_from_list_by_id(camera);
        qnl_free(instance_locdata(camera));
        instance_hot[camera->slot] = {};
    }
    qnl_free(camera);
    // The scroll and mode 7 modules end before the render, video and graphics state, and the
    // allocator goes last.
    libscroll_module_finalize();
    mod_m7_module.module_finalize();
    librender_reset();
    libvideo_reset();
    libgrbase_reset();
    qnl_malloc_cleanup();
    // For example, 250 frames in 0.5 seconds give 2 ms.
    return 1000.0 * elapsed / frames;
}

} // namespace

int main(int argc, char **argv)
{
    double seconds = argc > 1 ? atof(argv[1]) : 1.0;
    init_cos_tables();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) < 0) {
        fprintf(stderr, "%s\n", SDL_GetError());
        return 1;
    }
    printf("| screen | case | processes | ms/frame |\n");
    printf("|---|---|---:|---:|\n");
    for (bool mode7 : {false, true})
        for (int n : {0, 200}) {
            double ms = run(n, mode7, seconds);
            printf("| %dx%d | %s | %d | %.3f |\n", W, H,
                   mode7 ? "scroll plane + mode 7 floor" : "scroll plane", n, ms);
            fflush(stdout);
        }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return 0;
}
