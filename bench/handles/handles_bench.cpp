// Milliseconds of retro_unload_game (with deinit) after a game opened N
// files and kept them open, through the core and the headless frontend, with
// the host's own calls and with the frontend's file interface; the ratio to
// the time for 100 files shows how the release grows.
//
//   handles_bench [core file] [largest N]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "tools/qasm/dcb_builder.h"
#include "tools/qrun/qrun.h"

namespace
{

std::string program(int files)
{
    return R"(.include "prelude.qasm"
.include "prelude_files.qasm"
.global INT k
.global INT h
.proc MAIN
loop:
    GLOBAL h
    PUSH "data.txt"
    PUSH O_READ
    SYSCALL FOPEN
    LETNP
    GLOBAL k
    INC 1
    PTR
    PUSH )" + std::to_string(files) +
           R"(
    LT
    JTRUE loop
forever:
    PUSH 100
    FRAME
    JUMP forever
.end
)";
}

// Milliseconds of the unload; negative when the run failed.
double unload_ms(const std::string &core, const std::string &dir, int files, bool vfs)
{
    dcbb_program p;
    std::string error;
    if (!dcbb_assemble(p, program(files), "bench.qasm", &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return -1;
    }
    std::vector<uint8_t> bytes = dcbb_build(p, &error);
    std::string game = dir + "/game.dcb";
    std::ofstream(game, std::ios::binary).write((const char *)bytes.data(), (std::streamsize)bytes.size());
    qrun_config c;
    c.core_path = core;
    c.content_path = game;
    c.quiet = true;
    c.time_step_us = 16666;
    c.vfs = vfs;
    if (qrun_start(c) != QRUN_OK) return -1;
    for (int i = 0; i < 3; i++)
        qrun_frame();
    auto t0 = std::chrono::steady_clock::now();
    qrun_finish();
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

} // namespace

int main(int argc, char **argv)
{
    std::string core = argc > 1 ? argv[1] : QNL_CORE_FILE;
    int largest = argc > 2 ? atoi(argv[2]) : 20000;
    // Room for the descriptors.
    struct rlimit r;
    if (getrlimit(RLIMIT_NOFILE, &r) == 0) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
        if (r.rlim_cur != RLIM_INFINITY && (rlim_t)largest + 64 > r.rlim_cur) largest = (int)r.rlim_cur - 64;
    }
    char tmpl[] = "/tmp/handles_benchXXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl;
    std::ofstream(dir + "/data.txt") << "data\n";
    printf("%-8s %-6s %10s %8s\n", "files", "vfs", "unload ms", "ratio");
    for (int vfs = 0; vfs < 2; vfs++) {
        double base = 0;
        for (int n : {100, largest / 4, largest}) {
            double ms = unload_ms(core, dir, n, vfs);
            if (n == 100) base = ms;
            printf("%-8d %-6s %10.2f %8.1f\n", n, vfs ? "yes" : "no", ms, base > 0 ? ms / base : 0.0);
        }
    }
    std::remove((dir + "/data.txt").c_str());
    std::remove((dir + "/game.dcb").c_str());
    rmdir(dir.c_str());
    return 0;
}
