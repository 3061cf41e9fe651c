// Fatal runtime errors in the real core: the game ends, the frontend's
// process does not. The error is logged once at error level, a running game
// asks the frontend to shut down and an error while loading fails the load;
// unloading and closing the core then return normally, and frames the
// frontend still runs after a shutdown request (also at a game's end) do
// nothing.
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/core_run.h"

namespace
{

// Every test program starts with this text. The two builders below put it first, then the imports,
// then the procedures, so whatever is passed as imports lands outside any procedure.
const char head[] = R"(.include "prelude.qasm"
.include "prelude_render.qasm"
.global INT g
)";

// MAIN shows frames for ever after starting CHILD, which runs `body` after
// two frames.
std::string game(const std::string &body, const std::string &imports = "")
{
    // CHILD's two FRAMEs keep `body` out of loading and out of the first frame: the tests expect
    // one good frame, then the effect of `body` in the second. The END after it ends CHILD if
    // `body` falls through, while MAIN loops on, so a shutdown can only come from `body`.
    return head + imports + ".proc CHILD\n    PUSH 100\n    FRAME\n    PUSH 100\n    FRAME\n" + body +
           "    END\n.end\n.proc MAIN\n    PUSH 60\n    PUSH 0\n    SYSPROC SET_FPS\n    PROCESS CHILD\n"
           "forever:\n    PUSH 100\n    FRAME\n    JUMP forever\n.end\n";
}

// MAIN runs `body` before its first frame.
std::string starting_game(const std::string &body, const std::string &imports = "")
{
    // A `body` that raises no error falls through into the endless loop. With an empty `body`,
    // only the imports can make the load fail.
    return head + imports + ".proc MAIN\n" + body +
           "forever:\n    PUSH 100\n    FRAME\n    JUMP forever\n.end\n";
}

// Looked for at debug level as the sign that the core has released its memory. The tests use both
// its absence before the unload and its presence after.
const char cleaned_up[] = "qnl_malloc_cleanup complete";

// `what` only labels a failing case, and `code` becomes CHILD's body in game().
struct fatal_case {
    const char *what;
    const char *code;
    const char *message; // the cause; "%d" stands for a decimal number
};

// A -1 used as a pointer shows as its 32-bit pattern, 0xFFFFFFFF. The overflow case alone needs
// "%d", as the depth reached is not fixed here.
const fatal_case fatal_cases[] = {
    {"division by zero", "    PUSH 1\n    PUSH 0\n    DIV\n", "Division by zero"},
    {"invalid pointer", "    PUSH 0\n    PTR\n", "Invalid pointer 0x00000000"},
    {"unknown procedure", "    CALL 99\n", "Unknown process"},
    {"unknown system function", "    SYSCALL 999\n", "Unknown system function"},
    {"stack underflow", "    POP\n", "Critical Stack Problem StackPTR=StackBase-1"},
    {"stack overflow", "loop:\n    PUSH 1\n    JUMP loop\n", "Stack overflow StackPTR=StackBase+%d"},
    {"write through a bad pointer", "    PUSH -1\n    PUSH 7\n    LET\n", "Invalid pointer 0xFFFFFFFF"},
};

// Whether text is the pattern with each "%d" replaced by decimal digits.
bool matches(const std::string &text, const std::string &pattern)
{
    // `t` walks the text while `p` walks the pattern. For "Base+%d" against "Base+1024", the first
    // five characters pair off one by one, then the digit run takes "1024" whole and both end
    // together.
    size_t t = 0;
    for (size_t p = 0; p < pattern.size(); p++) {
        // At the last character compare() sees just one character, so a lone trailing "%" is taken
        // literally and nothing is read past the end.
        if (pattern.compare(p, 2, "%d") == 0) {
            size_t digits = t;
            // The run is greedy: a pattern with a digit straight after "%d" could never match. The
            // cast matters because isdigit() is undefined for negative char values.
            while (digits < text.size() && isdigit((unsigned char)text[digits]))
                digits++;
            if (digits == t) return false;
            t = digits;
            // Steps over the "d"; the loop's own increment then leaves the pair behind.
            p++;
        } else if (t < text.size() && text[t] == pattern[p]) {
            t++;
        } else {
            return false;
        }
    }
    // Left-over text is a mismatch, so a pattern has to cover the whole line, newline included.
    return t == text.size();
}

