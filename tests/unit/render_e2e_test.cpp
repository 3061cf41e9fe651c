// End to end through the entry points, in this process: an assembled
// program whose processes show graphs (filed in the system library by a
// module function before the first frame) and move them; the delivered
// frames show them where the processes put them, the nearer one on top.
//
// The interpreter runs once per process, so this file holds one test.
#include "engine/render/render.h"

#include "engine/blit/blit.h"
#include "engine/video/video.h"
#include "host/libretro/host.h"
#include "platform/libretro_api.h"
#include "runtime/host_services.h"
#include "runtime/instances.h"
#include "runtime/sysprocs.h"
#include "tests/support/content_dir.h"
#include "tools/qasm/dcb_builder.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

// MAKE_GRAPH(width, height, colour): a graph of one colour in the system
// library; its code.
int32_t make_graph(INSTANCE *, int32_t *params)
{
    BITMAP *map = bitmap_new_syslib(params[0], params[1], sys_pixel_format ? sys_pixel_format->depth : 16);
    if (!map) return 0;
    gr_clear_as(map, (uint32_t)params[2]);
    return map->code;
}

FUNCTION_EXPORT test_exports[] = {
    {"MAKE_GRAPH", "III", 1, make_graph},
    {nullptr, nullptr, 0, nullptr},
};

DL_MODULE modules[6];

const char program_text[] = R"(.include "prelude.qasm"
.import "libgrbase"
.import "libvideo"
.import "libblit"
.import "librender"
.import "render_e2e"
.sysfunc MAKE_GRAPH 1 "III"

.global INT fps
.global INT speed_gauge
.global FLOAT frame_time
.global INT restore_type
.global INT dump_type
.global INT fading

.struct RENDER_SAVED
    INT x
    INT y
    INT z
    INT file
    INT graph
    INT size
    INT angle
    INT flags
    INT alpha
    INT palette
    INT size_x
    INT size_y
    INT blendop
    INT xgraph
    INT centerx
    INT centery
.end
.struct RENDER_RESERVED
    INT object_id
    INT graph_ptr
    INT xgraph_flags
    RENDER_SAVED _saved_
.end
.local INT ctype
.local INT cnumber
.local INT x
.local INT y
.local INT z
.local INT file
.local INT graph
.local INT size = 100
.local INT angle
.local INT flags
.local INT alpha = 255
.local INT palette
.local INT region
.local INT resolution
.local INT size_x = 100
.local INT size_y = 100
.local INT blendop
.local INT xgraph
.local RENDER_RESERVED _render_reserved_

; SPRITE(graph, x, y, dx, z): shows the graph and moves it by dx a frame.
.proc SPRITE
    .param INT pg
    .param INT px
    .param INT py
    .param INT pdx
    .param INT pz
    LOCAL graph
    GET_PRIVATE pg
    LETNP
    LOCAL x
    GET_PRIVATE px
    LETNP
    LOCAL y
    GET_PRIVATE py
    LETNP
    LOCAL z
    GET_PRIVATE pz
    LETNP
loop:
    PUSH 100
    FRAME
    LOCAL x
    GET_LOCAL x
    GET_PRIVATE pdx
    ADD
    LETNP
    JUMP loop
.end

.proc MAIN
    .private INT red
    .private INT green
    PRIVATE red
    PUSH 16
    PUSH 16
    PUSH 0xF800
    SYSCALL MAKE_GRAPH
    LETNP
    PRIVATE green
    PUSH 8
    PUSH 32
    PUSH 0x07E0
    SYSCALL MAKE_GRAPH
    LETNP
    GET_PRIVATE red         ; moves right by 3 a frame, far
    PUSH 40
    PUSH 50
    PUSH 3
    PUSH 1
    PROCESS SPRITE
    GET_PRIVATE green       ; stands still, near
    PUSH 100
    PUSH 50
    PUSH 0
    PUSH 0
    PROCESS SPRITE
forever:
    PUSH 100
    FRAME
    JUMP forever
.end
)";

struct FRAME_PICTURE {
    unsigned w = 0, h = 0;
    std::vector<uint16_t> pixels;
    uint16_t at(int x, int y) const { return pixels[(size_t)y * w + x]; }
};
std::vector<FRAME_PICTURE> delivered;

// A clock that moves one frame's time a frame, so that pacing never skips.
int64_t clock_us = 0;
retro_time_t frame_clock(void)
{
    return clock_us;
}

bool environment(unsigned cmd, void *data)
{
    if (cmd == RETRO_ENVIRONMENT_GET_PERF_INTERFACE) {
        *(retro_perf_callback *)data = {};
        ((retro_perf_callback *)data)->get_time_usec = frame_clock;
        return true;
    }
    return cmd == RETRO_ENVIRONMENT_SET_PIXEL_FORMAT;
}

