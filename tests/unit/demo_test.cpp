// The sprites demo (demos/sprites.qasm) in the core, driven by the qrun
// library: the pictures of chosen frames show its sprites where, how large,
// how turned and how blended the demo puts them, the sound has the start
// click, a silence and then the song, and the game ends after ten seconds.
//
// The demo is run once for the whole suite: the core loads in this process.
#include "tools/qrun/qrun.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/content_dir.h"
#include "tools/qasm/dcb_builder.h"
#include "tools/mkdemo/demo_assets.h"

namespace
{

// As in the demo.
constexpr uint16_t BACKDROP = 0x10C8, FLOOR_COLOR = 0x310C;
constexpr int LIFETIME = 600;

// The picture of one frame as RGB565 values.
struct picture {
    unsigned w = 0, h = 0;
    std::vector<uint16_t> px;
    uint16_t at(int x, int y) const { return px[(size_t)y * w + x]; }
};

struct demo_run {
    bool ran = false;
    std::string error;
    std::map<int, picture> frames;   // by frame number, counted from 1
    std::vector<size_t> audio_start; // per frame, its first sample frame
    std::vector<int16_t> audio;      // interleaved stereo
    int sample_rate = 0;
    int shutdown_frame = 0;                     // the frame in which the core asked to stop, 0 none
    uint64_t frames_hash = 0xcbf29ce484222325u; // FNV-1a over every frame's size and RGB bytes
};

demo_run run;

uint16_t rgb565(demo_rgb c)
{
    return (uint16_t)((c.r >> 3) << 11 | (c.g >> 2) << 5 | (c.b >> 3));
}

uint16_t pal565(int index)
{
    return rgb565(demo_palette(index));
}

void hash_bytes(uint64_t &h, const uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        h = (h ^ p[i]) * 0x100000001b3u;
}

void hash_frame(uint64_t &h, const qrun_report &r)
{
    const uint32_t size[2] = {r.width, r.height};
    hash_bytes(h, (const uint8_t *)size, sizeof size);
    hash_bytes(h, r.rgb.data(), r.rgb.size());
}

int red(uint16_t p)
{
    return p >> 11;
}
int green(uint16_t p)
{
    return (p >> 5) & 63;
}
int blue(uint16_t p)
{
    return p & 31;
}

// Every channel of p lies in the middle half between those of a and b
// (where they differ by 4 or more; else within 2 of them).
bool mixed(uint16_t p, uint16_t a, uint16_t b)
{
    auto between = [](int v, int x, int y) {
        int lo = std::min(x, y), hi = std::max(x, y);
        return hi - lo < 4 ? std::abs(v - lo) <= 2 : std::abs(2 * v - (lo + hi)) <= (hi - lo) / 2;
    };
    return between(red(p), red(a), red(b)) && between(green(p), green(a), green(b)) &&
           between(blue(p), blue(a), blue(b));
}

picture to_picture(const qrun_report &r)
{
    picture p;
    p.w = r.width, p.h = r.height;
    for (size_t i = 0; i + 2 < r.rgb.size(); i += 3)
        p.px.push_back((uint16_t)((r.rgb[i] >> 3) << 11 | (r.rgb[i + 1] >> 2) << 5 | (r.rgb[i + 2] >> 3)));
    return p;
}

class SpritesDemo : public testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
#ifndef QNL_CORE
        run.error = "the core is not built";
#else
        if (run.ran || !run.error.empty()) return;
        qnl_content_dir dir;
        dcbb_program prog;
        std::string error;
        if (!dcbb_assemble_file(prog, std::string(QNL_SOURCE_DIR) + "/demos/sprites.qasm", &error) ||
            !dcbb_write(prog, dir.file("sprites.dcb"), &error)) {
            run.error = "the demo does not assemble: " + error;
            return;
        }
        qrun_config config;
        config.core_path = QNL_CORE;
        config.content_path = dir.file("sprites.dcb");
        config.time_step_us = 16666;
        config.audio_callback = false;
        config.quiet = true;
        if (qrun_start(config) != QRUN_OK) {
            run.error = "the core did not load the demo";
            qrun_finish();
            return;
        }
        const std::vector<int> kept = {10, 30, 60};
        for (int f = 1; f <= LIFETIME + 10; f++) {
            run.audio_start.push_back(qrun_get_report().audio.size() / 2);
            int status = qrun_frame();
            hash_frame(run.frames_hash, qrun_get_report());
            for (int k : kept)
                if (k == f) run.frames[f] = to_picture(qrun_get_report());
            if (status == QRUN_SHUTDOWN) {
                run.shutdown_frame = f;
                break;
            }
        }
        run.audio = qrun_get_report().audio;
        run.sample_rate = (int)qrun_get_report().av_info.timing.sample_rate;
        qrun_finish();
        run.ran = true;
#endif
    }

    void SetUp() override
    {
#ifndef QNL_CORE
        GTEST_SKIP() << run.error;
#else
        // A built core that cannot run the demo (a module missing from its
        // table, say) is a failure.
        ASSERT_TRUE(run.ran) << run.error;
#endif
    }

    const picture &frame(int f)
    {
        const picture &p = run.frames[f];
        EXPECT_EQ(p.w, 320u);
        EXPECT_EQ(p.h, 240u);
        return p;
    }

    // Root mean square of one channel's samples over frames [from, to).
    double loudness(int from, int to)
    {
        size_t a = run.audio_start.at(from), b = run.audio_start.at(to);
        double sum = 0;
        for (size_t i = a; i < b; i++)
            sum += (double)run.audio[2 * i] * run.audio[2 * i];
        return b > a ? std::sqrt(sum / (double)(b - a)) : 0;
    }
};

