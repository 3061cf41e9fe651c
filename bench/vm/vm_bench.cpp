// VM benchmark: runs each algorithm as an assembled program under the
// scheduler, as a Lua 5.4 script and in C, checks that they agree, and
// prints the times, the ratio of this VM to Lua and, where a case counts
// units (calls, returns), nanoseconds a unit.
//
//     vm_bench [-r rounds] [name...]  (names: loop loop_while sieve fib strings
//                                      calls subret; default all)
//
// With rounds above 1 each case runs that many times, the VM, Lua and C in
// turn, and each column is its best round: a shared machine's noise makes
// single runs differ by half.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "bench/vm/native.h"
#include "platform/hostfs.h"
#include "platform/log.h"
#include "runtime/alloc.h"
#include "runtime/chartables.h"
#include "runtime/dcb.h"
#include "runtime/files.h"
#include "runtime/host_services.h"
#include "runtime/instances.h"
#include "runtime/scheduler.h"
#include "runtime/string_table.h"
#include "runtime/sysprocs.h"
#include "runtime/vm.h"

namespace
{

void quiet_log(int, const char *, ...) {}

// LEN(text): the strings benchmark's only system function.
int32_t bench_len(INSTANCE *, int32_t *params)
{
    int32_t n = (int32_t)strlen(string_get(params[0]));
    string_discard(params[0]);
    return n;
}

// ECHO(value): the calls benchmark's function, as cheap as a call can be.
int32_t bench_echo(INSTANCE *, int32_t *params)
{
    return params[0];
}

FUNCTION_EXPORT bench_exports[] = {
    {"LEN", "S", 1, bench_len},
    {"ECHO", "I", 1, bench_echo},
    {nullptr, nullptr, 0, nullptr},
};
DL_MODULE bench_modules[] = {
    {.name = "mod_bench", .functions_exports = bench_exports},
    {.name = nullptr},
};

// The host's look at the clock, as the core makes it (never past the budget
// here): the interpreter's slice ends and the work budget call it.
int64_t looked_at = 0;

bool bench_work_pause(void)
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    looked_at = (int64_t)t.tv_sec * 1000000 + t.tv_nsec / 1000;
    return false;
}

void bench_slice(void)
{
    bench_work_pause();
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs a program file of the benchmark folder; its global "RESULT" into *result.
bool run_vm(const char *file, int64_t *result)
{
    quenlo_internal_string_init();
    sysproc_reset();
    dl_module_table = bench_modules;
    if (dcb_load(file) != 1 || !mainproc) return false;
    sysproc_init();
    qnlrtm_entry(0, nullptr);
    if (!instance_new(mainproc, nullptr)) return false;
    instance_go_all();
    int code = getid("RESULT");
    bool found = false;
    for (uint32_t i = 0; i < dcb.data.NGloVars; i++)
        if ((int)dcb.glovar[i].ID == code) {
            *result = (uint32_t) * (int32_t *)(globaldata + dcb.glovar[i].Offset);
            found = true;
        }
    instance_destroy_all(nullptr);
    sysproc_reset();
    dcb_unload();
    file_close(dcb_file);
    dcb_file = nullptr;
    return found;
}

// Runs a Lua script; what it prints into *result.
bool run_lua(const char *script, int64_t *result)
{
    std::string cmd = std::string("lua5.4 ") + QNL_BENCH_LUA_DIR + "/" + script;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return false;
    char line[64] = "";
    bool ok = fgets(line, sizeof line, p) != nullptr;
    ok = pclose(p) == 0 && ok;
    *result = strtoll(line, nullptr, 10);
    return ok;
}

int64_t million(void)
{
    return 1000000;
}

struct bench {
    const char *name;    // selects the case
    const char *program; // the program file's name without ".dcb"
    const char *lua;     // the Lua script, null none
    const char *what;
    int64_t (*native)(void);
    double units; // what ns a unit counts (0: no column)
};

// fib(30) makes 2 fib(31) - 1 calls.
constexpr double FIB_CALLS = 2.0 * 1346269 - 1;

const bench benches[] = {
    {"loop", "loop", "loop.lua", "integer loop, 10^8 additions", native_loop, 0},
    {"loop_while", "loop", "loop_while.lua", "the same, Lua as a while loop", native_loop, 0},
    {"sieve", "sieve", "sieve.lua", "sieve of Eratosthenes to 10^7", native_sieve, 0},
    {"fib", "fib", "fib.lua", "recursive Fibonacci of 30 (CALL)", native_fib, FIB_CALLS},
    {"strings", "strings", "strings.lua", "string building, 10^6 appends", native_strings, 0},
    {"calls", "calls", "calls.lua", "10^7 system function calls", native_calls, 1e7},
    {"subret", "subret0", nullptr, "10^6 subroutine returns to word 2", million, 1e6},
    {"subret", "subret1000", nullptr, "  ... to word 1002", million, 1e6},
    {"subret", "subret10000", nullptr, "  ... to word 10002", million, 1e6},
    {"subret", "subret100000", nullptr, "  ... to word 100002", million, 1e6},
};

} // namespace

