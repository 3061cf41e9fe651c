// The script-range allocator against what a script or a faulty caller may
// do: garbage written over the whole used range, frees of pointers that are
// not live blocks, and a run that ends with blocks still live.
#include "platform/log.h"
#include "runtime/alloc.h"
#include "tests/support/alloc_granule.h"
#include "tests/support/alloc_model.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

std::string logged;
void record_log(int level, const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (level > QNL_LOG_DEBUG) logged += buf;
}

struct AllocHostile : ::testing::Test {
    qnl_log_printf_t saved = nullptr;
    void SetUp() override
    {
        alloc_granule_watch();
        ASSERT_EQ(qnl_malloc_initialize(), 1);
        saved = log_cb;
        log_cb = record_log;
        logged.clear();
    }
    void TearDown() override
    {
        log_cb = saved;
        qnl_malloc_cleanup();
    }
};

uint32_t next_random(uint32_t &state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

size_t mixed_size(uint32_t &r)
{
    uint32_t x = next_random(r);
    return x % 10 ? x % 3000 : 8000 + x % 400000;
}

// Writes over [from, to) of the range as a script may: past its blocks,
// over red zones and freed memory alike (hence unchecked by the sanitizer).
__attribute__((no_sanitize("address"))) void scribble(size_t from, size_t to, int kind, uint32_t seed)
{
    volatile uint64_t *w = (volatile uint64_t *)(allocated_chunk + from);
    volatile uint64_t *end = (volatile uint64_t *)(allocated_chunk + to);
    uint64_t base = (uint64_t)(uintptr_t)allocated_chunk;
    for (uint32_t r = seed | 1; w < end; w++) {
        uint64_t x = next_random(r);
        switch (kind) {
        case 0: *w = 0; break;
        case 1: *w = ~0ull; break;
        case 2: *w = x << 32 | next_random(r); break;
        // Words that look like addresses inside and outside the range,
        // sizes and counts.
        default: *w = x % 3 == 0 ? base + (x << 3) % reseved_address_space : x % 3 == 1 ? x & 0xFFFF : (uint64_t)&r;
        }
    }
}

struct garbage {
    const char *name;
    int kind;
};

void PrintTo(const garbage &g, std::ostream *os)
{
    *os << g.name;
}

class AllocScribbled : public AllocHostile, public ::testing::WithParamInterface<garbage>
{
};

TEST_P(AllocScribbled, GarbageOverTheWholeUsedRangeLeavesTheAllocatorWhole)
{
    // Live blocks, freed slots, freed runs and blocks moved by realloc.
    alloc_model before;
    std::vector<void *> kept;
    uint32_t r = 42;
    for (int i = 0; i < 3000; i++) {
        size_t n = mixed_size(r);
        void *p = qnl_malloc(n);
        ASSERT_TRUE(before.add(p, n, 1));
        if (i % 3 == 0) {
            before.forget(p);
            p = qnl_realloc(p, n * 2 + 10);
            ASSERT_TRUE(before.add(p, n * 2 + 10, 2));
        }
        if (i % 2) {
            before.forget(p);
            qnl_free(p);
        } else {
            kept.push_back(p);
        }
    }
    size_t end = before.used_end + (size_t(4) << 20);
    scribble(0, end, GetParam().kind, 7);

    // Every kept block is still a block to free, and nothing else is.
    for (void *p : kept)
        qnl_free(p);
    EXPECT_EQ(logged, "");
    alloc_model after;
    std::vector<void *> live;
    for (int i = 0; i < 20000; i++) {
        if (!live.empty() && next_random(r) % 5 < 2) {
            size_t k = next_random(r) % live.size();
            ASSERT_TRUE(after.intact(live[k])) << i;
            after.forget(live[k]);
            qnl_free(live[k]);
            live[k] = live.back();
            live.pop_back();
        } else {
            size_t n = mixed_size(r);
            void *p = next_random(r) % 4 ? qnl_malloc(n) : qnl_calloc(1, n);
            ASSERT_TRUE(after.add(p, n, (uint8_t)(1 + i % 250))) << i;
            live.push_back(p);
        }
    }
    for (void *p : live)
        qnl_free(p);
    EXPECT_EQ(logged, "");
}

const garbage garbages[] = {{"zeros", 0}, {"ones", 1}, {"random", 2}, {"addresses_and_counts", 3}};
INSTANTIATE_TEST_SUITE_P(Table, AllocScribbled, ::testing::ValuesIn(garbages),
                         [](const ::testing::TestParamInfo<garbage> &info) { return std::string(info.param.name); });

// A line naming a refused pointer shows no address of it.
bool shows_no_address(const std::string &line, const void *p)
{
    char hex[32], dec[32];
    snprintf(hex, sizeof hex, "%lx", (unsigned long)(uintptr_t)p);
    snprintf(dec, sizeof dec, "%lu", (unsigned long)(uintptr_t)p);
    return line.find("0x") == std::string::npos && line.find(hex) == std::string::npos &&
           line.find(dec) == std::string::npos;
}

TEST_F(AllocHostile, FreesOfWhatIsNotALiveBlockAreIgnoredWithALine)
{
    alloc_model model;
    uint8_t *small = (uint8_t *)qnl_malloc(64);
    uint8_t *large = (uint8_t *)qnl_malloc(100000);
    ASSERT_TRUE(model.add(small, 64, 0x11));
    ASSERT_TRUE(model.add(large, 100000, 0x22));
    uint8_t *gone_small = (uint8_t *)qnl_malloc(64);
    uint8_t *gone_large = (uint8_t *)qnl_malloc(50000);
    qnl_free(gone_small);
    qnl_free(gone_large);
    int on_stack = 0;
    void *host = malloc(64);
    struct {
        const char *what;
        void *p;
    } cases[] = {
        {"small block freed twice", gone_small},
        {"large block freed twice", gone_large},
        {"inside a small block", small + 1},
        {"a slot's length into a small block", small + 16},
        {"inside a large block", large + 16},
        {"a page into a large block", large + 4096},
        {"the host stack", &on_stack},
        {"the host heap", host},
        {"the range's first byte", allocated_chunk},
        {"never handed out", allocated_chunk + 0xC0000000u},
        {"the range's last byte", allocated_chunk + 0xFFFFFFFFu},
        {"just past the range", allocated_chunk + reseved_address_space},
    };
    for (auto &c : cases) {
        logged.clear();
        qnl_free(c.p);
        EXPECT_EQ(logged, "qnl_free: not a live block, ignored\n") << c.what;
        EXPECT_TRUE(shows_no_address(logged, c.p)) << c.what << ": " << logged;
        logged.clear();
        EXPECT_EQ(qnl_realloc(c.p, 200), nullptr) << c.what;
        EXPECT_EQ(logged, "qnl_realloc: not a live block, ignored\n") << c.what;
    }
    free(host);
    // The blocks pointed into are whole and still live; the ones freed
    // twice come back once each.
    EXPECT_TRUE(model.intact(small));
    EXPECT_TRUE(model.intact(large));
    for (int i = 0; i < 3000; i++) {
        size_t n = i % 2 ? 64 : 50000;
        ASSERT_TRUE(model.add(qnl_malloc(n), n, (uint8_t)i)) << i;
    }
    logged.clear();
    for (auto &b : model.live)
        qnl_free((void *)b.first);
    EXPECT_EQ(logged, "");
}

// A run that ends forgets its blocks: a new run starts from an empty range,
// with the same blocks for the same requests, and a pointer of the old run
// is no block of the new one.
TEST_F(AllocHostile, CleanupForgetsEveryBlockAndTheNextRunStartsEmpty)
{
    auto run = [](std::vector<void *> &made) {
        uint32_t r = 5;
        for (int i = 0; i < 2000; i++) {
            void *p = qnl_malloc(mixed_size(r));
            ASSERT_NE(p, nullptr);
            made.push_back(p);
            if (i % 3 == 0) qnl_free(made[i / 2]);
        }
    };
    std::vector<void *> first, second;
    run(first);
    EXPECT_EQ(logged, "");
    qnl_malloc_cleanup();
    ASSERT_EQ(qnl_malloc_initialize(), 1);
    qnl_free(first.back());
    EXPECT_EQ(logged, "qnl_free: not a live block, ignored\n");
    logged.clear();
    run(second);
    EXPECT_EQ(first, second);
    EXPECT_EQ(logged, "");
}

} // namespace
