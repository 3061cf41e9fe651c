#include "engine/render/scalers.h"

#include "engine/grbase/grbase.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

constexpr uint16_t unwritten = 0xDEAD;

// A picture of w x h 16-bit pixels; its rows may be padded.
struct picture {
    int w, h, stride; // stride in pixels
    std::vector<uint16_t> px;
    picture(int w, int h, int pad = 0, uint16_t fill = 0)
        : w(w), h(h), stride(w + pad), px((size_t)(w + pad) * h, fill)
    {
    }
    picture(int w, int h, std::vector<uint16_t> rows) : w(w), h(h), stride(w), px(std::move(rows)) {}
    uint16_t &at(int x, int y) { return px[(size_t)y * stride + x]; }
    uint16_t at(int x, int y) const { return px[(size_t)y * stride + x]; }
    const uint8_t *bytes() const { return (const uint8_t *)px.data(); }
    uint8_t *bytes() { return (uint8_t *)px.data(); }
    uint32_t pitch() const { return (uint32_t)stride * 2; }
};

// The scaler's output into a destination with padded rows; the padding and
// any pixel the scaler leaves keep `unwritten`.
picture run(SCALER s, const picture &src, int pad = 3)
{
    picture dst(2 * src.w, 2 * src.h, pad, unwritten);
    s(src.bytes(), src.pitch(), dst.bytes(), dst.pitch(), src.w, src.h);
    for (int y = 0; y < dst.h; y++)
        for (int x = dst.w; x < dst.stride; x++)
            EXPECT_EQ(dst.at(x, y), unwritten) << "padding written at " << x << "," << y;
    return dst;
}

void expect_pixels(const picture &got, const std::vector<uint16_t> &want)
{
    ASSERT_EQ(want.size(), (size_t)got.w * got.h);
    for (int y = 0; y < got.h; y++)
        for (int x = 0; x < got.w; x++)
            EXPECT_EQ(got.at(x, y), want[(size_t)y * got.w + x]) << "at " << x << "," << y;
}

TEST(Scalers, SimpleScalersOnAPaddedSource)
{
    picture src(2, 2, 1, 0x5555);
    src.at(0, 0) = 0x1111, src.at(1, 0) = 0xFFFF, src.at(0, 1) = 0x0001, src.at(1, 1) = 0x8000;
    expect_pixels(run(scale_normal2x, src), {
                                                0x1111, 0x1111, 0xFFFF, 0xFFFF, //
                                                0x1111, 0x1111, 0xFFFF, 0xFFFF, //
                                                0x0001, 0x0001, 0x8000, 0x8000, //
                                                0x0001, 0x0001, 0x8000, 0x8000, //
                                            });
    expect_pixels(run(scanline2x, src), {
                                            0x1111, 0x1111, 0xFFFF, 0xFFFF, //
                                            0, 0, 0, 0,                     //
                                            0x0001, 0x0001, 0x8000, 0x8000, //
                                            0, 0, 0, 0,                     //
                                        });
}

TEST(Scalers, EmptySizesWriteNothing)
{
    picture src(2, 2, 0, 0x1234);
    for (SCALER s : {scale2x, hq2x, scanline2x, scale_normal2x}) {
        for (auto [w, h] : {std::pair{0, 2}, std::pair{2, 0}, std::pair{-1, 2}}) {
            picture dst(4, 4, 0, unwritten);
            s(src.bytes(), src.pitch(), dst.bytes(), dst.pitch(), w, h);
            for (uint16_t p : dst.px)
                EXPECT_EQ(p, unwritten);
        }
    }
}

TEST(Scalers, Scale2xSmoothsAStaircase)
{
    constexpr uint16_t A = 1, B = 2;
    picture src(3, 3, {A, B, B, A, A, B, A, A, A});
    expect_pixels(run(scale2x, src), {
                                         A, A, B, B, B, B, //
                                         A, A, A, B, B, B, //
                                         A, A, A, B, B, B, //
                                         A, A, A, A, A, B, //
                                         A, A, A, A, A, A, //
                                         A, A, A, A, A, A, //
                                     });
}