// Whether text holds a hexadecimal number too wide for a script value, as
// host addresses print (0x7f12...).
bool shows_host_address(const std::string &text)
{
    for (size_t i = text.find("0x"); i != std::string::npos; i = text.find("0x", i + 2)) {
        size_t digits = i + 2;
        while (digits < text.size() && isxdigit((unsigned char)text[digits]))
            digits++;
        // Eight digits hold 32 bits, so 0xFFFFFFFF passes, while 0x7f1234567890 with its twelve
        // digits is reported. Leading zeros count as digits too.
        if (digits - i - 2 > 8) return true;
    }
    return false;
}

int matching_lines(const qrun_report &r, int level, const std::string &pattern)
{
    int n = 0;
    for (const qrun_log_line &l : r.log)
        if (l.level == level && matches(l.text, pattern)) n++;
    return n;
}

TEST(CoreFatal, ErrorInARunningGameEndsTheGameNotTheFrontend)
{
    for (const fatal_case &c : fatal_cases) {
        SCOPED_TRACE(c.what);
        // A new run for each case, so no counts or log lines carry over from the case before.
        qnl_core_run run(QNL_CORE);
        ASSERT_EQ(run.start(qnl_assemble(game(c.code))), QRUN_OK);
        // A reference, not a copy: the checks after finish() read the same report, by then with
        // the unload's log lines in it.
        const qrun_report &r = run.report();
        EXPECT_EQ(run.frames(1), QRUN_OK);
        EXPECT_EQ(run.frames(1), QRUN_SHUTDOWN);
        // The message may still hold "%d", which is why the line is compared through matches() and
        // not for equality.
        std::string line = std::string("ERROR: Runtime error in CHILD(65537) - ") + c.message + "\n";
        EXPECT_EQ(matching_lines(r, RETRO_LOG_ERROR, line), 1);
        EXPECT_EQ(r.env_calls.at(RETRO_ENVIRONMENT_SHUTDOWN), 1);
        EXPECT_EQ(r.video_calls, 1) << "no picture after the error";
        EXPECT_FALSE(qnl_logged(r, RETRO_LOG_DEBUG, cleaned_up)) << "the clean-up waits for the unload";
        EXPECT_EQ(run.finish(), QRUN_SHUTDOWN);
        // Repeated after finish() to show that unloading neither asks for a second shutdown nor,
        // below, logs the error again.
        EXPECT_EQ(r.env_calls.at(RETRO_ENVIRONMENT_SHUTDOWN), 1);
        EXPECT_TRUE(qnl_logged(r, RETRO_LOG_DEBUG, cleaned_up));
        EXPECT_EQ(matching_lines(r, RETRO_LOG_ERROR, line), 1);
        for (const qrun_log_line &l : r.log)
            EXPECT_FALSE(shows_host_address(l.text)) << l.text;
    }
}

TEST(CoreFatal, EndlesslyNestedCallsEndTheGameBeforeTheStackOverflows)
{
    qnl_core_run run(QNL_CORE);
    // Passed in the imports' place, so REC is defined ahead of CHILD, whose body calls it. Its END
    // is never reached, as each call nests another.
    std::string rec = ".proc REC\n    CALL REC\n    END\n.end\n";
    ASSERT_EQ(run.start(qnl_assemble(game("    CALL REC\n", rec))), QRUN_OK);
    const qrun_report &r = run.report();
    EXPECT_EQ(run.frames(1), QRUN_OK);
    EXPECT_EQ(run.frames(1), QRUN_SHUTDOWN);
    int lines = 0;
    // The number in brackets is left open: rfind() at position 0 tests the start of the line, and
    // find() tests what follows the number.
    for (const qrun_log_line &l : r.log)
        lines += l.level == RETRO_LOG_ERROR && l.text.rfind("ERROR: Runtime error in REC(", 0) == 0 &&
                 l.text.find(") - Calls nested too deep\n") != std::string::npos;
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(run.finish(), QRUN_SHUTDOWN);
    EXPECT_TRUE(qnl_logged(r, RETRO_LOG_DEBUG, cleaned_up));
}

