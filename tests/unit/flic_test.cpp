// FLI and FLC animations: the sub-chunk decoders on small graphs, the
// player's timing and frame count, and whole files against ffmpeg's decoder.
#include "modules/flic/flic.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/render/render.h"
#include "runtime/alloc.h"
#include "runtime/string_table.h"
#include "tests/support/content_dir.h"
#include "tests/support/grbase_fixture.h"
#include "tools/mkdemo/flic_writer.h"

// Declared outside the unnamed namespace, because inside it the name would have internal linkage
// and not reach the module's own object.
extern const DL_MODULE mod_flic_module;

namespace
{

using namespace flic_writer;
using bytes = flic_writer::bytes;

// A whole file with its header's count of frames.
bytes file(uint16_t type, int w, int h, uint32_t speed, int frames, const std::vector<bytes> &chunks)
{
    // The qualified name is needed: a bare file here would find this wrapper and recurse without
    // end.
    return flic_writer::file(type, w, h, speed, frames, chunks);
}

// Sub-chunk data makers.
bytes color256(std::initializer_list<std::pair<int, bytes>> packets, uint16_t type = FLIC_COLOR_256)
{
    return colors(packets, type);
}
bytes byte_run(int w, int h, uint8_t seed)
{
    bytes b;
    for (int y = 0; y < h; y++) {
        b.push_back(0);
        int x = 0;
        bool literal = y & 1;
        while (x < w) {
            int n = std::min(w - x, 3 + (y + x) % 4);
            if (literal) {
                b.push_back((uint8_t)-n);
                for (int i = 0; i < n; i++)
                    b.push_back((uint8_t)(seed + x + i + y * 7));
            } else {
                b.push_back((uint8_t)n);
                b.push_back((uint8_t)(seed + y));
            }
            x += n;
            literal = !literal;
        }
    }
    return sub(FLIC_BYTE_RUN, b);
}
// Pixel i is seed ^ (i * 13), cut to a byte. The tests identify a picture by pixel (1, 0), which
// is seed ^ 13: 12 for seed 1 and 15 for seed 2.
bytes copy_chunk(int w, int h, uint8_t seed)
{
    bytes b;
    for (int i = 0; i < w * h; i++)
        b.push_back((uint8_t)(seed ^ (i * 13)));
    return sub(FLIC_COPY, b);
}

// Output of a shell command.
std::string run(const std::string &cmd)
{
    // Returns whatever was read, empty if the pipe could not be opened. The exit status is
    // dropped, so callers must judge success by the size of the output.
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// Gives each test a content directory, a 16-bit screen format and a clock it moves by hand. The
// clock is static because flic_ticks is set to a plain function, which has no fixture object to
// read from; SetUp therefore puts it back to 1000 for each test.
class Flic : public qnl_grbase_test
{
  protected:
    qnl_content_dir dir;
    static uint32_t now;
    static uint32_t clock() { return now; }

    void SetUp() override
    {
        qnl_grbase_test::SetUp();
        sys_pixel_format = bitmap_create_format(16);
        dir.mount();
        flic_ticks = clock;
        now = 1000;
    }
    // Undone from the module inwards, with the base fixture last because its SetUp ran first.
    void TearDown() override
    {
        mod_flic_module.module_finalize();
        librender_reset();
        qnl_grbase_test::TearDown();
    }
    static BITMAP *graph(int w, int h)
    {
        BITMAP *g = bitmap_new(0, w, h, 8);
        // A known fill lets a test tell a skipped pixel from a written one. It covers pitch * h
        // bytes, so row padding is included.
        memset(g->data, 0xEE, (size_t)g->pitch * h);
        return g;
    }
    // Rows are pitch bytes apart, which may be more than the width.
    static int px(const BITMAP *g, int x, int y) { return g->data[(size_t)y * g->pitch + x]; }
    void expect_same_as_ffmpeg(const char *name, const bytes &data, int w, int h, size_t frames, bool six_bit);
    // count is the number of sub-chunks the frame claims to hold; it is passed apart from the data
    // so that a test can make the two disagree.
    static bool decode(BITMAP *g, const bytes &s, int count = 1) { return flic_decode(g, s.data(), s.size(), count); }
    // Runs the player's per-frame step and tells whether it changed.
    static bool step(FLIC *f)
    {
        REGION box;
        int z, ready;
        return info_fli(f, &box, &z, &ready);
    }
};
uint32_t Flic::now = 0;

TEST_F(Flic, RunLengthAndCopyChunks)
{
    BITMAP *g = graph(7, 2);
    // BYTE_RUN: repeat 3 x 5, copy 4 literals; second line copies 7.
    bytes run = {0, 3, 5, (uint8_t)-4, 1, 2, 3, 4, 0, (uint8_t)-7, 9, 8, 7, 6, 5, 4, 3};
    ASSERT_TRUE(decode(g, sub(FLIC_BYTE_RUN, run)));
    int want[2][7] = {{5, 5, 5, 1, 2, 3, 4}, {9, 8, 7, 6, 5, 4, 3}};
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 7; x++)
            EXPECT_EQ(px(g, x, y), want[y][x]) << x << "," << y;
    // Pixel (6, 1) was 3 after the run-length chunk, so the 0 below can only come from this one.
    ASSERT_TRUE(decode(g, sub(FLIC_BLACK, {})));
    EXPECT_EQ(px(g, 6, 1), 0);
    ASSERT_TRUE(decode(g, copy_chunk(7, 2, 3)));
    EXPECT_EQ(px(g, 1, 0), 3 ^ 13);
    EXPECT_FALSE(decode(g, sub(FLIC_COPY, bytes(13, 1)))) << "one byte short";
    bitmap_destroy(g);
}

TEST_F(Flic, DeltaChunks)
{
    BITMAP *g = graph(8, 6);
    // DELTA_FLI from line 2, two lines: skip 1, copy 2; skip 3, repeat 7 three times.
    bytes fli = {2, 0, 2, 0, 1, 1, 2, 0xA, 0xB, 1, 3, (uint8_t)-3, 7};
    ASSERT_TRUE(decode(g, sub(FLIC_DELTA_FLI, fli)));
    EXPECT_EQ(px(g, 0, 2), 0xEE);
    EXPECT_EQ(px(g, 1, 2), 0xA);
    EXPECT_EQ(px(g, 2, 2), 0xB);
    EXPECT_EQ(px(g, 3, 3), 7);
    EXPECT_EQ(px(g, 5, 3), 7);
    EXPECT_EQ(px(g, 6, 3), 0xEE);

    // DELTA_FLC: two lines with packets; skip 2 lines first, a last-pixel
    // word, then one packet copying a pair; then a repeated pair.
    bytes flc;
    put16(flc, 2);
    put16(flc, (uint16_t)-2); // skip two lines
    // The top two bits choose the meaning of a word: 10 stores the low byte in the line's last
    // column, 11 is a negative line skip, and 00 is a packet count.
    put16(flc, 0x8000 | 0x55); // last pixel of line 2
    put16(flc, 1);
    // Skips 2 columns, then copies one pair; counts are in pairs here, so columns 2 and 3 are set.
    flc.insert(flc.end(), {2, 1, 0x31, 0x32});
    put16(flc, 1);
    // A count of -2 writes the pair twice, filling columns 0 to 3 with 41 42 41 42.
    flc.insert(flc.end(), {0, (uint8_t)-2, 0x41, 0x42});
    ASSERT_TRUE(decode(g, sub(FLIC_DELTA_FLC, flc)));
    EXPECT_EQ(px(g, 7, 2), 0x55);
    EXPECT_EQ(px(g, 2, 2), 0x31);
    EXPECT_EQ(px(g, 3, 2), 0x32);
    EXPECT_EQ(px(g, 0, 3), 0x41);
    EXPECT_EQ(px(g, 3, 3), 0x42);
    // The 7 was left by the DELTA_FLI chunk above: a delta changes only the pixels it names.
    EXPECT_EQ(px(g, 4, 3), 7) << "untouched";

    // An early-end word stops the frame.
    bytes early;
    put16(early, 1);
    // The top bits are 01, which is none of the three kinds of word used above.
    put16(early, 0x4000);
    EXPECT_FALSE(decode(g, sub(FLIC_DELTA_FLC, early)));
    bitmap_destroy(g);
}

TEST_F(Flic, MalformedDataStaysInsideTheFrameAndTheChunk)
{
    BITMAP *g = graph(4, 3);
    // A sub-chunk starts with a 4-byte size, which counts its own 6-byte header, and a 2-byte
    // type, so sizes 0 and 5 cannot be valid. The run row promises 100 literals and holds one; the
    // colour row's count of 0 asks for 256 colours, 768 bytes, and holds three.
    struct {
        const char *what;
        bytes data;
        int count;
    } cases[] = {
        {"sub-chunk of size 0", {0, 0, 0, 0, 13, 0}, 1},
        {"sub-chunk of size 5", {5, 0, 0, 0, 13, 0}, 1},
        {"sub-chunk past its frame", {60, 0, 0, 0, 13, 0}, 1},
        {"more sub-chunks than bytes", sub(FLIC_BLACK, {}), 2},
        {"unknown type", sub(99, {}), 1},
        {"run past the chunk", sub(FLIC_BYTE_RUN, {0, (uint8_t)-100, 1}), 1},
        {"colours past the chunk", sub(FLIC_COLOR_256, {1, 0, 0, 0, 1, 2, 3}), 1},
    };
    for (auto &c : cases)
        EXPECT_FALSE(decode(g, c.data, c.count)) << c.what;
    // Skips, lines and runs beyond the graph are clipped, never written.
    bytes wild = {0xF0, 0xFF, 2, 0, 1, 200, 5, 1, 2, 3, 4, 5, 1, 1, (uint8_t)-100, 6};
    EXPECT_TRUE(decode(g, sub(FLIC_DELTA_FLI, wild)));
    bytes flc;
    put16(flc, 3);
    put16(flc, 1);
    // 127 pairs are 254 pixels from column 2, of which a graph 4 wide shows just columns 2 and 3.
    flc.insert(flc.end(), {2, 127});
    flc.insert(flc.end(), 254, 9);
    put16(flc, (uint16_t)-30000);
    put16(flc, 0x8000 | 1);
    put16(flc, 0);
    put16(flc, 0);
    EXPECT_TRUE(decode(g, sub(FLIC_DELTA_FLC, flc)));
    EXPECT_EQ(px(g, 2, 0), 9);
    EXPECT_EQ(px(g, 3, 0), 9);
    bytes runs = {0, 100, 1, 0, (uint8_t)-100};
    // All 100 literals have to be consumed although only 4 fit; otherwise the third line would
    // start among the 2s and pixel (3, 2) would not be 3.
    runs.insert(runs.end(), 100, 2);
    runs.insert(runs.end(), {0, 4, 3});
    EXPECT_TRUE(decode(g, sub(FLIC_BYTE_RUN, runs)));
    EXPECT_EQ(px(g, 3, 1), 2);
    EXPECT_EQ(px(g, 3, 2), 3);
    bitmap_destroy(g);
}

TEST_F(Flic, PalettesGoToTheGraphOnADeeperScreen)
{
    BITMAP *g = graph(2, 2);
    // A grey ramp in which colour n is (n, n, n), so an untouched entry is recognised by its own
    // index.
    std::vector<uint8_t> all(768);
    for (int i = 0; i < 768; i++)
        all[(size_t)i] = (uint8_t)(i / 3);
    ASSERT_TRUE(decode(g, color256({{0, all}})));
    ASSERT_NE(g->format->palette, nullptr);
    EXPECT_EQ(g->format->palette->rgb[255 * 3], 255) << "copy count 0 sets all 256";
    // The screen is 16-bit here, so the system palette must stay unset and the colours belong to
    // the graph alone.
    EXPECT_EQ(pal_system(), nullptr);
    // Skips move on from where the last packet ended; 6-bit components are shifted.
    ASSERT_TRUE(decode(g, color256({{10, {63, 1, 2}}, {5, {3, 4, 5}}}, FLIC_COLOR_64)));
    const uint8_t *rgb = g->format->palette->rgb;
    // 63 << 2 is 252. The second packet skips 5 entries from 11, the one after the first packet's
    // colour, and so lands on 16, where blue is 5 << 2 = 20.
    EXPECT_EQ(rgb[10 * 3], 252);
    EXPECT_EQ(rgb[10 * 3 + 1], 4);
    EXPECT_EQ(rgb[16 * 3 + 2], 20);
    EXPECT_EQ(rgb[11 * 3], 11) << "between packets untouched";
    bitmap_destroy(g);
}

TEST_F(Flic, PlayerShowsEveryFrameThenStays)
{
    // Three frames and the ring frame, FLI speed 7 (99 ms a frame).
    bytes data = file(FLIC_TYPE_FLI, 4, 2, 7, 3,
                      {frame({copy_chunk(4, 2, 1)}), frame({sub(FLIC_BLACK, {})}), frame({copy_chunk(4, 2, 2)}),
                       frame({copy_chunk(4, 2, 9)})});
    ASSERT_TRUE(dir.write("a.fli", std::string(data.begin(), data.end())));
    FLIC *f = flic_open("a.fli");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->frame_time, 99u);
    // The count comes from the header, not from the chunks: four are stored, and the fourth, the
    // ring frame, must not be shown.
    EXPECT_EQ(f->frames, 3);
    step(f); // first report: the position
    EXPECT_EQ(f->current_frame, 0);
    // Exactly 99 ms have passed since opening, and a frame is due only when more than frame_time
    // has.
    now += 99;
    EXPECT_FALSE(step(f)) << "not strictly later yet";
    now += 1;
    EXPECT_TRUE(step(f));
    EXPECT_EQ(f->current_frame, 1);
    EXPECT_EQ(px(f->bitmap, 1, 0), 1 ^ 13);
    now += 1000; // late: one frame per drawn frame
    step(f);
    EXPECT_EQ(f->current_frame, 2);
    EXPECT_EQ(px(f->bitmap, 1, 0), 0);
    // The clock has not moved since the last step, yet a frame is still due: the delay is worked
    // off one frame at a time.
    step(f);
    EXPECT_EQ(f->current_frame, 3) << "the last frame is shown too";
    EXPECT_EQ(px(f->bitmap, 1, 0), 2 ^ 13);
    step(f);
    EXPECT_TRUE(f->finished);
    EXPECT_EQ(px(f->bitmap, 1, 0), 2 ^ 13) << "stays on the last picture";
    now += 1000;
    step(f);
    // Had the ring frame with seed 9 been played, this pixel would be 9 ^ 13 = 4 instead of 15.
    EXPECT_EQ(px(f->bitmap, 1, 0), 2 ^ 13);
    // After a reset the next step plays frame 1 at once, with no further advance of the clock.
    flic_reset(f);
    step(f);
    EXPECT_EQ(f->current_frame, 1);
    EXPECT_EQ(px(f->bitmap, 1, 0), 1 ^ 13);
    flic_close(f);
}

