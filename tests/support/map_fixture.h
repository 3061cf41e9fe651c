// Shared by the tests of the graphic file formats: the graphics library and
// a mounted content directory around each test, the parts of hand-made
// files, and the host's image tools.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "modules/map/map.h"
#include "tests/support/content_dir.h"
#include "tests/support/graphs.h"

// Little-endian fields appended to a file being made.
void qnl_le16(std::string &s, uint32_t v);
void qnl_le32(std::string &s, uint32_t v);

// The 8-byte signature of the engine's graphic files: a 3-letter magic,
// 1A 0D 0A 00, and the version byte.
std::string qnl_graphic_header(const char *magic, int version = 0);

// Runs a shell command and gives its standard output; false when it fails.
bool qnl_run_command(const std::string &cmd, std::string *out);
// True when the host has the named program.
bool qnl_have_tool(const char *name);

// The graphics library started (log quiet) with the content directory
// mounted; reset after each test. The screen format is the test's to set.
// Needs the allocator started once, as qnl_runtime_environment does.
struct qnl_map_test : ::testing::Test {
    qnl_content_dir dir;

    void SetUp() override;
    void TearDown() override;
};
