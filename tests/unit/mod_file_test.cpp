// mod_file: plain and gzip round trips, positioning, text lines (CR LF split
// across pieces, long lines), whole-file reads, file tests, handles, buffers
// outside the script range and paths that try to leave the game's folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

#include <filesystem>
#include <fstream>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/font/font.h"
#include "engine/grbase/grbase.h"
#include "modules/map/map.h"
#include "runtime/alloc.h"
#include "runtime/dcb.h"
#include "runtime/dirs.h"
#include "runtime/files.h"
#include "runtime/host_services.h"
#include "platform/hostfs.h"
#include "runtime/work.h"
#include "runtime/string_table.h"
#include "tests/support/full_disk.h"
#include "tests/support/graphs.h"
#include "tests/support/host_heap.h"
#include "tests/support/module_rows.h"
#include "tests/support/runtime_fixture.h"
#include "tests/support/sandbox.h"
#include "tests/support/work_fake.h"

// Runs the script file functions by name and signature against a sandboxed game folder, then
// checks both the returned words and what lies in the folder on the host. A base fixture supplies
// the mounted folder, a buffer in the script range and thin wrappers; a second one adds a typed
// record with descriptors, and a third adds a large array and graphics state for whole-file saves.
// Pause hooks, the work budget and the sync function are process-wide state, so a test that swaps
// them relies on its own end or on teardown to put them back. Later tests also call the runtime's
// own file and folder functions, beneath the module.
extern const DL_MODULE mod_file_module;
extern const DL_MODULE mod_dir_module;

namespace
{

// Registration happens while statics are initialised, so the environment is known before
// googletest starts running tests. googletest owns the object; the pointer is kept merely to give
// the call a place.
const auto *const env = ::testing::AddGlobalTestEnvironment(new qnl_runtime_environment);

// Base fixture. Its wrappers carry the names of the C functions and hide them inside test bodies,
// so a bare fopen or fread in a test goes through the module, not the C library.
struct ModFile : ::testing::Test {
    qnl_sandbox box;
    uint8_t *buffer = nullptr;
    int32_t buffer_sp = 0;

    // Strings come first, since S and the wrappers create some for their arguments. The folder is
    // mounted last, so files a test writes afterwards were not there at this mount.
    void SetUp() override
    {
        quenlo_internal_string_init();
        string_use(string_new(""));
        buffer = (uint8_t *)qnl_calloc(1, 8192);
        ASSERT_NE(buffer, nullptr);
        // Script code passes addresses as 32-bit words, so the wrappers need this form of the
        // buffer's address while memcpy and memset use the host pointer.
        buffer_sp = (int32_t)qnl_ptr_to_sp(buffer);
        box.mount();
    }
    void TearDown() override
    {
        // Closes whatever files a test left open, so that no handle is carried into the next one.
        // HandlesAreLookedUp finalizes in its body as well, so this has to bear a second run.
        mod_file_module.module_finalize();
        qnl_free(buffer);
    }

