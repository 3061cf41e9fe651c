// Long system functions under the work budget: with a host that takes its
// turn (work_pause answers false) each call gives the same result and bytes
// as in one go; with a host that closes the game at the second look at the
// clock, the call stops at once with its failure value.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/blit/blit.h"
#include "engine/font/font.h"
#include "engine/grbase/grbase.h"
#include "engine/grbase/grbase_internal.h"
#include "engine/text/text.h"
#include "engine/video/video.h"
#include "modules/effects/effects.h"
#include "modules/effects/effects_internal.h"
#include "modules/map/map.h"
#include "modules/map/map_rows.h"
#include "modules/path/path.h"
#include "modules/regex/regex_internal.h"
#include "modules/sort/sort_internal.h"
#include "runtime/alloc.h"
#include "runtime/chartables.h"
#include "runtime/files.h"
#include "runtime/fixed.h"
#include "runtime/host_services.h"
#include "runtime/string_table.h"
#include "runtime/text_out.h"
#include "runtime/typed_data.h"
#include "runtime/work.h"
#include "runtime/work_bytes.h"
#include "tests/support/content_dir.h"
#include "tests/support/module_rows.h"

// Checks long system functions against themselves: a call is run once without a budget, and its
// return value and bytes become the reference for the runs in which fake_pause plays the host. The
// fixture WorkCalls builds work_call records (reset, run, bytes, failure value), and the big table
// of the first test feeds them through one run lambda. The later tests count looks at the clock,
// search for leftovers of stopped calls, and compare work done in pieces or bands with one libc
// call, blit or clear. They all share pauses, stop_at, the host's work_pause and work_left, so a
// counted call needs its counters set just before it.
extern const DL_MODULE mod_crypt_module;
extern const DL_MODULE mod_draw_module;
extern const DL_MODULE mod_file_module;
extern const DL_MODULE mod_mem_module;
extern const DL_MODULE mod_regex_module;
extern const DL_MODULE mod_string_module;

namespace
{

// The host's side: counts the looks at the clock; closes the game from the
// look numbered stop_at on (0: never).
int pauses = 0, stop_at = 0;
// The count goes up before it is compared, so with stop_at 2 the first look answers false and the
// second true. Later looks also answer true and are still counted, which is how a test sees that a
// call went on after it was told to stop.
bool fake_pause(void)
{
    pauses++;
    return stop_at && pauses >= stop_at;
}

// One call under test: what it works on is made again by reset, run makes
// the call, bytes gives what the call left behind.
struct work_call {
    // Called before each run while no host pause is set. It has to restore the same input each
    // time, since the results of separate runs are compared.
    std::function<void()> reset;
    // The return value is compared between runs, so a row whose id or code could differ from run
    // to run returns 0 or 1 instead.
    std::function<int32_t()> run;
    // Returns a copy, because the next reset or run overwrites the memory it was taken from. For a
    // call that does not draw it is not asked after a stopped run, so it may assume a finished
    // result.
    std::function<std::vector<uint8_t>()> bytes;
    // What a stopped run must return. For a call that does not draw, the run without a budget must
    // return something else, or a stop could not be told from success.
    int32_t failure;
    // A drawing call: stopped or not it returns as usual, and a stop leaves
    // the drawing unfinished.
    bool draws = false;
};

std::vector<uint8_t> bytes_at(const void *p, size_t n)
{
    return {(const uint8_t *)p, (const uint8_t *)p + n};
}

// A block of the script range with pseudo-random bytes (the same each time).
struct script_bytes {
    // The block comes from qnl_malloc because script functions take 32-bit script addresses, which
    // sp derives from the pointer. It must therefore be freed before qnl_malloc_cleanup runs.
    uint8_t *p = nullptr;
    size_t n = 0;
    // Members are initialised in the order of their declaration, so p and n are set when randomize
    // uses them in the body.
    explicit script_bytes(size_t size) : p((uint8_t *)qnl_malloc(size)), n(size) { randomize(1); }
    ~script_bytes() { qnl_free(p); }
    void randomize(uint32_t seed)
    {
        // The sequence of mt19937 for a given seed is fixed by the C++ standard, so the same seed
        // gives the same bytes in each run.
        std::mt19937 r(seed);
        // Four bytes are filled at a time, and the last step copies only what is left: with n = 10
        // the steps write 4, 4 and 2 bytes.
        for (size_t i = 0; i < n; i += 4) {
            uint32_t v = r();
            memcpy(p + i, &v, std::min<size_t>(4, n - i));
        }
    }
    int32_t sp() const { return (int32_t)qnl_ptr_to_sp(p); }
};

// Starts the parts of the runtime that the rows need and owns what their lambdas point to. The
// helpers below return work_call records that capture raw pointers, so those objects must live
// until the test body is over.
struct WorkCalls : ::testing::Test {
    qnl_content_dir dir;
    // Objects of mixed types, each with its own deleter. They are released in TearDown and not by
    // the fixture's destructor, since some of them need the runtime's allocator to be still up.
    std::vector<std::shared_ptr<void>> held;

    void SetUp() override
    {
        // Both counters are globals and would otherwise carry over from the test before.
        pauses = stop_at = 0;
        ASSERT_EQ(qnl_malloc_initialize(), 1);
        init_c_type();
        init_cos_tables();
        quenlo_internal_string_init();
        const uint8_t offset[4] = {0, 0, 0, 0};
        string_load_static(offset, 1, "", 1);
        libgrbase_module_initialize();
        libfont_module_initialize();
        mod_mem_module.module_initialize();
        dir.mount();
    }
    void TearDown() override
    {
        // The default services come back first, so that the cleanup below cannot meet a fake_pause
        // left over from a test that ended early, for instance through a failed ASSERT.
        host_services = host_services_defaults();
        work_left = WORK_UNITS;
        // Must come before qnl_malloc_cleanup: the script_bytes kept here give their blocks back
        // with qnl_free.
        held.clear();
        mod_mem_module.module_finalize();
        mod_draw_module.module_finalize();
        mod_path_module.module_finalize();
        mod_crypt_module.module_finalize();
        libfont_module_finalize();
        libgrbase_reset();
        qnl_free(apptitle);
        // The pointer is global and outlives the test, so it is cleared after the free to keep a
        // later test from using or freeing the old title.
        apptitle = nullptr;
        string_table_release();
        qnl_malloc_cleanup();
    }
    // Takes over an object made with new and hands back the bare pointer, which lambdas can
    // capture by value. The deleter casts back to T, so the right destructor runs although the
    // holder only knows void.
    template <class T> T *keep(T *p)
    {
        held.emplace_back(p, [](void *q) { delete (T *)q; });
        return p;
    }

    // Pseudo-random 32-bit pixels, some 0, some black.
    static void paint(BITMAP *map, uint32_t seed)
    {
        // Pixels are placed by row with the pitch, so padding at the end of a row is not painted.
        // A fixed seed makes two graphs of the same size get the same picture.
        std::mt19937 r(seed);
        for (uint32_t y = 0; y < map->height; y++)
            for (uint32_t x = 0; x < map->width; x++) {
                uint32_t v = r();
                // About one pixel in 11 becomes 0, and about one in 13 keeps only its top byte. A
                // value already set to 0 also passes the second test and stays 0.
                if (v % 11 == 0) v = 0;
                if (v % 13 == 0) v &= 0xFF000000u;
                memcpy(map->data + (size_t)y * map->pitch + x * 4, &v, 4);
            }
    }
    // A 32-bit graph of the system library painted by reset.
    work_call on_graph(int w, int h, std::function<int32_t(int32_t code)> call)
    {
        // The graph is made once, when the row is built, and painted again before each run. Its
        // code therefore stays the same for the three runs.
        BITMAP *map = bitmap_new_syslib(w, h, 32);
        int32_t code = map->code;
        // The lambda's name hides the static function inside its own scope, hence the qualified
        // call.
        auto paint = [map] { WorkCalls::paint(map, 7); };
        return {paint, [=] { return call(code); },
                [map] { return bytes_at(map->data, (size_t)map->height * map->pitch); }, 0};
    }

