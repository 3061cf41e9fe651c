// The directory, file and memory modules linked into a program: fileinfo
// bound by its member names, rows found by name, signature and return type.
#include "tests/unit/vm_fixture.h"

#include <string>
#include <vector>

// Runs one assembled script that lists a directory, writes a text file and fills a memory block,
// then compares what the script logged with the known files and the fileinfo globals. The fixture
// adds the three modules to the shared test table before the script is loaded. Values reach the
// C++ side purely in log order, so the place of each LOG in the script is part of the test.
extern const DL_MODULE mod_dir_module;
extern const DL_MODULE mod_file_module;
extern const DL_MODULE mod_mem_module;

namespace
{

DL_MODULE modules[16];

struct FilesProgram : vmt::Vm {
    void SetUp() override
    {
        vmt::Vm::SetUp();
        size_t n = 0;
        for (const DL_MODULE *m = vmt::test_modules; m->name; m++)
            modules[n++] = *m;
        modules[n++] = mod_dir_module;
        modules[n++] = mod_file_module;
        modules[n++] = mod_mem_module;
        // An entry with a null name ends the table, as in the loop above. The shared modules,
        // these three and this end mark must all fit in the 16 slots.
        modules[n] = DL_MODULE{};
        dl_module_table = modules;
    }
    void TearDown() override
    {
        sysproc_finalize();
        vmt::Vm::TearDown();
    }
};

TEST_F(FilesProgram, ListsWritesAndAllocates)
{
    ASSERT_TRUE(dir.write("sub/one.dat", "12345678"));
    ASSERT_TRUE(dir.mkdir("sub/inner.dat"));
    // Each read logs three values, so the reads fill slots 0 to 8 and the seven later logs fill 9
    // to 15. Adding or moving a LOG shifts the indexes checked below.
    const char *text = R"(
.include "prelude_files.qasm"
.proc MAIN
    .private INT h
    .private INT block
    PRIVATE h
    PUSH "sub/*.dat"
    SYSCALL DIROPEN
    LETNP
    GET_PRIVATE h
    SYSCALL DIRREAD
    SYSPROC LOG                 ; the entry's name
    GET_GLOBAL fileinfo.directory
    SYSPROC LOG
    GET_GLOBAL fileinfo.size
    SYSPROC LOG
    GET_PRIVATE h
    SYSCALL DIRREAD
    SYSPROC LOG                 ; the entry's name
    GET_GLOBAL fileinfo.directory
    SYSPROC LOG
    GET_GLOBAL fileinfo.size
    SYSPROC LOG
    GET_PRIVATE h
    SYSCALL DIRREAD
    SYSPROC LOG                 ; the entry's name
    GET_GLOBAL fileinfo.directory
    SYSPROC LOG
    GET_GLOBAL fileinfo.size
    SYSPROC LOG
    GET_PRIVATE h
    SYSCALL DIRCLOSE
    SYSPROC LOG

    PRIVATE h
    PUSH "out.txt"
    PUSH O_WRITE
    SYSCALL FOPEN
    LETNP
    GET_PRIVATE h
    PUSH "hello"
    SYSCALL FPUTS
    SYSPROC LOG
    GET_PRIVATE h
    SYSCALL FCLOSE
    SYSPROC LOG

    PRIVATE block
    PUSH 4
    PUSH 4
    SYSCALL MEM_CALLOC
    LETNP
    GET_PRIVATE block
    PUSH 0x1234
    PUSH 3
    SYSCALL MEM_SETW
    SYSPROC LOG
    GET_PRIVATE block
    PTR
    SYSPROC LOG                 ; the first word: 0x12341234
    GET_PRIVATE block
    SYSCALL MEM_FREE
    SYSPROC LOG
    SYSCALL MEM_AVAILABLE
    SYSPROC LOG
    SYSPROC EXIT_NOW
    PUSH 100
    FRAME
.end
)";
    ASSERT_TRUE(load_asm(text));
    run();
    ASSERT_GE(vmt::logged.size(), 6u);
    // Three reads: each entry's name, directory flag and size, then the end
    // (an empty name, fileinfo unchanged).
    ASSERT_EQ(vmt::logged.size(), 16u);
    std::string last;
    bool file_seen = false, dir_seen = false;
    // The two entries may come in either order, so each group of three is told apart by its name.
    // Requiring both flags afterwards also catches one entry returned twice.
    for (size_t i = 0; i < 6; i += 3) {
        std::string name = string_get(vmt::logged[i]);
        if (name == "one.dat") {
            file_seen = true;
            EXPECT_EQ(vmt::logged[i + 1], 0);
            EXPECT_EQ(vmt::logged[i + 2], 8);
        } else {
            EXPECT_EQ(name, "inner.dat");
            dir_seen = true;
            EXPECT_EQ(vmt::logged[i + 1], 1);
        }
        last = name;
    }
    EXPECT_TRUE(file_seen && dir_seen);
    EXPECT_EQ(string_get(vmt::logged[6]), std::string(""));
    EXPECT_EQ(vmt::logged[7], last == "inner.dat" ? 1 : 0);
    EXPECT_EQ(global_string("FILEINFO", 1), last);
    EXPECT_EQ(global_string("FILEINFO"), "/fake_root_dir/sub/" + last);
    EXPECT_EQ(global_string("FILEINFO", 7), "00/01/1900 00:00:00");
    // From slot 9 on: DIRCLOSE 1, FPUTS 5, FCLOSE 1, MEM_SETW 1, the filled word, MEM_FREE 1,
    // MEM_AVAILABLE 0. FPUTS counts the five characters it was given, while the file also gains a
    // line end.
    std::vector<int32_t> rest(vmt::logged.begin() + 9, vmt::logged.end());
    EXPECT_EQ(rest, (std::vector<int32_t>{1, 5, 1, 1, 0x12341234, 1, 0}));
    EXPECT_EQ(dir.read("out.txt"), "hello\r\n");
}

} // namespace
