// What a game can hold is bounded and comes back, in the real core: a game
// opens records of one kind until the call gives its failure value, closes
// the second and opens one more; a second game in the same loaded core fills
// the table again to the same count, so the first game's end freed all of
// them. Files and listings hold descriptors, which this process has
// few of: they run out before the table does, and closing gives them back.
#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

#include <dirent.h>
#include <gtest/gtest.h>

#include "tests/support/core_run.h"
#include "tests/support/sound_files.h"
#include "tools/mkdemo/flic_writer.h"

namespace
{

constexpr int descriptor_room = 400; // descriptors a game may take here

struct kind {
    const char *name;
    const char *decls; // imports and declarations
    const char *open;  // leaves a handle (or the failure value) on the stack
    const char *close; // takes the handle from the stack, leaves a value
    int32_t failure;
    int limit;           // records at once
    bool by_descriptors; // the descriptors run out first
};

const kind kinds[] = {
    {"files", ".include \"prelude_files.qasm\"\n", "    PUSH \"data.txt\"\n    PUSH O_READ\n    SYSCALL FOPEN\n",
     "    SYSCALL FCLOSE\n", 0, 32768, true},
    {"listings", ".include \"prelude_files.qasm\"\n", "    PUSH \"*.txt\"\n    SYSCALL DIROPEN\n",
     "    SYSCALL DIRCLOSE\n", 0, 1024, true},
    {"crypt contexts", ".import \"mod_crypt\"\n.sysfunc CRYPT_NEW 19 \"IP\"\n.sysfunc CRYPT_DEL 1 \"P\"\n",
     "    PUSH 1\n    GLOBAL key\n    SYSCALL CRYPT_NEW\n", "    SYSCALL CRYPT_DEL\n", 0, 4096, false},
    {"drawing objects", ".sysfunc DRAW_BOX 1 \"IIII\"\n.sysfunc DELETE_DRAW 1 \"I\"\n",
     "    PUSH 1\n    PUSH 1\n    PUSH 4\n    PUSH 4\n    SYSCALL DRAW_BOX\n", "    SYSCALL DELETE_DRAW\n", -1, 32768,
     false},
    {"texts", ".include \"prelude_text.qasm\"\n",
     "    PUSH 0\n    PUSH 1\n    PUSH 1\n    PUSH 0\n    PUSH \"t\"\n    SYSCALL WRITE \"IIIIS\"\n",
     "    SYSCALL DELETE_TEXT\n", 0, 511, false},
    {"fonts", ".sysfunc FNT_NEW 1 \"I\"\n.sysfunc FNT_UNLOAD 1 \"I\"\n", "    PUSH 8\n    SYSCALL FNT_NEW\n",
     "    SYSCALL FNT_UNLOAD\n", -1, 255, false},
    {"sounds", ".include \"prelude_sound.qasm\"\n", "    PUSH \"tone.wav\"\n    SYSCALL LOAD_WAV \"S\"\n",
     "    SYSCALL UNLOAD_WAV \"I\"\n", 0, 4096, false},
    {"animations", ".import \"mod_flic\"\n.sysfunc FLI_START 1 \"SII\"\n.sysfunc FLI_END 1 \"I\"\n",
     "    PUSH \"anim.fli\"\n    PUSH 0\n    PUSH 0\n    SYSCALL FLI_START\n", "    SYSCALL FLI_END\n", 0, 256, false},
};

// The picture's first row gets the count of records opened, bit by bit
// (white for 1); pixel (0,1) is white when the open after closing the
// second worked.
std::string game(const kind &k)
{
    std::string fail = std::to_string(k.failure);
    return std::string(".include \"prelude.qasm\"\n.include \"prelude_render.qasm\"\n.import \"mod_map\"\n") +
           ".import \"mod_draw\"\n.sysfunc MAP_PUT_PIXEL 1 \"IIIII\"\n" + k.decls +
           ".global INT n\n.global INT h\n.global INT first\n.global INT again\n.global INT bit\n" +
           ".global BYTE key[8] = 0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1\n.proc MAIN\n    PUSH 16\n    PUSH 8\n    SYSPROC SET_MODE \"II\"\n" +
           // Open until the failure value, the second handle kept.
           "fill:\n    GLOBAL h\n" + k.open + "    LETNP\n    GET_GLOBAL h\n    PUSH " + fail +
           "\n    EQ\n    JTRUE full\n    GET_GLOBAL n\n    PUSH 1\n    NE\n    JTRUE counted\n    GLOBAL first\n    GET_GLOBAL h\n" +
           "    LETNP\ncounted:\n    GLOBAL n\n    INC 1\n    PTR\n    PUSH " + std::to_string(k.limit + 1) +
           "\n    LT\n    JTRUE fill\n" +
           // Close the second, open again.
           "full:\n    GET_GLOBAL first\n" + k.close + "    POP\n    GLOBAL again\n" + k.open + "    LETNP\n" +
           "bits:\n    PUSH 0\n    PUSH 0\n    GET_GLOBAL bit\n    PUSH 0\n    GET_GLOBAL n\n    GET_GLOBAL bit\n" +
           "    ROR\n    PUSH 1\n    BAND\n    PUSH 65535\n    MUL\n    SYSPROC MAP_PUT_PIXEL\n" +
           "    GLOBAL bit\n    INC 1\n    PTR\n    PUSH 16\n    LT\n    JTRUE bits\n" +
           "    PUSH 0\n    PUSH 0\n    PUSH 0\n    PUSH 1\n    GET_GLOBAL again\n    PUSH " + fail +
           "\n    NE\n    PUSH 65535\n    MUL\n    SYSPROC MAP_PUT_PIXEL\n" +
           "forever:\n    PUSH 100\n    FRAME\n    JUMP forever\n.end\n";
}

// Descriptors this process has open.
int open_descriptors()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d))
            n++;
        closedir(d);
    }
    return n;
}

