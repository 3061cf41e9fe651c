// Allocator benchmark: each pattern runs on the script-range allocator and
// on the C library's malloc in the same process, and prints nanoseconds an
// operation for both and their ratio (above 1: ours is slower).
//
//     alloc_bench [rounds]   (best of `rounds` runs of each, default 5)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "runtime/alloc.h"

namespace
{

struct allocator {
    const char *name;
    void *(*malloc)(size_t);
    void (*free)(void *);
    void *(*realloc)(void *, size_t);
};

const allocator ours = {"ours", qnl_malloc, qnl_free, qnl_realloc};
const allocator libc = {"glibc", malloc, free, realloc};

void quiet_log(int, const char *, ...) {}

uint32_t next_random(uint32_t &state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// Keeps the optimiser from dropping a block unused.
void touch(void *p)
{
    *(volatile char *)p = 1;
}

// malloc then free at once, one size class: the process data area and
// short string pattern. Returns operations (a malloc or a free).
long same_size_pairs(const allocator &a)
{
    const long n = 4000000;
    for (long i = 0; i < n; i++) {
        void *p = a.malloc(48);
        touch(p);
        a.free(p);
    }
    return 2 * n;
}

// A live set of small blocks (16..512 bytes) where each step frees one at
// random and makes another.
long small_churn(const allocator &a)
{
    const int live = 4096;
    const long steps = 3000000;
    std::vector<void *> slots(live);
    uint32_t r = 12345;
    for (auto &p : slots) {
        p = a.malloc(16 + next_random(r) % 497);
        touch(p);
    }
    for (long i = 0; i < steps; i++) {
        uint32_t k = next_random(r) % live;
        a.free(slots[k]);
        slots[k] = a.malloc(16 + next_random(r) % 497);
        touch(slots[k]);
    }
    for (void *p : slots)
        a.free(p);
    return 2 * steps + 2 * live;
}

// The same with sizes from 16 bytes to 64 KiB, most of them small.
long mixed_churn(const allocator &a)
{
    const int live = 2048;
    const long steps = 1000000;
    std::vector<void *> slots(live);
    uint32_t r = 777;
    auto size = [&] {
        uint32_t x = next_random(r);
        return x % 8 ? 16 + x % 2000 : 16 + x % 65536;
    };
    for (auto &p : slots) {
        p = a.malloc(size());
        touch(p);
    }
    for (long i = 0; i < steps; i++) {
        uint32_t k = next_random(r) % live;
        a.free(slots[k]);
        slots[k] = a.malloc(size());
        touch(slots[k]);
    }
    for (void *p : slots)
        a.free(p);
    return 2 * steps + 2 * live;
}

// Many blocks made, then all freed in the order made: a frame's strings.
long batch_then_free(const allocator &a)
{
    const int batch = 10000;
    const int rounds = 200;
    std::vector<void *> blocks(batch);
    for (int round = 0; round < rounds; round++) {
        for (int i = 0; i < batch; i++) {
            blocks[i] = a.malloc(8 + (i * 7) % 120);
            touch(blocks[i]);
        }
        for (int i = 0; i < batch; i++)
            a.free(blocks[i]);
    }
    return 2L * batch * rounds;
}

// A buffer grown by 64 bytes at a time up to 1 MiB, beside a small block
// made between growths: text built by appending.
long realloc_growth(const allocator &a)
{
    const int rounds = 20;
    long ops = 0;
    for (int round = 0; round < rounds; round++) {
        char *buf = nullptr;
        std::vector<void *> beside;
        for (size_t n = 64; n <= (1u << 20); n += 64) {
            buf = (char *)a.realloc(buf, n);
            buf[n - 1] = 1;
            ops++;
            if (n % 4096 == 0) {
                beside.push_back(a.malloc(32));
                ops++;
            }
        }
        a.free(buf);
        for (void *p : beside)
            a.free(p);
        ops += 1 + (long)beside.size();
    }
    return ops;
}

// One thread makes blocks, another frees them: a loader's results.
long cross_thread(const allocator &a)
{
    const int batch = 20000;
    const int rounds = 20;
    std::vector<void *> blocks(batch);
    for (int round = 0; round < rounds; round++) {
        std::thread maker([&] {
            for (int i = 0; i < batch; i++) {
                blocks[i] = a.malloc(32 + i % 200);
                touch(blocks[i]);
            }
        });
        maker.join();
        for (void *p : blocks)
            a.free(p);
    }
    return 2L * batch * rounds;
}

struct pattern {
    const char *name;
    long (*run)(const allocator &);
};

const pattern patterns[] = {
    {"48-byte malloc/free pairs", same_size_pairs},
    {"small churn, 4096 live (16-512 B)", small_churn},
    {"mixed churn, 2048 live (16 B-64 KiB)", mixed_churn},
    {"10^4 small blocks, then freed", batch_then_free},
    {"realloc growth to 1 MiB by 64 B", realloc_growth},
    {"made on a thread, freed on another", cross_thread},
};

// Best nanoseconds an operation over the rounds.
double best_ns(const pattern &p, const allocator &a, int rounds)
{
    double best = 1e30;
    for (int i = 0; i < rounds; i++) {
        auto t0 = std::chrono::steady_clock::now();
        long ops = p.run(a);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s * 1e9 / ops < best) best = s * 1e9 / ops;
        if (&a == &ours) {
            // Each round starts from an empty range, as a game does.
            qnl_malloc_cleanup();
            qnl_malloc_initialize();
        }
    }
    return best;
}

double ms_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// A written block of 1 GiB freed: the free itself, then its pages given
// back in 64 MiB slices as the host does a turn; glibc's free of the same
// block (its pages go back at once) is the anchor.
void huge_free(void)
{
    const size_t n = size_t(1) << 30;
    char *g = (char *)malloc(n);
    memset(g, 1, n);
    auto t0 = std::chrono::steady_clock::now();
    free(g);
    double anchor = ms_since(t0);
    char *p = (char *)qnl_malloc(n);
    memset(p, 1, n);
    t0 = std::chrono::steady_clock::now();
    qnl_free(p);
    double freed = ms_since(t0);
    double longest = 0, all = 0;
    for (;;) {
        t0 = std::chrono::steady_clock::now();
        size_t got = qnl_alloc_discard_pending(size_t(64) << 20);
        double ms = ms_since(t0);
        if (!got) break;
        all += ms;
        if (ms > longest) longest = ms;
    }
    printf("\n%-40s %12s %12s %8s\n", "1 GiB written, freed (ms)", "ours", "glibc", "ratio");
    printf("%-40s %12.3f %12.3f %7.2fx\n", "the free", freed, anchor, freed / anchor);
    printf("%-40s %12.3f %12.3f %7.2fx\n", "longest 64 MiB slice after it", longest, anchor, longest / anchor);
    printf("%-40s %12.3f %12.3f %7.2fx\n", "all slices", all, anchor, all / anchor);
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 5;
    if (rounds < 1) rounds = 1;
    log_cb = quiet_log;
    if (!qnl_malloc_initialize()) {
        fprintf(stderr, "alloc_bench: no allocator range\n");
        return 1;
    }
    printf("%-40s %12s %12s %8s\n", "pattern (ns an operation)", "ours", "glibc", "ratio");
    for (const pattern &p : patterns) {
        double t_libc = best_ns(p, libc, rounds);
        double t_ours = best_ns(p, ours, rounds);
        printf("%-40s %12.1f %12.1f %7.2fx\n", p.name, t_ours, t_libc, t_ours / t_libc);
    }
    huge_free();
    qnl_malloc_cleanup();
    return 0;
}