TEST_F(Flic, TimingAcrossTheClockWrap)
{
    bytes data = file(FLIC_TYPE_FLC, 2, 2, 5, 2, {frame({copy_chunk(2, 2, 1)}), frame({copy_chunk(2, 2, 2)})});
    ASSERT_TRUE(dir.write("w.flc", std::string(data.begin(), data.end())));
    now = 0xFFFFFFFEu;
    FLIC *f = flic_open("w.flc");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->frame_time, 5u);
    // In uint32_t arithmetic 4 - 0xFFFFFFFE is 6, which is above the frame time of 5; comparing
    // the raw clock values would make time seem to run backwards.
    now = 4; // 6 ms later, past the wrap
    step(f);
    EXPECT_EQ(f->current_frame, 1);
    flic_close(f);
}

TEST_F(Flic, RefusedFilesAndChunks)
{
    bytes bad_type = file(0x1234, 2, 2, 5, 1, {});
    ASSERT_TRUE(dir.write("t.flc", std::string(bad_type.begin(), bad_type.end())));
    EXPECT_EQ(flic_open("t.flc"), nullptr);
    EXPECT_EQ(flic_open("missing.flc"), nullptr);
    ASSERT_TRUE(dir.write("short.flc", "AF12"));
    EXPECT_EQ(flic_open("short.flc"), nullptr);
    // A chunk claiming more than the file holds is not read (no huge buffer).
    bytes huge = file(FLIC_TYPE_FLC, 2, 2, 5, 1, {});
    // Forms a 16-byte frame header, of size, type and 10 zero bytes, with nothing behind it.
    // Opening still succeeds, as the file header is good; only reading the frame fails.
    put32(huge, 0x7FFFFFF0);
    put16(huge, FLIC_CHUNK_FRAME);
    huge.resize(huge.size() + 10, 0);
    ASSERT_TRUE(dir.write("huge.flc", std::string(huge.begin(), huge.end())));
    FLIC *f = flic_open("huge.flc");
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(flic_read_frame(f));
    EXPECT_EQ(f->chunk_size, 8192u);
    flic_close(f);
}

