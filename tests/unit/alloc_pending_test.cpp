// Big freed blocks wait before their pages go back to the system: they are
// not handed out meanwhile, come back zeroed in slices, come back at once
// when an allocation needs them (from the host's side, asked by the
// allocator, their pages kept for the request), and are forgotten when the
// allocator ends.
#include "runtime/alloc.h"

#include "runtime/host_services.h"
#include "runtime/work.h"
#include "tests/support/alloc_granule.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace
{

constexpr size_t MiB = size_t(1) << 20;

class AllocPending : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        alloc_granule_watch();
        ASSERT_EQ(qnl_malloc_initialize(), 1);
    }
    void TearDown() override { qnl_malloc_cleanup(); }
};

size_t pages_of(size_t n)
{
    return (n + 4095) & ~(size_t)4095;
}

bool overlap(const void *a, size_t an, const void *b, size_t bn)
{
    uintptr_t x = (uintptr_t)a, y = (uintptr_t)b;
    return x < y + bn && y < x + an;
}

// A huge block between two small neighbours: freed, it waits (nothing goes
// back to the system, a request of its size gets other pages); given back
// in slices, each slice whole system pages, it is served again with every
// whole page inside it reading zero, and the neighbours keep their bytes.
TEST_F(AllocPending, AWaitingBlockIsNotReusedAndComesBackZeroed)
{
#if QNL_SANITIZE
    GTEST_SKIP() << "red zones keep blocks apart";
#endif
    const size_t sizes[] = {64 * MiB, 64 * MiB + 4096 + 100, 200 * MiB + 12288};
    const size_t side = 64 * 1024;
    for (size_t n : sizes) {
        size_t span = pages_of(n);
        uint8_t *n1 = (uint8_t *)qnl_malloc(side);
        uint8_t *a = (uint8_t *)qnl_malloc(n);
        uint8_t *n2 = (uint8_t *)qnl_malloc(side);
        ASSERT_TRUE(n1 && a && n2);
        ASSERT_EQ(a, n1 + side) << "blocks side by side";
        ASSERT_EQ(n2, a + span) << "blocks side by side";
        memset(n1, 0x11, side);
        memset(a, 0xA5, n);
        memset(n2, 0x22, side);

        unsigned calls = alloc_granule_watch().calls;
        qnl_free(a);
        EXPECT_EQ(alloc_granule_watch().calls, calls) << n << ": the free gave pages back itself";
        EXPECT_EQ(qnl_alloc_pending_bytes(), span);
        uint8_t *b = (uint8_t *)qnl_malloc(n);
        ASSERT_NE(b, nullptr);
        EXPECT_FALSE(overlap(a, span, b, span)) << n << ": waiting pages handed out";
        EXPECT_EQ(a[0], 0xA5) << "nothing given back yet";

        const size_t slice = 8 * MiB + 4096;
        size_t total = 0, slices = 0, got;
        while ((got = qnl_alloc_discard_pending(slice)) != 0) {
            EXPECT_LE(got, std::max<size_t>(slice, alloc_granule()));
            total += got;
            slices++;
        }
        EXPECT_EQ(total, span);
        EXPECT_GE(slices, span / slice);
        EXPECT_EQ(qnl_alloc_pending_bytes(), 0u);

        uint8_t *c = (uint8_t *)qnl_malloc(n);
        ASSERT_EQ(c, a) << n << ": the given-back pages are served again";
        uintptr_t g = alloc_granule();
        uint8_t *lo = (uint8_t *)(((uintptr_t)c + g - 1) & ~(g - 1));
        uint8_t *hi = (uint8_t *)(((uintptr_t)c + n) & ~(g - 1));
        for (uint8_t *p = lo; p < hi; p += 509)
            ASSERT_EQ(*p, 0) << n << ": byte " << (p - c) << " not given back";
        for (size_t k = 0; k < side; k++) {
            ASSERT_EQ(n1[k], 0x11) << n << " byte " << k << " of the first neighbour";
            ASSERT_EQ(n2[k], 0x22) << n << " byte " << k << " of the second neighbour";
        }
        memset(c, 0xC3, n);
        qnl_free(c);
        qnl_alloc_discard_pending(SIZE_MAX);
        uint8_t *z = (uint8_t *)qnl_calloc(1, n);
        ASSERT_EQ(z, a);
        for (size_t k = 0; k < n; k += 509)
            ASSERT_EQ(z[k], 0) << n << ": calloc byte " << k;
        ASSERT_EQ(z[n - 1], 0);
        for (void *p : {(void *)z, (void *)b, (void *)n1, (void *)n2})
            qnl_free(p);
        qnl_alloc_discard_pending(SIZE_MAX);
    }
}

