/*
 * Checks how video settings end up in the mode that is opened. Entries of the configuration go
 * through libvideo_module_config into the config_ variables, and libvideo_module_initialize
 * combines them with the environment and the host's size to make screen and, with scaling on,
 * scale_screen. Settings therefore have to be in place before initialization. All of this is
 * global state, so the fixture clears the environment and binds the script variables before each
 * test, and resets the modules afterwards.
 */
#include "engine/video/video.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/alloc.h"
#include "runtime/config.h"
#include "runtime/host_services.h"
#include "tests/support/content_dir.h"

namespace
{

// Cleared before and after each test. A variable that a test sets but this list lacks would leak
// into the tests after it.
const char *const env_names[] = {"SCALE_RESOLUTION",
                                 "SCALE_RESOLUTION_ASPECTRATIO",
                                 "SCALE_RESOLUTION_ORIENTATION",
                                 "VIDEO_WIDTH",
                                 "VIDEO_HEIGHT",
                                 "VIDEO_FULLSCREEN"};

class VideoConfig : public ::testing::Test
{
  protected:
    // 1234 is neither the -1 of a disabled setting nor a size used here, so a write by the module
    // shows.
    int32_t graph_mode = 0, scale_resolution_var = 1234;

    void SetUp() override
    {
        // The allocator starts first and is cleaned up last, after the modules.
        ASSERT_EQ(qnl_malloc_initialize(), 1);
        libgrbase_module_initialize();
        for (const char *n : env_names)
            unsetenv(n);
        host_services.depth = 16;
        host_services.base_width = 320;
        host_services.base_height = 200;
        bind(libvideo_globals_fixup[VG_GRAPH_MODE], &graph_mode);
        bind(libvideo_globals_fixup[VG_SCALE_RESOLUTION], &scale_resolution_var);
    }
    void TearDown() override
    {
        for (const char *n : env_names)
            unsetenv(n);
        // Unbinds the rows but keeps their names, up to the row with a null name. The bound
        // variables are members of the fixture and die with it.
        for (int i = 0; libvideo_globals_fixup[i].var; i++)
            libvideo_globals_fixup[i] = {libvideo_globals_fixup[i].var, nullptr, -1, -1};
        libvideo_module_finalize();
        libvideo_reset();
        libgrbase_reset();
        qnl_malloc_cleanup();
    }
    static void bind(VAR_FIXUP &row, int32_t *var) { row = {row.var, var, 4, 1}; }
};

// The expected values use -1 for a setting that was not given and 0 for a scale resolution that
// was given but is off.
struct config_case {
    const char *section, *key, *value;
    int32_t resolution, aspect, orientation, full;
};

TEST_F(VideoConfig, EntriesOfTheQuenloSection)
{
    // A size is stored as width * 10000 + height, so 640x480 becomes 6400480. A height of 10000
    // does not fit the four digits left for it and turns scaling off.
    const config_case cases[] = {
        {"quenlo", "video.scale_resolution", "640x480", 6400480, -1, -1, 0},
        {"quenlo", "video.scale_resolution", "1920x1080", 19201080, -1, -1, 0},
        {"quenlo", "video.scale_resolution", "640x", -1, -1, -1, 0},
        {"quenlo", "video.scale_resolution", "x480", -1, -1, -1, 0},
        {"quenlo", "video.scale_resolution", "640*480", -1, -1, -1, 0},
        // Given but without a usable size: off.
        {"quenlo", "video.scale_resolution", "0x480", 0, -1, -1, 0},
        {"quenlo", "video.scale_resolution", "-640x480", 0, -1, -1, 0},
        {"quenlo", "video.scale_resolution", "640x10000", 0, -1, -1, 0},
        {"quenlo", "video.scale_resolution_aspectratio", "1", -1, 1, -1, 0},
        {"quenlo", "video.scale_resolution_orientation", "3", -1, -1, 3, 0},
        {"quenlo", "video.fullscreen", "1", -1, -1, -1, 1},
        {"quenlo", "video.mode", "640x480x16", -1, -1, -1, 0},
        {"other", "video.scale_resolution", "640x480", -1, -1, -1, 0},
        {nullptr, "video.fullscreen", "1", -1, -1, -1, 0},
        {"quenlo", "video.unknown", "1", -1, -1, -1, 0},
    };
    for (const config_case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        // Clears what the last case set, so that an ignored entry shows as -1.
        libvideo_reset();
        libvideo_module_config(1, c.section, c.key, c.value);
        EXPECT_EQ(config_scale_resolution, c.resolution);
        EXPECT_EQ(config_scale_resolution_aspectratio, c.aspect);
        EXPECT_EQ(config_scale_resolution_orientation, c.orientation);
        EXPECT_EQ(config_full_screen, c.full);
    }
}

TEST_F(VideoConfig, ConfigurationFileReachesTheMode)
{
    qnl_content_dir dir;
    dir.mount();
    ASSERT_TRUE(dir.write("game.ini", "[quenlo]\nvideo.mode = 320x240\nvideo.scale_resolution = 640x480\n"
                                      "video.scale_resolution_aspectratio = 1\n"
                                      "video.scale_resolution_orientation = 9\n"));
    auto entry = [](void *, int line, const char *section, const char *key, const char *value) {
        libvideo_module_config(line, section, key, value);
    };
    ASSERT_EQ(config_read_file("game.ini", entry, nullptr), 0);

    libvideo_module_initialize();
    // Start-up turns the script's own value off; the file's takes its place.
    EXPECT_EQ(scale_resolution_var, -1);
    EXPECT_EQ(scale_resolution, 6400480);
    ASSERT_NE(scale_screen, nullptr);
    EXPECT_EQ(scale_screen->w, 640);
    EXPECT_EQ(scale_screen->h, 480);
    EXPECT_EQ(screen->w, 320);
    // The screen keeps the host's 320x200, not the 320x240 of video.mode.
    EXPECT_EQ(screen->h, 200);
    EXPECT_EQ(scale_resolution_aspectratio, 1);
    EXPECT_EQ(scale_resolution_orientation, 0); // out of range
    // Keeping the aspect ratio, 320x200 fits 640x480 at factor 2, limited by the width. The
    // picture is 400 high, which leaves (480 - 400) / 2 = 40 rows above it.
    EXPECT_EQ(scale_resolution_aspectratio_offy, 40);
}

TEST_F(VideoConfig, EnvironmentReplacesTheSettings)
{
    // The environment below has to win over this entry.
    libvideo_module_config(1, "quenlo", "video.scale_resolution", "640x480");
    // 800x600 in the packed form; orientation 1 swaps the sides, so the scaled surface is 600 wide
    // and 800 high.
    setenv("SCALE_RESOLUTION", "8000600", 1);
    setenv("SCALE_RESOLUTION_ORIENTATION", "1", 1);
    setenv("SCALE_RESOLUTION_ASPECTRATIO", "0", 1);
    setenv("VIDEO_WIDTH", "400", 1);
    setenv("VIDEO_HEIGHT", "300", 1);
    setenv("VIDEO_FULLSCREEN", "1", 1);
    libvideo_module_initialize();
    EXPECT_EQ(graph_mode, MODE_FULLSCREEN);
    EXPECT_EQ(full_screen, 1);
    ASSERT_NE(scale_screen, nullptr);
    EXPECT_EQ(scale_screen->w, 600); // turned
    EXPECT_EQ(scale_screen->h, 800);
    EXPECT_EQ(screen->w, 400);
    EXPECT_EQ(screen->h, 300);
    // The host is told the width that the screen really has.
    EXPECT_EQ(host_services.content_width, 400);
    EXPECT_EQ(scale_resolution_orientation, 1);
    EXPECT_EQ(scale_resolution_aspectratio, 0);
}

TEST_F(VideoConfig, WithoutSettingsTheHostSizeIsUsed)
{
    host_services.base_width = 256;
    host_services.base_height = 224;
    libvideo_module_initialize();
    EXPECT_TRUE(SDL_WasInit(SDL_INIT_VIDEO));
    EXPECT_EQ(graph_mode, 0);
    EXPECT_EQ(scale_screen, nullptr);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->w, 256);
    EXPECT_EQ(screen->h, 224);
    ASSERT_NE(apptitle, nullptr);
    // TearDown finalizes the module once more, so a second call has to be harmless.
    libvideo_module_finalize();
    EXPECT_FALSE(SDL_WasInit(SDL_INIT_VIDEO));
    EXPECT_EQ(screen, nullptr);
}

TEST_F(VideoConfig, MalformedEnvironmentValuesCountAsZero)
{
    setenv("SCALE_RESOLUTION", "big", 1);
    // Cut to 32 bits this is 276447231, still far too wide for a surface.
    setenv("VIDEO_WIDTH", "99999999999999", 1);
    libvideo_module_initialize();
    // Scale resolution 0 is off; the width is cut to 32 bits and cannot be
    // made.
    EXPECT_EQ(scale_resolution, -1);
    EXPECT_EQ(screen, nullptr);
}

} // namespace
