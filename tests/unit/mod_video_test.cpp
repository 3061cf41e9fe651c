/*
 * Drives the video and window-manager modules through their export tables and checks return
 * values, the graphics globals and the script variables they write. The fixture brings up the
 * allocator, string table, graphics base and SDL video for each test and takes them down again.
 * One graph_mode variable is bound into both modules' fixup tables, so a mode set by one is seen
 * by the other. Most expectations rest on the host depth of 16 chosen in SetUp.
 */
#include "modules/video/mod_video.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/render/render.h"
#include "engine/video/video.h"
#include "runtime/alloc.h"
#include "runtime/host_services.h"
#include "runtime/instances.h"
#include "runtime/string_table.h"

namespace
{

class ModVideo : public ::testing::Test
{
  protected:
    INSTANCE caller = {};
    int32_t graph_mode = 0;  // the program's global, shared by both modules
    int32_t *vars = nullptr; // script variables for the pointer arguments

    void SetUp() override
    {
        // The allocator has to come first, since vars is taken from it further down.
        ASSERT_EQ(qnl_malloc_initialize(), 1);
        quenlo_internal_string_init();
        libgrbase_module_initialize();
        // The depth that the mode tests expect back, whatever a script asks for.
        host_services.depth = 16;
        // With -1 the mode flags decide the scale; a test that sets another value should put this
        // one back.
        host_services.scale_override = -1;
        mod_video_globals_fixup[0] = {"graph_mode", &graph_mode, 4, 1};
        libvideo_globals_fixup[VG_GRAPH_MODE] = {"graph_mode", &graph_mode, 4, 1};
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0);
        vars = (int32_t *)qnl_malloc(4 * sizeof(int32_t));
        ASSERT_NE(vars, nullptr);
        // A marker value, so that a test can tell a variable left alone from one that was written.
        for (int i = 0; i < 4; i++)
            vars[i] = -7;
    }
    void TearDown() override
    {
        // graph_mode is a member of the fixture and dies with it, while the fixup tables are
        // global. Without this they would keep a pointer into a destroyed object.
        mod_video_globals_fixup[0] = {"graph_mode", nullptr, -1, -1};
        libvideo_globals_fixup[VG_GRAPH_MODE] = {"graph_mode", nullptr, -1, -1};
        libvideo_reset();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        libgrbase_reset();
        available_modes = nullptr;
        qnl_malloc_cleanup();
    }
    // Gives the script address of vars[i], for i from 0 to 3, as the word a P parameter carries.
    int32_t sp(int i) { return (int32_t)qnl_ptr_to_sp(&vars[i]); }

    // Calls a row of a module's table by name and signature, as the
    // interpreter would.
    int32_t call(FUNCTION_EXPORT *table, const char *name, const char *sig,
                 std::initializer_list<int32_t> args)
    {
        for (FUNCTION_EXPORT *f = table; f->name; f++)
            if (!strcmp(f->name, name) && !strcmp(f->paramtypes, sig)) {
                // The elements of an initializer_list are const, so they are copied into words
                // that can be passed as a plain pointer.
                std::vector<int32_t> params(args);
                // One word per signature character: "IIII" needs four, the empty signature none.
                EXPECT_EQ(params.size(), strlen(sig));
                return f->func(&caller, params.data());
            }
        // The 0 returned here is also what a successful SET_MODE gives, so the recorded failure is
        // what tells the two apart.
        ADD_FAILURE() << "no row " << name << "(" << sig << ")";
        return 0;
    }
    int32_t video(const char *name, const char *sig, std::initializer_list<int32_t> args)
    {
        return call(mod_video_module.functions_exports, name, sig, args);
    }
    int32_t wm(const char *name, const char *sig, std::initializer_list<int32_t> args)
    {
        return call(mod_wm_module.functions_exports, name, sig, args);
    }
};

TEST_F(ModVideo, ModuleRows)
{
    struct row {
        const char *name, *sig;
        int32_t type;
    };
    const row video_rows[] = {{"SET_MODE", "I", 1},     {"SET_MODE", "II", 1}, {"SET_MODE", "III", 1},
                              {"SET_MODE", "IIII", 1},  {"SET_FPS", "II", 1},  {"GET_MODES", "II", 19},
                              {"MODE_IS_OK", "IIII", 1}};
    const row wm_rows[] = {
        {"SET_TITLE", "S", 1},          {"SET_ICON", "II", 1},        {"MINIMIZE", "", 1},
        {"MOVE_WINDOW", "II", 1},       {"SET_WINDOW_POS", "II", 1},  {"GET_WINDOW_POS", "PP", 1},
        {"GET_WINDOW_SIZE", "PPPP", 1}, {"GET_DESKTOP_SIZE", "PP", 1}};
    // Rows are compared by position, so reordering a table fails as well. The null name expected
    // right after the last row catches additions.
    auto check = [](const FUNCTION_EXPORT *table, const row *rows, size_t n) {
        for (size_t i = 0; i < n; i++) {
            EXPECT_STREQ(table[i].name, rows[i].name);
            EXPECT_STREQ(table[i].paramtypes, rows[i].sig);
            EXPECT_EQ(table[i].type, rows[i].type);
            EXPECT_NE(table[i].func, nullptr);
        }
        EXPECT_EQ(table[n].name, nullptr);
    };
    check(mod_video_module.functions_exports, video_rows, std::size(video_rows));
    check(mod_wm_module.functions_exports, wm_rows, std::size(wm_rows));
    EXPECT_STREQ(mod_video_globals_fixup[0].var, "graph_mode");
    EXPECT_EQ(mod_video_globals_fixup[1].var, nullptr);
    EXPECT_STREQ(mod_video_module.modules_dependency[2], "librender");
    EXPECT_STREQ(mod_wm_module.modules_dependency[2], "libwm");
}

