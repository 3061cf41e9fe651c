// Games that grow: the cost of a frame per process for N = 1000, 4000,
// 16000 and 60000 processes through the interpreter, the scheduler, the
// modules and the render pipeline (640x480, unpaced, no hand-over copy).
// Cases: processes that only do FRAME (idle), processes that change their
// own z every frame (own_z), and processes testing COLLISION of their type
// (collision; the first min(N, 1000) test, all N are candidates). A frame
// of the same program without workers is measured first and taken off;
// each figure is taken from the median frame.
// Then the lookups of processes by type over N idle ones: one process walks
// them all with GET_ID (get_id, per step) or signals their type (signal,
// per process signalled), as many times a frame as make 1200000 steps, the
// idle frame of the same N taken off, or puts their type to sleep and
// wakes it up again (signal_change, per process signalled); and the whole frame of N processes that each try CLONE (clone, for
// N = 1000, 16000, 60000 and 65535: at 65535 every id is taken and each
// CLONE is refused).
// Prints nanoseconds per process per frame (per (caller, candidate) pair
// for collision; milliseconds a frame for clone) and the growth from the
// smallest to the largest N.
//
//   growth_bench [seconds per case] [idle] [own_z] [collision] [get_id] [signal] [signal_change] [clone] [N...]
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/libretro/host.h"
#include "host/libretro/startup.h"
#include "platform/hostfs.h"
#include "platform/log.h"
#include "runtime/dcb.h"
#include "runtime/host_services.h"
#include "runtime/runtime_globals.h"