struct count {
    uint32_t opened = 0, reopened = 0;
};

count run_kept(qnl_content_dir &dir, const std::string &program)
{
    count c;
    std::string bytes = qnl_assemble(program);
    if (bytes.empty() || !dir.write("game.dcb", bytes)) return c;
    if (qrun_start(qnl_test_config(QNL_CORE, dir.file("game.dcb"), QRUN_KEEP_LOADED)) != QRUN_OK) return c;
    for (int i = 0; i < 3; i++)
        qrun_frame();
    const qrun_report &r = qrun_get_report();
    for (int bit = 0; bit < 16; bit++)
        c.opened |= (qnl_pixel(r, bit, 0) != 0) << bit;
    c.reopened = qnl_pixel(r, 0, 1) != 0;
    for (const qrun_log_line &l : r.log)
        if (l.level >= RETRO_LOG_ERROR) ADD_FAILURE() << l.text;
    EXPECT_EQ(qrun_finish(), QRUN_OK);
    return c;
}

TEST(CoreHandleLimits, EveryKindStopsAtItsLimitAndComesBack)
{
    qnl_content_dir dir;
    ASSERT_TRUE(dir.write("data.txt", "data"));
    ASSERT_TRUE(dir.write("tone.wav", sndt::wav16(22050, 1, sndt::level(64, 1, 1000))));
    flic_writer::bytes fli = flic_writer::file(0xAF11, 4, 4, 5, 1, {flic_writer::frame({})});
    ASSERT_TRUE(dir.write("anim.fli", std::string(fli.begin(), fli.end())));

    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    low.rlim_cur = (rlim_t)(open_descriptors() + descriptor_room);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    for (const kind &k : kinds) {
        SCOPED_TRACE(k.name);
        count first = run_kept(dir, game(k));
        if (k.by_descriptors) {
            EXPECT_GT(first.opened, descriptor_room / 2u);
            EXPECT_LT(first.opened, descriptor_room + 16u);
        } else {
            EXPECT_EQ(first.opened, (uint32_t)k.limit);
        }
        EXPECT_EQ(first.reopened, 1u) << "closing one makes room for the next";
        count second = run_kept(dir, game(k));
        EXPECT_EQ(second.opened, first.opened) << "the first game's end freed every one";
        EXPECT_EQ(second.reopened, 1u);
    }
    qrun_close_core();
    setrlimit(RLIMIT_NOFILE, &saved);
}

