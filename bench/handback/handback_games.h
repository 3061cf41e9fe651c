// The pieces of handback games: their files (large, mostly sparse), the
// assembler text of loops, strings and blocks, and a run of one game through
// a core and the headless frontend on the real clock.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "tools/qasm/dcb_builder.h"
#include "tools/qrun/qrun.h"

namespace handback
{

namespace fs = std::filesystem;

// A wave of mono 8-bit samples at 11025 Hz.
inline std::string wav8_11025(uint32_t samples)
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

// big.ogg: head, then size bytes of page headers of the stream serial, none
// of them its first.
inline void ogg_pages(const fs::path &dir, const std::string &head, const std::string &serial, uint32_t size)
{
    std::string page = "OggS" + std::string(23, '\0');
    page.replace(14, 4, serial);
    std::string piece;
    while (piece.size() + page.size() <= (1u << 20))
        piece += page;
    std::ofstream out(dir / "big.ogg", std::ios::binary);
    out.write(head.data(), (std::streamsize)head.size());
    for (uint32_t done = 0; done < size; done += (uint32_t)piece.size())
        out.write(piece.data(), (std::streamsize)std::min<uint32_t>((uint32_t)piece.size(), size - done));
}

// Pages of no stream begun: the check visits every one and finds no codec.
template <uint32_t size> void ogg_pages_file(const fs::path &dir)
{
    ogg_pages(dir, "", std::string(4, '\0'), size);
}

// A Vorbis stream (the system's sound theme, when it is installed), then
// pages of it: the decoder walks them all when it opens the song.
template <uint32_t size> void vorbis_pages_file(const fs::path &dir)
{
    std::ifstream in("/usr/share/sounds/freedesktop/stereo/complete.oga", std::ios::binary);
    const std::string head((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ogg_pages(dir, head, head.size() >= 18 ? head.substr(14, 4) : std::string(4, '\0'), size);
}

// A counter in global i from 0 to n around body.
inline std::string count_loop(const std::string &label, int n, const std::string &body)
{
    return "    GLOBAL i\n    PUSH 0\n    LETNP\n" + label + ":\n" + body +
           "    GLOBAL i\n    GET_GLOBAL i\n    PUSH 1\n    ADD\n    LETNP\n    GET_GLOBAL i\n    PUSH " +
           std::to_string(n) + "\n    LT\n    JTRUE " + label + "\n";
}

// Global s: "ab" doubled n times (2^(n+1) bytes), each addition counted.
inline std::string doubled(int n)
{
    return "    GLOBAL s\n    PUSH \"ab\"\n    STRING LETNP\n" +
           count_loop("double", n,
                      "    GLOBAL s\n    STRING GET_GLOBAL s\n    STRING GET_GLOBAL s\n    STRING ADD\n"
                      "    STRING LETNP\n");
}

// Global p: a new block of n bytes.
inline std::string block(uint32_t n)
{
    return "    GLOBAL p\n    PUSH " + std::to_string(n) + "\n    SYSCALL MEM_ALLOC\n    LETNP\n";
}

constexpr uint32_t GIB = 1u << 30;
constexpr int SIDE = 32768; // a 1 GiB 8-bit graph

// A file of size bytes: head, then zeros (a sparse file).
inline void sparse(const fs::path &path, const std::string &head, uint64_t size)
{
    std::ofstream(path, std::ios::binary).write(head.data(), (std::streamsize)head.size());
    fs::resize_file(path, size);
}

inline std::string le16(int v)
{
    return {(char)(v & 255), (char)(v >> 8 & 255)};
}

inline std::string le32(uint32_t v)
{
    return le16((int)(v & 0xFFFF)) + le16((int)(v >> 16));
}

inline void big_file(const fs::path &dir)
{
    sparse(dir / "big.bin", "", GIB);
}

// 8-bit MAP of w x h, all transparent.
inline void map_file_sized(const fs::path &dir, int w, int h)
{
    std::string head =
        std::string("map\x1A\x0D\x0A\x00\x00", 8) + le16(w) + le16(h) + le32(0) + std::string(32, '\0');
    sparse(dir / "big.map", head, head.size() + 1344 + 2 + (uint64_t)w * h);
}

inline void map_file(const fs::path &dir)
{
    map_file_sized(dir, SIDE, SIDE);
}

// 8-bit PCX of w x h, all 0, in runs of 63.
inline void pcx_file_sized(const fs::path &dir, int w, int h)
{
    std::string f(128, '\0');
    f[0] = 10, f[1] = 5, f[2] = 1, f[3] = 8;
    f.replace(8, 2, le16(w - 1));
    f.replace(10, 2, le16(h - 1));
    f[65] = 1;
    f.replace(66, 2, le16(w));
    std::string line;
    for (int left = w; left > 0; left -= 63)
        line += {(char)(0xC0 | std::min(left, 63)), '\0'};
    std::ofstream out(dir / "big.pcx", std::ios::binary);
    out.write(f.data(), (std::streamsize)f.size());
    for (int y = 0; y < h; y++)
        out.write(line.data(), (std::streamsize)line.size());
    std::string trailer = "\x0C" + std::string(768, '\0');
    out.write(trailer.data(), (std::streamsize)trailer.size());
}

inline void pcx_file(const fs::path &dir)
{
    pcx_file_sized(dir, SIDE, SIDE);
}

// 8-bit FNT: 256 glyphs of side x side, all over the same pixels.
inline void fnt_file_sized(const fs::path &dir, int side)
{
    const uint32_t at = 8 + 1344 + 4 + 256 * 16;
    std::string f = std::string("fnt\x1A\x0D\x0A\x00\x08", 8) + std::string(1344, '\0') + le32(1);
    for (int c = 0; c < 256; c++)
        f += le32(side) + le32(side) + le32(0) + le32(at);
    sparse(dir / "big.fnt", f, at + (uint64_t)side * side);
}

inline void fnt_file(const fs::path &dir)
{
    fnt_file_sized(dir, 2048);
}

// BDF, gzip-compressed (its lines are read a byte at a time): glyphs of
// side x side (a multiple of 4) from "A" on.
inline void bdf_file_sized(const fs::path &dir, int glyphs, int side)
{
    gzFile out = gzopen((dir / "big.bdf").c_str(), "wb1");
    const std::string s = std::to_string(side);
    gzputs(out, ("STARTFONT 2.1\nFONT big\nSIZE 16 75 75\nFONTBOUNDINGBOX " + s + " " + s + " 0 0\nCHARS " +
                 std::to_string(glyphs) + "\n")
                    .c_str());
    const std::string row = std::string((size_t)side / 4, 'A') + "\n";
    for (int c = 0; c < glyphs; c++) {
        std::string head = "STARTCHAR c" + std::to_string(c) + "\nENCODING " + std::to_string(65 + c) +
                           "\nDWIDTH " + s + " 0\nBBX " + s + " " + s + " 0 0\nBITMAP\n";
        gzputs(out, head.c_str());
        for (int y = 0; y < side; y++)
            gzwrite(out, row.data(), (unsigned)row.size());
        gzputs(out, "ENDCHAR\n");
    }
    gzputs(out, "ENDFONT\n");
    gzclose(out);
}

// 8 glyphs of 4096 x 4096.
inline void bdf_file(const fs::path &dir)
{
    bdf_file_sized(dir, 8, 4096);
}

// One line of 256 MiB.
inline void line_file(const fs::path &dir)
{
    std::ofstream out(dir / "line.txt", std::ios::binary);
    const std::string piece(1 << 20, 'a');
    for (int i = 0; i < 256; i++)
        out.write(piece.data(), (std::streamsize)piece.size());
    out << "\n";
}

inline double ms_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

struct outcome {
    double longest = 0, total = 0;
    int frames = 0;
    int longest_frame = 0; // the retro_run that took longest; 0 the load
    bool ended = false;    // the game ended by itself
    bool cut = false;      // closed at the time cap, still working
};

// How a game is run: a cap of the real clock (0: none), whether the frontend
// takes a null picture as the last one again, and a look after each
// retro_run (its number, its time, whether it only repeated the picture).
struct run_options {
    double cap_ms = 0;
    bool can_dupe = false;
    std::function<void(int frame, double ms, bool repeated)> after_frame;
    std::vector<qrun_option_change> options; // core options set before the load
};

// Runs the game until it ends, 100000 frames or the cap.
inline outcome run_game(const std::string &core, const std::string &game, const run_options &run)
{
    qrun_config config;
    config.core_path = core;
    config.content_path = game;
    config.quiet = true;
    config.audio_callback = false;
    config.can_dupe = run.can_dupe;
    config.options = run.options;
    outcome o;
    auto all = std::chrono::steady_clock::now();
    auto t0 = all;
    int status = qrun_start(config);
    o.longest = ms_since(t0);
    while (status == QRUN_OK && o.frames < 100000) {
        if (run.cap_ms > 0 && ms_since(all) > run.cap_ms) {
            o.cut = true;
            break;
        }
        const int dupes = qrun_get_report().dupes;
        t0 = std::chrono::steady_clock::now();
        status = qrun_frame();
        o.frames++;
        const double took = ms_since(t0);
        if (took > o.longest) o.longest = took, o.longest_frame = o.frames;
        if (run.after_frame) run.after_frame(o.frames, took, qrun_get_report().dupes != dupes);
    }
    o.total = ms_since(all);
    qrun_finish();
    o.ended = status == QRUN_SHUTDOWN;
    return o;
}

inline outcome run_game(const std::string &core, const std::string &game, double cap_ms = 0)
{
    run_options run;
    run.cap_ms = cap_ms;
    return run_game(core, game, run);
}

// 100000 empty files beside the game.
inline void many_files(const fs::path &dir)
{
    for (int i = 0; i < 100000; i++)
        std::ofstream(dir / ("f" + std::to_string(i) + ".dat"));
}

// Whether a case's name has one of the words asked for (any when none is).
inline bool case_wanted(const char *what, const std::vector<std::string> &only)
{
    return only.empty() ||
           std::any_of(only.begin(), only.end(), [&](const std::string &w) { return strstr(what, w.c_str()); });
}

// A game's program file from its assembler text; empty, with the error
// printed under the case's name, when it does not assemble.
inline std::vector<uint8_t> game_bytes(const std::string &text, const char *what)
{
    dcbb_program p;
    std::string error;
    std::vector<uint8_t> bytes;
    if (dcbb_assemble(p, text, "bench.qasm", &error)) bytes = dcbb_build(p, &error);
    if (bytes.empty()) fprintf(stderr, "%s: %s\n", what, error.c_str());
    return bytes;
}

} // namespace handback
