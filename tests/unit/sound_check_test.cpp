// mod_sound: sample rates and channel counts the mixer's converter cannot
// take are refused before the mixer sees them, for effects and songs in
// every format that carries them; the others load as before.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/host_heap.h"
#include "tests/support/tracker_files.h"
#include "tests/unit/sound_fixture.h"

namespace
{

using sndt::Sound;

// A wave of 8-bit samples with any rate and channel count in its header.
std::string wav8(uint32_t rate, uint32_t channels, int frames = 64)
{
    std::string s = "RIFF";
    uint32_t data = frames * (channels ? channels : 1);
    sndt::put32le(s, 36 + data);
    s += "WAVEfmt ";
    sndt::put32le(s, 16);
    sndt::put16le(s, 1);
    sndt::put16le(s, channels);
    sndt::put32le(s, rate);
    sndt::put32le(s, rate * channels);
    sndt::put16le(s, channels);
    sndt::put16le(s, 8);
    s += "data";
    sndt::put32le(s, data);
    s.append(data, '\x90');
    return s;
}

// An AIFF file with the rate's 80-bit float given as its exponent and top
// mantissa bytes.
std::string aiff_raw_rate(uint16_t channels, uint8_t e0, uint8_t e1, uint8_t m0)
{
    std::string comm, ssnd;
    sndt::put16be(comm, channels);
    sndt::put32be(comm, 16);
    sndt::put16be(comm, 16);
    comm += char(e0);
    comm += char(e1);
    comm += char(m0);
    comm.append(7, '\0');
    sndt::put32be(ssnd, 0);
    sndt::put32be(ssnd, 0);
    ssnd.append(64, '\x10');
    std::string body = "AIFFCOMM";
    sndt::put32be(body, (uint32_t)comm.size());
    body += comm + "SSND";
    sndt::put32be(body, (uint32_t)ssnd.size());
    body += ssnd;
    std::string s = "FORM";
    sndt::put32be(s, (uint32_t)body.size());
    return s + body;
}

// An 8SVX file of the given rate.
std::string svx(uint16_t rate)
{
    std::string vhdr;
    sndt::put32be(vhdr, 64);
    sndt::put32be(vhdr, 0);
    sndt::put32be(vhdr, 0);
    sndt::put16be(vhdr, rate);
    vhdr += '\x01';
    vhdr += '\0';
    sndt::put32be(vhdr, 0x10000);
    std::string body = "8SVXVHDR";
    sndt::put32be(body, (uint32_t)vhdr.size());
    body += vhdr + "BODY";
    sndt::put32be(body, 64);
    body.append(64, '\x10');
    std::string s = "FORM";
    sndt::put32be(s, (uint32_t)body.size());
    return s + body;
}

// An 8SVX file with a chunk before the samples whose length leads back to
// itself: the decoder's walk would never end.
std::string svx_looping(void)
{
    std::string s = svx(8000);
    std::string loop = "ANNO";
    sndt::put32be(loop, 0xFFFFFFF8u);
    size_t body = s.find("BODY");
    s.insert(body, loop);
    return s;
}

// A wave song whose chunks after the format chunk run past the end without
// reaching the samples.
std::string wav_without_data(void)
{
    std::string s = wav8(22050, 1);
    size_t data = s.find("data");
    s.replace(data, 4, "junk");
    return s;
}

// A Creative Voice file of one new-format block (rate, bits, channels).
std::string voc9(uint32_t rate, uint8_t channels)
{
    std::string s = "Creative Voice File\x1A";
    sndt::put16le(s, 26);
    sndt::put16le(s, 0x010A);
    sndt::put16le(s, 0x1129);
    uint32_t len = 12 + 64;
    s += '\x09';
    s += char(len & 0xFF);
    s += char(len >> 8 & 0xFF);
    s += char(len >> 16);
    sndt::put32le(s, rate);
    s += '\x08';
    s += char(channels);
    sndt::put16le(s, 0);
    s.append(4, '\0');
    s.append(64, '\x90');
    s += '\0';
    return s;
}

// Sets the checksum of the Ogg page at offset page after its bytes changed.
void fix_ogg_crc(std::string &data, size_t page)
{
    size_t segments = (uint8_t)data[page + 26], len = 27 + segments;
    for (size_t i = 0; i < segments; i++)
        len += (uint8_t)data[page + 27 + i];
    for (int i = 0; i < 4; i++)
        data[page + 22 + i] = 0;
    uint32_t crc = 0;
    for (size_t i = 0; i < len; i++) {
        crc ^= (uint32_t)(uint8_t)data[page + i] << 24;
        for (int b = 0; b < 8; b++)
            crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
    }
    for (int i = 0; i < 4; i++)
        data[page + 22 + i] = (char)(crc >> (8 * i));
}

// A Creative Voice file of an extended block (time constant, mode) and a
// data block of 8-bit samples.
std::string voc8(uint16_t time_constant, uint8_t stereo)
{
    std::string s = "Creative Voice File\x1A";
    sndt::put16le(s, 26);
    sndt::put16le(s, 0x010A);
    sndt::put16le(s, 0x1129);
    s += std::string("\x08\x04\x00\x00", 4);
    sndt::put16le(s, time_constant);
    s += '\0';
    s += char(stereo);
    s += std::string("\x01\x42\x00\x00", 4);
    s += std::string("\x00\x00", 2);
    s.append(64, '\x90');
    s += '\0';
    return s;
}

// An AIFF file at 44100 Hz with an 8SVX header of the given rate between
// its format and its samples.
std::string aiff_with_vhdr(uint16_t rate)
{
    std::string s = sndt::aiff16(44100, 2, std::vector<int16_t>(64, 100));
    std::string vhdr = "VHDR";
    sndt::put32be(vhdr, 20);
    sndt::put32be(vhdr, 64);
    sndt::put32be(vhdr, 0);
    sndt::put32be(vhdr, 0);
    sndt::put16be(vhdr, rate);
    vhdr += '\x01';
    vhdr += '\0';
    sndt::put32be(vhdr, 0x10000);
    s.insert(s.find("SSND"), vhdr);
    uint32_t form = (uint32_t)s.size() - 8;
    for (int i = 0; i < 4; i++)
        s[4 + i] = char(form >> (24 - 8 * i));
    return s;
}

// An AIFF file whose length field holds "FFIA" and whose chunks follow it.
std::string aiff_short_head(void)
{
    std::string s = sndt::aiff16(22050, 1, std::vector<int16_t>(64, 100));
    return "FORMFFIA" + s.substr(12);
}

// An AIFF file whose length field holds "AIFF", the magic after it.
std::string aiff_length_aiff(void)
{
    std::string s = sndt::aiff16(22050, 1, std::vector<int16_t>(64, 100));
    return "FORMAIFF" + s.substr(8);
}

struct SoundCheck : Sound {
    // Loads data as an effect and as a song: both handles (0 when refused),
    // and whether each refusal said "Couldn't load".
    void load_both(const std::string &name, const std::string &data, int32_t *effect, int32_t *song)
    {
        ASSERT_TRUE(dir.write(name, data));
        testing::internal::CaptureStderr();
        *effect = load_wav(name);
        std::string err = testing::internal::GetCapturedStderr();
        if (!*effect) {
            EXPECT_EQ(err.rfind("Couldn't load " + name + ": ", 0), 0u) << err;
        }
        testing::internal::CaptureStderr();
        *song = load_song(name);
        err = testing::internal::GetCapturedStderr();
        if (!*song) {
            EXPECT_EQ(err.rfind("Couldn't load " + name + ": ", 0), 0u) << err;
        }
        if (*effect) call(modsound_unload_wav, {*effect});
        if (*song) call(modsound_unload_song, {*song});
    }
};

TEST_F(SoundCheck, WaveHeadersOutsideTheConverterAreRefused)
{
    struct row {
        uint32_t rate, channels;
    } refused[] = {
        {0, 2}, {1, 2}, {3, 1}, {0x7FFFFFFF, 2}, {0x80000000u, 1}, {44100, 0}, {44100, 3}, {44100, 255},
        {44100, 258}, {100, 1},
    };
    for (const row &r : refused) {
        SCOPED_TRACE(testing::Message() << r.rate << " Hz, " << r.channels << " channels");
        int32_t effect = -1, song = -1;
        load_both("bad.wav", wav8(r.rate, r.channels), &effect, &song);
        EXPECT_EQ(effect, 0);
        EXPECT_EQ(song, 0);
    }
    EXPECT_EQ(sound_handle_count(), 0);
}

// A song is converted as it plays: every pull reads and converts the
// source rate's share of the output, so a rate far above the mixer's would
// make each pull of the audio take that many times the work.
TEST_F(SoundCheck, SongsFarAboveTheMixersRateAreRefused)
{
    struct row {
        uint32_t rate;
        bool effect_loads, song_loads; // an effect is converted once, whole
    } rows[] = {
        {192000, true, true},
        {44100 * 32, true, true},
        {44100 * 32 + 100, true, false},
        {0x0200AC44, false, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.rate);
        int32_t effect = 0, song = 0;
        load_both("fast.wav", wav8(r.rate, 2, 400), &effect, &song);
        EXPECT_EQ(effect != 0, r.effect_loads);
        EXPECT_EQ(song != 0, r.song_loads);
    }
    EXPECT_EQ(sound_handle_count(), 0);
}

TEST_F(SoundCheck, WaveHeadersTheConverterTakesLoad)
{
    struct row {
        uint32_t rate, channels;
    } loaded[] = {
        {4000, 1}, {8000, 2}, {11025, 1}, {22050, 2}, {44100, 2}, {48000, 1}, {96000, 2}, {192000, 6}, {32000, 4},
    };
    for (const row &r : loaded) {
        SCOPED_TRACE(testing::Message() << r.rate << " Hz, " << r.channels << " channels");
        int32_t effect = 0, song = 0;
        load_both("good.wav", wav8(r.rate, r.channels), &effect, &song);
        EXPECT_NE(effect, 0);
        EXPECT_NE(song, 0);
    }
    // The song decoder reads the magic after the length whatever the length
    // holds; the effect decoder takes a length of "WAVE" for the magic.
    std::string wave_length = wav8(22050, 1);
    wave_length.replace(4, 4, "WAVE");
    int32_t effect = -1, song = 0;
    load_both("length.wav", wave_length, &effect, &song);
    EXPECT_EQ(effect, 0);
    EXPECT_NE(song, 0);
    // A format chunk of two bytes whose fields, read on past it, would make
    // a good format: the song decoder reads them past the chunk it holds.
    std::string short_format = "RIFF";
    sndt::put32le(short_format, 4 + 10 + 8 + 8 + 8);
    short_format += std::string("WAVEfmt \x02\0\0\0\x01\0", 14);
    short_format += std::string("\x01\0\x22\x56\0\0\0\0", 8);
    short_format += std::string("data\x08\0\0\0", 8) + std::string(8, '\x80');
    ASSERT_TRUE(dir.write("short.wav", short_format));
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_song("short.wav"), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("chunk layout"), std::string::npos) << err;
    EXPECT_EQ(sound_handle_count(), 0);
}

