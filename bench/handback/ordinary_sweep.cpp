// What one call costs the player at the sizes an ordinary game uses, for
// every script function row of every built-in module, through a core and
// the headless frontend on the real clock: a call's whole work, from its
// start to its end over all the retro_runs it takes, less an idle frame's,
// beside one frame (16.7 ms). Each row gets one game, a fresh copy of the
// core, that runs every profile in every screen mode (320 x 240 and
// 640 x 480 at 8, 16 and 32 bits), two frames apart:
//
//   graph  the first number 0 (file, font), the others a graph of the
//          screen's size and depth
//   size   numbers the screen's width
//   1000   numbers (and floats) 1000
//   file   numbers the handle of a 4 MiB file open for reading and
//          writing, strings its name
//   procs  (rows of processes) 1000 processes drawn, numbers their type
//
// where strings are 64 KiB, pointers a block of 4 MiB and variables that
// block as INT[2^20]. The loaders read files of the screen's size: MAP, PCX,
// PNG, an FPG of ten graphs, FNT and BDF fonts of 32 x 32 glyphs, a 4 MiB
// wave, and the system's DejaVu Sans for the TrueType rows. Rows whose ordinary use takes other arguments have
// their own profiles (overrides below), run first; the drawing rows draw at
// alpha 128 and MAP_XPUT translucently, so the first use of each table is a
// row's call.
//
//     ordinary_sweep [core.so [other_core.so]]   (default: the core of this build)
//     ordinary_sweep -k WORD ...   only rows whose module or name has WORD
//     ordinary_sweep -p PROFILE    only that profile (by name)
//     ordinary_sweep -t SECONDS    time cap of a game (default 20)
//     ordinary_sweep -v            every call, not only each row's longest
//     ordinary_sweep --list        the rows and their profiles, assembled, not run
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/handback/sweep_games.h"

