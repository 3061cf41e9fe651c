// Frames per second of the whole frame pipeline (pacing hook unpaced, lock,
// update of every process's render object, dirty rectangles, restore, blits,
// unlock) for 16 x 16 sprites that move every frame; then milliseconds a
// frame for 1000 moving, turning sprites at 640x480: composed only, the whole
// pipeline, the pipeline plus the hand-over of the picture into a frontend's
// buffer, and each 2x scaler.
//
//   frame_bench [seconds per case]
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "engine/render/render.h"
#include "engine/video/video.h"
#include "runtime/alloc.h"
#include "runtime/fixed.h"
#include "runtime/host_services.h"
#include "runtime/instances.h"

namespace
{

// Byte offset of a render local inside a process's block: index 0 lies at 44, index 3 at 56, and
// status alone is found at LOC_STATUS. Both the fixup table filled in run() and L() go through
// this mapping, so the renderer reads the words that the bench writes.
int local_offset(int index)
{
    return index == RL_STATUS ? LOC_STATUS : 44 + 4 * index;
}

// Gives a writable reference into the block of locals. The instance needs its slot set and its
// block entered in instance_hot before the first call.
int32_t &L(INSTANCE *i, int index)
{
    return *(int32_t *)(instance_locdata(i) + local_offset(index));
}

// Keeps the hook callable while adding no copy to the cases that leave the hand-over out.
void no_hand_over(void) {}

// The frontend's side of a hand-over: the picture copied into its buffer.
std::vector<uint8_t> frontend_buffer;
void copy_to_frontend(void)
{
    // SDL owns the video surface, so it is only borrowed here and asked for anew on each call.
    SDL_Surface *s = SDL_GetVideoSurface();
    size_t row = (size_t)s->w * s->format->BytesPerPixel;
    frontend_buffer.resize(row * s->h);
    // Rows go one by one because the surface's pitch may be wider than its visible pixels, while
    // the buffer is packed: 640 pixels of 2 bytes take 1280 bytes a row.
    for (int y = 0; y < s->h; y++)
        memcpy(frontend_buffer.data() + row * y, (const uint8_t *)s->pixels + (size_t)y * s->pitch, row);
}

// Only COMPOSE_ONLY changes the steps of a frame. HAND_OVER runs the same path as PIPELINE and
// differs by the installed hook.
enum FRAME_KIND { COMPOSE_ONLY, PIPELINE, HAND_OVER };

struct SPRITE {
    INSTANCE *instance;
    int vx, vy;
};

// Averages over the timed frames; pixels adds up the rectangles' areas, so an area covered by two
// rectangles counts twice.
struct RESULT {
    double fps, rects, pixels;
};

// COMPOSE_ONLY: the frames are composed into the locked screen graph and
// never unlocked (no copy into the media library's frame buffer). turn: the
// sprites' angle step a frame (thousandths of a degree); scaler: the 2x
// scaler, 0 none.
RESULT run(int w, int h, int count, double seconds, FRAME_KIND kind, int turn = 0, int scaler = 0)
{
    bool compose_only = kind == COMPOSE_ONLY;
    // Every case builds its own allocator, graphics and render state and tears it down at the end,
    // so no case inherits graphs or sprites from the one before.
    qnl_malloc_initialize();
    libgrbase_module_initialize();
    librender_reset();
    host_services.hand_over = kind == HAND_OVER ? copy_to_frontend : no_hand_over;
    host_services.scale_override = scaler;
    gr_set_fps(0, 0);
    if (gr_set_mode(w, h) < 0) {
        fprintf(stderr, "no mode %dx%d\n", w, h);
        exit(1);
    }
    // The bound is inclusive because RL_STATUS is an index too. The data pointer carries an offset
    // into the locals here, not an address.
    for (int i = 0; i <= RL_STATUS; i++) {
        VAR_FIXUP &f = librender_locals_fixup[i];
        f.data = (void *)(uintptr_t)local_offset(i);
        f.size = 4;
        f.elements = 1;
    }
    // A disc: transparent corners, so the colour-keyed drawer runs.
    BITMAP *graph = bitmap_new_syslib(16, 16, 16);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            // Doubled coordinates put the centre between pixels 7 and 8. Corner (0, 0) gives 225 +
            // 225 = 450, above 256, and becomes 0; (0, 7) gives 225 + 1 = 226 and is drawn. The
            // colour term reaches at most 31680, so bit 0x8000 stays set and no drawn pixel equals
            // 0.
            int dx = 2 * x - 15, dy = 2 * y - 15;
            ((uint16_t *)(graph->data + y * graph->pitch))[x] =
                dx * dx + dy * dy <= 256 ? (uint16_t)(0x8000 | (x * 2048 + y * 64)) : 0;
        }
    graph->modified = 2;

