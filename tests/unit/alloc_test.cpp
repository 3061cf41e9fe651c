/*
 * Tests an allocator that serves its blocks from one reserved range, beginning at allocated_chunk
 * and reseved_address_space bytes long, and the 32-bit script pointers that are offsets into that
 * range. Tests on the Alloc fixture run between qnl_malloc_initialize and qnl_malloc_cleanup,
 * while the AllocLifecycle tests make those calls themselves to see what holds after a run ends
 * and when the next begins. A returned address is mostly judged by block_inside, and its contents
 * by fill patterns read back later. The tests under QNL_SANITIZE expect the process to die on a
 * stray access.
 */
#include "runtime/alloc.h"

#include "platform/log.h"
#include "tests/support/alloc_granule.h"

#include <cstdarg>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

class Alloc : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Called before the allocator starts; the page test further down reads the calls count
        // from it.
        alloc_granule_watch();
        ASSERT_EQ(qnl_malloc_initialize(), 1);
    }
    void TearDown() override { qnl_malloc_cleanup(); }
};

// [p, p + len) lies inside the range, short of its last block.
bool block_inside(const void *p, size_t len)
{
    uintptr_t base = (uintptr_t)allocated_chunk, a = (uintptr_t)p;
    // a >= base has to come first: a - base is unsigned and would wrap for an address below the
    // range. The last 32 MiB are out of bounds, so in a 4 GiB range a block must end at or below
    // offset 0xFE000000.
    return p && a >= base && a - base + len <= reseved_address_space - (size_t(32) << 20);
}

// A script pointer is the byte offset plus one, which keeps 0 for null. Offset 0xFFFFFFFE gives
// 0xFFFFFFFF, the highest value that fits; the byte after it would need 2^32 and wrap to 0.
TEST_F(Alloc, ScriptPointersConvertBothWays)
{
    void *block = qnl_malloc(40);
    ASSERT_NE(block, nullptr);
    uint8_t *base = allocated_chunk;
    struct {
        void *addr;
        uint32_t sp;
    } cases[] = {
        {base, 1},
        {base + 1, 2},
        {base + 0xFFFFFFFEu, 0xFFFFFFFFu},
        {block, (uint32_t)((uint8_t *)block - base + 1)},
        {nullptr, 0},
    };
    for (auto &c : cases) {
        EXPECT_EQ(qnl_ptr_to_sp(c.addr), c.sp);
        EXPECT_EQ(qnl_sp_to_ptr(c.sp), c.addr);
    }
    EXPECT_NE(qnl_ptr_to_sp(block), 0u);
    qnl_free(block);
}

TEST_F(Alloc, CheckedScriptPointerRejectsSpansOutsideTheRange)
{
    // Pointer 0xFFFFFFFF is offset 0xFFFFFFFE, two bytes before the end of a 4 GiB range, so
    // length 2 fits and 3 does not. With SIZE_MAX, offset plus length wraps round to a small
    // number, so a plain comparison of the sum would wrongly accept it. Null is refused even for
    // length 0.
    struct {
        uint32_t sp;
        size_t len;
        bool ok;
    } cases[] = {
        {0, 1, false},
        {0, 0, false},
        {1, 0, true},
        {1, reseved_address_space, true},
        {1, reseved_address_space + 1, false},
        {2, reseved_address_space, false},
        {0xFFFFFFFFu, 1, true},
        {0xFFFFFFFFu, 2, true},
        {0xFFFFFFFFu, 3, false},
        {0x80000000u, SIZE_MAX, false},
    };
    for (auto &c : cases) {
        void *p = qnl_sp_to_ptr_checked(c.sp, c.len);
        if (c.ok)
            EXPECT_EQ(p, qnl_sp_to_ptr(c.sp)) << c.sp << " " << c.len;
        else
            EXPECT_EQ(p, nullptr) << c.sp << " " << c.len;
    }
    EXPECT_TRUE(qnl_ptr_in_range(allocated_chunk));
    // The last byte counts as in range although no script pointer can name it.
    EXPECT_TRUE(qnl_ptr_in_range(allocated_chunk + 0xFFFFFFFFu));
    EXPECT_FALSE(qnl_ptr_in_range(allocated_chunk + reseved_address_space));
    EXPECT_FALSE(qnl_ptr_in_range(allocated_chunk - 1));
}

