// The frontend's longest wait for one retro_run (the load included) while a
// game works without FRAME or draws a heavy frame, through a core and the
// headless frontend on the real clock; then the frames the work took and its
// whole time.
//
//     handback_bench [core.so [anchor.so]]   (default: the core of this build)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/qasm/dcb_builder.h"
#include "tools/qrun/qrun.h"

namespace
{

struct work_case {
    const char *what;
    std::string head; // imports and declarations
    std::string body; // the work; MAIN ends after it
};

// A counter in global i from 0 to n around body.
std::string count_loop(const std::string &label, int n, const std::string &body)
{
    return "    GLOBAL i\n    PUSH 0\n    LETNP\n" + label + ":\n" + body +
           "    GLOBAL i\n    GET_GLOBAL i\n    PUSH 1\n    ADD\n    LETNP\n    GET_GLOBAL i\n    PUSH " +
           std::to_string(n) + "\n    LT\n    JTRUE " + label + "\n";
}

// The mode and an unpaced rate of the composition cases.
const std::string screen = "    PUSH 320\n    PUSH 240\n    SYSPROC SET_MODE \"II\"\n"
                           "    PUSH 0\n    PUSH 0\n    SYSPROC SET_FPS\n";

const work_case cases[] = {
    {"tight loop, 10^8 turns", "", count_loop("spin", 100000000, "")},
    {"MEM_SET of 64 MiB, 40 times",
     ".import \"mod_mem\"\n.sysfunc MEM_ALLOC 19 \"I\"\n.sysfunc MEM_SET 1 \"PBI\"\n",
     "    GLOBAL p\n    PUSH 0x4000000\n    SYSCALL MEM_ALLOC\n    LETNP\n" +
         count_loop("fill", 40, "    GET_GLOBAL p\n    GET_GLOBAL i\n    PUSH 0x4000000\n    SYSPROC MEM_SET\n")},
    {"failing PATH_FIND on 256x256, 100 times",
     ".import \"mod_map\"\n.import \"mod_path\"\n.sysfunc MAP_NEW 1 \"III\"\n.sysfunc PATH_FIND 1 \"IIIIIII\"\n",
     "    GLOBAL p\n    PUSH 256\n    PUSH 256\n    PUSH 8\n    SYSCALL MAP_NEW\n    LETNP\n" +
         count_loop("find", 100,
                    "    PUSH 0\n    GET_GLOBAL p\n    PUSH 1\n    PUSH 1\n    PUSH -5\n    PUSH -5\n    PUSH 0\n"
                    "    SYSPROC PATH_FIND\n")},
    {"one frame of 8192 full-screen alpha boxes",
     ".import \"mod_draw\"\n.sysfunc DRAWING_Z 1 \"I\"\n.sysfunc DRAWING_ALPHA 1 \"I\"\n"
     ".sysfunc DRAWING_COLOR 1 \"I\"\n.sysfunc DRAW_BOX 1 \"IIII\"\n",
     screen +
         "    PUSH 0\n    SYSPROC DRAWING_Z\n    PUSH 128\n    SYSPROC DRAWING_ALPHA\n"
         "    PUSH 2016\n    SYSPROC DRAWING_COLOR\n" +
         count_loop("box", 8192,
                    "    PUSH 0\n    PUSH 0\n    PUSH 319\n    PUSH 239\n    SYSPROC DRAW_BOX\n") +
         "    PUSH 100\n    FRAME\n"},
    {"one frame of 20000 full-screen sprites, alpha 128",
     ".import \"mod_map\"\n.sysfunc MAP_NEW 1 \"III\"\n.sysfunc MAP_CLEAR 1 \"III\"\n"
     ".proc SHOW\n    LOCAL graph\n    GET_GLOBAL p\n    LETNP\n    LOCAL x\n    PUSH 160\n    LETNP\n"
     "    LOCAL y\n    PUSH 120\n    LETNP\n    LOCAL alpha\n    PUSH 128\n    LETNP\n"
     "    PUSH 100\n    FRAME\n    END\n.end\n",
     screen +
         "    GLOBAL p\n    PUSH 320\n    PUSH 240\n    PUSH 16\n    SYSCALL MAP_NEW\n    LETNP\n"
         "    PUSH 0\n    GET_GLOBAL p\n    PUSH 63488\n    SYSPROC MAP_CLEAR\n" +
         count_loop("show", 20000, "    PROCESS SHOW\n")},
};

std::string program(const work_case &c)
{
    return ".include \"prelude.qasm\"\n.include \"prelude_render.qasm\"\n.global INT i\n.global INT p\n" + c.head + ".proc MAIN\n" + c.body +
           "    END\n.end\n";
}

double ms_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

struct outcome {
    double longest, total; // ms
    int frames;
    bool ended;
};

// One case on one core: a fresh copy of the core, so the game has new globals.
outcome run_case(const std::filesystem::path &dir, const char *core, const std::vector<uint8_t> &bytes, int n)
{
    std::string copy = (dir / ("core" + std::to_string(n) + ".so")).string();
    std::filesystem::copy_file(core, copy);
    std::string game = (dir / "game.dcb").string();
    std::ofstream(game, std::ios::binary).write((const char *)bytes.data(), (std::streamsize)bytes.size());

    qrun_config config;
    config.core_path = copy;
    config.content_path = game;
    config.quiet = true;
    config.audio_callback = false;
    outcome o = {};
    auto all = std::chrono::steady_clock::now();
    auto t0 = all;
    int status = qrun_start(config);
    o.longest = ms_since(t0);
    while (status == QRUN_OK && o.frames < 100000) {
        t0 = std::chrono::steady_clock::now();
        status = qrun_frame();
        o.longest = std::max(o.longest, ms_since(t0));
        o.frames++;
    }
    o.total = ms_since(all);
    qrun_finish();
    o.ended = status == QRUN_SHUTDOWN;
    return o;
}

} // namespace

// handback_bench [core.so [anchor.so]]: with an anchor, each case runs on
// both cores in turn and the longest waits are compared.
int main(int argc, char **argv)
{
    const char *core = argc > 1 ? argv[1] : QNL_CORE;
    const char *anchor = argc > 2 ? argv[2] : nullptr;
    char pattern[] = "/tmp/handback_bench_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::filesystem::path dir = pattern;
    printf("%-50s %14s %8s %10s", "work", "longest (ms)", "frames", "all (ms)");
    if (anchor) printf(" %14s %8s %10s %8s", "anchor (ms)", "frames", "all (ms)", "ratio");
    printf("\n");
    int failures = 0, n = 0;
    for (const work_case &c : cases) {
        dcbb_program p;
        std::string error;
        std::vector<uint8_t> bytes;
        if (dcbb_assemble(p, program(c), "bench.qasm", &error)) bytes = dcbb_build(p, &error);
        if (bytes.empty()) {
            fprintf(stderr, "%s: %s\n", c.what, error.c_str());
            return 1;
        }
        outcome o = run_case(dir, core, bytes, ++n);
        if (!o.ended) failures++;
        printf("%-50s %14.1f %8d %10.1f", c.what, o.longest, o.frames, o.total);
        if (anchor) {
            outcome a = run_case(dir, anchor, bytes, ++n);
            printf(" %14.1f %8d %10.1f %8.3f", a.longest, a.frames, a.total, o.longest / a.longest);
        }
        printf("%s\n", o.ended ? "" : "  (did not end)");
        fflush(stdout);
    }
    std::filesystem::remove_all(dir);
    return failures ? 1 : 0;
}
