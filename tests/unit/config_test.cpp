/*
 * Writes small ini texts into a content directory, has config_read_file parse them and compares
 * what its callback delivers. Each delivered entry passes through collect into a vector, with its
 * line number and current section, while stderr is captured to check the messages. The cases cover
 * accepted syntax, errors that end the reading, overlong lines, missing files and the lookup
 * through configfile. A last test checks the version text.
 */
#include "runtime/config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/alloc.h"
#include "runtime/files.h"
#include "tests/support/content_dir.h"
#include "tests/support/runtime_fixture.h"

namespace
{

// Registered while the globals are initialised, so it is in place before the tests start. The test
// framework takes ownership of the object.
const auto *const env = ::testing::AddGlobalTestEnvironment(new qnl_runtime_environment);

struct entry {
    int line;
    std::string section; // "(none)" for null
    std::string key, value;
    // Needed to compare whole vectors of entries, order included, in one expectation.
    bool operator==(const entry &) const = default;
};

// Lets a failed comparison print entries in readable form. It has to stay in the same namespace as
// entry to be found.
std::ostream &operator<<(std::ostream &os, const entry &e)
{
    return os << e.line << " [" << e.section << "] " << e.key << "=" << e.value;
}

// ctx is the vector handed to the reader. The texts are copied into strings, so an entry does not
// depend on the reader's buffers after the call.
void collect(void *ctx, int line, const char *section, const char *key, const char *value)
{
    ((std::vector<entry> *)ctx)->push_back({line, section ? section : "(none)", key, value});
}

struct ConfigTest : ::testing::Test {
    qnl_content_dir dir;
    void SetUp() override { dir.mount(); }

    // Reads text as game.ini; the entries delivered and what went to stderr.
    std::vector<entry> read(const std::string &text, std::string *err = nullptr, int *result = nullptr)
    {
        EXPECT_TRUE(dir.write("game.ini", text));
        std::vector<entry> got;
        ::testing::internal::CaptureStderr();
        int rc = config_read_file("game.ini", collect, &got);
        // The capture ends before anything is returned, so the next call can start its own.
        std::string e = ::testing::internal::GetCapturedStderr();
        if (err) *err = e;
        if (result) *result = rc;
        return got;
    }
};

TEST_F(ConfigTest, Entries)
{
    const std::string none = "(none)";
    struct {
        const char *what;
        std::string text;
        std::vector<entry> entries;
    } cases[] = {
        {"section then key", "[quenlo]\nvideo.mode = 1\n", {{2, "quenlo", "video.mode", "1"}}},
        {"before any section", "a=b", {{1, none, "a", "b"}}},
        {"comments and blank lines count",
         "# c\n; c\n\n   \n  key=v\n  # indented\n",
         {{5, none, "key", "v"}}},
        {"white space around key and value",
         " \t key name \t=\t  some value \t\r\n",
         {{1, none, "key name", "some value"}}},
        {"empty value", "k=\n", {{1, none, "k", ""}}},
        {"value holds =", "k = a=b\n", {{1, none, "k", "a=b"}}},
        {"single quotes", "k = 'a b' more text\n", {{1, none, "k", "a b"}}},
        {"double quotes keep other quotes and =", "k=\"x='y'=z\" ;c\n", {{1, none, "k", "x='y'=z"}}},
        {"quoted white space kept", "k = '  ' \n", {{1, none, "k", "  "}}},
        {"empty quotes", "k=\"\"\n", {{1, none, "k", ""}}},
        {"sections replace each other", "[a]\nx=1\n[b]\nx=2\n", {{2, "a", "x", "1"}, {4, "b", "x", "2"}}},
        {"section without ]", "[open\nx=1\n", {{2, "open", "x", "1"}}},
        {"section ends at first ]", "[a]b]\nx=1\n", {{2, "a", "x", "1"}}},
        {"empty section", "[]\nx=1\n", {{2, "", "x", "1"}}},
        {"indented section", "  [s]  \nx=1\n", {{2, "s", "x", "1"}}},
    };
    for (auto &c : cases) {
        std::string err;
        // Neither 0 nor -1, so a result that was never stored cannot pass for one of the reader's.
        int rc = -2;
        EXPECT_EQ(read(c.text, &err, &rc), c.entries) << c.what;
        EXPECT_EQ(rc, 0) << c.what;
        EXPECT_EQ(err, "") << c.what;
    }
}

TEST_F(ConfigTest, SyntaxErrorsStopTheReading)
{
    struct {
        const char *what;
        std::string text;
        // Blank lines count here too: in the single quote case the bad line is the third one,
        // after an entry and an empty line.
        int error_line;
        // Entries before the bad line are still delivered, those after it are not. "b=2" therefore
        // never arrives.
        size_t delivered;
    } cases[] = {
        {"no =", "a=1\nnovalue\nb=2\n", 2, 1},
        {"empty key", "= 5\n", 1, 0},
        {"key of white space", "[s]\n  \t = 5\n", 2, 0},
        {"unclosed single quote", "a=1\n\n k = 'abc\nb=2\n", 3, 1},
        {"unclosed double quote", "k = \"abc'\n", 1, 0},
    };
    for (auto &c : cases) {
        std::string err;
        int rc = -2;
        EXPECT_EQ(read(c.text, &err, &rc).size(), c.delivered) << c.what;
        // A syntax error is reported on stderr only; the return value stays 0 as for a good file.
        EXPECT_EQ(rc, 0) << c.what;
        EXPECT_EQ(err, "error: syntax error at game.ini line " + std::to_string(c.error_line) + "\n")
            << c.what;
    }
}

TEST_F(ConfigTest, LongLinesContinueAsTheNextLine)
{
    // 2047 bytes make one line; the rest is the next one, which has no "=".
    std::string text = "k=" + std::string(2998, 'v') + "\n";
    std::string err;
    auto got = read(text, &err);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].value, std::string(2045, 'v'));
    EXPECT_EQ(err, "error: syntax error at game.ini line 2\n");
}

