// The graphics library around each test: the allocator and the library
// started before it, both reset after it (every graph and palette freed).
// A fixture that needs more calls these SetUp and TearDown from its own.
#pragma once

#include <gtest/gtest.h>

#include "engine/grbase/grbase.h"
#include "tests/support/graphs.h"

struct qnl_grbase_test : ::testing::Test {
    void SetUp() override;
    void TearDown() override;
};

// The colour tables' tests: an 8-bit system format; after each test
// alpha_steps unbound and the host's services, the work budget and the
// tables' thread count as at the start.
struct qnl_tables8_test : qnl_grbase_test {
    void SetUp() override;
    void TearDown() override;
};
// The same, with the search level a test may lower (one of the tables'
// *_level globals) as at the start after each test.
template <int *Level> struct qnl_tables8_level_test : qnl_tables8_test {
    int saved_level = *Level;
    void TearDown() override
    {
        *Level = saved_level;
        qnl_tables8_test::TearDown();
    }
};