    // Makes a string, takes a use on it and gives its id, ready to be an argument word or a string
    // member of a record. Members set this way have that use given back by string_discard in fill.
    static int32_t S(const std::string &text)
    {
        int32_t id = string_new(text.c_str());
        string_use(id);
        return id;
    }
    // Turns a string id returned by the module into host text. The copy is made before the
    // discard, because the characters may go with the last use.
    static std::string text(int32_t id)
    {
        std::string t = string_get(id);
        string_discard(id);
        return t;
    }
    // The signature is part of the lookup: FREAD and FWRITE exist both as "PII", for a raw buffer,
    // and as "IV++", for a typed variable. The words must stand in the order of the signature.
    int32_t call(const char *name, const char *sig, std::vector<int32_t> words)
    {
        return call_row(mod_file_module, name, sig, std::move(words));
    }
    // Modes as the tests use them: 0 reads, 1 changes an existing file in place, 2 creates for
    // writing, 3 reads gzip and 4 writes gzip. A result of 0 means that nothing was opened.
    int32_t fopen(const std::string &name, int32_t mode) { return call("FOPEN", "SI", {S(name), mode}); }
    int32_t fclose(int32_t h) { return call("FCLOSE", "I", {h}); }
    // The data passes through the fixture's buffer, so it may not exceed 8192 bytes. The largest
    // text sent here, the 300 lines of GzipRoundTrip, comes to 70 + 720 + 1800 = 2590 bytes.
    int32_t fwrite(const std::string &data, int32_t h)
    {
        memcpy(buffer, data.data(), data.size());
        return call("FWRITE", "PII", {buffer_sp, (int32_t)data.size(), h});
    }
    // The first n bytes are cleared beforehand so that leftovers from an earlier call cannot pass
    // for data read now. A result of 0 and a negative one both come back as an empty string; n is
    // bound by the same 8192 bytes.
    std::string fread(int32_t n, int32_t h)
    {
        memset(buffer, 0, (size_t)n);
        int32_t got = call("FREAD", "PII", {buffer_sp, n, h});
        return got > 0 ? std::string((const char *)buffer, (size_t)got) : "";
    }
    std::string fgets(int32_t h) { return text(call("FGETS", "I", {h})); }
    std::string file(const std::string &name) { return text(call("FILE", "S", {S(name)})); }
};

TEST_F(ModFile, PlainRoundTrip)
{
    int32_t h = fopen("data.bin", 2);
    ASSERT_NE(h, 0);
    EXPECT_EQ(fwrite(std::string("0123456789", 10), h), 10);
    EXPECT_EQ(call("FTELL", "I", {h}), 10);
    EXPECT_EQ(call("FFLUSH", "I", {h}), 0);
    EXPECT_EQ(call("FLUSH", "I", {h}), 0);
    EXPECT_EQ(fclose(h), 1);
    EXPECT_EQ(box.read("data.bin"), "0123456789");

    h = fopen("data.bin", 0);
    ASSERT_NE(h, 0);
    EXPECT_EQ(call("FLENGTH", "I", {h}), 10);
    // The third word picks the origin: 0 the start, 1 the current position, 2 the end. Seeking to
    // 2 and reading three bytes leaves the position at 5; one step on from there gives 6, hence
    // "67" below; -1 from the end gives 9, hence the lone "9".
    EXPECT_EQ(call("FSEEK", "III", {h, 2, 0}), 0);
    EXPECT_EQ(fread(3, h), "234");
    EXPECT_EQ(call("FSEEK", "III", {h, 1, 1}), 0);
    EXPECT_EQ(fread(2, h), "67");
    EXPECT_EQ(call("FSEEK", "III", {h, -1, 2}), 0);
    // Asks for five bytes where one is left, so the read runs into the end, and that is what makes
    // FEOF answer 1 next.
    EXPECT_EQ(fread(5, h), "9");
    EXPECT_EQ(call("FEOF", "I", {h}), 1);
    call("FREWIND", "I", {h});
    EXPECT_EQ(call("FTELL", "I", {h}), 0);
    // Going back to the start must clear the end mark as well as the position, or a script looping
    // until FEOF would stop at once.
    EXPECT_EQ(call("FEOF", "I", {h}), 0);
    EXPECT_EQ(fread(10, h), "0123456789");
    EXPECT_EQ(fwrite("x", h), 0); // opened for reading
    fclose(h);

    // Mode 1 changes bytes in place.
    h = fopen("data.bin", 1);
    ASSERT_NE(h, 0);
    EXPECT_EQ(call("FSEEK", "III", {h, 4, 0}), 0);
    EXPECT_EQ(fwrite("ab", h), 2);
    fclose(h);
    EXPECT_EQ(box.read("data.bin"), "0123ab6789");
    // Mode 1 needs an existing file: it fails on a missing one and must not leave an empty file
    // behind.
    EXPECT_EQ(fopen("missing.bin", 1), 0);
    EXPECT_FALSE(box.exists("missing.bin"));
}

TEST_F(ModFile, GzipRoundTrip)
{
    std::string data;
    for (int i = 0; i < 300; i++)
        data += "line " + std::to_string(i) + "\n";
    int32_t h = fopen("packed.gz", 4);
    ASSERT_NE(h, 0);
    EXPECT_EQ(fwrite(data, h), (int32_t)data.size());
    fclose(h);
    std::string raw = box.read("packed.gz");
    ASSERT_GE(raw.size(), 2u);
    // The two bytes that open a gzip stream. Checking them on the host's copy shows that the file
    // is really compressed, which a round trip through the module alone would not show.
    EXPECT_EQ((uint8_t)raw[0], 0x1F);
    EXPECT_EQ((uint8_t)raw[1], 0x8B);
    EXPECT_EQ(qnl_gunzip(raw), data);

    h = fopen("packed.gz", 3);
    ASSERT_NE(h, 0);
    // Ten bytes more than there are, so that the read meets the end of the stream and FEOF can be
    // checked after it.
    EXPECT_EQ(fread((int32_t)data.size() + 10, h), data);
    EXPECT_EQ(call("FEOF", "I", {h}), 1);
    fclose(h);
    EXPECT_EQ(file("packed.gz"), data);

    // Plain reading gives the compressed bytes.
    h = fopen("packed.gz", 0);
    ASSERT_NE(h, 0);
    EXPECT_EQ(call("FLENGTH", "I", {h}), (int32_t)raw.size());
    EXPECT_EQ(fread((int32_t)raw.size(), h), raw);
    fclose(h);
}

// FPUTS adds CR LF unless the text already ends in LF, and its result counts the text alone: "abc"
// gives 3 though five bytes reach the file. An empty string gives 0 and still writes a bare CR LF.
TEST_F(ModFile, PutsEndsLines)
{
    int32_t h = fopen("out.txt", 2);
    ASSERT_NE(h, 0);
    struct row {
        const char *text;
        int32_t result;
    };
    for (row r : {row{"ab\n", 3}, {"abc", 3}, {"", 0}, {"x\r\n", 3}})
        EXPECT_EQ(call("FPUTS", "IS", {h, S(r.text)}), r.result) << r.text;
    fclose(h);
    EXPECT_EQ(box.read("out.txt"), "ab\nabc\r\n\r\nx\r\n");
}

// Covers what counts as a line end: LF or CR LF, with the pair dropped from the result. A CR
// inside a line stays, while one at the very end of the file goes, so "p\rq\r" reads as "p\rq".
TEST_F(ModFile, GetsReadsLines)
{
    std::string long_line(3000, 'L');
    std::string split(1022, 's'); // its CR ends the first 1023-byte piece, its LF begins the next
    struct row {
        const char *name;
        std::string content;
        std::vector<std::string> lines;
    };
    for (const row &r : {row{"crlf", "x\r\ny\r\nz", {"x", "y", "z"}},
                         row{"lf", "a\nb\n\nc\n", {"a", "b", "", "c"}},
                         row{"long", long_line + "\r\n" + "end\n", {long_line, "end"}},
                         row{"split", split + "\r\n" + "next\r\n", {split, "next"}},
                         row{"split_at_end", split + "\r", {split}},
                         row{"cr_only", "p\rq\r", {"p\rq"}}}) {
        SCOPED_TRACE(r.name);
        // Runs each content through a plain and a gzip handle, since a line must come out the same
        // whichever way its bytes are fetched.
        for (bool gz : {false, true}) {
            std::string name = std::string(r.name) + (gz ? ".gz" : ".txt");
            ASSERT_TRUE(box.write(name, gz ? qnl_gzip(r.content) : r.content));
            int32_t h = fopen(name, gz ? 3 : 0);
            ASSERT_NE(h, 0);
            for (const std::string &want : r.lines)
                EXPECT_EQ(fgets(h), want) << (gz ? "gzip" : "plain");
            // Reads past the end give an empty string, which is also what an empty line gives, as
            // the third line of the "lf" row. FEOF is therefore what tells the two apart, and it
            // is checked after the extra reads.
            EXPECT_EQ(fgets(h), "");
            EXPECT_EQ(fgets(h), "");
            EXPECT_EQ(call("FEOF", "I", {h}), 1);
            fclose(h);
        }
    }
}

TEST_F(ModFile, FileReadsWhole)
{
    // 10 + 1 + 1013 bytes make exactly 1024, so the zero byte lies in the first piece and the C's
    // fill the second. The expected text shows the rule: a zero ends the text of its own piece,
    // dropping the B's, while the following pieces are still appended.
    std::string content = std::string(10, 'A') + '\0' + std::string(1013, 'B') + std::string(1024, 'C') + "tail";
    ASSERT_TRUE(box.write("zero.bin", content));
    EXPECT_EQ(file("zero.bin"), std::string(10, 'A') + std::string(1024, 'C') + "tail");
    ASSERT_TRUE(box.write("z.gz", qnl_gzip("compressed text")));
    EXPECT_EQ(file("z.gz"), "compressed text");
    ASSERT_TRUE(box.write("empty.txt", ""));
    EXPECT_EQ(file("empty.txt"), "");
    // A missing file and an empty one look alike through FILE; a script has to ask FEXISTS to tell
    // them apart.
    EXPECT_EQ(file("missing.txt"), "");
}

TEST_F(ModFile, FileTests)
{
    ASSERT_TRUE(box.write("here.txt", "1"));
    EXPECT_EQ(call("FEXISTS", "S", {S("here.txt")}), 1);
    EXPECT_EQ(call("FILE_EXISTS", "S", {S("here.txt")}), 1);
    EXPECT_EQ(call("FEXISTS", "S", {S("gone.txt")}), 0);
    // FMOVE and FREMOVE answer 0 for success and -1 for failure, the other way round from the
    // existence tests, where 1 means yes.
    EXPECT_EQ(call("FMOVE", "SS", {S("here.txt"), S("there.txt")}), 0);
    EXPECT_FALSE(box.exists("here.txt"));
    EXPECT_EQ(box.read("there.txt"), "1");
    EXPECT_EQ(call("FMOVE", "SS", {S("here.txt"), S("again.txt")}), -1);
    EXPECT_EQ(call("FREMOVE", "S", {S("there.txt")}), 0);
    EXPECT_FALSE(box.exists("there.txt"));
    EXPECT_EQ(call("FREMOVE", "S", {S("there.txt")}), -1);
}

// The most the host heap held at a look at the clock.
size_t heap_most;
// Stands in as the pause hook: it samples the heap at each look, so a peak reached between two
// looks is not seen, then leaves the answer, whether to stop, to the fake.
bool heap_pause(void)
{
    heap_most = std::max(heap_most, qnl_heap_in_use());
    return work_fake::pause();
}

// A whole-file read and a long line give the frontend its turn while they
// read, and gather the text in the script range, not on the host heap; when
// the game is being closed meanwhile they give nothing.
TEST_F(ModFile, LongReadsHandBack)
{
    // 3 MiB without a line end, so FGETS has to gather the whole file as a single line, just as
    // FILE does.
    std::string big(3 << 20, 'q');
    ASSERT_TRUE(box.write("big.txt", big));
    host_services.work_pause = heap_pause;
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "closing" : "going on");
        work_fake::closing = close;
        work_fake::looks = 0;
        // Refills the work budget so that each measured read starts from the same point and its
        // count of looks does not depend on what ran before.
        work_left = WORK_UNITS;
        size_t before = heap_most = qnl_heap_in_use();
        EXPECT_EQ(file("big.txt").size(), close ? 0u : big.size());
        // When the game is closing, the first look may already end the read, so one is enough.
        // Otherwise at least two are asked for, which shows that the read keeps handing back and
        // doesn't do so just once.
        EXPECT_GE(work_fake::looks, close ? 1 : 2);
        // The limit is 256 KiB of growth against 3 MiB of text, so gathering the text on the host
        // heap would go far over it. It is checked just where the heap count is exact.
        if (qnl_heap_exact()) {
            EXPECT_LT(heap_most - before, size_t(256) << 10) << "FILE";
        }
        int32_t h = fopen("big.txt", 0);
        ASSERT_NE(h, 0);
        work_fake::looks = 0;
        work_left = WORK_UNITS;
        // Taken after the file is opened, so that what the handle itself allocates does not count
        // against FGETS.
        before = heap_most = qnl_heap_in_use();
        EXPECT_EQ(fgets(h).size(), close ? 0u : big.size());
        EXPECT_GE(work_fake::looks, close ? 1 : 2);
        if (qnl_heap_exact()) {
            EXPECT_LT(heap_most - before, size_t(256) << 10) << "FGETS";
        }
        fclose(h);
    }
    // Takes heap_pause out again, since host_services outlives this test and the base teardown
    // does not reset it.
    host_services = host_services_defaults();
}