// With the range full but for a waiting block, a request of each kind gets
// the waiting pages at once instead of failing: a part of the block as big
// as the request, its pages kept (no call to the system), the rest still
// waiting. A block whose start the hand-back already gave back serves a
// request as big as the whole block, with the free pages before it.
TEST_F(AllocPending, AFullRangeGivesBackWaitingPagesForARequest)
{
    const struct {
        size_t want, given_back_first;
    } cases[] = {{256 * MiB, 0}, {100 * 1024, 0}, {48, 0}, {256 * MiB, 64 * MiB}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.want << ", " << c.given_back_first);
        std::vector<void *> held;
        for (size_t step : {256 * MiB, MiB, size_t(16384), size_t(48)})
            while (void *p = qnl_malloc(step))
                held.push_back(p);
        ASSERT_EQ(qnl_malloc(c.want), nullptr) << "the range is full";
        void *freed = held.front();
        held.erase(held.begin());
        qnl_free(freed);
        if (c.given_back_first) qnl_alloc_discard_pending(c.given_back_first);
        const size_t waiting = qnl_alloc_pending_bytes();
        ASSERT_GT(waiting, 0u);
        const unsigned calls = alloc_granule_watch().calls;
        void *p = qnl_malloc(c.want);
        ASSERT_NE(p, nullptr) << "failed with pages waiting";
        EXPECT_TRUE(overlap(freed, 256 * MiB, p, c.want));
        EXPECT_LE(qnl_alloc_pending_bytes(), waiting - std::min(waiting, pages_of(c.want)));
        EXPECT_EQ(qnl_alloc_pending_bytes() == 0, c.want == 256 * MiB);
        EXPECT_EQ(alloc_granule_watch().calls, calls) << "pages went back for a request that writes them";
        memset(p, 0x5C, c.want);
        held.push_back(p);
        for (void *q : held)
            qnl_free(q);
        qnl_alloc_discard_pending(SIZE_MAX);
    }
}

// What the host's side saw of the requests it was asked to make room for.
struct room_request {
    unsigned calls;
    size_t bytes;
    std::thread::id thread;
    size_t (*pass)(size_t); // what it does then; null keeps the pages
};
room_request seen;

size_t recording_owner(size_t bytes)
{
    seen.calls++;
    seen.bytes = bytes;
    seen.thread = std::this_thread::get_id();
    return seen.pass ? seen.pass(bytes) : 0;
}

// A full range with pages waiting asks the host's side for them and leaves
// the giving back to it: with an owner that keeps them, or none, the request
// fails and not a page goes back; the host's own owner, asked on the
// allocating thread (here one of its own, as a background loader's), gives
// them back for a request of each kind.
TEST_F(AllocPending, AFullRangeLeavesTheWaitingPagesToTheHost)
{
    const struct {
        const char *owner;
        size_t (*make_room)(size_t);
        size_t (*pass)(size_t);
        size_t want;
        bool other_thread;
    } cases[] = {
        {"keeps them", recording_owner, nullptr, 48, false},
        {"keeps them", recording_owner, nullptr, 256 * MiB, false},
        {"none", nullptr, nullptr, 100 * 1024, false},
        {"the host's", recording_owner, host_make_room, 48, true},
        {"the host's", recording_owner, host_make_room, 256 * MiB, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.owner << ", " << c.want);
        std::vector<void *> held;
        for (size_t step : {256 * MiB, MiB, size_t(16384), size_t(48)})
            while (void *p = qnl_malloc(step))
                held.push_back(p);
        void *freed = held.front();
        held.erase(held.begin());
        qnl_free(freed);
        const size_t waiting = qnl_alloc_pending_bytes();
        ASSERT_GT(waiting, 0u);

        seen = {0, 0, {}, c.pass};
        host_services.make_room = c.make_room;
        const unsigned given_back = alloc_granule_watch().calls;
        void *p = nullptr;
        std::thread::id allocating = std::this_thread::get_id();
        if (c.other_thread) {
            std::thread loader([&] {
                allocating = std::this_thread::get_id();
                p = qnl_malloc(c.want);
            });
            loader.join();
        } else {
            p = qnl_malloc(c.want);
        }
        host_services.make_room = host_services_defaults().make_room;

        if (c.make_room) {
            EXPECT_EQ(seen.calls, 1u);
            EXPECT_GE(seen.bytes, c.want);
            EXPECT_EQ(seen.thread, allocating);
        }
        if (c.pass) {
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(overlap(freed, 256 * MiB, p, c.want));
            EXPECT_LE(qnl_alloc_pending_bytes(), waiting - pages_of(c.want));
            held.push_back(p);
        } else {
            EXPECT_EQ(p, nullptr);
            EXPECT_EQ(qnl_alloc_pending_bytes(), waiting);
            EXPECT_EQ(alloc_granule_watch().calls, given_back) << "pages went back without the host";
        }
        for (void *q : held)
            qnl_free(q);
        qnl_alloc_discard_pending(SIZE_MAX);
    }
}