    // A drawing function of mod_draw into a 32-bit graph, in the colour and
    // alpha given.
    work_call drawing(int w, int h, int32_t alpha, const char *name, const char *sig, std::vector<int32_t> args)
    {
        // Target, colour and alpha are set inside run, right before the drawing, so that a row
        // does not depend on what an earlier row left set in the module.
        work_call c = on_graph(w, h, [=](int32_t code) {
            call_row(mod_draw_module, "DRAWING_MAP", "II", {0, code});
            call_row(mod_draw_module, "DRAWING_COLOR", "I", {(int32_t)0x80C04020u});
            call_row(mod_draw_module, "DRAWING_ALPHA", "I", {alpha});
            return call_row(mod_draw_module, name, sig, args);
        });
        // A stopped drawing still returns 1, the same as a finished one. The draws flag makes the
        // test skip the check on the return value and look for differing pixels instead.
        c.failure = 1;
        c.draws = true;
        return c;
    }
    // A call that makes a copy of a graph, filed by run where the copy's
    // pixels are kept.
    work_call copying(std::function<int32_t(int32_t code, std::vector<uint8_t> *pixels)> call, int32_t failure)
    {
        // The source is 1024 x 1536 x 4 bytes, 6 MiB, long enough for the copy to need several
        // looks at the clock. It is only read, so it is painted once here and reset does not touch
        // it.
        BITMAP *src = bitmap_new_syslib(1024, 1536, 32);
        paint(src, 13);
        // A control point gives the count that taken appends to the pixels something to show: a
        // copy that lost its points would differ.
        bitmap_add_cpoint(src, 3, 4);
        int32_t code = src->code;
        auto *pixels = keep(new std::vector<uint8_t>);
        // The pixels are cleared before each run, so a run that gives no copy cannot pass off
        // those of the run before as its own.
        return {[pixels] { pixels->clear(); }, [=] { return call(code, pixels); }, [pixels] { return *pixels; },
                failure};
    }

    // A graph written to a file; the file's bytes are the result.
    work_call saving(int w, int h, const char *name, int (*save)(BITMAP *, const char *))
    {
        BITMAP *map = bitmap_new_syslib(w, h, 32);
        paint(map, 17);
        std::string path = name;
        // The file is emptied first, so its contents after the run come from that run. Both
        // lambdas that touch the path hold their own copy of the string.
        return {[this, path] { dir.write(path, ""); }, [=] { return (int32_t)save(map, path.c_str()); },
                [this, path] {
                    std::string saved = dir.read(path);
                    return std::vector<uint8_t>(saved.begin(), saved.end());
                },
                0};
    }

    // A graph read back from a file saved without a budget; a stop gives
    // no graph.
    work_call loading(int w, int h, const char *name, int (*save)(BITMAP *, const char *),
                      BITMAP *(*read)(const char *))
    {
        BITMAP *map = bitmap_new_syslib(w, h, 32);
        paint(map, 19);
        auto *pixels = keep(new std::vector<uint8_t>);
        // The file is written by reset, where no host pause is set, so only the reading is
        // counted. The name is captured as a bare pointer here, so it has to be a string literal
        // or live as long.
        return {[=] {
                    pixels->clear();
                    save(map, name);
                },
                [=] {
                    BITMAP *got = read(name);
                    // No graph is the expected outcome of a stop and becomes the failure value 0.
                    // The pixel list then stays empty as reset left it.
                    if (!got) return 0;
                    *pixels = bytes_at(got->data, (size_t)got->pitch * got->height);
                    bitmap_destroy(got);
                    return 1;
                },
                [=] { return *pixels; }, 0};
    }

    // A transfer of a whole file of n bytes through the file layer: 1 when
    // all came through; a stop gives a short count.
    work_call reading(const char *name, const char *mode, size_t n)
    {
        // The buffer has its full size from the start and is filled with zeros by reset, so bytes
        // a run did not read cannot be mistaken for those of an earlier run.
        auto *got = keep(new std::vector<uint8_t>(n));
        std::string path = name;
        return {[=, this] {
                    std::string bytes(n, '\0');
                    // The term i / 4093 keeps the pattern from repeating every 256 bytes, so a
                    // piece put in the wrong place shows. Byte 0 is 0, while byte 262144 (256 KiB
                    // on) is 0 + 64 = 64.
                    for (size_t i = 0; i < n; i++)
                        bytes[i] = (char)(i * 7 + i / 4093);
                    // A 0 in the mode stands for a plain file, so "rb0" gets the bytes as they are
                    // and "rb" gets them packed with gzip.
                    dir.write(path, strchr(mode, '0') ? bytes : qnl_gzip(bytes));
                    std::fill(got->begin(), got->end(), 0);
                },
                [=] {
                    FILE_HANDLE *f = file_open(path.c_str(), mode);
                    int r = file_read(f, got->data(), (int)n);
                    file_close(f);
                    // The count itself is turned into 1 or 0, since a stopped transfer gives a
                    // short count whose exact value does not matter here.
                    return (int32_t)(r == (int)n);
                },
                [=] { return *got; }, 0};
    }
    work_call writing(const char *name, const char *mode, size_t n)
    {
        auto *data = keep(new std::string(n, '\0'));
        // The slowly growing second term makes blocks of 256 bytes differ, as in reading, so
        // swapped or repeated pieces change the file.
        for (size_t i = 0; i < n; i++)
            (*data)[i] = (char)(i * 13 + i / 997);
        std::string path = name;
        return {[=, this] { dir.write(path, ""); },
                [=] {
                    FILE_HANDLE *f = file_open(path.c_str(), mode);
                    int r = file_write(f, data->data(), (int)n);
                    // Closed within run, because bytes reads the file back by its path afterwards.
                    file_close(f);
                    return (int32_t)(r == (int)n);
                },
                [=, this] {
                    std::string put = dir.read(path);
                    return std::vector<uint8_t>(put.begin(), put.end());
                },
                0};
    }
    // A font file read back: its glyphs' pixels; a stop gives no font.
    work_call font_file(const char *name, std::string bytes, FONT *(*read)(const char *))
    {
        auto *pixels = keep(new std::vector<uint8_t>);
        std::string path = name;
        return {[=, this] {
                    pixels->clear();
                    dir.write(path, bytes);
                },
                [=] {
                    FONT *f = read(path.c_str());
                    if (!f) return 0;
                    // The glyph pixels are strung together in table order, and entries without a
                    // bitmap are skipped. A missing glyph makes the list shorter and so still
                    // shows in the comparison.
                    for (const GLYPH &g : f->glyph)
                        if (g.bitmap) {
                            std::vector<uint8_t> b = bytes_at(g.bitmap->data, (size_t)g.bitmap->pitch * g.bitmap->height);
                            pixels->insert(pixels->end(), b.begin(), b.end());
                        }
                    gr_font_free(f);
                    return 1;
                },
                [=] { return *pixels; }, 0};
    }

    // The 8-bit alpha tables built afresh by gr_alpha8; a stop gives none.
    work_call alpha8_build()
    {
        // The tables are kept between calls, so they are dropped before each run. Without that the
        // second run would find them ready and have no work to measure.
        return {[] { alpha_tables_reset(); }, [] { return (int32_t)(gr_alpha8(128) != nullptr); },
                [] {
                    std::vector<uint8_t> out;
                    // Neighbouring entries may point to the same table of 65536 bytes, and such a
                    // table is put out once. The test for i == 0 comes first so that entry -1 is
                    // not read.
                    for (int i = 0; i < 256; i++)
                        if (alpha8[i] && (i == 0 || alpha8[i] != alpha8[i - 1]))
                            out.insert(out.end(), alpha8[i], alpha8[i] + 65536);
                    return out;
                },
                0};
    }
    // A proportional font cut from a 32-bit graph of 8 x 8 cells of 128 x 128:
    // its glyphs' pixels and advances; a stop gives -1.
    work_call font_cut()
    {
        // The graph is the input of all the runs and is only prepared here, not in reset.
        BITMAP *map = bitmap_new_syslib(1024, 1024, 32);
        paint(map, 23);
        // Row y loses its first y % 64 pixels: none in row 0, 63 pixels (252 bytes) in row 63,
        // none again in row 64.
        for (uint32_t y = 0; y < map->height; y++) // empty columns to align
            memset(map->data + (size_t)y * map->pitch, 0, 4 * (y % 64));
        auto *pixels = keep(new std::vector<uint8_t>);
        return {[pixels] { pixels->clear(); },
                [=] {
                    int id = gr_font_newfrombitmap(map, 1, 128, 128, 0, 255, 0);
                    if (id < 0) return id;
                    for (const GLYPH &g : fonts[id]->glyph)
                        if (g.bitmap) {
                            std::vector<uint8_t> b = bytes_at(g.bitmap->data, (size_t)g.bitmap->pitch * g.bitmap->height);
                            pixels->insert(pixels->end(), b.begin(), b.end());
                            // The advance is stored as its low byte after each glyph's pixels, so
                            // a wrong width shows even where the pixels agree.
                            pixels->push_back((uint8_t)g.xadvance);
                        }
                    // The font is destroyed within the run, so its slot is free for the next one.
                    // This matters because run returns the id, which must be the same with and
                    // without a budget.
                    gr_font_destroy(id);
                    return id;
                },
                [=] { return *pixels; }, -1};
    }

    // A row of mod_mem over script blocks.
    work_call mem(const char *name, const char *sig, size_t size, std::function<std::vector<int32_t>(int32_t)> args)
    {
        // The block is filled again before each run, since most of these functions write into it.
        script_bytes *b = keep(new script_bytes(size));
        // The argument list is built inside run, after reset. MEM_CMP uses this to lay out its two
        // halves on top of the fresh random bytes.
        return {[b] { b->randomize(3); }, [=] { return call_row(mod_mem_module, name, sig, args(b->sp())); },
                [b] { return bytes_at(b->p, b->n); }, 0};
    }