TEST_F(ConfigTest, MissingFileAndConfigfile)
{
    std::vector<entry> got;
    ::testing::internal::CaptureStderr();
    // The vector is shared with the successful read below, whose exact comparison also shows that
    // these failed calls delivered nothing.
    EXPECT_EQ(config_read_file("none.ini", collect, &got), -1);
    EXPECT_EQ(config_read_file(nullptr, collect, &got), -1);
    configfile = nullptr;
    EXPECT_EQ(config_read(collect, &got), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    // Resolved like any game file: here through a search directory.
    ASSERT_TRUE(dir.write("cfg/mygame.ini", "[quenlo]\nvideo.fullscreen=0\n"));
    ASSERT_EQ(file_addp("/fake_root_dir/cfg/"), 1);
    configfile = qnl_strdup("mygame.ini");
    EXPECT_EQ(config_read(collect, &got), 0);
    EXPECT_EQ(got, (std::vector<entry>{{2, "quenlo", "video.fullscreen", "0"}}));
    // The name came from qnl_strdup, so it goes back through qnl_free. The pointer and the search
    // directory are globals; both are released and set to null so that later tests do not see
    // them.
    qnl_free(configfile);
    configfile = nullptr;
    free(possible_paths[0]);
    possible_paths[0] = nullptr;
}

TEST(ConfigVersion, Text)
{
    // Branch and commit come from the build, so the expected text is put together from the same
    // variables instead of being written out.
    std::string expected = std::string("1.0.0-Quenlo_libretro-") + git_Branch + "-" + git_CommitSHA1;
    EXPECT_EQ(qnl_getversion(), expected);
    EXPECT_EQ(qnl_getversion(), qnl_getversion());
}

} // namespace