TEST_F(ModFile, HandlesAreLookedUp)
{
    ASSERT_TRUE(box.write("h.txt", "one\ntwo\n"));
    // Modes outside 0 to 4 are refused, and a refused open must not create the file either.
    EXPECT_EQ(fopen("h.txt", 5), 0);
    EXPECT_EQ(fopen("h.txt", -1), 0);
    EXPECT_EQ(fopen("new.txt", 7), 0);
    EXPECT_FALSE(box.exists("new.txt"));

    int32_t h = fopen("h.txt", 0);
    ASSERT_NE(h, 0);
    EXPECT_EQ(fclose(h), 1);
    EXPECT_EQ(fclose(h), 1); // doubly closed: ignored
    EXPECT_EQ(fclose(0), 1);
    int32_t again = fopen("h.txt", 0);
    ASSERT_NE(again, 0);
    // The number of a closed handle may not come back for the next file, or a script still holding
    // the old number would read and write somebody else's file.
    EXPECT_NE(again, h);
    // Numbers that must reach no file: the closed handle, small and negative values, the neighbour
    // of the live handle, the live one with bit 16 flipped, and the largest int.
    for (int32_t dead : {h, 0, 1, -1, again + 1, again ^ 0x10000, 0x7FFFFFFF}) {
        SCOPED_TRACE(dead);
        EXPECT_EQ(fread(3, dead), "");
        EXPECT_EQ(fwrite("abc", dead), 0);
        EXPECT_EQ(fgets(dead), "");
        EXPECT_EQ(call("FPUTS", "IS", {dead, S("x")}), 0);
        EXPECT_EQ(call("FEOF", "I", {dead}), 1);
        EXPECT_EQ(call("FSEEK", "III", {dead, 0, 0}), -1);
        EXPECT_EQ(call("FTELL", "I", {dead}), -1);
        EXPECT_EQ(call("FLENGTH", "I", {dead}), -1);
        EXPECT_EQ(call("FFLUSH", "I", {dead}), -1);
        call("FREWIND", "I", {dead});
    }
    // The live handle still stands at its first line, so none of the calls on dead numbers above
    // moved or closed it.
    EXPECT_EQ(fgets(again), "one");
    EXPECT_EQ(fgets(again), "two");
    mod_file_module.module_finalize();
    EXPECT_EQ(fgets(again), ""); // no file outlives the game
    EXPECT_EQ(box.read("h.txt"), "one\ntwo\n");
}

// A buffer must lie whole inside the script range; a length of 0 or less
// transfers nothing.
TEST_F(ModFile, BuffersAreChecked)
{
    ASSERT_TRUE(box.write("b.bin", "abcdef"));
    // Mode 1 allows both reading and writing, so a refusal below comes from the buffer and not
    // from the mode.
    int32_t h = fopen("b.bin", 1);
    ASSERT_NE(h, 0);
    const int32_t top = (int32_t)0xFFFFFFFFu;
    struct edge {
        int32_t p, length;
    };
    // The first three and the last have bad ranges, the others a good address with a length of 0
    // or less. Sums have to be taken wider than 32 bits: 0x80000003 + 0x7FFFFFFF is 0x100000002,
    // which cut to 32 bits is 2 and would look like a range that ends low.
    for (edge e : {edge{0, 4}, edge{top, 3}, edge{top - 2, 16}, edge{buffer_sp, 0}, edge{buffer_sp, -1},
                   edge{buffer_sp, INT32_MIN}, edge{(int32_t)0x80000003u, INT32_MAX}}) {
        SCOPED_TRACE(testing::Message() << std::hex << e.p << " " << e.length);
        EXPECT_EQ(call("FREAD", "PII", {e.p, e.length, h}), 0);
        EXPECT_EQ(call("FWRITE", "PII", {e.p, e.length, h}), 0);
        // The position is still 0, so a refused transfer neither moved the file nor did part of
        // its work.
        EXPECT_EQ(call("FTELL", "I", {h}), 0);
    }
    fclose(h);
    EXPECT_EQ(box.read("b.bin"), "abcdef");
}

TEST_F(ModFile, NoPathLeavesTheFolder)
{
    ASSERT_TRUE(box.write("in.txt", "inside"));
    // Taken after in.txt is written, so the comparison at the end covers that file too.
    auto before = box.snapshot();
    for (const std::string &p : qnl_escape_paths(box)) {
        SCOPED_TRACE(p.substr(0, 40));
        for (int32_t mode = 0; mode < 5; mode++)
            EXPECT_EQ(fopen(p, mode), 0) << mode;
        EXPECT_EQ(file(p), "");
        EXPECT_EQ(call("FEXISTS", "S", {S(p)}), 0);
        EXPECT_EQ(call("FILE_EXISTS", "S", {S(p)}), 0);
        EXPECT_EQ(call("FREMOVE", "S", {S(p)}), -1);
        EXPECT_EQ(call("FMOVE", "SS", {S(p), S("taken.txt")}), -1);
        // Tries the move in the other direction: a source inside the folder with a target outside
        // it. in.txt must then still be in its place with its content.
        EXPECT_EQ(call("FMOVE", "SS", {S("in.txt"), S(p)}), -1);
        EXPECT_EQ(box.read("in.txt"), "inside");
        EXPECT_FALSE(box.exists("taken.txt"));
    }
    for (const char *p : {"/etc/passwd", "/etc/hostname", "/proc/self/environ"}) {
        EXPECT_EQ(fopen(p, 0), 0) << p;
        EXPECT_EQ(fopen(p, 3), 0) << p;
        EXPECT_EQ(file(p), "") << p;
        EXPECT_EQ(call("FEXISTS", "S", {S(p)}), 0) << p;
    }
    // Odd names may or may not be accepted, so results are ignored here. What counts is that after
    // creating, moving and removing under both names the folder is as it was, with nothing left
    // under some altered name.
    for (const std::string &p : qnl_odd_paths()) {
        int32_t h = fopen(p, 2);
        if (h) fwrite("odd", h);
        // h may be 0 when the name was refused; FCLOSE takes that and answers 1, as
        // HandlesAreLookedUp checks.
        fclose(h);
        file(p);
        call("FMOVE", "SS", {S(p), S(p + ".moved")});
        call("FREMOVE", "S", {S(p + ".moved")});
        call("FREMOVE", "S", {S(p)});
    }
    EXPECT_EQ(box.snapshot(), before);
}