namespace
{

using namespace handback;

constexpr double FRAME_MS = 1000.0 / 60;

#define S_64K "    STRING GET_GLOBAL s\n"
#define G "    GET_GLOBAL g\n"
#define P_4M "    GET_GLOBAL p\n"
#define V_4M P_4M "    GLOBAL vdesc\n" I(1)
#define FILE_K "    GET_GLOBAL k\n"
#define SW "    GET_GLOBAL sw\n"
#define SH "    GET_GLOBAL sh\n"
#define SW1 "    GET_GLOBAL sw1\n"
#define SH1 "    GET_GLOBAL sh1\n"
#define CX "    GET_GLOBAL cx\n"
#define CY "    GET_GLOBAL cy\n"
#define DEPTH "    GET_GLOBAL d\n"
#define BT "    GET_GLOBAL bt\n"
#define I(n) "    PUSH " #n "\n"
#define HALF "    PUSH 1056964608\n" // 0.5f
// Drawing into the screen's graph at alpha 128.
#define ALPHA_ON_G "    PUSH 0\n" G "    SYSPROC DRAWING_MAP \"II\"\n    PUSH 128\n    SYSPROC DRAWING_ALPHA \"I\"\n"

const row_override overrides[] = {
    {"FPUTS", nullptr, "text", FILE_K S_64K},
    {"FGETS", nullptr, "line", "    GET_GLOBAL n\n"},
    {"FREAD", "PII", "4MiB", P_4M I(4194304) FILE_K},
    {"FWRITE", "PII", "4MiB", P_4M I(4194304) FILE_K},
    {"SAVE", nullptr, "4MiB", "    STRING PUSH \"out.bin\"\n" V_4M},
    {"LOAD", nullptr, "4MiB", "    STRING PUSH \"big.bin\"\n" V_4M},
    {"SET_MODE", "II", "screen", SW SH},
    {"SET_MODE", "III", "screen", SW SH DEPTH},
    {"SET_MODE", "IIII", "screen", SW SH DEPTH I(0)},
    {"MAP_NEW", "III", "screen", SW SH DEPTH},
    {"NEW_MAP", "III", "screen", SW SH DEPTH},
    {"MAP_NEW", "IIII", "screen", SW SH DEPTH I(1)},
    {"MAP_CLEAR", "III", "screen", I(0) G I(255)},
    {"MAP_PUT", nullptr, "screen", I(0) G G CX CY},
    {"MAP_XPUT", nullptr, "screen", I(0) G G CX CY I(45000) I(100) I(0)},
    {"MAP_XPUT", nullptr, "trans", I(0) G G CX CY I(0) I(100) I(4)},
    {"MAP_SAVE", nullptr, "screen", I(0) G "    STRING PUSH \"out.map\"\n"},
    {"SAVE_MAP", nullptr, "screen", I(0) G "    STRING PUSH \"out.map\"\n"},
    {"PNG_SAVE", nullptr, "screen", I(0) G "    STRING PUSH \"out.png\"\n"},
    {"SAVE_PNG", nullptr, "screen", I(0) G "    STRING PUSH \"out.png\"\n"},
    {"FNT_NEW", "IIIIIIII", "screen", I(0) G I(1) I(16) I(16) I(0) I(255) I(0)},
    {"NEW_FNT", "IIIIIIII", "screen", I(0) G I(1) I(16) I(16) I(0) I(255) I(0)},
    {"MAP_BLOCK_COPY", nullptr, "screen", I(0) G I(0) I(0) G I(0) I(0) SW SH I(0)},
    {"CRYPT_ENCRYPT", "IPPPI", "des", I(1) "    GLOBAL key\n" P_4M P_4M I(524288)},
    {"CRYPT_DECRYPT", "IPPPI", "des", I(1) "    GLOBAL key\n" P_4M P_4M I(524288)},
    {"CRYPT_ENCRYPT", "IPPPI", "3des", I(2) "    GLOBAL key\n" P_4M P_4M I(524288)},
    {"CRYPT_DECRYPT", "IPPPI", "3des", I(2) "    GLOBAL key\n" P_4M P_4M I(524288)},
    {"PATH_FIND", nullptr, "screen", I(0) G I(1) I(1) SW1 SH1 I(0)},
    {"WRITE", "IIIIS", "text", I(0) CX CY I(4) S_64K},
    {"WRITE", "IIIIIS", "text", I(0) CX CY I(0) I(4) S_64K},
    {"WRITE_IN_MAP", "ISI", "text", I(0) S_64K I(0)},
    {"TEXT_WIDTH", "IS", "text", I(0) S_64K},
    {"TEXT_HEIGHT", "IS", "text", I(0) S_64K},
    {"WRITE_STRING", "IIIIP", "text", I(0) CX CY I(4) "    GLOBAL s\n"},
    {"WRITE_VAR", "IIIIV++", "text", I(0) CX CY I(4) "    GLOBAL s\n    GLOBAL sdesc\n" I(1)},
    {"MEM_SET", nullptr, "4MiB", P_4M I(7) I(4194304)},
    {"MEM_COPY", nullptr, "4MiB", P_4M "    GET_GLOBAL p\n    PUSH 1\n    ADD\n" I(4194303)},
    {"MEM_MOVE", nullptr, "4MiB", P_4M "    GET_GLOBAL p\n    PUSH 1\n    ADD\n" I(4194303)},
    {"MEM_CMP", nullptr, "4MiB", P_4M P_4M I(4194304)},
    {"QUICKSORT", nullptr, "2^20", P_4M I(4) I(1048576) I(0) I(4) I(0)},
    {"SORT", "V++I", "2^20", V_4M I(1048576)},
    {"SORT", "V++", "2^20", V_4M},
    {"GRAYSCALE", "IIB", "screen", I(0) G I(0)},
    {"RGBSCALE", "IIFFF", "screen", I(0) G HALF "    PUSH 1069547520\n    PUSH 1065353216\n"},
    {"BLUR", "IIB", "screen", I(0) G I(3)},
    {"FILTER", "IIP", "screen", I(0) G "    GLOBAL kernel\n"},
    {"DRAW_BOX", nullptr, "alpha", ALPHA_ON_G I(0) I(0) SW1 SH1},
    {"DRAW_RECT", nullptr, "alpha", ALPHA_ON_G I(0) I(0) SW1 SH1},
    {"DRAW_LINE", nullptr, "alpha", ALPHA_ON_G I(0) I(0) SW1 SH1},
    {"DRAW_CIRCLE", nullptr, "alpha", ALPHA_ON_G CX CY CY},
    {"DRAW_FCIRCLE", nullptr, "alpha", ALPHA_ON_G CX CY CY},
    {"DRAW_CURVE", nullptr, "alpha", ALPHA_ON_G I(0) I(0) SW1 I(0) I(0) SH1 SW1 SH1 I(15)},
    {"BLENDOP_IDENTITY", nullptr, "table", BT},
    {"BLENDOP_TINT", nullptr, "table", BT HALF I(255) I(0) I(0)},
    {"BLENDOP_TRANSLUCENCY", nullptr, "table", BT HALF},
    {"BLENDOP_INTENSITY", nullptr, "table", BT HALF},
    {"BLENDOP_SWAP", nullptr, "table", BT},
    {"BLENDOP_GRAYSCALE", nullptr, "table", BT I(1)},
    {"BLENDOP_ASSIGN", nullptr, "table", I(0) G BT},
    {"BLENDOP_APPLY", nullptr, "table", I(0) G BT},
    {"PNG_LOAD", "S", "png", "    STRING PUSH \"big.png\"\n"},
    {"LOAD_PNG", "S", "png", "    STRING PUSH \"big.png\"\n"},
    {"FPG_LOAD", "S", "fpg", "    STRING PUSH \"big.fpg\"\n"},
    {"LOAD_FPG", "S", "fpg", "    STRING PUSH \"big.fpg\"\n"},
    {"TTF_LOAD", "SI", "ttf", "    STRING PUSH \"big.ttf\"\n" I(16)},
    {"LOAD_TTF", "SI", "ttf", "    STRING PUSH \"big.ttf\"\n" I(16)},
    {"TTF_LOADAA", nullptr, "ttf", "    STRING PUSH \"big.ttf\"\n" I(16) I(16) I(65535) I(0)},
    {"LOAD_TTFAA", nullptr, "ttf", "    STRING PUSH \"big.ttf\"\n" I(16) I(16) I(65535) I(0)},
    {"TTF_LOADX", nullptr, "ttf", "    STRING PUSH \"big.ttf\"\n" I(16) I(16) I(65535) I(0) I(31)},
    {"LOAD_SONG", "S", "wav", "    STRING PUSH \"big.wav\"\n"},
    {"PUT", "IIII", "screen", I(0) G CX CY},
    {"SCREEN_PUT", "II", "screen", I(0) G},
    {"PUT_SCREEN", "II", "screen", I(0) G},
};

struct mode {
    int w, h, depth;
};
const mode modes[] = {{320, 240, 8}, {320, 240, 16}, {320, 240, 32}, {640, 480, 8}, {640, 480, 16}, {640, 480, 32}};

std::string mode_name(const mode &m)
{
    return std::to_string(m.w) + "x" + std::to_string(m.h) + "x" + std::to_string(m.depth);
}

std::string set_global(const char *name, int v)
{
    return std::string("    GLOBAL ") + name + "\n    PUSH " + std::to_string(v) + "\n    LETNP\n";
}

// The mode, its numbers in globals, and g: a graph of its size and depth,
// filled with one colour.
std::string mode_text(const mode &m)
{
    const std::string w = std::to_string(m.w), h = std::to_string(m.h), d = std::to_string(m.depth);
    return "    PUSH " + w + "\n    PUSH " + h + "\n    PUSH " + d + "\n    SYSPROC SET_MODE \"III\"\n" +
           set_global("sw", m.w) + set_global("sh", m.h) + set_global("sw1", m.w - 1) + set_global("sh1", m.h - 1) +
           set_global("cx", m.w / 2) + set_global("cy", m.h / 2) + set_global("d", m.depth) + "    GLOBAL g\n    PUSH " +
           w + "\n    PUSH " + h + "\n    PUSH " + d + "\n    SYSCALL MAP_NEW \"III\"\n    LETNP\n" +
           "    PUSH 0\n    GET_GLOBAL g\n    PUSH 7\n    SYSPROC MAP_CLEAR \"III\"\n";
}

const std::vector<setup_piece> &setup_pieces(void)
{
    static const std::vector<setup_piece> pieces = {
        {"STRING GET_GLOBAL s", doubled(15)},
        {"GLOBAL s\n", doubled(15)},
        {"GET_GLOBAL p", block(4u << 20)},
        {"GET_GLOBAL k",
         "    GLOBAL k\n    PUSH \"big.bin\"\n    PUSH O_READWRITE\n    SYSCALL FOPEN \"SI\"\n    LETNP\n"},
        {"GET_GLOBAL n",
         "    GLOBAL n\n    PUSH \"line.txt\"\n    PUSH O_READ\n    SYSCALL FOPEN \"SI\"\n    LETNP\n"},
        {"GET_GLOBAL bt", "    GLOBAL bt\n    SYSCALL BLENDOP_NEW \"\"\n    LETNP\n"},
        // 1000 processes of an 8 x 8 graph, made in one run.
        {"TYPE SHOW", "    GLOBAL t\n    PUSH 8\n    PUSH 8\n    PUSH 16\n    SYSCALL MAP_NEW \"III\"\n    LETNP\n"
                      "    PUSH 0\n    GET_GLOBAL t\n    PUSH 63488\n    SYSPROC MAP_CLEAR \"III\"\n"
                      "    LOCAL graph\n    GET_GLOBAL t\n    LETNP\n" +
                          loop("i", "spawn", 1000, "    PROCESS SHOW\n")},
    };
    return pieces;
}

// 4 MiB of lines of 64 bytes.
void bin_file(const fs::path &dir)
{
    std::string line(63, 'a');
    line += '\n';
    std::string all;
    for (int i = 0; i < (4 << 20) / 64; i++)
        all += line;
    std::ofstream(dir / "big.bin", std::ios::binary).write(all.data(), (std::streamsize)all.size());
}

// Lines of 64 KiB, one for each FGETS.
void lines_file(const fs::path &dir)
{
    std::string line((64 << 10) - 1, 'a');
    line += '\n';
    std::ofstream out(dir / "line.txt", std::ios::binary);
    for (int i = 0; i < 64; i++)
        out.write(line.data(), (std::streamsize)line.size());
}

// A chunk of a PNG file: length, type, data and their CRC.
std::string png_chunk(const char *type, const std::string &data)
{
    std::string c = std::string(type, 4) + data;
    const uint32_t crc = (uint32_t)crc32(0, (const Bytef *)c.data(), (uInt)c.size());
    auto be = [](uint32_t v) { return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v}; };
    return be((uint32_t)data.size()) + c + be(crc);
}

