// Frame pacing against a fake clock, and the fade's arithmetic.
#include "engine/render/render.h"

#include "runtime/host_services.h"

#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace
{

// Time moves only when a test adds to it or the pacing code waits through fake_delay, which makes
// the results exact and independent of the machine.
uint32_t fake_now = 0;
std::vector<uint32_t> waits;

uint32_t fake_ticks(void)
{
    return fake_now;
}

// Advances the clock by exactly the time asked for. The recorded waits let tests show that late or
// unpaced frames don't wait at all.
void fake_delay(uint32_t ms)
{
    waits.push_back(ms);
    fake_now += ms;
}

class Pacing : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        librender_reset();
        // Installed after the reset. Tests that reset again before pacing frames install both
        // hooks once more.
        gr_ticks = fake_ticks;
        gr_delay = fake_delay;
        host_services.frame_limiter = true;
        waits.clear();
        // Starts away from 0, because FPS_init_sync uses 0 for a window that hasn't started.
        fake_now = 5000;
        for (int i = 0; i < 8; i++) {
            // A marker no test expects as a result, so a global still at -7 was not written.
            globals[i] = -7;
            librender_globals_fixup[i].data = &globals[i];
            librender_globals_fixup[i].size = 4;
            librender_globals_fixup[i].elements = 1;
        }
    }
    void TearDown() override
    {
        // Detaches the table from the globals array, which dies with the fixture, while keeping
        // each entry's var.
        for (int i = 0; i < 8; i++)
            librender_globals_fixup[i] = VAR_FIXUP{librender_globals_fixup[i].var, nullptr, -1, -1};
        librender_reset();
        gr_ticks = saved_ticks;
        gr_delay = saved_delay;
    }
    float frame_time() const
    {
        float f;
        // The slot is declared as an integer but holds the bits of a float, so they are copied
        // rather than converted.
        memcpy(&f, &globals[RG_FRAME_TIME], sizeof f);
        return f;
    }
    int32_t globals[8];
    // Initialised when the fixture is constructed, before SetUp replaces the hooks, so these are
    // the ones to put back.
    uint32_t (*saved_ticks)(void) = gr_ticks;
    void (*saved_delay)(uint32_t) = gr_delay;
};

TEST_F(Pacing, InstantFramesEndOnTheirSlotsAcrossTheClockWrap)
{
    // The second start lies 301 ms before the 32-bit clock wraps. Frame 8 ends 320 ms after it,
    // when the clock reads 19, and the unsigned subtraction below still gives 320.
    for (uint32_t start : {5000u, 0xFFFFFFFFu - 300}) {
        librender_reset();
        gr_ticks = fake_ticks;
        gr_delay = fake_delay;
        fake_now = start;
        gr_wait_frame(); // starts the window
        for (uint32_t n = 1; n <= 50; n++) {
            gr_wait_frame();
            ASSERT_EQ(fake_now - start, n * 40) << n;
            ASSERT_EQ(jump, 0);
        }
        EXPECT_EQ(globals[RG_FPS], 25);
        EXPECT_EQ(globals[RG_SPEED_GAUGE], 100);
        EXPECT_FLOAT_EQ(frame_time(), 0.0f) << "no time passed before each call";
    }
}

TEST_F(Pacing, HoursOfPlayKeepTheRate)
{
    gr_set_fps(60, 2);
    gr_wait_frame();
    const uint32_t start = fake_now;
    // Six hours at 60 frames a second are 1296000 frames, or 21600000 ms. A frame lasts 16.67 ms,
    // so waits must alternate between 16 and 17: a constant 17 would end 432000 ms late.
    const uint32_t frames = 6 * 3600 * 60;
    uint32_t before = fake_now;
    for (uint32_t n = 1; n <= frames; n++) {
        before = fake_now;
        gr_wait_frame();
    }
    EXPECT_EQ(fake_now - start, (uint32_t)((uint64_t)frames * 1000 / 60));
    uint32_t last = fake_now - before;
    EXPECT_TRUE(last == 16 || last == 17) << last;
    EXPECT_EQ(jump, 0);
}

TEST_F(Pacing, LateFramesSkipUpToTheMaximum)
{
    struct {
        int32_t max;
        std::vector<int32_t> jumps;
    } cases[] = {
        {2, {1, 2, 0, 1, 2, 0, 1}},
        {0, {0, 0, 0, 0}},
        {1, {1, 0, 1, 0}},
    };
    for (auto &c : cases) {
        librender_reset();
        gr_ticks = fake_ticks;
        gr_delay = fake_delay;
        gr_set_fps(25, c.max);
        gr_wait_frame();
        for (size_t k = 0; k < c.jumps.size(); k++) {
            // A slot at 25 frames a second is 40 ms, so each frame overruns by 60 ms. Skipping
            // rises to the maximum, then a 0 gives up the backlog and starts again from the
            // present time.
            fake_now += 100; // each frame takes 100 ms of work
            gr_wait_frame();
            EXPECT_EQ(jump, c.jumps[k]) << "max " << c.max << " frame " << k;
            if (jump == 0) {
                EXPECT_EQ(FPS_init_sync, (int64_t)fake_now) << "the window restarts";
            }
        }
        EXPECT_TRUE(waits.empty());
    }
}