// The chunk buffer stays within the frame's size: a frame chunk above twice
// its pixels plus 64 KiB is not read, though the file holds it; prefix
// chunks are passed over unread, up to 16 in a row.
TEST_F(Flic, ChunksAreBoundedByTheFrame)
{
    // For the 2 x 2 files below the limit is 2 * 4 + 65536 = 65544 bytes, so 70000 is above it.
    bytes filler(70000, 0);
    struct row {
        const char *what;
        std::vector<bytes> chunks;
        bool decoded;
    } rows[] = {
        {"a frame with a big unknown sub-chunk", {frame({copy_chunk(2, 2, 1), sub(99, filler)})}, false},
        {"a big prefix before the frame", {frame({sub(99, filler)}, 0xF100), frame({copy_chunk(2, 2, 1)})}, true},
        {"16 prefixes", std::vector<bytes>(16, frame({}, 0xF100)), true},
        {"17 prefixes", std::vector<bytes>(17, frame({}, 0xF100)), false},
    };
    for (row &r : rows) {
        SCOPED_TRACE(r.what);
        // Only the two rows of prefixes are this long; they get their real frame here, which makes
        // it the 17th or the 18th chunk.
        if (r.chunks.size() >= 16) r.chunks.push_back(frame({copy_chunk(2, 2, 1)}));
        bytes data = file(FLIC_TYPE_FLC, 2, 2, 5, 1, r.chunks);
        ASSERT_TRUE(dir.write("c.flc", std::string(data.begin(), data.end())));
        FLIC *f = flic_open("c.flc");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(flic_read_frame(f), r.decoded);
        EXPECT_EQ(f->chunk_size, 8192u) << "no buffer beyond the first";
        if (r.decoded) {
            EXPECT_EQ(px(f->bitmap, 1, 0), 1 ^ 13);
        }
        flic_close(f);
    }
}