// 640 x 480 RGBA PNG of a gradient.
void screen_png(const fs::path &dir)
{
    constexpr int W = 640, H = 480;
    std::string rows;
    for (int y = 0; y < H; y++) {
        rows += '\0';
        for (int x = 0; x < W; x++)
            rows += {(char)x, (char)y, (char)(x + y), (char)255};
    }
    std::string packed(compressBound((uLong)rows.size()), '\0');
    uLongf size = (uLongf)packed.size();
    compress2((Bytef *)packed.data(), &size, (const Bytef *)rows.data(), (uLong)rows.size(), 6);
    packed.resize(size);
    const std::string ihdr = std::string{0, 0, 2, (char)128, 0, 0, 1, (char)224, 8, 6, 0, 0, 0};
    const std::string png = "\x89PNG\r\n\x1A\n" + png_chunk("IHDR", ihdr) + png_chunk("IDAT", packed) +
                            png_chunk("IEND", "");
    std::ofstream(dir / "big.png", std::ios::binary).write(png.data(), (std::streamsize)png.size());
}

// 8-bit FPG of ten 640 x 480 graphs (3 MiB).
void screen_fpg(const fs::path &dir)
{
    std::ofstream out(dir / "big.fpg", std::ios::binary);
    const std::string head = std::string("fpg\x1A\x0D\x0A\x00\x00", 8) + std::string(768 + 576, '\0');
    out.write(head.data(), (std::streamsize)head.size());
    const std::string pixels((size_t)640 * 480, '\x07');
    for (int code = 1; code <= 10; code++) {
        const std::string record = le32((uint32_t)code) + le32(0) + std::string(32 + 12, '\0') + le32(640) +
                                   le32(480) + le32(0);
        out.write(record.data(), (std::streamsize)record.size());
        out.write(pixels.data(), (std::streamsize)pixels.size());
    }
}