// A block that cannot move in a full range still grows into the waiting
// pages after it.
TEST_F(AllocPending, ReallocInAFullRangeGrowsIntoWaitingPages)
{
#if QNL_SANITIZE
    GTEST_SKIP() << "the sanitizer build always moves a block it grows";
#endif
    uint8_t *grow = (uint8_t *)qnl_malloc(MiB);
    void *after = qnl_malloc(1024 * MiB);
    ASSERT_TRUE(grow && after);
    ASSERT_EQ(after, grow + MiB);
    std::vector<void *> held;
    for (size_t step : {256 * MiB, MiB, size_t(16384)})
        while (void *p = qnl_malloc(step))
            held.push_back(p);
    memset(grow, 0x7E, MiB);
    qnl_free(after);
    // No run of that size even with the waiting pages back: only in place.
    uint8_t *p = (uint8_t *)qnl_realloc(grow, 1025 * MiB);
    ASSERT_EQ(p, grow);
    EXPECT_EQ(p[MiB - 1], 0x7E);
    for (void *q : held)
        qnl_free(q);
    qnl_free(p);
}

// Cleanup with blocks waiting: nothing waits after it, and the next run
// starts as the first did, on pages that read zero.
// A long call's looks at the clock give waiting pages back while it works,
// so no backlog is left for one allocation to clear.
TEST_F(AllocPending, LooksAtTheClockGiveWaitingPagesBack)
{
    uint8_t *a = (uint8_t *)qnl_malloc(96 * MiB);
    ASSERT_NE(a, nullptr);
    memset(a, 1, 96 * MiB);
    qnl_free(a);
    size_t waiting = qnl_alloc_pending_bytes();
    ASSERT_GE(waiting, 96 * MiB);
    work_pause();
    EXPECT_LT(qnl_alloc_pending_bytes(), waiting);
    for (int i = 0; i < 64 && qnl_alloc_pending_bytes(); i++)
        work_pause();
    EXPECT_EQ(qnl_alloc_pending_bytes(), 0u);
}

// Big blocks freed one after another, a look at the clock after each: what
// waits never stays above the cap, and no look gives back more than a
// bounded amount. One block larger than the cap comes down to it in a few
// looks, each as bounded.
TEST_F(AllocPending, WaitingPagesStayUnderTheCap)
{
    const size_t bound = HAND_BACK_OVER_CAP_BYTES + std::max<size_t>(HAND_BACK_LOOK_BYTES, alloc_granule());
    auto look = [&](const char *what) {
        size_t before = qnl_alloc_pending_bytes();
        work_pause();
        size_t after = qnl_alloc_pending_bytes();
        EXPECT_LE(before - after, bound) << what;
        return after;
    };
    for (int i = 0; i < 8; i++) {
        uint8_t *p = (uint8_t *)qnl_malloc(96 * MiB);
        ASSERT_NE(p, nullptr);
        p[0] = p[96 * MiB - 1] = 1;
        qnl_free(p);
        EXPECT_LE(look("a 96 MiB block"), QNL_ALLOC_PENDING_CAP) << i;
    }
    const size_t huge = QNL_ALLOC_PENDING_CAP + 3 * HAND_BACK_OVER_CAP_BYTES;
    void *h = qnl_malloc(huge);
    ASSERT_NE(h, nullptr);
    qnl_free(h);
    ASSERT_GT(qnl_alloc_pending_bytes(), QNL_ALLOC_PENDING_CAP);
    const size_t over = qnl_alloc_pending_bytes() - QNL_ALLOC_PENDING_CAP;
    size_t looks = 0;
    while (qnl_alloc_pending_bytes() > QNL_ALLOC_PENDING_CAP && looks < 16) {
        look("a block above the cap");
        looks++;
    }
    EXPECT_LE(qnl_alloc_pending_bytes(), QNL_ALLOC_PENDING_CAP);
    EXPECT_LE(looks, (over + HAND_BACK_OVER_CAP_BYTES - 1) / HAND_BACK_OVER_CAP_BYTES);
    qnl_alloc_discard_pending(SIZE_MAX);
}

