// The frontend's longest wait for one retro_run (the load included) while a
// game works without FRAME, through a core and the headless frontend on the
// real clock; then the frames the work took and its whole time.
//
//     handback_bench [core.so]   (default: the core of this build)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/qasm/dcb_builder.h"
#include "tools/qrun/qrun.h"

namespace
{

struct work_case {
    const char *what;
    std::string head; // imports and declarations
    std::string body; // the work; MAIN ends after it
    uint32_t wav_samples = 0; // a wave "big.wav" of mono 8-bit samples at 11025 Hz, when not 0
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

// LOAD_WAV of big.wav on a mixer at 44100 Hz stereo: 16 bytes a sample.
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

const work_case cases[] = {
    {"tight loop, 10^8 turns", "", count_loop("spin", 100000000, "")},
    {"MEM_SET of 64 MiB, 40 times",
     ".import \"mod_mem\"\n.sysfunc MEM_ALLOC 19 \"I\"\n.sysfunc MEM_SET 1 \"PBI\"\n",
     "    GLOBAL p\n    PUSH 0x4000000\n    SYSCALL MEM_ALLOC\n    LETNP\n" +
         count_loop("fill", 40, "    GET_GLOBAL p\n    GET_GLOBAL i\n    PUSH 0x4000000\n    SYSPROC MEM_SET\n")},
    {"failing PATH_FIND on 256x256, 100 times",
     ".import \"mod_map\"\n.import \"mod_path\"\n.sysfunc MAP_NEW 1 \"III\"\n.sysfunc PATH_FIND 1 \"IIIIIII\"\n",
     "    GLOBAL p\n    PUSH 256\n    PUSH 256\n    PUSH 8\n    SYSCALL MAP_NEW\n    LETNP\n" +
         count_loop("find", 100,
                    "    PUSH 0\n    GET_GLOBAL p\n    PUSH 1\n    PUSH 1\n    PUSH -5\n    PUSH -5\n    PUSH 0\n"
                    "    SYSPROC PATH_FIND\n")},
    {"LOAD_WAV of 3.9 MiB, 62 MiB converted", load_wav_head, load_wav_body, (62u << 20) / 16},
    {"LOAD_WAV of 31 MiB, 496 MiB converted", load_wav_head, load_wav_body, 31u << 20},
};

std::string program(const work_case &c)
{
    return ".include \"prelude.qasm\"\n.include \"prelude_render.qasm\"\n.global INT i\n.global INT p\n" + c.head + ".proc MAIN\n" + c.body +
           "    END\n.end\n";
}

double ms_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char **argv)
{
    const char *core = argc > 1 ? argv[1] : QNL_CORE;
    char pattern[] = "/tmp/handback_bench_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::filesystem::path dir = pattern;
    printf("%-40s %14s %8s %10s\n", "work", "longest (ms)", "frames", "all (ms)");
    int failures = 0, n = 0;
    for (const work_case &c : cases) {
        dcbb_program p;
        std::string error;
        std::vector<uint8_t> bytes;
        if (dcbb_assemble(p, program(c), "bench.qasm", &error)) bytes = dcbb_build(p, &error);
        if (bytes.empty()) {
            fprintf(stderr, "%s: %s\n", c.what, error.c_str());
            return 1;
        }
        // A fresh copy of the core for each game: new globals.
        std::string copy = (dir / ("core" + std::to_string(++n) + ".so")).string();
        std::filesystem::copy_file(core, copy);
        std::string game = (dir / "game.dcb").string();
        std::ofstream(game, std::ios::binary).write((const char *)bytes.data(), (std::streamsize)bytes.size());
        if (c.wav_samples) {
            std::string wav = wav8_11025(c.wav_samples);
            std::ofstream((dir / "big.wav").string(), std::ios::binary).write(wav.data(), (std::streamsize)wav.size());
        }

        qrun_config config;
        config.core_path = copy;
        config.content_path = game;
        config.quiet = true;
        config.audio_callback = false;
        double longest = 0;
        int frames = 0;
        auto all = std::chrono::steady_clock::now();
        auto t0 = all;
        int status = qrun_start(config);
        longest = ms_since(t0);
        while (status == QRUN_OK && frames < 100000) {
            t0 = std::chrono::steady_clock::now();
            status = qrun_frame();
            longest = std::max(longest, ms_since(t0));
            frames++;
        }
        double total = ms_since(all);
        qrun_finish();
        if (status != QRUN_SHUTDOWN) failures++;
        printf("%-40s %14.1f %8d %10.1f%s\n", c.what, longest, frames, total,
               status == QRUN_SHUTDOWN ? "" : "  (did not end)");
        fflush(stdout);
    }
    std::filesystem::remove_all(dir);
    return failures ? 1 : 0;
}
