/*
 * Checks reading by line, and quoted text written and read back, through the file layer's handles.
 * LinesTest runs each body for plain, gzip and packed content: open_content stores the same bytes
 * in three ways, and the expected lines do not depend on which. QuotedTest writes in a plain or a
 * compressed mode and reads both back with "rb". The content directory has to be mounted before
 * file_open, and the table of packed entries is global, so LinesTest empties it after each test.
 */
#include "runtime/files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/content_dir.h"
#include "tests/support/runtime_fixture.h"

namespace
{

// The variable exists for its initializer, which registers the environment before the tests run.
// GoogleTest owns the object and deletes it.
const auto *const env = ::testing::AddGlobalTestEnvironment(new qnl_runtime_environment);

enum kind { plain, gzipped, packed };

// Opens content for reading as a file of the given kind. A packed entry is
// followed in its container by bytes that must never be read.
FILE_HANDLE *open_content(qnl_content_dir &dir, kind k, const std::string &content)
{
    switch (k) {
    case plain:
        if (!dir.write("f.txt", content)) return nullptr;
        return file_open("f.txt", "rb");
    case gzipped:
        if (!dir.write("f.txt", qnl_gzip(content))) return nullptr;
        return file_open("f.txt", "rb");
    case packed: {
        if (!dir.write("game.dcb", "HEADER" + content + "AFTER\nMORE\n")) return nullptr;
        // The "0" opens the container as plain bytes, without a gzip try.
        FILE_HANDLE *program = file_open("game.dcb", "rb0");
        if (!program) return nullptr;
        xfile_init(1);
        // The entry starts at 6, right behind "HEADER", and ends before "AFTER".
        file_add_xfile(program, "game.dcb", 6, "f.txt", (int32_t)content.size());
        // The handle is needed only for registering; the entry is read after it is closed.
        file_close(program);
        return file_open("f.txt", "rb");
    }
    }
    return nullptr;
}

struct LinesTest : ::testing::TestWithParam<kind> {
    qnl_content_dir dir;
    void SetUp() override { dir.mount(); }
    // A row left here would name a container in a directory that belongs to a finished test.
    void TearDown() override { xfile_init(0); }