TEST(AllocPendingLifecycle, CleanupWithWaitingBlocksLeavesTheStartState)
{
    alloc_granule_watch();
    ASSERT_EQ(qnl_malloc_initialize(), 1);
    uint8_t *first = (uint8_t *)qnl_malloc(64 * MiB);
    void *second = qnl_malloc(100 * MiB);
    void *small = qnl_malloc(40);
    ASSERT_TRUE(first && second && small);
    memset(first, 0x3D, 64 * MiB);
    qnl_free(first);
    qnl_free(second);
    EXPECT_GT(qnl_alloc_pending_bytes(), 0u);
    qnl_malloc_cleanup();
    EXPECT_EQ(qnl_alloc_pending_bytes(), 0u);
    EXPECT_EQ(qnl_alloc_discard_pending(SIZE_MAX), 0u);

    ASSERT_EQ(qnl_malloc_initialize(), 1);
    EXPECT_EQ(qnl_alloc_pending_bytes(), 0u);
    uint8_t *again = (uint8_t *)qnl_malloc(64 * MiB);
    EXPECT_EQ(again, first) << "the run starts where the first did";
    for (size_t k = 0; k < 64 * MiB; k += 4099)
        ASSERT_EQ(again[k], 0) << k;
    qnl_free(again);
    qnl_malloc_cleanup();
}

// One thread frees big blocks and gives waiting pages back in slices while
// another frees its own and allocates: no block handed out meets a block
// still live or one still waiting, and at the end everything is served again.
TEST_F(AllocPending, FreesAndSlicesOnTwoThreadsNeverShareAPage)
{
    constexpr int per_thread = 6;
    const size_t n = 64 * MiB;
    std::vector<uint8_t *> mine, theirs;
    for (int i = 0; i < 2 * per_thread; i++) {
        uint8_t *p = (uint8_t *)qnl_malloc(n);
        ASSERT_NE(p, nullptr);
        p[0] = p[n - 1] = (uint8_t)i;
        (i < per_thread ? mine : theirs).push_back(p);
    }
    uint8_t *low = *std::min_element(mine.begin(), mine.end());
    uint8_t *high = std::max(*std::max_element(mine.begin(), mine.end()),
                             *std::max_element(theirs.begin(), theirs.end())) + pages_of(n) + 64;
    std::thread other([&] {
        for (uint8_t *p : theirs) {
            qnl_free(p);
            qnl_alloc_discard_pending(16 * MiB);
        }
        while (qnl_alloc_discard_pending(16 * MiB))
            ;
    });
    std::vector<uint8_t *> fresh;
    for (int i = 0; i < per_thread; i++) {
        qnl_free(mine[i]);
        uint8_t *p = (uint8_t *)qnl_malloc(n);
        ASSERT_NE(p, nullptr);
        for (int j = i + 1; j < per_thread; j++)
            EXPECT_FALSE(overlap(p, n, mine[j], n)) << "a live block handed out again";
        for (uint8_t *q : fresh)
            EXPECT_FALSE(overlap(p, n, q, n)) << "one block handed out twice";
        p[0] = 0xEE;
        fresh.push_back(p);
    }
    other.join();
    for (uint8_t *p : fresh)
        qnl_free(p);
    qnl_alloc_discard_pending(SIZE_MAX);
    EXPECT_EQ(qnl_alloc_pending_bytes(), 0u);
    for (int i = 0; i < 2 * per_thread; i++) {
        uint8_t *p = (uint8_t *)qnl_calloc(1, n);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(p >= low && p + n <= high) << i << ": freed pages not served again";
        EXPECT_EQ(p[0] | p[n - 1], 0);
    }
}

} // namespace