// Looks up an export by both name and parameter types and runs it without a script instance. The
// table ends at an entry with a null name. If nothing matches, the test is marked failed but goes
// on with -99.
int32_t call(const char *name, const char *sig, std::vector<int32_t> args)
{
    for (const FUNCTION_EXPORT *e = mod_flic_module.functions_exports; e->name; e++)
        if (!strcmp(e->name, name) && !strcmp(e->paramtypes, sig)) return e->func(nullptr, args.data());
    ADD_FAILURE() << name << " " << sig;
    return -99;
}

TEST_F(Flic, ScriptFunctionsAndHandles)
{
    EXPECT_EQ(call("FRAME_FLI", "", {0}), 0);
    EXPECT_EQ(call("END_FLI", "", {0}), 1);
    bytes data = file(FLIC_TYPE_FLC, 3, 2, 5, 2, {frame({copy_chunk(3, 2, 1)}), frame({copy_chunk(3, 2, 2)})});
    ASSERT_TRUE(dir.write("m.flc", std::string(data.begin(), data.end())));
    int32_t path = string_new("m.flc");
    string_use(path);
    int32_t h = call("FLI_START", "SIIIIII", {path, 10, 20, 3, 0, 100, 0});
    ASSERT_NE(h, 0);
    // Taken from the runtime's allocator because the addresses are handed over as 32-bit script
    // pointers through qnl_ptr_to_sp.
    int32_t *out = (int32_t *)qnl_calloc(9, sizeof(int32_t));
    std::vector<int32_t> args = {h};
    // args[0] is the handle, so output i sits at args[i + 1]. A pointer of 0 means the value is
    // not wanted.
    for (int i = 0; i < 9; i++)
        args.push_back(i == 6 ? (int32_t)qnl_ptr_to_sp(out + 6) : 0);
    EXPECT_EQ(call("FLI_GETINFO", "IPPPPPPPPP", args), 1);
    EXPECT_EQ(out[6], 2) << "only the frame count is written";
    EXPECT_EQ(out[0], 0);
    // Near misses of the real handle as well as 0 and a negative one. None may disturb the running
    // animation, which the calls on h further down still rely on.
    for (int32_t bogus : {0, h + 1, h ^ 0x10000, -5}) {
        EXPECT_EQ(call("FLI_RESET", "I", {bogus}), 1);
        EXPECT_EQ(call("FLI_END", "I", {bogus}), 1);
        EXPECT_EQ(call("FLI_FRAME", "I", {bogus}), 0);
        EXPECT_EQ(call("FLI_MOVE", "III", {bogus, 1, 1}), 1);
    }
    EXPECT_EQ(call("FLI_Z", "II", {h, -7}), 1);
    // Switches the request from output 6, the frame count, to output 2, where the depth set by
    // FLI_Z comes back.
    args[7] = 0, args[3] = (int32_t)qnl_ptr_to_sp(out + 2);
    call("FLI_GETINFO", "IPPPPPPPPP", args);
    EXPECT_EQ(out[2], -7);
    EXPECT_EQ(call("FLI_END", "I", {h}), 1);
    EXPECT_EQ(call("FLI_END", "I", {h}), 1) << "twice ends once";
    EXPECT_EQ(call("FLI_FRAME", "I", {h}), 0);
    qnl_free(out);
}