// Mixed sizes, with contents checked after every block is made, and realloc
// growing and shrinking.
void mixed_allocations(unsigned seed)
{
    std::vector<std::pair<uint8_t *, size_t>> blocks;
    size_t size = seed;
    for (int i = 0; i < 1000; i++) {
        // Each size feeds the next, so a seed gives the same sequence on every run. Every 97th
        // step, from i = 0, may reach 4 MiB and the rest stay under 3000: seed 7 starts with 7 *
        // 1103515245 + 12345 = 7724619060, which leaves 2905396. A size of 0 is possible and must
        // still give a block.
        size = (size * 1103515245u + 12345u) % (i % 97 == 0 ? (4u << 20) : 3000u);
        uint8_t *p = (uint8_t *)qnl_malloc(size);
        // ASSERT macros return from the function they stand in, so this helper must return void.
        ASSERT_TRUE(block_inside(p, size)) << size;
        // The fill is the low byte of the block's index, so a block overwritten by a neighbour
        // shows the wrong number.
        memset(p, (uint8_t)i, size);
        blocks.push_back({p, size});
    }
    for (size_t i = 0; i < blocks.size(); i++) {
        auto [p, n] = blocks[i];
        for (size_t k = 0; k < n; k += 97)
            ASSERT_EQ(p[k], (uint8_t)i);
        // Never 0, even for an empty block. Only the first n bytes are compared afterwards, as the
        // added ones have no set contents.
        size_t grown = n * 3 + 5;
        uint8_t *q = (uint8_t *)qnl_realloc(p, grown);
        ASSERT_TRUE(block_inside(q, grown));
        for (size_t k = 0; k < n; k += 89)
            ASSERT_EQ(q[k], (uint8_t)i);
        // A block of 0 or 1 bytes shrinks to 0, and the check below still wants an address in the
        // range, not null.
        size_t shrunk = n / 2;
        q = (uint8_t *)qnl_realloc(q, shrunk);
        ASSERT_TRUE(block_inside(q, shrunk));
        for (size_t k = 0; k < shrunk; k += 83)
            ASSERT_EQ(q[k], (uint8_t)i);
        // realloc may have moved the block, so the final loop must free the new address.
        blocks[i].first = q;
    }
    for (auto &b : blocks)
        qnl_free(b.first);
}

TEST_F(Alloc, BlocksOfEveryThreadStayInsideTheRange)
{
    // The second thread starts after this call has freed its blocks and is joined at once, so the
    // two sequences never overlap in time.
    mixed_allocations(7);
    std::thread other([] { mixed_allocations(11); });
    other.join();
    size_t big = 600u << 20;
    uint8_t *p = (uint8_t *)qnl_malloc(big);
    ASSERT_TRUE(block_inside(p, big));
    // Touching just the two ends shows that the whole 600 MiB is usable without filling it.
    p[0] = 1;
    p[big - 1] = 2;
    qnl_free(p);
    char *s = qnl_strdup("script text");
    // Eleven characters and the terminating zero.
    ASSERT_TRUE(block_inside(s, 12));
    EXPECT_STREQ(s, "script text");
    qnl_free(s);
    EXPECT_EQ(qnl_strdup(nullptr), nullptr);
    qnl_free(nullptr);
}

TEST_F(Alloc, ExhaustedRangeGivesNullAndFreedSpaceIsReused)
{
    std::vector<void *> held;
    // The bound of 8 ends the loop even if the allocator never reports that it is full.
    for (int i = 0; i < 8; i++) {
        void *p = qnl_malloc(size_t(1) << 30);
        if (!p) break;
        ASSERT_TRUE(block_inside(p, size_t(1) << 30));
        held.push_back(p);
    }
    EXPECT_GE(held.size(), 2u);
    // Four blocks of 1 GiB would need the full 4 GiB, and block_inside keeps the last 32 MiB out
    // of use, so three is the most.
    EXPECT_LE(held.size(), 3u);
    EXPECT_EQ(qnl_malloc(size_t(1) << 30), nullptr);
    EXPECT_EQ(qnl_malloc(reseved_address_space), nullptr);
    // A failed realloc must leave the old block alive: held[0] is still freed in the loop below.
    EXPECT_EQ(qnl_realloc(held[0], size_t(5) << 30), nullptr);
    for (void *p : held)
        qnl_free(p);
    // Far more than the range in total, one block at a time.
    for (int i = 0; i < 40; i++) {
        // Forty times 512 MiB is 20 GiB, five times the range, so this passes only if freed space
        // is used again.
        void *p = qnl_malloc(size_t(512) << 20);
        ASSERT_TRUE(block_inside(p, size_t(512) << 20)) << i;
        qnl_free(p);
    }
}

