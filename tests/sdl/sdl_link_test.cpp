// The media library linked into a shared library with the core's recipe.
#include "tests/support/run_lines.h"
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

std::string probe_path(void)
{
    // An unset variable gives an empty path, because a std::string must not be built from a null
    // pointer. The fixture turns the empty path into a failure.
    const char *path = getenv("QNL_MEDIA_PROBE");
    return path ? path : "";
}

// The last word of each line of `nm` output.
std::vector<std::string> symbols(const std::string &nm_args)
{
    std::vector<std::string> names;
    for (const std::string &line : run_lines("nm " + nm_args + " '" + probe_path() + "'")) {
        // "0000000000001139 T retro_init" gives "retro_init"; a line without a space is taken
        // whole. A version suffix such as "@GLIBC_2.2.5" stays on the name.
        size_t space = line.find_last_of(' ');
        std::string name = space == std::string::npos ? line : line.substr(space + 1);
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

struct LinkTest : ::testing::Test {
    void SetUp() override { ASSERT_FALSE(probe_path().empty()) << "QNL_MEDIA_PROBE is not set"; }
};

TEST_F(LinkTest, NoTextRelocationsAndNoMediaLibraryLoaded)
{
    std::vector<std::string> dynamic = run_lines("readelf -d '" + probe_path() + "'");
    // Without this, a readelf that printed nothing would let the loop pass without checking a
    // line.
    ASSERT_FALSE(dynamic.empty());
    for (const std::string &line : dynamic) {
        EXPECT_EQ(line.find("TEXTREL"), std::string::npos) << line;
        if (line.find("NEEDED") != std::string::npos) {
            EXPECT_EQ(line.find("libSDL"), std::string::npos) << line;
            EXPECT_EQ(line.find("mikmod"), std::string::npos) << line;
            EXPECT_EQ(line.find("vorbis"), std::string::npos) << line;
        }
    }
}

TEST_F(LinkTest, ExportsOnlyTheEntryPoints)
{
    std::vector<std::string> exported = symbols("-D --defined-only");
    EXPECT_FALSE(exported.empty());
    // rfind(prefix, 0) can match only at position 0, so it works as a starts-with test.
    for (const std::string &name : exported)
        EXPECT_EQ(name.rfind("retro_", 0), 0u) << name;
}

TEST_F(LinkTest, LeavesNoMediaSymbolUndefined)
{
    for (const std::string &name : symbols("-D --undefined-only")) {
        // A name left undefined here would be looked up in other libraries at load time. "X"
        // covers the Xlib calls, such as XOpenDisplay.
        for (const char *prefix : {"SDL_", "Mix_", "MikMod", "ov_", "vorbis_", "ogg_", "X"})
            EXPECT_NE(name.rfind(prefix, 0), 0u) << name;
        // No signal handlers in the frontend's process.
        EXPECT_NE(name.rfind("sigaction", 0), 0u) << name;
        // The "@" begins the version suffix and keeps other names, such as signalfd, from
        // matching.
        EXPECT_NE(name.rfind("signal@", 0), 0u) << name;
    }
}

TEST_F(LinkTest, RunsBesideAnotherMediaLibraryOfTheHost)
{
    // A frontend's own media library, loaded first and global, must not
    // capture any of the core's calls.
    void *host_sdl = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_GLOBAL);
    // RTLD_NOW resolves all function references at once, so a missing one fails here and not in
    // the middle of the probe.
    void *probe = dlopen(probe_path().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(probe, nullptr) << dlerror();
    auto entry = reinterpret_cast<int (*)(void)>(dlsym(probe, "retro_media_probe"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(), 0);
    dlclose(probe);
    // The host may not have SDL2 installed. The probe is then still run, just without a neighbour.
    if (host_sdl) dlclose(host_sdl);
}

} // namespace
