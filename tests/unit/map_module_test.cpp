// The mod_map script functions for graphs, files and palettes, called
// through the module's rows as the interpreter calls them.
#include "modules/map/map.h"

#include "runtime/alloc.h"
#include "runtime/bgload.h"
#include "runtime/instances.h"
#include "runtime/string_table.h"
#include "tests/support/content_dir.h"
#include "tests/support/map_fixture.h"
#include "tests/support/runtime_fixture.h"

#include <SDL.h>

#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace
{

// Runs mod_map functions by looking up their row by name and signature and calling it with plain
// 32-bit words, so the table is tested along with the code behind it. Strings go in as ids from
// str(), each holding one use the callee must drop, and expect_strings_released checks this after
// a batch of calls. Loads without a pointer argument return their result; those with "SP" return 0
// at once and write to the target later, when the loads are installed by bgload_install_ready or
// bgload_wait_all. The last two tests watch the library table while such loads are running.
const auto *const env = ::testing::AddGlobalTestEnvironment(new qnl_runtime_environment);

const FUNCTION_EXPORT *find_row(const char *name, const char *sig)
{
    // A null name ends the table. The signature must match too, since one name may have several
    // rows, such as MAP_LOAD with "S" and "SP".
    for (const FUNCTION_EXPORT *r = mod_map_module.functions_exports; r->name; r++)
        if (!strcmp(r->name, name) && !strcmp(r->paramtypes, sig)) return r;
    return nullptr;
}

class ModMap : public qnl_map_test
{
  protected:
    void SetUp() override
    {
        qnl_map_test::SetUp();
        // The string table must be ready before str() makes its first string.
        quenlo_internal_string_init();
        sys_pixel_format = bitmap_create_format(8);
        // A zeroed instance stands in for the calling process, as each row function takes one.
        fake = (INSTANCE *)qnl_calloc(1, sizeof(INSTANCE));
    }
    void TearDown() override
    {
        // Loads still running use state that the lines below free, so they must finish first.
        bgload_wait_all();
        qnl_free(fake);
        qnl_map_test::TearDown();
    }

    // A string argument as the interpreter passes it: holding one use.
    int32_t str(const char *text)
    {
        int id = string_new(text);
        // This is the use the called function has to drop; the id is kept so that the drop can be
        // checked later.
        string_use(id);
        strings.push_back(id);
        return id;
    }
    // Calls the row name(sig) with the argument words.
    int32_t call(const char *name, const char *sig, std::vector<int32_t> args)
    {
        const FUNCTION_EXPORT *row = find_row(name, sig);
        EXPECT_NE(row, nullptr) << name << "(" << sig << ")";
        // Reports and goes on instead of using ASSERT, which needs a function returning void.
        // INT32_MIN matches none of the results the tests expect.
        if (!row) return INT32_MIN;
        EXPECT_EQ(strlen(sig), args.size());
        return row->func(fake, args.data());
    }
    // Every string argument passed so far has had its use dropped.
    void expect_strings_released()
    {
        // An id is no longer valid once its last use is gone, so a function that forgets to drop
        // its argument fails here, on its error paths too.
        for (int id : strings)
            EXPECT_FALSE(string_valid(id)) << id;
        // Starts the next batch empty, so each id is checked once.
        strings.clear();
    }

    INSTANCE *fake = nullptr;
    std::vector<int> strings;
};

TEST_F(ModMap, RowsAndAliases)
{
    // Groups with fewer than three names leave the remaining slots null, and the loop skips them.
    struct {
        const char *names[3];
        const char *sig;
    } groups[] = {
        {{"MAP_NEW", "NEW_MAP"}, "III"},   {{"MAP_DEL", "MAP_UNLOAD", "UNLOAD_MAP"}, "II"},
        {{"MAP_LOAD", "LOAD_MAP"}, "S"},   {{"MAP_LOAD", "LOAD_MAP"}, "SP"},
        {{"MAP_SAVE", "SAVE_MAP"}, "IIS"}, {{"PNG_LOAD", "LOAD_PNG"}, "S"},
        {{"PNG_LOAD", "LOAD_PNG"}, "SP"},  {{"PCX_LOAD", "LOAD_PCX"}, "S"},
        {{"PCX_LOAD", "LOAD_PCX"}, "SP"},  {{"PNG_SAVE", "SAVE_PNG"}, "IIS"},
        {{"FPG_LOAD", "LOAD_FPG"}, "S"},   {{"FPG_LOAD", "LOAD_FPG"}, "SP"},
        {{"FPG_SAVE", "SAVE_FPG"}, "IS"},  {{"PAL_SAVE", "SAVE_PAL"}, "S"},
        {{"PAL_SAVE", "SAVE_PAL"}, "SI"},  {{"PAL_LOAD", "LOAD_PAL"}, "S"},
        {{"PAL_LOAD", "LOAD_PAL"}, "SP"},
    };
    for (auto &g : groups) {
        const FUNCTION_EXPORT *first = find_row(g.names[0], g.sig);
        ASSERT_NE(first, nullptr) << g.names[0] << g.sig;
        EXPECT_EQ(first->type, 1);
        for (const char *n : g.names) {
            if (!n) continue;
            const FUNCTION_EXPORT *r = find_row(n, g.sig);
            ASSERT_NE(r, nullptr) << n << g.sig;
            // Aliases must share the very same function, so testing one name below covers the
            // others.
            EXPECT_EQ(r->func, first->func) << n << g.sig;
        }
    }
    EXPECT_NE(find_row("MAP_NEW", "IIII"), nullptr);
    EXPECT_NE(find_row("MAP_CLEAR", "III"), nullptr);
    // Collected in a set, so the order of the dependency list does not matter.
    std::set<std::string> deps;
    for (const char **d = mod_map_module.modules_dependency; *d; d++)
        deps.insert(*d);
    EXPECT_EQ(deps, (std::set<std::string>{"libgrbase", "libvideo", "libblit", "libfont"}));
}

TEST_F(ModMap, NewClearAndUnloadGraphs)
{
    int32_t code = call("MAP_NEW", "III", {5, 3, 16});
    ASSERT_GE(code, 1000);
    BITMAP *map = bitmap_get(0, code);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->width, 5u);
    EXPECT_EQ(map->format->depth, 16);
    for (uint32_t y = 0; y < 3; y++)
        for (uint32_t x = 0; x < 5; x++)
            ASSERT_EQ(((uint16_t *)(map->data + y * map->pitch))[x], 0);
    EXPECT_EQ(call("MAP_CLEAR", "III", {0, code, 0x1234}), 1);
    // Column 4 of row 2 is the last pixel of the 5 x 3 graph, so the fill reached the end.
    EXPECT_EQ(((uint16_t *)(map->data + 2 * map->pitch))[4], 0x1234);
    EXPECT_EQ(call("MAP_CLEAR", "III", {0, 99999, 1}), 1) << "a missing graph still gives 1";

    int32_t kept = call("MAP_NEW", "IIII", {2, 2, 8, 0});
    int32_t cleared = call("MAP_NEW", "IIII", {2, 2, 8, 1});
    ASSERT_GE(kept, 1000);
    ASSERT_GE(cleared, 1000);
    // Only the graph made with 1 as fourth argument has its pixels checked; the one made with 0
    // merely has to exist.
    EXPECT_EQ(bitmap_get(0, cleared)->data[3], 0);

    // Width 0 and depth 99 both give 0 instead of a code.
    EXPECT_EQ(call("MAP_NEW", "III", {0, 3, 8}), 0);
    EXPECT_EQ(call("MAP_NEW", "III", {3, 3, 99}), 0);
    EXPECT_EQ(call("MAP_UNLOAD", "II", {0, code}), 1);
    EXPECT_EQ(bitmap_get(0, code), nullptr);
    // Unloading twice is harmless: the first call returns 1 and the second finds nothing and
    // returns 0.
    EXPECT_EQ(call("UNLOAD_MAP", "II", {0, code}), 0);
    EXPECT_EQ(call("MAP_DEL", "II", {0, kept}), 1);
}