// The effect decoder allocates each chunk's declared length before it reads
// the chunk: a chunk that runs past the end is refused by the check, not by
// the mixer after a huge allocation.
TEST_F(SoundCheck, WaveEffectChunksMustLieInsideTheFile)
{
    std::string good = wav8(22050, 1);
    size_t fmt = good.find("fmt "), data = good.find("data");
    auto with_len = [&](size_t at, uint32_t len) {
        std::string s = good;
        for (int i = 0; i < 4; i++)
            s[at + 4 + i] = char(len >> (8 * i));
        return s;
    };
    std::string list = "LIST";
    sndt::put32le(list, 4);
    list += "INFO";
    std::string list_past_end = "LIST";
    sndt::put32le(list_past_end, 0x7FFFFFF0);
    std::string before_data = good, long_before_data = good, long_first = good;
    before_data.insert(data, list);
    long_before_data.insert(data, list_past_end);
    long_first.insert(fmt, list_past_end);
    struct row {
        const char *what;
        std::string data;
        bool loads;
    } rows[] = {
        {"a plain wave", good, true},
        {"a LIST chunk before the samples", before_data, true},
        {"samples declaring 0xFFFFFFF0 bytes", with_len(data, 0xFFFFFFF0u), false},
        {"samples one byte past the end", with_len(data, 65), false},
        {"a format chunk past the end", with_len(fmt, 0x40000000), false},
        {"a format chunk shorter than its fields", with_len(fmt, 8), false},
        {"a LIST chunk past the end before the samples", long_before_data, false},
        {"a LIST chunk past the end before the format", long_first, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(dir.write("f.wav", r.data));
        testing::internal::CaptureStderr();
        int32_t h = load_wav("f.wav");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(h != 0, r.loads) << err;
        if (h) call(modsound_unload_wav, {h});
        if (!r.loads) {
            EXPECT_NE(err.find("chunk layout"), std::string::npos) << err;
        }
    }
    EXPECT_EQ(sound_handle_count(), 0);
}

TEST_F(SoundCheck, OtherFormatsAreCheckedToo)
{
    struct row {
        const char *what, *name;
        std::string data;
        bool loads;
    } rows[] = {
        {"AIFF at 44100 Hz", "a.aif", sndt::aiff16(44100, 2, std::vector<int16_t>(64, 100)), true},
        {"AIFF at 1 Hz", "b.aif", aiff_raw_rate(2, 0x3F, 0xFF, 0x80), false},
        {"AIFF declaring more samples than it holds", "n.aif",
         sndt::aiff16(22050, 2, std::vector<int16_t>(64, 100)).replace(22, 4, std::string("\x01\x00\x00\x00", 4)),
         false},
        {"AIFF of 3 channels", "c.aif", sndt::aiff16(22050, 3, std::vector<int16_t>(63, 100)), false},
        {"AIFF past the decoder's exponent", "d.aif", aiff_raw_rate(1, 0x40, 0x1D, 0x80), false},
        {"8SVX at 8000 Hz", "e.svx", svx(8000), true},
        {"8SVX at 0 Hz", "f.svx", svx(0), false},
        {"8SVX at 50 Hz", "g.svx", svx(50), false},
        {"VOC at 0 channels", "h.voc", voc9(22050, 0), false},
        {"VOC at 2^31 - 1 Hz", "i.voc", voc9(0x7FFFFFFF, 1), false},
        {"VOC at 3 Hz", "j.voc", voc9(3, 1), false},
        {"8SVX whose chunks lead back", "k.svx", svx_looping(), false},
        {"VOC extended stereo at 22050 Hz", "l.voc", voc8(65536 - 256000000 / (2 * 22050), 1), true},
        {"VOC extended mono", "m.voc", voc8(65536 - 256000000 / 22050, 0), false},
        {"AIFF whose 8SVX header sets 50 Hz", "o.aif", aiff_with_vhdr(50), false},
        {"AIFF whose 8SVX header sets 8000 Hz", "p.aif", aiff_with_vhdr(8000), true},
        {"AIFF whose length reads AIFF backwards", "q.aif", aiff_short_head(), true},
        {"AIFF whose length reads AIFF", "r.aif", aiff_length_aiff(), true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(dir.write(r.name, r.data));
        testing::internal::CaptureStderr();
        int32_t h = load_wav(r.name);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(h != 0, r.loads) << err;
        if (h) call(modsound_unload_wav, {h});
    }
    EXPECT_EQ(sound_handle_count(), 0);
}

// A Creative Voice file of the given blocks, each a type and its data,
// ending in the terminator.
std::string voc(std::initializer_list<std::pair<int, std::string>> blocks)
{
    std::string s = "Creative Voice File\x1A";
    sndt::put16le(s, 26);
    sndt::put16le(s, 0x010A);
    sndt::put16le(s, 0x1129);
    for (const auto &[type, data] : blocks) {
        s += char(type);
        s += char(data.size() & 0xFF);
        s += char(data.size() >> 8 & 0xFF);
        s += char(data.size() >> 16);
        s += data;
    }
    return s + '\0';
}

// An 8-bit data block at the rate code, with n samples.
std::string voc_data(uint8_t rate_code, int n)
{
    return std::string(1, char(rate_code)) + '\0' + std::string(n, '\x90');
}

TEST_F(SoundCheck, BrokenVoiceAndAiffFilesAreRefusedBeforeTheMixerReadsThem)
{
    std::string aiff = sndt::aiff16(22050, 1, std::vector<int16_t>(100, 100));
    size_t ssnd = aiff.find("SSND");
    std::string silence_rate_0 = std::string("\x10\x00\x00", 3);
    std::string long_block = voc({{1, voc_data(0xA6, 64)}});
    long_block[27] = '\x7F'; // the block's length, past the end
    std::string short_block = voc({{1, voc_data(0xA6, 64)}});
    short_block[26] = 1; // shorter than its rate and packing bytes
    short_block[27] = 0;
    std::string offset_past_end = aiff;
    offset_past_end[ssnd + 8] = '\x01'; // samples offset 2^24
    struct row {
        const char *what;
        std::string data;
        bool loads;
    } rows[] = {
        {"VOC of two data blocks", voc({{1, voc_data(0xA6, 64)}, {1, voc_data(0xA6, 32)}}), true},
        {"VOC of a data block, silence and text", voc({{1, voc_data(0xA6, 64)}, {3, "\x10\x00\xA6"}, {5, "hi"}}),
         true},
        {"VOC whose data block runs past the end", long_block, false},
        {"VOC whose data block is too short for its header", short_block, false},
        {"VOC with a silence of rate code 0 after the data", voc({{1, voc_data(0xA6, 64)}, {3, silence_rate_0}}),
         false},
        {"VOC whose second block changes the rate", voc({{1, voc_data(0xA6, 64)}, {1, voc_data(0x83, 64)}}), false},
        {"VOC whose second block is not 8-bit", voc({{1, voc_data(0xA6, 64)}, {1, "\xA6\x01" + std::string(8, 'x')}}),
         false},
        {"VOC with a block after its terminator",
         voc({{1, voc_data(0xA6, 64)}}) + std::string("\x02\x10\x00\x00", 4) + std::string(16, 'x'), false},
        {"VOC whose empty block is followed by samples",
         voc({{1, voc_data(0xA6, 64)}, {2, ""}, {2, std::string(32, 'x')}}), false},
        {"AIFF whose samples are cut short", aiff.substr(0, aiff.size() - 10), false},
        {"AIFF whose samples lie past the end", offset_past_end, false},
        {"AIFF of no samples", sndt::aiff16(22050, 1, {}), false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(dir.write("f.snd", r.data));
        testing::internal::CaptureStderr();
        int32_t h = load_wav("f.snd");
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(h != 0, r.loads);
        if (h) call(modsound_unload_wav, {h});
        if (r.loads) continue;
        // The host heap stays as it was, load after load.
        size_t before = qnl_heap_in_use();
        testing::internal::CaptureStderr();
        int loaded = 0;
        for (int i = 0; i < 100; i++)
            if (int32_t again = load_wav("f.snd")) {
                loaded++;
                call(modsound_unload_wav, {again});
            }
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(loaded, 0);
        if (qnl_heap_exact()) {
            EXPECT_LT(qnl_heap_in_use(), before + 2048);
        }
    }
    EXPECT_EQ(sound_handle_count(), 0);
}

// A new-format voice block: rate, bits and channels, then n samples.
std::string voc_block9(uint32_t rate, uint8_t bits, uint8_t channels, int n)
{
    std::string s;
    sndt::put32le(s, rate);
    s += char(bits);
    s += char(channels);
    sndt::put16le(s, bits == 16 ? 4 : 0);
    s.append(4, '\0');
    return s + std::string(n, '\x10');
}

// An extended block of the time constant, stereo or mono.
std::string voc_block8(uint16_t time_constant, bool stereo)
{
    std::string s;
    sndt::put16le(s, time_constant);
    s += '\0';
    s += char(stereo);
    return s;
}

// The decoder takes the sample size and channels of the first block (an
// extended block may set the channels later) and the rate of the last one
// that sets it; the converter then needs a filter for the sign and one for
// the size of 8-bit samples, one for mono and one for each doubling of the
// rate, and has room for nine.
TEST_F(SoundCheck, VoiceFilesAreCheckedInTheFormatTheDecoderGives)
{
    const std::string fixtures = QNL_SOURCE_DIR "/tests/fixtures/sound/";
    struct row {
        const char *what;
        std::string data;
        bool loads;
    } rows[] = {
        {"0 channels, then 2 (fixture)", sndt::read_host(fixtures + "voc-zero-then-two-channels.voc"), false},
        {"200 Hz mono, then stereo (fixture)", sndt::read_host(fixtures + "voc-200hz-mono-then-stereo.voc"), false},
        {"0 channels, then 2", voc({{9, voc_block9(22050, 8, 0, 32)}, {9, voc_block9(22050, 8, 2, 32)}}), false},
        {"2 channels, then 0", voc({{9, voc_block9(22050, 8, 2, 32)}, {9, voc_block9(22050, 8, 0, 32)}}), true},
        {"8-bit mono at 200 Hz, then 16-bit", voc({{9, voc_block9(200, 8, 1, 32)}, {9, voc_block9(200, 16, 1, 32)}}),
         false},
        {"16-bit mono at 200 Hz, then 8-bit", voc({{9, voc_block9(200, 16, 1, 32)}, {9, voc_block9(200, 8, 1, 32)}}),
         true},
        {"stereo at 200 Hz, then mono", voc({{9, voc_block9(200, 8, 2, 32)}, {9, voc_block9(200, 8, 1, 32)}}), true},
        {"rate code 200 (mono), then 200 Hz stereo", voc({{1, voc_data(200, 32)}, {9, voc_block9(200, 8, 2, 32)}}),
         false},
        {"8-bit mono at 400 Hz (nine filters)", voc({{9, voc_block9(400, 8, 1, 32)}}), true},
        {"8-bit mono at 200 Hz (ten filters)", voc({{9, voc_block9(200, 8, 1, 32)}}), false},
        {"16-bit mono at 200 Hz (eight filters)", voc({{9, voc_block9(200, 16, 1, 32)}}), true},
        {"mono, then a mono extended block",
         voc({{9, voc_block9(22050, 8, 1, 32)}, {8, voc_block8(22050, false)}, {1, voc_data(0, 32)}}), true},
        {"mono, then a stereo extended block",
         voc({{9, voc_block9(22050, 8, 1, 32)}, {8, voc_block8(22050, true)}, {1, voc_data(0, 32)}}), true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_FALSE(r.data.empty());
        ASSERT_TRUE(dir.write("f.voc", r.data));
        testing::internal::CaptureStderr();
        int32_t h = load_wav("f.voc");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(h != 0, r.loads) << err;
        if (h) call(modsound_unload_wav, {h});
        if (!r.loads) {
            EXPECT_NE(err.find("chunk layout"), std::string::npos) << err;
        }
    }
    // The game goes on: a good file still loads and plays.
    ASSERT_TRUE(dir.write("good.voc", voc({{1, voc_data(0xA6, 64)}})));
    int32_t good = load_wav("good.voc");
    EXPECT_NE(good, 0);
    call(modsound_unload_wav, {good});
    EXPECT_EQ(sound_handle_count(), 0);
}

// A wave of 4-bit ADPCM samples: the format fields the decoder reads, then
// the sample bytes.
std::string adpcm_wav(uint16_t encoding, uint16_t channels, uint16_t block_align, uint16_t per_block,
                      const std::string &samples)
{
    std::string fmt;
    sndt::put16le(fmt, encoding);
    sndt::put16le(fmt, channels);
    sndt::put32le(fmt, 8000);
    sndt::put32le(fmt, 4000 * channels);
    sndt::put16le(fmt, block_align);
    sndt::put16le(fmt, 4);
    sndt::put16le(fmt, encoding == 2 ? 32 : 2);
    sndt::put16le(fmt, per_block);
    if (encoding == 2) {
        static const int16_t coef[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
        sndt::put16le(fmt, 7);
        for (const auto &c : coef) {
            sndt::put16le(fmt, (uint16_t)c[0]);
            sndt::put16le(fmt, (uint16_t)c[1]);
        }
    }
    std::string s = "RIFF";
    sndt::put32le(s, (uint32_t)(4 + 8 + fmt.size() + 8 + samples.size()));
    s += "WAVEfmt ";
    sndt::put32le(s, (uint32_t)fmt.size());
    s += fmt + "data";
    sndt::put32le(s, (uint32_t)samples.size());
    return s + samples;
}

// n blocks of the given size, each opening with the byte first (an MS
// predictor, an IMA sample's low byte).
std::string adpcm_blocks(int n, int size, char first = 0)
{
    std::string block(size, '\x11');
    block[0] = first;
    if (size > 1) block[1] = 0;
    std::string s;
    for (int i = 0; i < n; i++)
        s += block;
    return s;
}

// The effect decoder divides by the block alignment, sizes its output by
// the blocks the samples hold and walks them by what each block's header
// and samples take; where a block reads past the samples, writes past the
// output or names a predictor past the seven of the format, it fails and
// keeps its output allocated.
TEST_F(SoundCheck, AdpcmWaveSamplesMustDecodeInFull)
{
    std::string bad_predictor = adpcm_blocks(4, 38);
    bad_predictor[38] = 7; // the second block's
    struct row {
        const char *what;
        std::string data;
        bool loads;
    } rows[] = {
        {"IMA mono", adpcm_wav(0x11, 1, 36, 65, adpcm_blocks(4, 36)), true},
        {"IMA stereo", adpcm_wav(0x11, 2, 72, 65, adpcm_blocks(4, 72)), true},
        {"MS mono", adpcm_wav(2, 1, 38, 64, adpcm_blocks(4, 38)), true},
        {"MS stereo", adpcm_wav(2, 2, 76, 64, adpcm_blocks(4, 76)), true},
        {"IMA aligned to 0 bytes", adpcm_wav(0x11, 1, 0, 65, adpcm_blocks(4, 36)), false},
        {"MS aligned to 0 bytes", adpcm_wav(2, 1, 0, 64, adpcm_blocks(4, 38)), false},
        {"IMA of more samples than its blocks hold", adpcm_wav(0x11, 1, 36, 129, adpcm_blocks(4, 36)), false},
        {"MS of more samples than its blocks hold", adpcm_wav(2, 1, 38, 100, adpcm_blocks(4, 38)), false},
        {"MS with predictor 7 in its second block", adpcm_wav(2, 1, 38, 64, bad_predictor), false},
        {"MS of one sample a block", adpcm_wav(2, 1, 38, 1, adpcm_blocks(4, 38)), false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(dir.write("f.wav", r.data));
        testing::internal::CaptureStderr();
        int32_t h = load_wav("f.wav");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(h != 0, r.loads) << err;
        if (h) call(modsound_unload_wav, {h});
        if (r.loads) continue;
        // Refused by the check, before the decoder allocates.
        EXPECT_NE(err.find("chunk layout"), std::string::npos) << err;
        size_t before = qnl_heap_in_use();
        testing::internal::CaptureStderr();
        for (int i = 0; i < 50; i++)
            EXPECT_EQ(load_wav("f.wav"), 0);
        testing::internal::GetCapturedStderr();
        if (qnl_heap_exact()) {
            EXPECT_LT(qnl_heap_in_use(), before + 2048);
        }
    }
    EXPECT_EQ(sound_handle_count(), 0);
}

// A MultiTracker module of one sample (its finetune byte given), one
// track and one pattern over the given channels.
std::string mtm(uint8_t channels, uint8_t finetune, uint8_t order = 0, int orders = 1)
{
    std::string s = "MTM\x10";
    s += std::string("test").append(16, '\0');
    sndt::put16le(s, 1); // tracks
    s += '\0';          // last pattern
    s += char(orders - 1); // last order
    sndt::put16le(s, 0); // comment
    s += '\x01';        // samples
    s += '\0';
    s += '\x40';        // beats per track
    s += char(channels);
    s.append(32, '\x07'); // panning
    s += std::string("tone").append(18, '\0');
    sndt::put32le(s, 32);
    sndt::put32le(s, 0);
    sndt::put32le(s, 0);
    s += char(finetune);
    s += '\x40';
    s += '\0';
    s += char(order);
    s.append(std::max(orders, 128) - 1, '\0');
    std::string track(64 * 3, '\0');
    track[0] = char(24 << 2); // a note of the sample
    track[1] = char(1 << 4);
    s += track;
    std::string pattern;
    sndt::put16le(pattern, 1);
    pattern.append(62, '\0');
    s += pattern;
    for (int i = 0; i < 32; i++)
        s += char(i * 8);
    return s;
}

// The tracker's MultiTracker loader looks each finetune up in a table of 16
// and copies 32 track numbers a pattern for every channel, and its player
// takes each order's pattern as it stands: a module past any of these reads
// past the tracker's tables.
TEST_F(SoundCheck, MultiTrackerModulesPastTheLoadersTablesAreRefused)
{
    struct row {
        const char *what;
        std::string data;
        bool loads;
    } rows[] = {
        {"4 channels, finetune 0", mtm(4, 0), true},
        {"32 channels, finetune 15", mtm(32, 15), true},
        {"33 channels", mtm(33, 0), false},
        {"255 channels", mtm(255, 0), false},
        {"finetune 16", mtm(4, 16), false},
        {"finetune 255", mtm(4, 255), false},
        {"an order of the empty pattern after the last", mtm(4, 0, 1), true},
        {"an order of a pattern past that", mtm(4, 0, 2), false},
        {"200 orders", mtm(4, 0, 0, 200), true},
        {"200 orders, the first past the patterns", mtm(4, 0, 2, 200), false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(dir.write("f.mtm", r.data));
        testing::internal::CaptureStderr();
        int32_t h = load_song("f.mtm");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(h != 0, r.loads) << err;
        if (h) call(modsound_unload_song, {h});
        if (!r.loads) {
            EXPECT_NE(err.find("chunk layout"), std::string::npos) << err;
        }
    }
    EXPECT_EQ(sound_handle_count(), 0);
}

// A DSIK module of a song block (orders, channels) after a block of
// another kind whose length is skip, and one empty pattern block.
std::string dsm(uint16_t orders, uint16_t channels, uint32_t skip = 4, uint8_t order = 0)
{
    std::string song = std::string("song").append(24, '\0');
    sndt::put16le(song, 1);
    sndt::put16le(song, 0);
    sndt::put32le(song, 0);
    sndt::put16le(song, orders);
    sndt::put16le(song, 0); // samples
    sndt::put16le(song, 1); // patterns
    sndt::put16le(song, channels);
    song += std::string("\x40\x40\x06\x7D", 4);
    song.append(16, '\x40');
    song += char(order);
    song.append(127, '\0');
    std::string s = "RIFF";
    sndt::put32le(s, 0);
    s += "DSMFJUNK";
    sndt::put32le(s, skip);
    s.append(4, '\0');
    s += "SONG";
    sndt::put32le(s, (uint32_t)song.size());
    s += song + "PATT";
    sndt::put32le(s, 66);
    sndt::put16le(s, 66);
    s.append(64, '\0');
    return s;
}

// An Oktalyzer module whose second block has the given length.
std::string okt(uint32_t len)
{
    std::string s = "OKTASONGCMOD";
    sndt::put32be(s, 8);
    s.append(8, '\0');
    s += "SPEE";
    sndt::put32be(s, len);
    s += std::string("\0\x06", 2);
    return s;
}

// A UNIMod or APlayer module header (its magic and version) declaring the
// given channels, then bytes enough for a pan and volume of each.
std::string uni(const std::string &magic, uint8_t channels)
{
    std::string s = magic;
    sndt::put16be(s, 0); // flags
    s += char(channels);
    s += char(channels);
    s.append(20, '\0');
    return s + std::string(3 * channels, '\x20');
}

// An Asylum module of the given patterns, its first order and first note.
std::string asylum(uint8_t note, uint8_t order, uint8_t patterns)
{
    std::string s = "ASYLUM Music Format V1.0";
    s.resize(0x23, '\0');
    s += char(patterns);
    s += '\x01'; // orders
    s += '\0';
    s += char(order);
    s.resize(0xA66, '\0');
    std::string pattern(64 * 8 * 4, '\0');
    pattern[0] = char(note);
    for (int i = 0; i < patterns; i++)
        s += pattern;
    return s;
}

// An Imago Orpheus header of one order (the pattern it names) and the
// given patterns.
std::string imf(uint8_t order, uint16_t patterns)
{
    std::string s = std::string("song").append(28, '\0');
    sndt::put16le(s, 1);
    sndt::put16le(s, patterns);
    sndt::put16le(s, 0);
    sndt::put16le(s, 0);
    s.resize(0x3C, '\0');
    s += "IM10";
    s.append(32 * 16, '\0');
    s += char(order);
    s.append(255, '\xFF');
    return s;
}

// An STMIK header of the given patterns and one order naming a pattern.
std::string stx(uint16_t patterns, uint8_t order)
{
    std::string s = std::string("song").append(16, '\0') + "!Scream!";
    sndt::put16le(s, 0);  // pattern size
    sndt::put16le(s, 0);
    sndt::put16le(s, 0);  // pattern pointers
    sndt::put16le(s, 0);  // instrument pointers
    sndt::put16le(s, 5);  // channels: orders at 5 * 16 + 32
    s.resize(48, '\0');
    sndt::put16le(s, patterns);
    sndt::put16le(s, 0);  // instruments
    sndt::put16le(s, 1);  // orders
    s.resize(0x3C, '\0');
    s += "SCRM";
    s.resize(5 * 16 + 32, '\0');
    s += char(order);
    s.append(4, '\0');
    s += '\xFF';
    return s.append(64, '\0');
}

// An STMIK module of no patterns whose start also reads as an XM header of
// 4 channels: the tracker tries the STMIK loader first.
std::string stx_as_xm(void)
{
    std::string s = stx(0, 0);
    s.replace(0, 17, "Extended Module: ");
    s[37] = 0x1A;
    s[68] = 4;
    return s;
}

// A Farandole module of one pattern and one order naming a pattern.
std::string farandole(uint8_t order)
{
    std::string s = "FAR\xFE";
    s.resize(44, ' ');
    s += "\r\n\x1A";
    sndt::put16le(s, 98 + 771);
    s.resize(96, '\0');
    sndt::put16le(s, 0); // song text
    s += char(order);
    s.append(255, '\xFF');
    s += '\x01'; // patterns (not read)
    s += '\x01'; // song length
    s += '\0';
    sndt::put16le(s, 2 + 64 * 16 * 4); // the first pattern's size
    s.append(255 * 2, '\0');
    return s.append(2 + 64 * 16 * 4, '\0');
}

// An UltraTracker 4 module of a line of song text, one sample, one
// pattern and one order naming a pattern.
std::string ult(uint8_t order)
{
    std::string s = "MAS_UTrack_V004";
    s += std::string("song").append(28, '\0');
    s += '\x01';
    s.append(32, ' ');   // the song text
    s += '\x01';        // samples
    s.append(66, '\0');
    s += char(order);
    s.append(255, '\xFF');
    s += '\0';          // one channel
    s += '\0';          // one pattern
    return s.append(64 * 5, '\0');
}

// A UNIMod 6 or APlayer module of 4 channels, one pattern and one order
// naming a pattern, after the song's empty strings.
std::string uni_order(const std::string &magic, uint8_t order)
{
    bool aplayer = magic[0] == 'A';
    std::string s = magic;
    sndt::put16be(s, 0); // flags
    s += '\x04';
    s += '\x04';
    sndt::put16be(s, 1); // orders
    sndt::put16be(s, 1); // patterns
    s.resize(aplayer ? 25 : 24, '\0');
    s.append(aplayer ? 4 : 6, '\0'); // the strings
    if (aplayer) s += '\0';
    s += char(order);
    return s.append(64, '\0');
}

// A UNIMod 6 module of one channel, pattern, order and sample, and one
// instrument whose volume envelope has `points` points; cut short, the
// file ends before the envelope's point count.
std::string uni6_instrument(int points, bool cut_short = false)
{
    std::string s = std::string("UN06\0", 5);
    sndt::put16be(s, 0x0004); // instruments
    s += "\x01\x01";
    for (int count : {1, 1, 1, 1, 1, 0}) // orders, patterns, tracks, instruments, samples, reprise
        sndt::put16be(s, (uint32_t)count);
    s += "\x06\x7D\x40";
    s.append(6, '\0'); // the strings
    s += '\0';         // the order
    sndt::put16be(s, 128);
    s += '\x40';
    s.append(35 + 2, '\0'); // the sample and its name
    s.append(13, '\0');
    if (cut_short) return s + '\0';
    for (int e = 0; e < 3; e++) {
        s += '\0';
        s += char(e == 0 ? points : 0);
        s.append(4 + 4 * (e == 0 ? points : 0), '\0');
    }
    s.append(120 + 120 + 2, '\0');
    return s.append(64, '\0');
}

// A UNIMod 5 module of one channel, pattern and order, and instruments of
// the given sample counts.
std::string uni5_samples(std::initializer_list<int> counts)
{
    std::string s = "UN05\x01";
    for (int count : {1, 0, 1, 1, (int)counts.size()}) // orders, reprise, patterns, tracks, instruments
        sndt::put16le(s, (uint32_t)count);
    s += "\x06\x7D";
    s.append(256 + 32 + 1, '\0'); // orders, pans, flags
    s.append(6, '\0');            // the strings
    for (int count : counts) {
        s += char(count);
        s.append(96 + 2 * 53 + 4 + 2 + 2, '\0');
        for (int i = 0; i < count; i++)
            s.append(19 + 2, '\0');
    }
    return s.append(64, '\0');
}

// An Impulse Tracker module of one pattern of `rows` empty rows and no
// instruments or samples.
std::string it_module(int rows)
{
    std::string s = "IMPM";
    s.append(26 + 2, '\0');
    for (int v : {2, 0, 0, 1, 0x0214, 0x0200, 9, 0}) // orders, instruments, samples, patterns, versions, flags
        sndt::put16le(s, (uint32_t)v);
    s += "\x80\x30\x06\x7D\x80";
    s.append(1 + 2 + 4 + 4, '\0');
    s.append(64, '\x20'); // pans
    s.append(64, '\x40'); // volumes
    s += std::string("\x00\xFF", 2); // orders
    sndt::put32le(s, 0xC0 + 2 + 4);
    sndt::put16le(s, (uint32_t)rows);
    sndt::put16le(s, (uint32_t)rows);
    s.append(4, '\0');
    return s.append((size_t)rows + 64, '\0');
}

// An Oktalyzer module of one pattern and one order naming a pattern.
std::string okt_orders(uint8_t order)
{
    std::string s = "OKTASONGSLEN";
    sndt::put32be(s, 2);
    sndt::put16be(s, 1);
    s += "PLEN";
    sndt::put32be(s, 2);
    sndt::put16be(s, 1);
    s += "PATT";
    sndt::put32be(s, 128);
    s += char(order);
    return s.append(127, '\0');
}

// An OctaMED header whose song block (after it) holds one block and one
// play sequence entry naming a block.
std::string med(uint8_t entry)
{
    std::string s = "MMD0";
    sndt::put32be(s, 0);
    sndt::put32be(s, 64); // the song block
    s.resize(64, '\0');
    s.append(63 * 8, '\0');
    sndt::put16be(s, 1); // blocks
    sndt::put16be(s, 1); // song length
    s += char(entry);
    s.append(255, '\0');
    return s.append(64, '\0');
}

// The tracker unpacks packed modules with decoders of its own, and some of
// its loaders read past their tables or walk back over their blocks.
TEST_F(SoundCheck, TrackerModulesItsLoadersWouldMisreadAreRefused)
{
    sndt::watchdog guard("a tracker load");
    struct row {
        const char *what;
        std::string data;
    } rows[] = {
        {"StoneCracker packed", std::string("S404\0\x02\0\x01", 8) + std::string(64, '\xFF')},
        {"PowerPacker packed", "PP20" + std::string(64, '\x11')},
        {"XPK packed", "XPKF" + std::string(4, '\0') + "SQSH" + std::string(64, '\x11')},
        {"MMCMP packed", "ziRCONia" + std::string(64, '\x11')},
        {"DSIK of 129 orders", dsm(129, 4)},
        {"DSIK of 17 channels", dsm(4, 17)},
        {"DSIK whose first block leads back to itself", dsm(4, 4, 0xFFFFFFF8u)},
        {"Oktalyzer whose block leads back to itself", okt(0xFFFFFFF8u)},
        {"UNIMod 6 of 65 channels", uni(std::string("UN06\0", 5), 65)},
        {"APlayer of 65 channels", uni("APUN\x01\x05", 65)},
        {"Asylum of a note past the period table", asylum(96, 0, 1)},
        {"Asylum of an order past its patterns", asylum(0, 2, 1)},
        {"Asylum whose pattern is cut short", asylum(0, 0, 1).substr(0, 0xA66 + 100)},
        {"Imago Orpheus of an order past its patterns", imf(2, 1)},
        {"STMIK of no patterns", stx(0, 0)},
        {"STMIK of an order past its patterns", stx(1, 2)},
        {"STMIK of no patterns that opens as an XM", stx_as_xm()},
        {"Farandole of an order past its patterns", farandole(2)},
        {"General DigiMusic of an order past its patterns", sndt::gdm_module(2)},
        {"General DigiMusic whose effects run to the end of the file",
         sndt::gdm_module(0, std::string("\x10\0\x40\x20\x00", 5), 0)},
        {"General DigiMusic whose effects run past their pattern to the end of the file",
         sndt::gdm_module(0, std::string("\x04\0\x40\x20\x00\x20", 6), 0)},
        {"General DigiMusic whose effects run to the end of the file where a failed seek left the loader",
         sndt::gdm_module(0, std::string("\x10\0\x40\x20\x00", 5), 0, true)},
        {"UltraTracker of an order past its patterns", ult(2)},
        {"UNIMod 6 of an order past its patterns", uni_order(std::string("UN06\0", 5), 2)},
        {"DSIK of an order past its patterns", dsm(1, 4, 4, 2)},
        {"Oktalyzer of an order past its patterns", okt_orders(2)},
        {"OctaMED of an order past its patterns", med(2)},
        {"APlayer of an order past its patterns", uni_order("APUN\x01\x05", 2)},
        {"UNIMod 6 of an envelope of 33 points", uni6_instrument(33)},
        {"UNIMod 6 that ends before its envelope's point count", uni6_instrument(2, true)},
        {"UNIMod 5 whose second instrument's samples run past the loader's table", uni5_samples({1, 64})},
        {"Impulse Tracker of a pattern of 201 rows", it_module(201)},
        {"Impulse Tracker whose pattern lies past the file", it_module(64).substr(0, 0xC6 + 4)},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(dir.write("f.mod", r.data));
        testing::internal::CaptureStderr();
        int32_t h = load_song("f.mod");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(h, 0) << err;
        if (h) call(modsound_unload_song, {h});
        EXPECT_NE(err.find("chunk layout"), std::string::npos) << err;
    }
    // Within the tables the loader takes them.
    struct good_row {
        const char *what;
        std::string data;
    } good[] = {
        {"DSIK of 128 orders and 16 channels", dsm(128, 16)},
        {"Oktalyzer", okt(2)},
        {"UNIMod 6 of 64 channels", uni(std::string("UN06\0", 5), 64)},
        {"APlayer of 64 channels", uni("APUN\x01\x05", 64)},
        {"Asylum", asylum(95, 1, 1)},
        {"Imago Orpheus", imf(1, 1)},
        {"STMIK", stx(1, 1)},
        {"Farandole", farandole(1)},
        {"General DigiMusic", sndt::gdm_module(1)},
        {"General DigiMusic whose effects end before the file does",
         sndt::gdm_module(0, std::string("\x10\0\x40\x21\x00\x00\x00", 7), 2)},
        {"UltraTracker", ult(1)},
        {"UNIMod 6 of one order", uni_order(std::string("UN06\0", 5), 1)},
        {"DSIK of one order", dsm(1, 4, 4, 1)},
        {"Oktalyzer of one order", okt_orders(1)},
        {"OctaMED of one order", med(1)},
        {"APlayer of one order", uni_order("APUN\x01\x05", 1)},
        {"UNIMod 6 of an envelope of 32 points", uni6_instrument(32)},
        {"UNIMod 5 of 64 samples in one instrument", uni5_samples({64})},
        {"UNIMod 5 of 1 and 62 samples", uni5_samples({1, 62})},
        {"Impulse Tracker of a pattern of 200 rows", it_module(200)},
    };
    for (const good_row &r : good) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(dir.write("f.mod", r.data));
        testing::internal::CaptureStderr();
        int32_t h = load_song("f.mod");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("chunk layout"), std::string::npos) << err;
        if (h) call(modsound_unload_song, {h});
    }
    EXPECT_EQ(sound_handle_count(), 0);
}

// A real Ogg Vorbis file and tracker module, their headers changed.
TEST_F(SoundCheck, OggAndTrackerHeadersAreChecked)
{
    const char *ogg = "/usr/share/sounds/freedesktop/stereo/complete.oga";
    const char *xm = "/usr/share/games/heroes/mod/menu.xm";
    if (!sndt::have(ogg) || !sndt::have(xm)) GTEST_SKIP() << "sound-theme-freedesktop or heroes-sound-tracks";
    std::string good = sndt::read_host(ogg);
    size_t id = good.find("\x01vorbis");
    ASSERT_NE(id, std::string::npos);
    struct row {
        uint8_t channels;
        uint32_t rate;
    } bad[] = {{3, 44100}, {2, 1}, {2, 0x7FFFFFFF}};
    for (const row &r : bad) {
        std::string data = good;
        data[id + 11] = (char)r.channels;
        for (int i = 0; i < 4; i++)
            data[id + 12 + i] = (char)(r.rate >> (8 * i));
        fix_ogg_crc(data, data.rfind("OggS", id));
        // A second link of its own after the first.
        int32_t effect = -1, song = -1;
        load_both("chained.oga", good + data, &effect, &song);
        EXPECT_EQ(effect, 0) << (int)r.channels << " " << r.rate;
        EXPECT_EQ(song, 0) << (int)r.channels << " " << r.rate;
    }
    // The effect decoder sizes its buffer by the last page's granule
    // position: one far past the limit is refused, the song streams.
    std::string huge = good;
    size_t last = huge.rfind("OggS");
    ASSERT_NE(last, std::string::npos);
    for (int i = 0; i < 8; i++)
        huge[last + 6 + i] = (char)((int64_t(1) << 32) >> (8 * i));
    fix_ogg_crc(huge, last);
    ASSERT_TRUE(dir.write("huge.oga", huge));
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_wav("huge.oga"), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("more than the 64 MiB a sound effect may take"), std::string::npos) << err;
    int32_t streamed = load_song("huge.oga");
    EXPECT_NE(streamed, 0);
    call(modsound_unload_song, {streamed});
    // The samples of every link go into one buffer at the first link's
    // format: a first link at half the rate doubles a long second link too.
    std::string half = good;
    for (int i = 0; i < 4; i++)
        half[id + 12 + i] = (char)(22050 >> (8 * i));
    fix_ogg_crc(half, half.rfind("OggS", id));
    std::string tail = good;
    for (int i = 0; i < 8; i++)
        tail[last + 6 + i] = (char)(int64_t(12) << 20 >> (8 * i));
    fix_ogg_crc(tail, last);
    ASSERT_TRUE(dir.write("halves.oga", half + tail));
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_wav("halves.oga"), 0);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("more than the 64 MiB a sound effect may take"), std::string::npos) << err;
    int32_t plain = load_wav(copy_in(ogg));
    EXPECT_NE(plain, 0);
    call(modsound_unload_wav, {plain});

    std::string module = sndt::read_host(xm);
    ASSERT_GT(module.size(), 70u);
    int32_t h = song_from("menu.xm", module);
    EXPECT_NE(h, 0);
    call(modsound_unload_song, {h});
    module[68] = module[69] = 0;
    EXPECT_EQ(song_from("none.xm", module), 0);
    EXPECT_EQ(song_from("nodata.wav", wav_without_data()), 0);
    EXPECT_EQ(sound_handle_count(), 0);
}

} // namespace
