// The pieces of a sweep over the script function rows: the arguments a row
// gets from a profile, the program that calls it, the files and the setup
// the program names, and one run of it in a fresh copy of a core.
#pragma once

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

namespace handback
{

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

// The loaders of the game's files, each of its own file.
inline const row_override file_loads[] = {
    {"MAP_LOAD", "S", "map", "    STRING PUSH \"big.map\"\n"},
    {"LOAD_MAP", "S", "map", "    STRING PUSH \"big.map\"\n"},
    {"PCX_LOAD", "S", "pcx", "    STRING PUSH \"big.pcx\"\n"},
    {"LOAD_PCX", "S", "pcx", "    STRING PUSH \"big.pcx\"\n"},
    {"FNT_LOAD", "S", "fnt", "    STRING PUSH \"big.fnt\"\n"},
    {"LOAD_FNT", "S", "fnt", "    STRING PUSH \"big.fnt\"\n"},
    {"BDF_LOAD", "S", "bdf", "    STRING PUSH \"big.bdf\"\n"},
    {"LOAD_BDF", "S", "bdf", "    STRING PUSH \"big.bdf\"\n"},
    {"LOAD_WAV", "S", "wav", "    STRING PUSH \"big.wav\"\n"},
};

// Profiles both sweeps give at their own sizes: s a string, g a graph, p a
// block of n numbers; count and graph name the profiles of n and g.
struct row_sizes {
    const char *s, *g, *p, *n;
    const char *count, *graph;
};

inline std::vector<profile> sized_profiles(const script_row &r, const row_sizes &z)
{
    const std::string s = z.s, str = "    STRING PUSH ", plane = std::string("    PUSH 0\n    PUSH 0\n") + z.g +
                                                              "    PUSH 0\n    PUSH 0\n    PUSH 0\n";
    const struct {
        const char *name, *sig, *what;
        std::string args;
    } rows[] = {
        {"REGEX", "SS", "search", str + "\"b\"\n" + s},
        {"REGEX_REPLACE", "SSS", "search", str + "\"a\"\n" + str + "\"c\"\n" + s},
        {"SPLIT", "SSPI", z.count, str + "\"a\"\n" + s + z.p + z.n},
        {"JOIN", "SPI", z.count, str + "\",\"\n" + z.p + z.n},
        {"FIND", "SS", "miss", s + str + "\"abc\"\n"},
        {"FIND", "SSI", "miss", s + str + "\"abc\"\n    PUSH 0\n"},
        {"SCROLL_START", "IIIIII", z.graph, plane},
        {"START_SCROLL", "IIIIII", z.graph, plane},
        {"MODE7_START", "IIIIII", z.graph, plane},
        {"START_MODE7", "IIIIII", z.graph, plane},
    };
    std::vector<profile> out;
    for (const auto &row : rows)
        if (!strcmp(row.name, r.f->name) && !strcmp(row.sig, r.f->paramtypes)) out.push_back({row.what, row.args});
    return out;
}

// The overrides that fit the row, in table order.
template <size_t N> std::vector<profile> overrides_of(const script_row &r, const row_override (&table)[N])
{
    std::vector<profile> out;
    for (const row_override &o : table)
        if (!strcmp(o.name, r.f->name) && (!o.sig || !strcmp(o.sig, r.f->paramtypes)))
            out.push_back({o.what, o.args});
    return out;
}

// The pushes of each kind of parameter; numbers take first, then rest.
struct arg_pushes {
    const char *first, *rest;
    std::string f; // a float's push
    const char *s, *p, *v, *b, *w;
};

inline std::string float_push(float f)
{
    uint32_t w;
    memcpy(&w, &f, sizeof w);
    return "    PUSH " + std::to_string(w) + "\n";
}

// The pushes of a signature's arguments ("V++" is a variable: its pointer,
// descriptor and count).
inline std::string row_args(const char *sig, const arg_pushes &a)
{
    std::string s;
    int numbers = 0;
    for (const char *c = sig; *c; c++) {
        switch (*c) {
        case 'S': s += a.s; break;
        case 'F': s += a.f; break;
        case 'P': s += a.p; break;
        case 'B': s += a.b; break;
        case 'W': s += a.w; break;
        case 'V':
            s += a.v;
            c += 2;
            break;
        default: s += numbers++ ? a.rest : a.first; break;
        }
    }
    return s;
}

inline bool walks_processes(const script_row &r)
{
    return !strcmp(r.module->name, "mod_proc") || !strcmp(r.module->name, "mod_grproc");
}

// A row's own profiles: the sweep's overrides, then the loaders' and the
// sized ones.
template <size_t N>
std::vector<profile> own_profiles(const script_row &r, const row_override (&table)[N], const row_sizes &z)
{
    std::vector<profile> out = overrides_of(r, table);
    for (const std::vector<profile> &more : {overrides_of(r, file_loads), sized_profiles(r, z)})
        out.insert(out.end(), more.begin(), more.end());
    return out;
}

// Keeps the profiles of that name (all when it is empty).
inline void keep_profile(std::vector<profile> &ps, const std::string &only)
{
    if (!only.empty())
        ps.erase(std::remove_if(ps.begin(), ps.end(), [&](const profile &p) { return p.name != only; }), ps.end());
}

inline std::string loop(const std::string &var, const std::string &label, int n, const std::string &body)
{
    return "    GLOBAL " + var + "\n    PUSH 0\n    LETNP\n" + label + ":\n" + body + "    GLOBAL " + var +
           "\n    GET_GLOBAL " + var + "\n    PUSH 1\n    ADD\n    LETNP\n    GET_GLOBAL " + var +
           "\n    PUSH " + std::to_string(n) + "\n    LT\n    JTRUE " + label + "\n";
}

// Where the calls use one of these, the game makes it first (in this order).
struct setup_piece {
    const char *use;
    std::string text;
};

inline std::string setup_for(const std::string &calls, const std::vector<setup_piece> &pieces)
{
    std::string setup;
    for (const setup_piece &piece : pieces)
        if (calls.find(piece.use) != std::string::npos && setup.find(piece.text) == std::string::npos)
            setup += piece.text;
    return setup;
}

// A game's program: the row's imports and declaration, the helpers', the
// globals, a process SHOW that waits for quit, and MAIN at an unpaced rate
// running setup and calls, then telling SHOW to end.
inline std::string sweep_program(const script_row &r, const std::string &helpers, const std::string &globals,
                                 const std::string &setup, const std::string &calls)
{
    return ".include \"prelude.qasm\"\n" + script_row_imports(r) +
           ".include \"prelude_render.qasm\"\n.include \"prelude_text.qasm\"\n.include "
           "\"prelude_files.qasm\"\n" +
           helpers + globals + script_row_declaration(r) +
           ".proc SHOW\nwait:\n    PUSH 100\n    FRAME\n    GET_GLOBAL quit\n    JFALSE wait\n    END\n.end\n"
           ".proc MAIN\n    PUSH 0\n    PUSH 0\n    SYSPROC SET_FPS \"II\"\n" +
           setup + calls + "    GLOBAL quit\n    PUSH 1\n    LETNP\n    END\n.end\n";
}

// Drops an import listed twice (the preludes repeat the row's), keeping the
// first: a module is linked once.
inline void unique_imports(dcbb_program &p)
{
    std::vector<uint32_t> seen;
    for (uint32_t id : p.imports)
        if (std::find(seen.begin(), seen.end(), id) == seen.end()) seen.push_back(id);
    p.imports = seen;
}

// The program file; empty, with the error printed under title, when the
// text does not assemble.
inline std::vector<uint8_t> sweep_bytes(const std::string &text, const std::string &title)
{
    dcbb_program prog;
    std::string error;
    std::vector<uint8_t> bytes;
    if (dcbb_assemble(prog, text, "sweep.qasm", &error)) {
        unique_imports(prog);
        bytes = dcbb_build(prog, &error);
    }
    if (bytes.empty()) fprintf(stderr, "%s: %s\n", title.c_str(), error.c_str());
    return bytes;
}

inline bool row_wanted(const script_row &r, const std::vector<std::string> &only)
{
    if (only.empty()) return true;
    const std::string name = std::string(r.module->name) + " " + script_row_title(r);
    return std::any_of(only.begin(), only.end(),
                       [&](const std::string &w) { return name.find(w) != std::string::npos; });
}

// The files a game's text names, made in its folder beforehand.
struct game_file {
    const char *name;
    void (*make)(const fs::path &);
};

// The command line of a sweep.
struct sweep_options {
    std::vector<std::string> cores, only;
    std::string only_profile;
    double cap_s;
    bool list = false, verbose = false;
};

inline sweep_options sweep_args(int argc, char **argv, double cap_s)
{
    sweep_options o;
    o.cap_s = cap_s;
    for (int a = 1; a < argc; a++) {
        if (!strcmp(argv[a], "-k") && a + 1 < argc)
            o.only.push_back(argv[++a]);
        else if (!strcmp(argv[a], "-p") && a + 1 < argc)
            o.only_profile = argv[++a];
        else if (!strcmp(argv[a], "-t") && a + 1 < argc)
            o.cap_s = atof(argv[++a]);
        else if (!strcmp(argv[a], "--list"))
            o.list = true;
        else if (!strcmp(argv[a], "-v"))
            o.verbose = true;
        else
            o.cores.push_back(argv[a]);
    }
    if (o.cores.empty()) o.cores.push_back(QNL_CORE);
    if (o.cores.size() > 2) o.cores.resize(2);
    return o;
}

// One game in a fresh folder with the files its text names, through a fresh
// copy of the core (new globals). What the game prints goes to out_path
// (/dev/null when empty).
template <size_t N>
outcome run_row_game(const std::string &core, const std::vector<uint8_t> &bytes, const std::string &text,
                     const game_file (&files)[N], const fs::path &dir, int copy_number, const run_options &run,
                     const std::string &out_path = "")
{
    const fs::path game_dir = dir / "game";
    fs::remove_all(game_dir);
    fs::create_directories(game_dir);
    for (const game_file &f : files)
        if (text.find(f.name) != std::string::npos) f.make(game_dir);
    std::string copy = (dir / ("core" + std::to_string(copy_number) + ".so")).string();
    fs::copy_file(core, copy);
    std::string game = (game_dir / "game.dcb").string();
    std::ofstream(game, std::ios::binary).write((const char *)bytes.data(), (std::streamsize)bytes.size());
    fflush(stdout);
    int out = dup(1);
    int to = out_path.empty() ? open("/dev/null", O_WRONLY) : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (to >= 0) dup2(to, 1);
    outcome o = run_game(copy, game, run);
    fflush(stdout);
    if (out >= 0) dup2(out, 1), close(out);
    if (to >= 0) close(to);
    fs::remove(copy);
    return o;
}

} // namespace handback