// ---- against ffmpeg ----



// Decodes the file frame by frame and compares indices and palettes with
// ffmpeg's pal8 output. six_bit: the file's palettes are 6-bit, which ffmpeg
// widens with the top bits repeated where the player shifts in zeros.
void Flic::expect_same_as_ffmpeg(const char *name, const bytes &data, int w, int h, size_t frames, bool six_bit)
{
    ASSERT_TRUE(dir.write(name, std::string(data.begin(), data.end())));
    std::string ref = run("ffmpeg -v error -i '" + dir.file(name) + "' -f rawvideo -pix_fmt pal8 - 2>/dev/null");
    // Each pal8 frame is w * h indices followed by 256 palette entries of 4 bytes: 72 + 1024 =
    // 1096 bytes for a 12 x 6 picture.
    const size_t frame_bytes = (size_t)w * h + 1024;
    // A minimum and not an exact size, because the file also holds a ring frame that ffmpeg may
    // put out as a further picture.
    ASSERT_GE(ref.size(), frame_bytes * frames) << "ffmpeg decoded " << name;
    FLIC *f = flic_open(name);
    ASSERT_NE(f, nullptr);
    step(f);
    for (size_t n = 0; n < frames; n++) {
        // Enough to make the next frame due. A step plays at most one frame, so n stays matched to
        // ffmpeg's frame n even when the player is behind.
        now += 100;
        ASSERT_TRUE(step(f)) << name << " frame " << n + 1;
        const uint8_t *want = (const uint8_t *)ref.data() + n * frame_bytes;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                ASSERT_EQ(f->bitmap->data[(size_t)y * f->bitmap->pitch + x], want[y * w + x])
                    << name << " frame " << n + 1 << " at " << x << "," << y;
        const uint8_t *rgb = f->bitmap->format->palette->rgb;
        for (int i = 0; i < 256; i++) {
            uint32_t argb;
            // Copied because the entry need not be aligned for a uint32_t. The shifts 16, 8 and 0
            // below pick red, green and blue, and alpha is ignored.
            memcpy(&argb, want + (size_t)w * h + 4 * i, 4);
            for (int ch = 0; ch < 3; ch++) {
                uint32_t theirs = (argb >> (16 - 8 * ch)) & 0xFF, ours = rgb[i * 3 + ch];
                // A 6-bit 63 arrives as 252, and 252 | 3 is 255; a 32 arrives as 128 and becomes
                // 130, as ffmpeg widens them.
                if (six_bit) ours |= ours >> 6;
                ASSERT_EQ(ours, theirs) << name << " frame " << n + 1 << " colour " << i << " channel " << ch;
            }
        }
    }
    flic_close(f);
}