int main(int argc, char **argv)
{
    log_cb = quiet_log;
    if (!qnl_malloc_initialize()) {
        fprintf(stderr, "vm_bench: no allocator range\n");
        return 1;
    }
    init_c_type();
    host_services.work_pause = bench_work_pause;
    vm_slice_hook = bench_slice;
    std::string anchor = std::string(QNL_BENCH_DIR) + "/loop.dcb";
    init_filesystem(anchor.c_str(), nullptr, nullptr, false);

    int rounds = 1, first_name = 1;
    if (argc > 2 && !strcmp(argv[1], "-r")) {
        rounds = atoi(argv[2]);
        first_name = 3;
        if (rounds < 1) {
            fprintf(stderr, "vm_bench: rounds must be 1 or more\n");
            return 1;
        }
    }
    printf("%-34s %10s %10s %10s %10s %12s %12s\n", "benchmark", "VM (s)", "Lua (s)", "C (s)", "VM / Lua",
           "VM ns/unit", "Lua ns/unit");
    int failures = 0;
    for (const bench &b : benches) {
        bool wanted = argc <= first_name;
        for (int i = first_name; i < argc; i++)
            wanted |= !strcmp(argv[i], b.name);
        if (!wanted) continue;

        int64_t vm_result = -1, lua_result = -1, c_result = -1;
        std::string file = std::string(b.program) + ".dcb";
        bool vm_ok = true, lua_ok = true;
        double t_vm = 0, t_lua = 0, t_c = 0;
        for (int r = 0; r < rounds; r++) {
            auto t0 = std::chrono::steady_clock::now();
            vm_ok = run_vm(file.c_str(), &vm_result) && vm_ok;
            double t = seconds_since(t0);
            t_vm = r ? std::min(t_vm, t) : t;

            if (b.lua) {
                t0 = std::chrono::steady_clock::now();
                lua_ok = run_lua(b.lua, &lua_result) && lua_ok;
                t = seconds_since(t0);
                t_lua = r ? std::min(t_lua, t) : t;
            }

            t0 = std::chrono::steady_clock::now();
            c_result = b.native();
            t = seconds_since(t0);
            t_c = r ? std::min(t_c, t) : t;
        }
        if (!b.lua) lua_result = c_result;

        char lua_s[16] = "-", ratio[16] = "-", vm_ns[16] = "-", lua_ns[16] = "-";
        if (b.lua) {
            snprintf(lua_s, sizeof lua_s, "%.3f", t_lua);
            snprintf(ratio, sizeof ratio, "%.2fx", t_vm / t_lua);
        }
        if (b.units > 0) {
            snprintf(vm_ns, sizeof vm_ns, "%.1f", t_vm * 1e9 / b.units);
            if (b.lua) snprintf(lua_ns, sizeof lua_ns, "%.1f", t_lua * 1e9 / b.units);
        }
        printf("%-34s %10.3f %10s %10.3f %10s %12s %12s\n", b.what, t_vm, lua_s, t_c, ratio, vm_ns, lua_ns);
        if (!vm_ok || !lua_ok || vm_result != c_result || lua_result != c_result) {
            printf("  results differ: VM %lld%s, Lua %lld%s, C %lld\n", (long long)vm_result,
                   vm_ok ? "" : " (failed)", (long long)lua_result, lua_ok ? "" : " (failed)",
                   (long long)c_result);
            failures++;
        }
        fflush(stdout);
    }
    cleanup_filesystem();
    return failures ? 1 : 0;
}
