// Interpreter start-up. Each run happens in a child process (the
// interpreter's globals serve one run per process); the program's REPORT
// call prints what start-up gave it on standard error.
#include "host/libretro/host.h"

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/hostfs.h"
#include "runtime/config.h"
#include "runtime/dcb.h"
#include "runtime/runtime_globals.h"
#include "runtime/string_table.h"
#include "runtime/sysprocs.h"
#include "tests/support/content_dir.h"
#include "tools/qasm/dcb_builder.h"

namespace
{

// Reads the start of the program's global data: g[0] is the argument count and g[1] onwards are
// string codes for string_get, at most 32 of them. The fields are printed in a fixed order that
// the regular expressions in start_cases depend on.
int32_t report_fn(INSTANCE *, int32_t *)
{
    const int32_t *g = (const int32_t *)globaldata;
    std::string s = "argc=" + std::to_string(g[0]) + " argv=";
    for (int i = 0; i < g[0] && i < 32; i++)
        s += (i ? "," : "") + std::string(string_get(g[1 + i]));
    s += " debug=" + std::to_string(debug) + " app=" + appname + " cfg=" + configfile +
         " standalone=" + std::to_string(standalone) + " embedded=" + std::to_string(embedded);
    fprintf(stderr, "%s\n", s.c_str());
    return 0;
}

// Both tables end with an empty entry, which marks their end as there is no count.
FUNCTION_EXPORT report_functions[] = {{"REPORT", "", 0, report_fn}, {nullptr, nullptr, 0, nullptr}};
DL_MODULE report_modules[] = {{.name = "qnltest", .functions_exports = report_functions}, {}};

enum kind { PROGRAM, WITH_SOURCE, GARBAGE, APPENDED, NO_MAIN };

std::string build(kind k)
{
    std::string text = ".include \"prelude.qasm\"\n.import \"qnltest\"\n.sysfunc REPORT 0 \"\"\n";
    // The .source line decides whether debug options count: the first two start cases have the
    // same arguments, and debug is 2 with this line and 0 without it.
    if (k == WITH_SOURCE) text += ".source \"main.prg\"\n";
    text += k == NO_MAIN ? ".proc OTHER\n" : ".proc MAIN\n    SYSPROC REPORT\n";
    text += "    END\n.end\n";
    dcbb_program p;
    std::string error;
    EXPECT_TRUE(dcbb_assemble(p, text, "t.qasm", &error)) << error;
    std::vector<uint8_t> bytes = dcbb_build(p, &error);
    return std::string(bytes.begin(), bytes.end());
}

std::string file_data(kind k)
{
    if (k == GARBAGE) return std::string(300, 'g');
    if (k != APPENDED) return build(k);
    std::string exe(64, 'x');
    uint32_t offset = (uint32_t)exe.size();
    exe += build(PROGRAM) + std::string("DCB Stub\x1A\x0D\x0A", 11) + '\0';
    for (int i = 0; i < 4; i++)
        exe += (char)(offset >> (8 * i));
    return exe;
}

[[noreturn]] void run_child(const qnl_content_dir &dir, std::vector<std::string> args, int program_arg)
{
    // The death test matches only standard error, so usage and error texts printed on standard
    // output would be missed without this.
    dup2(2, 1); // the interpreter's standard output joins what the test reads
    init_filesystem(dir.file("game.dcb").c_str(), nullptr, nullptr, false);
    dl_module_table = report_modules;
    // The pointers lead into args, which is taken by value and lives until the process exits. The
    // null added after them is not counted in argc.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = (int)args.size();
    int result = program_arg == -1 ? qnli_main(argc, argv.data()) : qnli_run(argc, argv.data(), program_arg);
    // _exit does not flush stdio, so buffered text would be lost. It also skips the exit handlers
    // that the child inherited from the test process.
    fflush(stdout);
    fflush(stderr);
    // Only the low byte reaches the parent, so a result of -1 is seen as 255, the status of the
    // failing cases below.
    _exit(result & 0xFF);
}

struct start_case {
    std::vector<std::string> args;
    int program_arg; // -1: qnli_main
    std::map<std::string, kind> files;
    int status;
    // Searched for anywhere in the output, so a row may name only the fields it cares about, and
    // an empty one accepts any text. The space after "app=game " matters: without it
    // "app=game.dcb" would match too.
    const char *output; // regular expression
};

// The program sees its own name first and the remaining arguments in their old order, without the
// interpreter's name: "qnli -d -d game x" becomes game,-d,-d,x.
const start_case start_cases[] = {
    {{"qnli", "-d", "-d", "game", "x"},
     -1,
     {{"game", WITH_SOURCE}},
     0,
     "argc=4 argv=game,-d,-d,x debug=2 app=game cfg=game.ini standalone=1 embedded=0"},
    {{"qnli", "-d", "-d", "game", "x"}, -1, {{"game", PROGRAM}}, 0, "argc=4 argv=game,-d,-d,x debug=0"},
    {{"qnli", "-dd", "game.dcb"},
     -1,
     {{"game.dcb", WITH_SOURCE}},
     0,
     "argc=2 argv=game.dcb,-dd debug=2 app=game "},
    {{"qnli", "-di", "sub", "game"},
     -1,
     {{"sub/game.dcb", WITH_SOURCE}},
     0,
     "argc=3 argv=game,-di,sub debug=1"},
    {{"qnli", "-isub", "game"}, -1, {{"sub/game.dcb", PROGRAM}}, 0, "argc=2 argv=game,-isub debug=0"},
    {{"qnli", "-d", "-i"}, -1, {}, 0, "You must provide a directory"},
    {{"qnli"}, -1, {}, 255, "1\\.0\\.0-Quenlo_libretro-.*Usage: qnli"},
    {{"qnli", "-d"}, -1, {}, 255, "Usage: qnli"},
    {{"qnli", "nothere"}, -1, {}, 255, "nothere: doesn't exist or isn't version 7 DCB compatible"},
    {{"qnli", "game.dat"},
     -1,
     {{"game.dat", GARBAGE}, {"game.bin", PROGRAM}},
     0,
     "argv=game.dat .* app=game "},
    {{"qnli", "x.DCB"}, -1, {{"x.DCB", PROGRAM}}, 0, "app=x.DCB cfg=x.DCB.ini"},
    {{"qnli2", "game.dcb"}, -1, {{"game.dcb", PROGRAM}}, 0, "standalone=1"},
    {{"qnli", "game.dcb"}, -1, {{"game.dcb", NO_MAIN}}, 255, ""},
    // A game executable: its own file, then its name with the extensions.
    {{"mygame"},
     -1,
     {{"mygame", GARBAGE}, {"mygame.dcb", PROGRAM}},
     0,
     "argc=1 argv=/fake_root_dir/mygame debug=0 app=mygame cfg=mygame.ini standalone=0 embedded=0"},
    {{"mygame"}, -1, {{"mygame", APPENDED}}, 0, "standalone=0 embedded=1"},
    // The program's name fixed by the caller.
    {{"qnli", "-x.dcb"}, 1, {{"-x.dcb", PROGRAM}}, 0, "argc=1 argv=-x.dcb debug=0 app=-x cfg=-x.ini"},
    {{"qnli.exe"}, 0, {{"qnli.exe", APPENDED}}, 0, "standalone=0 embedded=1"},
};

TEST(HostStartup, ArgumentsOptionsAndLoadTries)
{
    // In this style the child is forked and carries straight on, so it finds the directory and
    // files prepared just before by the parent.
    testing::FLAGS_gtest_death_test_style = "fast";
    for (const start_case &c : start_cases) {
        std::string line;
        for (const std::string &a : c.args)
            line += a + " ";
        SCOPED_TRACE(line);
        // A new directory for each case; a file left from another row could otherwise satisfy one
        // of the load tries.
        qnl_content_dir dir;
        for (const auto &[name, k] : c.files)
            ASSERT_TRUE(dir.write(name, file_data(k)));
        EXPECT_EXIT(run_child(dir, c.args, c.program_arg), testing::ExitedWithCode(c.status), c.output);
    }
}

TEST(HostStartup, StrncmpiComparesExactlyUpToN)
{
    // Case counts despite the name: "QNLI" sorts before "qnli". The comparison stops at n or at
    // the end of the strings, and n = 0 makes any two equal.
    struct {
        const char *a, *b;
        int n, sign;
    } cases[] = {
        {"qnli", "qnli", 4, 0}, {"qnli2", "qnli", 4, 0}, {"QNLI", "qnli", 4, -1}, {"qn", "qnli", 4, -1},
        {"ab", "ab", 8, 0},     {"abc", "abd", 2, 0},    {"b", "a", 1, 1},        {"x", "y", 0, 0},
    };
    for (const auto &c : cases) {
        int r = strncmpi(c.a, c.b, c.n);
        // Reduces the result to -1, 0 or 1, since only its sign is checked.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b << " " << c.n;
    }
}

TEST(HostStartup, ContentNameMakesTheArgumentList)
{
    // A name without a dot, or with exe in any case right after its first dot, runs as a program
    // by itself. Other names are handed to qnli: "my.game.exe" is, because its first dot is
    // followed by "game.exe".
    struct {
        const char *name;
        std::vector<std::string> args;
    } cases[] = {
        {"game.dcb", {"qnli", "game.dcb"}},
        {"game.dat", {"qnli", "game.dat"}},
        {"GAME.EXE", {"GAME.EXE"}},
        {"game.exe", {"game.exe"}},
        {"game.ExE", {"game.ExE"}},
        {"game", {"game"}},
        {"my.game.exe", {"qnli", "my.game.exe"}},
        {"a.b.exe", {"qnli", "a.b.exe"}},
        {"game.exe.bak", {"qnli", "game.exe.bak"}},
        {"-x.dcb", {"qnli", "-x.dcb"}},
    };
    for (const auto &c : cases) {
        // Room for the longest list, two arguments and the closing null.
        char *argv[3] = {};
        int argc = make_interpreter_args(c.name, argv);
        std::vector<std::string> got(argv, argv + argc);
        EXPECT_EQ(got, c.args) << c.name;
        EXPECT_EQ(argv[argc], nullptr);
    }
}

} // namespace
