/*
 * Checks the gzip stream layer in both directions against zlib itself: members made by zlib are
 * read through the layer, and files the layer wrote are compared with zlib's bytes or read back
 * with zlib. Each test works in a content directory of its own, mounted in SetUp, so the layer
 * opens files by bare name. Inputs come from generators with fixed seeds, which makes every run
 * see the same bytes. The last fixture puts a full disk under the same calls to show at which call
 * a failed write comes out.
 */
#include "platform/hostfs.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/content_dir.h"
#include "tests/support/full_disk.h"

namespace fs = std::filesystem;

namespace
{

class Gzip : public ::testing::Test
{
  protected:
    qnl_content_dir dir;

    void SetUp() override
    {
        ASSERT_FALSE(dir.path.empty());
        dir.mount();
    }

    // Writes data through the layer and closes; the close result.
    static int write_gz(const char *name, const char *mode, const std::string &data)
    {
        GZ_LIBRETRO_FILE *gz = gzopen_libretro(name, mode);
        // A value apart from the close results tested here, 0 and -1, so a refused open can't be
        // taken for a failed close.
        if (!gz) return -100;
        EXPECT_EQ(gzwrite_libretro(gz, data.data(), (unsigned)data.size()), (int)data.size());
        return gzclose_libretro(gz);
    }
    // Reads everything in pieces of the given size.
    static std::string read_all(GZ_LIBRETRO_FILE *gz, unsigned piece = 1000)
    {
        std::string out;
        std::vector<char> buf(piece);
        int n;
        // A negative result ends the loop just as 0 does, so an error looks like a short read
        // here. Callers compare the data or ask gzeof_libretro afterwards.
        while ((n = gzread_libretro(gz, buf.data(), piece)) > 0)
            out.append(buf.data(), n);
        return out;
    }
};

// A gzip member made by zlib directly.
std::string reference_gzip(const std::string &data, int level)
{
    // Window bits of 31 are 15 for the largest window plus 16 for a gzip wrapper. zlib's default
    // gzip header carries no file name and a zero time, so equal data and level give equal bytes,
    // and the level test can compare whole files.
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&zs, data.size()) + 64, '\0');
    zs.next_in = (Bytef *)data.data();
    zs.avail_in = (uInt)data.size();
    zs.next_out = (Bytef *)out.data();
    zs.avail_out = (uInt)out.size();
    // One call has to finish the member, which is why the output was sized from deflateBound
    // beforehand. Any result but Z_STREAM_END means the buffer was too small or the input was not
    // used up.
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Repeating words and numbers that compress well. Unsigned arithmetic wraps, so the sequence is
// the same everywhere, and the final resize may cut the last word to reach exactly n bytes.
std::string sample_text(size_t n)
{
    std::string s;
    unsigned x = 12345;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        s += "word" + std::to_string((x >> 16) % 97) + ((x >> 8) % 7 ? " " : "\n");
    }
    s.resize(n);
    return s;
}

// Bytes with hardly any repetition, so the compressed form stays about as long as the input. Tests
// use it where much compressed data has to pass through the layer or has to be there to damage.
std::string noise(size_t n)
{
    std::string s(n, '\0');
    unsigned x = 99;
    for (char &c : s) {
        x = x * 1664525u + 1013904223u;
        c = (char)(x >> 24);
    }
    return s;
}