TEST_F(ModMap, SaveAndLoadEveryFormat)
{
    int32_t code = call("MAP_NEW", "III", {4, 4, 8});
    call("MAP_CLEAR", "III", {0, code, 7});
    EXPECT_EQ(call("SAVE_MAP", "IIS", {0, code, str("g.map")}), 1);
    // Failing saves are mixed in on purpose, since they too must release the file name.
    EXPECT_EQ(call("MAP_SAVE", "IIS", {0, 424242, str("none.map")}), 0);
    EXPECT_EQ(call("SAVE_PNG", "IIS", {0, code, str("g.png")}), 1);
    EXPECT_EQ(call("PNG_SAVE", "IIS", {5, 5, str("none.png")}), 0);
    expect_strings_released();

    for (const char *name : {"LOAD_MAP", "MAP_LOAD"}) {
        int32_t back = call(name, "S", {str("g.map")});
        ASSERT_GE(back, 1000) << name;
        EXPECT_EQ(bitmap_get(0, back)->data[5], 7);
    }
    EXPECT_GE(call("LOAD_PNG", "S", {str("g.png")}), 1000);
    EXPECT_EQ(call("PNG_LOAD", "S", {str("missing.png")}), 0);
    EXPECT_EQ(call("LOAD_PCX", "S", {str("missing.pcx")}), 0);
    // The smallest PCX: a 128-byte header with 8 bits per pixel, one plane and one byte per line.
    // The corner coordinates stay 0, which makes it 1 x 1, and the single data byte 5 is a plain
    // pixel, not a run.
    std::string pcx(128, '\0');
    pcx[3] = 8, pcx[65] = 1, pcx[66] = 1;
    ASSERT_TRUE(dir.write("g.pcx", pcx + "\x05"));
    EXPECT_GE(call("PCX_LOAD", "S", {str("g.pcx")}), 1000);
    expect_strings_released();

    int lib = grlib_new();
    BITMAP *map = bitmap_new(12, 2, 2, 32);
    memset(map->data, 0x44, (size_t)map->pitch * 2);
    grlib_add_map(lib, map);
    EXPECT_EQ(call("SAVE_FPG", "IS", {lib, str("l.fpg")}), 1);
    EXPECT_EQ(call("FPG_SAVE", "IS", {lib + 100, str("x.fpg")}), 0);
    // A loaded FPG gets a library number of its own, while the graphs inside keep their codes,
    // here 12.
    int32_t back = call("LOAD_FPG", "S", {str("l.fpg")});
    ASSERT_GE(back, 0);
    EXPECT_NE(back, lib);
    ASSERT_NE(bitmap_get(back, 12), nullptr);
    EXPECT_EQ(((uint32_t *)bitmap_get(back, 12)->data)[3], 0x44444444u);
    // A failed FPG load gives -1, unlike the 0 of graph and palette loads.
    EXPECT_EQ(call("FPG_LOAD", "S", {str("missing.fpg")}), -1);
    expect_strings_released();
}

