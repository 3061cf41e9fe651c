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
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/handback/handback_games.h"
#include "tests/support/script_rows.h"
#include "tools/qasm/dcb_builder.h"

namespace
{

using namespace handback;

constexpr double BUDGET_MS = 100;
// Counted work hands back at the budget (the host's slice), a little past it:
// a row is over when it holds the frontend longer than this.
constexpr double OVER_MS = 110;

struct profile {
    std::string name;
    std::string args; // pushes the row's arguments
};

// A row's own profile: name (and signature, null for every signature), the
// pushes of its arguments.
struct row_override {
    const char *name, *sig;
    const char *what;
    const char *args;
};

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
    {"MAP_LOAD", "S", "map", "    STRING PUSH \"big.map\"\n"},
    {"LOAD_MAP", "S", "map", "    STRING PUSH \"big.map\"\n"},
    {"PCX_LOAD", "S", "pcx", "    STRING PUSH \"big.pcx\"\n"},
    {"LOAD_PCX", "S", "pcx", "    STRING PUSH \"big.pcx\"\n"},
    {"FNT_LOAD", "S", "fnt", "    STRING PUSH \"big.fnt\"\n"},
    {"LOAD_FNT", "S", "fnt", "    STRING PUSH \"big.fnt\"\n"},
    {"BDF_LOAD", "S", "bdf", "    STRING PUSH \"big.bdf\"\n"},
    {"LOAD_BDF", "S", "bdf", "    STRING PUSH \"big.bdf\"\n"},
    {"MAP_SAVE", nullptr, "g8", I(0) G8 "    STRING PUSH \"out.map\"\n"},
    {"SAVE_MAP", nullptr, "g8", I(0) G8 "    STRING PUSH \"out.map\"\n"},
    {"PNG_SAVE", nullptr, "32bit", I(0) G32 "    STRING PUSH \"out.png\"\n"},
    {"SAVE_PNG", nullptr, "32bit", I(0) G32 "    STRING PUSH \"out.png\"\n"},
    {"FNT_NEW", "IIIIIIII", "g8", I(0) G8 I(1) I(1024) I(1024) I(0) I(255) I(0)},
    {"NEW_FNT", "IIIIIIII", "g8", I(0) G8 I(1) I(1024) I(1024) I(0) I(255) I(0)},
    {"MAP_BLOCK_COPY", nullptr, "g8", I(0) G8 I(0) I(0) G8 I(0) I(0) I(32768) I(32768) I(0)},
    {"CRYPT_ENCRYPT", "IPPPI", "3des", I(2) "    GLOBAL key\n" P_BIG P_BIG I(33554432)},
    {"CRYPT_DECRYPT", "IPPPI", "3des", I(2) "    GLOBAL key\n" P_BIG P_BIG I(33554432)},
    {"LOAD_WAV", "S", "wav", "    STRING PUSH \"big.wav\"\n"},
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
    {"REGEX", "SS", "search", "    STRING PUSH \"b\"\n" S_BIG},
    {"REGEX_REPLACE", "SSS", "search", "    STRING PUSH \"a\"\n    STRING PUSH \"c\"\n" S_BIG},
    {"SPLIT", "SSPI", "2^24", "    STRING PUSH \"a\"\n" S_BIG P_BIG I(16777216)},
    {"JOIN", "SPI", "2^24", "    STRING PUSH \",\"\n" P_BIG I(16777216)},
    {"FIND", "SS", "miss", S_BIG "    STRING PUSH \"abc\"\n"},
    {"FIND", "SSI", "miss", S_BIG "    STRING PUSH \"abc\"\n" I(0)},
    {"SCROLL_START", "IIIIII", "g8", I(0) I(0) G8 I(0) I(0) I(0)},
    {"START_SCROLL", "IIIIII", "g8", I(0) I(0) G8 I(0) I(0) I(0)},
    {"MODE7_START", "IIIIII", "g8", I(0) I(0) G8 I(0) I(0) I(0)},
    {"START_MODE7", "IIIIII", "g8", I(0) I(0) G8 I(0) I(0) I(0)},
    {"PUT", "IIII", "32bit", I(0) G32 I(160) I(120)},
    {"SCREEN_PUT", "II", "32bit", I(0) G32},
    {"PUT_SCREEN", "II", "32bit", I(0) G32},
};

