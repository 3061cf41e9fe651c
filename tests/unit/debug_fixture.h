// The debug console's tests: a program with debug information and a source
// file beside it, linked with mod_debug and a test module whose handler hook
// stands in for the frame (it runs the console's once-a-frame update) and
// runs the test's actions while a process is held.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/input/input.h"
#include "engine/render/render.h"
#include "engine/video/video.h"
#include "modules/debug/console_internal.h"
#include "tests/unit/vm_fixture.h"

extern const DL_MODULE mod_debug_module;

namespace dbgt
{

using ints = std::vector<int32_t>;
using lines_t = std::vector<std::string>;

// "¬" (as written in the tests) becomes the console's escape byte 0xAC.
inline std::string esc(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if ((unsigned char)s[i] == 0xC2 && i + 1 < s.size() && (unsigned char)s[i + 1] == 0xAC) {
            out += '\xAC';
            i++;
        } else {
            out += s[i];
        }
    }
    return out;
}
inline lines_t esc(const lines_t &v)
{
    lines_t out;
    for (const std::string &s : v)
        out.push_back(esc(s));
    return out;
}

inline std::function<void(int)> on_round; // the test's actions, by round
inline int rounds = 0;
inline int round_limit = 200;

inline void frame_hook(void)
{
    rounds++;
    REGION box;
    int z = 0, ready = 0;
    qnl_dbg::console_info(nullptr, &box, &z, &ready);
    if (on_round) on_round(rounds);
    if (rounds >= round_limit) must_exit = 1;
}

inline int32_t test_log(INSTANCE *, int32_t *p)
{
    vmt::logged.push_back(p[0]);
    return 0;
}

inline FUNCTION_EXPORT exports[] = {{"LOG", "I", 0, test_log}, {nullptr, nullptr, 0, nullptr}};
inline HANDLER_HOOK hooks[] = {{100, frame_hook}, {0, nullptr}};
inline DL_MODULE modules[] = {
    mod_say_module,
    mod_debug_module,
    {.name = "mod_dbgtest", .functions_exports = exports, .handler_hooks = hooks},
    {.name = nullptr},
};

inline const char *const prelude = R"(
.include "prelude.qasm"
.import "mod_say"
.import "mod_debug"
.import "mod_dbgtest"
.sysfunc LOG 0 "I"
.sysfunc TRACE 1 "I"
.global INT shift_status
)";

// Lines printed since the mark.
struct ring_reader {
    int mark = 0;
    void skip() { mark = qnl_dbg::console_tail; }
    lines_t take()
    {
        lines_t out;
        for (int i = mark; i != qnl_dbg::console_tail; i = (i + 1) % qnl_dbg::CONSOLE_MAX_LINES)
            out.push_back(qnl_dbg::console[i] ? qnl_dbg::console[i] : "");
        mark = qnl_dbg::console_tail;
        return out;
    }
};

inline SDL_keysym key(int32_t sym, int32_t mod = 0, uint16_t unicode = 0)
{
    SDL_keysym k{};
    k.sym = (SDLKey)sym;
    k.mod = (SDLMod)mod;
    k.unicode = unicode;
    return k;
}
// The console's key handler on one key press: whether it consumed it.
inline bool press(int32_t sym, int32_t mod = 0, uint16_t unicode = 0)
{
    SDL_keysym k = key(sym, mod, unicode);
    return qnl_dbg::console_keyboard_handler_cb(&k) != 0;
}
// Types a line as an event source with character codes would, then enter.
inline void type_line(const std::string &s)
{
    for (unsigned char c : s)
        press(c, 0, c);
    press(13, 0, 13);
}

struct Console : vmt::Vm {
    ring_reader ring;

    void SetUp() override
    {
        vmt::Vm::SetUp();
        dl_module_table = modules;
        on_round = nullptr;
        rounds = 0;
        round_limit = 200;
        scr_width = 320;
        scr_height = 200;
    }
    void TearDown() override
    {
        sysproc_finalize();
        hotkey_clear();
        gr_destroy_all_objects();
        scr_width = scr_height = 0;
        on_round = nullptr;
        vmt::Vm::TearDown();
    }
    static dcbb_program assemble_dbg(const std::string &text, bool with_source = true)
    {
        dcbb_program p;
        std::string err;
        std::string src = std::string(prelude) + (with_source ? ".source \"game.prg\"\n" : "") + text;
        EXPECT_TRUE(dcbb_assemble(p, src, "test.qasm", &err)) << err;
        return p;
    }
    // Loads the program with game.prg holding the source lines.
    bool load_dbg(const std::string &text, const std::string &source, bool with_source = true)
    {
        EXPECT_TRUE(dir.write("game.prg", source));
        bool ok = load(assemble_dbg(text, with_source));
        ring.skip();
        return ok;
    }
    lines_t run_cmd(const std::string &line)
    {
        ring.skip();
        qnl_dbg::console_do(line.c_str());
        return ring.take();
    }
};

} // namespace dbgt
