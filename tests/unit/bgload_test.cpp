#include "runtime/bgload.h"

#include "platform/hostfs.h"
#include "runtime/alloc.h"
#include "runtime/host_services.h"
#include "runtime/string_table.h"
#include "runtime/work.h"

#include <SDL.h>

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Loaders block until the test opens the gate, then return a value made
// from the name: -1 for names starting with "missing", else the length.
std::mutex gate_mutex;
std::condition_variable gate_cv;
bool gate_open = false;
std::atomic<int> loader_runs{0};
std::vector<std::string> seen_paths;

int32_t gated_loader(const char *path)
{
    std::unique_lock<std::mutex> lock(gate_mutex);
    gate_cv.wait(lock, [] { return gate_open; });
    seen_paths.push_back(path);
    loader_runs++;
    return strncmp(path, "missing", 7) ? (int32_t)strlen(path) : -1;
}

// The gated loader as a background-load kind: the value travels in a heap
// int from the loader thread to the install.
std::atomic<int> discarded{0};
void *gated_decode(const char *path)
{
    int32_t v = gated_loader(path);
    return v < 0 ? nullptr : new int32_t(v);
}
int32_t gated_install(void *object)
{
    int32_t v = *(int32_t *)object;
    delete (int32_t *)object;
    return v;
}
void gated_discard(void *object)
{
    discarded++;
    delete (int32_t *)object;
}
const BGLOAD_KIND gated_kind = {gated_decode, gated_install, gated_discard, -1};

// A decoder that counts far more work than a budget holds, as a long decode
// does: it gives the number of counts that said stop (none on a loader).
constexpr int32_t counted_units = 64 * WORK_UNITS;
void *counting_decode(const char *)
{
    int32_t stops = 0;
    for (int32_t k = 0; k < counted_units; k += 16)
        stops += work_done(16);
    stops += work_step(counted_units) != WORK_ON;
    stops += work_pause();
    return new int32_t(stops);
}
const BGLOAD_KIND counting_kind = {counting_decode, gated_install, gated_discard, -1};

// A host that stops every long call, and the threads that asked it.
std::atomic<int> host_looks{0};
std::thread::id host_asked_by;
bool stop_everything(void)
{
    host_looks++;
    host_asked_by = std::this_thread::get_id();
    return true;
}

SDL_Thread *no_thread(int (*)(void *), void *)
{
    return nullptr;
}

// Loader threads that count the bodies that have returned: a load is then
// marked finished.
std::atomic<int> bodies_done{0};
struct counted_start {
    int (*body)(void *);
    void *data;
};
int counted_body(void *p)
{
    counted_start c = *(counted_start *)p;
    delete (counted_start *)p;
    int r = c.body(c.data);
    bodies_done++;
    return r;
}
SDL_Thread *counted_create(int (*body)(void *), void *data)
{
    return SDL_CreateThread(counted_body, new counted_start{body, data});
}

class Bgload : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(qnl_malloc_initialize(), 1);
        quenlo_internal_string_init();
        gate_open = false;
        loader_runs = 0;
        discarded = 0;
        seen_paths.clear();
        targets = (int32_t *)qnl_calloc(4, sizeof(int32_t));
    }
    void TearDown() override
    {
        open_gate();
        bgload_wait_all();
        bgload_create_thread = SDL_CreateThread;
        qnl_malloc_cleanup();
    }
    static void open_gate()
    {
        std::lock_guard<std::mutex> lock(gate_mutex);
        gate_open = true;
        gate_cv.notify_all();
    }
    // Starts a load of name into targets[i]; returns the call's result.
    int32_t start(const char *name, int i)
    {
        int id = string_new(name);
        string_use(id);
        int32_t params[2] = {id, (int32_t)qnl_ptr_to_sp(&targets[i])};
        int32_t r = bgload(&gated_kind, nullptr, params);
        EXPECT_FALSE(string_valid(id)) << "the name's use is discarded";
        return r;
    }
    int32_t *targets = nullptr;
};

TEST_F(Bgload, TargetReadsMinusTwoUntilTheLoaderStoresItsResult)
{
    EXPECT_EQ(start("graph.map", 0), 0);
    EXPECT_EQ(targets[0], -2);
    EXPECT_EQ(bgload_pending(), 1);
    open_gate();
    bgload_wait_all();
    EXPECT_EQ(targets[0], 9);
    EXPECT_EQ(bgload_pending(), 0);
    ASSERT_EQ(seen_paths.size(), 1u);
    EXPECT_EQ(seen_paths[0], "graph.map");
}