// Typed variables: a structure { INT n; STRING name; STRING tags[2]; } in
// the script range with its descriptor, saved, loaded and read and written
// through handles.
struct ModFileTyped : ModFile {
    // Four words, 16 bytes in all. The strings are ids, so the size in memory does not depend on
    // their text.
    struct record {
        int32_t n;
        int32_t name;
        int32_t tags[2];
    };
    // The program header as it was before the test. While a test runs, dcb points at the arrays
    // below, which are fields of this fixture, so it has to be restored before they go.
    DCB_HEADER saved{};
    DCB_VARSPACE spaces[1] = {{3, 0}};
    DCB_VAR members[3]{};
    DCB_VAR *member_rows[1] = {members};
    uint32_t sizes[1] = {sizeof(record)};
    record *rec = nullptr;
    DCB_TYPEDEF *type = nullptr;

    // Builds a descriptor from the outermost level inwards, with count belonging to that outermost
    // level: {TYPE_ARRAY, TYPE_STRING} with 2 is an array of two strings. Fields not set here are
    // zero.
    static DCB_TYPEDEF type_of(std::initializer_list<uint8_t> levels, uint32_t count = 0)
    {
        DCB_TYPEDEF t{};
        int i = 0;
        for (uint8_t l : levels)
            t.BaseType[i++] = l;
        t.Count[0] = count;
        return t;
    }
    // The base runs first because the string members below need the string table. The record and
    // its descriptor are allocated with qnl_calloc, as the module is handed both as script
    // addresses.
    void SetUp() override
    {
        ModFile::SetUp();
        saved = dcb;
        members[0].Type = type_of({TYPE_INT});
        members[1].Type = type_of({TYPE_STRING});
        members[2].Type = type_of({TYPE_ARRAY, TYPE_STRING}, 2);
        dcb.data.NVarSpaces = 1;
        dcb.varspace = spaces;
        dcb.varspace_vars = member_rows;
        dcb.varspace_size = sizes;
        rec = (record *)qnl_calloc(1, sizeof(record));
        type = (DCB_TYPEDEF *)qnl_calloc(1, sizeof(DCB_TYPEDEF));
        ASSERT_TRUE(rec && type);
        *type = type_of({TYPE_STRUCT});
        *rec = record{7, S("hero"), {S("red"), S("")}};
    }
    void TearDown() override
    {
        dcb = saved;
        qnl_free(rec);
        qnl_free(type);
        ModFile::TearDown();
    }
    // Swaps in other values between a save and a load, so that a load which does nothing cannot
    // pass. The old ids are discarded first, as overwriting them would lose the uses they hold.
    void fill(int32_t n, const char *name, const char *t0, const char *t1)
    {
        for (int32_t id : {rec->name, rec->tags[0], rec->tags[1]})
            string_discard(id);
        *rec = record{n, S(name), {S(t0), S(t1)}};
    }
    // The three words behind V++: address of the data, address of its descriptor and number of
    // elements. A data of 0 stands for the fixture's record, so a null address cannot be tried
    // through this helper.
    std::vector<int32_t> var(uint32_t data = 0) const
    {
        return {(int32_t)(data ? data : qnl_ptr_to_sp(rec)), (int32_t)qnl_ptr_to_sp(type), 1};
    }
    std::vector<int32_t> with(std::vector<int32_t> head, std::vector<int32_t> tail) const
    {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    }
    int32_t save(const std::string &name, uint32_t data = 0)
    {
        return call("SAVE", "SV++", with({S(name)}, var(data)));
    }
    int32_t load(const std::string &name, uint32_t data = 0)
    {
        return call("LOAD", "SV++", with({S(name)}, var(data)));
    }
    std::vector<std::string> texts() const
    {
        return {string_get(rec->name), string_get(rec->tags[0]), string_get(rec->tags[1])};
    }
    // The four bytes of v in the host's own order, used to spell out the expected content of a
    // save file.
    static std::string u32(uint32_t v) { return std::string((const char *)&v, 4); }
};

TEST_F(ModFileTyped, SaveAndLoadAStructureWithStrings)
{
    // The result counts sizes in memory, not bytes in the file: n and three strings at 4 each make
    // 16, while the file holds 4 + (4 + 4) + (4 + 3) + 4 = 23 bytes, as each string is written as
    // a length and its characters.
    EXPECT_EQ(save("game.sav"), 16); // 4 per string
    EXPECT_EQ(box.read("game.sav"), u32(7) + u32(4) + "hero" + u32(3) + "red" + u32(0));

    fill(1, "other", "x", "y");
    EXPECT_EQ(load("game.sav"), 16);
    EXPECT_EQ(rec->n, 7);
    EXPECT_EQ(texts(), (std::vector<std::string>{"hero", "red", ""}));
    // The ids must name live strings, not merely numbers that were taken from the file.
    for (int32_t id : {rec->name, rec->tags[0], rec->tags[1]})
        EXPECT_TRUE(string_valid(id));

    EXPECT_EQ(load("missing.sav"), 0);
    EXPECT_EQ(rec->n, 7);
}

TEST_F(ModFileTyped, LoadStopsAtALengthBeyondTheFile)
{
    // The name's length claims far more bytes than the file holds.
    ASSERT_TRUE(box.write("bad.sav", u32(9) + u32(0x7FFFFFF0) + "abc"));
    // A load is not all or nothing: n comes before the bad length and is already replaced by 9,
    // while the strings from there on keep their old text and stay usable.
    EXPECT_LT(load("bad.sav"), 16);
    EXPECT_EQ(rec->n, 9);
    EXPECT_EQ(texts(), (std::vector<std::string>{"hero", "red", ""}));
    ASSERT_TRUE(box.write("short.sav", u32(5)));
    // The file ends right after n, so 4 is the count of what was loaded, and the name keeps its
    // earlier value.
    EXPECT_EQ(load("short.sav"), 4);
    EXPECT_EQ(rec->n, 5);
    EXPECT_EQ(texts()[0], "hero");
}

TEST_F(ModFileTyped, ReadAndWriteThroughAHandle)
{
    int32_t h = fopen("two.sav", 4); // gzip-compressed
    ASSERT_NE(h, 0);
    // Two records go one after the other into one gzip stream. Below, each read must take up
    // exactly where the last one ended, although the records differ in length because of their
    // strings; the third read finds nothing and gives 0.
    EXPECT_EQ(call("FWRITE", "IV++", with({h}, var())), 16);
    fill(8, "second", "a", "b");
    EXPECT_EQ(call("FWRITE", "IV++", with({h}, var())), 16);
    fclose(h);
    fill(0, "", "", "");

    h = fopen("two.sav", 3);
    ASSERT_NE(h, 0);
    EXPECT_EQ(call("FREAD", "IV++", with({h}, var())), 16);
    EXPECT_EQ(rec->n, 7);
    EXPECT_EQ(texts(), (std::vector<std::string>{"hero", "red", ""}));
    EXPECT_EQ(call("FREAD", "IV++", with({h}, var())), 16);
    EXPECT_EQ(rec->n, 8);
    EXPECT_EQ(texts(), (std::vector<std::string>{"second", "a", "b"}));
    EXPECT_EQ(call("FREAD", "IV++", with({h}, var())), 0);
    fclose(h);
    EXPECT_EQ(call("FREAD", "IV++", with({h}, var())), 0); // closed
    EXPECT_EQ(call("FWRITE", "IV++", with({h}, var())), 0);
}