// Files and listings opened in turn until the descriptors run out, GLOB
// tried while they are out, then all closed (their handles are the first
// ones of each table: generation 1, slots from 1). White pixels on row 1: a
// file opened again (0), a listing did (1), GLOB found the file (2).
const char exhaust_game[] = R"(.include "prelude.qasm"
.include "prelude_render.qasm"
.include "prelude_files.qasm"
.import "mod_draw"
.sysfunc MAP_PUT_PIXEL 1 "IIIII"
.global INT files
.global INT listings
.global INT h
.global INT tries
.proc MAIN
    PUSH 16
    PUSH 8
    SYSPROC SET_MODE "II"
fill:
    PUSH "data.txt"
    PUSH O_READ
    SYSCALL FOPEN
    JFALSE no_file
    GLOBAL files
    INC 1
    POP
no_file:
    PUSH "*.txt"
    SYSCALL DIROPEN
    JFALSE no_listing
    GLOBAL listings
    INC 1
    POP
no_listing:
    GLOBAL tries
    INC 1
    PTR
    PUSH 2000
    LT
    JTRUE fill
    PUSH "*.txt"
    SYSCALL GLOB
    POP
    GLOBAL h
    PUSH 65537
    LETNP
close_files:
    GET_GLOBAL h
    SYSCALL FCLOSE
    POP
    GLOBAL h
    INC 1
    PTR
    GET_GLOBAL files
    PUSH 65537
    ADD
    LT
    JTRUE close_files
    GLOBAL h
    PUSH 65537
    LETNP
close_listings:
    GET_GLOBAL h
    SYSCALL DIRCLOSE
    POP
    GLOBAL h
    INC 1
    PTR
    GET_GLOBAL listings
    PUSH 65537
    ADD
    LT
    JTRUE close_listings
    PUSH 0
    PUSH 0
    PUSH 0
    PUSH 1
    PUSH "data.txt"
    PUSH O_READ
    SYSCALL FOPEN
    PUSH 0
    NE
    PUSH 65535
    MUL
    SYSPROC MAP_PUT_PIXEL
    PUSH 0
    PUSH 0
    PUSH 1
    PUSH 1
    PUSH "*.txt"
    SYSCALL DIROPEN
    PUSH 0
    NE
    PUSH 65535
    MUL
    SYSPROC MAP_PUT_PIXEL
    PUSH "*.txt"
    SYSCALL GLOB
    POP
    PUSH 0
    PUSH 0
    PUSH 2
    PUSH 1
    GET_GLOBAL fileinfo.size
    PUSH 0
    NE
    PUSH 65535
    MUL
    SYSPROC MAP_PUT_PIXEL
forever:
    PUSH 100
    FRAME
    JUMP forever
.end
)";

TEST(CoreHandleLimits, FilesOpenAgainAfterFilesAndListingsRanOutOfDescriptors)
{
    qnl_content_dir dir;
    ASSERT_TRUE(dir.write("data.txt", "data"));
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    low.rlim_cur = (rlim_t)(open_descriptors() + 64);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    for (bool vfs : {false, true}) {
        SCOPED_TRACE(vfs ? "frontend files" : "host files");
        std::string bytes = qnl_assemble(exhaust_game);
        ASSERT_TRUE(dir.write("game.dcb", bytes));
        qrun_config c = qnl_test_config(QNL_CORE, dir.file("game.dcb"));
        c.vfs = vfs;
        ASSERT_EQ(qrun_start(c), QRUN_OK);
        for (int i = 0; i < 3; i++)
            qrun_frame();
        EXPECT_NE(qnl_pixel(qrun_get_report(), 0, 1), 0u) << "a file opens";
        EXPECT_NE(qnl_pixel(qrun_get_report(), 1, 1), 0u) << "a listing opens";
        EXPECT_NE(qnl_pixel(qrun_get_report(), 2, 1), 0u) << "GLOB opens its listing again";
        EXPECT_EQ(qrun_finish(), QRUN_OK);
    }
    setrlimit(RLIMIT_NOFILE, &saved);
}

} // namespace