    // A string operation: its result's text; the stopped call gives "".
    work_call text(std::function<int()> op)
    {
        // Holds a copy of the text, because the string itself is given back at the end of each
        // run.
        auto *result = keep(new std::string);
        return {[result] { result->clear(); },
                [op, result] {
                    int id = op();
                    *result = string_get(id);
                    // A new string may have no use yet, and discard takes one away. It is
                    // therefore given a use first, going from 0 to 1 and back to 0; a result that
                    // already has a use is only discarded.
                    if (string_valid(id) && !string_uct[id]) string_use(id);
                    string_discard(id);
                    return (int32_t)!result->empty();
                },
                [result] { return bytes_at(result->data(), result->size()); }, 0};
    }
};

// Gives the four bytes lowest first, whatever the byte order of the machine: 512 becomes 0, 2, 0,
// 0.
std::string le32(uint32_t v)
{
    return {(char)(v & 255), (char)(v >> 8 & 255), (char)(v >> 16 & 255), (char)(v >> 24)};
}

// An 8-bit FNT file of count glyphs of side x side, each of its own bytes.
std::string fnt_file(int count, int side)
{
    // The length 8 is given explicitly because the literal contains a zero byte, at which the
    // constructor would otherwise stop.
    std::string f = std::string("fnt\x1A\x0D\x0A\x00\x08", 8) + std::string(1344, '\0') + le32(1);
    // The file has 8 + 1344 + 4 = 1356 bytes so far, and 256 entries of 16 bytes follow. The first
    // pixel is thus at 5452.
    uint32_t at = (uint32_t)f.size() + 256 * 16;
    // With side 512 a glyph takes 262144 bytes, so glyph 1 starts at 5452 + 262144 = 267596.
    // Entries from count on are all zero.
    for (int c = 0; c < 256; c++)
        f += c < count ? le32(side) + le32(side) + le32(0) + le32(at + (uint32_t)(c * side * side)) : std::string(16, '\0');
    // The pattern does not line up with the glyph size: at side 512 glyph 0 starts with byte 0 and
    // glyph 1 with 262144 % 251 + 262144 / 100003 = 100 + 2 = 102.
    for (int i = 0; i < count * side * side; i++)
        f += (char)(i % 251 + i / 100003);
    return f;
}

// A BDF file of count glyphs of w x h pixels.
std::string bdf_file(int count, int w, int h)
{
    std::string f = "STARTFONT 2.1\nFONT t\nCHARS " + std::to_string(count) + "\n";
    const char *hex = "0123456789ABCDEF";
    for (int c = 0; c < count; c++) {
        f += "STARTCHAR g\nENCODING " + std::to_string(65 + c) + "\nDWIDTH " + std::to_string(w) + " 0\nBBX " +
             std::to_string(w) + " " + std::to_string(h) + " 0 0\nBITMAP\n";
        // A row is w / 4 hex digits, one for four pixels, so a width of 1024 gives 256 digits. The
        // width should be a multiple of 8, since BDF rows are made of whole bytes. The digits
        // depend on row and glyph, so mixed-up rows show.
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w / 4; x++)
                f += hex[(x * 5 + y * 3 + c) % 16];
            f += '\n';
        }
        f += "ENDCHAR\n";
    }
    return f + "ENDFONT\n";
}

// A one-plane 8-bit PCX image of literal bytes and its palette.
std::string pcx_file(int w, int h)
{
    std::string f(128, '\0');
    f[0] = 10, f[1] = 5, f[2] = 1, f[3] = 8;
    auto le16 = [&f](size_t at, int v) { f[at] = (char)(v & 255), f[at + 1] = (char)(v >> 8); };
    // PCX stores the last column and row, not the size: a width of 1024 is written as 1023, the
    // bytes 255 and 3.
    le16(8, w - 1);
    le16(10, h - 1);
    f[65] = 1;
    le16(66, w);
    // In PCX a byte with both top bits set is a run count. Staying below 192 keeps the image free
    // of them, so each byte is one literal pixel and the data is exactly w * h bytes.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            f += (char)((x * 7 + y) % 192);
    // The byte 0x0C marks the palette that follows as the last 768 bytes, 256 colours of three
    // bytes.
    f += '\x0C';
    for (int i = 0; i < 768; i++)
        f += (char)i;
    return f;
}

// Builds a type description from its levels, outermost first, with the element counts in the same
// order. Whatever is not given stays zero. The lists must fit the fixed arrays of DCB_TYPEDEF, as
// nothing here checks their length.
DCB_TYPEDEF type_of(std::initializer_list<uint8_t> levels, std::initializer_list<uint32_t> counts = {})
{
    DCB_TYPEDEF t{};
    int i = 0;
    for (uint8_t l : levels)
        t.BaseType[i++] = l;
    i = 0;
    for (uint32_t c : counts)
        t.Count[i++] = c;
    return t;
}