// Where the text uses one of these, the game makes it first (in this order).
struct setup_piece {
    const char *use;
    std::string text;
};

std::string loop(const std::string &var, const std::string &label, int n, const std::string &body)
{
    return "    GLOBAL " + var + "\n    PUSH 0\n    LETNP\n" + label + ":\n" + body + "    GLOBAL " + var +
           "\n    GET_GLOBAL " + var + "\n    PUSH 1\n    ADD\n    LETNP\n    GET_GLOBAL " + var +
           "\n    PUSH " + std::to_string(n) + "\n    LT\n    JTRUE " + label + "\n";
}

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

// The files a game's text names, made in its folder beforehand.
struct game_file {
    const char *name;
    void (*make)(const fs::path &);
};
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

std::string float_push(float f)
{
    uint32_t w;
    memcpy(&w, &f, sizeof w);
    return "    PUSH " + std::to_string(w) + "\n";
}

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

std::string generic_args(const char *sig, const generic &g)
{
    std::string s;
    int numbers = 0;
    for (const char *c = sig; *c; c++) {
        switch (*c) {
        case 'S': s += g.s; break;
        case 'F': s += float_push(generic_float(g)); break;
        case 'P': s += P_BIG; break;
        case 'B': s += I(255); break;
        case 'W': s += I(65535); break;
        case 'V':
            s += P_BIG "    GLOBAL vdesc\n" I(1);
            c += 2;
            break;
        default: s += numbers++ ? g.rest : g.first; break;
        }
    }
    return s;
}

bool walks_processes(const script_row &r)
{
    return !strcmp(r.module->name, "mod_proc") || !strcmp(r.module->name, "mod_grproc");
}

// Numbers the type of the 20000 processes, strings and pointers as usual.
std::string procs_args(const char *sig)
{
    std::string s;
    for (const char *c = sig; *c; c++) {
        switch (*c) {
        case 'S': s += S_BIG; break;
        case 'F': s += float_push(1.0f); break;
        case 'P': s += P_BIG; break;
        case 'V':
            s += P_BIG "    GLOBAL vdesc\n" I(1);
            c += 2;
            break;
        default: s += "    TYPE SHOW\n"; break;
        }
    }
    return s;
}

std::vector<profile> profiles_of(const script_row &r, const std::string &only)
{
    std::vector<profile> out;
    for (const row_override &o : overrides)
        if (!strcmp(o.name, r.f->name) && (!o.sig || !strcmp(o.sig, r.f->paramtypes)))
            out.push_back({o.what, o.args});
    if (!*r.f->paramtypes)
        out.push_back({"none", ""});
    else
        for (const generic &g : generics)
            out.push_back({g.name, generic_args(r.f->paramtypes, g)});
    if (walks_processes(r)) out.push_back({"procs", procs_args(r.f->paramtypes)});
    if (!only.empty())
        out.erase(std::remove_if(out.begin(), out.end(), [&](const profile &p) { return p.name != only; }),
                  out.end());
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
    std::string setup;
    for (const setup_piece &piece : setup_pieces())
        if (calls.find(piece.use) != std::string::npos && setup.find(piece.text) == std::string::npos)
            setup += piece.text;
    return ".include \"prelude.qasm\"\n" + script_row_imports(r) +
           ".include \"prelude_render.qasm\"\n.include \"prelude_text.qasm\"\n.include "
           "\"prelude_files.qasm\"\n" +
           helpers +
           ".global INT i\n.global INT j\n.global INT k\n.global INT n\n.global INT p\n.global INT g\n"
           ".global INT h\n.global INT t\n.global INT quit\n.global STRING s\n"
           // INT[2^28]: the 1 GiB block as a variable; STRING: s.
           ".global INT vdesc[11] = 0x0111, 0, 268435456\n.global INT sdesc[11] = 16\n"
           // Three keys of odd parity.
           ".global INT key[6] = 0x67452301, 0xEFCDAB89, 0x89674523, 0x01EFCDAB, 0xAB896745, 0x2301EFCD\n"
           ".global INT kernel[10] = 1, 2, 1, 2, 4, 2, 1, 2, 1, 16\n" +
           script_row_declaration(r) +
           ".proc SHOW\nwait:\n    PUSH 100\n    FRAME\n    GET_GLOBAL quit\n    JFALSE wait\n    END\n.end\n"
           ".proc MAIN\n    PUSH 0\n    PUSH 0\n    SYSPROC SET_FPS \"II\"\n" +
           setup + calls + "    GLOBAL quit\n    PUSH 1\n    LETNP\n    END\n.end\n";
}