TEST_F(Bgload, LoadsStartedTogetherStoreTheirOwnResults)
{
    EXPECT_EQ(start("a.fpg", 0), 0);
    EXPECT_EQ(start("missing.png", 1), 0);
    EXPECT_EQ(start("song.ogg", 2), 0);
    EXPECT_EQ(targets[0], -2);
    EXPECT_EQ(targets[1], -2);
    EXPECT_EQ(targets[2], -2);
    open_gate();
    bgload_wait_all();
    EXPECT_EQ(loader_runs, 3);
    EXPECT_EQ(targets[0], 5);
    EXPECT_EQ(targets[1], -1);
    EXPECT_EQ(targets[2], 8);
}

TEST_F(Bgload, FinishedThreadsAreJoinedByTheNextLoad)
{
    open_gate();
    bodies_done = 0;
    bgload_create_thread = counted_create;
    for (int i = 0; i < 50; i++) {
        start("x.map", i % 4);
        // The load just started is the only one not joined: the call joined
        // every one before it, which had finished.
        ASSERT_EQ(bgload_pending(), 1) << i;
        // Wait for the thread to finish so that the next call joins it.
        while (bodies_done <= i)
            SDL_Delay(0);
    }
    bgload_wait_all();
    EXPECT_EQ(bgload_pending(), 0);
}

// A decoder's counting on its loader thread never asks the host nor stops,
// while the engine thread's budget stays its own: spent, it asks the host.
TEST_F(Bgload, CountingOnALoaderThreadNeverPauses)
{
    host_services.work_pause = stop_everything;
    host_looks = 0;
    int id = string_new("long.map");
    string_use(id);
    int32_t params[2] = {id, (int32_t)qnl_ptr_to_sp(&targets[0])};
    work_left = WORK_UNITS;
    ASSERT_EQ(bgload(&counting_kind, nullptr, params), 0);
    bgload_wait_all();
    EXPECT_EQ(targets[0], 0) << "counts on the loader said stop";
    EXPECT_EQ(host_looks, 0) << "the loader asked the host";
    // The engine thread's own steps (the name's bytes) are a few units.
    EXPECT_GT(work_left, WORK_UNITS - 16) << "the loader spent the engine's budget";
    EXPECT_TRUE(work_done(WORK_UNITS));
    EXPECT_EQ(host_looks, 1);
    EXPECT_EQ(host_asked_by, std::this_thread::get_id());
    host_services.work_pause = host_services_defaults().work_pause;
}

TEST_F(Bgload, ThreadThatCannotStartStoresMinusOne)
{
    bgload_create_thread = no_thread;
    EXPECT_EQ(start("a.map", 0), 0);
    EXPECT_EQ(targets[0], -1);
    EXPECT_EQ(bgload_pending(), 0);
    EXPECT_EQ(loader_runs, 0);
}

// A name longer than any path (a string of megabytes) is not copied for a
// loader: it stores the failure at once, and one just short of the limit
// still starts a load.
TEST_F(Bgload, NameLongerThanAnyPathStartsNothing)
{
    open_gate();
    EXPECT_EQ(start(std::string(size_t(4) << 20, 'a').c_str(), 0), 0);
    EXPECT_EQ(targets[0], -1);
    EXPECT_EQ(bgload_pending(), 0);
    EXPECT_EQ(start(std::string(QNL_PATH_MAX - 1, 'a').c_str(), 1), 0);
    bgload_wait_all();
    EXPECT_EQ(loader_runs, 1);
}

TEST_F(Bgload, InvalidTargetStartsNothing)
{
    for (uint32_t sp : {0u, 0xFFFFFFFFu}) {
        int id = string_new("a.map");
        string_use(id);
        int32_t params[2] = {id, (int32_t)sp};
        EXPECT_EQ(bgload(&gated_kind, nullptr, params), -1) << sp;
        EXPECT_FALSE(string_valid(id));
        EXPECT_EQ(bgload_pending(), 0);
    }
}

TEST_F(Bgload, UnalignedTargetIsWritten)
{
    uint8_t *bytes = (uint8_t *)targets;
    int id = string_new("abc");
    string_use(id);
    int32_t params[2] = {id, (int32_t)qnl_ptr_to_sp(bytes + 1)};
    EXPECT_EQ(bgload(&gated_kind, nullptr, params), 0);
    open_gate();
    bgload_wait_all();
    int32_t v;
    memcpy(&v, bytes + 1, 4);
    EXPECT_EQ(v, 3);
}

} // namespace