// Each row goes through three runs: without a host pause for the reference, with a host that lets
// the call go on, and with one that stops it at the second look. The inputs are large so that at
// least three looks fall within a call, which puts the stop in the middle of its work.
TEST_F(WorkCalls, HandBacksChangeNothingAndAStopEndsTheCall)
{
    constexpr int W = 320, H = 240;
    // Static, so that the lambda without captures in the FILTER row can use it. The nine weights
    // add up to 16, the value of the tenth entry.
    static const int32_t kernel[10] = {1, 2, 1, 2, 4, 2, 1, 2, 1, 16};
    constexpr size_t BIG = size_t(4) << 20;
    constexpr int RECORDS = 100000;

    constexpr size_t TEXT = size_t(2) << 20;
    // The strings made here are used by several rows and three runs each. The use taken on each
    // one keeps it alive while the calls take and give back their own.
    int dynamic_a = string_new(std::string(TEXT, 'a').c_str());
    string_use(dynamic_a);
    int long_text = string_new(std::string(2 * TEXT, 'c').c_str());
    string_use(long_text);
    // The needle fits only at the very end: 262145 bytes less its 301 give position 261844. At
    // each earlier start up to 300 letters match before the comparison fails, which makes the
    // search long.
    int haystack = string_new((std::string(size_t(1) << 18, 'a') + "b").c_str());
    string_use(haystack);
    int needle = string_new((std::string(300, 'a') + "b").c_str());
    string_use(needle);

    // QUICKSORT's records: 12 bytes, an int key at 4; SORT's: 8 bytes with a
    // key of few values, so that the order of equal keys shows.
    script_bytes *records = keep(new script_bytes((size_t)RECORDS * 12));
    // The records hold a serial number at 0 and the key byte at 4, so two records with equal keys
    // can still be told apart.
    script_bytes *pairs = keep(new script_bytes((size_t)RECORDS * 8));
    auto sortable = [](script_bytes *b, int size) {
        return [b, size] {
            b->randomize(5);
            // The serial number overwrites the first four random bytes only. The key at offset 4
            // stays random but is the same in each run, because the seed is fixed.
            for (int i = 0; i < RECORDS; i++) {
                int32_t serial = i;
                memcpy(b->p + (size_t)i * size, &serial, 4);
            }
        };
    };

    // A 300 x 300 8-bit map with a wall across, open at one end.
    BITMAP *maze = bitmap_new_syslib(300, 300, 8);
    memset(maze->data, 0, (size_t)maze->pitch * maze->height);
    // The wall fills row 150 from column 0 to 289 and leaves columns 290 to 299 open. A path from
    // row 10 to row 290 in column 10 has to go round its right end, which makes the search visit
    // much of the map.
    for (int x = 0; x < 290; x++)
        maze->data[150 * maze->pitch + x] = 1;
    auto *path = keep(new std::vector<PATH_POINT>);
    int *joined = keep(new int(0));

    // Typed data: 2^20 ints and 3000 strings.
    const DCB_TYPEDEF typed[2] = {type_of({TYPE_ARRAY, TYPE_INT}, {1u << 20}),
                                  type_of({TYPE_ARRAY, TYPE_STRING}, {3000})};
    int32_t typed_bytes = typed_size(typed, 2);
    script_bytes *from = keep(new script_bytes((size_t)typed_bytes));
    script_bytes *to = keep(new script_bytes((size_t)typed_bytes));
    // Random bytes are no valid string ids, so the id area is overwritten with real ones before
    // the data is used. The target is zeroed, so it holds nothing from an earlier run.
    auto typed_reset = [=] {
        from->randomize(9);
        memset(to->p, 0, to->n);
        for (int i = 0; i < 3000; i++) {
            int32_t id = string_new(std::to_string(i * 7919).c_str());
            string_use(id);
            memcpy(from->p + (size_t)(4 << 20) + (size_t)i * 4, &id, 4);
        }
    };
    // Puts out the ints as they are but the strings as their texts. Each reset makes new strings
    // and a loaded string is new too, so comparing ids could fail on equal data. The final zero of
    // each text goes along, to keep "1","23" apart from "12","3".
    auto typed_texts = [=](script_bytes *b) {
        std::vector<uint8_t> out = bytes_at(b->p, size_t(4) << 20);
        for (int i = 0; i < 3000; i++) {
            int32_t id;
            memcpy(&id, b->p + (size_t)(4 << 20) + (size_t)i * 4, 4);
            const char *t = string_get(id);
            out.insert(out.end(), t, t + strlen(t) + 1);
        }
        return out;
    };
    // Serves twice: as the measured call of "save types" and, without a budget, as preparation for
    // "load types". The file is closed before anything reads it back.
    auto save_to_file = [=] {
        FILE_HANDLE *f = file_open("t.sav", "wb0");
        int32_t got = savetypes(f, from->p, typed, 2);
        file_close(f);
        return got;
    };

    // An 8-bit graph and a table of 256 entries.
    BITMAP *indexed = bitmap_new_syslib(700, 300, 8);
    // The conversion changes the graph in place, so its first state is kept here and copied back
    // before each run.
    auto *indexed_start = keep(new std::vector<uint8_t>((size_t)indexed->pitch * indexed->height));
    for (size_t i = 0; i < indexed_start->size(); i++)
        (*indexed_start)[i] = (uint8_t)(i * 131 + i / 7);
    script_bytes *table = keep(new script_bytes(256 * 4));

    // What the blits draw: 600 x 500 pixels.
    BITMAP *sprite = bitmap_new_syslib(600, 500, 32);
    paint(sprite, 11);
    int32_t sc = sprite->code;

    // The pixels of a copy, then its graph is given back.
    auto taken = [](int32_t library, int32_t code, std::vector<uint8_t> *pixels) {
        // Codes of 0 and below mean that no copy was made, and the pixel list then stays empty.
        BITMAP *copy = code > 0 ? bitmap_get(library, code) : nullptr;
        if (!copy) return;
        *pixels = bytes_at(copy->data, (size_t)copy->pitch * copy->height);
        pixels->push_back((uint8_t)copy->ncpoints);
        // Unloading the copy frees its code. FPG_ADD files its graph under code 7 in each run, so
        // the code has to be free again.
        grlib_unload_map(library, code);
    };
    // A library of its own for FPG_ADD, so that the copy does not mix with the system library's
    // graphs.
    int32_t fpg = grlib_new();
    auto *pcx_pixels = keep(new std::vector<uint8_t>);

    // Two long strings that differ only in their last byte, and one of
    // blanks round a letter.
    int near_text = string_new((std::string(2 * TEXT, 'C') + "d").c_str());
    string_use(near_text);
    int blank_text = string_new((std::string(TEXT, ' ') + "x" + std::string(TEXT, '\t')).c_str());
    string_use(blank_text);
    // 64 KiB are 8192 blocks of 8 bytes, the count that the CRYPT_ENCRYPT row passes.
    script_bytes *cipher = keep(new script_bytes(64 << 10));
    // Three keys of odd parity.
    script_bytes *key = keep(new script_bytes(24));
    static const uint8_t key_bytes[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x23, 0x45, 0x67, 0x89,
                                          0xAB, 0xCD, 0xEF, 0x01, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23};
    memcpy(key->p, key_bytes, 24);
    const DCB_TYPEDEF one_string = type_of({TYPE_STRING});
    // A script variable of type string: four bytes that hold only the id, so the random contents
    // are replaced by that of long_text.
    script_bytes *long_var = keep(new script_bytes(4));
    memcpy(long_var->p, &long_text, 4);
    // A graph transparent but for its last pixel: the analysis reads all.
    BITMAP *sparse = bitmap_new_syslib(1024, 1536, 32);
    // The modified mark of 2 makes the analysis due again. Without it the second run would find
    // the graph already analysed and do nothing.
    auto sparse_reset = [=] {
        memset(sparse->data, 0, (size_t)sparse->pitch * sparse->height);
        memset(sparse->data + (size_t)(sparse->height - 1) * sparse->pitch + (sparse->width - 1) * 4, 0xFF, 4);
        sparse->modified = 2;
    };
    // The glyphs of a long text drawn into a graph.
    BITMAP *page = bitmap_new_syslib(640, 480, 32);
    std::string *words = keep(new std::string);
    auto *text_pixels = keep(new std::vector<uint8_t>);
    // Cycles through the 90 characters from '!' (33) to 'z' (122), so neighbouring glyphs differ
    // and a shifted or missing one changes the picture.
    for (int i = 0; i < 20000; i++)
        *words += (char)('!' + i % 90);

    // 16 MiB for a whole file, written by reset and committed by the call.
    std::string *big_bytes = keep(new std::string(size_t(16) << 20, '\0'));
    for (size_t i = 0; i < big_bytes->size(); i++)
        (*big_bytes)[i] = (char)(i * 13 + i / 4099);
    // Carries the open file from reset, which creates and fills it, to run, which commits it. The
    // extra level of pointer lets both lambdas share the changing handle.
    FILE_HANDLE **whole = keep(new FILE_HANDLE *(nullptr));

    // Two texts to join: at most a look for each in one go.
    script_bytes *join_ids = keep(new script_bytes(8));
    memcpy(join_ids->p, &long_text, 4);
    memcpy(join_ids->p + 4, &dynamic_a, 4);
    // 100000 matches with groups in a text short enough that a stopped call
    // gives it back unchanged without another look at the clock.
    std::string commas_text;
    // The text is 300000 bytes, well under the MiB after which a walk looks at the clock.
    for (int i = 0; i < 100000; i++)
        commas_text += "ab,";
    int commas = string_new(commas_text.c_str());
    string_use(commas);
    auto *replaced = keep(new std::string);
    FILE *line_out = tmpfile();
    ASSERT_NE(line_out, nullptr);
    // Closed through held like the other objects, since the lambdas of the "text line" row use the
    // stream until the test is over.
    held.emplace_back(line_out, [](void *f) { fclose((FILE *)f); });

    struct row {
        const char *name;
        work_call call;
    };
    // Building this table already makes the graphs, buffers and input texts of the rows. What a
    // run changes has to be restored by its reset, as the rows themselves are built only once.
    std::vector<row> rows = {
        {"BLUR 0", on_graph(W, H, [](int32_t c) { return effects_blur(0, c, 0); })},
        {"BLUR 1", on_graph(W, H, [](int32_t c) { return effects_blur(0, c, 1); })},
        {"BLUR 2", on_graph(W, H, [](int32_t c) { return effects_blur(0, c, 2); })},
        {"BLUR 3", on_graph(W, H, [](int32_t c) { return effects_blur(0, c, 3); })},
        {"FILTER", on_graph(W, H, [](int32_t c) { return effects_filter(0, c, kernel); })},
        {"GRAYSCALE", on_graph(W, H,
                               [](int32_t c) { return call_row(mod_effects_module, "GRAYSCALE", "IIB", {0, c, 0}); })},
        {"RGBSCALE", on_graph(W, H,
                              [](int32_t c) {
                                  // The arguments travel as 32-bit integers, so a float is passed
                                  // as its bits and the F in the signature has it read as a float
                                  // again.
                                  return call_row(mod_effects_module, "RGBSCALE", "IIFFF",
                                                  {0, c, float_word(0.5f), float_word(1.5f), float_word(1.0f)});
                              })},
        {"MAP_PUT", on_graph(W * 2, H * 2, [=](int32_t c) { return modmap_map_put(0, c, sc, W, H); })},
        {"MAP_XPUT", on_graph(W * 2, H * 2,
                              [=](int32_t c) { return modmap_map_xput(0, c, sc, W, H, 30000, 130, BLIT_HMIRROR); })},
        {"MAP_XPUTNP", on_graph(W * 2, H * 2,
                                [=](int32_t c) { return modmap_map_xputnp(0, c, 0, sc, W, H, -5000, 90, 170, 0); })},
        // Onto its own pixels: from a copy made first.
        {"MAP_PUT onto itself", on_graph(2048, 1024, [](int32_t c) { return modmap_map_put(0, c, c, 1000, 600); })},
        {"MAP_BLOCK_COPY", on_graph(W * 2, H * 2,
                                    [=](int32_t c) { return modmap_map_block_copy(0, c, 3, 5, sc, 7, 2, 590, 490, 0); })},
        {"MAP_CLEAR", on_graph(2048, 1024, [](int32_t c) { return modmap_map_clear(0, c, 0x12345678); })},
        {"MAP_CLEAR 0", on_graph(2048, 1024, [](int32_t c) { return modmap_map_clear(0, c, 0); })},
        {"MAP_NEW", {[] {},
                     [] {
                         // The graph is given back whether made or not.
                         int32_t code = modmap_new_map(2048, 1024, 32);
                         if (code) grlib_unload_map(0, code);
                         // The code of a new graph may differ between runs, so only whether there
                         // was one is returned.
                         return (int32_t)(code != 0);
                     },
                     [] { return std::vector<uint8_t>(); }, 0}},
        {"MAP_CLONE", copying(
                          [=](int32_t code, std::vector<uint8_t> *pixels) {
                              // As with a new graph, the clone's code is not compared. Its pixels
                              // and its number of control points are.
                              int32_t copy = modmap_map_clone(0, code);
                              taken(0, copy, pixels);
                              return (int32_t)(copy != 0);
                          },
                          0)},
        {"FPG_ADD", copying(
                        [=](int32_t code, std::vector<uint8_t> *pixels) {
                            int32_t got = modmap_fpg_add(fpg, 7, 0, code);
                            taken(fpg, 7, pixels);
                            return got;
                        },
                        -1)},
        {"MAP_SAVE", saving(1024, 1536, "g.map", gr_save_map)},
        {"PNG_SAVE", saving(512, 512, "g.png", gr_save_png)},
        {"MAP_LOAD", loading(1024, 1536, "l.map", gr_save_map, gr_read_map)},
        {"PNG_LOAD", loading(640, 512, "l.png", gr_save_png, gr_read_png)},
        {"PCX_LOAD", {[this] { dir.write("l.pcx", pcx_file(1024, 1536)); },
                      [=] {
                          BITMAP *got = gr_read_pcx("l.pcx");
                          if (!got) return 0;
                          *pcx_pixels = bytes_at(got->data, (size_t)got->pitch * got->height);
                          bitmap_destroy(got);
                          return 1;
                      },
                      [=] { return *pcx_pixels; }, 0}},
        // The size of a gzip file is known only once the stream is read.
        {"FILELENGTH gzip", {[this] { dir.write("big.gz", qnl_gzip(std::string(8 << 20, 'z'))); },
                             [] {
                                 FILE_HANDLE *f = file_open("big.gz", "rb");
                                 // A file that does not open gives -1, so it cannot be mistaken
                                 // for the stopped call's 0. The full size is 8 MiB.
                                 int32_t size = f ? (int32_t)file_size(f) : -1;
                                 file_close(f);
                                 return size;
                             },
                             [] { return std::vector<uint8_t>(); }, 0}},
        {"DRAW_BOX", drawing(640, 480, 255, "DRAW_BOX", "IIII", {-10, 3, 700, 470})},
        {"DRAW_BOX alpha", drawing(640, 480, 100, "DRAW_BOX", "IIII", {600, 470, 2, 0})},
        {"DRAW_FCIRCLE", drawing(640, 480, 255, "DRAW_FCIRCLE", "III", {300, 200, 350})},
        {"DRAW_FCIRCLE alpha", drawing(640, 480, 77, "DRAW_FCIRCLE", "III", {300, 200, 350})},
        // Mostly outside the graph, which the walk round it reaches last
        // (at 45 degrees).
        {"DRAW_CIRCLE", drawing(640, 480, 255, "DRAW_CIRCLE", "III", {320 - 741455, 240 + 741455, 1 << 20})},
        // Control points far out: the wrapped segments cross the graph.
        {"DRAW_CURVE", drawing(640, 480, 255, "DRAW_CURVE", "IIIIIIIII",
                               {0, 0, 2000000, 0, -2000000, 1000, 10, 500, 15})},
        {"PALETTE_CONVERT", {[=] { memcpy(indexed->data, indexed_start->data(), indexed_start->size()); },
                             [=] { return modmap_palette_convert(0, indexed->code, {(uint32_t)table->sp()}); },
                             [=] { return bytes_at(indexed->data, indexed_start->size()); }, 0}},
        {"QUICKSORT", {sortable(records, 12),
                       [=] { return sort_quicksort({(uint32_t)records->sp()}, 12, RECORDS, 4, 4, 0); },
                       [=] { return bytes_at(records->p, records->n); }, 0}},
        {"SORT", {sortable(pairs, 8),
                  [=] {
                      // The mask leaves keys from 0 to 7, so about 12500 records share each key
                      // and their order is put to the test. It is applied in run because sortable
                      // knows nothing of the key.
                      for (int i = 0; i < RECORDS; i++)
                          pairs->p[(size_t)i * 8 + 4] &= 7;
                      return sort_elements((uint32_t)pairs->sp(), RECORDS, 8, {4, TYPE_BYTE});
                  },
                  [=] { return bytes_at(pairs->p, pairs->n); }, 0}},
        {"MEM_SET", mem("MEM_SET", "PBI", BIG, [](int32_t sp) { return std::vector<int32_t>{sp, 0x5A, (int32_t)BIG}; })},
        {"MEM_SETW", mem("MEM_SETW", "PWI", BIG,
                         [](int32_t sp) { return std::vector<int32_t>{sp + 1, 0x1234, (int32_t)BIG / 2 - 1}; })},
        {"MEM_SETI", mem("MEM_SETI", "PII", BIG,
                         [](int32_t sp) { return std::vector<int32_t>{sp, 0x12345678, (int32_t)BIG / 4}; })},
        {"MEM_COPY up", mem("MEM_COPY", "PPI", BIG,
                            [](int32_t sp) { return std::vector<int32_t>{sp + 1000, sp, (int32_t)BIG - 1000}; })},
        {"MEM_MOVE down", mem("MEM_MOVE", "PPI", BIG,
                              [](int32_t sp) { return std::vector<int32_t>{sp, sp + 1000, (int32_t)BIG - 1000}; })},
        {"MEM_CMP", mem("MEM_CMP", "PPI", 2 * BIG,
                        [](int32_t sp) {
                            // Equal halves but for the last byte.
                            uint8_t *p = (uint8_t *)qnl_sp_to_ptr((uint32_t)sp);
                            memcpy(p + BIG, p, BIG);
                            // The cast wraps 255 + 1 to 0, so the last bytes differ for any value.
                            // The comparison must read all 4 MiB to find that, and its result is
                            // not 0, the value of a stop.
                            p[2 * BIG - 1] = (uint8_t)(p[BIG - 1] + 1);
                            return std::vector<int32_t>{sp, sp + (int32_t)BIG, (int32_t)BIG};
                        })},
        {"PATH_FIND", {[=] { path->clear(); },
                       [=] { return (int32_t)path_search(maze, 1, 10, 10, 10, 290, 0, path); },
                       [=] { return bytes_at(path->data(), path->size() * sizeof(PATH_POINT)); }, 0}},
        {"string add", text([=] { return string_add(dynamic_a, dynamic_a); })},
        {"string concat", {[=] {
                               // Gives back the string of the run before and starts again with 2
                               // MiB of b's, since a finished append has changed it. The variable
                               // starts as id 0.
                               string_discard(*joined);
                               *joined = string_new(std::string(TEXT, 'b').c_str());
                               string_use(*joined);
                           },
                           // A stopped append leaves the string as it was.
                           [=] {
                               int id = string_concat(*joined, string_get(dynamic_a));
                               // Success means the same id and the full 4 MiB. After a stop the
                               // string still has 2 MiB, which gives 0. The bytes function reads
                               // the full length and so depends on a finished append.
                               return (int32_t)(id == *joined && strlen(string_get(id)) == 2 * TEXT);
                           },
                           [=] { return bytes_at(string_get(*joined), 2 * TEXT); }, 0}},
        {"string upper", text([=] { return string_ucase(dynamic_a); })},
        {"string pad left", text([=] { return string_pad(dynamic_a, 8 * TEXT, 0); })},
        {"string pad right", text([=] { return string_pad(dynamic_a, 8 * TEXT, 1); })},
        {"string substr", text([=] { return string_substr(dynamic_a, 5, -1); })},
        {"string char", {[] {}, [=] { return (int32_t)string_char(long_text, -1); },
                         [] { return std::vector<uint8_t>(); }, 0}},
        {"STRREV", text([=] {
             // A script function takes one use of each string it is passed. The extra use keeps
             // dynamic_a alive for the rows that follow.
             string_use(dynamic_a);
             return call_row(mod_string_module, "STRREV", "S", {dynamic_a});
         })},
        {"string find", {[] {}, [=] { return (int32_t)string_find(haystack, needle, 0); },
                         [] { return std::vector<uint8_t>(); }, -1}},
        {"copy types", {typed_reset, [=] { return copytypes(to->p, from->p, typed, 2, 1); },
                        [=] { return typed_texts(to); }, -1}},
        {"save types", {typed_reset, save_to_file,
                        [this] {
                            std::string saved = dir.read("t.sav");
                            return std::vector<uint8_t>(saved.begin(), saved.end());
                        },
                        -1}},
        {"CRYPT_ENCRYPT", {[=] { cipher->randomize(23); },
                           [=] {
                               // Source and target are the same address, so the blocks are
                               // encrypted in place and reset must bring back the plain bytes
                               // before each run.
                               return call_row(mod_crypt_module, "CRYPT_ENCRYPT", "IPPPI",
                                               {2, key->sp(), cipher->sp(), cipher->sp(), (int32_t)(cipher->n / 8)});
                           },
                           [=] { return bytes_at(cipher->p, cipher->n); }, -1}},
        {"FREAD", reading("r.bin", "rb0", (size_t(3) << 20) + 5)},
        {"FREAD gzip", reading("r.gz", "rb", (size_t(3) << 20) + 5)},
        {"FWRITE", writing("w.bin", "wb0", (size_t(3) << 20) + 5)},
        {"FWRITE gzip", writing("w.gz", "wb1", (size_t(3) << 20) + 5)},
        {"TEXT_WIDTH", {[] {}, [=] { return gr_text_width(0, (const unsigned char *)string_get(long_text)); },
                        [] { return std::vector<uint8_t>(); }, 0}},
        {"TEXT_HEIGHT", {[] {}, [=] { return gr_text_height(0, (const unsigned char *)string_get(long_text)); },
                         [] { return std::vector<uint8_t>(); }, 0}},
        {"text drawn", {[=] { paint(page, 29); },
                        [=] {
                            // The glyphs are 8 pixels wide, so a start at x = -90000 puts the
                            // first 11250 characters left of the page. They have to be passed over
                            // before anything becomes visible.
                            return gr_text_put(page, nullptr, 0, -90000, 100, (const unsigned char *)words->c_str());
                        },
                        [=] { return bytes_at(page->data, (size_t)page->pitch * page->height); }, 0}},
        // A graph of 160000 x 8 pixels: cleared, then the glyphs drawn.
        {"WRITE_IN_MAP", {[=] { text_pixels->clear(); },
                          [=] {
                              // The system's pixel format is global. It is replaced by a 32-bit
                              // one for this call and put back before the result is looked at, so
                              // the early return for a stopped call cannot leave it changed.
                              PIXEL_FORMAT *screen = sys_pixel_format;
                              sys_pixel_format = bitmap_create_format(32);
                              BITMAP *map = gr_text_bitmap(0, words->c_str(), 0);
                              free(sys_pixel_format);
                              sys_pixel_format = screen;
                              if (!map) return 0;
                              *text_pixels = bytes_at(map->data, (size_t)map->pitch * map->height);
                              grlib_unload_map(0, map->code);
                              return 1;
                          },
                          [=] { return *text_pixels; }, 0}},
        {"STRCASECMP", {[] {}, [=] { return (int32_t)string_casecmp(near_text, long_text); },
                        [] { return std::vector<uint8_t>(); }, 0}},
        {"TRIM", text([=] { return string_strip(blank_text); })},
        {"string new", text([=] { return string_new(string_get(long_text)); })},
        {"string new of an array", text([=] { return string_newa(string_get(long_text), 3u << 20); })},
        {"FPUTS", {[this] { dir.write("p.txt", ""); },
                   [=] {
                       FILE_HANDLE *f = file_open("p.txt", "wb0");
                       int r = file_puts(f, string_get(long_text));
                       file_close(f);
                       return (int32_t)(r == (int)(2 * TEXT));
                   },
                   [this] {
                       std::string put = dir.read("p.txt");
                       return std::vector<uint8_t>(put.begin(), put.end());
                   },
                   0}},
        // The data goes to the disk in pieces before the file replaces its
        // target; a stop leaves the target as it was.
        {"whole file commit", {[=, this] {
                                   // The target exists with other contents beforehand, so a commit
                                   // has something to replace. Creating and filling the new file
                                   // happens without a budget, which leaves only the commit to be
                                   // counted.
                                   dir.write("w.bin", "old");
                                   *whole = file_create("w.bin", "wb0");
                                   file_write(*whole, big_bytes->data(), (int)big_bytes->size());
                               },
                               [=] { return (int32_t)file_commit(*whole); },
                               [this] {
                                   std::string put = dir.read("w.bin");
                                   return std::vector<uint8_t>(put.begin(), put.end());
                               },
                               0}},
        // Long texts joined by a long separator.
        {"JOIN", text([=] {
             // The separator is the 4 MiB text, and between the two parts of 4 and 2 MiB it gives
             // a result of 10 MiB. It gets a use for the call to take, while the ids in the array
             // are only read from memory.
             string_use(long_text);
             return call_row(mod_regex_module, "JOIN", "SPI", {long_text, join_ids->sp(), 2});
         })},
        // 1 when the text came back replaced; a stop gives it unchanged.
        {"REGEX_REPLACE", {[=] { replaced->clear(); },
                           [=] {
                               // The replacement swaps the two groups, so the b and the comma of
                               // each "ab," change places. It also names a ninth group, which the
                               // pattern does not have.
                               int32_t pattern = string_new("(b)(,)"), rep = string_new("\\2\\1\\9");
                               for (int32_t id : {pattern, rep, commas})
                                   string_use(id);
                               int32_t id = call_row(mod_regex_module, "REGEX_REPLACE", "SSS", {pattern, rep, commas});
                               *replaced = string_get(id);
                               // The text was copied just above, so the result can go. A use is
                               // added before the discard so that the two cancel out.
                               string_use(id);
                               string_discard(id);
                               return (int32_t)(*replaced != string_get(commas));
                           },
                           [=] { return bytes_at(replaced->data(), replaced->size()); }, 0}},
        // SET_TITLE's copy; a stop keeps the old title.
        {"caption", {[] { gr_set_caption("old"); },
                     [=] {
                         gr_set_caption(string_get(long_text));
                         return (int32_t)(strlen(apptitle) == 2 * TEXT);
                     },
                     [] { return bytes_at(apptitle, strlen(apptitle)); }, 0}},
        // SAY's and EXIT's line on a stream.
        {"text line", {[=] {
                           fflush(line_out);
                           // The stream is shared by the runs, so it is flushed, cut to zero
                           // length and set back to its start. Without the rewind the next line
                           // would be written after a gap of the old length.
                           EXPECT_EQ(ftruncate(fileno(line_out), 0), 0);
                           rewind(line_out);
                       },
                       [=] { return (int32_t)text_put_line(line_out, string_get(long_text)); },
                       [=] {
                           fflush(line_out);
                           // The run started writing at position 0, so the current position is the
                           // number of bytes written.
                           std::vector<uint8_t> out((size_t)ftell(line_out));
                           rewind(line_out);
                           EXPECT_EQ(fread(out.data(), 1, out.size(), line_out), out.size());
                           return out;
                       },
                       0}},
        // The script function measures its text before writing it.
        {"FPUTS row", {[this] { dir.write("q.txt", ""); },
                       [=] {
                           int32_t name = string_new("q.txt");
                           string_use(name);
                           int32_t h = call_row(mod_file_module, "FOPEN", "SI", {name, 2});
                           // Both strings handed to script functions here get a use first, since
                           // the calls take one. The texts are needed again in the next run.
                           string_use(long_text);
                           int32_t r = call_row(mod_file_module, "FPUTS", "IS", {h, long_text});
                           call_row(mod_file_module, "FCLOSE", "I", {h});
                           return r;
                       },
                       [this] {
                           std::string put = dir.read("q.txt");
                           return std::vector<uint8_t>(put.begin(), put.end());
                       },
                       0}},
        // A text object keeps its own copy of the text.
        {"text object", {[] { gr_text_destroy(0); },
                         [=] { return (int32_t)gr_text_new(0, 1, 2, 0, string_get(long_text)); },
                         [] {
                             // The number of objects goes in front of their texts, so an object
                             // that was counted but has no text would also show. Ids start at 1,
                             // and so does the loop.
                             std::vector<uint8_t> out(1, (uint8_t)text_count);
                             for (int i = 1; i < text_nextid; i++)
                                 if (texts[i].text)
                                     out.insert(out.end(), texts[i].text, texts[i].text + strlen(texts[i].text));
                             return out;
                         },
                         0}},
        {"pixel analysis", {sparse_reset,
                            [=] {
                                bitmap_analize(sparse);
                                // A stopped analysis leaves the mark at 2, so the next use can do
                                // it over; here it gives the failure value 0.
                                if (sparse->modified >= 2) return 0;
                                // The 1 is added so that a finished analysis that sets neither
                                // flag still differs from 0.
                                return (int32_t)(1 + (sparse->info_flags &
                                                      (BITMAP_NO_TRANSPARENT | BITMAP_ALL_TRANSPARENT)));
                            },
                            [] { return std::vector<uint8_t>(); }, 0}},
        {"FNT_LOAD", font_file("f.fnt", fnt_file(16, 512), gr_font_read)},
        {"FNT_NEW from a graph", font_cut()},
        {"8-bit alpha tables", alpha8_build()},
        {"BDF_LOAD", font_file("f.bdf", bdf_file(4, 1024, 512), gr_read_bdf)},
        {"save a long string", {[this] { dir.write("s.sav", ""); },
                                [=] {
                                    FILE_HANDLE *f = file_open("s.sav", "wb0");
                                    int32_t got = savetypes(f, long_var->p, &one_string, 1);
                                    file_close(f);
                                    return got;
                                },
                                [this] {
                                    std::string saved = dir.read("s.sav");
                                    return std::vector<uint8_t>(saved.begin(), saved.end());
                                },
                                -1}},
        {"load types", {[=] {
                            // The target is zeroed and the file written anew here, both without a
                            // budget, so that only loading is counted.
                            typed_reset();
                            save_to_file();
                        },
                        [=] {
                            FILE_HANDLE *f = file_open("t.sav", "rb");
                            int32_t got = loadtypes(f, to->p, typed, 2);
                            file_close(f);
                            return got;
                        },
                        [=] { return typed_texts(to); }, -1}},
    };

    // The inputs are made without a budget; the call runs with the host's
    // answer given.
    auto run = [](work_call &c, bool (*pause)(void), int stop) {
        host_services.work_pause = nullptr;
        c.reset();
        host_services.work_pause = pause;
        pauses = 0;
        stop_at = stop;
        // Refilled after reset, which may have used up part of it. The first look then comes at
        // the same point of the call in each run.
        work_left = WORK_UNITS;
        int32_t got = c.run();
        // The pause is taken away again, so reading the bytes and cleaning up cost no looks and
        // pauses keeps the count of the call alone.
        host_services.work_pause = nullptr;
        return got;
    };
    for (row &r : rows) {
        SCOPED_TRACE(r.name);
        work_call &c = r.call;
        int32_t whole = run(c, nullptr, 0);
        // Taken at once, because the next run starts with a reset that wipes it.
        std::vector<uint8_t> made = c.bytes();
        // Drawings are left out: their failure value equals their usual result.
        if (!c.draws) {
            EXPECT_NE(whole, c.failure);
        }

        EXPECT_EQ(run(c, fake_pause, 0), whole);
        // Three looks mean that work remains after the second, where the next run stops. With
        // fewer, a stop would come too late or not at all.
        EXPECT_GE(pauses, 3) << "the call looked at the clock too seldom";
        // Compared inside EXPECT_TRUE, so a failure does not print megabytes of bytes.
        EXPECT_TRUE(c.bytes() == made) << "the hand-backs changed the result";

        EXPECT_EQ(run(c, fake_pause, 2), c.failure);
        // Exactly 2: a lower count would mean that the stop was never given, a higher one that
        // some inner loop ignored it and looked again.
        EXPECT_EQ(pauses, 2) << "the call went on after the game was closed";
        if (c.draws) {
            // The return value says nothing here, so the unfinished picture is the only sign that
            // the drawing was cut short.
            EXPECT_FALSE(c.bytes() == made) << "the stopped drawing was finished";
        }
    }
}