// Drops an import listed twice (the preludes repeat the row's), keeping the
// first: a module is linked once.
void unique_imports(dcbb_program &p)
{
    std::vector<uint32_t> seen;
    for (uint32_t id : p.imports)
        if (std::find(seen.begin(), seen.end(), id) == seen.end()) seen.push_back(id);
    p.imports = seen;
}

struct result {
    std::string module, title, profiles;
    outcome got[2];
};

bool wanted(const script_row &r, const std::vector<std::string> &only)
{
    if (only.empty()) return true;
    const std::string name = std::string(r.module->name) + " " + script_row_title(r);
    return std::any_of(only.begin(), only.end(),
                       [&](const std::string &w) { return name.find(w) != std::string::npos; });
}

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
    std::vector<std::string> cores, only;
    std::string only_profile;
    double cap_s = 8;
    bool list = false;
    for (int a = 1; a < argc; a++) {
        if (!strcmp(argv[a], "-k") && a + 1 < argc)
            only.push_back(argv[++a]);
        else if (!strcmp(argv[a], "-p") && a + 1 < argc)
            only_profile = argv[++a];
        else if (!strcmp(argv[a], "-t") && a + 1 < argc)
            cap_s = atof(argv[++a]);
        else if (!strcmp(argv[a], "--list"))
            list = true;
        else
            cores.push_back(argv[a]);
    }
    if (cores.empty()) cores.push_back(QNL_CORE);
    if (cores.size() > 2) cores.resize(2);
    char pattern[] = "/tmp/handback_sweep_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;
    if (!list) print_head(cores.size());
    std::vector<result> results;
    int copies = 0, failures = 0;
    for (const script_row &r : every_script_row()) {
        if (!wanted(r, only)) continue;
        const std::vector<profile> ps = profiles_of(r, only_profile);
        if (ps.empty()) continue;
        result x{r.module->name, script_row_title(r), "", {}};
        for (const profile &p : ps)
            x.profiles += (x.profiles.empty() ? "" : ",") + p.name;
        const std::string text = program(r, ps);
        dcbb_program prog;
        std::string error;
        std::vector<uint8_t> bytes;
        if (dcbb_assemble(prog, text, "sweep.qasm", &error)) {
            unique_imports(prog);
            bytes = dcbb_build(prog, &error);
        }
        if (bytes.empty()) {
            fprintf(stderr, "%s: %s\n", x.title.c_str(), error.c_str());
            failures++;
            continue;
        }
        if (list) {
            printf("%-12s %-30s %s\n", x.module.c_str(), x.title.c_str(), x.profiles.c_str());
            continue;
        }
        const fs::path game_dir = dir / "game";
        for (size_t n = 0; n < cores.size(); n++) {
            fs::remove_all(game_dir);
            fs::create_directories(game_dir);
            for (const game_file &f : game_files)
                if (text.find(f.name) != std::string::npos) f.make(game_dir);
            // A fresh copy of the core for each game: new globals.
            std::string copy = (dir / ("core" + std::to_string(++copies) + ".so")).string();
            fs::copy_file(cores[n], copy);
            std::string game = (game_dir / "game.dcb").string();
            std::ofstream(game, std::ios::binary)
                .write((const char *)bytes.data(), (std::streamsize)bytes.size());
            // What the game prints (SAY of 512 MiB) goes nowhere.
            fflush(stdout);
            int out = dup(1), null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 1);
            x.got[n] = run_game(copy, game, cap_s * 1000);
            fflush(stdout);
            if (out >= 0) dup2(out, 1), close(out);
            if (null >= 0) close(null);
            fs::remove(copy);
        }
        print_row(x, cores.size());
        fflush(stdout);
        results.push_back(x);
    }
    fs::remove_all(dir);
    if (list || results.empty()) return failures ? 1 : 0;
    std::sort(results.begin(), results.end(), [](const result &a, const result &b) {
        return std::max(a.got[0].longest, a.got[1].longest) > std::max(b.got[0].longest, b.got[1].longest);
    });
    printf("\nlongest first:\n");
    print_head(cores.size());
    for (size_t i = 0; i < results.size() && i < 30; i++)
        print_row(results[i], cores.size());
    return failures ? 1 : 0;
}
