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