// Long texts are measured and compared in counted pieces: a call looks at
// the clock about once a MiB of every walk it makes (and no more often than
// its walks need), whatever it finds.
TEST_F(WorkCalls, LongTextsAreWalkedInCountedPieces)
{
    constexpr size_t MIB = size_t(1) << 20;
    int32_t text = string_new(std::string(4 * MIB, 'c').c_str());
    string_use(text);
    int32_t wide = string_new(std::string(4 * MIB, ',').c_str());
    script_bytes *empties = keep(new script_bytes(600 * 4));
    memset(empties->p, 0, empties->n); // id 0: the empty static string
    struct walk_case {
        const char *name;
        std::function<int32_t()> call;
        int32_t result;
        // A text of 4 MiB should cost about 4 looks. The bounds leave one to either side for where
        // the budget happens to run out.
        int min_pauses, max_pauses;
    };
    const walk_case cases[] = {
        // The matcher's length: one walk of 4 MiB.
        {"regex text length", [=] { return regex_text_length(string_get(text)); }, int32_t(4 * MIB), 3, 5},
        // Both measured, then the whole needle compared: three walks.
        {"FIND the text in itself",
         [=] {
             // The same string is passed twice and the call takes a use for each, so two are
             // added.
             string_use(text);
             string_use(text);
             return call_row(mod_string_module, "FIND", "SS", {text, text});
         },
         0, 11, 13},
        // 599 separators of 4 MiB pass INT_MAX: the separator is measured
        // once and nothing is built.
        {"JOIN past INT_MAX",
         [=] {
             // 599 times 4194304 is 2512388096, more than the 2147483647 an int can hold. The
             // upper bound of 5 looks rules out measuring the separator again for each gap.
             string_use(wide);
             int32_t id = call_row(mod_regex_module, "JOIN", "SPI", {wide, empties->sp(), 600});
             int32_t len = (int32_t)strlen(string_get(id));
             string_use(id);
             string_discard(id);
             return len;
         },
         0, 3, 5},
    };
    host_services.work_pause = fake_pause;
    for (const walk_case &c : cases) {
        SCOPED_TRACE(c.name);
        pauses = stop_at = 0;
        // A full budget at the start of each case keeps the rest left by the one before from
        // shifting the number of looks.
        work_left = WORK_UNITS;
        EXPECT_EQ(c.call(), c.result);
        EXPECT_GE(pauses, c.min_pauses);
        EXPECT_LE(pauses, c.max_pauses);
    }
    host_services.work_pause = nullptr;
}