TEST_F(Gzip, ReadsASmallFile)
{
    dir.write("abc.gz", reference_gzip("abc", 6));
    GZ_LIBRETRO_FILE *gz = gzopen_libretro("abc.gz", "rb");
    ASSERT_NE(gz, nullptr);
    // The end is not reported before reading has met it; after the read that returns 0, the same
    // call gives 1.
    EXPECT_EQ(gzeof_libretro(gz), 0);
    char buf[16];
    EXPECT_EQ(gzread_libretro(gz, buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_EQ(gzread_libretro(gz, buf, sizeof buf), 0);
    EXPECT_EQ(gzeof_libretro(gz), 1);
    EXPECT_EQ(gztell_libretro(gz), 3);
    EXPECT_EQ(gzwrite_libretro(gz, "x", 1), -2);
    EXPECT_EQ(gzclose_libretro(gz), 0);
}

TEST_F(Gzip, RefusesWhatIsNotAGzipFileOrAMode)
{
    dir.write("plain.txt", "plain text");
    dir.write("empty", "");
    // Only the first of the two magic bytes 1f 8b, so the check must cope with a file shorter than
    // the magic.
    dir.write("one", "\x1f");
    dir.write("ok.gz", reference_gzip("x", 6));
    for (const char *name : {"plain.txt", "empty", "one", "missing"})
        EXPECT_EQ(gzopen_libretro(name, "rb"), nullptr) << name;
    // A stream goes one way only: a plus sign, or r and w together, is refused even though the
    // file itself is valid.
    for (const char *mode : {"r+b", "w+b", "rw", "wr"})
        EXPECT_EQ(gzopen_libretro("ok.gz", mode), nullptr) << mode;
    EXPECT_EQ(gzopen_libretro(nullptr, "rb"), nullptr);
    EXPECT_EQ(gzopen_libretro("ok.gz", nullptr), nullptr);
    // Null handles.
    EXPECT_EQ(gzclose_libretro(nullptr), -2);
    EXPECT_EQ(gzeof_libretro(nullptr), -2);
    EXPECT_EQ(gztell_libretro(nullptr), -1);
    EXPECT_EQ(gzseek_libretro(nullptr, 0, 0), -1);
    EXPECT_EQ(gzread_libretro(nullptr, nullptr, 1), -2);
    EXPECT_EQ(gzwrite_libretro(nullptr, "x", 1), -2);
}

TEST_F(Gzip, WritesAtTheLevelOfTheMode)
{
    const std::string data = sample_text(50000);
    // Without a digit the level is 6. The digit may stand before or after the b, and the later of
    // two wins: "w1b9" gives 9.
    struct {
        const char *mode;
        int level;
    } cases[] = {{"wb", 6},  {"w", 6},   {"wb6", 6},  {"wb9", 9},
                 {"wb1", 1}, {"w5b", 5}, {"w1b9", 9}, {"wb0", 0}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(write_gz("out.gz", c.mode, data), 0);
        std::string file = dir.read("out.gz");
        if (c.level)
            EXPECT_EQ(file, reference_gzip(data, c.level));
        else // stored blocks, split where the output buffer filled
            EXPECT_GT(file.size(), data.size());
        GZ_LIBRETRO_FILE *gz = gzopen_libretro("out.gz", "rb");
        ASSERT_NE(gz, nullptr);
        EXPECT_EQ(read_all(gz, 777), data);
        EXPECT_EQ(gzeof_libretro(gz), 1);
        gzclose_libretro(gz);
    }
}

TEST_F(Gzip, LargeWriteIsReadableByZlib)
{
    const std::string data = noise(100000);
    GZ_LIBRETRO_FILE *gz = gzopen_libretro("big.gz", "wb");
    ASSERT_NE(gz, nullptr);
    // A stream opened for writing answers -2 to questions about its end and to reads, even with a
    // null buffer. These calls leave it usable, as the writes below show.
    EXPECT_EQ(gzeof_libretro(gz), -2);
    EXPECT_EQ(gzread_libretro(gz, nullptr, 1), -2);
    EXPECT_EQ(gzwrite_libretro(gz, data.data(), (unsigned)data.size()), 100000);
    EXPECT_EQ(gzwrite_libretro(gz, data.data(), 0), 0);
    EXPECT_EQ(gztell_libretro(gz), 100000);
    ASSERT_EQ(gzclose_libretro(gz), 0);

    gzFile z = gzopen(dir.file("big.gz").c_str(), "rb");
    ASSERT_NE(z, nullptr);
    // Twice the expected size, so surplus bytes in the file would raise n above 100000 instead of
    // being cut off unseen.
    std::string back(200000, '\0');
    int n = gzread(z, back.data(), (unsigned)back.size());
    gzclose(z);
    ASSERT_EQ(n, 100000);
    back.resize(n);
    EXPECT_EQ(back, data);
}

TEST_F(Gzip, TruncatedOrCorruptDataEndsTheStream)
{
    const std::string data = noise(60000);
    const std::string whole = reference_gzip(data, 6);
    std::string corrupt = whole;
    for (size_t i = 30000; i < 30040; i++)
        corrupt[i] ^= 0x5A;
    std::string bad_crc = whole;
    // The trailer is 8 bytes, four of CRC and then four of length. The sixth byte from the end is
    // therefore the third CRC byte, and the compressed data stays intact.
    bad_crc[bad_crc.size() - 6] ^= 1;
    struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"half", whole.substr(0, whole.size() / 2)},
        {"no trailer", whole.substr(0, whole.size() - 8)},
        {"header only", whole.substr(0, 10)},
        {"magic only", whole.substr(0, 2)},
        {"corrupt", corrupt},
        {"bad crc", bad_crc},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("t.gz", c.bytes);
        GZ_LIBRETRO_FILE *gz = gzopen_libretro("t.gz", "rb");
        ASSERT_NE(gz, nullptr);
        std::string got = read_all(gz, 4096);
        EXPECT_LE(got.size(), data.size());
        // Built into a std::string because comparing two const char pointers would compare
        // addresses. Half of the file must still give some data; a stream cut after its header may
        // give none.
        if (c.name == std::string("half")) {
            EXPECT_GT(got.size(), 0u);
        }
        // Damaged deflate data can decode to wrong bytes before the error is noticed, so for that
        // case only the length is checked. In the others, whatever came out must be a true
        // beginning of the data.
        if (c.name != std::string("corrupt")) {
            EXPECT_EQ(got, data.substr(0, got.size()));
        }
        char b;
        // Damage shows up as an ordinary end: reads give 0, the end is reported and the close
        // still succeeds. A caller can't tell a broken file from a short one by these results.
        EXPECT_EQ(gzread_libretro(gz, &b, 1), 0);
        EXPECT_EQ(gzeof_libretro(gz), 1);
        EXPECT_EQ(gzgets_libretro(gz, &b, 1), nullptr);
        EXPECT_EQ(gzclose_libretro(gz), 0);
    }
}