// A variable that is not whole in the script range, or whose descriptors
// are not, is neither saved nor loaded, and the file is left as it was.
TEST_F(ModFileTyped, VariablesAreChecked)
{
    ASSERT_TRUE(box.write("keep.sav", "old"));
    const uint32_t top = 0xFFFFFFFFu;
    // The record needs 16 bytes: from 0xFFFFFFF7 it would end at 0x100000007, beyond the 32-bit
    // range, though its first bytes still lie within it.
    for (uint32_t data : {top, top - 8}) {
        EXPECT_EQ(save("keep.sav", data), 0);
        EXPECT_EQ(load("keep.sav", data), 0);
    }
    // Bad descriptors and counts: a null descriptor, one at the last address, and counts of 0, -1
    // and 0x10000000. The last one times 16 bytes is 0x100000000, which is 0 in 32 bits, so the
    // size has to be worked out wider before it is compared.
    std::vector<int32_t> bad_types[] = {
        {(int32_t)qnl_ptr_to_sp(rec), 0, 1},
        {(int32_t)qnl_ptr_to_sp(rec), (int32_t)top, 1},
        {(int32_t)qnl_ptr_to_sp(rec), (int32_t)qnl_ptr_to_sp(type), 0},
        {(int32_t)qnl_ptr_to_sp(rec), (int32_t)qnl_ptr_to_sp(type), -1},
        {(int32_t)qnl_ptr_to_sp(rec), (int32_t)qnl_ptr_to_sp(type), 0x10000000},
    };
    for (const auto &v : bad_types) {
        EXPECT_EQ(call("SAVE", "SV++", with({S("keep.sav")}, v)), 0);
        EXPECT_EQ(call("LOAD", "SV++", with({S("keep.sav")}, v)), 0);
    }
    type->BaseType[0] = 7; // no such type
    EXPECT_EQ(save("keep.sav"), 0);
    // The old content shows that the checks come before the target is touched; opening it for
    // writing first would already have emptied it.
    EXPECT_EQ(box.read("keep.sav"), "old");
    EXPECT_EQ(rec->n, 7);
}

TEST_F(ModFileTyped, NoSaveLeavesTheFolder)
{
    auto before = box.snapshot();
    for (const std::string &p : qnl_escape_paths(box)) {
        EXPECT_EQ(save(p), 0) << p.substr(0, 40);
        EXPECT_EQ(load(p), 0) << p.substr(0, 40);
    }
    EXPECT_EQ(load("/etc/passwd"), 0);
    EXPECT_EQ(rec->n, 7);
    // These names may be accepted, so whatever a save made is removed again, and the snapshot then
    // shows whether anything landed elsewhere.
    for (const std::string &p : qnl_odd_paths()) {
        save(p);
        call("FREMOVE", "S", {S(p)});
    }
    EXPECT_EQ(box.snapshot(), before);
}

// Every whole-file save against an earlier file: a save stopped by the
// game's close in the middle, or one that meets a full disk, leaves the
// earlier file byte for byte; one that completes replaces it. The partial
// file it writes meanwhile lies beside the target on the host, and no
// listing shows it.
struct WholeSaves : ModFileTyped {
    uint8_t *big = nullptr;
    DCB_TYPEDEF *big_type = nullptr;
    // 1 << 20 elements of 4 bytes make a variable of 4 MiB, long enough for a save to hand back
    // while it is being written.
    static constexpr uint32_t big_count = 1 << 20;

    void SetUp() override
    {
        ModFileTyped::SetUp();
        libgrbase_module_initialize();
        big = (uint8_t *)qnl_calloc(big_count, 4);
        big_type = (DCB_TYPEDEF *)qnl_calloc(1, sizeof(DCB_TYPEDEF));
        ASSERT_TRUE(big && big_type);
        // A pattern in which neighbouring bytes differ, so that a shifted or missing piece would
        // change the content where plain zeros would not.
        for (uint32_t i = 0; i < big_count * 4; i++)
            big[i] = (uint8_t)(i * 7);
        *big_type = type_of({TYPE_ARRAY, TYPE_INT}, big_count);
    }
    void TearDown() override
    {
        // The pause hook goes first, before the memory and the graphics library are torn down,
        // since a test may leave its own hook installed.
        host_services = host_services_defaults();
        qnl_free(big);
        qnl_free(big_type);
        libgrbase_reset();
        ModFileTyped::TearDown();
    }
    // A single element is passed, as the array's length is already in its descriptor.
    int32_t save_big(const std::string &name)
    {
        return call("SAVE", "SV++", {S(name), (int32_t)qnl_ptr_to_sp(big), (int32_t)qnl_ptr_to_sp(big_type), 1});
    }
    // Names in the game's folder as the host lists them.
    std::vector<std::string> host_names() const
    {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(box.file("")))
            names.push_back(e.path().filename().string());
        return names;
    }
    // Looks for the marker anywhere in the name, so the random part of a partial file's name does
    // not matter.
    static bool partial(const std::string &name) { return name.find(".qnl-part") != std::string::npos; }
    bool any_partial() const
    {
        for (const std::string &n : host_names())
            if (partial(n)) return true;
        return false;
    }
    // Names dir_read gives for the folder.
    static std::vector<std::string> listed()
    {
        std::vector<std::string> names;
        DIR_HANDLE *d = dir_open("*");
        // If the folder could not be opened, d is null and the loop ends at once, leaving an empty
        // list.
        while (DIR_ENTRY *e = d ? dir_read(d) : nullptr)
            names.push_back(e->filename);
        dir_close(d);
        return names;
    }
};

// What the pause hook saw at any look in the middle of a save.
bool mid_save_partial_on_host = false, mid_save_partial_listed = false;
// The hook is a plain function pointer and cannot capture the fixture, so it finds the running
// test here. While this is null the hook counts looks without listing anything.
WholeSaves *mid_save_test = nullptr;
// Compares the host's view of the folder with the runtime's at each look. The flags are only ever
// raised, so one look at the right moment is enough; the test clears them itself. The result tells
// the save whether to stop.
bool look_mid_save(void)
{
    work_fake::looks++;
    if (mid_save_test) {
        for (const std::string &n : mid_save_test->host_names())
            mid_save_partial_on_host |= WholeSaves::partial(n);
        for (const std::string &n : WholeSaves::listed())
            mid_save_partial_listed |= WholeSaves::partial(n);
    }
    return work_fake::closing;
}

