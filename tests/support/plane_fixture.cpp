/*
 * Puts a small assembled program, the graph and render libraries and a 16-bit screen together for
 * each test. SetUp loads the program before anything is bound, since bind looks up script
 * variables in the loaded program's tables. Tests then make processes, set their locals by name,
 * draw with frame and read pixels with at. TearDown destroys the processes and clears the bindings
 * before the program is unloaded.
 */
#include "tests/support/plane_fixture.h"

#include <string>

#include "engine/render/render.h"
#include "engine/video/video.h"
#include "runtime/fixed.h"
#include "runtime/sysprocs.h"
#include "runtime/dcb.h"
#include "runtime/runtime_globals.h"

namespace
{

const char program[] = R"(.include "prelude.qasm"
.include "prelude_render.qasm"
.include "prelude_scroll.qasm"
.proc MAIN
    END
.end
)";

} // namespace

void qnl_plane_test::SetUp()
{
    qnl_program_test::SetUp();
    sysproc_reset();
    dcbb_program p;
    std::string err;
    ASSERT_TRUE(dcbb_assemble(p, program, "planes.qasm", &err)) << err;
    std::vector<uint8_t> bytes = qnl_build_ok(p);
    ASSERT_FALSE(bytes.empty());
    ASSERT_EQ(load(bytes), 1);

    libgrbase_module_initialize();
    init_cos_tables();
    sys_pixel_format = bitmap_create_format(16);
    librender_reset();
    bind({&librender_module});
    scr_width = SCREEN_W, scr_height = SCREEN_H;
    regions[0] = {0, 0, SCREEN_W - 1, SCREEN_H - 1};
    regions[1] = VIEW;
    scrbitmap = bitmap_new(0, SCREEN_W, SCREEN_H, 16);
    background = bitmap_new(0, SCREEN_W, SCREEN_H, 16);
    gr_clear(background);
    bitmap_set_cpoint(background, 0, 0, 0);
    instance_maxid = FIRST_INSTANCE_ID;
}

void qnl_plane_test::TearDown()
{
    instance_destroy_all(nullptr);
    librender_reset();
    // The fixup tables belong to the modules and outlive the test, so each bound entry goes back
    // to unresolved, its name kept. Otherwise the next test would find places in this test's
    // program.
    for (const DL_MODULE *row : bound)
        for (VAR_FIXUP *t : {row->globals_fixup, row->locals_fixup})
            for (VAR_FIXUP *f = t; f && f->var; f++)
                *f = VAR_FIXUP{f->var, nullptr, -1, -1};
    libgrbase_reset();
    scr_width = scr_height = 0;
    for (REGION &r : regions)
        r = {0, 0, 0, 0};
    sysproc_reset();
    qnl_program_test::TearDown();
}

void qnl_plane_test::bind(std::initializer_list<const DL_MODULE *> rows)
{
    for (const DL_MODULE *row : rows) {
        if (row->globals_fixup)
            for (VAR_FIXUP *f = row->globals_fixup; f->var; f++)
                get_var_info(f, dcb.glovar, (int)dcb.data.NGloVars, globaldata);
        // Locals are bound with a null base: data then holds an offset, which local() adds to a
        // process's own block.
        if (row->locals_fixup)
            for (VAR_FIXUP *f = row->locals_fixup; f->var; f++)
                get_var_info(f, dcb.locvar, (int)dcb.data.NLocVars, nullptr);
        bound.push_back(row);
    }
}

INSTANCE *qnl_plane_test::process()
{
    INSTANCE *i = instance_new(procdef_get(0), nullptr);
    EXPECT_NE(i, nullptr);
    return i;
}

int32_t &qnl_plane_test::local(INSTANCE *i, const char *name)
{
    static int32_t scratch;
    VAR_FIXUP f = {name, nullptr, -1, -1};
    get_var_info(&f, dcb.locvar, (int)dcb.data.NLocVars, nullptr);
    EXPECT_TRUE(fixup_resolved(f)) << name;
    // The test has already failed here; the shared scratch word only gives the caller a valid
    // reference.
    if (!fixup_resolved(f)) return scratch;
    return *(int32_t *)(instance_locdata(i) + (uintptr_t)f.data);
}

BITMAP *qnl_plane_test::coded_graph(int w, int h, int marker, bool (*hole)(int, int))
{
    BITMAP *map = bitmap_new_syslib(w, h, 16);
    EXPECT_NE(map, nullptr);
    if (!map) return nullptr;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // The code repeats after 32 rows and 64 columns. Pixel (3, 2) with marker 1 is 2 << 11
            // | 3 << 5 | 1 = 4193. A marker with a nonzero low five bits keeps (0, 0) apart from
            // the transparent 0.
            uint16_t v = (uint16_t)(((y & 31) << 11) | ((x & 63) << 5) | (marker & 31));
            ((uint16_t *)(map->data + (size_t)y * map->pitch))[x] = hole && hole(x, y) ? 0 : v;
        }
    map->modified = 2;
    bitmap_analize(map);
    return map;
}

BITMAP *qnl_plane_test::solid_graph(int w, int h, uint16_t colour)
{
    BITMAP *map = bitmap_new_syslib(w, h, 16);
    EXPECT_NE(map, nullptr);
    if (map) gr_clear_as(map, colour);
    return map;
}

void qnl_plane_test::frame()
{
    gr_draw_screen(scrbitmap, 0, 0);
}

uint16_t qnl_plane_test::at(const BITMAP *m, int x, int y)
{
    // pitch counts bytes, so the row is found before the cast to 16-bit pixels. Nothing checks x
    // and y against the graph's size.
    return ((const uint16_t *)(m->data + (size_t)y * m->pitch))[x];
}