TEST_F(ModMap, Palettes)
{
    uint8_t rgb[768];
    for (int i = 0; i < 768; i++)
        rgb[i] = (uint8_t)(i * 3);
    pal_set_system(pal_new_rgb(rgb));
    EXPECT_EQ(call("SAVE_PAL", "S", {str("sys.pal")}), 1);
    // The result is a script pointer word; pal_find turns it into the palette.
    int32_t sp = call("LOAD_PAL", "S", {str("sys.pal")});
    PALETTE *pal = pal_find(sp);
    ASSERT_NE(pal, nullptr);
    // 5 * 3 = 15 loses its two low bits in the file and comes back as 12.
    EXPECT_EQ(pal->rgb[5], (5 * 3) & 0xFC);

    EXPECT_EQ(call("PAL_SAVE", "SI", {str("own.pal"), sp}), 1);
    EXPECT_EQ(call("SAVE_PAL", "SI", {str("zero.pal"), 0}), 0) << "palette 0";
    // sp + 4 is a word near a real palette but not one itself, so it has to be looked up, not just
    // followed.
    EXPECT_EQ(call("SAVE_PAL", "SI", {str("bad.pal"), sp + 4}), 0) << "no palette there";
    EXPECT_EQ(call("SAVE_PAL", "SI", {str("bad.pal"), -5}), 0);
    EXPECT_FALSE(dir.exists("zero.pal") || dir.exists("bad.pal"));
    EXPECT_NE(call("PAL_LOAD", "S", {str("own.pal")}), 0);
    EXPECT_EQ(call("PAL_LOAD", "S", {str("missing.pal")}), 0);
    expect_strings_released();
}