// A TrueType font of the system's, where it has one.
void system_ttf(const fs::path &dir)
{
    std::error_code e;
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", dir / "big.ttf", e);
}

void screen_map(const fs::path &dir)
{
    map_file_sized(dir, 640, 480);
}
void screen_pcx(const fs::path &dir)
{
    pcx_file_sized(dir, 640, 480);
}
void glyphs_fnt(const fs::path &dir)
{
    fnt_file_sized(dir, 32);
}
void glyphs_bdf(const fs::path &dir)
{
    bdf_file_sized(dir, 128, 32);
}

const game_file game_files[] = {
    {"big.bin", bin_file},     {"line.txt", lines_file}, {"big.map", screen_map},
    {"big.pcx", screen_pcx},   {"big.fnt", glyphs_fnt},  {"big.bdf", glyphs_bdf},
    {"big.wav", wav_file<4u << 20>}, {"big.png", screen_png},  {"big.fpg", screen_fpg},
    {"big.ttf", system_ttf},
};

struct generic {
    const char *name;
    const char *first, *rest; // numbers
    float f;
    const char *s; // string
};

const generic generics[] = {
    {"graph", I(0), G, 1.0f, S_64K},
    {"size", SW, SW, 320.0f, S_64K},
    {"1000", I(1000), I(1000), 1000.0f, S_64K},
    {"file", FILE_K, FILE_K, 1.0f, "    STRING PUSH \"big.bin\"\n"},
};