// A stopped call leaves nothing behind: FPUTS writes no byte, a text object
// takes no slot (its half-made copy is freed), a whole file does not
// replace its target.
// Bytes the system moves are counted four times a copy's: a long read or
// write through the file layer looks at the clock after every 256 KiB
// (4 MiB: at least 16 looks), and its bytes are those of one call.
TEST_F(WorkCalls, FileTransfersLookAtTheClockEvery256KiB)
{
    constexpr int n = 4 << 20;
    std::vector<uint8_t> out(n), in(n);
    // The shifted term grows by 64 from one piece of 256 KiB to the next, so a piece read or
    // written at the wrong place shows when the buffers are compared.
    for (int i = 0; i < n; i++)
        out[i] = (uint8_t)(i * 7 + (i >> 12));
    host_services.work_pause = fake_pause;
    pauses = stop_at = 0;
    work_left = WORK_UNITS;
    FILE_HANDLE *f = file_open("t.bin", "wb0");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(file_write(f, out.data(), n), n);
    file_close(f);
    EXPECT_GE(pauses, 16) << "write";
    // Counts the looks of the read alone; those of the write have been checked.
    pauses = 0;
    f = file_open("t.bin", "rb0");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(file_read(f, in.data(), n), n);
    file_close(f);
    EXPECT_GE(pauses, 16) << "read";
    EXPECT_TRUE(in == out);
    host_services.work_pause = nullptr;
}