    FILE_HANDLE *open(const std::string &content)
    {
        FILE_HANDLE *f = open_content(dir, GetParam(), content);
        EXPECT_NE(f, nullptr);
        // The type is checked so that a gzip or packed run can't pass by quietly reading a plain
        // file.
        int type = GetParam() == plain     ? QNL_FILE_PLAIN
                   : GetParam() == gzipped ? QNL_FILE_GZIP
                                           : QNL_FILE_PACKED;
        if (f) {
            EXPECT_EQ(f->type, type);
        }
        return f;
    }
};

// Every line file_gets gives with a buffer of len bytes, until it gives 0.
std::vector<std::string> all_lines(FILE_HANDLE *f, int len)
{
    std::vector<std::string> lines;
    // The fill holds no zero byte, so on the first call the length matches only if file_gets wrote
    // the terminator itself.
    std::vector<char> buf((size_t)len + 8, '#');
    // The bound turns a reader that never reaches the end into a failed comparison, not a hang.
    for (int guard = 0; guard < 1000; guard++) {
        int n = file_gets(f, buf.data(), len);
        EXPECT_EQ(n, (int)strlen(buf.data()));
        // 0 can only mean the end here: an empty line still gives its line feed, length 1, and the
        // sizes used are 2 or more.
        if (n == 0) break;
        lines.emplace_back(buf.data());
    }
    return lines;
}

TEST_P(LinesTest, GetsSplitsAtLineFeedsAndBufferSize)
{
    // A buffer of len takes at most len - 1 bytes a call. With 3, "abcdefg\n" comes as "ab", "cd",
    // "ef", "g\n"; with 2, a line feed may come alone. "abcd" fits 5 exactly and is split by 4.
    struct {
        std::string content;
        int len;
        std::vector<std::string> lines;
    } cases[] = {
        {"one\ntwo\nthree", 64, {"one\n", "two\n", "three"}},
        {"one\ntwo\n", 64, {"one\n", "two\n"}},
        {"abcdefg\nh\n", 3, {"ab", "cd", "ef", "g\n", "h\n"}},
        {"abcd", 5, {"abcd"}},
        {"abcd", 4, {"abc", "d"}},
        {"\n\nx", 64, {"\n", "\n", "x"}},
        {"", 64, {}},
        {"ab\ncd", 2, {"a", "b", "\n", "c", "d"}},
    };
    for (auto &c : cases) {
        FILE_HANDLE *f = open(c.content);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(all_lines(f, c.len), c.lines) << c.content << " " << c.len;
        EXPECT_EQ(file_eof(f), 1) << c.content;
        file_close(f);
    }
}

TEST_P(LinesTest, GetsWithTinyBuffers)
{
    FILE_HANDLE *f = open("xyz\n");
    ASSERT_NE(f, nullptr);
    char buf[4] = "abc";
    // Room for the terminator alone: the text is emptied and no byte is taken, so "xyz" can still
    // be read below.
    EXPECT_EQ(file_gets(f, buf, 1), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(file_gets(f, buf, 0), 0);
    EXPECT_EQ(file_gets(f, buf, 4), 3);
    EXPECT_STREQ(buf, "xyz");
    file_close(f);
}

TEST_P(LinesTest, QgetsDecodesEscapes)
{
    // The content is what lies in the file, so "a\\nb" is a backslash and an n there and decodes
    // to a line feed. The line feed that ends a line is dropped, but one behind a backslash is
    // kept and ends the piece.
    struct {
        std::string content;
        std::vector<std::string> texts;
    } cases[] = {
        {"plain\n", {"plain"}},
        {"a\\nb\n", {"a\nb"}},
        {"back\\\\slash\n", {"back\\slash"}},
        {"\\\\n\n", {"\\n"}},                     // the escaped backslash is not read again
        {"\\q\\\"\n", {"q\""}},                   // any other escaped byte is itself
        {"first\\\nrest\n", {"first\n", "rest"}}, // continued line
        {"\n\nlast", {"", "", "last"}},
        {"end\\", {"end\\"}}, // nothing left to escape
        {"end\\\\\\", {"end\\\\"}},
    };
    for (auto &c : cases) {
        FILE_HANDLE *f = open(c.content);
        ASSERT_NE(f, nullptr);
        std::vector<std::string> texts;
        char buf[64];
        for (int guard = 0; guard < 100; guard++) {
            memset(buf, 'X', sizeof buf);
            int n = file_qgets(f, buf, sizeof buf);
            EXPECT_EQ(n, (int)strlen(buf));
            // An empty line gives 0 too, so only 0 together with the end flag stops the loop.
            if (n == 0 && file_eof(f)) break;
            texts.emplace_back(buf, (size_t)n);
        }
        EXPECT_EQ(texts, c.texts) << c.content;
        file_close(f);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, LinesTest, ::testing::Values(plain, gzipped, packed), [](const auto &info) {
    return std::string(info.param == plain ? "plain" : info.param == gzipped ? "gzip" : "packed");
});

struct QuotedTest : ::testing::TestWithParam<const char *> {
    qnl_content_dir dir;
    void SetUp() override { dir.mount(); }
};

// Texts written by file_qputs come back from file_qgets unchanged, in the
// given write mode (plain or compressed).
TEST_P(QuotedTest, RoundTrip)
{
    // The last text holds control and high bytes that need no escape. The empty one still writes
    // its closing line feed, so the result is above 0.
    std::vector<std::string> texts = {"",
                                      "plain",
                                      "back\\slash",
                                      "line\nfeed",
                                      "\\n",
                                      "trail\\",
                                      "\n\n",
                                      "mixed \\\\ \n\\n end",
                                      std::string("\x01\xff\t\r", 4)};
    FILE_HANDLE *f = file_open("q.txt", GetParam());
    ASSERT_NE(f, nullptr);
    for (auto &t : texts)
        EXPECT_GT(file_qputs(f, t.c_str()), 0) << t;
    file_close(f);

    // "rb" reads both write modes back, since it detects gzip by itself.
    f = file_open("q.txt", "rb");
    ASSERT_NE(f, nullptr);
    char buf[2048];
    for (auto &t : texts) {
        EXPECT_EQ(file_qgets(f, buf, sizeof buf), (int)t.size());
        EXPECT_EQ(std::string(buf), t);
    }
    EXPECT_EQ(file_qgets(f, buf, sizeof buf), 0);
    EXPECT_EQ(file_eof(f), 1);
    file_close(f);
}

TEST_P(QuotedTest, LongTextIsContinued)
{
    std::string text;
    for (int i = 0; i < 2500; i++)
        text += (char)('a' + i % 26);
    FILE_HANDLE *f = file_open("long.txt", GetParam());
    ASSERT_NE(f, nullptr);
    // The result counts the last line only: 2500 - 2 * 1001 = 498 bytes and the line feed.
    EXPECT_EQ(file_qputs(f, text.c_str()), 499);
    file_close(f);

    std::string raw = dir.read("long.txt");
    // Only "wb0" leaves the text readable on disk.
    if (strchr(GetParam(), '0')) {
        std::string expected =
            text.substr(0, 1001) + "\\\n" + text.substr(1001, 1001) + "\\\n" + text.substr(2002) + "\n";
        EXPECT_EQ(raw, expected);
    }

    f = file_open("long.txt", "rb");
    ASSERT_NE(f, nullptr);
    char buf[2048];
    std::vector<std::string> pieces;
    int n;
    while ((n = file_qgets(f, buf, sizeof buf)) > 0)
        pieces.emplace_back(buf, (size_t)n);
    // Reading does not join the pieces. Each continued one keeps a line feed that the text never
    // had.
    std::vector<std::string> expected = {text.substr(0, 1001) + "\n", text.substr(1001, 1001) + "\n",
                                         text.substr(2002)};
    EXPECT_EQ(pieces, expected);
    file_close(f);
}

TEST_P(QuotedTest, EscapesAtTheChunkEdge)
{
    // Escapes may carry a pending line past 1000 bytes; the line stays whole.
    std::string text = std::string(999, 'x') + "\\\n\\" + std::string(5, 'y');
    FILE_HANDLE *f = file_open("edge.txt", GetParam());
    ASSERT_NE(f, nullptr);
    file_qputs(f, text.c_str());
    file_close(f);
    f = file_open("edge.txt", "rb");
    ASSERT_NE(f, nullptr);
    char buf[2048];
    std::string back;
    int n;
    while ((n = file_qgets(f, buf, sizeof buf)) > 0)
        back.append(buf, (size_t)n);
    file_close(f);
    // The continuation adds a line feed where the line was cut.
    std::string expected = std::string(999, 'x') + "\\" + "\n" + "\n" + "\\" + std::string(5, 'y');
    EXPECT_EQ(back, expected);
}

// The lambda names each run, and GoogleTest wants those names unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Modes, QuotedTest, ::testing::Values("wb0", "wb"), [](const auto &info) {
    return std::string(strchr(info.param, '0') ? "plain" : "gzip");
});

} // namespace
