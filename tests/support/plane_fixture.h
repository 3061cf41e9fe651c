// Scroll planes, mode 7 views and the screen functions under test: a loaded
// program that declares their script variables (bound by name, as the
// module linker binds them), a 16-bit screen of 40 x 24 with region 1 the
// 32 x 16 rectangle at (4, 4), and processes made from the program.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "engine/grbase/grbase.h"
#include "runtime/instances.h"
#include "runtime/sysprocs.h"
#include "tests/support/runtime_fixture.h"

struct qnl_plane_test : qnl_program_test {
    static constexpr int SCREEN_W = 40, SCREEN_H = 24;
    static constexpr REGION VIEW = {4, 4, 35, 19};

    void SetUp() override;
    void TearDown() override;

    // The module rows whose variables the program binds.
    void bind(std::initializer_list<const DL_MODULE *> rows);
    // A running process of the program (its locals as the program sets them).
    INSTANCE *process();
    // An int32 local of a process by name ("x", "_m7_reserved.distance1").
    int32_t &local(INSTANCE *i, const char *name);
    // A 16-bit graph in the system library whose pixel (x, y) is
    // position-coded: green x, red y, blue the given marker (never 0).
    // Pixels where hole(x, y) holds are 0 (transparent).
    BITMAP *coded_graph(int w, int h, int marker, bool (*hole)(int, int) = nullptr);
    BITMAP *solid_graph(int w, int h, uint16_t colour);
    // Composes a frame into the screen graph.
    void frame();
    static uint16_t at(const BITMAP *m, int x, int y);

    std::vector<const DL_MODULE *> bound;
};