TEST_F(Alloc, CallocZeroesReusedMemoryAndRejectsOverflow)
{
    // All are multiples of 8, so n / 8 elements of 8 bytes make exactly n.
    const size_t sizes[] = {24, 4000, 300000, size_t(40) << 20};
    for (size_t n : sizes) {
        for (int round = 0; round < 3; round++) {
            uint8_t *p = (uint8_t *)qnl_malloc(n);
            ASSERT_NE(p, nullptr);
            // Dirties the memory before it is freed, so a calloc that reuses it without clearing
            // would show 0xAB.
            memset(p, 0xAB, n);
            qnl_free(p);
            uint8_t *z = (uint8_t *)qnl_calloc(n / 8, 8);
            ASSERT_TRUE(block_inside(z, n));
            for (size_t k = 0; k < n; k += 61)
                ASSERT_EQ(z[k], 0) << n;
            // The stride of 61 can step over the last byte, so it is checked apart.
            ASSERT_EQ(z[n - 1], 0);
            qnl_free(z);
        }
    }
    EXPECT_EQ(qnl_calloc(SIZE_MAX / 2, 4), nullptr);
    // 2^33 * 2^33 is 2^66, which wraps to 0 in 64 bits; unless overflow is noticed, this looks
    // like a request for nothing.
    EXPECT_EQ(qnl_calloc(size_t(1) << 33, size_t(1) << 33), nullptr);
}

TEST_F(Alloc, TheGranuleIsTheSystemsPageOrTheInjectedOne)
{
    const char *injected = getenv("QNL_TEST_PAGE_BYTES");
    // Base 0 lets the variable be written in decimal or as 0x hex.
    uint32_t want = injected ? (uint32_t)strtoul(injected, nullptr, 0) : (uint32_t)sysconf(_SC_PAGESIZE);
    EXPECT_EQ(alloc_granule(), want);
    EXPECT_EQ((uintptr_t)allocated_chunk % alloc_granule(), 0u);
}

// Large blocks of sizes that end inside a system page, side by side with a
// small large block between them: freeing them (their pages go back to the
// system) leaves the middle one whole, and calloc over their dirty memory
// gives zeroed blocks, edges included.
TEST_F(Alloc, PagesGivenBackSpareNeighboursAndCallocClearsEdges)
{
#if QNL_SANITIZE
    GTEST_SKIP() << "red zones and the quarantine keep blocks apart";
#endif
    const size_t sizes[] = {(size_t(1) << 20) + 4096, (size_t(1) << 20) + 20480, (size_t(3) << 20) + 61440,
                            size_t(2) << 20, (size_t(1) << 20) + 100};
    // Taken as a baseline, so the last check counts just the calls made by this test.
    unsigned calls = alloc_granule_watch().calls;
    for (size_t n : sizes) {
        // Rounds n up to a multiple of 4096: 1 MiB + 100 is 1048676 and gives 1052672, so b is
        // expected 3996 bytes after the end of a.
        size_t span = (n + 4095) & ~(size_t)4095, middle = 12288;
        uint8_t *a = (uint8_t *)qnl_malloc(n);
        uint8_t *b = (uint8_t *)qnl_malloc(middle);
        uint8_t *c = (uint8_t *)qnl_malloc(n);
        ASSERT_TRUE(a && b && c);
        // The test proves nothing unless the three blocks touch, so a gap stops it here.
        ASSERT_EQ(b, a + span) << "blocks side by side";
        ASSERT_EQ(c, b + middle) << "blocks side by side";
        memset(a, 0xA1, n);
        memset(b, 0xB2, middle);
        memset(c, 0xC3, n);
        // Both neighbours of b go, so a page release rounded outwards on either side would damage
        // b.
        qnl_free(a);
        qnl_free(c);
        for (size_t k = 0; k < middle; k++)
            ASSERT_EQ(b[k], 0xB2) << n << " byte " << k << " of the neighbour";
        uint8_t *z1 = (uint8_t *)qnl_calloc(n, 1);
        // Count and size are swapped here to cover both ways of asking for n bytes.
        uint8_t *z2 = (uint8_t *)qnl_calloc(1, n);
        ASSERT_TRUE(z1 && z2);
        for (uint8_t *z : {z1, z2}) {
            // n means that no non-zero byte was found, so one assertion covers the whole block.
            size_t first = n;
            for (size_t k = 0; k < n; k++)
                if (z[k]) {
                    first = k;
                    break;
                }
            ASSERT_EQ(first, n) << n << ": calloc left a byte";
            // z1 is dirtied before z2 is scanned, so two blocks that overlapped would show up in
            // z2.
            memset(z, 0xD4, n);
        }
        for (size_t k = 0; k < middle; k++)
            ASSERT_EQ(b[k], 0xB2) << n << " byte " << k << " of the neighbour after calloc";
        qnl_free(z1);
        qnl_free(z2);
        qnl_free(b);
    }
    EXPECT_GT(alloc_granule_watch().calls, calls) << "pages went back to the system";
}