TEST_F(Gzip, Seeking)
{
    const std::string data = sample_text(20000);
    dir.write("s.gz", reference_gzip(data, 6));
    GZ_LIBRETRO_FILE *gz = gzopen_libretro("s.gz", "rb");
    ASSERT_NE(gz, nullptr);
    EXPECT_EQ(read_all(gz), data);
    EXPECT_EQ(gzeof_libretro(gz), 1);
    // Back to the start after the end.
    EXPECT_EQ(gzrewind_libretro(gz), 0);
    EXPECT_EQ(gzeof_libretro(gz), 0);
    char buf[10];
    ASSERT_EQ(gzread_libretro(gz, buf, 10), 10);
    EXPECT_EQ(std::string(buf, 10), data.substr(0, 10));
    // Forward, then backward.
    EXPECT_EQ(gzseek_libretro(gz, 12345, 0), 12345);
    ASSERT_EQ(gzread_libretro(gz, buf, 10), 10);
    EXPECT_EQ(std::string(buf, 10), data.substr(12345, 10));
    // The position is 12355 after the last read, so this target lies behind it. Deflate data can
    // only be decoded in order, so reading on would never get there.
    EXPECT_EQ(gzseek_libretro(gz, 100, 0), 100);
    EXPECT_EQ(gztell_libretro(gz), 100);
    ASSERT_EQ(gzread_libretro(gz, buf, 10), 10);
    EXPECT_EQ(std::string(buf, 10), data.substr(100, 10));
    // Only from the start, never negative; the stream is left as it was.
    EXPECT_EQ(gzseek_libretro(gz, 0, 1), -1);
    EXPECT_EQ(gzseek_libretro(gz, 0, 2), -1);
    EXPECT_EQ(gzseek_libretro(gz, -1, 0), -1);
    // 100 from the last good seek plus the 10 bytes read after it; the three refused seeks moved
    // nothing.
    EXPECT_EQ(gztell_libretro(gz), 110);
    // Past the end.
    EXPECT_EQ(gzseek_libretro(gz, 50000, 0), 50000);
    EXPECT_EQ(gztell_libretro(gz), 50000);
    EXPECT_EQ(gzeof_libretro(gz), 1);
    EXPECT_EQ(gzread_libretro(gz, buf, 10), 0);
    gzclose_libretro(gz);
}

