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

#include "tools/qasm/dcb_builder.h"
#include "tools/qrun/qrun.h"

namespace
{

namespace fs = std::filesystem;

constexpr double BUDGET_MS = 100;

struct work_case {
    const char *what;
    std::string head;                // imports and declarations
    std::string body;                // the work; MAIN ends after it
    void (*files)(const fs::path &); // the game's files, made beforehand
};

// A wave of mono 8-bit samples at 11025 Hz.
std::string wav8_11025(uint32_t samples)
{
    std::string s = "RIFF";
    auto le = [&](uint32_t v, int n) {
        for (int i = 0; i < n; i++)
            s += (char)(v >> (8 * i));
    };
    le(36 + samples, 4);
    s += "WAVEfmt ";
    le(16, 4), le(1, 2), le(1, 2), le(11025, 4), le(11025, 4), le(1, 2), le(8, 2);
    s += "data";
    le(samples, 4);
    for (uint32_t i = 0; i < samples; i++)
        s += (char)(128 + (i % 64));
    return s;
}

// big.wav, converted on a mixer at 44100 Hz stereo: 16 bytes a sample.
template <uint32_t samples> void wav_file(const fs::path &dir)
{
    std::string wav = wav8_11025(samples);
    std::ofstream(dir / "big.wav", std::ios::binary).write(wav.data(), (std::streamsize)wav.size());
}

// LOAD_WAV of big.wav.
const std::string load_wav_head = ".include \"prelude_sound.qasm\"\n";
const std::string load_wav_body = "    GLOBAL sound_freq\n    PUSH 44100\n    LETNP\n    PUSH \"big.wav\"\n"
                                  "    SYSCALL LOAD_WAV \"S\"\n    POP\n";

// A counter in global i from 0 to n around body.
std::string count_loop(const std::string &label, int n, const std::string &body)
{
    return "    GLOBAL i\n    PUSH 0\n    LETNP\n" + label + ":\n" + body +
           "    GLOBAL i\n    GET_GLOBAL i\n    PUSH 1\n    ADD\n    LETNP\n    GET_GLOBAL i\n    PUSH " +
           std::to_string(n) + "\n    LT\n    JTRUE " + label + "\n";
}

// Global s: "ab" doubled n times (2^(n+1) bytes), each addition counted.
std::string doubled(int n)
{
    return "    GLOBAL s\n    PUSH \"ab\"\n    STRING LETNP\n" +
           count_loop("double", n,
                      "    GLOBAL s\n    STRING GET_GLOBAL s\n    STRING GET_GLOBAL s\n    STRING ADD\n"
                      "    STRING LETNP\n");
}

// Global p: a new block of n bytes.
std::string block(uint32_t n)
{
    return "    GLOBAL p\n    PUSH " + std::to_string(n) + "\n    SYSCALL MEM_ALLOC\n    LETNP\n";
}

constexpr uint32_t GIB = 1u << 30;
constexpr int SIDE = 32768; // a 1 GiB 8-bit graph

// A file of size bytes: head, then zeros (a sparse file).
void sparse(const fs::path &path, const std::string &head, uint64_t size)
{
    std::ofstream(path, std::ios::binary).write(head.data(), (std::streamsize)head.size());
    fs::resize_file(path, size);
}

std::string le16(int v)
{
    return {(char)(v & 255), (char)(v >> 8 & 255)};
}

std::string le32(uint32_t v)
{
    return le16((int)(v & 0xFFFF)) + le16((int)(v >> 16));
}

void big_file(const fs::path &dir)
{
    sparse(dir / "big.bin", "", GIB);
}

// 8-bit MAP of SIDE x SIDE, all transparent.
void map_file(const fs::path &dir)
{
    std::string head = std::string("map\x1A\x0D\x0A\x00\x00", 8) + le16(SIDE) + le16(SIDE) + le32(0) +
                       std::string(32, '\0');
    sparse(dir / "big.map", head, head.size() + 1344 + 2 + (uint64_t)SIDE * SIDE);
}

// 8-bit PCX of SIDE x SIDE, all 0, in runs of 63.
void pcx_file(const fs::path &dir)
{
    std::string f(128, '\0');
    f[0] = 10, f[1] = 5, f[2] = 1, f[3] = 8;
    f.replace(8, 2, le16(SIDE - 1));
    f.replace(10, 2, le16(SIDE - 1));
    f[65] = 1;
    f.replace(66, 2, le16(SIDE));
    std::string line;
    for (int left = SIDE; left > 0; left -= 63)
        line += {(char)(0xC0 | std::min(left, 63)), '\0'};
    std::ofstream out(dir / "big.pcx", std::ios::binary);
    out.write(f.data(), (std::streamsize)f.size());
    for (int y = 0; y < SIDE; y++)
        out.write(line.data(), (std::streamsize)line.size());
    std::string trailer = "\x0C" + std::string(768, '\0');
    out.write(trailer.data(), (std::streamsize)trailer.size());
}

// 8-bit FNT: 256 glyphs of 2048 x 2048, all over the same pixels.
void fnt_file(const fs::path &dir)
{
    constexpr int G = 2048;
    const uint32_t at = 8 + 1344 + 4 + 256 * 16;
    std::string f = std::string("fnt\x1A\x0D\x0A\x00\x08", 8) + std::string(1344, '\0') + le32(1);
    for (int c = 0; c < 256; c++)
        f += le32(G) + le32(G) + le32(0) + le32(at);
    sparse(dir / "big.fnt", f, at + (uint64_t)G * G);
}

// BDF, gzip-compressed (its lines are read a byte at a time): 8 glyphs of
// 4096 x 4096.
void bdf_file(const fs::path &dir)
{
    gzFile out = gzopen((dir / "big.bdf").c_str(), "wb1");
    gzputs(out, "STARTFONT 2.1\nFONT big\nSIZE 16 75 75\nFONTBOUNDINGBOX 4096 4096 0 0\nCHARS 8\n");
    const std::string row = std::string(1024, 'A') + "\n";
    for (int c = 0; c < 8; c++) {
        std::string head = "STARTCHAR c" + std::to_string(c) + "\nENCODING " + std::to_string(65 + c) +
                           "\nDWIDTH 4096 0\nBBX 4096 4096 0 0\nBITMAP\n";
        gzputs(out, head.c_str());
        for (int y = 0; y < 4096; y++)
            gzwrite(out, row.data(), (unsigned)row.size());
        gzputs(out, "ENDCHAR\n");
    }
    gzputs(out, "ENDFONT\n");
    gzclose(out);
}

// One line of 256 MiB.
void line_file(const fs::path &dir)
{
    std::ofstream out(dir / "line.txt", std::ios::binary);
    const std::string piece(1 << 20, 'a');
    for (int i = 0; i < 256; i++)
        out.write(piece.data(), (std::streamsize)piece.size());
    out << "\n";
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
};

std::string program(const work_case &c)
{
    return ".include \"prelude.qasm\"\n.include \"prelude_render.qasm\"\n.global INT i\n.global INT k\n"
           ".global INT p\n.global STRING s\n" +
           c.head + ".proc MAIN\n" + c.body + "    END\n.end\n";
}

double ms_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

struct outcome {
    double longest = 0, total = 0;
    int frames = 0;
    bool ended = false;
};

outcome run_game(const std::string &core, const std::string &game)
{
    qrun_config config;
    config.core_path = core;
    config.content_path = game;
    config.quiet = true;
    config.audio_callback = false;
    outcome o;
    auto all = std::chrono::steady_clock::now();
    auto t0 = all;
    int status = qrun_start(config);
    o.longest = ms_since(t0);
    while (status == QRUN_OK && o.frames < 100000) {
        t0 = std::chrono::steady_clock::now();
        status = qrun_frame();
        o.longest = std::max(o.longest, ms_since(t0));
        o.frames++;
    }
    o.total = ms_since(all);
    qrun_finish();
    o.ended = status == QRUN_SHUTDOWN;
    return o;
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
    printf("%-36s", "work (budget 100 ms)");
    for (size_t n = 0; n < cores.size(); n++)
        printf(" %12s %7s %6s %9s", n ? "B longest" : "longest (ms)", "/budget", "frames", "all (ms)");
    if (cores.size() == 2) printf(" %8s", "B/A");
    printf("\n");
    int failures = 0, copies = 0;
    for (const work_case &c : cases) {
        if (!only.empty() && std::none_of(only.begin(), only.end(),
                                          [&](const std::string &w) { return strstr(c.what, w.c_str()); }))
            continue;
        dcbb_program p;
        std::string error;
        std::vector<uint8_t> bytes;
        if (dcbb_assemble(p, program(c), "bench.qasm", &error)) bytes = dcbb_build(p, &error);
        if (bytes.empty()) {
            fprintf(stderr, "%s: %s\n", c.what, error.c_str());
            fs::remove_all(dir);
            return 1;
        }
        const fs::path game_dir = dir / "game";
        printf("%-36s", c.what);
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
            outcome o = run_game(copy, game);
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