TEST_F(Alloc, BlocksMayBeFreedOnAnotherThread)
{
    std::vector<void *> from_thread;
    std::thread loader([&] {
        for (int i = 0; i < 200; i++) {
            char *p = (char *)qnl_malloc(64 + i * 37);
            memset(p, 'L', 64);
            from_thread.push_back(p);
        }
    });
    // The vector has no lock; joining first makes the thread's writes visible here.
    loader.join();
    // The loader thread has ended: its blocks are still there.
    for (void *p : from_thread) {
        EXPECT_TRUE(block_inside(p, 64));
        EXPECT_EQ(((char *)p)[63], 'L');
        qnl_free(p);
    }
    std::vector<void *> from_engine;
    // The other direction: blocks made here are freed by a second thread, and this one then
    // allocates again.
    for (int i = 0; i < 200; i++)
        from_engine.push_back(qnl_malloc(100 + i));
    std::thread freer([&] {
        for (void *p : from_engine)
            qnl_free(p);
    });
    freer.join();
    void *again = qnl_malloc(100);
    EXPECT_TRUE(block_inside(again, 100));
    qnl_free(again);
}

bool resident(const void *p)
{
    long page = sysconf(_SC_PAGESIZE);
    unsigned char vec = 0;
    // mincore needs a page-aligned address. With 4096-byte pages, 0x12345 becomes 0x12000.
    void *a = (void *)((uintptr_t)p & ~(uintptr_t)(page - 1));
    // An unmapped page also gives false, so false alone does not show that the range is still
    // mapped.
    if (mincore(a, page, &vec) != 0) return false;
    return vec & 1;
}

std::string logged;
void record_log(int level, const char *fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    // Longer messages are cut to 255 characters; the line end comes from the message itself.
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    logged += std::to_string(level) + ":" + buf;
}

TEST(AllocLifecycle, CleanupReleasesPagesAndTheRangeServesAgain)
{
    ASSERT_EQ(qnl_malloc_initialize(), 1);
    uint8_t *base = allocated_chunk;
    ASSERT_NE(base, nullptr);
    size_t big = size_t(64) << 20;
    uint8_t *huge = (uint8_t *)qnl_malloc(big);
    ASSERT_NE(huge, nullptr);
    // Writing brings the pages into memory, which the resident checks before cleanup rely on.
    memset(huge, 1, big);
    std::vector<uint8_t *> small;
    for (int i = 0; i < 2000; i++) {
        small.push_back((uint8_t *)qnl_malloc(1000));
        memset(small.back(), 2, 1000);
    }
    EXPECT_TRUE(resident(huge + big / 2));
    EXPECT_TRUE(resident(small[1000]));
    qnl_malloc_cleanup();
    EXPECT_FALSE(resident(huge + big / 2));
    EXPECT_FALSE(resident(small[1000]));
    // Given back, yet still mapped: an access there cannot fault.
    for (volatile uint8_t *p : {huge, huge + big / 2, small[1000], base + 0xF0000000u, base + 0xFFFFFFFFu}) {
        EXPECT_EQ(*p, 0);
        *p = 5;
        EXPECT_EQ(*p, 5);
    }
    // Between runs the allocator refuses requests instead of starting itself.
    EXPECT_EQ(qnl_malloc(10), nullptr);
    EXPECT_EQ(qnl_calloc(1, 10), nullptr);

    logged.clear();
    qnl_log_printf_t saved = log_cb;
    log_cb = record_log;
    int ok = qnl_malloc_initialize();
    // Restored before the assertion, so a failure cannot leave record_log installed for later
    // tests.
    log_cb = saved;
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(logged, "0:qnl_malloc_initialize\n0:qnl_malloc_initialize complete\n");
    EXPECT_EQ(allocated_chunk, base);
    void *p = qnl_calloc(1000, 1000);
    ASSERT_TRUE(block_inside(p, 1000000));
    // The last of the 1000 * 1000 bytes. The loop above left some 5s in the range, and calloc must
    // not let them through.
    EXPECT_EQ(((uint8_t *)p)[999999], 0);

    logged.clear();
    log_cb = record_log;
    qnl_malloc_cleanup();
    log_cb = saved;
    EXPECT_EQ(logged, "0:qnl_malloc_cleanup\n0:qnl_malloc_cleanup complete\n");
}

