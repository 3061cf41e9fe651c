// The frontend's longest wait for one retro_run (the load included) for
// every script function row of every built-in module, through a core and the
// headless frontend on the real clock. Each row gets one game, a fresh copy
// of the core, that calls it with the largest arguments its parameters take,
// one set of arguments (a profile) after another, a frame apart:
//
//   graph  the first number 0 (file, font), the others a 1 GiB 8-bit graph
//   dims   numbers 32767
//   file   numbers the handle of a sparse 1 GiB file open for reading and
//          writing, strings its name
//   2^20, 2^24, 2^31-1   numbers (and floats) that large
//   procs  (rows of processes) 20000 processes drawn, numbers their type
//
// where strings are 512 MiB, pointers a block of 1 GiB and variables that
// block as INT[2^28]. Rows whose heavy case takes a combination the generic
// profiles miss have their own profiles (overrides below), run first.
//
//     handback_sweep [core.so [other_core.so]]   (default: the core of this build)
//     handback_sweep -k WORD ...   only rows whose module or name has WORD
//     handback_sweep -p PROFILE    only that profile (by name)
//     handback_sweep -t SECONDS    time cap of a game (default 8)
//     handback_sweep --list        the rows and their profiles, assembled, not run
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/handback/sweep_games.h"

namespace
{

using namespace handback;

constexpr double BUDGET_MS = 100;
// Counted work hands back at the budget (the host's slice), a little past it:
// a row is over when it holds the frontend longer than this.
constexpr double OVER_MS = 110;

#define S_BIG "    STRING GET_GLOBAL s\n"
#define G8 "    GET_GLOBAL g\n"
#define G32 "    GET_GLOBAL h\n"
#define P_BIG "    GET_GLOBAL p\n"
#define FILE_K "    GET_GLOBAL k\n"
#define I(n) "    PUSH " #n "\n"
// Drawing into the 32-bit graph at alpha 128.
#define DRAW32 "    PUSH 0\n" G32 "    SYSPROC DRAWING_MAP \"II\"\n    PUSH 128\n    SYSPROC DRAWING_ALPHA \"I\"\n"

const row_override overrides[] = {
    {"FPUTS", nullptr, "text", FILE_K S_BIG},
    {"FGETS", nullptr, "line", "    GET_GLOBAL n\n"},
    {"FREAD", "PII", "1GiB", P_BIG I(1073741824) FILE_K},
    {"FWRITE", "PII", "1GiB", P_BIG I(1073741824) FILE_K},
    {"SAVE", nullptr, "1GiB", "    STRING PUSH \"out.bin\"\n" P_BIG "    GLOBAL vdesc\n" I(1)},
    {"LOAD", nullptr, "1GiB", "    STRING PUSH \"big.bin\"\n" P_BIG "    GLOBAL vdesc\n" I(1)},
    {"MAP_NEW", "III", "8bit", I(32768) I(32768) I(8)},
    {"MAP_NEW", "III", "32bit", I(16384) I(16384) I(32)},
    {"NEW_MAP", "III", "8bit", I(32768) I(32768) I(8)},
    {"MAP_NEW", "IIII", "8bit", I(32768) I(32768) I(8) I(1)},
    {"MAP_CLEAR", "III", "32bit", I(0) G32 I(255)},
    {"MAP_CLONE", "II", "32bit", I(0) G32},
    {"MAP_PUT", nullptr, "g8", I(0) G8 G8 I(0) I(0)},
    {"MAP_XPUT", nullptr, "32bit", I(0) G32 G32 I(8192) I(8192) I(45000) I(200) I(0)},
    {"MAP_SAVE", nullptr, "g8", I(0) G8 "    STRING PUSH \"out.map\"\n"},
    {"SAVE_MAP", nullptr, "g8", I(0) G8 "    STRING PUSH \"out.map\"\n"},
    {"PNG_SAVE", nullptr, "32bit", I(0) G32 "    STRING PUSH \"out.png\"\n"},
    {"SAVE_PNG", nullptr, "32bit", I(0) G32 "    STRING PUSH \"out.png\"\n"},
    {"FNT_NEW", "IIIIIIII", "g8", I(0) G8 I(1) I(1024) I(1024) I(0) I(255) I(0)},
    {"NEW_FNT", "IIIIIIII", "g8", I(0) G8 I(1) I(1024) I(1024) I(0) I(255) I(0)},
    {"MAP_BLOCK_COPY", nullptr, "g8", I(0) G8 I(0) I(0) G8 I(0) I(0) I(32768) I(32768) I(0)},
    {"CRYPT_ENCRYPT", "IPPPI", "3des", I(2) "    GLOBAL key\n" P_BIG P_BIG I(33554432)},
    {"CRYPT_DECRYPT", "IPPPI", "3des", I(2) "    GLOBAL key\n" P_BIG P_BIG I(33554432)},
    {"PATH_FIND", nullptr, "g8", I(0) G8 I(1) I(1) I(32766) I(32766) I(0)},
    {"WRITE", "IIIIS", "text", I(0) I(0) I(0) I(0) S_BIG},
    {"WRITE", "IIIIIS", "text", I(0) I(0) I(0) I(0) I(0) S_BIG},
    {"WRITE_IN_MAP", "ISI", "text", I(0) S_BIG I(0)},
    {"TEXT_WIDTH", "IS", "text", I(0) S_BIG},
    {"TEXT_HEIGHT", "IS", "text", I(0) S_BIG},
    {"WRITE_STRING", "IIIIP", "text", I(0) I(0) I(0) I(0) "    GLOBAL s\n"},
    {"WRITE_VAR", "IIIIV++", "text", I(0) I(0) I(0) I(0) "    GLOBAL s\n    GLOBAL sdesc\n" I(1)},
    {"MEM_SET", nullptr, "1GiB", P_BIG I(7) I(1073741824)},
    {"MEM_COPY", nullptr, "1GiB", P_BIG "    GET_GLOBAL p\n    PUSH 1\n    ADD\n" I(1073741823)},
    {"MEM_MOVE", nullptr, "1GiB", P_BIG "    GET_GLOBAL p\n    PUSH 1\n    ADD\n" I(1073741823)},
    {"MEM_CMP", nullptr, "1GiB", P_BIG P_BIG I(1073741824)},
    {"QUICKSORT", nullptr, "2^24", P_BIG I(4) I(16777216) I(0) I(4) I(0)},
    {"SORT", "V++I", "2^24", P_BIG "    GLOBAL vdesc\n" I(1) I(16777216)},
    {"SORT", "V++", "2^28", P_BIG "    GLOBAL vdesc\n" I(1)},
    {"GRAYSCALE", "IIB", "32bit", I(0) G32 I(0)},
    {"RGBSCALE", "IIFFF", "32bit", I(0) G32 I(0x3F000000) I(0x3FC00000) I(0x3F800000)},
    {"BLUR", "IIB", "32bit", I(0) G32 I(3)},
    {"FILTER", "IIP", "32bit", I(0) G32 "    GLOBAL kernel\n"},
    {"DRAW_BOX", nullptr, "32bit", DRAW32 I(0) I(0) I(16383) I(16383)},
    {"DRAW_RECT", nullptr, "32bit", DRAW32 I(0) I(0) I(16383) I(16383)},
    {"DRAW_LINE", nullptr, "32bit", DRAW32 I(0) I(0) I(16383) I(16383)},
    {"DRAW_CIRCLE", nullptr, "32bit", DRAW32 I(8192) I(8192) I(8191)},
    {"DRAW_FCIRCLE", nullptr, "32bit", DRAW32 I(8192) I(8192) I(8191)},
    {"DRAW_CURVE", nullptr, "32bit", DRAW32 I(0) I(0) I(16383) I(0) I(0) I(16383) I(16383) I(16383) I(15)},
    {"PUT", "IIII", "32bit", I(0) G32 I(160) I(120)},
    {"SCREEN_PUT", "II", "32bit", I(0) G32},
    {"PUT_SCREEN", "II", "32bit", I(0) G32},
};

const std::vector<setup_piece> &setup_pieces(void)
{
    static const std::vector<setup_piece> pieces = {
        // 32-bit graphs want a 32-bit screen; made first, as a mode change
        // would convert every graph.
        {"GET_GLOBAL h",
         "    PUSH 320\n    PUSH 240\n    PUSH 32\n    SYSPROC SET_MODE \"III\"\n"
         "    GLOBAL h\n    PUSH 16384\n    PUSH 16384\n    PUSH 32\n    SYSCALL MAP_NEW \"III\"\n    LETNP\n"},
        {"STRING GET_GLOBAL s", doubled(28)},
        {"GLOBAL s\n", doubled(28)},
        {"GET_GLOBAL g",
         "    GLOBAL g\n    PUSH 32768\n    PUSH 32768\n    PUSH 8\n    SYSCALL MAP_NEW \"III\"\n    LETNP\n"},
        {"GET_GLOBAL p", "    GLOBAL p\n    PUSH " + std::to_string(GIB) + "\n    SYSCALL MEM_ALLOC \"I\"\n    LETNP\n"},
        {"GET_GLOBAL k",
         "    GLOBAL k\n    PUSH \"big.bin\"\n    PUSH O_READWRITE\n    SYSCALL FOPEN \"SI\"\n    LETNP\n"},
        {"GET_GLOBAL n",
         "    GLOBAL n\n    PUSH \"line.txt\"\n    PUSH O_READ\n    SYSCALL FOPEN \"SI\"\n    LETNP\n"},
        // 20000 processes, 1000 a frame (more in one run of MAIN holds the
        // frontend by itself).
        {"TYPE SHOW",
         "    GLOBAL t\n    PUSH 8\n    PUSH 8\n    PUSH 16\n    SYSCALL MAP_NEW \"III\"\n    LETNP\n"
         "    PUSH 0\n    GET_GLOBAL t\n    PUSH 63488\n    SYSPROC MAP_CLEAR \"III\"\n"
         "    LOCAL graph\n    GET_GLOBAL t\n    LETNP\n" +
             loop("j", "spawn", 20,
                  loop("i", "spawn_one", 1000, "    PROCESS SHOW\n") + "    PUSH 100\n    FRAME\n")},
    };
    return pieces;
}

const game_file game_files[] = {
    {"big.bin", big_file},
    {"big.map", map_file},
    {"big.pcx", pcx_file},
    {"big.fnt", fnt_file},
    {"big.bdf", bdf_file},
    {"line.txt", line_file},
    {"big.wav", wav_file<31u << 20>},
};

// Every number of a generic profile; the first may differ (graph: file 0).
struct generic {
    const char *name;
    const char *first, *rest; // numbers
    const char *f;            // float word
    const char *s;            // string
};

const generic generics[] = {
    {"graph", I(0), G8, nullptr, S_BIG},
    {"dims", I(32767), I(32767), nullptr, S_BIG},
    {"file", FILE_K, FILE_K, nullptr, "    STRING PUSH \"big.bin\"\n"},
    {"2^20", I(1048576), I(1048576), nullptr, S_BIG},
    {"2^24", I(16777216), I(16777216), nullptr, S_BIG},
    {"2^31-1", I(2147483647), I(2147483647), nullptr, S_BIG},
};

float generic_float(const generic &g)
{
    if (!strcmp(g.name, "dims")) return 32767.0f;
    if (!strcmp(g.name, "2^20")) return 1048576.0f;
    if (!strcmp(g.name, "2^24")) return 16777216.0f;
    if (!strcmp(g.name, "2^31-1")) return 2147483520.0f;
    return 1.0f;
}

#define V_BIG P_BIG "    GLOBAL vdesc\n" I(1)

std::string generic_args(const char *sig, const generic &g)
{
    return row_args(sig, {g.first, g.rest, float_push(generic_float(g)), g.s, P_BIG, V_BIG, I(255), I(65535)});
}

// Numbers the type of the 20000 processes, strings and pointers as usual.
std::string procs_args(const char *sig)
{
    const char *type = "    TYPE SHOW\n";
    return row_args(sig, {type, type, float_push(1.0f), S_BIG, P_BIG, V_BIG, type, type});
}

std::vector<profile> profiles_of(const script_row &r, const std::string &only)
{
    std::vector<profile> out = own_profiles(r, overrides, {S_BIG, G8, P_BIG, I(16777216), "2^24", "g8"});
    if (!*r.f->paramtypes)
        out.push_back({"none", ""});
    else
        for (const generic &g : generics)
            out.push_back({g.name, generic_args(r.f->paramtypes, g)});
    if (walks_processes(r)) out.push_back({"procs", procs_args(r.f->paramtypes)});
    keep_profile(out, only);
    return out;
}

// The helpers' declarations; a row of the same name and signature is the same.
const char helpers[] =
    ".import \"mod_map\"\n.import \"mod_mem\"\n.import \"mod_file\"\n.import \"mod_draw\"\n"
    ".sysfunc MAP_NEW 1 \"III\"\n.sysfunc MAP_CLEAR 1 \"III\"\n"
    ".sysfunc DRAWING_MAP 1 \"II\"\n.sysfunc DRAWING_ALPHA 1 \"I\"\n"
    ".sysfunc MEM_ALLOC 19 \"I\"\n.sysfunc FOPEN 1 \"SI\"\n";

std::string program(const script_row &r, const std::vector<profile> &ps)
{
    std::string calls;
    for (const profile &p : ps)
        calls += "    PUSH 100\n    FRAME\n" + p.args + script_row_call(r);
    return sweep_program(
        r, helpers,
        ".global INT i\n.global INT j\n.global INT k\n.global INT n\n.global INT p\n.global INT g\n"
        ".global INT h\n.global INT t\n.global INT quit\n.global STRING s\n"
        // INT[2^28]: the 1 GiB block as a variable; STRING: s.
        ".global INT vdesc[11] = 0x0111, 0, 268435456\n.global INT sdesc[11] = 16\n"
        // Three keys of odd parity.
        ".global INT key[6] = 0x67452301, 0xEFCDAB89, 0x89674523, 0x01EFCDAB, 0xAB896745, 0x2301EFCD\n"
        ".global INT kernel[10] = 1, 2, 1, 2, 4, 2, 1, 2, 1, 16\n",
        setup_for(calls, setup_pieces()), calls);
}

struct result {
    std::string module, title, profiles;
    outcome got[2];
};

void print_row(const result &x, size_t cores)
{
    printf("%-12s %-30s", x.module.c_str(), x.title.c_str());
    for (size_t n = 0; n < cores; n++) {
        const outcome &o = x.got[n];
        printf(" %9.1f %6.2f %4d %6d %9.1f %-4s", o.longest, o.longest / BUDGET_MS, o.longest_frame, o.frames,
               o.total,
               o.cut     ? "cut"
               : o.ended ? ""
                         : "err");
    }
    if (cores == 2) printf(" %7.3f", x.got[1].longest / x.got[0].longest);
    const double worst = std::max(x.got[0].longest, cores == 2 ? x.got[1].longest : 0.0);
    printf(" %-5s %s\n", worst > OVER_MS ? "OVER" : worst > BUDGET_MS ? "slice" : "", x.profiles.c_str());
}

void print_head(size_t cores)
{
    printf("%-12s %-30s", "module", "row (budget 100 ms)");
    for (size_t n = 0; n < cores; n++)
        printf(" %9s %6s %4s %6s %9s %-4s", n ? "B ms" : "ms", "/100", "at", "frames", "all (ms)", "");
    if (cores == 2) printf(" %7s", "B/A");
    printf(" %-5s profiles\n", "");
}

} // namespace