TEST_F(WholeSaves, AStopOrAFullDiskKeepsTheEarlierFile)
{
    BITMAP *graph = qnl_random_graph(1, 1024, 1024, 32, 5);
    ASSERT_NE(graph, nullptr);
    int lib = grlib_new();
    ASSERT_GE(lib, 0);
    grlib_add_map(lib, qnl_random_graph(1, 1024, 1024, 16, 6));
    int font = gr_font_new(1, 8);
    ASSERT_GE(font, 0);
    // Gives the font 64 glyphs of 256 by 256 at 8 bits, about 4 MiB together, so that saving it
    // too takes long enough to be stopped midway.
    for (int c = 0; c < 64; c++)
        gr_font_get(font)->glyph[c].bitmap = qnl_random_graph(c, 256, 256, 8, (uint32_t)c);
    uint8_t rgb[768];
    for (int i = 0; i < 768; i++)
        rgb[i] = (uint8_t)i;

    // One row for each kind of save. The savers report failure differently, some with 0 and some
    // with a negative value, which is why the stopped run below checks for "at most 0".
    struct row {
        const char *what, *target;
        std::function<int32_t()> save;
        bool hands_back; // long enough for a stop in the middle
    } rows[] = {
        {"SAVE", "game.sav", [&] { return save_big("game.sav"); }, true},
        {"PNG", "shot.png", [&] { return (int32_t)gr_save_png(graph, "shot.png"); }, true},
        {"MAP", "pic.map", [&] { return (int32_t)gr_save_map(graph, "pic.map"); }, true},
        {"FPG", "lib.fpg", [&] { return (int32_t)gr_save_fpg(lib, "lib.fpg"); }, true},
        {"FNT", "font.fnt", [&] { return (int32_t)gr_font_save(font, "font.fnt"); }, true},
        {"PAL", "colors.pal", [&] { return (int32_t)gr_save_pal("colors.pal", rgb); }, false},
    };
    host_services.work_pause = look_mid_save;
    mid_save_test = this;
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string earlier = std::string("the earlier ") + r.what + " file";
        ASSERT_TRUE(box.write(r.target, earlier));
        if (r.hands_back) {
            work_fake::closing = true;
            work_fake::looks = 0;
            // Leaves almost no budget, so that the save looks at the clock very soon; with closing
            // already set, it is stopped while its partial file is unfinished.
            work_left = 1;
            EXPECT_LE(r.save(), 0) << "stopped";
            EXPECT_GE(work_fake::looks, 1);
            EXPECT_EQ(box.read(r.target), earlier);
            EXPECT_FALSE(any_partial());
        }
        {
            // The inner braces end the full-disk condition before the run that has to succeed.
            // Closing is cleared here so that the failure comes from the disk and not from a stop.
            qnl_full_disk full(64);
            work_fake::closing = false;
            EXPECT_EQ(r.save(), 0) << "full disk";
        }
        EXPECT_EQ(box.read(r.target), earlier);
        EXPECT_FALSE(any_partial());

        work_fake::closing = false;
        work_fake::looks = 0;
        // The stopped and the full-disk run may have raised these flags, so they are cleared to
        // let the checks below speak for the completed save alone.
        mid_save_partial_on_host = mid_save_partial_listed = false;
        work_left = 1;
        EXPECT_NE(r.save(), 0) << "completed";
        if (r.hands_back) {
            EXPECT_TRUE(mid_save_partial_on_host) << "written beside the target";
            EXPECT_FALSE(mid_save_partial_listed);
        }
        std::string now = box.read(r.target);
        EXPECT_NE(now, earlier);
        // More than the 64 given to qnl_full_disk above, which shows that this save was large
        // enough to run into that limit.
        EXPECT_GT(now.size(), 64u);
        EXPECT_FALSE(any_partial());
    }
    mid_save_test = nullptr;
    bitmap_destroy(graph);
}

// The last sync runs on a thread of its own while the call hands back: a
// stand-in for it waits until the engine thread has looked at the clock a
// number of times (or the game is closed, from a given look once the sync
// runs). The target is replaced only once the sync has ended well; a close
// meanwhile or a failed sync keeps the earlier file, and the call returns
// only after the sync's thread is done.
std::atomic<int> sync_looks{0}, sync_closed_at{0};
// Atomic because the engine thread and the sync's thread both use them while the commit runs.
std::atomic<bool> sync_closing{false}, sync_entered{false}, sync_returned{false}, sync_on_caller{false};
// Plain variables are enough here: the test sets them before file_commit starts the thread, and
// they do not change until the call has returned.
int sync_release_at = 0, sync_stop_at = 0, sync_answer = 0;
std::thread::id sync_caller;

// Closes the game only once the sync has begun, so that a look during the earlier writing cannot
// end the commit too soon. The number of the closing look is kept, and it is set once because
// sync_closing then blocks the branch.
bool look_during_sync(void)
{
    int n = ++sync_looks;
    if (sync_stop_at && n >= sync_stop_at && sync_entered && !sync_closing) {
        sync_closed_at = n;
        sync_closing = true;
    }
    return sync_closing;
}

// Waits until the engine thread has looked often enough or the game is closed. If the commit ran
// this on its own thread, nobody would look meanwhile, and sync_on_caller records such a case.
// sync_returned is set last, so a commit that comes back sooner is caught.
int slow_sync(int fd)
{
    (void)fd;
    sync_on_caller = std::this_thread::get_id() == sync_caller;
    sync_entered = true;
    while (sync_looks < sync_release_at && !sync_closing)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    sync_returned = true;
    return sync_answer;
}

TEST_F(WholeSaves, TheLastSyncHandsBackAndEndsBeforeTheCall)
{
    // In the second row 1000000 looks are never meant to be reached: the close at look 2 is what
    // lets the sync go. There the sync itself answers 0, so it is the close alone that must keep
    // the old file.
    struct row {
        const char *what;
        int release_at, stop_at, answer;
        int committed;
    } rows[] = {
        {"the sync takes 3 looks", 3, 0, 0, 1},
        {"closed from the 2nd look", 1000000, 2, 0, 0},
        {"the sync fails", 2, 0, -1, 0},
    };
    int (*saved_sync)(int) = sync_fd_host;
    sync_fd_host = slow_sync;
    sync_caller = std::this_thread::get_id();
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // No hook while the file is prepared, so that looks during creation and writing do not
        // enter the counts.
        host_services.work_pause = nullptr;
        ASSERT_TRUE(box.write("w.bin", "old"));
        FILE_HANDLE *f = file_create("w.bin", "wb0");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(file_write(f, "new", 3), 3);
        sync_looks = 0, sync_closed_at = 0;
        sync_closing = sync_entered = sync_returned = sync_on_caller = false;
        sync_release_at = r.release_at, sync_stop_at = r.stop_at, sync_answer = r.answer;
        host_services.work_pause = look_during_sync;
        work_left = WORK_UNITS;
        EXPECT_EQ(file_commit(f), r.committed);
        host_services.work_pause = nullptr;
        EXPECT_TRUE(sync_entered);
        EXPECT_TRUE(sync_returned) << "the sync outlived the call";
        EXPECT_FALSE(sync_on_caller) << "the sync ran on the engine thread";
        if (r.stop_at) {
            // Equal counts mean that the closing look was the last one: after it the commit waits
            // for the thread without asking again.
            EXPECT_EQ(sync_looks, sync_closed_at) << "looked on after the close";
        } else {
            EXPECT_GE(sync_looks, r.release_at) << "no hand-back during the sync";
        }
        EXPECT_EQ(box.read("w.bin"), r.committed ? "new" : "old");
        EXPECT_FALSE(any_partial());
    }
    // sync_fd_host is process-wide and no teardown resets it, so the real function is put back
    // here.
    sync_fd_host = saved_sync;
}