std::vector<profile> profiles_of(const script_row &r, const std::string &only)
{
    std::vector<profile> out = own_profiles(r, overrides, {S_64K, G, P_4M, I(32768), "32768", "screen"});
    if (!*r.f->paramtypes)
        out.push_back({"none", ""});
    else
        for (const generic &g : generics)
            out.push_back({g.name, row_args(r.f->paramtypes, {g.first, g.rest, float_push(g.f), g.s, P_4M, V_4M,
                                                              I(255), I(65535)})});
    if (walks_processes(r)) {
        const char *type = "    TYPE SHOW\n";
        out.push_back({"procs", row_args(r.f->paramtypes,
                                         {type, type, float_push(1.0f), S_64K, P_4M, V_4M, type, type})});
    }
    keep_profile(out, only);
    return out;
}

// The helpers' declarations; a row of the same name and signature is the same.
const char helpers[] =
    ".import \"mod_map\"\n.import \"mod_mem\"\n.import \"mod_file\"\n.import \"mod_draw\"\n.import "
    "\"mod_blendop\"\n.import \"mod_say\"\n"
    ".sysfunc MAP_NEW 1 \"III\"\n.sysfunc MAP_CLEAR 1 \"III\"\n"
    ".sysfunc DRAWING_MAP 1 \"II\"\n.sysfunc DRAWING_ALPHA 1 \"I\"\n"
    ".sysfunc MEM_ALLOC 19 \"I\"\n.sysfunc FOPEN 1 \"SI\"\n.sysfunc BLENDOP_NEW 1 \"\"\n.sysfunc SAY 0 \"S\"\n";

// Each call begins by saying this, a frame after an idle one.
const char MARK[] = "~call~\n";