int main(int argc, char **argv)
{
    const sweep_options opt = sweep_args(argc, argv, 8);
    char pattern[] = "/tmp/handback_sweep_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;
    if (!opt.list) print_head(opt.cores.size());
    std::vector<result> results;
    int copies = 0, failures = 0;
    for (const script_row &r : every_script_row()) {
        if (!row_wanted(r, opt.only)) continue;
        const std::vector<profile> ps = profiles_of(r, opt.only_profile);
        if (ps.empty()) continue;
        result x{r.module->name, script_row_title(r), "", {}};
        for (const profile &p : ps)
            x.profiles += (x.profiles.empty() ? "" : ",") + p.name;
        const std::string text = program(r, ps);
        const std::vector<uint8_t> bytes = sweep_bytes(text, x.title);
        if (bytes.empty()) {
            failures++;
            continue;
        }
        if (opt.list) {
            printf("%-12s %-30s %s\n", x.module.c_str(), x.title.c_str(), x.profiles.c_str());
            continue;
        }
        run_options run;
        run.cap_ms = opt.cap_s * 1000;
        // What the game prints (SAY of 512 MiB) goes nowhere.
        for (size_t n = 0; n < opt.cores.size(); n++)
            x.got[n] = run_row_game(opt.cores[n], bytes, text, game_files, dir, ++copies, run);
        print_row(x, opt.cores.size());
        fflush(stdout);
        results.push_back(x);
    }
    fs::remove_all(dir);
    if (opt.list || results.empty()) return failures ? 1 : 0;
    std::sort(results.begin(), results.end(), [](const result &a, const result &b) {
        return std::max(a.got[0].longest, a.got[1].longest) > std::max(b.got[0].longest, b.got[1].longest);
    });
    printf("\nlongest first:\n");
    print_head(opt.cores.size());
    for (size_t i = 0; i < results.size() && i < 30; i++)
        print_row(results[i], opt.cores.size());
    return failures ? 1 : 0;
}
