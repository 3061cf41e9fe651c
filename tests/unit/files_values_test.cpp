/*
 * Writes typed integers and arrays through the runtime's file calls, then checks both the exact
 * bytes on disk and what the matching reads give back. Each test runs twice: for mode "wb0" the
 * file is compared as it stands, and for "wb" it is unpacked with qnl_gunzip first. Reading uses
 * plain "rb" in both cases, so the reader has to recognise either form unaided. A handle is closed
 * before its file is inspected or opened again.
 */
#include "runtime/files.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/content_dir.h"
#include "tests/support/runtime_fixture.h"

namespace
{

// Registered from a static initialiser, so it is in place before the tests run; googletest owns
// the object and deletes it.
const auto *const env = ::testing::AddGlobalTestEnvironment(new qnl_runtime_environment);

struct ValuesTest : ::testing::TestWithParam<const char *> {
    qnl_content_dir dir;
    void SetUp() override { dir.mount(); }
    std::string raw()
    {
        std::string data = dir.read("v.bin");
        // The '0' in the mode is the only mark of the uncompressed case, so a new mode string
        // without it is expected to produce a gzip file.
        return strchr(GetParam(), '0') ? data : qnl_gunzip(data);
    }
};

TEST_P(ValuesTest, SingleValuesAreLittleEndian)
{
    int8_t s8 = -2;
    uint8_t u8 = 0xAB;
    int16_t s16 = -2;
    uint16_t u16 = 0x1234;
    // Negative, with four distinct bytes: in two's complement it is 0xEDCBA988, stored as 88 A9 CB
    // ED.
    int32_t s32 = -0x12345678;
    uint32_t u32 = 0xDEADBEEF;
    FILE_HANDLE *f = file_open("v.bin", GetParam());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(file_writeSint8(f, &s8), 1);
    EXPECT_EQ(file_writeUint8(f, &u8), 1);
    EXPECT_EQ(file_writeSint16(f, &s16), 2);
    EXPECT_EQ(file_writeUint16(f, &u16), 2);
    EXPECT_EQ(file_writeSint32(f, &s32), 4);
    EXPECT_EQ(file_writeUint32(f, &u32), 4);
    file_close(f);
    EXPECT_EQ(raw(), std::string("\xFE\xAB\xFE\xFF\x34\x12\x88\xA9\xCB\xED\xEF\xBE\xAD\xDE", 14));

    f = file_open("v.bin", "rb");
    ASSERT_NE(f, nullptr);
    int8_t rs8 = 0;
    uint8_t ru8 = 0;
    int16_t rs16 = 0;
    uint16_t ru16 = 0;
    int32_t rs32 = 0;
    uint32_t ru32 = 0;
    EXPECT_EQ(file_readSint8(f, &rs8), 1);
    EXPECT_EQ(file_readUint8(f, &ru8), 1);
    EXPECT_EQ(file_readSint16(f, &rs16), 2);
    EXPECT_EQ(file_readUint16(f, &ru16), 2);
    EXPECT_EQ(file_readSint32(f, &rs32), 4);
    EXPECT_EQ(file_readUint32(f, &ru32), 4);
    EXPECT_EQ(rs8, s8);
    EXPECT_EQ(ru8, u8);
    EXPECT_EQ(rs16, s16);
    EXPECT_EQ(ru16, u16);
    EXPECT_EQ(rs32, s32);
    EXPECT_EQ(ru32, u32);
    EXPECT_EQ(file_readUint32(f, &ru32), 0);
    file_close(f);
}

TEST_P(ValuesTest, ArraysCountElements)
{
    const uint8_t b[3] = {1, 2, 3};
    const int16_t s[3] = {1, -1, 0x0102};
    const uint32_t w[2] = {0x01020304, 0xFFFFFFFF};
    FILE_HANDLE *f = file_open("v.bin", GetParam());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(file_writeUint8A(f, b, 3), 3);
    EXPECT_EQ(file_writeSint16A(f, s, 3), 3);
    EXPECT_EQ(file_writeUint32A(f, w, 2), 2);
    EXPECT_EQ(file_writeUint32A(f, w, 0), 0);
    EXPECT_EQ(file_writeUint32A(f, w, -1), 0);
    file_close(f);
    // The explicit length of 17 (3 + 6 + 8 bytes) is needed because the data contains a zero byte,
    // at which a plain literal would end.
    EXPECT_EQ(raw(), std::string("\x01\x02\x03\x01\x00\xFF\xFF\x02\x01\x04\x03\x02\x01\xFF\xFF\xFF\xFF", 17));

    f = file_open("v.bin", "rb");
    ASSERT_NE(f, nullptr);
    uint8_t rb[3] = {};
    int16_t rs[3] = {};
    uint32_t rw[4] = {};
    EXPECT_EQ(file_readUint8A(f, rb, 3), 3);
    EXPECT_EQ(file_readSint16A(f, rs, 3), 3);
    EXPECT_EQ(file_readUint32A(f, rw, 4), 2); // only two are left
    EXPECT_EQ(rb[2], 3);
    EXPECT_EQ(rs[1], -1);
    EXPECT_EQ(rs[2], 0x0102);
    EXPECT_EQ(rw[0], 0x01020304u);
    EXPECT_EQ(rw[1], 0xFFFFFFFFu);
    file_close(f);
}

TEST_P(ValuesTest, ShortReadsCountWholeElements)
{
    FILE_HANDLE *f = file_open("v.bin", GetParam());
    ASSERT_NE(f, nullptr);
    file_write(f, "\x01\x02\x03\x04\x05", 5);
    file_close(f);
    f = file_open("v.bin", "rb");
    ASSERT_NE(f, nullptr);
    uint16_t h[4] = {};
    EXPECT_EQ(file_readUint16A(f, h, 4), 2); // 5 bytes: two whole values
    EXPECT_EQ(h[1], 0x0403);
    file_rewind(f);
    // Leaves the bytes 3, 4 and 5, one too few for a 32-bit value.
    file_seek(f, 2, SEEK_SET);
    uint32_t w = 0;
    EXPECT_EQ(file_readUint32(f, &w), 3); // bytes, as file_read gives them
    file_close(f);
}

INSTANTIATE_TEST_SUITE_P(Modes, ValuesTest, ::testing::Values("wb0", "wb"), [](const auto &info) {
    return std::string(strchr(info.param, '0') ? "plain" : "gzip");
});

} // namespace
