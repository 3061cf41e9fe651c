// Games one after another in one loaded core: what the first game made
// (graphs, a library, a palette, sounds) is gone for the second, whose
// handles find nothing; and a game that writes garbage over its graph's
// pixels and its own variables goes on drawing.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/core_run.h"
#include "tests/support/host_heap.h"
#include "tests/support/sound_files.h"

namespace
{

const char head[] = R"(.include "prelude.qasm"
.include "prelude_render.qasm"
.include "prelude_sound.qasm"
.import "mod_map"
.sysfunc MAP_NEW 1 "III"
.sysfunc MAP_CLEAR 1 "III"
.sysfunc MAP_EXISTS 1 "II"
.sysfunc MAP_BUFFER 19 "II"
.sysfunc FPG_NEW 1 ""
.sysfunc FPG_EXISTS 1 "I"
.sysfunc FPG_ADD 1 "IIII"
.sysfunc PAL_NEW 1 ""
.sysfunc PAL_GET 1 "IIIP"
.global INT ok = 1
.global INT rgb
.global INT k
.global INT p
.proc MAIN
    PUSH 64
    PUSH 48
    SYSPROC SET_MODE "II"
    PUSH 60
    PUSH 0
    SYSPROC SET_FPS
)";

// The background green when every check held, else red; then frames.
const char tail[] = R"(    PUSH 0
    PUSH 0
    PUSH 0x07E0
    GET_GLOBAL ok
    JTRUE paint
    POP
    PUSH 0xF800
paint:
    SYSPROC MAP_CLEAR
forever:
    PUSH 100
    FRAME
    JUMP forever
.end
)";

// Runs code (which leaves a value on the stack) and clears ok unless the
// value is want.
std::string expect(const std::string &code, int32_t want)
{
    static int n = 0;
    std::string label = "held" + std::to_string(n++);
    return code + "    PUSH " + std::to_string(want) + "\n    EQ\n    JTRUE " + label +
           "\n    GLOBAL ok\n    PUSH 0\n    LETNP\n" + label + ":\n";
}

std::string call(const std::string &fn, const std::vector<std::string> &args, const char *sig = nullptr)
{
    std::string s;
    for (const std::string &a : args)
        s += a[0] == '&' ? "    GLOBAL " + a.substr(1) + "\n" : "    PUSH " + a + "\n";
    return s + "    SYSCALL " + fn + (sig ? std::string(" \"") + sig + "\"" : "") + "\n";
}

// The first game's values: the first system code, library 0, the first
// handles of the palette, effect and song tables.
const int32_t graph = 1000, library = 0, palette = (1 << 20) | 1, effect = (1 << 16) | 1,
              song = (1 << 16) | 2;

std::string first_game()
{
    return head + expect(call("MAP_NEW", {"8", "8", "16"}), graph) + expect(call("FPG_NEW", {}), library) +
           expect(call("FPG_ADD", {"0", "1", "0", std::to_string(graph)}), 1) +
           expect(call("PAL_NEW", {}), palette) + expect(call("LOAD_WAV", {"\"e.wav\""}, "S"), effect) +
           expect(call("LOAD_SONG", {"\"s.wav\""}, "S"), song) +
           expect(call("PAL_GET", {std::to_string(palette), "0", "1", "&rgb"}), 1) + tail;
}

std::string second_game()
{
    return head + expect(call("MAP_EXISTS", {"0", std::to_string(graph)}), 0) +
           expect(call("FPG_EXISTS", {std::to_string(library)}), 0) +
           expect(call("MAP_EXISTS", {std::to_string(library), "1"}), 0) +
           expect(call("PAL_GET", {std::to_string(palette), "0", "1", "&rgb"}), 0) +
           expect(call("PLAY_WAV", {std::to_string(effect), "0"}, "II"), -1) +
           expect(call("PLAY_SONG", {std::to_string(song), "0"}), -1) + tail;
}

const uint32_t green = qnl_rgb16(RETRO_PIXEL_FORMAT_RGB565, 0x07E0);

// Starts the program on the kept core.
bool start_kept(qnl_content_dir &dir, const std::string &program, int keep)
{
    EXPECT_TRUE(dir.write("game.dcb", program));
    return qrun_start(qnl_test_config(QNL_CORE, dir.file("game.dcb"), keep)) == QRUN_OK;
}

// Starts the program on the kept core and runs a few frames: the picture's
// first pixel (and its middle one in *middle).
uint32_t run_kept(qnl_content_dir &dir, const std::string &program, int keep, uint32_t *middle = nullptr)
{
    if (!start_kept(dir, program, keep)) return 0;
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(qrun_frame(), QRUN_OK);
    uint32_t pixel = qnl_pixel(qrun_get_report(), 0, 0);
    if (middle) *middle = qnl_pixel(qrun_get_report(), 32, 24);
    EXPECT_EQ(qrun_finish(), QRUN_OK);
    return pixel;
}

