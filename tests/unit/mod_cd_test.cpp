/*
 * Calls the CD rows through the module's export table while no drive is present, and fills cdinfo
 * from hand-made SDL_CD records. fake_cdinfo owns the words a script's variables would occupy and
 * points mod_cd_globals_fixup at them, so cd_fill_info writes where a test can read. It has to be
 * alive during such a call, and its destructor unhooks the table again. SDL is never asked for a
 * real disc here.
 */
#include "modules/cd/mod_cd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/string_table.h"
#include "tests/support/runtime_fixture.h"

extern const DL_MODULE mod_cd_module;

namespace
{

const auto *const env = ::testing::AddGlobalTestEnvironment(new qnl_runtime_environment);

// cdinfo as a script would declare it, with room for `tracks` entries.
struct fake_cdinfo {
    // Nine single words, then four for each track: field 2 of track 1 is word 9 + 4 + 2 = 15. The
    // 0x5A filling makes an unwritten word show.
    std::vector<int32_t> words;
    explicit fake_cdinfo(int tracks) : words(9 + 4 * (size_t)tracks, 0x5A5A5A5A)
    {
        for (int i = 0; i < CD_GLOBALS_COUNT; i++) {
            VAR_FIXUP &f = mod_cd_globals_fixup[i];
            f.data = words.data() + i;
            f.size = 4;
            f.elements = 1;
        }
        VAR_FIXUP &t = mod_cd_globals_fixup[CD_TRACK];
        t.size = 16;
        t.elements = tracks;
        if (!tracks) t.elements = -1; // a program without the array
    }
    ~fake_cdinfo()
    {
        // The table is global and outlives the words, so the pointers are cleared to keep later
        // calls from writing into freed memory.
        for (int i = 0; i < CD_GLOBALS_COUNT; i++)
            mod_cd_globals_fixup[i] = {mod_cd_globals_fixup[i].var, nullptr, -1, -1};
    }
    int32_t at(int i) const { return words[(size_t)i]; }
    int32_t track(int i, int field) const { return words[9 + 4 * (size_t)i + (size_t)field]; }
};

int32_t call(const char *name, const char *sig, std::vector<int32_t> args = {})
{
    // An entry with a null name ends the table. The signature is compared too, because CD_PLAY has
    // a row with two arguments and one with three.
    for (const FUNCTION_EXPORT *f = mod_cd_module.functions_exports; f->name; f++)
        if (!strcmp(f->name, name) && !strcmp(f->paramtypes, sig)) return f->func(nullptr, args.data());
    ADD_FAILURE() << name << " " << sig;
    return -99;
}

TEST(ModCd, NoDriveAnswersEveryRowAndLeavesCdinfo)
{
    // Before module_initialize the count is -1; afterwards 0 means running without a drive.
    EXPECT_EQ(call("CD_DRIVES", ""), -1) << "subsystem not running";
    mod_cd_module.module_initialize();
    fake_cdinfo info(2);
    std::vector<int32_t> before = info.words;
    EXPECT_EQ(call("CD_DRIVES", ""), 0);
    struct {
        const char *name, *sig;
        std::vector<int32_t> args;
    } rows[] = {
        {"CD_STATUS", "I", {0}},      {"CD_GETINFO", "I", {0}}, {"CD_PLAY", "II", {0, 1}},
        {"CD_PLAY", "III", {0, 1, 2}}, {"CD_STOP", "I", {0}},    {"CD_PAUSE", "I", {0}},
        {"CD_RESUME", "I", {0}},      {"CD_EJECT", "I", {0}},   {"CD_STATUS", "I", {-1}},
        {"CD_GETINFO", "I", {-5}},
    };
    for (auto &r : rows)
        EXPECT_EQ(call(r.name, r.sig, r.args), 0) << r.name << " " << r.args[0];
    EXPECT_EQ(info.words, before);

    for (int drive : {-1, 0, 7}) {
        int32_t s = call("CD_NAME", "I", {drive});
        EXPECT_TRUE(string_valid(s)) << "a new string, never id 0";
        EXPECT_STREQ(string_get(s), "");
        // The result arrives holding one use, which the caller has to give back.
        EXPECT_EQ(string_uct[s], 1u);
        string_discard(s);
    }
    mod_cd_module.module_finalize();
    EXPECT_EQ(call("CD_DRIVES", ""), -1);
}

TEST(ModCd, InfoFromADriveRecord)
{
    // At 75 frames a second, 16499 frames are 219 seconds and 74 frames, so 3:39:74; 75 * 60 * 70
    // is exactly 70 minutes.
    SDL_CD cd = {};
    cd.numtracks = 3;
    cd.cur_track = 1;
    cd.cur_frame = 16499;
    cd.track[0] = {1, SDL_AUDIO_TRACK, 0, 16499, 0};
    cd.track[1] = {2, SDL_DATA_TRACK, 0, 75 * 60 * 70, 16499};
    cd.track[2] = {3, SDL_AUDIO_TRACK, 0, 1, 0};

    fake_cdinfo info(2); // the script's array holds two of the three tracks
    EXPECT_EQ(cd_fill_info(&cd), 1);
    EXPECT_EQ(info.at(CD_TRACKS), 3);
    EXPECT_EQ(info.at(CD_CURRENT_TRACK), 1);
    EXPECT_EQ(info.at(CD_CURRENT_FRAME), 16499);
    EXPECT_EQ(info.at(CD_MINUTE), 3);
    EXPECT_EQ(info.at(CD_SECOND), 39);
    EXPECT_EQ(info.at(CD_SUBFRAME), 74);
    int32_t want[2][4] = {{1, 3, 39, 74}, {0, 70, 0, 0}};
    for (int t = 0; t < 2; t++)
        for (int f = 0; f < 4; f++)
            EXPECT_EQ(info.track(t, f), want[t][f]) << "whole fields, track " << t << " field " << f;
    // 16499 + 315000 + 1 frames: 73 minutes, 39 seconds, 75 frames carry into one more second.
    EXPECT_EQ(info.at(CD_MINUTES), 73);
    EXPECT_EQ(info.at(CD_SECONDS), 40);
    EXPECT_EQ(info.at(CD_SUBFRAMES), 0);
}

TEST(ModCd, ProgramWithoutTheTrackArray)
{
    SDL_CD cd = {};
    cd.numtracks = 1;
    cd.track[0] = {1, SDL_AUDIO_TRACK, 0, 100, 0};
    // The buffer ends after the ninth word, so a track record written anyway would land beyond it.
    fake_cdinfo info(0);
    EXPECT_EQ(cd_fill_info(&cd), 1);
    EXPECT_EQ(info.at(CD_TRACKS), 1);
    // 100 frames are one second and 25 frames.
    EXPECT_EQ(info.at(CD_SUBFRAMES), 25);
    EXPECT_EQ(info.words.size(), 9u);
}

} // namespace