TEST_F(Flic, FramesMatchFfmpeg)
{
    ASSERT_EQ(system("command -v ffmpeg >/dev/null 2>&1"), 0) << "scripts/setup installs ffmpeg";
    const int w = 12, h = 6;
    std::vector<uint8_t> pal(768), pal64(768);
    // The second palette is kept below 64, the range of 6-bit components; the first may wrap
    // through the whole byte.
    for (int i = 0; i < 768; i++)
        pal[(size_t)i] = (uint8_t)(i * 7), pal64[(size_t)i] = (uint8_t)(i * 5 % 64);
    bytes flc_delta;
    put16(flc_delta, 2);
    put16(flc_delta, (uint16_t)-1);
    put16(flc_delta, 2);
    flc_delta.insert(flc_delta.end(), {1, 2, 50, 51, 52, 53, 2, (uint8_t)-2, 60, 61});
    // (No last-pixel word here: ffmpeg puts that pixel at the end of its
    // padded row, outside the picture; DeltaChunks covers it.)
    put16(flc_delta, 1);
    flc_delta.insert(flc_delta.end(), {0, 1, 70, 71});
    bytes fli_delta = {1, 0, 2, 0, 2, 0, 3, 1, 2, 3, 1, (uint8_t)-4, 99, 1, 5, (uint8_t)-2, 88};
    // The first frame sets the whole palette and picture, so the deltas after it build on known
    // content. Frame order matters, as each picture starts from the one before.
    std::vector<bytes> flc_frames = {
        frame({color256({{0, pal}}), byte_run(w, h, 10)}),
        frame({sub(FLIC_DELTA_FLC, flc_delta)}),
        frame({color256({{4, {1, 2, 3, 4, 5, 6}}}), sub(FLIC_DELTA_FLI, fli_delta)}),
        frame({copy_chunk(w, h, 40)}),
        frame({sub(FLIC_BLACK, {})}),
        frame({byte_run(w, h, 90), sub(FLIC_PSTAMP, {1, 2, 3})}),
    };
    // A copy, so that flc_frames.size() remains the count of real frames for the header and the
    // comparison once the ring frame is added.
    std::vector<bytes> chunks = flc_frames;
    chunks.push_back(frame({copy_chunk(w, h, 1)})); // the ring frame
    expect_same_as_ffmpeg("ref.flc", file(FLIC_TYPE_FLC, w, h, 5, (int)flc_frames.size(), chunks), w, h,
                          flc_frames.size(), false);

    std::vector<bytes> fli_frames = {
        frame({color256({{0, pal64}}, FLIC_COLOR_64), byte_run(w, h, 3)}),
        frame({sub(FLIC_DELTA_FLI, fli_delta)}),
        frame({color256({{7, {63, 0, 32}}}, FLIC_COLOR_64), copy_chunk(w, h, 5)}),
    };
    chunks = fli_frames;
    chunks.push_back(frame({sub(FLIC_BLACK, {})}));
    expect_same_as_ffmpeg("ref.fli", file(FLIC_TYPE_FLI, w, h, 1, (int)fli_frames.size(), chunks), w, h,
                          fli_frames.size(), true);
}

} // namespace