TEST(CoreRecords, AGameAfterAGameFindsNoneOfItsGraphsPalettesOrSounds)
{
    qnl_content_dir dir;
    std::string wav = sndt::wav16(22050, 1, std::vector<int16_t>(2205, 1000));
    ASSERT_TRUE(dir.write("e.wav", wav));
    ASSERT_TRUE(dir.write("s.wav", wav));
    std::string first = qnl_assemble(first_game()), second = qnl_assemble(second_game());
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    for (int keep : {QRUN_KEEP_INITIALISED, QRUN_KEEP_LOADED}) {
        SCOPED_TRACE(keep);
        EXPECT_EQ(run_kept(dir, first, keep), green) << "the first game's own values";
        EXPECT_EQ(run_kept(dir, second, keep), green) << "none of them in the second game";
        EXPECT_EQ(run_kept(dir, first, keep), green) << "the third game starts as the first did";
        qrun_close_core();
    }
}

// SPRITE(graph): shows the graph at (32, 24) and, every frame, writes
// garbage over the graph's pixels and over its own drawing locals (palette,
// blend table, the render library's handles and saved state).
const char garbage_game[] = R"(
.proc SPRITE
    .param INT pg
    .private INT n
    LOCAL graph
    GET_PRIVATE pg
    LETNP
    LOCAL x
    PUSH 32
    LETNP
    LOCAL y
    PUSH 24
    LETNP
loop:
    GLOBAL p
    PUSH 0
    GET_PRIVATE pg
    SYSCALL MAP_BUFFER
    LETNP
    GLOBAL k
    PUSH 0
    LETNP
pixels:
    GET_GLOBAL p
    GET_GLOBAL k
    ADD
    GET_GLOBAL k
    GET_PRIVATE n
    ADD
    PUSH 37
    MUL
    BYTE LETNP
    GLOBAL k
    GET_GLOBAL k
    PUSH 1
    ADD
    LETNP
    GET_GLOBAL k
    PUSH 512
    LT
    JTRUE pixels
    LOCAL palette
    GET_PRIVATE n
    PUSH 7919
    MUL
    LETNP
    LOCAL blendop
    GET_PRIVATE n
    PUSH 104729
    MUL
    LETNP
    GLOBAL k
    PUSH 0
    LETNP
locals:
    LOCAL _render_reserved_
    GET_GLOBAL k
    ADD
    GET_GLOBAL k
    GET_PRIVATE n
    ADD
    PUSH 91
    MUL
    BYTE LETNP
    GLOBAL k
    GET_GLOBAL k
    PUSH 1
    ADD
    LETNP
    GET_GLOBAL k
    PUSH 76
    LT
    JTRUE locals
    PRIVATE n
    GET_PRIVATE n
    PUSH 1
    ADD
    LETNP
    PUSH 100
    FRAME
    JUMP loop
.end
)";

// Every record a game makes lives on the host heap now, so a record left
// behind by each game would make it grow game by game. (Under the
// sanitizers, whose heap this does not measure, the leak check at exit
// finds such records instead.)
TEST(CoreRecords, GamesAfterGamesKeepTheHostHeapFlat)
{
    if (!qnl_heap_exact()) GTEST_SKIP() << "needs the C library's thread cache off (run it through ctest)";
    qnl_content_dir dir;
    std::string wav = sndt::wav16(22050, 1, std::vector<int16_t>(2205, 1000));
    ASSERT_TRUE(dir.write("e.wav", wav));
    ASSERT_TRUE(dir.write("s.wav", wav));
    std::string first = qnl_assemble(first_game());
    size_t settled = 0;
    for (int i = 0; i < 30; i++) {
        ASSERT_EQ(run_kept(dir, first, QRUN_KEEP_INITIALISED), green) << i;
        if (i == 9) settled = qnl_heap_in_use(); // caches and tables grown
    }
    size_t now = qnl_heap_in_use();
    qrun_close_core();
    // A few dozen bytes come and go with the frontend's own buffers.
    EXPECT_LT(now, settled + 512) << "20 games held " << now - settled << " bytes more";
}

