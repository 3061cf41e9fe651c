/*
 * Tests the two per-frame event hooks against a real SDL queue. dump_new_events empties the queue
 * and refills it from the input drivers; wm_events then takes the window and quit events out and
 * writes four status variables. The fixture points those variables at its own array and puts a
 * fake keyboard behind the frontend's input callback, so a test pushes events or holds a key,
 * calls a hook, and looks at the array or at what is left in the queue.
 */
#include "engine/input/event_pump.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "engine/video/video.h"
#include "host/libretro/frontend.h"

namespace
{

// A frontend whose keyboard holds down the key in `held` (0 none).
unsigned held = 0;
int16_t fake_input(unsigned port, unsigned device, unsigned index, unsigned id)
{
    return device == RETRO_DEVICE_KEYBOARD && held && id == held;
}

// Empties the queue as it reads. SDL_PeepEvents does not read the drivers as SDL_PollEvent would,
// so the result is just what a hook or a test had put there.
std::vector<SDL_Event> queued(void)
{
    std::vector<SDL_Event> events;
    SDL_Event e;
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_ALLEVENTS) > 0)
        events.push_back(e);
    return events;
}

class WindowEvents : public ::testing::Test
{
  protected:
    // The exit status starts at 5, a value wm_events does not write in these tests, so a 0 found
    // later proves that it was set.
    int32_t status[4] = {5, 1, 1, 1}; // exit, window, focus, mouse

    void SetUp() override
    {
        held = 0;
        input_state_cb = fake_input;
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0);
        libsdlhandler_module_initialize();
        // Entries are wired by index, so the order of the table must match that of status;
        // HooksAndPriorities checks the names.
        for (int i = 0; i < 4; i++)
            libwm_globals_fixup[i] = {libwm_globals_fixup[i].var, &status[i], 4, 1};
        queued();
    }
    void TearDown() override
    {
        // The array dies with the fixture, so the table must not keep pointers into it.
        for (int i = 0; i < 4; i++)
            libwm_globals_fixup[i] = {libwm_globals_fixup[i].var, nullptr, -1, -1};
        libsdlhandler_module_finalize();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        input_state_cb = nullptr;
    }
    // A failed assertion in here ends only this helper; the test that called it goes on.
    void push_active(int gain, int state)
    {
        SDL_Event e = {};
        e.type = SDL_ACTIVEEVENT;
        e.active.gain = (Uint8)gain;
        e.active.state = (Uint8)state;
        ASSERT_EQ(SDL_PushEvent(&e), 0);
    }
};

TEST_F(WindowEvents, HooksAndPriorities)
{
    // wm_events works on what dump_new_events has queued, so it matters how the two priorities
    // relate, not just what they are.
    EXPECT_EQ(libsdlhandler_handler_hooks[0].prio, 5000);
    EXPECT_EQ(libsdlhandler_handler_hooks[0].hook, dump_new_events);
    EXPECT_EQ(libsdlhandler_handler_hooks[1].hook, nullptr);
    EXPECT_EQ(libwm_handler_hooks[0].prio, 4700);
    EXPECT_EQ(libwm_handler_hooks[0].hook, wm_events);
    EXPECT_EQ(libwm_handler_hooks[1].hook, nullptr);
    const char *names[] = {"exit_status", "window_status", "focus_status", "mouse_status"};
    for (int i = 0; i < 4; i++)
        EXPECT_STREQ(libwm_globals_fixup[i].var, names[i]);
    EXPECT_EQ(libwm_globals_fixup[4].var, nullptr);
}

TEST_F(WindowEvents, ActivityEventsSetTheStatesTheyName)
{
    struct activity_case {
        int gain, state;
        int32_t window, focus, mouse;
    };
    const activity_case cases[] = {
        {0, SDL_APPINPUTFOCUS | SDL_APPACTIVE, 0, 0, 1},
        {0, SDL_APPMOUSEFOCUS, 1, 1, 0},
        {1, SDL_APPACTIVE, 1, 1, 1},
        {0, SDL_APPMOUSEFOCUS | SDL_APPINPUTFOCUS | SDL_APPACTIVE, 0, 0, 0},
        {0, 0, 1, 1, 1},
    };
    for (const activity_case &c : cases) {
        SCOPED_TRACE("gain " + std::to_string(c.gain) + " state " + std::to_string(c.state));
        // Starting from 1, a state that the event does not name must still be 1 afterwards.
        status[1] = status[2] = status[3] = 1;
        push_active(c.gain, c.state);
        wm_events();
        EXPECT_EQ(status[0], 0);
        EXPECT_EQ(status[1], c.window);
        EXPECT_EQ(status[2], c.focus);
        EXPECT_EQ(status[3], c.mouse);
    }
    // Later events win; the states stay until an event changes them.
    push_active(0, SDL_APPACTIVE);
    // Both events are handled by one call, in the order they were pushed: window_status goes to 0
    // and then back to 1.
    push_active(1, SDL_APPACTIVE);
    wm_events();
    EXPECT_EQ(status[1], 1);
    wm_events();
    EXPECT_EQ(status[1], 1);
}

TEST_F(WindowEvents, QuitSetsExitStatusForOneFrame)
{
    SDL_Event e = {};
    e.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&e), 0);
    wm_events();
    EXPECT_EQ(status[0], 1);
    // With no new quit event the status falls back to 0, while the other three keep their values
    // between calls.
    wm_events();
    EXPECT_EQ(status[0], 0);
}

TEST_F(WindowEvents, OtherEventsAreLeftForTheirHooks)
{
    SDL_Event e = {};
    e.type = SDL_JOYAXISMOTION;
    e.jaxis.value = 100;
    ASSERT_EQ(SDL_PushEvent(&e), 0);
    // The activity event is queued behind the joystick event, so wm_events has to pick by type and
    // cannot stop at the first event it does not know.
    push_active(0, SDL_APPACTIVE);
    wm_events();
    EXPECT_EQ(status[1], 0);
    std::vector<SDL_Event> left = queued();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].type, SDL_JOYAXISMOTION);
}

TEST_F(WindowEvents, PumpDropsLastFramesEventsAndReadsTheDrivers)
{
    ASSERT_NE(SDL_SetVideoMode(320, 200, 16, 0), nullptr);
    // The mode's pointer motion and an event no hook took are dropped.
    SDL_Event e = {};
    e.type = SDL_JOYAXISMOTION;
    ASSERT_EQ(SDL_PushEvent(&e), 0);
    held = SDLK_a;
    dump_new_events();
    std::vector<SDL_Event> events = queued();
    // The key press survives because the old events are dropped before the drivers are read; the
    // other way round it would be lost too.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, SDL_KEYDOWN);
    EXPECT_EQ(events[0].key.keysym.sym, SDLK_a);

    // Nothing new: an empty queue.
    SDL_PushEvent(&e);
    // The key is still held, but only a change makes an event, so there is no second key press.
    dump_new_events();
    EXPECT_TRUE(queued().empty());

    held = 0;
    dump_new_events();
    events = queued();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, SDL_KEYUP);
}

TEST_F(WindowEvents, PumpWithoutVideoOnlyEmptiesTheQueue)
{
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    dump_new_events();
    wm_events();
    // The change from 5 to 0 shows that wm_events still did its work without video.
    EXPECT_EQ(status[0], 0);
    // Opened again because TearDown closes the video subsystem once more.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0);
}

} // namespace