TEST(AllocLifecycle, ThreadHeapsOfAnEndedRunAreDropped)
{
    ASSERT_EQ(qnl_malloc_initialize(), 1);
    std::thread worker([] {
        // Ties this thread to the first run. The block is never freed, as its run is over before
        // the loop below.
        void *first = qnl_malloc(5000);
        ASSERT_NE(first, nullptr);
        // The run ends and a new one starts while this thread lives on.
        std::thread([] {
            // Restarting on a third thread means the worker gets no call of its own that could
            // reset what it keeps from the old run.
            qnl_malloc_cleanup();
            qnl_malloc_initialize();
        }).join();
        for (int i = 0; i < 100; i++) {
            void *p = qnl_malloc(5000);
            ASSERT_TRUE(block_inside(p, 5000));
            qnl_free(p);
        }
    });
    worker.join();
    qnl_malloc_cleanup();
}

// Freed memory comes back usable (in the sanitizer build: unpoisoned),
// realloc keeps contents, and big blocks may land where small ones were,
// also after the range was cleaned up and started again.
TEST_F(Alloc, ReusedMemoryStaysUsableAcrossRuns)
{
    for (int run = 0; run < 3; run++) {
        std::vector<char *> live;
        for (int round = 0; round < 20; round++) {
            std::vector<char *> blocks;
            for (int i = 0; i < 200; i++) {
                // Sizes run from 1 to 3000 and shift with each round, so freed space is asked for
                // in other sizes: round 1, i = 1 gives 1 + 48 = 49.
                size_t n = 1 + (round * 31 + i * 17) % 3000;
                char *p = (char *)qnl_malloc(n);
                memset(p, 'x', n);
                p = (char *)qnl_realloc(p, n + 50);
                for (size_t k = 0; k < n; k++)
                    ASSERT_EQ(p[k], 'x');
                memset(p, 'y', n + 50);
                (i % 10 ? blocks : live).push_back(p);
            }
            for (char *p : blocks)
                qnl_free(p);
            // Grows by 4096 each round, so no two rounds ask for the same large size.
            size_t big = (size_t(40) << 20) + round * 4096;
            char *p = (char *)qnl_calloc(big, 1);
            ASSERT_TRUE(block_inside(p, big));
            EXPECT_EQ(p[big - 1], 0);
            memset(p, 'z', big);
            (round % 2 ? live : blocks).push_back(p);
            // The loop that frees blocks has already run, so an even round's p is freed just once,
            // here. Odd rounds keep theirs in live.
            if (round % 2 == 0) qnl_free(p);
        }
        // The blocks in live are never freed one by one; cleanup ends them with the run. The
        // restart leaves a running allocator for the next pass and for TearDown.
        qnl_malloc_cleanup();
        ASSERT_EQ(qnl_malloc_initialize(), 1);
    }
}

#if QNL_SANITIZE

using AllocDeathTest = Alloc;

TEST_F(AllocDeathTest, SanitizerSeesHeapErrorsInsideTheRange)
{
    // This style runs the test binary again for each death statement instead of going on from a
    // bare fork, which matters once threads have existed.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 1 and 13 end inside an 8-byte unit of the sanitizer's shadow memory, so the byte just past
    // them must be caught too.
    const size_t sizes[] = {1, 13, 64, 5000};
    for (size_t n : sizes) {
        // The statement runs in a child process, so its damage never reaches this heap.
        EXPECT_DEATH(
            {
                volatile char *p = (char *)qnl_malloc(n);
                p[n] = 1;
            },
            "use-after-poison")
            << n;
        EXPECT_DEATH(
            {
                volatile char *p = (char *)qnl_malloc(n);
                (void)p[-1];
            },
            "use-after-poison")
            << n;
        EXPECT_DEATH(
            {
                volatile char *p = (char *)qnl_malloc(n);
                qnl_free((void *)p);
                (void)p[0];
            },
            "use-after-poison")
            << n;
    }
    // A double free is ignored with a line (AllocHostile), in this build too.
    EXPECT_DEATH(
        {
            volatile char *p = (char *)qnl_malloc(10);
            p = (char *)qnl_realloc((void *)p, 20);
            p[20] = 0;
        },
        "use-after-poison");
}

#endif

} // namespace