// Stops three kinds of call at chosen looks, which fall into different phases of their work, and
// checks what is left: the number of text objects, the contents of a file, and the directory
// itself. Preparation is done with the pause switched off, so the look numbers refer to the call
// under test.
TEST_F(WorkCalls, AStoppedCallLeavesNothingBehind)
{
    int32_t text = string_new(std::string(size_t(4) << 20, 'c').c_str());
    string_use(text);
    int32_t name = string_new("q.txt");
    string_use(name);
    host_services.work_pause = fake_pause;
    // 4 MiB are measured over 4 looks and copied over 4 more.
    for (int stop : {1, 4, 6}) {
        SCOPED_TRACE(stop);
        pauses = 0, stop_at = stop, work_left = WORK_UNITS;
        // Stops 1 and 4 fall into the measuring of the text, stop 6 into the copying, when memory
        // for the copy has already been taken.
        EXPECT_EQ(gr_text_new(0, 1, 2, 0, string_get(text)), 0);
        EXPECT_EQ(text_count, 0);
        EXPECT_EQ(pauses, stop);
    }
    for (int stop : {1, 4}) {
        SCOPED_TRACE(stop);
        // Writing the file and opening it must not use up looks, or the stop would hit the wrong
        // call.
        host_services.work_pause = nullptr;
        dir.write("q.txt", "");
        string_use(name);
        int32_t h = call_row(mod_file_module, "FOPEN", "SI", {name, 2});
        host_services.work_pause = fake_pause;
        pauses = 0, stop_at = stop, work_left = WORK_UNITS;
        string_use(text);
        EXPECT_EQ(call_row(mod_file_module, "FPUTS", "IS", {h, text}), 0);
        EXPECT_EQ(pauses, stop);
        // Closed before the file is read, so bytes still waiting in a buffer would come to light.
        call_row(mod_file_module, "FCLOSE", "I", {h});
        EXPECT_EQ(dir.read("q.txt"), "");
    }
    // 16 MiB go to the disk in 4 pieces; a stop at any look removes the
    // new file and keeps the old.
    const std::string bytes(size_t(16) << 20, 'w');
    for (int stop : {1, 3}) {
        SCOPED_TRACE(stop);
        host_services.work_pause = nullptr;
        dir.write("w.bin", "old");
        FILE_HANDLE *f = file_create("w.bin", "wb0");
        // The write of 16 MiB runs without a budget and must be complete, so that the looks
        // counted afterwards belong to the commit.
        ASSERT_EQ(file_write(f, bytes.data(), (int)bytes.size()), (int)bytes.size());
        host_services.work_pause = fake_pause;
        pauses = 0, stop_at = stop, work_left = WORK_UNITS;
        EXPECT_EQ(file_commit(f), 0);
        EXPECT_EQ(pauses, stop);
        EXPECT_EQ(dir.read("w.bin"), "old");
        // No partial file is left.
        for (const auto &e : std::filesystem::directory_iterator(dir.path))
            EXPECT_FALSE(e.path().filename().string().ends_with(".qnl-part")) << e.path();
    }
    host_services.work_pause = nullptr;
    // With the pause gone the same call works and gets id 1, so the stopped ones used up no id.
    EXPECT_EQ(gr_text_new(0, 1, 2, 0, "x"), 1);
    gr_text_destroy(0);
}