TEST_F(ModVideo, SetModeForms)
{
    // The single-number form packs the size as width * 10000 + height: 6400480 / 10000 is 640, and
    // the remainder is 480.
    EXPECT_EQ(video("SET_MODE", "I", {6400480}), 0);
    EXPECT_EQ(scr_width, 640);
    EXPECT_EQ(scr_height, 480);
    EXPECT_EQ(video("SET_MODE", "I", {3200240}), 0);
    EXPECT_EQ(scr_width, 320);
    EXPECT_EQ(scr_height, 240);

    EXPECT_EQ(video("SET_MODE", "II", {256, 192}), 0);
    EXPECT_EQ(screen->w, 256);

    graph_mode = 0x0210;
    EXPECT_EQ(video("SET_MODE", "III", {320, 200, 16}), 0);
    EXPECT_EQ(graph_mode, 0x0210);
    EXPECT_EQ(full_screen, 1);
    // The three-argument form keeps the flag bits 0xFF00 of graph_mode and puts the depth below
    // them: 0x12345 leaves 0x2300, and depth 16 (0x10) makes it 0x2310.
    graph_mode = 0x12345;
    EXPECT_EQ(video("SET_MODE", "III", {320, 200, 16}), 0);
    EXPECT_EQ(graph_mode, 0x2310);
    EXPECT_EQ(frameless, 1);
    EXPECT_EQ(enable_scale, 1);
    EXPECT_EQ(screen->w, 640); // the 2x flag

    // With explicit flags the old graph_mode is replaced, so nothing of 0x2310 survives.
    EXPECT_EQ(video("SET_MODE", "IIII", {320, 200, 8, MODE_DOUBLEBUFFER}), 0);
    EXPECT_EQ(graph_mode, 8 | MODE_DOUBLEBUFFER);
    EXPECT_EQ(double_buffer, 1);
    // The host's depth, whatever the script asks for.
    EXPECT_EQ(screen->format->BitsPerPixel, 16);

    // A failed mode change does not fall back to the previous screen; screen is null afterwards.
    EXPECT_EQ(video("SET_MODE", "II", {-1, 200}), -1);
    EXPECT_EQ(screen, nullptr);
}

TEST_F(ModVideo, SetFpsReturnsTheRate)
{
    // The second argument ends up in max_jump, and the result is the rate just set.
    EXPECT_EQ(video("SET_FPS", "II", {30, 1}), 30);
    EXPECT_EQ(fps_value, 30);
    EXPECT_EQ(max_jump, 1);
    EXPECT_EQ(video("SET_FPS", "II", {0, 0}), 0);
    EXPECT_EQ(fps_value, 0);
}

TEST_F(ModVideo, ModeListsOfTheFrontendDriver)
{
    EXPECT_EQ(video("GET_MODES", "II", {16, 0}), -1); // before any mode too
    ASSERT_EQ(gr_set_mode(320, 200), 0);
    struct list_case {
        int32_t depth, flags, result;
    };
    // Depths 15, 16 and 32 give -1, and the others, including the out-of-range -3 and 300, give 0.
    // Depth 0 leaves the choice to the flags or a default.
    const list_case cases[] = {
        {16, 0, -1}, {15, 0, -1}, {8, 0, 0}, {24, 0, 0}, {32, 0, -1}, {0, 0x20, -1}, {0, MODE_FULLSCREEN, -1},
        {-3, 0, 0},  {300, 0, 0},
    };
    for (const list_case &c : cases)
        EXPECT_EQ(video("GET_MODES", "II", {c.depth, c.flags}), c.result) << c.depth << " " << c.flags;
}

TEST_F(ModVideo, ModeIsOk)
{
    ASSERT_EQ(gr_set_mode(320, 200), 0);
    struct ok_case {
        int32_t w, h, depth, flags, result;
    };
    // The result is the depth that would be used, or 0 for a refused mode. Depth 8 becomes 16 and
    // 24 becomes 32, while 15 stays. For depth 0 the flags supply it, 0x10 giving 16 and 0x20
    // giving 32, and without either it is 16.
    const ok_case cases[] = {
        {0, 480, 16, 0, 0},    {640, 0, 16, 0, 0},   {640, 480, 16, 0, 16},   {640, 480, 15, 0, 15},
        {1, 1, 8, 0, 16},      {640, 480, 0, 0, 16}, {640, 480, 0, 0x10, 16}, {640, 480, 0, 0x20, 32},
        {640, 480, 24, 0, 32}, {640, 480, 7, 0, 0},  {640, 480, 33, 0, 0},    {-640, 480, 32, 0, 0},
    };
    for (const ok_case &c : cases)
        EXPECT_EQ(video("MODE_IS_OK", "IIII", {c.w, c.h, c.depth, c.flags}), c.result)
            << c.w << "x" << c.h << "x" << c.depth;
}