struct pixel_case {
    const char *what;
    int frame, x, y;
    uint16_t color;
};

TEST_F(SpritesDemo, StillGraphsKeepTheirColours)
{
    const uint16_t gem = rgb565(DEMO_GEM_CORE), ball = pal565(DEMO_BALL_FIRST + 5);
    const pixel_case cases[] = {
        {"backdrop", 60, 300, 120, BACKDROP},
        {"floor made by MAP_NEW", 60, 10, 230, FLOOR_COLOR},
        {"block from the FPG", 60, 120, 170, pal565(DEMO_BLOCK)},
        {"block edge", 60, 101, 180, pal565(DEMO_BLOCK_EDGE)},
        {"gem from the PNG", 60, 210, 164, gem},
        {"gem corner, transparent", 60, 190, 145, BACKDROP},
        {"ball at frame 30", 30, 220, 130, ball},
        {"the same ball later", 60, 280, 160, ball},
        {"where it was", 60, 220, 130, BACKDROP},
    };
    for (const pixel_case &c : cases) {
        const picture &p = frame(c.frame);
        ASSERT_FALSE(p.px.empty());
        EXPECT_EQ(p.at(c.x, c.y), c.color) << c.what << " at " << c.x << "," << c.y << ", frame " << c.frame;
    }
}

TEST_F(SpritesDemo, GhostsAndAdditiveBallBlend)
{
    const picture &p = frame(60);
    ASSERT_FALSE(p.px.empty());
    const uint16_t ghost = pal565(DEMO_GHOST), block = pal565(DEMO_BLOCK);
    EXPECT_TRUE(mixed(p.at(75, 150), ghost, BACKDROP)) << std::hex << p.at(75, 150);
    EXPECT_TRUE(mixed(p.at(108, 155), ghost, block)) << std::hex << p.at(108, 155);
    EXPECT_TRUE(mixed(p.at(165, 178), ghost, BACKDROP)) << std::hex << p.at(165, 178);

    // The additive ball brightens what lies under it.
    const picture &q = frame(30);
    ASSERT_FALSE(q.px.empty());
    const uint16_t ball = pal565(DEMO_BALL_FIRST + 5), v = q.at(160, 110);
    EXPECT_NE(v, ball);
    EXPECT_GE(red(v), std::max(red(ball), red(BACKDROP)));
    EXPECT_GE(green(v), std::max(green(ball), green(BACKDROP)));
    EXPECT_GE(blue(v), std::max(blue(ball), blue(BACKDROP)));
    EXPECT_GT(blue(v), blue(ball));
}