TEST(Scalers, Scale2xOfOneColourAndOfThinPictures)
{
    for (auto [w, h] : {std::pair{4, 3}, std::pair{1, 1}, std::pair{1, 5}, std::pair{5, 1}}) {
        picture src(w, h, 2, 0x07E0);
        picture dst = run(scale2x, src);
        for (int y = 0; y < dst.h; y++)
            for (int x = 0; x < dst.w; x++)
                ASSERT_EQ(dst.at(x, y), 0x07E0) << w << "x" << h << " at " << x << "," << y;
    }
    // A one-pixel-wide column: the edge pixels stand in for the missing
    // neighbours, so nothing but copies appears.
    picture column(1, 3, {1, 2, 1});
    expect_pixels(run(scale2x, column), {1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1});
}

// ---- hq2x ----

constexpr uint16_t white = 0xFFFF, black = 0x0000, red = 0xF800, green = 0x07E0;

// The 2 x 2 block of the centre of a 3 x 3 neighbourhood (row by row,
// neighbours 1 to 9), worked out by hand from the published rules.
struct hq_case {
    const char *name;
    uint16_t n[9];
    uint16_t block[4]; // top-left, top-right, bottom-left, bottom-right
};

const hq_case hq_cases[] = {
    {"all alike",
     {white, white, white, white, white, white, white, white, white},
     {white, white, white, white}},
    // 2 and 4 differ from the centre but not from each other: 2:1:1.
    {"corner, neighbours alike",
     {white, black, white, black, white, white, white, white, white},
     {0x7BEF, white, white, white}},
    // 1, 2 and 4 differ; 2 and 4 differ from each other: the centre itself.
    {"corner, neighbours apart",
     {green, black, white, red, white, white, white, white, white},
     {white, white, white, white}},
    {"corner with 1, neighbours alike",
     {green, black, white, black, white, white, white, white, white},
     {0x7BEF, white, white, white}},
    // Everything differs, the neighbours alike: 14:1:1 in every quadrant.
    {"island",
     {black, black, black, black, white, black, black, black, black},
     {0xDEFB, 0xDEFB, 0xDEFB, 0xDEFB}},
    {"top right, alike",
     {white, black, black, white, white, black, white, white, white},
     {white, 0x7BEF, white, white}},
    {"top right, apart",
     {white, black, black, white, white, red, white, white, white},
     {white, white, white, white}},
    // 1, 2 and 6 differ, 2 and 6 alike: 5:2:1 and 2:3:3.
    {"top edge bent down",
     {black, black, white, white, white, black, white, white, white},
     {0xBDF7, 0x39E7, white, white}},
};

picture neighbourhood(const uint16_t n[9])
{
    return picture(3, 3, std::vector<uint16_t>(n, n + 9));
}

TEST(Hq2x, CentreBlocksOfKnownNeighbourhoods)
{
    for (const hq_case &c : hq_cases) {
        SCOPED_TRACE(c.name);
        picture out = run(hq2x, neighbourhood(c.n));
        EXPECT_EQ(out.at(2, 2), c.block[0]);
        EXPECT_EQ(out.at(3, 2), c.block[1]);
        EXPECT_EQ(out.at(2, 3), c.block[2]);
        EXPECT_EQ(out.at(3, 3), c.block[3]);
    }
}

picture turned(const picture &p) // a quarter turn clockwise
{
    picture t(p.h, p.w);
    for (int y = 0; y < p.h; y++)
        for (int x = 0; x < p.w; x++)
            t.at(p.h - 1 - y, x) = p.at(x, y);
    return t;
}

picture mirrored(const picture &p)
{
    picture m(p.w, p.h);
    for (int y = 0; y < p.h; y++)
        for (int x = 0; x < p.w; x++)
            m.at(p.w - 1 - x, y) = p.at(x, y);
    return m;
}

bool same(const picture &a, const picture &b)
{
    for (int y = 0; y < a.h; y++)
        for (int x = 0; x < a.w; x++)
            if (a.at(x, y) != b.at(x, y)) return false;
    return true;
}

