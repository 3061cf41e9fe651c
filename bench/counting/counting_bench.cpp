// Short script functions that count their work, called in loops of many
// turns through a core and the headless frontend: the time of a turn (the
// whole run over the turns, the loop's own cost included; the tight loop
// shows it). Given several cores (builds that differ in how a call reaches
// its thread's work budget) it runs them in turn each round, keeps each
// one's best round and prints the ratios to the first.
//
//     counting_bench [-r ROUNDS] [-d DIVISOR] [-k WORD ...] [core.so ...]
//
// (default: this build's core, 5 rounds; -d runs a part of the turns, as
// under an instruction counter).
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

#include "bench/handback/handback_games.h"
#include "tools/qrun/qrun.h"

namespace
{

namespace fs = std::filesystem;
using handback::case_wanted;
using handback::game_bytes;

struct work_case {
    const char *what;
    int turns;
    std::string head; // imports and declarations
    std::string setup;
    std::string body; // one turn
};

// A counter in global i from 0 to n around body.
std::string count_loop(int n, const std::string &body)
{
    return "    GLOBAL i\n    PUSH 0\n    LETNP\nturn:\n" + body +
           "    GLOBAL i\n    GET_GLOBAL i\n    PUSH 1\n    ADD\n    LETNP\n    GET_GLOBAL i\n    PUSH " +
           std::to_string(n) + "\n    LT\n    JTRUE turn\n";
}

const std::string files_head = ".include \"prelude_files.qasm\"\n";
const std::string text_head = files_head + ".include \"prelude_text.qasm\"\n";
const std::string string_head = files_head + ".import \"mod_string\"\n.sysfunc STRCASECMP 1 \"SS\"\n.sysfunc FIND 1 \"SS\"\n";
// Global p: a block of 4096 bytes; global s: a short text.
const std::string block = "    GLOBAL p\n    PUSH 4096\n    SYSCALL MEM_ALLOC\n    LETNP\n"
                          "    GLOBAL s\n    PUSH \"The quick brown fox jumps over the lazy dog\"\n    STRING LETNP\n";
// Global k: big.bin open for reading.
const std::string open_big = "    GLOBAL k\n    PUSH \"big.bin\"\n    PUSH O_READ\n    SYSCALL FOPEN\n    LETNP\n";

constexpr int TURNS = 2000000;
constexpr uint64_t BIG_FILE = uint64_t(16) * TURNS;

const work_case cases[] = {
    {"tight loop", 4 * TURNS, "", "", ""},
    {"MEM_SET of 64 bytes", TURNS, files_head, block,
     "    GET_GLOBAL p\n    PUSH 7\n    PUSH 64\n    SYSPROC MEM_SET\n"},
    {"MEM_CMP of 64 bytes", TURNS, files_head, block,
     "    GET_GLOBAL p\n    GET_GLOBAL p\n    PUSH 64\n    SYSCALL MEM_CMP\n    POP\n"},
    {"FREAD of 16 bytes", TURNS, files_head, block + open_big,
     "    GET_GLOBAL p\n    PUSH 16\n    GET_GLOBAL k\n    SYSCALL FREAD\n    POP\n"},
    {"STRCASECMP of 43 bytes", TURNS, string_head, block,
     "    STRING GET_GLOBAL s\n    STRING GET_GLOBAL s\n    SYSCALL STRCASECMP\n    POP\n"},
    {"FIND in 43 bytes", TURNS, string_head, block,
     "    STRING GET_GLOBAL s\n    PUSH \"dog\"\n    SYSCALL FIND\n    POP\n"},
    {"TEXT_WIDTH of 43 bytes", TURNS, text_head, block,
     "    PUSH 0\n    STRING GET_GLOBAL s\n    SYSCALL TEXT_WIDTH\n    POP\n"},
};

std::string program(const work_case &c)
{
    return ".include \"prelude.qasm\"\n.global INT i\n.global INT k\n.global INT p\n.global STRING s\n" + c.head +
           ".proc MAIN\n" + c.setup + count_loop(c.turns, c.body) + "    END\n.end\n";
}

// The whole run in ms, or a negative value when the game did not end.
double run_game(const std::string &core, const std::string &game)
{
    qrun_config config;
    config.core_path = core;
    config.content_path = game;
    config.quiet = true;
    config.audio_callback = false;
    auto t0 = std::chrono::steady_clock::now();
    int status = qrun_start(config);
    for (int frames = 0; status == QRUN_OK && frames < 100000; frames++)
        status = qrun_frame();
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    qrun_finish();
    return status == QRUN_SHUTDOWN ? ms : -1;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> cores, only;
    int rounds = 5, divisor = 1;
    for (int a = 1; a < argc; a++) {
        if (!strcmp(argv[a], "-k") && a + 1 < argc)
            only.push_back(argv[++a]);
        else if (!strcmp(argv[a], "-r") && a + 1 < argc)
            rounds = std::max(1, atoi(argv[++a]));
        else if (!strcmp(argv[a], "-d") && a + 1 < argc)
            divisor = std::max(1, atoi(argv[++a]));
        else
            cores.push_back(argv[a]);
    }
    if (cores.empty()) cores.push_back(QNL_CORE);
    char pattern[] = "/tmp/counting_bench_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;
    const fs::path game_dir = dir / "game";
    fs::create_directories(game_dir);
    std::ofstream(game_dir / "big.bin", std::ios::binary).close();
    fs::resize_file(game_dir / "big.bin", BIG_FILE);
    // A fresh copy of each core for each run: new globals.
    std::vector<std::string> copies;
    for (size_t n = 0; n < cores.size(); n++) {
        copies.push_back((dir / ("core" + std::to_string(n) + ".so")).string());
        fs::copy_file(cores[n], copies.back());
    }
    printf("best of %d rounds, ns a turn\n%-26s", rounds, "work");
    for (size_t n = 0; n < cores.size(); n++)
        printf(" %9c", (char)('A' + n));
    for (size_t n = 1; n < cores.size(); n++)
        printf("   %c/A", (char)('A' + n));
    printf("\n");
    int failures = 0;
    for (work_case c : cases) {
        c.turns /= divisor;
        if (!case_wanted(c.what, only)) continue;
        const std::vector<uint8_t> bytes = game_bytes(program(c), c.what);
        if (bytes.empty()) {
            fs::remove_all(dir);
            return 1;
        }
        const std::string game = (game_dir / "game.dcb").string();
        std::ofstream(game, std::ios::binary).write((const char *)bytes.data(), (std::streamsize)bytes.size());
        printf("%-26s", c.what);
        fflush(stdout);
        std::vector<double> best(cores.size(), 1e300);
        for (int r = 0; r < rounds; r++)
            for (size_t n = 0; n < cores.size(); n++) {
                // Each round starts with another core, so none always runs first.
                size_t k = (n + (size_t)r) % cores.size();
                std::string run = copies[k] + ".run.so";
                fs::copy_file(copies[k], run, fs::copy_options::overwrite_existing);
                double ms = run_game(run, game);
                fs::remove(run);
                if (ms < 0) {
                    failures++;
                    continue;
                }
                best[k] = std::min(best[k], ms);
            }
        for (double ms : best)
            printf(" %9.1f", ms * 1e6 / c.turns);
        for (size_t n = 1; n < cores.size(); n++)
            printf(" %5.3f", best[n] / best[0]);
        printf("\n");
    }
    fs::remove_all(dir);
    return failures ? 1 : 0;
}