// The calls in order: every profile in every mode; names says which.
std::string program(const script_row &r, const std::vector<profile> &ps, std::vector<std::string> &names)
{
    std::string calls;
    for (const mode &m : modes) {
        calls += "    PUSH 100\n    FRAME\n" + mode_text(m);
        for (const profile &p : ps) {
            calls += "    PUSH 100\n    FRAME\n    PUSH 100\n    FRAME\n    STRING PUSH \"~call~\"\n"
                     "    SYSPROC SAY \"S\"\n" +
                     p.args + script_row_call(r);
            names.push_back(p.name + "@" + mode_name(m));
        }
    }
    return sweep_program(
        r, helpers,
        ".global INT i\n.global INT k\n.global INT n\n.global INT p\n.global INT g\n.global INT t\n"
        ".global INT bt\n.global INT quit\n.global STRING s\n.global INT sw\n.global INT sh\n.global INT sw1\n"
        ".global INT sh1\n.global INT cx\n.global INT cy\n.global INT d\n"
        // INT[2^20]: the 4 MiB block as a variable; STRING: s.
        ".global INT vdesc[11] = 0x0111, 0, 1048576\n.global INT sdesc[11] = 16\n"
        // Three keys of odd parity.
        ".global INT key[6] = 0x67452301, 0xEFCDAB89, 0x89674523, 0x01EFCDAB, 0xAB896745, 0x2301EFCD\n"
        ".global INT kernel[10] = 1, 2, 1, 2, 4, 2, 1, 2, 1, 16\n",
        setup_for(calls, setup_pieces()), calls);
}

struct call_time {
    double ms = 0; // the call's retro_runs less the idle one before
    int frames = 0;
    bool cut = false; // still working at the cap
};

// Follows the game's output for the marks and the retro_runs for their
// calls: a call runs from the retro_run that says its mark to the first one
// that ends a frame (not only repeating the picture).
struct call_clock {
    std::string out_path;
    int fd = -1;
    std::string tail; // the last bytes read, for a mark cut in two
    std::vector<call_time> calls;
    bool timing = false; // a call's retro_runs are being added up
    double idle = 0, last = 0;

    int new_marks(void)
    {
        fflush(stdout);
        if (fd < 0) fd = open(out_path.c_str(), O_RDONLY);
        if (fd < 0) return 0;
        int marks = 0;
        char buf[65536];
        for (ssize_t got; (got = read(fd, buf, sizeof buf)) > 0;) {
            std::string text = tail + std::string(buf, (size_t)got);
            for (size_t at = text.find(MARK); at != std::string::npos; at = text.find(MARK, at + 1))
                marks++;
            const size_t keep = std::min(text.size(), sizeof MARK - 2);
            tail = text.substr(text.size() - keep);
        }
        return marks;
    }

    void after_frame(double ms, bool repeated)
    {
        if (new_marks() > 0) {
            timing = true;
            idle = last;
            calls.push_back({});
        }
        last = ms;
        if (!timing) return;
        calls.back().ms += ms;
        calls.back().frames++;
        if (repeated) return;
        calls.back().ms = std::max(0.0, calls.back().ms - idle);
        timing = false;
    }