TEST_F(ModMap, BackgroundLoads)
{
    int lib = grlib_new();
    BITMAP *map = bitmap_new(3, 1, 1, 8);
    map->data[0] = 9;
    grlib_add_map(lib, map);
    ASSERT_EQ(gr_save_fpg(lib, "l.fpg"), 1);
    ASSERT_EQ(gr_save_map(map, "g.map"), 1);
    ASSERT_EQ(gr_save_png(map, "g.png"), 1);
    // No system palette was set here, so the default one is written.
    ASSERT_EQ(gr_save_system_pal("s.pal"), 1);
    std::string pcx(128, '\0');
    pcx[3] = 8, pcx[65] = 1, pcx[66] = 1;
    ASSERT_TRUE(dir.write("g.pcx", pcx + "\x05"));

    // Eight words, seven of them used. They must outlive the loads, so they are freed only after
    // bgload_wait_all.
    int32_t *targets = (int32_t *)qnl_calloc(8, sizeof(int32_t));
    auto target = [&](int i) { return (int32_t)qnl_ptr_to_sp(&targets[i]); };
    // 0 only says that the load was queued, and the missing file below gives the same; success or
    // failure shows in the target.
    EXPECT_EQ(call("LOAD_FPG", "SP", {str("l.fpg"), target(0)}), 0);
    EXPECT_EQ(call("FPG_LOAD", "SP", {str("missing.fpg"), target(1)}), 0);
    EXPECT_EQ(call("LOAD_MAP", "SP", {str("g.map"), target(2)}), 0);
    EXPECT_EQ(call("LOAD_PNG", "SP", {str("g.png"), target(3)}), 0);
    EXPECT_EQ(call("LOAD_PCX", "SP", {str("g.pcx"), target(4)}), 0);
    EXPECT_EQ(call("LOAD_PAL", "SP", {str("s.pal"), target(5)}), 0);
    EXPECT_EQ(call("MAP_LOAD", "SP", {str("missing.map"), target(6)}), 0);
    bgload_wait_all();
    // Checked after the wait, because a load may need its file name until it has finished.
    expect_strings_released();
    EXPECT_GE(targets[0], 0);
    EXPECT_NE(targets[0], lib);
    EXPECT_NE(bitmap_get(targets[0], 3), nullptr);
    // The failure values match the direct calls: -1 for an FPG and 0 for a MAP.
    EXPECT_EQ(targets[1], -1);
    EXPECT_GE(targets[2], 1000);
    EXPECT_GE(targets[3], 1000);
    EXPECT_GE(targets[4], 1000);
    std::set<int32_t> codes = {targets[2], targets[3], targets[4]};
    EXPECT_EQ(codes.size(), 3u) << "each load its own code";
    EXPECT_EQ(bitmap_get(0, targets[2])->data[0], 9);
    EXPECT_NE(targets[5], 0);
    EXPECT_EQ(targets[6], 0);
    qnl_free(targets);
}

} // namespace