TEST_F(ModVideo, ModeFlagsForTheMediaLibrary)
{
    EXPECT_EQ(gr_mode_sdl_flags(0), (uint32_t)SDL_HWPALETTE);
    // Bits that have no counterpart in SDL must not leak into the result.
    EXPECT_EQ(gr_mode_sdl_flags(0x800 | 0x400 | 0x200 | 0x2000 | 0x100 | 0x1000 | 0x4000),
              (uint32_t)(SDL_HWPALETTE | SDL_HWSURFACE | SDL_DOUBLEBUF | SDL_FULLSCREEN | SDL_NOFRAME));
}

TEST_F(ModVideo, SetTitleKeepsACopyAndReleasesTheString)
{
    // The string has exactly one use, so it becomes invalid as soon as SET_TITLE releases it.
    int id = string_new("My game");
    string_use(id);
    EXPECT_EQ(wm("SET_TITLE", "S", {id}), 1);
    EXPECT_FALSE(string_valid(id));
    ASSERT_NE(apptitle, nullptr);
    EXPECT_STREQ(apptitle, "My game");
    // The id may now be reused without touching the title.
    int other = string_new("Something else");
    string_use(other);
    EXPECT_STREQ(apptitle, "My game");
    string_discard(other);
}

TEST_F(ModVideo, SetIconTakesALibraryGraph)
{
    ASSERT_EQ(gr_set_mode(320, 200), 0);
    BITMAP *map = bitmap_new_syslib(16, 16, 16);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(wm("SET_ICON", "II", {0, map->code}), 1);
    EXPECT_EQ(icon, map);
    // An unknown graph still returns 1, but it clears the icon instead of keeping the old one.
    EXPECT_EQ(wm("SET_ICON", "II", {0, 9999}), 1);
    EXPECT_EQ(icon, nullptr);
}

TEST_F(ModVideo, WindowFunctionsUnderTheFrontend)
{
    ASSERT_EQ(gr_set_mode(320, 200), 0);
    EXPECT_EQ(wm("MINIMIZE", "", {}), 0);
    EXPECT_EQ(wm("MOVE_WINDOW", "II", {10, 10}), 0);
    EXPECT_EQ(wm("SET_WINDOW_POS", "II", {10, 10}), 0);

    // Reports success without writing the position, so the marker stays. In full screen the result
    // changes to -1, and again nothing is written.
    EXPECT_EQ(wm("GET_WINDOW_POS", "PP", {sp(0), sp(1)}), 1);
    EXPECT_EQ(vars[0], -7);
    full_screen = 1;
    EXPECT_EQ(wm("GET_WINDOW_POS", "PP", {sp(0), sp(1)}), -1);
    EXPECT_EQ(vars[0], -7);
    EXPECT_EQ(vars[1], -7);
}

TEST_F(ModVideo, WindowAndDesktopSizesAreWritten)
{
    // Before any mode: the size announced to the frontend.
    EXPECT_EQ(wm("GET_DESKTOP_SIZE", "PP", {sp(0), sp(1)}), 1);
    EXPECT_EQ(vars[0], host_services.base_width);
    EXPECT_EQ(vars[1], host_services.base_height);

    // The window is the picture handed to the frontend: twice the game's in
    // a 2x mode.
    host_services.scale_override = 3;
    // 320x200 doubled is 640x400, and both pairs of GET_WINDOW_SIZE receive it.
    ASSERT_EQ(gr_set_mode(320, 200), 0);
    EXPECT_EQ(wm("GET_WINDOW_SIZE", "PPPP", {sp(0), sp(1), sp(2), sp(3)}), 1);
    EXPECT_EQ(vars[0], 640);
    EXPECT_EQ(vars[1], 400);
    EXPECT_EQ(vars[2], 640);
    EXPECT_EQ(vars[3], 400);
    // The markers are restored because the desktop size equals the window size; otherwise old
    // values would pass for new ones.
    for (int i = 0; i < 4; i++)
        vars[i] = -7;
    EXPECT_EQ(wm("GET_DESKTOP_SIZE", "PP", {sp(0), sp(1)}), 1);
    EXPECT_EQ(vars[0], 640);
    EXPECT_EQ(vars[1], 400);
    // A null pointer is skipped.
    EXPECT_EQ(wm("GET_WINDOW_SIZE", "PPPP", {0, sp(1), 0, 0}), 1);
    EXPECT_EQ(vars[2], -7);
    host_services.scale_override = -1;
}

} // namespace
