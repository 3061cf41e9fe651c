// The script-range allocator against a model of its live blocks: request
// patterns from a table, and threads that free each other's blocks.
#include "runtime/alloc.h"
#include "tests/support/alloc_granule.h"
#include "tests/support/alloc_model.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

// Fills blocks with known bytes and looks for those bytes again before giving the blocks back, so
// overlapping blocks or lost contents show up as a wrong byte. The fixture starts the allocator
// for a test and ends it afterwards. The table-driven test mixes malloc, calloc, realloc and free
// from a fixed seed and keeps two records in step: the model, with a size and fill per block, and
// a vector to pick blocks from. The other tests grow one buffer among small blocks, and run four
// threads at once with a mark carried beside each pointer instead of the model.
struct Alloc : ::testing::Test {
    void SetUp() override
    {
        alloc_granule_watch();
        ASSERT_EQ(qnl_malloc_initialize(), 1);
    }
    // googletest calls this even when the ASSERT in SetUp failed, so cleanup can follow an
    // initialize that did not return 1.
    void TearDown() override { qnl_malloc_cleanup(); }
};

// Xorshift generator: the same seed gives the same requests, so a failing step number can be
// reproduced. The state must not start at 0, since shifts and xors of 0 stay 0.
uint32_t next_random(uint32_t &state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

struct pattern {
    const char *name;
    std::vector<size_t> sizes; // picked from at random; two values: a range
    bool range;
    int steps;
    // At this many live blocks every step is a free, whatever the roll.
    size_t live_cap;
    int free_pct, realloc_pct, calloc_pct; // of the steps
    bool lifo;                             // frees take the newest block
};

const pattern patterns[] = {
    {"one size, newest freed first", {48}, false, 20000, 64, 45, 0, 0, true},
    {"every class edge", {0, 1, 15, 16, 17, 127, 128, 129, 1023, 1024, 1025, 4095, 4096, 4097, 8191, 8192, 8193,
                          12288, 65536, 65537},
     false, 20000, 500, 40, 10, 10, false},
    {"small, with realloc", {1, 2000}, true, 30000, 2000, 35, 25, 10, false},
    {"large runs resized in place and moved", {8193, size_t(1) << 20}, true, 1500, 60, 35, 35, 10, false},
    {"calloc over reused memory", {1, 100000}, true, 10000, 300, 45, 5, 45, false},
    {"calloc of pages over reused pages", {size_t(1) << 20, size_t(3) << 20}, true, 300, 8, 45, 5, 45, false},
    {"many live small blocks", {16, 300}, true, 60000, 40000, 20, 5, 5, false},
};

// googletest finds this overload by argument type and prints the name in place of the struct's raw
// bytes.
void PrintTo(const pattern &p, std::ostream *os)
{
    *os << p.name;
}

class AllocPatterns : public Alloc, public ::testing::WithParamInterface<pattern>
{
};

TEST_P(AllocPatterns, BlocksAreApartAlignedInRangeAndKeepTheirContents)
{
    const pattern &p = GetParam();
    alloc_model model;
    std::vector<void *> order; // the live blocks, oldest first
    uint32_t r = 0x9E3779B9u;
    uint8_t byte = 0;
    auto pick_size = [&] {
        // Both ends are included: {1, 2000} gives 1 + (0..1999).
        if (p.range) return p.sizes[0] + next_random(r) % (p.sizes[1] - p.sizes[0] + 1);
        return p.sizes[next_random(r) % p.sizes.size()];
    };
    auto next_byte = [&] {
        byte = byte == 255 ? 1 : byte + 1; // never 0: calloc must clear it
        return byte;
    };
    for (int step = 0; step < p.steps; step++) {
        // One roll is cut into bands by the running sums. With 35, 25 and 10, rolls 0-34 free,
        // 35-59 realloc, 60-69 calloc and 70-99 malloc. While nothing is live, a roll in the free
        // or realloc band falls through to calloc, even in a pattern whose calloc_pct is 0.
        int roll = (int)(next_random(r) % 100);
        if (!order.empty() && (order.size() >= p.live_cap || roll < p.free_pct)) {
            size_t k = p.lifo ? order.size() - 1 : next_random(r) % order.size();
            void *b = order[k];
            ASSERT_TRUE(model.intact(b)) << p.name << " step " << step;
            model.forget(b);
            qnl_free(b);
            // The last entry fills the gap, so removal shifts nothing. With lifo, k already is the
            // last entry.
            order[k] = order.back();
            order.pop_back();
        } else if (!order.empty() && roll < p.free_pct + p.realloc_pct) {
            size_t k = next_random(r) % order.size();
            void *b = order[k];
            // Size and fill are read before forget, because they are needed to check the contents
            // after the block has left the model.
            size_t old = model.live[(uintptr_t)b].size, n = pick_size();
            uint8_t fill = model.live[(uintptr_t)b].fill;
            model.forget(b);
            uint8_t *q = (uint8_t *)qnl_realloc(b, n);
            // Added with false so that the bytes realloc left can still be checked against the old
            // fill.
            ASSERT_TRUE(model.add(q, n, next_byte(), false)) << p.name << " realloc step " << step;
            // Only the shorter length must survive: 100 -> 300 and 300 -> 100 both check 100
            // bytes.
            size_t kept = std::min(old, n);
            ASSERT_EQ(alloc_model::first_not(q, kept, fill), kept) << p.name << " realloc " << old << " -> " << n;
            // byte still holds what next_byte just returned, the fill the model recorded. Another
            // next_byte call in between would make a later intact check fail.
            memset(q, byte, n);
            order[k] = q;
        } else if (roll < p.free_pct + p.realloc_pct + p.calloc_pct) {
            size_t n = pick_size();
            uint8_t *z = (uint8_t *)qnl_calloc(n, 1);
            ASSERT_TRUE(model.add(z, n, next_byte(), false)) << p.name << " calloc step " << step;
            ASSERT_EQ(alloc_model::first_not(z, n, 0), n) << p.name << " calloc of " << n;
            memset(z, byte, n);
            order.push_back(z);
        } else {
            size_t n = pick_size();
            void *b = qnl_malloc(n);
            ASSERT_TRUE(model.add(b, n, next_byte())) << p.name << " step " << step;
            order.push_back(b);
        }
    }
    for (void *b : order) {
        ASSERT_TRUE(model.intact(b)) << p.name;
        qnl_free(b);
    }
}

// googletest allows only letters, digits and underscores in these names, so spaces and commas are
// dropped. What remains must still differ between patterns.
INSTANTIATE_TEST_SUITE_P(Table, AllocPatterns, ::testing::ValuesIn(patterns),
                         [](const ::testing::TestParamInfo<pattern> &info) {
                             std::string name;
                             for (const char *c = info.param.name; *c; c++)
                                 if (isalnum((unsigned char)*c)) name += *c;
                             return name;
                         });

// A buffer grown a little at a time, with small blocks made between the
// growths, keeps everything it held.
TEST_F(Alloc, ReallocGrowthKeepsContentsBesideOtherBlocks)
{
    alloc_model model;
    std::vector<void *> beside;
    uint8_t *buf = nullptr;
    size_t n = 0;
    for (size_t grown = 100; grown <= 300000; grown += 100) {
        // The first round passes null, which makes realloc act as malloc. Later rounds may move
        // the buffer, so it is kept out of the model and compared with the small blocks at the
        // end.
        buf = (uint8_t *)qnl_realloc(buf, grown);
        ASSERT_TRUE(alloc_model::inside(buf, grown));
        for (size_t i = n; i < grown; i++)
            buf[i] = (uint8_t)(i * 7);
        n = grown;
        if (grown % 3000 == 0) {
            // A sample whose stride grows with i: every byte below 64, every 101st or so near
            // 6400. This keeps the repeated checks cheap; the loop after the growth reads every
            // byte.
            for (size_t i = 0; i < n; i += 1 + i / 64)
                ASSERT_EQ(buf[i], (uint8_t)(i * 7)) << i << " of " << n;
            beside.push_back(qnl_malloc(24));
            ASSERT_TRUE(model.add(beside.back(), 24, (uint8_t)beside.size()));
        }
    }
    for (size_t i = 0; i < n; i++)
        ASSERT_EQ(buf[i], (uint8_t)(i * 7)) << i;
    for (void *b : beside) {
        ASSERT_TRUE(model.intact(b));
        EXPECT_TRUE((uint8_t *)b + 24 <= buf || (uint8_t *)b >= buf + n) << "a small block inside the buffer";
    }
    qnl_free(buf);
    for (void *b : beside)
        qnl_free(b);
}

// Threads make blocks and hand them to each other to free, all at once: a
// block given to two owners would lose its owner's mark.
TEST_F(Alloc, ThreadsFreeingEachOthersBlocksNeverShareOne)
{
    struct handed {
        uint8_t *p;
        size_t size;
        uint8_t mark;
    };
    std::mutex lock;
    std::vector<handed> queue;
    std::atomic<int> bad{0};
    auto worker = [&](uint8_t mark) {
        // A different, nonzero seed per worker, so the threads ask for different sizes.
        uint32_t r = 1000u + mark;
        std::vector<handed> mine;
        for (int i = 0; i < 20000; i++) {
            size_t n = next_random(r) % 8 ? 1 + next_random(r) % 600 : 8000 + next_random(r) % 60000;
            uint8_t *p = (uint8_t *)qnl_malloc(n);
            if (!alloc_model::inside(p, n)) {
                bad++;
                continue;
            }
            memset(p, mark, n);
            mine.push_back({p, n, mark});
            if (mine.size() < 16) continue;
            std::vector<handed> theirs;
            {
                std::lock_guard<std::mutex> guard(lock);
                queue.insert(queue.end(), mine.begin(), mine.end());
                size_t take = std::min<size_t>(queue.size(), 16);
                // Blocks of any thread, the oldest first.
                theirs.assign(queue.begin(), queue.begin() + take);
                queue.erase(queue.begin(), queue.begin() + take);
            }
            mine.clear();
            for (const handed &h : theirs) {
                // The bytes are read before the free, since afterwards another thread may be given
                // the same memory and write its own mark. A damaged block counts once and is still
                // freed. This runs outside the lock, so allocator calls of different threads can
                // overlap.
                for (size_t k = 0; k < h.size; k++)
                    if (h.p[k] != h.mark) {
                        bad++;
                        break;
                    }
                qnl_free(h.p);
            }
        }
        std::lock_guard<std::mutex> guard(lock);
        queue.insert(queue.end(), mine.begin(), mine.end());
    };
    // The test's own thread started the allocator: its requests take the
    // lock-free way, the others' the locked one.
    std::vector<std::thread> threads;
    for (uint8_t t = 1; t <= 3; t++)
        threads.emplace_back(worker, t);
    worker(4);
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    // The workers have been joined, so the queue is read without the lock.
    for (const handed &h : queue) {
        for (size_t k = 0; k < h.size; k++)
            ASSERT_EQ(h.p[k], h.mark);
        qnl_free(h.p);
    }
}

} // namespace