// The pieces of the long byte functions give the bytes of one libc call,
// for overlapping areas in both directions and lengths around the pieces.
TEST_F(WorkCalls, PiecesGiveTheBytesOfOneCall)
{
    // The stop number is still 0 from SetUp, so each look lets the work go on. This test compares
    // results only and does not count looks.
    host_services.work_pause = fake_pause;
    const size_t P = WORK_PIECE;
    struct move_case {
        size_t n, to, from;
    };
    // The cases have the target above and below the source, by a few bytes or more than a piece,
    // and once at the same place. The furthest reach is 5 * P + 17 + 2 * P, which fits the blocks
    // of 8 * P.
    const move_case moves[] = {{3 * P + 5, 7, 0},     {3 * P + 5, 0, 7},         {2 * P, P / 2, 0},
                               {2 * P, 0, P + 1},     {P - 1, 1, 0},             {5 * P + 17, 3, 2 * P},
                               {5 * P + 17, 2 * P, 3}, {4 * P, 0, 0}};
    for (const move_case &m : moves) {
        SCOPED_TRACE(testing::Message() << m.n << " bytes from " << m.from << " to " << m.to);
        // Both blocks are filled with seed 1 by their constructor and so start out equal.
        script_bytes ours(8 * P), libc(8 * P);
        EXPECT_TRUE(work_memmove(ours.p + m.to, ours.p + m.from, m.n));
        memmove(libc.p + m.to, libc.p + m.from, m.n);
        // The whole block is compared, not just the moved part, so a byte written outside the
        // target shows too.
        EXPECT_EQ(memcmp(ours.p, libc.p, 8 * P), 0);

        ours.randomize(2);
        libc.randomize(2);
        EXPECT_TRUE(work_memset(ours.p + m.from, 0x3C, m.n));
        memset(libc.p + m.from, 0x3C, m.n);
        EXPECT_EQ(memcmp(ours.p, libc.p, 8 * P), 0);

        // The first difference decides, in any piece.
        memcpy(libc.p + m.to, ours.p + m.from, m.n);
        // Flipping the top bit of the last byte also tests that bytes are compared as unsigned:
        // 0x10 against 0x90 must give less, while as signed values 0x90 would be the smaller one.
        libc.p[m.to + m.n - 1] ^= 0x80;
        int got = 0;
        EXPECT_TRUE(work_memcmp(ours.p + m.from, libc.p + m.to, m.n, &got));
        // Only the sign is compared, since memcmp leaves the size of its result open. The check
        // for a value other than 0 is needed besides, because 0 would pass here whenever memcmp
        // gives a positive value.
        EXPECT_EQ(got < 0, memcmp(ours.p + m.from, libc.p + m.to, m.n) < 0);
        EXPECT_NE(got, 0);
    }
    for (size_t n : {size_t(0), size_t(1), P - 1, P, P + 1, 3 * P + 2}) {
        std::string text(n, 'x');
        // A start value that is none of the expected lengths, so a call that leaves it unset is
        // noticed, even for the empty text.
        size_t len = 99;
        EXPECT_TRUE(work_strlen(text.c_str(), &len));
        EXPECT_EQ(len, n);
        // The limits lie before, at and past the end of the text. For n = 0 the limit n + 5 must
        // still give 0.
        for (size_t max : {size_t(0), n / 2, P, n, n + 5}) {
            EXPECT_TRUE(work_strnlen(text.c_str(), max, &len));
            EXPECT_EQ(len, std::min(n, max)) << n << " bytes, at most " << max;
        }
    }
    // Joined strings across pieces.
    std::string a(2 * P + 3, 'a'), b(P + 7, 'b');
    // Marks every 1000th byte with a letter from c to i, for example 'i' at 1000 and 'h' at 2000,
    // so that pieces joined in the wrong order change the text.
    for (size_t i = 0; i < a.size(); i += 1000)
        a[i] = (char)('c' + i % 7);
    int ia = string_new(a.c_str()), ib = string_new(b.c_str());
    string_use(ia);
    string_use(ib);
    // Must come before string_concat, which appends to ia itself; afterwards the sum would be a +
    // b + b.
    EXPECT_EQ(string_get(string_add(ia, ib)), a + b);
    EXPECT_EQ(string_get(string_concat(ia, b.c_str())), a + b);
    EXPECT_EQ(string_get(string_substr(ib, 5, -1)), b.substr(5));
}

// Blits drawn in bands give the pixels of one blit, wherever the bands cut
// the rotated and mirrored shape.
TEST_F(WorkCalls, BlitsInBandsGiveThePixelsOfOneBlit)
{
    BITMAP *sprite = bitmap_new_syslib(400, 300, 32);
    paint(sprite, 21);
    struct blit_case {
        int x, y, angle, size_x, size_y, flags;
    };
    // Two cases are plain blits at full size without an angle; the other five are turned or
    // scaled. Some lie partly outside the 640 x 480 target, so clipping is covered as well.
    const blit_case cases[] = {
        {320, 240, 0, 100, 100, 0},           {100, 400, 0, 100, 100, BLIT_HMIRROR | BLIT_VMIRROR},
        {320, 240, 33333, 100, 100, 0},       {320, 240, 90000, 250, 250, BLIT_VMIRROR},
        {-50, 100, -123456, 180, 70, 0},      {320, 470, 45000, 300, 300, BLIT_HMIRROR},
        {320, 240, 0, 333, 101, 0},
    };
    for (const blit_case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.x << "," << k.y << " angle " << k.angle << " size " << k.size_x << "x"
                                        << k.size_y << " flags " << k.flags);
        // Both targets get the same background from the same seed, so a difference can only come
        // from the drawing.
        BITMAP *banded = bitmap_new_syslib(640, 480, 32), *whole = bitmap_new_syslib(640, 480, 32);
        paint(banded, 5);
        paint(whole, 5);
        // Angle 0 at 100 percent in both directions goes through gr_blit, anything else through
        // gr_rotated_blit. The reference must use the matching function, as the two need not give
        // the same pixels.
        bool rotated = k.angle || k.size_x != 100 || k.size_y != 100;
        EXPECT_EQ(modmap_map_xputnp(0, banded->code, 0, sprite->code, k.x, k.y, k.angle, k.size_x, k.size_y, k.flags),
                  1);
        if (rotated)
            gr_rotated_blit(whole, nullptr, k.x, k.y, k.flags, k.angle, k.size_x, k.size_y, sprite);
        else
            gr_blit(whole, nullptr, k.x, k.y, k.flags, sprite);
        EXPECT_TRUE(bytes_at(banded->data, (size_t)banded->pitch * banded->height) ==
                    bytes_at(whole->data, (size_t)whole->pitch * whole->height));
        // Both graphs are given back after each case, so they do not pile up in the system
        // library.
        grlib_unload_map(0, banded->code);
        grlib_unload_map(0, whole->code);
    }
}

// A clear in bands gives the pixels and flags of one clear.
TEST_F(WorkCalls, ClearsInBandsGiveThePixelsAndFlagsOfOneClear)
{
    for (int depth : {1, 8, 16, 32})
        for (uint32_t color : {0u, 0x12345678u, 0xFF00FF00u}) {
            SCOPED_TRACE(testing::Message() << depth << " bits, colour " << color);
            BITMAP *banded = bitmap_new_syslib(1500, 1200, depth), *whole = bitmap_new_syslib(1500, 1200, depth);
            size_t bytes = (size_t)banded->pitch * banded->height;
            // A filling that neither colour 0 nor a skipped row would produce by chance. The
            // padding of each row is included, so both clears must also treat that alike.
            memset(banded->data, 0xA5, bytes);
            memset(whole->data, 0xA5, bytes);
            // The flag and the mark start with the same values in both graphs, so a clear in bands
            // that sets them differently from one clear is seen.
            banded->info_flags = whole->info_flags = BITMAP_NO_TRANSPARENT;
            banded->modified = whole->modified = 2;
            EXPECT_EQ(modmap_map_clear(0, banded->code, (int32_t)color), 1);
            // The reference clears the other graph directly, without going through the script
            // function.
            gr_clear_as(whole, color);
            EXPECT_TRUE(bytes_at(banded->data, bytes) == bytes_at(whole->data, bytes));
            EXPECT_EQ(banded->info_flags, whole->info_flags);
            EXPECT_EQ(banded->modified, whole->modified);
            grlib_unload_map(0, banded->code);
            grlib_unload_map(0, whole->code);
        }
}

} // namespace
