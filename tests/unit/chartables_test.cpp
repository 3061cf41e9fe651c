/*
 * Checks the global character tables: classification bits, upper and lower case, and the two code
 * page maps. The fixture runs init_c_type before each test, and the tests then index the tables
 * directly by character code, from 0 to 255. Some compare chosen codes with fixed values, others
 * walk a whole half of a table and count, so that an extra or a lost entry shows up as well.
 */
#include "runtime/chartables.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

struct ChartablesTest : ::testing::Test {
    void SetUp() override { init_c_type(); }
};

TEST_F(ChartablesTest, ClassificationBits)
{
    // Plain letters have 0x0D. The digits and F also have 0x20, which G and z lack, so F is 0x0D +
    // 0x20 = 0x2D. The codes at the end check that symbols and some codes among the letters stay
    // 0.
    struct {
        int code;
        int bits;
    } cases[] = {
        {'_', 0x0C},  {'7', 0x26},  {'0', 0x26},  {'F', 0x2D},  {'f', 0x2D},  {'G', 0x0D},  {'z', 0x0D},
        {0xE9, 0x0D}, {0xAA, 0x0D}, {0xFF, 0x0D}, {' ', 0x10},  {'\t', 0x10}, {'\n', 0x10}, {'\r', 0x10},
        {'\v', 0x00}, {'-', 0x00},  {0xD7, 0x00}, {0xF7, 0x00}, {0xDF, 0x00}, {0xFE, 0x00}, {0x00, 0x00},
    };
    for (auto &c : cases)
        EXPECT_EQ(c_type[c.code], c.bits) << std::hex << c.code;
}

TEST_F(ChartablesTest, ExactlyTheListedLettersBeyondAscii)
{
    int letters = 0;
    for (int i = 0x80; i < 256; i++) {
        if (c_type[i] & QNL_CT_LETTER) {
            letters++;
            EXPECT_EQ(c_type[i], QNL_CT_LETTER | QNL_CT_IDCHAR | QNL_CT_IDSTART) << std::hex << i;
        } else {
            EXPECT_EQ(c_type[i], 0) << std::hex << i;
        }
    }
    // The loop accepts any code whose bits are consistent, so only this total notices a letter
    // added or dropped.
    EXPECT_EQ(letters, 59);
}

TEST_F(ChartablesTest, CaseMapsDropAccents)
{
    struct {
        int code, upper, lower;
    } cases[] = {
        {'a', 'A', 'a'},  {'Z', 'Z', 'z'},    {0xE9, 'E', 'e'},   {0xC9, 'E', 'e'},   {0xE5, 'A', 'a'},
        {0xC1, 'A', 'a'}, {0xD3, 'O', 'o'},   {0xF1, 'N', 'n'},   {0xD1, 'N', 'n'},   {0xE7, 'C', 'c'},
        {0xFD, 'Y', 'y'}, {0xE6, 0xC6, 0xE6}, {0xC6, 0xC6, 0xC6}, {0xC0, 0xC0, 0xC0}, {0xFF, 0xFF, 0xFF},
        {'1', '1', '1'},  {'_', '_', '_'},
    };
    for (auto &c : cases) {
        EXPECT_EQ(c_upper[c.code], c.upper) << std::hex << c.code;
        EXPECT_EQ(c_lower[c.code], c.lower) << std::hex << c.code;
    }
    // A code counts once even if both maps change it. E6 counts because its upper case is C6, but
    // C6 does not, as it is its own lower case.
    int changed = 0;
    for (int i = 0x80; i < 256; i++)
        changed += c_upper[i] != i || c_lower[i] != i;
    EXPECT_EQ(changed, 34); // the accented codes and E6
}

TEST_F(ChartablesTest, CodePagesKeepAsciiAndMapTheUpperHalf)
{
    for (int i = 0; i < 0x80; i++) {
        EXPECT_EQ(dos_to_win[i], i);
        EXPECT_EQ(win_to_dos[i], i);
    }
    // These codes must survive the trip in both directions.
    struct {
        int dos, win;
    } pairs[] = {{0x80, 0xC7}, {0x81, 0xFC}, {0x82, 0xE9}, {0xA4, 0xF1},
                 {0xA5, 0xD1}, {0xE1, 0xDF}, {0x9C, 0xA3}};
    for (auto &p : pairs) {
        EXPECT_EQ(dos_to_win[p.dos], p.win) << std::hex << p.dos;
        EXPECT_EQ(win_to_dos[p.win], p.dos) << std::hex << p.win;
    }
    // Box drawing has no Windows counterpart and is not given back.
    EXPECT_EQ(dos_to_win[0xB0], 0xA6);
    EXPECT_EQ(dos_to_win[0xC4], 0x2D);
    EXPECT_EQ(dos_to_win[0xC5], 0x2B);
    // The maps are not inverses here: B0 goes to A6, but A6 comes back as FE.
    EXPECT_EQ(win_to_dos[0xA6], 0xFE);
    EXPECT_EQ(dos_to_win[0xFF], 0xA0);
    EXPECT_EQ(win_to_dos[0xFF], 0x98);
}

TEST_F(ChartablesTest, ConvertUsesTheLowByte)
{
    EXPECT_EQ(convert(0xE9), 0x82);
    EXPECT_EQ(convert(0x1E9), 0x82);
    EXPECT_EQ(convert(-0x17), 0x82); // low byte 0xE9
    EXPECT_EQ(convert('A'), 'A');
}

} // namespace