void video_refresh(const void *data, unsigned width, unsigned height, size_t pitch)
{
    FRAME_PICTURE f;
    f.w = width, f.h = height;
    if (data)
        for (unsigned y = 0; y < height; y++) {
            const uint16_t *row = (const uint16_t *)((const uint8_t *)data + y * pitch);
            f.pixels.insert(f.pixels.end(), row, row + width);
        }
    delivered.push_back(std::move(f));
}

size_t audio_batch(const int16_t *, size_t frames)
{
    return frames;
}
void audio_sample(int16_t, int16_t) {}
void input_poll(void)
{
    clock_us += 16667;
}
int16_t input_state(unsigned, unsigned, unsigned, unsigned)
{
    return 0;
}

// Leftmost and rightmost column of a colour in a row; -1 when absent.
std::pair<int, int> span_of(const FRAME_PICTURE &f, int y, uint16_t color)
{
    int first = -1, last = -1;
    for (int x = 0; x < (int)f.w; x++)
        if (f.at(x, y) == color) {
            if (first < 0) first = x;
            last = x;
        }
    return {first, last};
}

TEST(RenderEndToEnd, ProcessesShowAndMoveTheirGraphs)
{
    host_services.modules = builtin_modules;
    fake_dl_init();
    auto copy = [](const char *name) {
        for (DL_MODULE *m = __fake_dl; m->name; m++)
            if (!strcmp(m->name, name)) return *m;
        return DL_MODULE{name};
    };
    modules[0] = copy("libgrbase");
    modules[1] = copy("libvideo");
    modules[2] = copy("libblit");
    // The render library's row as the module table is to hold it.
    modules[3] = DL_MODULE{"librender"};
    modules[3].globals_fixup = librender_globals_fixup;
    modules[3].locals_fixup = librender_locals_fixup;
    modules[3].instance_create_hook = librender_instance_create_hook;
    modules[3].instance_destroy_hook = librender_instance_destroy_hook;
    modules[3].handler_hooks = librender_handler_hooks;
    modules[3].modules_dependency = librender_modules_dependency;
    modules[4] = DL_MODULE{"render_e2e"};
    modules[4].functions_exports = test_exports;
    modules[5] = DL_MODULE{};
    dl_module_table = modules;

    qnl_content_dir dir;
    dcbb_program p;
    std::string error;
    ASSERT_TRUE(dcbb_assemble(p, program_text, "render_e2e.qasm", &error)) << error;
    std::vector<uint8_t> bytes = dcbb_build(p, &error);
    ASSERT_FALSE(bytes.empty()) << error;
    ASSERT_TRUE(dir.write("game.dcb", std::string(bytes.begin(), bytes.end())));

    retro_set_environment(environment);
    retro_set_video_refresh(video_refresh);
    retro_set_audio_sample(audio_sample);
    retro_set_audio_sample_batch(audio_batch);
    retro_set_input_poll(input_poll);
    retro_set_input_state(input_state);
    retro_init();
    std::string path = dir.file("game.dcb");
    retro_game_info info = {path.c_str(), nullptr, 0, nullptr};
    ASSERT_TRUE(retro_load_game(&info));
    ASSERT_FALSE(qnl_finished) << "the program runs";
    for (int k = 0; k < 20; k++)
        retro_run();
    retro_unload_game();
    retro_deinit();
    dl_module_table = __fake_dl;

    ASSERT_EQ(delivered.size(), 20u);
    const uint16_t RED = 0xF800, GREEN = 0x07E0;
    for (size_t k = 0; k < delivered.size(); k++) {
        SCOPED_TRACE(k);
        const FRAME_PICTURE &f = delivered[k];
        ASSERT_EQ(f.w, 320u);
        ASSERT_EQ(f.h, 200u);
        // The red graph's centre moves 3 pixels a frame from x 40 (the first
        // delivered frame is the second one composed).
        int left = 40 + 3 * (int)(k + 1) - 8;
        auto red = span_of(f, 50, RED);
        EXPECT_EQ(red.first, left);
        if (left + 15 < 96) {
            EXPECT_EQ(red.second, left + 15);
        }
        // The green graph stands at 96..103, over the red one.
        auto green = span_of(f, 50, GREEN);
        EXPECT_EQ(green.first, 96);
        EXPECT_EQ(green.second, 103);
        EXPECT_EQ(f.at(50, 40), 0) << "above the graphs: background";
        EXPECT_EQ(span_of(f, 50 - 9, RED).first, -1);
        EXPECT_EQ(span_of(f, 50 - 8, RED).first, left);
        // Where the red graph was a frame before, the background is back.
        if (left > 3) {
            EXPECT_EQ(f.at(left - 1, 50), 0);
        }
    }
    // By the last frame the red graph runs under the green one.
    auto red = span_of(delivered.back(), 50, RED);
    EXPECT_GT(red.second, 103) << "red on both sides of green";
    EXPECT_EQ(delivered.back().at(100, 50), GREEN);
}

} // namespace