// A crash leaves a partial file behind: the next start removes a stale one
// and no listing shows either (nor GLOB, which reads the same listing).
TEST_F(WholeSaves, PartialFilesLeftByACrashAreNotListed)
{
    // Partial files of the writer's shape: one left long ago, one that may
    // be in progress.
    const std::string stale = ".1111111111111111-00000001aaaaaaaaaaaaaaaa.qnl-part",
                      fresh = ".2222222222222222-00000002bbbbbbbbbbbbbbbb.qnl-part";
    ASSERT_TRUE(box.write("game.sav", "saved"));
    ASSERT_TRUE(box.write(stale, "stale"));
    ASSERT_TRUE(box.write(fresh, "fresh"));
    // A modification time of 1000000 seconds after the epoch, in January 1970, makes the file old
    // by any measure. The fresh one keeps the time of its writing.
    struct timespec old[2] = {{1000000, 0}, {1000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, box.file(stale).c_str(), old, 0), 0);
    for (bool case_insensitive : {false, true}) {
        SCOPED_TRACE(case_insensitive ? "name cache" : "plain names");
        // Mounting is the start that removes the stale file. Both ways of looking up names are
        // tried, as a name cache could still list a file that is gone or ought to be hidden.
        box.mount(case_insensitive);
        EXPECT_FALSE(box.exists(stale)) << "stale: removed";
        EXPECT_TRUE(box.exists(fresh)) << "may be a write in progress";
        for (const std::string &n : listed())
            EXPECT_FALSE(partial(n)) << n;
        std::string globbed;
        // Each call to GLOB gives one further name, so eight calls are more than this small folder
        // needs to be gone through.
        for (int i = 0; i < 8; i++)
            globbed += text(call_row(mod_dir_module, "GLOB", "S", {S("*")})) + ",";
        EXPECT_EQ(globbed.find("qnl-part"), std::string::npos) << globbed;
        EXPECT_NE(globbed.find("game.sav"), std::string::npos) << globbed;
        // GLOB keeps its place between calls, so the module is finalized before the folder is
        // mounted again.
        mod_dir_module.module_finalize();
        // The mount above removed the stale file; it is put back, with its old time, for the
        // second round.
        ASSERT_TRUE(box.write(stale, "stale"));
        ASSERT_EQ(utimensat(AT_FDCWD, box.file(stale).c_str(), old, 0), 0);
    }
}

// A stale partial file anywhere in the folder goes when its folder is
// listed or saved to; one that may be a write in progress stays. Neither
// is listed.
TEST_F(WholeSaves, StalePartialFilesInSubfoldersGo)
{
    struct timespec old[2] = {{1000000, 0}, {1000000, 0}};
    const std::string listed_stale = "sub/.3333333333333333-00000003cccccccccccccccc.qnl-part",
                      saved_stale = "deep/er/.4444444444444444-00000004dddddddddddddddd.qnl-part",
                      fresh = "sub/.5555555555555555-00000005eeeeeeeeeeeeeeee.qnl-part";
    // Both files are made after the fixture's mount, so that mount cannot be what removes them,
    // and the listing and the save below can be judged one by one.
    for (const std::string &stale : {listed_stale, saved_stale}) {
        ASSERT_TRUE(box.write(stale, "stale"));
        ASSERT_EQ(utimensat(AT_FDCWD, box.file(stale).c_str(), old, 0), 0);
    }
    ASSERT_TRUE(box.write(fresh, "in progress"));
    ASSERT_TRUE(box.write("sub/kept.txt", "kept"));
    std::vector<std::string> names;
    DIR_HANDLE *d = dir_open("sub/*");
    while (DIR_ENTRY *e = d ? dir_read(d) : nullptr)
        names.push_back(e->filename);
    dir_close(d);
    EXPECT_NE(std::find(names.begin(), names.end(), "kept.txt"), names.end());
    for (const std::string &n : names)
        EXPECT_FALSE(partial(n)) << n;
    EXPECT_FALSE(box.exists(listed_stale)) << "listed: removed";
    EXPECT_TRUE(box.exists(fresh)) << "may be a write in progress";
    // Its folder has been neither listed nor saved to yet, so listing "sub" must not have cleared
    // it.
    EXPECT_TRUE(box.exists(saved_stale));
    EXPECT_GT(save_big("deep/er/x.sav"), 0);
    EXPECT_FALSE(box.exists(saved_stale)) << "saved to: removed";
}

// Saves take every name FOPEN takes, up to the host's 255 bytes, and land
// whole.
TEST_F(WholeSaves, NamesUpToTheHostLimitSaveWhole)
{
    BITMAP *graph = qnl_random_graph(1, 64, 64, 32, 5);
    ASSERT_NE(graph, nullptr);
    ASSERT_GT(save_big("short.sav"), 0);
    ASSERT_NE(gr_save_png(graph, "short.png"), 0);
    // The same content saved under short names is the yardstick for the long ones, so a save cut
    // short cannot pass by returning success.
    const std::string saved = box.read("short.sav"), png = box.read("short.png");
    // 246 is the longest name that could still take the nine characters of ".qnl-part" and stay
    // within 255. At 255 that no longer fits, so the partial file's name cannot be the target's
    // name with an ending added.
    for (size_t len : {200u, 246u, 255u}) {
        SCOPED_TRACE(len);
        const std::string sav_name = std::string(len - 4, 's') + ".sav",
                          png_name = std::string(len - 4, 'p') + ".png";
        int32_t h = fopen(sav_name, 2);
        EXPECT_NE(h, 0) << "FOPEN takes the name";
        if (h) fclose(h);
        EXPECT_GT(save_big(sav_name), 0);
        EXPECT_EQ(box.read(sav_name), saved);
        EXPECT_NE(gr_save_png(graph, png_name.c_str()), 0);
        EXPECT_EQ(box.read(png_name), png);
    }
    EXPECT_FALSE(any_partial());
    bitmap_destroy(graph);
}