TEST(CoreRecords, GarbageOverAGraphsPixelsAndItsOwnLocalsKeepsTheGameRunning)
{
    qnl_content_dir dir;
    std::string program = std::string(head) + "    GLOBAL p\n" + call("MAP_NEW", {"16", "16", "16"}) +
                          "    LETNP\n    GET_GLOBAL p\n    PROCESS SPRITE\n" + tail + garbage_game;
    std::string bytes = qnl_assemble(program);
    ASSERT_FALSE(bytes.empty());
    uint32_t middle = 0;
    EXPECT_EQ(run_kept(dir, bytes, QRUN_KEEP_INITIALISED, &middle), green);
    EXPECT_NE(middle, green) << "the spoilt graph is drawn";
    // The core goes on to the next game as usual.
    ASSERT_TRUE(dir.write("e.wav", sndt::wav16(22050, 1, std::vector<int16_t>(2205, 1000))));
    ASSERT_TRUE(dir.write("s.wav", sndt::wav16(22050, 1, std::vector<int16_t>(2205, 1000))));
    EXPECT_EQ(run_kept(dir, qnl_assemble(first_game()), QRUN_KEEP_INITIALISED), green);
    qrun_close_core();
}

// A game that writes garbage over the first 256 MiB of the script range,
// everything the engine and the allocator hand out included, spoils only
// script data: the frontend lives, its frames come back, and the next game
// in the same core runs as usual. Filled with the word 2, every status
// local still says "running" and the game goes on to paint the screen blue.
TEST(CoreRecords, GarbageOverTheWholeUsedRangeSpoilsOnlyScriptData)
{
#if QNL_SANITIZE
    // The sanitizer build poisons free blocks of the range to catch the
    // engine's own use-after-free; a script's legal write there trips it.
    GTEST_SKIP() << "free blocks are poisoned in sanitizer builds";
#endif
    qnl_content_dir dir;
    std::string wav = sndt::wav16(22050, 1, std::vector<int16_t>(2205, 1000));
    ASSERT_TRUE(dir.write("e.wav", wav));
    ASSERT_TRUE(dir.write("s.wav", wav));
    const uint32_t blue = qnl_rgb16(RETRO_PIXEL_FORMAT_RGB565, 0x001F);
    // SPRITE(graph): shows the graph at (32, 24), frame after frame.
    const char idle_sprite[] = R"(
.proc SPRITE
    .param INT pg
    LOCAL graph
    GET_PRIVATE pg
    LETNP
    LOCAL x
    PUSH 32
    LETNP
    LOCAL y
    PUSH 24
    LETNP
loop:
    PUSH 100
    FRAME
    JUMP loop
.end
)";
    struct fill {
        const char *fn, *sig;
        int value, count;
        bool goes_on;
    } fills[] = {
        {"MEM_SETI", "PII", 2, 0x4000000, true},
        {"MEM_SET", "PBI", 0xA5, 0x10000000, false},
        {"MEM_SET", "PBI", 0x00, 0x10000000, false},
        {"MEM_SET", "PBI", 0xFF, 0x10000000, false},
    };
    for (const fill &f : fills) {
        SCOPED_TRACE(testing::Message() << f.fn << " " << f.value);
        std::string program =
            std::string(".import \"mod_mem\"\n.sysfunc MEM_SET 1 \"PBI\"\n.sysfunc MEM_SETI 1 \"PII\"\n") +
            head + "    GLOBAL p\n" + call("MAP_NEW", {"16", "16", "16"}) +
            "    LETNP\n    GET_GLOBAL p\n    PROCESS SPRITE\n" + call("LOAD_WAV", {"\"e.wav\""}, "S") +
            "    POP\n" + call("LOAD_SONG", {"\"s.wav\""}, "S") + "    POP\n" + call("FPG_NEW", {}) +
            "    POP\n" + call("PAL_NEW", {}) + "    POP\n    PUSH 100\n    FRAME\n" +
            call(f.fn, {"1", std::to_string(f.value), std::to_string(f.count)}, f.sig) + "    JFALSE refused\n" +
            call("MAP_NEW", {"8", "8", "16"}) + "    POP\n" + call("PLAY_WAV", {"65537", "0"}, "II") +
            "    POP\n    PUSH 0\n    PUSH 0\n    PUSH 0x001F\n    SYSCALL MAP_CLEAR\nblue:\n"
            "    PUSH 100\n    FRAME\n    JUMP blue\nrefused:\n" +
            tail + idle_sprite;
        std::string bytes = qnl_assemble(program);
        ASSERT_FALSE(bytes.empty());
        ASSERT_TRUE(start_kept(dir, bytes, QRUN_KEEP_INITIALISED));
        // The game may go on or end with an error; the frontend goes on either way.
        for (int i = 0; i < 5; i++)
            qrun_frame();
        if (f.goes_on) {
            EXPECT_EQ(qnl_pixel(qrun_get_report(), 0, 0), blue);
        }
        qrun_finish();
        EXPECT_EQ(run_kept(dir, qnl_assemble(first_game()), QRUN_KEEP_INITIALISED), green);
    }
    qrun_close_core();
}

} // namespace
