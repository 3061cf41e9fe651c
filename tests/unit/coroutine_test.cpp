/*
 * Checks that coroutines keep their own state and stack across switches, and that bad arguments
 * are refused. Each entry function hands control back through main_co, so a test has to set that
 * from co_active() before its first switch. The shared string trace records who ran and when.
 */
#include "platform/coroutine.h"

#include <gtest/gtest.h>
#include <string>

static COROUTINE *main_co;
static COROUTINE *worker;
static std::string trace;

static void worker_entry(void)
{
    // The counter lives on the worker's own stack: w0, w1 and w2 in the trace show that it
    // survived each switch.
    for (int i = 0;; i++) {
        trace += "w" + std::to_string(i);
        co_switch(main_co);
    }
}

TEST(Coroutine, SwitchesBackAndForthKeepingState)
{
    main_co = co_active();
    worker = co_create(64 * 1024, worker_entry);
    ASSERT_NE(worker, nullptr);
    trace.clear();
    for (int i = 0; i < 3; i++) {
        trace += "m";
        co_switch(worker);
    }
    EXPECT_EQ(trace, "mw0mw1mw2");
    EXPECT_EQ(co_active(), main_co);
    co_delete(worker);
}

static void deep_entry(void)
{
    // Uses a large part of its stack to show the size is honoured.
    volatile char buf[6 * 1024 * 1024];
    buf[0] = 1;
    buf[sizeof(buf) - 1] = 2;
    trace = buf[0] + buf[sizeof(buf) - 1] == 3 ? "deep" : "bad";
    co_switch(main_co);
}

TEST(Coroutine, EightMegabyteStackHoldsLargeFrames)
{
    main_co = co_active();
    COROUTINE *co = co_create(0x800000, deep_entry);
    ASSERT_NE(co, nullptr);
    co_switch(co);
    EXPECT_EQ(trace, "deep");
    co_delete(co);
}

TEST(Coroutine, RefusesBadArguments)
{
    EXPECT_EQ(co_create(64 * 1024, nullptr), nullptr);
    EXPECT_EQ(co_create(16, worker_entry), nullptr);
    co_switch(nullptr);     // no effect
    co_delete(co_active()); // never frees the running context
    SUCCEED();
}