// The flame pixels of a ship in a box: their count and the extremes of
// their offsets from the ship's centre.
struct flame_spread {
    int count = 0, min_dx = 99, max_dx = -99, min_dy = 99, max_dy = -99;
};

flame_spread flames(const picture &p, int cx, int cy, int reach)
{
    flame_spread s;
    const uint16_t outer = pal565(DEMO_FLAME), core = pal565(DEMO_FLAME_CORE);
    for (int y = cy - reach; y <= cy + reach; y++)
        for (int x = cx - reach; x <= cx + reach; x++) {
            if (x < 0 || y < 0 || x >= (int)p.w || y >= (int)p.h) continue;
            uint16_t v = p.at(x, y);
            if (v != outer && v != core) continue;
            s.count++;
            s.min_dx = std::min(s.min_dx, x - cx), s.max_dx = std::max(s.max_dx, x - cx);
            s.min_dy = std::min(s.min_dy, y - cy), s.max_dy = std::max(s.max_dy, y - cy);
        }
    return s;
}

TEST_F(SpritesDemo, ShipsTurnAndMirror)
{
    // The spinner turns 3 degrees a frame at size 150: nose up at frame
    // 30, so the flame is below; nose left at frame 60, flame to the right.
    flame_spread up = flames(frame(30), 56, 72, 30);
    EXPECT_GE(up.count, 20);
    EXPECT_GE(up.min_dy, 16);
    EXPECT_LE(std::max(-up.min_dx, up.max_dx), 7);
    flame_spread left = flames(frame(60), 56, 72, 30);
    EXPECT_GE(left.count, 20);
    EXPECT_GE(left.min_dx, 16);
    EXPECT_LE(std::max(-left.min_dy, left.max_dy), 7);

    // The flyer is mirrored: its nose points left, its flame is on the right.
    flame_spread flyer = flames(frame(60), 220, 28, 20);
    EXPECT_GE(flyer.count, 10);
    EXPECT_GE(flyer.min_dx, 10);
}

// The longest run of the star's colours along the rows near its centre.
int star_width(const picture &p)
{
    const uint16_t star = pal565(DEMO_STAR), core = pal565(DEMO_STAR_CORE);
    int best = 0;
    for (int y = 66; y <= 78; y++) {
        int run_length = 0;
        for (int x = 200; x < 320; x++) {
            run_length = p.at(x, y) == star || p.at(x, y) == core ? run_length + 1 : 0;
            best = std::max(best, run_length);
        }
    }
    return best;
}

TEST_F(SpritesDemo, StarPulsesInSize)
{
    // Size 40 + 5 a frame: 90 % at frame 10, 190 % at frame 30; 16 pixels
    // wide at 100 %.
    EXPECT_NEAR(star_width(frame(10)), 14.4, 1.5);
    EXPECT_NEAR(star_width(frame(30)), 30.4, 1.5);
}

TEST_F(SpritesDemo, ClickThenSilenceThenSong)
{
    EXPECT_EQ(run.sample_rate, 44100);
    EXPECT_GT(loudness(1, 5), 500.0) << "the click at the start";
    EXPECT_LT(loudness(12, 40), 20.0) << "silence before the song";
    for (int f = 50; f < 500; f += 50)
        EXPECT_GT(loudness(f, f + 10), 500.0) << "the song in frames " << f << " to " << f + 10;
}

// Every frame of the demo, pixel for pixel, as the core drew them when this
// hash was taken; a change of the frame pipeline must leave it unchanged.
TEST_F(SpritesDemo, FramesAreByteIdenticalToTheRecordedRun)
{
    EXPECT_EQ(run.frames_hash, 0xa3dc4ec9ff323131u) << std::hex << run.frames_hash;
}

TEST_F(SpritesDemo, EndsAfterTenSeconds)
{
    EXPECT_GE(run.shutdown_frame, LIFETIME);
    EXPECT_LE(run.shutdown_frame, LIFETIME + 3);
}

} // namespace