TEST_F(Pacing, SettingTheSameRateKeepsTheCounters)
{
    gr_wait_frame();
    gr_wait_frame();
    gr_wait_frame();
    // The three calls before this give the counters something to lose. Setting equal values must
    // not restart the window, while a new rate zeroes both counters.
    int32_t count = FPS_count_sync;
    int64_t init = FPS_init_sync;
    gr_set_fps(25, 2);
    EXPECT_EQ(FPS_count_sync, count);
    EXPECT_EQ(FPS_init_sync, init);
    gr_set_fps(30, 2);
    EXPECT_EQ(FPS_init_sync, 0);
    EXPECT_EQ(FPS_count_sync, 0);
    EXPECT_DOUBLE_EQ(frame_ms, 1000.0 / 30);
    gr_set_fps(0, 2);
    EXPECT_EQ(frame_ms, 0.0);
}

TEST_F(Pacing, WithoutPacing)
{
    struct {
        int32_t fps;
        bool limiter;
        int32_t gauge;
    } cases[] = {{25, false, 100}, {0, true, 100}};
    for (auto &c : cases) {
        librender_reset();
        gr_ticks = fake_ticks;
        gr_delay = fake_delay;
        host_services.frame_limiter = c.limiter;
        gr_set_fps(c.fps, 2);
        gr_wait_frame();
        // 25 frames of 40 ms make one second, enough for the gauge to be published. It must read
        // 100 both with the limiter off and with a rate of 0.
        for (int n = 0; n < 25; n++) {
            fake_now += 40;
            gr_wait_frame();
            ASSERT_EQ(jump, 0);
        }
        EXPECT_TRUE(waits.empty());
        EXPECT_EQ(globals[RG_SPEED_GAUGE], c.gauge);
        EXPECT_FLOAT_EQ(frame_time(), 0.04f);
    }
}

TEST_F(Pacing, AClockThatStandsStillOnlyStartsAfresh)
{
    fake_now = 0;
    for (int n = 0; n < 10; n++)
        gr_wait_frame();
    // A tick of 0 stored as the window's start looks like no window, so each call starts over. The
    // globals keep their -7, yet the frames are still counted.
    EXPECT_EQ(FPS_init_sync, 0);
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(globals[RG_FRAME_TIME], -7);
    EXPECT_EQ(globals[RG_FPS], -7);
    EXPECT_EQ(frame_count, 10);
}

class Fades : public Pacing
{
  protected:
    // Checks all three channels against one position after each step, so it suits only fades with
    // equal targets. Both lists need the same length.
    void steps(std::vector<int> positions, std::vector<int> fading)
    {
        for (size_t k = 0; k < positions.size(); k++) {
            gr_fade_step();
            for (int c = 0; c < 3; c++)
                ASSERT_EQ(fade_state.fade_pos[c], positions[k]) << "step " << k;
            ASSERT_EQ(globals[RG_FADING], fading[k]) << "step " << k;
        }
    }
};

TEST_F(Fades, ToTheSamePositionStartsNothing)
{
    // The position after a reset is 100, so this target leaves nothing to do.
    gr_fade_init(100, 100, 100, 16);
    EXPECT_EQ(globals[RG_FADING], 0);
    EXPECT_EQ(fade_state.fade_on, 0);
}

TEST_F(Fades, OutAndBackIn)
{
    gr_fade_init(0, 0, 0, 16);
    EXPECT_EQ(globals[RG_FADING], 1);
    // The step counts in 64ths of 100: 16 moves the position by 100 * 16 / 64 = 25, so four steps
    // lead from 100 to 0. The fading flag drops with the step that arrives.
    steps({75, 50, 25, 0}, {1, 1, 1, 0});
    // The ended fade is still applied to every drawn frame.
    steps({0, 0}, {0, 0});
    EXPECT_EQ(fade_state.fade_set, 1);
    gr_fade_init(100, 100, 100, 16);
    steps({25, 50, 75, 100}, {1, 1, 1, 0});
    EXPECT_EQ(fade_state.fade_set, 0) << "back to normal: no longer applied";
}

TEST_F(Fades, TargetsAndStepsOutsideTheirRange)
{
    struct {
        int32_t r, g, b, step;
        int to[3];
        int steps_to_end;
    } cases[] = {
        {250, 300, 200, 64, {200, 200, 200}, 1},
        {-1, -50, 0, 32, {0, 0, 0}, 2},
        {0, 0, 0, 0, {0, 0, 0}, 1}, // a step of 0 completes at once
        {0, 0, 0, INT_MAX, {0, 0, 0}, 1},
        {200, 200, 200, INT_MIN, {200, 200, 200}, 1},
    };
    for (auto &c : cases) {
        librender_reset();
        // Targets are held within 0 to 200, so 250 becomes 200 and -50 becomes 0. A step of 32
        // moves by 50 and needs two steps from 100, while the extreme values must finish in one.
        gr_fade_init(c.r, c.g, c.b, c.step);
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(fade_state.fade_to[k], c.to[k]) << c.r;
        for (int k = 0; k < c.steps_to_end; k++)
            gr_fade_step();
        EXPECT_EQ(fade_state.fade_on, 0) << c.r << " step " << c.step;
        EXPECT_EQ(globals[RG_FADING], 0);
    }
    // A step of 0 arrives at the target itself.
    librender_reset();
    // Different targets on both sides of the starting 100 show that each channel lands on its own
    // value.
    gr_fade_init(30, 60, 200, 0);
    gr_fade_step();
    EXPECT_EQ(fade_state.fade_pos[0], 30);
    EXPECT_EQ(fade_state.fade_pos[1], 60);
    EXPECT_EQ(fade_state.fade_pos[2], 200);
}

} // namespace