TEST(CoreFatal, ErrorWhileLoadingFailsTheLoad)
{
    struct {
        const char *what;
        std::string program;
        const char *line;
    } cases[] = {
        {"import missing from the module table", starting_game("", ".import \"mod_nowhere\"\n"),
         "Could not load library."},
        {"error before the first frame", starting_game("    PUSH 1\n    PUSH 0\n    MOD\n"),
         "ERROR: Runtime error in MAIN(65536) - Division by zero\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        qnl_core_run run(QNL_CORE);
        EXPECT_EQ(run.start(qnl_assemble(c.program)), QRUN_NO_CONTENT);
        const qrun_report &r = run.report();
        EXPECT_EQ(qnl_log_count(r, RETRO_LOG_ERROR, c.line), 1);
        EXPECT_TRUE(qnl_logged(r, RETRO_LOG_ERROR, "stopped on a runtime error while starting"));
        // count() and not at(), since at() throws for a command that was never called.
        EXPECT_EQ(r.env_calls.count(RETRO_ENVIRONMENT_SHUTDOWN), 0u);
        EXPECT_EQ(r.video_calls, 0);
        EXPECT_TRUE(qnl_logged(r, RETRO_LOG_DEBUG, cleaned_up));
    }
}

TEST(CoreFatal, AnotherGameRunsInTheSameProcessAfterAnError)
{
    qnl_core_run run(QNL_CORE);
    ASSERT_EQ(run.start(qnl_assemble(game("    PUSH 0\n    PTR\n"))), QRUN_OK);
    // The shutdown comes in the second of the three frames asked for.
    EXPECT_EQ(run.frames(3), QRUN_SHUTDOWN);
    EXPECT_EQ(run.finish(), QRUN_SHUTDOWN);
    ASSERT_EQ(run.start(qnl_assemble(game("loop:\n    PUSH 100\n    FRAME\n    JUMP loop\n"))), QRUN_OK);
    EXPECT_EQ(run.frames(5), QRUN_OK);
    // The first game had already shown a picture, so exactly five means that the report begins
    // afresh with the second start().
    EXPECT_EQ(run.report().video_calls, 5);
    EXPECT_EQ(run.report().width, 320u);
    EXPECT_EQ(run.finish(), QRUN_OK);
    EXPECT_FALSE(qnl_logged(run.report(), RETRO_LOG_ERROR, "ERROR"));
}

// A frontend that goes on calling retro_run after the core asked to shut
// down, as some do for a few frames.
std::vector<qrun_log_line> direct_log;
// Globals, because libretro callbacks carry no user pointer. The test resets them for each case.
int direct_pictures = 0;
int direct_shutdowns = 0;

void direct_log_line(enum retro_log_level level, const char *fmt, ...)
{
    // Longer lines are cut to fit by vsnprintf(). The log keeps its own copy of the text, so it
    // does not depend on the core's memory.
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    direct_log.push_back({level, text});
}

// Counts error lines whatever their text, so a second, different error would also break the
// expected count.
int direct_errors(void)
{
    int n = 0;
    for (const qrun_log_line &l : direct_log)
        n += l.level == RETRO_LOG_ERROR;
    return n;
}

// A clock a microsecond on at every look: however slow the machine (an
// emulator), no run goes past the engine's time budget and hands back.
retro_time_t direct_clock_us = 0;
retro_time_t direct_clock(void)
{
    return ++direct_clock_us;
}

bool direct_environment(unsigned cmd, void *data)
{
    // Commands not listed get false, libretro's answer for "not supported".
    switch (cmd) {
    case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
        ((retro_log_callback *)data)->log = direct_log_line;
        return true;
    case RETRO_ENVIRONMENT_GET_PERF_INTERFACE:
        *(retro_perf_callback *)data = {};
        ((retro_perf_callback *)data)->get_time_usec = direct_clock;
        return true;
    case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT:
    case RETRO_ENVIRONMENT_SET_CONTROLLER_INFO: return true;
    // Only counts the request and accepts it; the test goes on calling retro_run regardless.
    case RETRO_ENVIRONMENT_SHUTDOWN: direct_shutdowns++; return true;
    }
    return false;
}

// Counts each call whatever its data, so a repeated picture counts like a new one.
void direct_video(const void *, unsigned, unsigned, size_t)
{
    direct_pictures++;
}
size_t direct_audio(const int16_t *, size_t frames)
{
    // Reports all the audio as taken, so the core has no remainder to send again.
    return frames;
}
void direct_poll(void) {}
int16_t direct_input(unsigned, unsigned, unsigned, unsigned)
{
    return 0;
}

TEST(CoreFatal, FramesAfterTheShutdownRequestDoNothing)
{
    struct {
        const char *what;
        std::string program;
        const char *error; // the one error line, or none
        // In both cases the first run shows one picture. The fatal error adds none in the second,
        // giving 1; the normal end repeats the last one, giving 2.
        int pictures;
    } cases[] = {
        // No picture once the interpreter has died.
        {"fatal error", game("    CALL 99\n"), "ERROR: Runtime error in CHILD(65537) - Unknown process\n", 1},
        // The frame that asks to shut down shows the last picture again.
        {"game end",
         head + std::string(".proc MAIN\n    PUSH 60\n    PUSH 0\n    SYSPROC SET_FPS\n") +
             "    PUSH 100\n    FRAME\n    PUSH 100\n    FRAME\n    END\n.end\n",
         nullptr, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        direct_log.clear();
        direct_pictures = direct_shutdowns = 0;
        qnl_content_dir dir;
        ASSERT_TRUE(dir.write("game.dcb", qnl_assemble(c.program)));
        // The loader treats a copy as a different library, so each case gets a core with fresh
        // static data, even if the original is already loaded.
        std::filesystem::copy_file(QNL_CORE, dir.file("core.so"));
        void *core = dlopen(dir.file("core.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(core, nullptr) << dlerror();
        auto sym = [&](const char *name) {
            void *p = dlsym(core, name);
            EXPECT_NE(p, nullptr) << name;
            return p;
        };
        ((void (*)(retro_environment_t))sym("retro_set_environment"))(direct_environment);
        ((void (*)(retro_video_refresh_t))sym("retro_set_video_refresh"))(direct_video);
        ((void (*)(retro_audio_sample_batch_t))sym("retro_set_audio_sample_batch"))(direct_audio);
        ((void (*)(retro_input_poll_t))sym("retro_set_input_poll"))(direct_poll);
        ((void (*)(retro_input_state_t))sym("retro_set_input_state"))(direct_input);
        auto run = (void (*)(void))sym("retro_run");
        ((void (*)(void))sym("retro_init"))();
        // `info` keeps a pointer into this string, so it has to live through the load.
        std::string path = dir.file("game.dcb");
        retro_game_info info = {path.c_str(), nullptr, 0, nullptr};
        ASSERT_TRUE(((bool (*)(const retro_game_info *))sym("retro_load_game"))(&info));
        // The shutdown request comes in the second run; the remaining four must change none of the
        // counts.
        for (int i = 0; i < 6; i++)
            run();
        EXPECT_EQ(direct_shutdowns, 1);
        EXPECT_EQ(direct_pictures, c.pictures);
        EXPECT_EQ(direct_errors(), c.error ? 1 : 0);
        if (c.error) {
            EXPECT_TRUE(std::any_of(direct_log.begin(), direct_log.end(), [&](const qrun_log_line &l) {
                return l.level == RETRO_LOG_ERROR && l.text == c.error;
            }));
        }
        ((void (*)(void))sym("retro_unload_game"))();
        // One more run with no game loaded, between unload and deinit, must also leave the counts
        // as they were.
        run();
        ((void (*)(void))sym("retro_deinit"))();
        EXPECT_EQ(direct_shutdowns, 1);
        EXPECT_EQ(direct_pictures, c.pictures);
        EXPECT_EQ(direct_errors(), c.error ? 1 : 0);
        EXPECT_TRUE(std::any_of(direct_log.begin(), direct_log.end(), [](const qrun_log_line &l) {
            return l.level == RETRO_LOG_DEBUG && l.text.find(cleaned_up) != std::string::npos;
        }));
        dlclose(core);
    }
}

} // namespace