    // Seeded by the count, so runs with the same count, screen and turn setting start from the
    // same sprites and their times can be compared.
    std::mt19937 rng(count);
    std::vector<SPRITE> sprites(count);
    uint32_t slot = 0;
    for (SPRITE &s : sprites) {
        INSTANCE *i = (INSTANCE *)qnl_calloc(1, sizeof(INSTANCE));
        i->slot = ++slot;
        // Zero-filled, so locals not set below read as 0.
        instance_hot[i->slot].locals = (int32_t *)qnl_calloc(1, 44 + 4 * (RL_STATUS + 1) + 4);
        L(i, RL_STATUS) = STATUS_RUNNING;
        L(i, RL_SIZE) = L(i, RL_SIZE_X) = L(i, RL_SIZE_Y) = 100;
        L(i, RL_ALPHA) = 255;
        L(i, RL_GRAPH) = graph->code;
        L(i, RL_X) = (int)(rng() % w);
        L(i, RL_Y) = (int)(rng() % h);
        L(i, RL_Z) = (int)(rng() % 4);
        L(i, RL_ANGLE) = turn ? (int)(rng() % 360000) : 0;
        // Called once the locals are complete, so the hook meets a running process with its graph
        // and position in place.
        librender_instance_create_hook(i);
        s.instance = i;
        // The cast comes before the subtraction, which keeps the range at -2 to 2 without unsigned
        // wrap. A sprite that drew 0 for both gets vx = 1, so each one moves in every frame.
        s.vx = (int)(rng() % 5) - 2;
        s.vy = (int)(rng() % 5) - 2;
        if (!s.vx && !s.vy) s.vx = 1;
    }
    auto step = [&]() {
        for (SPRITE &s : sprites) {
            int32_t &x = L(s.instance, RL_X), &y = L(s.instance, RL_Y);
            x += s.vx, y += s.vy;
            // A sprite may stand outside for one frame: at w = 640, x = 639 with vx = 2 goes to
            // 641, flips to -2 and is back at 639 in the next step.
            if (x < 0 || x >= w) s.vx = -s.vx;
            if (y < 0 || y >= h) s.vy = -s.vy;
            if (turn) L(s.instance, RL_ANGLE) = (L(s.instance, RL_ANGLE) + turn) % 360000;
        }
        gr_wait_frame();
        if (compose_only) {
            gr_lock_screen();
            gr_draw_screen(scrbitmap, 0, 0);
        } else {
            gr_draw_frame();
        }
    };
    // Ten untimed frames take the first-use costs, such as the growth of frontend_buffer, out of
    // the measurement.
    for (int k = 0; k < 10; k++)
        step();

    using clock = std::chrono::steady_clock;
    auto start = clock::now();
    long frames = 0;
    double rects = 0, pixels = 0, elapsed = 0;
    while (elapsed < seconds) {
        step();
        frames++;
        rects += updaterects_count;
        for (int k = 0; k < updaterects_count; k++) {
            const REGION &r = updaterects[k];
            // Both corners belong to the rectangle, hence the + 1: x from 0 to 15 is 16 pixels.
            pixels += (double)(r.x2 - r.x + 1) * (r.y2 - r.y + 1);
        }
        elapsed = std::chrono::duration<double>(clock::now() - start).count();
    }

    // The hook goes first, while the locals still exist. The slot is cleared before the instance
    // is freed because its number is read from the instance.
    for (SPRITE &s : sprites) {
        librender_instance_destroy_hook(s.instance);
        qnl_free(instance_locdata(s.instance));
        instance_hot[s.instance->slot] = {};
        qnl_free(s.instance);
    }
    librender_reset();
    libvideo_reset();
    libgrbase_reset();
    qnl_malloc_cleanup();
    host_services.scale_override = -1;
    return {frames / elapsed, rects / frames, pixels / frames};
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
    const int screens[][2] = {{320, 200}, {640, 480}};
    const int counts[] = {1, 100, 1000, 5000};
    printf("| screen | sprites | frames/s | composition only, frames/s | rectangles/frame | dirty "
           "pixels/frame |\n");
    printf("|---|---:|---:|---:|---:|---:|\n");
    for (auto &sc : screens)
        for (int n : counts) {
            // Both runs use the same count and therefore the same sprites, so the gap between the
            // two columns is the work beyond composing.
            RESULT r = run(sc[0], sc[1], n, seconds, PIPELINE);
            RESULT c = run(sc[0], sc[1], n, seconds, COMPOSE_ONLY);
            printf("| %dx%d | %d | %.0f | %.0f | %.1f | %.0f (%.0f%%) |\n", sc[0], sc[1], n, r.fps, c.fps,
                   r.rects, r.pixels, 100.0 * r.pixels / (sc[0] * sc[1]));
            fflush(stdout);
        }

    // Three degrees a frame, a full turn in 120 frames.
    const int turn = 3000;
    printf("\n1000 turning 16x16 sprites at 640x480, ms a frame\n");
    printf(
        "| composition only | whole pipeline | with hand-over | scale2x | hq2x | scanline2x | normal2x |\n");
    printf("|---:|---:|---:|---:|---:|---:|---:|\n");
    double ms[7];
    ms[0] = 1000 / run(640, 480, 1000, seconds, COMPOSE_ONLY, turn).fps;
    ms[1] = 1000 / run(640, 480, 1000, seconds, PIPELINE, turn).fps;
    ms[2] = 1000 / run(640, 480, 1000, seconds, HAND_OVER, turn).fps;
    // Scalers 1 to 4 fill ms[3] to ms[6] in the order of the column titles. They keep the
    // hand-over, so ms[2] is the figure to compare them with.
    for (int mode = 1; mode <= 4; mode++)
        ms[2 + mode] = 1000 / run(640, 480, 1000, seconds, HAND_OVER, turn, mode).fps;
    printf("| %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |\n", ms[0], ms[1], ms[2], ms[3], ms[4], ms[5],
           ms[6]);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return 0;
}
