// Set-up shared by the tests of the runtime: an environment that starts the
// allocator once per test program, and a fixture that loads built programs
// from a content directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/content_dir.h"
#include "tools/qasm/dcb_builder.h"

// A host log that drops every line.
void qnl_quiet_log(int level, const char *fmt, ...);

// Quiets the host log, then starts the allocator and the character tables.
// A test program registers it once:
//   const auto *const env = ::testing::AddGlobalTestEnvironment(new qnl_runtime_environment);
struct qnl_runtime_environment : ::testing::Environment {
    void SetUp() override;
};

// The bytes of a program; none, with a test failure that gives the
// builder's message, when it cannot be built.
std::vector<uint8_t> qnl_build_ok(const dcbb_program &p);

// A content directory mounted around each test; the program loaded from it
// is unloaded after, its file closed and no packed files left. A fixture
// that needs more calls these SetUp and TearDown from its own.
struct qnl_program_test : ::testing::Test {
    qnl_content_dir dir;

    void SetUp() override;
    void TearDown() override;
    // Writes bytes as name and loads them on a new string table: dcb_load's
    // result.
    int load(const std::vector<uint8_t> &bytes, const char *name = "game.dcb");
};
