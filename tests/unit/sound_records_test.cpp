// mod_sound's records live on the host heap; scripts hold handles, and a
// game that follows another finds none of the first game's.
#include "tests/unit/sound_fixture.h"

namespace
{

using sndt::Sound;

TEST_F(Sound, HandlesNameRecordsOutsideTheRangeAndDieWithTheGame)
{
    std::string wav = sndt::wav16(22050, 1, std::vector<int16_t>(2205, 1000));
    int32_t effect = wav_from("e.wav", wav), song = song_from("s.wav", wav);
    ASSERT_GT(effect, 0);
    ASSERT_GT(song, 0);
    EXPECT_NE(effect, song);
    for (auto [h, kind] : {std::pair{effect, SOUND_EFFECT}, std::pair{song, SOUND_SONG}}) {
        SOUND_HANDLE *record = sound_handle_find(h, kind);
        ASSERT_NE(record, nullptr);
        EXPECT_FALSE(qnl_ptr_in_range(record));
        EXPECT_EQ(record->handle, h);
        // A handle names its own kind only; its neighbour names nothing.
        EXPECT_EQ(sound_handle_find(h, kind == SOUND_SONG ? SOUND_EFFECT : SOUND_SONG), nullptr);
        EXPECT_EQ(sound_handle_find(h + 1, kind), nullptr);
    }
    EXPECT_EQ(call(modsound_play_song, {song, 0}), 0);
    EXPECT_GE(call(modsound_play_wav, {effect, 0}), 0);

    // The game ends with both alive; the next game starts with none.
    mod_sound_module_finalize();
    EXPECT_EQ(sound_handle_count(), 0);
    mod_sound_module_initialize();
    EXPECT_EQ(call(modsound_play_wav, {effect, 0}), -1);
    EXPECT_EQ(call(modsound_play_song, {song, 0}), -1);
    EXPECT_EQ(call(modsound_unload_wav, {effect}), 0);
    // Its own first sound gets the first handle again, as in a new process.
    EXPECT_EQ(wav_from("e.wav", wav), effect);
    EXPECT_EQ(call(modsound_unload_wav, {effect}), 0);
    EXPECT_EQ(sound_handle_count(), 0);
}

} // namespace