namespace
{

using clock_type = std::chrono::steady_clock;

void quiet_log(int, const char *, ...) {}

struct RUN {
    int count, kind, testers, passes;
    double seconds;
    int frame;       // hand-overs so far
    int first_timed; // the hand-over that starts the timing
    clock_type::time_point start, last;
    std::vector<double> frames; // seconds of each timed frame
};

RUN run_state;

int32_t *global_word(const char *name)
{
    int code = getid(name);
    for (uint32_t i = 0; i < dcb.data.NGloVars; i++)
        if ((int)dcb.glovar[i].ID == code) return (int32_t *)(globaldata + dcb.glovar[i].Offset);
    return nullptr;
}

// Each frame's end: the first one hands the workers' numbers to MAIN (it
// waits a frame before it makes them); later ones are timed, and the game
// ends once the time is spent.
void timed_hand_over(void)
{
    RUN &r = run_state;
    r.frame++;
    if (r.frame == 1) {
        int32_t *count = global_word("COUNT"), *kind = global_word("KIND"), *testers = global_word("TESTERS"),
                *passes = global_word("PASSES");
        if (!count || !kind || !testers || !passes) {
            fprintf(stderr, "growth_bench: program globals missing\n");
            must_exit = 1;
            return;
        }
        *count = r.count;
        *kind = r.kind;
        *testers = r.testers;
        *passes = r.passes;
        return;
    }
    auto now = clock_type::now();
    if (r.frame == r.first_timed) r.start = now;
    if (r.frame <= r.first_timed) {
        r.last = now;
        return;
    }
    r.frames.push_back(std::chrono::duration<double>(now - r.last).count());
    r.last = now;
    double elapsed = std::chrono::duration<double>(now - r.start).count();
    if (elapsed >= r.seconds && r.frames.size() >= 3) must_exit = 1;
}

// Seconds a frame of the case with count workers: the median of the timed
// frames, so that a loaded machine's slow frames count less.
double frame_seconds(int kind, int count, int testers, int passes, double seconds)
{
    run_state = RUN{count, kind, testers, passes, seconds, 0, 4, {}, {}, {}};
    char arg0[] = "qnli", arg1[] = "growth.dcb", *argv[] = {arg0, arg1, nullptr};
    qnli_run(2, argv, 1);
    std::vector<double> &f = run_state.frames;
    if (f.empty()) {
        fprintf(stderr, "growth_bench: the program did not run\n");
        exit(1);
    }
    std::sort(f.begin(), f.end());
    return f[f.size() / 2];
}

// What is taken off a case's frame: the frame without workers, the idle
// frame of the same N, or nothing (the whole frame).
enum { LESS_EMPTY, LESS_IDLE, WHOLE };

struct CASE {
    const char *name;
    int kind;
    const char *unit;
    int less;
};

const CASE cases[] = {
    {"idle", 0, "ns/process/frame", LESS_EMPTY},      {"own_z", 1, "ns/process/frame", LESS_EMPTY},
    {"collision", 2, "ns/pair", LESS_EMPTY},          {"get_id", 3, "ns/step", LESS_IDLE},
    {"signal", 4, "ns/process signalled", LESS_IDLE}, {"signal_change", 6, "ns/process signalled", LESS_IDLE},
    {"clone", 5, "ms/frame", WHOLE},
};
constexpr int CASES = sizeof cases / sizeof cases[0];

void print_header(const std::vector<int> &counts)
{
    const int ncounts = (int)counts.size();
    printf("\n| case | unit | empty frame, us |");
    for (int n : counts)
        printf(" N = %d |", n);
    printf(" growth %d to %d |\n|---|---|---:|", counts[0], counts[ncounts - 1]);
    for (int k = 0; k <= ncounts; k++)
        printf("---:|");
    printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    double seconds = argc > 1 ? atof(argv[1]) : 1.0;
    if (seconds <= 0) seconds = 1.0;
    bool any = false;
    bool wanted[CASES] = {};
    std::vector<int> given;
    for (int i = 2; i < argc; i++) {
        for (int k = 0; k < CASES; k++)
            if (!strcmp(argv[i], cases[k].name)) wanted[k] = any = true;
        if (atoi(argv[i]) > 1) given.push_back(atoi(argv[i]));
    }
    if (!any)
        for (bool &w : wanted)
            w = true;

    log_cb = quiet_log;
    std::string program = std::string(QNL_BENCH_DIR) + "/growth.dcb";
    init_filesystem(program.c_str(), nullptr, nullptr, false);
    host_services.modules = builtin_modules;
    host_services.hand_over = timed_hand_over;
    host_services.frame_limiter = false;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) < 0) {
        fprintf(stderr, "%s\n", SDL_GetError());
        return 1;
    }
    std::vector<int> shown;
    for (int k = 0; k < CASES; k++) {
        if (!wanted[k]) continue;
        const CASE &c = cases[k];
        std::vector<int> counts = given;
        if (counts.empty())
            counts = c.less == WHOLE ? std::vector<int>{1000, 16000, 60000, 65535}
                                     : std::vector<int>{1000, 4000, 16000, 60000};
        if (counts != shown) print_header(shown = counts);
        double empty = frame_seconds(c.kind, 0, 0, 0, seconds);
        printf("| %s | %s | %.1f |", c.name, c.unit, empty * 1e6);
        fflush(stdout);
        double first = 0, last = 0;
        for (int n : counts) {
            int testers = c.kind == 2 ? (n < 1000 ? n : 1000) : 0;
            int passes = c.less == LESS_IDLE ? std::max(1, 1200000 / n) : 0;
            double t = frame_seconds(c.kind, n, testers, passes, seconds);
            double figure;
            if (c.less == WHOLE) {
                figure = t * 1e3;
            } else {
                t -= c.less == LESS_IDLE ? frame_seconds(0, n, 0, 0, seconds) : empty;
                double units = c.kind == 2 ? (double)testers * (n - 1)
                                           : (double)n * std::max(passes, 1) * (c.kind == 6 ? 2 : 1);
                figure = t * 1e9 / units;
            }
            if (n == counts[0]) first = figure;
            last = figure;
            printf(" %.1f |", figure);
            fflush(stdout);
        }
        printf(" %.2fx |\n", last / first);
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return 0;
}