// Every pattern of neighbours that differ from the centre, each with the
// differing neighbours alike and with them in two clashing colours (so that
// both sides of every neighbour-to-neighbour test are taken). The published
// table treats all four output pixels alike up to rotation and mirroring,
// so turning or mirroring the picture must turn or mirror the output; and
// every output pixel must be written.
TEST(Hq2x, EveryPatternWritesEveryPixelSymmetrically)
{
    const int positions[8] = {0, 1, 2, 3, 5, 6, 7, 8};
    for (int pattern = 0; pattern < 256; pattern++) {
        for (int clash = 0; clash < 2; clash++) {
            uint16_t n[9];
            for (int i = 0; i < 9; i++)
                n[i] = white;
            for (int k = 0; k < 8; k++)
                if (pattern >> k & 1) n[positions[k]] = clash && (positions[k] & 1) ? red : black;
            SCOPED_TRACE("pattern " + std::to_string(pattern) + (clash ? " clashing" : " alike"));
            picture src = neighbourhood(n);
            picture out = run(hq2x, src);
            for (int y = 0; y < out.h; y++)
                for (int x = 0; x < out.w; x++)
                    ASSERT_NE(out.at(x, y), unwritten) << x << "," << y;
            picture out_turned = run(hq2x, turned(src));
            EXPECT_TRUE(same(out_turned, turned(out)));
            picture out_mirrored = run(hq2x, mirrored(src));
            EXPECT_TRUE(same(out_mirrored, mirrored(out)));
        }
    }
}

TEST(Hq2x, OneColourStaysInsideAndEveryPixelIsWritten)
{
    for (auto [w, h] : {std::pair{5, 4}, std::pair{1, 1}, std::pair{2, 1}, std::pair{1, 3}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        picture src(w, h, 1, white);
        picture out = run(hq2x, src);
        // Every pixel, the last source pixel's lower two included.
        for (int y = 0; y < out.h; y++)
            for (int x = 0; x < out.w; x++)
                ASSERT_NE(out.at(x, y), unwritten) << x << "," << y;
        for (int y = 2; y < out.h - 2; y++)
            for (int x = 2; x < out.w - 2; x++)
                EXPECT_EQ(out.at(x, y), white) << x << "," << y;
        // The black outside blends into the corners.
        EXPECT_NE(out.at(0, 0), white);
    }
}

TEST(Hq2x, NearColoursCountAsAlike)
{
    // A light grey (224, 224, 224) round white (248, 252, 248): 19 apart in
    // Y, 0 in U, 1 in V, so hq2x sees one colour and mixes 2:1:1 (a
    // difference would have given 14:1:1, 0xF7DE).
    picture src(3, 3, std::vector<uint16_t>(9, 0xE71C));
    src.at(1, 1) = white;
    picture out = run(hq2x, src);
    for (int y = 2; y < 4; y++)
        for (int x = 2; x < 4; x++)
            EXPECT_EQ(out.at(x, y), 0xEF7D) << x << "," << y;
}

TEST(Hq2x, FollowsTheScreenFormat)
{
    // A 15-bit screen: colours are compared and mixed in 5-5-5, and the
    // table is made again when the format changes back.
    PIXEL_FORMAT f555 = {nullptr, 15, 2, 3, 3, 3, 0, 10, 5, 0, 0, 0x7C00, 0x03E0, 0x001F, 0};
    const uint16_t w = 0x7FFF;
    const uint16_t n[9] = {w, black, w, black, w, w, w, w, w};
    sys_pixel_format = &f555;
    picture out = run(hq2x, neighbourhood(n));
    EXPECT_EQ(out.at(2, 2), 0x3DEF);
    EXPECT_EQ(out.at(3, 3), w);
    sys_pixel_format = nullptr;
    out = run(hq2x, neighbourhood(hq_cases[1].n));
    EXPECT_EQ(out.at(2, 2), 0x7BEF);
}

} // namespace
