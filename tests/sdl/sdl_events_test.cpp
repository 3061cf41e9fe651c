/*
 * Scripts input on a fake libretro frontend, pumps SDL's event queue and compares the events that
 * come out. The table drives one parameterised test: for each step it clears the fake's inputs,
 * sets the step's own, pumps once and checks number, order, type and fields. SDL's own button, key
 * and pointer state carries over from step to step, so an input missing from a step appears as a
 * release. The tests after the table share the fixture and look at the mode set, the queries made
 * to the frontend and the key state.
 */
#include "platform/libretro_api.h"
#include "host/sdl_backend/sdl_video_driver.h"
#include "tests/sdl/fake_frontend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// One value for the fake to report on port 0, index 0. For the keyboard the id is the key code.
// The value is a relative movement for the mouse axes and 1 for a pressed button, wheel step or
// key.
struct input {
    unsigned device, id;
    int16_t value;
};

// One expected event: type, then button or key symbol, then position.
struct event {
    Uint8 type;
    int code;
    // In button events, -1 leaves the position unchecked. Motion events compare x and y in any
    // case and ignore the code, which is why their rows put 0 there.
    int x = -1, y = -1;
};

// Inputs hold for this one pump. A button to be kept down must be listed again in the next step;
// an empty list releases whatever is still down.
struct pump_step {
    std::vector<input> inputs;
    std::vector<event> events;
};

// The name also becomes part of the gtest name. Steps depend on the ones before: in the first
// scenario 160 - 165 = -5 is clamped to 0 and gives a motion to (0, 100); the next -5 leaves x at
// 0, so no event is expected.
struct scenario {
    const char *name;
    std::vector<pump_step> steps;
};

const unsigned M = RETRO_DEVICE_MOUSE, K = RETRO_DEVICE_KEYBOARD;

// The pointer starts at the centre of the 320 x 200 mode, (160, 100).
const scenario scenarios[] = {
    {"motion clamps at the left edge and repeats nothing",
     {{{{M, RETRO_DEVICE_ID_MOUSE_X, -165}}, {{SDL_MOUSEMOTION, 0, 0, 100}}},
      {{{M, RETRO_DEVICE_ID_MOUSE_X, -5}}, {}},
      {{}, {}}}},
    {"motion clamps at the lower right corner",
     {{{{M, RETRO_DEVICE_ID_MOUSE_X, 500}, {M, RETRO_DEVICE_ID_MOUSE_Y, 500}},
       {{SDL_MOUSEMOTION, 0, 319, 199}}}}},
    {"left and right in one pump, left first",
     {{{{M, RETRO_DEVICE_ID_MOUSE_LEFT, 1}, {M, RETRO_DEVICE_ID_MOUSE_RIGHT, 1}},
       {{SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 160, 100}, {SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 160, 100}}},
      {{{M, RETRO_DEVICE_ID_MOUSE_RIGHT, 1}}, {{SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 160, 100}}},
      {{}, {{SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT}}}}},
    {"middle button is SDL button 2",
     {{{{M, RETRO_DEVICE_ID_MOUSE_MIDDLE, 1}}, {{SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE}}}}},
    {"buttons are reported before the motion of the same pump",
     {{{{M, RETRO_DEVICE_ID_MOUSE_LEFT, 1}, {M, RETRO_DEVICE_ID_MOUSE_X, 10}},
       {{SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 160, 100}, {SDL_MOUSEMOTION, 0, 170, 100}}}}},
    {"wheel up is a click of button 4",
     {{{{M, RETRO_DEVICE_ID_MOUSE_WHEELUP, 1}},
       {{SDL_MOUSEBUTTONDOWN, SDL_BUTTON_WHEELUP}, {SDL_MOUSEBUTTONUP, SDL_BUTTON_WHEELUP}}}}},
    {"wheel up and down in one pump: one click of button 5",
     {{{{M, RETRO_DEVICE_ID_MOUSE_WHEELUP, 1}, {M, RETRO_DEVICE_ID_MOUSE_WHEELDOWN, 1}},
       {{SDL_MOUSEBUTTONDOWN, SDL_BUTTON_WHEELDOWN}, {SDL_MOUSEBUTTONUP, SDL_BUTTON_WHEELDOWN}}}}},
    {"press A and release Z in one pump: ascending key codes",
     {{{{K, 'z', 1}}, {{SDL_KEYDOWN, 'z'}}},
      {{{K, 'a', 1}}, {{SDL_KEYDOWN, 'a'}, {SDL_KEYUP, 'z'}}},
      {{{K, 'a', 1}}, {}}}},
    {"keys above 255 and the last key code",
     {{{{K, RETROK_UP, 1}, {K, RETROK_EURO, 1}}, {{SDL_KEYDOWN, RETROK_UP}, {SDL_KEYDOWN, RETROK_EURO}}},
      {{}, {{SDL_KEYUP, RETROK_UP}, {SDL_KEYUP, RETROK_EURO}}}}},
    {"mouse events come before key events",
     {{{{K, 'a', 1}, {M, RETRO_DEVICE_ID_MOUSE_LEFT, 1}},
       {{SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT}, {SDL_KEYDOWN, 'a'}}}}},
};

// Used only for the messages of failed checks. Keys are shown by number, so 'a' reads as "key down
// 97".
std::string describe(const SDL_Event &e)
{
    switch (e.type) {
    case SDL_MOUSEMOTION: return "motion " + std::to_string(e.motion.x) + "," + std::to_string(e.motion.y);
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        return std::string(e.type == SDL_MOUSEBUTTONDOWN ? "down " : "up ") +
               std::to_string(e.button.button) + " at " + std::to_string(e.button.x) + "," +
               std::to_string(e.button.y);
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        return std::string(e.type == SDL_KEYDOWN ? "key down " : "key up ") +
               std::to_string(e.key.keysym.sym);
    default: return "event " + std::to_string(e.type);
    }
}