// Two whole-file writes of one target at once (two processes on one
// folder): each has a partial file of its own, both end well, the target is
// one of them whole, and no partial file stays.
TEST_F(ModFile, TwoWritersOfOneTargetEachLandWhole)
{
    // 2 MiB for each writer, sent in two halves, with a letter of its own so that any mixture of
    // the two shows.
    const int size = 2 << 20;
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t kids[2];
    for (int k = 0; k < 2; k++) {
        kids[k] = fork();
        ASSERT_GE(kids[k], 0);
        // The child makes no test assertions and leaves through _exit, which skips destructors and
        // so does not tear down the sandbox the parent still uses. Its exit status is its whole
        // report.
        if (kids[k] == 0) {
            const std::string data((size_t)size, k ? 'b' : 'a');
            FILE_HANDLE *f = file_create("race.bin", "wb0");
            char c = f ? 1 : 0;
            // The wait stands before the first byte is written: a child reports once its file is
            // created and then blocks until the parent has heard from both. Both files are thus
            // open before either writer goes on.
            bool ok = f && write(ready[1], &c, 1) == 1 && read(go[0], &c, 1) == 1;
            // Each writes half, waits for the other to have done so, then the rest.
            ok = ok && file_write(f, data.data(), size / 2) == size / 2;
            _exit(ok && file_write(f, data.data(), size / 2) == size / 2 && file_commit(f) == 1 ? 0 : 1);
        }
    }
    close(ready[1]);
    close(go[0]);
    char opened[2] = {};
    for (char &c : opened)
        EXPECT_EQ(read(ready[0], &c, 1), 1);
    // One byte for each child, as each reads exactly one.
    EXPECT_EQ(write(go[1], "gg", 2), 2);
    close(go[1]);
    close(ready[0]);
    for (pid_t kid : kids) {
        int status = 0;
        ASSERT_EQ(waitpid(kid, &status, 0), kid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
    }
    // A child sends 1 if its file was created, so 2 means that both were open at the same time.
    EXPECT_EQ(opened[0] + opened[1], 2);
    const std::string got = box.read("race.bin");
    EXPECT_TRUE(got == std::string((size_t)size, 'a') || got == std::string((size_t)size, 'b'))
        << "size " << got.size();
    for (const auto &e : std::filesystem::directory_iterator(box.file("")))
        EXPECT_EQ(e.path().filename().string().find("qnl-part"), std::string::npos) << e.path();
}

// The game's folder moved away after the load and another made in its
// place: every call keeps to the folder that was loaded (reads, writes,
// saves, listings, folders, renames, removals); the new folder is not
// touched and no partial file stays in either.
TEST_F(ModFile, AFolderMovedAfterLoadKeepsEveryCallInTheHeldOne)
{
    namespace fs = std::filesystem;
    const fs::path game = box.outer.file("game"), moved = box.outer.file("moved");
    for (bool case_insensitive : {false, true}) {
        SCOPED_TRACE(case_insensitive ? "name cache" : "plain names");
        ASSERT_TRUE(box.write("data.txt", "loaded"));
        ASSERT_TRUE(box.write("old.txt", "old"));
        box.mount(case_insensitive);
        // Puts an empty folder under the old path after the mount. A call that went back to the
        // path by name would now land in this one, and the check for emptiness further down would
        // show it.
        fs::rename(game, moved);
        fs::create_directory(game);

        EXPECT_EQ(file("data.txt"), "loaded");
        int32_t h = fopen("new.txt", 2);
        EXPECT_NE(h, 0);
        if (h) {
            EXPECT_EQ(fwrite("new", h), 3);
            fclose(h);
        }
        FILE_HANDLE *f = file_create("game.sav", "wb0");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(file_write(f, "saved", 5), 5);
        EXPECT_EQ(file_commit(f), 1);
        EXPECT_EQ(mkdir_libretro("sub/deeper"), 0);
        EXPECT_EQ(rename_libretro("new.txt", "sub/new.txt"), 0);
        EXPECT_EQ(remove_libretro("old.txt"), 0);
        // From here on relative names start in "sub", so reading "new.txt" checks both the rename
        // and the change of folder in the moved tree.
        EXPECT_EQ(chdir_libretro("sub"), 0);
        EXPECT_EQ(file("new.txt"), "new");
        std::vector<std::string> names;
        // The full path names the game's root, so the listing gives the root's entries although
        // the current folder is now "sub".
        DIR_HANDLE *d = dir_open("/fake_root_dir/*");
        EXPECT_NE(d, nullptr);
        while (DIR_ENTRY *e = d ? dir_read(d) : nullptr)
            if (strcmp(e->filename, ".") && strcmp(e->filename, "..")) names.push_back(e->filename);
        dir_close(d);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"data.txt", "game.sav", "sub"}));

        EXPECT_TRUE(fs::is_empty(game)) << "the new folder was written to";
        // Read through the host's own path, so the check does not depend on the runtime it is
        // testing.
        std::ifstream saved(moved / "game.sav");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "saved");
        EXPECT_TRUE(fs::exists(moved / "sub" / "new.txt"));
        EXPECT_TRUE(fs::is_directory(moved / "sub" / "deeper"));
        EXPECT_FALSE(fs::exists(moved / "old.txt"));
        for (const auto &e : fs::recursive_directory_iterator(moved))
            EXPECT_EQ(e.path().filename().string().find("qnl-part"), std::string::npos) << e.path();
        // The runtime lets go of the folder, and the sandbox is told so, before the folders are
        // swapped back under it.
        cleanup_filesystem();
        box.mounted = false;
        fs::remove_all(game);
        fs::rename(moved, game);
        // Takes away what this round made, so that the second round starts from the same folder;
        // data.txt and old.txt are written anew there.
        fs::remove_all(game / "sub");
        fs::remove(game / "game.sav");
        // Leaves the folder mounted again, as SetUp did, for whatever follows the loop.
        box.mount();
    }
}

// At descriptor exhaustion a file opens again as soon as one descriptor is
// free, though a listing holds another: the game's folder is not opened
// anew for each file.
// Whether the host opens a path below a folder in one call; without it (an
// emulator that lacks the call) the walk takes a descriptor per folder.
bool host_opens_below_in_one_call(void)
{
#if defined(SYS_openat2) && __has_include(<linux/openat2.h>)
    // All fields start at zero because openat2 refuses a request with values it does not know in
    // the fields left unset.
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH;
    int fd = (int)syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
    // Any failure counts as "no", be it a kernel without the call or a filter that refuses it; the
    // test then asks less of paths with a folder in them.
    if (fd < 0) return false;
    close(fd);
    return true;
#else
    return false;
#endif
}

TEST_F(ModFile, FilesOpenWithOneFreeDescriptorWhileAListingIsOpen)
{
    // Asked before the limit is lowered, since the probe needs a free descriptor itself and would
    // otherwise fail for the wrong reason.
    const bool one_call = host_opens_below_in_one_call();
    ASSERT_TRUE(box.write("data.txt", "data"));
    ASSERT_TRUE(box.write("sub/deep.txt", "deep"));
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The count includes the descriptor of this very iteration, so it comes out slightly high,
    // which the margin below absorbs.
    int in_use = 0;
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        in_use++;
    }
    struct rlimit low = saved;
    // Leaves room for about 32 more descriptors, fewer than the 64 files tried below, so the
    // opening loop ends because descriptors run out and not because of its own bound.
    low.rlim_cur = (rlim_t)in_use + 32;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int32_t> files;
    std::vector<DIR_HANDLE *> listings;
    for (int32_t h; files.size() < 64 && (h = fopen("data.txt", 0));)
        files.push_back(h);
    // Fewer than 64 means that the limit was met; more than one means that there are files to give
    // back in the two steps that follow. It is noted here and asserted after the limit is
    // restored.
    bool ran_out = files.size() < 64 && files.size() > 1;
    // A listing takes the descriptor a closed file gave back, and any spare.
    if (!files.empty()) {
        fclose(files.back());
        files.pop_back();
    }
    // Opens listings until none is possible, so that nothing spare is left and the single close
    // below frees exactly one descriptor.
    for (DIR_HANDLE *d; listings.size() < 64 && (d = dir_open("*"));)
        listings.push_back(d);
    struct try_row {
        const char *name;
        int32_t mode;
    } tries[] = {{"data.txt", 0}, {"sub/deep.txt", 0}, {"data.txt", 3}};
    // One descriptor free for each try.
    if (!files.empty()) {
        fclose(files.back());
        files.pop_back();
    }
    std::vector<int32_t> opened;
    for (const try_row &t : tries) {
        opened.push_back(fopen(t.name, t.mode));
        // Closed at once, so the next try again has that one descriptor and no more.
        if (opened.back()) fclose(opened.back());
    }
    // Still under the low limit, with the listings open: the whole-file read has to manage with
    // one descriptor as well.
    std::string whole = file("data.txt");
    for (int32_t h : files)
        fclose(h);
    for (DIR_HANDLE *d : listings)
        dir_close(d);
    // Put back before the first assertion, as a failed ASSERT returns from the test and would
    // leave the low limit to the tests after it.
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(ran_out);
    EXPECT_FALSE(listings.empty()) << "a listing is open at the exhaustion";
    // "sub/deep.txt" is checked where the host opens such a path in one call; a walk folder by
    // folder needs a second descriptor, which is not there.
    for (size_t i = 0; i < opened.size(); i++)
        if (one_call || !strchr(tries[i].name, '/')) {
            EXPECT_NE(opened[i], 0) << tries[i].name << " mode " << tries[i].mode;
        }
    EXPECT_EQ(whole, "data");
}

} // namespace
