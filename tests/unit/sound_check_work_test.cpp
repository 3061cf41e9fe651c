// mod_sound: the header checks count their work as they walk a file, and a
// big file is decoded on a thread of its own, so a long walk gives the
// frontend its turn, and a game being closed ends it: the load returns 0
// without a line and keeps nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/host_services.h"
#include "runtime/work.h"
#include "tests/support/host_heap.h"
#include "tests/support/work_fake.h"
#include "tests/unit/sound_fixture.h"

namespace
{

std::string le32(uint32_t v)
{
    std::string s;
    sndt::put32le(s, v);
    return s;
}
std::string be32(uint32_t v)
{
    std::string s;
    sndt::put32be(s, v);
    return s;
}

// A wave effect with n empty LIST chunks before its format.
std::string wav_lists(int n)
{
    std::string lists;
    for (int i = 0; i < n; i++)
        lists += "LIST" + le32(4) + "INFO";
    std::string wav = sndt::wav16(22050, 1, std::vector<int16_t>(64, 1000));
    wav.insert(12, lists);
    return "RIFF" + le32((uint32_t)wav.size() - 8) + wav.substr(8);
}

// An IFF file (AIFF or 8SVX) with n annotation chunks before its first.
std::string iff_annotated(const std::string &iff, int n)
{
    std::string notes;
    for (int i = 0; i < n; i++)
        notes += "ANNO" + be32(4) + "note";
    std::string body = iff.substr(8, 4) + notes + iff.substr(12);
    return "FORM" + be32((uint32_t)body.size()) + body;
}

// An 8SVX effect at 8000 Hz.
std::string svx8000(void)
{
    std::string vhdr = be32(64) + be32(0) + be32(0);
    sndt::put16be(vhdr, 8000);
    vhdr += std::string("\x01\x00", 2) + be32(0x10000);
    std::string body = "8SVXVHDR" + be32((uint32_t)vhdr.size()) + vhdr + "BODY" + be32(64) + std::string(64, '\x10');
    return "FORM" + be32((uint32_t)body.size()) + body;
}

// A voice effect: one block of 8-bit samples, n text blocks, the terminator.
std::string voc_texts(int n)
{
    std::string s = "Creative Voice File\x1A";
    sndt::put16le(s, 26);
    sndt::put16le(s, 0x010A);
    sndt::put16le(s, 0x1129);
    s += std::string("\x01\x42\x00\x00\xA6\x00", 6) + std::string(64, '\x90');
    for (int i = 0; i < n; i++)
        s += std::string("\x05\x02\x00\x00hi", 6);
    return s + '\0';
}

// n Ogg page headers of one stream, none beginning it (no codec found).
std::string ogg_pages(int n)
{
    std::string page = "OggS" + std::string(23, '\0');
    std::string s;
    s.reserve(page.size() * n);
    for (int i = 0; i < n; i++)
        s += page;
    return s;
}

// A tracker module header of 0 channels.
std::string xm_silent(void)
{
    std::string s = "Extended Module: " + std::string(20, ' ') + '\x1A';
    s.resize(80, '\0');
    return s;
}

struct SoundCheckWork : sndt::Sound {
    // The look that says stop (counted from 1); 0: none does.
    static inline int stop_at = 0;
    static bool pause(void)
    {
        work_fake::looks++;
        return stop_at && work_fake::looks >= stop_at;
    }
    void SetUp() override
    {
        Sound::SetUp();
        host_services.work_pause = pause;
        work_fake::looks = 0;
        stop_at = 0;
    }
    void TearDown() override
    {
        host_services = host_services_defaults();
        work_left = WORK_UNITS;
        Sound::TearDown();
    }
    int32_t load(const std::string &name, bool effect, std::string *err)
    {
        testing::internal::CaptureStderr();
        int32_t h = effect ? load_wav(name) : load_song(name);
        *err = testing::internal::GetCapturedStderr();
        return h;
    }
};

// Each walk counts at least a unit for every chunk, block or page it
// visits (beyond what a load of a file of no known kind counts), with the
// verdict as before; a stop in the middle of the walk ends it at that look
// and the load fails quietly, keeping nothing.
TEST_F(SoundCheckWork, EveryCheckCountsItsWalkAndAStopEndsIt)
{
    auto units_of = [&](const std::string &name, bool effect, int32_t *h, std::string *err) {
        work_left = INT32_MAX;
        *h = load(name, effect, err);
        return INT32_MAX - (int64_t)work_left;
    };
    ASSERT_TRUE(dir.write("plain.snd", std::string(64, 'x')));
    int32_t none = 0;
    std::string err;
    const int64_t base = std::max(units_of("plain.snd", true, &none, &err), units_of("plain.snd", false, &none, &err));
    struct row {
        const char *what;
        std::string data;
        bool effect, loads;
        int visits;
    } rows[] = {
        {"wave, 3000 LIST chunks", wav_lists(3000), true, true, 3000},
        {"AIFF, 3000 chunks", iff_annotated(sndt::aiff16(22050, 1, std::vector<int16_t>(64, 100)), 3000), true,
         true, 3000},
        {"8SVX, 3000 chunks", iff_annotated(svx8000(), 3000), true, true, 3000},
        {"voice, 3000 text blocks", voc_texts(3000), true, true, 3000},
        {"Ogg, 20000 pages", ogg_pages(20000), false, false, 20000},
        {"tracker module header", xm_silent(), false, false, 1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(dir.write("f.snd", r.data));
        int32_t h = 0;
        const int64_t units = units_of("f.snd", r.effect, &h, &err);
        EXPECT_EQ(h != 0, r.loads) << err;
        EXPECT_EQ(work_fake::looks, 0);
        EXPECT_GE(units - base, r.visits);
        if (h) call(r.effect ? modsound_unload_wav : modsound_unload_song, {h});

        size_t before = qnl_heap_in_use();
        stop_at = 1;
        work_left = (int32_t)(units / 2);
        EXPECT_EQ(load("f.snd", r.effect, &err), 0);
        EXPECT_EQ(err, "");
        EXPECT_EQ(work_fake::looks, 1);
        if (qnl_heap_exact()) {
            EXPECT_LT(qnl_heap_in_use(), before + 2048);
        }
        work_fake::looks = 0;
        stop_at = 0;
    }
    EXPECT_EQ(sound_handle_count(), 0);
}

// 10 million page headers, one at every "OggS" (40 MB): the walk looks at
// the clock again and again, and the look that says stop is its last.
TEST_F(SoundCheckWork, TenMillionOggPagesHandBackUntilAStop)
{
    constexpr int pages = 10000000, per_piece = 1 << 18;
    std::string piece;
    for (int i = 0; i < per_piece; i++)
        piece += "OggS";
    {
        std::ofstream out(dir.file("pages.ogg"), std::ios::binary);
        for (int n = 0; n < pages; n += per_piece)
            out.write(piece.data(), (std::streamsize)(4 * std::min(per_piece, pages - n)));
        ASSERT_TRUE(out.good());
    }
    sndt::watchdog dog("LOAD_SONG of 10 million Ogg pages");
    for (bool effect : {false, true}) {
        SCOPED_TRACE(effect ? "effect" : "song");
        work_fake::looks = 0;
        stop_at = 12;
        size_t before = qnl_heap_in_use();
        std::string err;
        EXPECT_EQ(load("pages.ogg", effect, &err), 0);
        EXPECT_EQ(err, "");
        EXPECT_EQ(work_fake::looks, 12);
        if (qnl_heap_exact()) {
            EXPECT_LT(qnl_heap_in_use(), before + 2048);
        }
    }
    EXPECT_EQ(sound_handle_count(), 0);
}

// A Vorbis stream's headers, then 4 MiB of empty pages of the stream: the
// mixer's decoder walks them (in time that grows faster than the file) on a
// thread of its own while the load hands back, as a song and as an effect;
// a stop while it walks ends the load quietly.
TEST_F(SoundCheckWork, ABigOggStreamOpensWhileTheLoadHandsBack)
{
    const char *ogg = "/usr/share/sounds/freedesktop/stereo/complete.oga";
    if (!sndt::have(ogg)) GTEST_SKIP() << "sound-theme-freedesktop";
    const std::string good = sndt::read_host(ogg);
    std::string page = "OggS" + std::string(23, '\0');
    page.replace(14, 4, good.substr(14, 4)); // the stream's serial
    std::string pages;
    for (int i = 0; i < (4 << 20) / 27; i++)
        pages += page;
    ASSERT_TRUE(dir.write("long.oga", good + pages));
    // As large, but the decoder soon finds it no stream of its kind: the
    // looks of the check and of a quick decoding.
    ASSERT_TRUE(dir.write("quick.oga", pages + good));
    sndt::watchdog dog("the loads of 4 MiB of Ogg pages", 120);
    std::string err;
    EXPECT_EQ(load("quick.oga", false, &err), 0);
    const int quick = work_fake::looks;
    for (bool effect : {false, true}) {
        SCOPED_TRACE(effect ? "effect" : "song");
        work_fake::looks = 0;
        int32_t h = load("long.oga", effect, &err);
        EXPECT_NE(h, 0) << err;
        EXPECT_GT(work_fake::looks, quick + 20);
        if (h) call(effect ? modsound_unload_wav : modsound_unload_song, {h});

        size_t before = qnl_heap_in_use();
        work_fake::looks = 0;
        stop_at = quick + 10;
        EXPECT_EQ(load("long.oga", effect, &err), 0);
        EXPECT_EQ(err, "");
        EXPECT_EQ(work_fake::looks, stop_at);
        if (qnl_heap_exact()) {
            EXPECT_LT(qnl_heap_in_use(), before + 2048);
        }
        stop_at = 0;
    }
    EXPECT_EQ(sound_handle_count(), 0);
}

} // namespace