namespace
{

// Libraries with a number.
int numbered_libraries()
{
    int n = 0;
    // Unloading leaves gaps in the table, so the whole of it is walked and empty slots count as 0.
    for (int i = 0; i < libs_allocated; i++)
        n += grlib_get(i) != nullptr;
    return n;
}

TEST_F(ModMap, BackgroundLibraryIsNumberedOnlyWhenInstalledWhole)
{
    int lib = grlib_new();
    // Forty graphs give the loader enough to do that the test can look in while it is still at
    // work.
    for (int code = 1; code <= 40; code++) {
        BITMAP *map = bitmap_new(code, 8, 8, 16);
        ASSERT_NE(map, nullptr);
        grlib_add_map(lib, map);
    }
    ASSERT_EQ(gr_save_fpg(lib, "big.fpg"), 1);
    // Frees the only numbered library, so a count above 0 below can only come from the load.
    grlib_destroy(lib);
    int32_t *target = (int32_t *)qnl_calloc(1, sizeof(int32_t));
    EXPECT_EQ(call("LOAD_FPG", "SP", {str("big.fpg"), (int32_t)qnl_ptr_to_sp(target)}), 0);
    // The target holds -2 while the load is pending and gets its library number, or -1, at the
    // end.
    EXPECT_EQ(*target, -2);
    // However far the loader has come, no library is seen before the install.
    for (int i = 0; i < 2000 && bgload_pending(); i++) {
        ASSERT_EQ(numbered_libraries(), 0);
        SDL_Delay(0);
        // On the hundredth pass the wait installs the load, so nothing is pending and the loop
        // ends; the count is not checked again until after it.
        if (i % 100 == 99) bgload_wait_all();
    }
    bgload_wait_all();
    ASSERT_GE(*target, 0);
    EXPECT_EQ(numbered_libraries(), 1);
    for (int code = 1; code <= 40; code++)
        EXPECT_NE(bitmap_get(*target, code), nullptr) << code;
    qnl_free(target);
}

TEST_F(ModMap, BackgroundLoadsRaceWithSavingAndUnloadingLibraries)
{
    int lib = grlib_new();
    for (int code = 1; code <= 30; code++)
        grlib_add_map(lib, bitmap_new(code, 16, 16, 8));
    ASSERT_EQ(gr_save_fpg(lib, "l.fpg"), 1);
    grlib_destroy(lib);
    int32_t *targets = (int32_t *)qnl_calloc(4, sizeof(int32_t));
    // Four loads of the same file at once, 25 times over, vary how far the loaders are when
    // libraries are saved and destroyed.
    for (int round = 0; round < 25; round++) {
        for (int k = 0; k < 4; k++)
            call("LOAD_FPG", "SP", {str("l.fpg"), (int32_t)qnl_ptr_to_sp(&targets[k])});
        // The engine meanwhile saves, draws from and unloads every library it sees.
        for (int spin = 0; spin < 20; spin++) {
            for (int i = 0; i < libs_allocated; i++) {
                if (!grlib_get(i)) continue;
                // Code 30 was the last one added, so finding it means that no half-filled library
                // can be seen.
                EXPECT_NE(bitmap_get(i, 30), nullptr);
                gr_save_fpg(i, "copy.fpg");
                grlib_destroy(i);
            }
            // Installs finished loads at a fixed point between two walks, so the table does not
            // change under the loop above.
            bgload_install_ready();
        }
        bgload_wait_all();
        // Only the number is checked, since the library it names may already have been destroyed
        // by the loop above.
        for (int k = 0; k < 4; k++)
            EXPECT_GE(targets[k], 0);
    }
    qnl_free(targets);
}

} // namespace