    void finish(bool cut)
    {
        if (timing) calls.back().cut = cut;
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

struct result {
    std::string module, title;
    size_t calls_asked = 0;
    outcome got[2];
    std::vector<call_time> calls[2];
};

// The longest call of a run; -1 when none was timed.
int longest_call(const std::vector<call_time> &calls)
{
    int at = -1;
    for (size_t i = 0; i < calls.size(); i++)
        if (at < 0 || calls[i].ms > calls[(size_t)at].ms) at = (int)i;
    return at;
}

double longest_ms(const result &x, size_t n)
{
    const int at = longest_call(x.calls[n]);
    return at < 0 ? 0 : x.calls[n][(size_t)at].ms;
}

void print_head(size_t cores)
{
    printf("%-12s %-30s", "module", "row (a frame is 16.7 ms)");
    for (size_t n = 0; n < cores; n++)
        printf(" %9s %6s %-22s %5s", n ? "B ms" : "ms", "frames", "longest call", "calls");
    if (cores == 2) printf(" %7s", "B/A");
    printf("\n");
}

void print_row(const result &x, size_t cores, const std::vector<std::string> &names)
{
    printf("%-12s %-30s", x.module.c_str(), x.title.c_str());
    double worst = 0;
    for (size_t n = 0; n < cores; n++) {
        const int at = longest_call(x.calls[n]);
        const outcome &o = x.got[n];
        const call_time c = at < 0 ? call_time{} : x.calls[n][(size_t)at];
        std::string where = at < 0 ? "-" : names[(size_t)at];
        if (c.cut || o.cut) where += " cut";
        else if (!o.ended || x.calls[n].size() < x.calls_asked) where += " err";
        printf(" %9.2f %6d %-22s %2zu/%-2zu", c.ms, c.frames, where.c_str(), x.calls[n].size(), x.calls_asked);
        worst = std::max(worst, c.ms);
    }
    if (cores == 2) printf(" %7.3f", longest_ms(x, 0) > 0 ? longest_ms(x, 1) / longest_ms(x, 0) : 0.0);
    printf(" %s\n", worst > FRAME_MS ? "OVER" : "");
}

void print_calls(const result &x, size_t cores, const std::vector<std::string> &names)
{
    for (size_t i = 0; i < names.size(); i++) {
        printf("    %-30s", names[i].c_str());
        for (size_t n = 0; n < cores; n++)
            if (i < x.calls[n].size())
                printf(" %9.2f %4d", x.calls[n][i].ms, x.calls[n][i].frames);
            else
                printf(" %9s %4s", "-", "");
        printf("\n");
    }
}

} // namespace

int main(int argc, char **argv)
{
    const sweep_options opt = sweep_args(argc, argv, 20);
    char pattern[] = "/tmp/ordinary_sweep_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;
    if (!opt.list) print_head(opt.cores.size());
    struct ranked {
        result x;
        std::vector<std::string> names;
    };
    std::vector<ranked> results;
    int copies = 0, failures = 0;
    for (const script_row &r : every_script_row()) {
        if (!row_wanted(r, opt.only)) continue;
        const std::vector<profile> ps = profiles_of(r, opt.only_profile);
        if (ps.empty()) continue;
        result x{r.module->name, script_row_title(r), 0, {}, {}};
        std::vector<std::string> names;
        const std::string text = program(r, ps, names);
        x.calls_asked = names.size();
        const std::vector<uint8_t> bytes = sweep_bytes(text, x.title);
        if (bytes.empty()) {
            failures++;
            continue;
        }
        if (opt.list) {
            std::string list;
            for (const profile &p : ps)
                list += (list.empty() ? "" : ",") + p.name;
            printf("%-12s %-30s %s\n", x.module.c_str(), x.title.c_str(), list.c_str());
            continue;
        }
        for (size_t n = 0; n < opt.cores.size(); n++) {
            call_clock clock;
            clock.out_path = (dir / "out.txt").string();
            run_options run;
            run.cap_ms = opt.cap_s * 1000;
            run.can_dupe = true;
            run.after_frame = [&](int, double ms, bool repeated) { clock.after_frame(ms, repeated); };
            x.got[n] = run_row_game(opt.cores[n], bytes, text, game_files, dir, ++copies, run, clock.out_path);
            clock.finish(x.got[n].cut);
            x.calls[n] = clock.calls;
        }
        print_row(x, opt.cores.size(), names);
        if (opt.verbose) print_calls(x, opt.cores.size(), names);
        fflush(stdout);
        results.push_back({x, names});
    }
    fs::remove_all(dir);
    if (opt.list || results.empty()) return failures ? 1 : 0;
    const size_t cores = opt.cores.size();
    auto worst = [&](const result &x) { return std::max(longest_ms(x, 0), cores == 2 ? longest_ms(x, 1) : 0.0); };
    std::sort(results.begin(), results.end(), [&](const ranked &a, const ranked &b) { return worst(a.x) > worst(b.x); });
    const size_t over = (size_t)std::count_if(results.begin(), results.end(),
                                              [&](const ranked &a) { return worst(a.x) > FRAME_MS; });
    printf("\n%zu rows, %zu over a frame; longest first:\n", results.size(), over);
    print_head(cores);
    for (size_t i = 0; i < results.size() && i < std::max<size_t>(over, 30); i++)
        print_row(results[i].x, cores, results[i].names);
    return failures ? 1 : 0;
}