TEST_F(Gzip, SeekingAWritingStreamFillsWithZeros)
{
    GZ_LIBRETRO_FILE *gz = gzopen_libretro("w.gz", "wb");
    ASSERT_NE(gz, nullptr);
    EXPECT_EQ(gzwrite_libretro(gz, "ab", 2), 2);
    // The position was 2, so the gap is 10000 - 2 = 9998 zero bytes. Going back to 5 is refused,
    // and the one byte written next brings the position to 10001.
    EXPECT_EQ(gzseek_libretro(gz, 10000, 0), 10000);
    EXPECT_EQ(gzseek_libretro(gz, 5, 0), -1);
    EXPECT_EQ(gzwrite_libretro(gz, "z", 1), 1);
    EXPECT_EQ(gztell_libretro(gz), 10001);
    ASSERT_EQ(gzclose_libretro(gz), 0);
    gz = gzopen_libretro("w.gz", "rb");
    ASSERT_NE(gz, nullptr);
    std::string expect = "ab" + std::string(9998, '\0') + "z";
    EXPECT_EQ(read_all(gz), expect);
    gzclose_libretro(gz);
}

TEST_F(Gzip, ReadsLines)
{
    dir.write("l.gz", reference_gzip("first\nsecond line\nend", 6));
    GZ_LIBRETRO_FILE *gz = gzopen_libretro("l.gz", "rb");
    ASSERT_NE(gz, nullptr);
    char buf[8];
    // A size of 1 has room for the terminator only, so the result is null. Nothing is consumed, as
    // the next call still gets the whole first line.
    EXPECT_EQ(gzgets_libretro(gz, buf, 1), nullptr);
    EXPECT_STREQ(gzgets_libretro(gz, buf, sizeof buf), "first\n");
    // Eight bytes hold seven characters and the terminator, so the line is split after "second "
    // and the next call returns its rest.
    EXPECT_STREQ(gzgets_libretro(gz, buf, sizeof buf), "second ");
    EXPECT_STREQ(gzgets_libretro(gz, buf, sizeof buf), "line\n");
    EXPECT_STREQ(gzgets_libretro(gz, buf, sizeof buf), "end");
    EXPECT_EQ(gzgets_libretro(gz, buf, sizeof buf), nullptr);
    EXPECT_EQ(gzgets_libretro(gz, nullptr, 8), nullptr);
    gzclose_libretro(gz);
}

// A full disk accepts the open and fails every write.
class GzipFull : public Gzip
{
  protected:
    std::unique_ptr<qnl_full_disk> full;
    void SetUp() override
    {
        Gzip::SetUp();
        // Made once the base fixture has mounted the directory, and released in TearDown before
        // the base fixture's own teardown.
        full = std::make_unique<qnl_full_disk>();
    }
    void TearDown() override
    {
        full.reset();
        Gzip::TearDown();
    }
};

TEST_F(GzipFull, CloseReportsAFailedFinalWrite)
{
    GZ_LIBRETRO_FILE *gz = gzopen_libretro("full.gz", "wb");
    ASSERT_NE(gz, nullptr);
    // Five bytes still fit in the stream's buffers, so the write succeeds and the failure only
    // appears when the close flushes them.
    EXPECT_EQ(gzwrite_libretro(gz, "small", 5), 5);
    EXPECT_EQ(gzclose_libretro(gz), -1);
}

TEST_F(GzipFull, FailedWritesAndSeeksAreReported)
{
    const std::string data = noise(100000);
    GZ_LIBRETRO_FILE *gz = gzopen_libretro("full.gz", "wb");
    ASSERT_NE(gz, nullptr);
    // Too much incompressible data to be held back, so the write itself fails. The error then
    // sticks: a one-byte write and the close fail as well.
    EXPECT_EQ(gzwrite_libretro(gz, data.data(), (unsigned)data.size()), -1);
    EXPECT_EQ(gzwrite_libretro(gz, "x", 1), -1);
    EXPECT_EQ(gzclose_libretro(gz), -1);

    gz = gzopen_libretro("full.gz", "wb");
    ASSERT_NE(gz, nullptr);
    // Deflate shrinks zeros by about 1000 to 1, so 50000000 of them still make some 50 KB of
    // output. A short gap could stay in the buffers and seem to succeed.
    EXPECT_EQ(gzseek_libretro(gz, 50000000, 0), -1);
    EXPECT_EQ(gzclose_libretro(gz), -1);
}

} // namespace