// The TEST_F tests below use this fixture too, but they have no parameter and must not call
// GetParam().
struct EventTest : ::testing::TestWithParam<scenario> {
    void SetUp() override
    {
        fake_input_reset();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        // The scenarios depend on this size: it gives the starting point (160, 100) and the clamp
        // limits 319 and 199.
        ASSERT_NE(SDL_SetVideoMode(320, 200, 16, SDL_SWSURFACE), nullptr);
        // Setting the mode posts events of its own, such as the motion to the centre. They are
        // taken out here so that the first pump of a test starts with an empty queue.
        take_events();
    }
    void TearDown() override { SDL_QuitSubSystem(SDL_INIT_VIDEO); }
};

TEST_P(EventTest, PumpPostsTheScriptedEvents)
{
    int n = 0;
    for (const pump_step &step : GetParam().steps) {
        SCOPED_TRACE("pump " + std::to_string(n++));
        fake_input_reset();
        for (const input &in : step.inputs)
            fake_input_set(0, in.device, 0, in.id, in.value);
        // Focus events are not part of the scripts, so they are dropped before the count is
        // compared.
        std::vector<SDL_Event> got;
        for (const SDL_Event &e : pump_events())
            if (e.type != SDL_ACTIVEEVENT) got.push_back(e);
        // The loop below indexes the expected events by the position in got, so a different count
        // has to end the test here.
        ASSERT_EQ(got.size(), step.events.size()) << (got.empty() ? "" : describe(got[0]));
        for (size_t i = 0; i < got.size(); i++) {
            const event &want = step.events[i];
            const SDL_Event &e = got[i];
            // Fatal on a mismatch, because the type decides which member of the SDL_Event union is
            // read below.
            ASSERT_EQ(e.type, want.type) << describe(e);
            if (e.type == SDL_MOUSEMOTION) {
                EXPECT_EQ(e.motion.x, want.x);
                EXPECT_EQ(e.motion.y, want.y);
            } else if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) {
                EXPECT_EQ(e.button.button, want.code) << describe(e);
                if (want.x >= 0) {
                    EXPECT_EQ(e.button.x, want.x);
                    EXPECT_EQ(e.button.y, want.y);
                }
            } else {
                EXPECT_EQ(e.key.keysym.sym, want.code) << describe(e);
                // The scancode carries only the low byte of the symbol: RETROK_UP is 273, so 17 is
                // expected.
                EXPECT_EQ(e.key.keysym.scancode, want.code & 0xFF);
                EXPECT_EQ(e.key.keysym.unicode, 0);
                EXPECT_EQ(e.key.state, e.type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, EventTest, ::testing::ValuesIn(scenarios),
                         [](const ::testing::TestParamInfo<scenario> &info) {
                             // gtest accepts only letters, digits and underscores here. "wheel up
                             // is a click of button 4" becomes "wheel_up_is_a_click_of_button_4".
                             // Two scenario names must still differ after this replacement.
                             std::string name;
                             for (const char *c = info.param.name; *c; c++)
                                 name += isalnum((unsigned char)*c) ? *c : '_';
                             return name;
                         });

TEST_F(EventTest, ModeSetCentresThePointer)
{
    // The fixture left the pointer at (160, 100), so centring it in the larger mode is a real move
    // to (640 / 2, 480 / 2).
    ASSERT_NE(SDL_SetVideoMode(640, 480, 16, SDL_SWSURFACE), nullptr);
    bool moved = false;
    for (const SDL_Event &e : take_events())
        if (e.type == SDL_MOUSEMOTION && e.motion.x == 320 && e.motion.y == 240) moved = true;
    EXPECT_TRUE(moved);
    int x = 0, y = 0;
    SDL_GetMouseState(&x, &y);
    EXPECT_EQ(x, 320);
    EXPECT_EQ(y, 240);
    // Nothing moved since: the next pump reports no motion.
    fake_input_reset();
    // Focus events are not filtered out here, so even one of those would fail the check.
    EXPECT_TRUE(pump_events().empty());
}

TEST_F(EventTest, PumpAsksPortZeroOnly)
{
    fake_input_reset();
    SDL_PumpEvents();
    // Counts the keyboard queries and is also the next id expected: the codes must be asked as 0,
    // 1, 2 and so on, without gap or repeat.
    int keyboard = 0;
    for (const input_query &q : fake_input_queries()) {
        EXPECT_EQ(q.port, 0u);
        EXPECT_EQ(q.index, 0u);
        if (q.device == RETRO_DEVICE_KEYBOARD) {
            EXPECT_EQ(q.id, (unsigned)keyboard++);
        }
    }
    // RETROK_EURO, the last code in the table above, is 321; counting from 0 makes 322 queries.
    EXPECT_EQ(keyboard, 322);
}

TEST_F(EventTest, KeyStateFollowsTheFrontend)
{
    fake_input_reset();
    fake_input_set(0, K, 0, RETROK_LSHIFT, 1);
    fake_input_set(0, K, 0, 'x', 1);
    pump_events();
    // This array is indexed by SDL key symbols, while the inputs were set by libretro codes.
    // Reading SDLK_LSHIFT after setting RETROK_LSHIFT checks that both numberings agree.
    const Uint8 *keys = SDL_GetKeyState(nullptr);
    EXPECT_TRUE(keys['x']);
    EXPECT_TRUE(keys[SDLK_LSHIFT]);
    EXPECT_TRUE(SDL_GetModState() & KMOD_LSHIFT);
}

} // namespace
