// The frontend's longest wait for one retro_run (the load included) while a
// game works without FRAME, through a core and the headless frontend on the
// real clock; then the frames the work took and its whole time. Each kind of
// work calls a long script function with the largest arguments it takes
// (files of 1 GiB, graphs of 1 GiB, strings of 512 MiB), or draws one heavy
// frame, beside the budget of 100 ms; given two cores (before and after a
// change) it prints both and their ratio.
//
//     handback_bench [core.so [other_core.so]]   (default: the core of this build)
//     handback_bench -k WORD ...                   only the kinds whose name has WORD
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "bench/handback/handback_games.h"
#include "tests/support/tracker_files.h"
#include "tools/qasm/dcb_builder.h"

namespace
{

using namespace handback;

constexpr double BUDGET_MS = 100;

struct work_case {
    const char *what;
    std::string head;                // imports and declarations
    std::string body;                // the work; MAIN ends after it
    void (*files)(const fs::path &); // the game's files, made beforehand
    std::vector<qrun_option_change> options = {};
};

// LOAD_WAV of big.wav.
const std::string load_wav_head = ".include \"prelude_sound.qasm\"\n";
const std::string load_wav_body = "    GLOBAL sound_freq\n    PUSH 44100\n    LETNP\n    PUSH \"big.wav\"\n"
                                  "    SYSCALL LOAD_WAV \"S\"\n    POP\n";

// LOAD_SONG of big.ogg.
const std::string load_song_body = "    PUSH \"big.ogg\"\n    SYSCALL LOAD_SONG \"S\"\n    POP\n";

// LOAD_SONG of big.xm while the tracker song playing.xm plays.
const std::string tracker_load_body = "    PUSH \"playing.xm\"\n    SYSCALL LOAD_SONG \"S\"\n    PUSH -1\n"
                                      "    SYSCALL PLAY_SONG\n    POP\n    PUSH \"big.xm\"\n"
                                      "    SYSCALL LOAD_SONG \"S\"\n    POP\n";
template <size_t sample_bytes> void tracker_files(const fs::path &dir)
{
    const std::string playing = sndt::xm_module(12, 11), big = sndt::xm_module(8, 0, sample_bytes);
    std::ofstream(dir / "playing.xm", std::ios::binary).write(playing.data(), (std::streamsize)playing.size());
    std::ofstream(dir / "big.xm", std::ios::binary).write(big.data(), (std::streamsize)big.size());
}

const std::string files_head = ".include \"prelude_files.qasm\"\n";
const std::string text_head = ".include \"prelude_text.qasm\"\n";
const std::string map_head = ".import \"mod_map\"\n.import \"mod_draw\"\n"
                             ".sysfunc MAP_NEW 1 \"III\"\n.sysfunc MAP_PUT 1 \"IIIII\"\n"
                             ".sysfunc MAP_PUT_PIXEL 1 \"IIIII\"\n.sysfunc MAP_LOAD 1 \"S\"\n"
                             ".sysfunc PCX_LOAD 1 \"S\"\n.sysfunc FNT_LOAD 1 \"S\"\n.sysfunc BDF_LOAD 1 \"S\"\n";
const std::string crypt_head = ".import \"mod_crypt\"\n.import \"mod_mem\"\n.sysfunc MEM_ALLOC 19 \"I\"\n"
                               ".sysfunc CRYPT_ENCRYPT 1 \"IPPPI\"\n"
                               // Three keys of odd parity.
                               ".global INT key[6] = 0x67452301, 0xEFCDAB89, 0x89674523, 0x01EFCDAB, "
                               "0xAB896745, 0x2301EFCD\n";
const std::string string_head = ".import \"mod_string\"\n.sysfunc STRREV 16 \"S\"\n"
                                ".sysfunc STRCASECMP 1 \"SS\"\n.sysfunc TRIM 16 \"S\"\n";

// A 320 x 240 mode at an unpaced rate, for the frames drawn.
const std::string screen = "    PUSH 320\n    PUSH 240\n    SYSPROC SET_MODE \"II\"\n"
                           "    PUSH 0\n    PUSH 0\n    SYSPROC SET_FPS\n";

// CRYPT_ENCRYPT(method, key, p, p, blocks) over 256 MiB.
std::string crypt_body(int method)
{
    return block(GIB / 4) + "    PUSH " + std::to_string(method) +
           "\n    GLOBAL key\n    GET_GLOBAL p\n    GET_GLOBAL p\n    PUSH " + std::to_string(GIB / 32) +
           "\n    SYSCALL CRYPT_ENCRYPT\n    POP\n";
}

// A function of the font and the string s (512 MiB unless told).
std::string text_body(const std::string &call, int doublings = 28)
{
    return doubled(doublings) + "    PUSH 0\n    STRING GET_GLOBAL s\n" + call + "    POP\n";
}

// A map function of one file name.
std::string load_body(const char *call, const char *name)
{
    return std::string("    PUSH \"") + name + "\"\n    SYSCALL " + call + "\n    POP\n";
}

// n NOPs: straight code.
std::string nops(int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += "    NOP\n";
    return s;
}

const work_case cases[] = {
    {"tight loop, 10^8 turns", "", count_loop("spin", 100000000, ""), nullptr},
    {"MEM_SET of 64 MiB, 40 times",
     ".import \"mod_mem\"\n.sysfunc MEM_ALLOC 19 \"I\"\n.sysfunc MEM_SET 1 \"PBI\"\n",
     block(0x4000000) +
         count_loop("fill", 40, "    GET_GLOBAL p\n    GET_GLOBAL i\n    PUSH 0x4000000\n    SYSPROC MEM_SET\n"),
     nullptr},
    {"failing PATH_FIND on 256x256, 100 times",
     ".import \"mod_map\"\n.import \"mod_path\"\n.sysfunc MAP_NEW 1 \"III\"\n.sysfunc PATH_FIND 1 \"IIIIIII\"\n",
     "    GLOBAL p\n    PUSH 256\n    PUSH 256\n    PUSH 8\n    SYSCALL MAP_NEW\n    LETNP\n" +
         count_loop("find", 100,
                    "    PUSH 0\n    GET_GLOBAL p\n    PUSH 1\n    PUSH 1\n    PUSH -5\n    PUSH -5\n    PUSH 0\n"
                    "    SYSPROC PATH_FIND\n"),
     nullptr},
    {"CRYPT_ENCRYPT DES, 256 MiB", crypt_head, crypt_body(1), nullptr},
    {"CRYPT_ENCRYPT 3DES, 256 MiB", crypt_head, crypt_body(2), nullptr},
    {"FREAD of 1 GiB", files_head,
     block(GIB) + "    GLOBAL k\n    PUSH \"big.bin\"\n    PUSH O_READ\n    SYSCALL FOPEN\n    LETNP\n"
                  "    GET_GLOBAL p\n    PUSH " + std::to_string(GIB) +
         "\n    GET_GLOBAL k\n    SYSCALL FREAD\n    POP\n    GET_GLOBAL k\n    SYSCALL FCLOSE\n    POP\n",
     big_file},
    {"FWRITE of 1 GiB", files_head,
     block(GIB) + "    GLOBAL k\n    PUSH \"out.bin\"\n    PUSH O_WRITE\n    SYSCALL FOPEN\n    LETNP\n"
                  "    GET_GLOBAL p\n    PUSH " + std::to_string(GIB) +
         "\n    GET_GLOBAL k\n    SYSCALL FWRITE\n    POP\n    GET_GLOBAL k\n    SYSCALL FCLOSE\n    POP\n",
     nullptr},
    {"FPUTS of 512 MiB", files_head,
     doubled(28) + "    GLOBAL k\n    PUSH \"out.txt\"\n    PUSH O_WRITE\n    SYSCALL FOPEN\n    LETNP\n"
                   "    GET_GLOBAL k\n    STRING GET_GLOBAL s\n    SYSCALL FPUTS\n    POP\n"
                   "    GET_GLOBAL k\n    SYSCALL FCLOSE\n    POP\n",
     nullptr},
    {"FGETS of a 256 MiB line", files_head,
     "    GLOBAL k\n    PUSH \"line.txt\"\n    PUSH O_READ\n    SYSCALL FOPEN\n    LETNP\n"
     "    GLOBAL s\n    GET_GLOBAL k\n    SYSCALL FGETS\n    STRING LETNP\n",
     line_file},
    {"TEXT_WIDTH of 512 MiB", text_head, text_body("    SYSCALL TEXT_WIDTH\n"), nullptr},
    {"TEXT_HEIGHT of 512 MiB", text_head, text_body("    SYSCALL TEXT_HEIGHT\n"), nullptr},
    {"WRITE_IN_MAP of 512 MiB", text_head, text_body("    PUSH 0\n    SYSCALL WRITE_IN_MAP\n"), nullptr},
    // 2^23 glyphs of 8 x 8: a graph of 1 GiB at 32 bits.
    {"WRITE_IN_MAP of a 1 GiB graph", text_head,
     "    PUSH 320\n    PUSH 240\n    PUSH 32\n    SYSPROC SET_MODE \"III\"\n" +
         text_body("    PUSH 0\n    SYSCALL WRITE_IN_MAP\n", 22),
     nullptr},
    {"STRREV of 512 MiB", string_head, doubled(28) + "    STRING GET_GLOBAL s\n    SYSCALL STRREV\n    STRING POP\n",
     nullptr},
    {"STRCASECMP of 2 x 512 MiB", string_head,
     doubled(28) + "    STRING GET_GLOBAL s\n    STRING GET_GLOBAL s\n    SYSCALL STRCASECMP\n    POP\n", nullptr},
    {"MAP_LOAD of 32768^2", map_head, load_body("MAP_LOAD", "big.map"), map_file},
    {"PCX_LOAD of 32768^2", map_head, load_body("PCX_LOAD", "big.pcx"), pcx_file},
    // One pixel in the last row: the analysis at the first blit reads all.
    {"MAP_PUT of a drawn 32768^2", map_head,
     "    GLOBAL p\n    PUSH 32768\n    PUSH 32768\n    PUSH 8\n    SYSCALL MAP_NEW\n    LETNP\n"
     "    GLOBAL k\n    PUSH 64\n    PUSH 64\n    PUSH 8\n    SYSCALL MAP_NEW\n    LETNP\n"
     "    PUSH 0\n    GET_GLOBAL p\n    PUSH 32767\n    PUSH 32767\n    PUSH 1\n    SYSCALL MAP_PUT_PIXEL\n    POP\n"
     "    PUSH 0\n    GET_GLOBAL k\n    GET_GLOBAL p\n    PUSH 0\n    PUSH 0\n    SYSCALL MAP_PUT\n    POP\n",
     nullptr},
    {"FNT_LOAD of 256 x 2048^2", map_head, load_body("FNT_LOAD", "big.fnt"), fnt_file},
    {"BDF_LOAD of 8 x 4096^2, gzip", map_head, load_body("BDF_LOAD", "big.bdf"), bdf_file},
    // Frames of screen-sized objects; the first box at alpha 128 also makes
    // the alpha tables.
    {"frame of 8192 alpha boxes",
     ".import \"mod_draw\"\n.sysfunc DRAWING_Z 1 \"I\"\n.sysfunc DRAWING_ALPHA 1 \"I\"\n"
     ".sysfunc DRAWING_COLOR 1 \"I\"\n.sysfunc DRAW_BOX 1 \"IIII\"\n",
     screen + "    PUSH 0\n    SYSPROC DRAWING_Z\n    PUSH 128\n    SYSPROC DRAWING_ALPHA\n"
              "    PUSH 2016\n    SYSPROC DRAWING_COLOR\n" +
         count_loop("box", 8192, "    PUSH 0\n    PUSH 0\n    PUSH 319\n    PUSH 239\n    SYSPROC DRAW_BOX\n") +
         "    PUSH 100\n    FRAME\n",
     nullptr},
    {"frame of 20000 sprites, alpha 128",
     ".import \"mod_map\"\n.sysfunc MAP_NEW 1 \"III\"\n.sysfunc MAP_CLEAR 1 \"III\"\n"
     ".proc SHOW\n    LOCAL graph\n    GET_GLOBAL p\n    LETNP\n    LOCAL x\n    PUSH 160\n    LETNP\n"
     "    LOCAL y\n    PUSH 120\n    LETNP\n    LOCAL alpha\n    PUSH 128\n    LETNP\n"
     "    PUSH 100\n    FRAME\n    END\n.end\n",
     screen + "    GLOBAL p\n    PUSH 320\n    PUSH 240\n    PUSH 16\n    SYSCALL MAP_NEW\n    LETNP\n"
              "    PUSH 0\n    GET_GLOBAL p\n    PUSH 63488\n    SYSPROC MAP_CLEAR\n" +
         count_loop("show", 20000, "    PROCESS SHOW\n"),
     nullptr},
    // Processes made in one run, each up to its first frame, no FRAME of MAIN.
    {"20000 processes in one run", ".proc WAIT\n    PUSH 100\n    FRAME\n    END\n.end\n",
     count_loop("make", 20000, "    PROCESS WAIT\n"), nullptr},
    // Straight code between counted points: a loop of CALLs of a procedure
    // of 256K words, a recursion whose levels each run 256K words first, and
    // a loop whose body is 256K words.
    {"CALL loop, 2000 x 256K straight words", ".proc STRAIGHT\n" + nops(1 << 18) + "    PUSH 0\n    RETURN\n.end\n",
     count_loop("call", 2000, "    CALL STRAIGHT\n    POP\n"), nullptr},
    {"CALL recursion, 1000 x 256K straight words",
     ".proc DOWN\n    .param INT n\n" + nops(1 << 18) +
         "    GET_PRIVATE n\n    JFALSE bottom\n    GET_PRIVATE n\n    PUSH 1\n    SUB\n    CALL DOWN\n"
         "    RETURN\nbottom:\n    PUSH 0\n    RETURN\n.end\n",
     "    PUSH 1000\n    CALL DOWN\n    POP\n", nullptr},
    {"loop, 2000 x 256K straight words", "", count_loop("body", 2000, nops(1 << 18)), nullptr},
    // The first drawing at alpha 128 makes the alpha tables (the 8-bit ones
    // too, on this 16-bit screen).
    {"first alpha 128 box, fresh core",
     ".import \"mod_draw\"\n.sysfunc DRAWING_ALPHA 1 \"I\"\n.sysfunc DRAW_BOX 1 \"IIII\"\n",
     screen + "    PUSH 128\n    SYSPROC DRAWING_ALPHA\n"
              "    PUSH 0\n    PUSH 0\n    PUSH 319\n    PUSH 239\n    SYSPROC DRAW_BOX\n    PUSH 100\n    FRAME\n",
     nullptr},
    // 256 glyphs of 1024 x 1024 out of an empty 8-bit graph of 256 MiB.
    {"FNT_NEW from a 16384^2 graph", map_head + ".sysfunc FNT_NEW 1 \"IIIIIIII\"\n",
     "    GLOBAL p\n    PUSH 16384\n    PUSH 16384\n    PUSH 8\n    SYSCALL MAP_NEW\n    LETNP\n"
     "    PUSH 0\n    GET_GLOBAL p\n    PUSH 1\n    PUSH 1024\n    PUSH 1024\n    PUSH 0\n    PUSH 255\n"
     "    PUSH 0\n    SYSCALL FNT_NEW\n    POP\n",
     nullptr},
    {"LOAD_WAV of 3.9 MiB, 62 MiB converted", load_wav_head, load_wav_body, wav_file<(62u << 20) / 16>},
    {"LOAD_WAV of 31 MiB, 496 MiB converted", load_wav_head, load_wav_body, wav_file<31u << 20>},
    {"LOAD_SONG of 256 MiB of Ogg pages", load_wav_head, load_song_body, ogg_pages_file<GIB / 4>},
    {"LOAD_SONG of 1 GiB of Ogg pages", load_wav_head, load_song_body, ogg_pages_file<GIB>},
    {"LOAD_SONG of Vorbis, 16 MiB of pages", load_wav_head, load_song_body, vorbis_pages_file<16u << 20>},
    {"LOAD_SONG of a 32 MiB XM, a tracker song playing", load_wav_head, tracker_load_body,
     tracker_files<size_t(32) << 20>},
    {"LOAD_SONG of a 256 MiB XM, a tracker song playing", load_wav_head, tracker_load_body,
     tracker_files<size_t(256) << 20>},
    // An INT saved beside 100000 files, without the name cache (whose scan
    // at the load would read them all).
    {"SAVE into a folder of 100 000 entries, 10 saves",
     files_head + ".sysfunc SAVE 1 \"SV++\"\n.global INT vdesc[11] = 1\n",
     count_loop("save", 10,
                "    PUSH \"game.sav\"\n    GLOBAL i\n    GLOBAL vdesc\n    PUSH 1\n    SYSCALL SAVE\n    POP\n"),
     many_files, {{"quenlo_case_insensitive_file_io", "false"}}},
};

std::string program(const work_case &c)
{
    return ".include \"prelude.qasm\"\n.include \"prelude_render.qasm\"\n.global INT i\n.global INT k\n"
           ".global INT p\n.global STRING s\n" +
           c.head + ".proc MAIN\n" + c.body + "    END\n.end\n";
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> cores, only;
    for (int a = 1; a < argc; a++) {
        if (!strcmp(argv[a], "-k") && a + 1 < argc)
            only.push_back(argv[++a]);
        else
            cores.push_back(argv[a]);
    }
    if (cores.empty()) cores.push_back(QNL_CORE);
    if (cores.size() > 2) cores.resize(2);
    char pattern[] = "/tmp/handback_bench_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;
    printf("%-48s", "work (budget 100 ms)");
    for (size_t n = 0; n < cores.size(); n++)
        printf(" %12s %7s %6s %9s", n ? "B longest" : "longest (ms)", "/budget", "frames", "all (ms)");
    if (cores.size() == 2) printf(" %8s", "B/A");
    printf("\n");
    int failures = 0, copies = 0;
    for (const work_case &c : cases) {
        if (!case_wanted(c.what, only)) continue;
        const std::vector<uint8_t> bytes = game_bytes(program(c), c.what);
        if (bytes.empty()) {
            fs::remove_all(dir);
            return 1;
        }
        const fs::path game_dir = dir / "game";
        printf("%-48s", c.what);
        fflush(stdout);
        std::vector<outcome> got;
        for (const std::string &core : cores) {
            fs::remove_all(game_dir);
            fs::create_directories(game_dir);
            if (c.files) c.files(game_dir);
            // A fresh copy of the core for each game: new globals.
            std::string copy = (dir / ("core" + std::to_string(++copies) + ".so")).string();
            fs::copy_file(core, copy);
            std::string game = (game_dir / "game.dcb").string();
            std::ofstream(game, std::ios::binary).write((const char *)bytes.data(), (std::streamsize)bytes.size());
            run_options run;
            run.options = c.options;
            outcome o = run_game(copy, game, run);
            fs::remove(copy);
            if (!o.ended) failures++;
            printf(" %12.1f %7.2f %6d %9.1f%s", o.longest, o.longest / BUDGET_MS, o.frames, o.total,
                   o.ended ? "" : " (did not end)");
            fflush(stdout);
            got.push_back(o);
        }
        if (got.size() == 2) printf(" %8.3f", got[1].longest / got[0].longest);
        printf("\n");
    }
    fs::remove_all(dir);
    return failures ? 1 : 0;
}
