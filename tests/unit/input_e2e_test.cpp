// The input modules in the core, run by the headless frontend qrun with an
// input script: an assembled game moves a sprite with the arrow keys and
// with the pad, shows a mouse pointer, and says every frame where the sprite
// is, the current scan code, the modifier state and the mouse position; the
// pictures show both where the game says they are.
#include <gtest/gtest.h>

#include <png.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/content_dir.h"
#include "tools/qasm/dcb_builder.h"

namespace
{

const std::string qrun_exe = std::string(QNL_BINARY_DIR) + "/tools/qrun/qrun";
const std::string core = std::string(QNL_BINARY_DIR) + "/core/quenlo_libretro.so";

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// x and y move 1 a frame with the arrow keys and 2 with the d-pad of
// joystick 0; both add up.
const char *const game = R"(
.include "prelude.qasm"
.include "prelude_render.qasm"
.include "prelude_input.qasm"
.import "mod_map"
.import "mod_say"
.sysfunc SAY 0 "S"
.sysfunc MAP_NEW 1 "III"
.sysfunc MAP_CLEAR 1 "III"

; SPRITE(graph): a red square that the arrow keys and the d-pad move.
.proc SPRITE
    .param INT g
    LOCAL graph
    GET_PRIVATE g
    LETNP
    LOCAL x
    PUSH 160
    LETNP
    LOCAL y
    PUSH 100
    LETNP
    PUSH 0
    SYSPROC JOY_SELECT
loop:
    PUSH _RIGHT
    SYSCALL KEY
    JFALSE no_right
    LOCAL x
    GET_LOCAL x
    PUSH 1
    ADD
    LETNP
no_right:
    PUSH _LEFT
    SYSCALL KEY
    JFALSE no_left
    LOCAL x
    GET_LOCAL x
    PUSH 1
    SUB
    LETNP
no_left:
    PUSH _DOWN
    SYSCALL KEY
    JFALSE no_down
    LOCAL y
    GET_LOCAL y
    PUSH 1
    ADD
    LETNP
no_down:
    PUSH _UP
    SYSCALL KEY
    JFALSE no_up
    LOCAL y
    GET_LOCAL y
    PUSH 1
    SUB
    LETNP
no_up:
    PUSH 0
    SYSCALL JOY_GETHAT "I"
    PUSH 2
    BAND
    JFALSE no_pad_right
    LOCAL x
    GET_LOCAL x
    PUSH 2
    ADD
    LETNP
no_pad_right:
    PUSH 0
    SYSCALL JOY_GETHAT "I"
    PUSH 8
    BAND
    JFALSE no_pad_left
    LOCAL x
    GET_LOCAL x
    PUSH 2
    SUB
    LETNP
no_pad_left:
    PUSH 0
    SYSCALL JOY_GETHAT "I"
    PUSH 4
    BAND
    JFALSE no_pad_down
    LOCAL y
    GET_LOCAL y
    PUSH 2
    ADD
    LETNP
no_pad_down:
    PUSH 0
    SYSCALL JOY_GETHAT "I"
    PUSH 1
    BAND
    JFALSE no_pad_up
    LOCAL y
    GET_LOCAL y
    PUSH 2
    SUB
    LETNP
no_pad_up:
    STRING PUSH "p "
    GET_LOCAL x
    INT2STR 0
    STRING ADD
    STRING PUSH " "
    STRING ADD
    GET_LOCAL y
    INT2STR 0
    STRING ADD
    STRING PUSH " k "
    STRING ADD
    GET_GLOBAL scan_code
    INT2STR 0
    STRING ADD
    STRING PUSH " s "
    STRING ADD
    GET_GLOBAL shift_status
    INT2STR 0
    STRING ADD
    STRING PUSH " m "
    STRING ADD
    GET_GLOBAL mouse.x
    INT2STR 0
    STRING ADD
    STRING PUSH " "
    STRING ADD
    GET_GLOBAL mouse.y
    INT2STR 0
    STRING ADD
    SYSPROC SAY
    PUSH 100
    FRAME
    JUMP loop
.end

.proc MAIN
    .private INT square
    PUSH 320
    PUSH 200
    SYSPROC SET_MODE "II"
    PUSH 60
    PUSH 0
    SYSPROC SET_FPS
    PRIVATE square          ; 8 x 8 red
    PUSH 8
    PUSH 8
    PUSH 16
    SYSCALL MAP_NEW
    LETNP
    PUSH 0
    GET_PRIVATE square
    PUSH 0xF800
    SYSPROC MAP_CLEAR
    GLOBAL mouse.graph      ; the pointer: 4 x 4 green
    PUSH 4
    PUSH 4
    PUSH 16
    SYSCALL MAP_NEW
    LETNP
    PUSH 0
    GET_GLOBAL mouse.graph
    PUSH 0x07E0
    SYSPROC MAP_CLEAR
    STRING PUSH "joysticks "
    SYSCALL JOY_NUMBER
    INT2STR 0
    STRING ADD
    STRING PUSH " "
    STRING ADD
    PUSH 0
    SYSCALL JOY_NAME
    STRING ADD
    SYSPROC SAY
    GET_PRIVATE square
    PROCESS SPRITE
    END
.end
)";

const char *const input_script = R"(# frame: what is held from then on
3 key:right
6 key:left key:down
8 pad0:right
10 pad0:up+left
12 key:right pad0:right
13
14 mouse:40,-30
16
17 key:lshift
19
)";

struct said {
    int x, y, scan, shift, mx, my;
    bool operator==(const said &) const = default;
};

std::ostream &operator<<(std::ostream &o, const said &s)
{
    return o << "p " << s.x << " " << s.y << " k " << s.scan << " s " << s.shift << " m " << s.mx << " "
             << s.my;
}

struct picture {
    unsigned w = 0, h = 0;
    std::vector<uint8_t> rgb;
};

bool read_png(const std::string &path, picture *p)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    p->rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p->rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    p->w = image.width;
    p->h = image.height;
    return true;
}

struct area {
    int x, y, x2, y2;
    bool operator==(const area &) const = default;
};

std::ostream &operator<<(std::ostream &o, const area &a)
{
    return o << "(" << a.x << "," << a.y << ")-(" << a.x2 << "," << a.y2 << ")";
}

// The rectangle spanned by the pixels whose strong channel is `channel`
// (0 red, 1 green) and whose others are dark.
area colour_area(const picture &p, int channel)
{
    area a = {1 << 30, 1 << 30, -1, -1};
    for (unsigned y = 0; y < p.h; y++)
        for (unsigned x = 0; x < p.w; x++) {
            const uint8_t *px = &p.rgb[(y * p.w + x) * 3];
            bool strong = px[channel] > 200, others_dark = true;
            for (int c = 0; c < 3; c++)
                if (c != channel && px[c] > 50) others_dark = false;
            if (!strong || !others_dark) continue;
            a.x = std::min(a.x, (int)x), a.y = std::min(a.y, (int)y);
            a.x2 = std::max(a.x2, (int)x), a.y2 = std::max(a.y2, (int)y);
        }
    return a;
}

// Centred on (x, y), cut at the screen's edges.
area square_at(int x, int y, int size)
{
    area a = {x - size / 2, y - size / 2, x + size / 2 - 1, y + size / 2 - 1};
    a.x = std::max(a.x, 0), a.y = std::max(a.y, 0);
    return a;
}

struct InputEndToEnd : ::testing::Test {
    qnl_content_dir dir;

    void SetUp() override
    {
        if (!std::filesystem::exists(qrun_exe) || !std::filesystem::exists(core))
            GTEST_SKIP() << "qrun or the core is not built";
        ASSERT_FALSE(dir.path.empty());
    }
};

TEST_F(InputEndToEnd, KeysAndPadMoveTheSprite)
{
    dcbb_program p;
    std::string err;
    ASSERT_TRUE(dcbb_assemble(p, game, "input_game.qasm", &err)) << err;
    ASSERT_TRUE(dcbb_write(p, dir.file("game.dcb"), &err)) << err;
    ASSERT_TRUE(dir.write("input.txt", input_script));

    const int frames = 20;
    const int shots[] = {2, 5, 7, 11, 12, 15, 18};
    std::string shot_list;
    for (int f : shots)
        shot_list += (shot_list.empty() ? "" : ",") + std::to_string(f);
    std::string out = dir.file("out.txt");
    std::string cmd = QNL_TEST_EMULATOR "'" + qrun_exe + "' -q -n " + std::to_string(frames) + " --time-step 16667 --input '" +
                      dir.file("input.txt") + "' --png '" + dir.file("f%d.png") + "' --png-frames " +
                      shot_list + " '" + core + "' '" + dir.file("game.dcb") + "' > '" + out + "' 2>&1";
    int status = std::system(cmd.c_str());
    std::string text = read_file(out);
    ASSERT_EQ(text.find("Could not load library."), std::string::npos) << text;
    ASSERT_EQ(text.find("Unknown system function"), std::string::npos) << text;
    ASSERT_TRUE(WIFEXITED(status)) << text;
    ASSERT_EQ(WEXITSTATUS(status), 0) << text;

    EXPECT_NE(text.find("joysticks 32 PAD00\n"), std::string::npos) << text;
    std::vector<said> got;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        said s;
        if (sscanf(line.c_str(), "p %d %d k %d s %d m %d %d", &s.x, &s.y, &s.scan, &s.shift, &s.mx, &s.my) ==
            6)
            got.push_back(s);
    }

    // One line a frame: the first while the content loads (frame 0), then
    // one for each frame run, with that frame's input.
    const said want[frames + 1] = {
        {160, 100, 0, 0, 0, 0},       // 0
        {160, 100, 0, 0, 0, 0},       // 1
        {160, 100, 0, 0, 0, 0},       // 2
        {161, 100, 77, 0, 0, 0},      // 3: right pressed
        {162, 100, 77, 0, 0, 0},      // 4: held
        {163, 100, 77, 0, 0, 0},      // 5
        {162, 101, 80, 0, 0, 0},      // 6: down and left pressed together
        {161, 102, 75, 0, 0, 0},      // 7: left, kept from the frame before
        {163, 102, 0, 0, 0, 0},       // 8: d-pad right
        {165, 102, 0, 0, 0, 0},       // 9
        {163, 100, 0, 0, 0, 0},       // 10: d-pad up and left
        {161, 98, 0, 0, 0, 0},        // 11
        {164, 98, 77, 0, 0, 0},       // 12: the key and the d-pad
        {164, 98, 0, 0, 0, 0},        // 13
        {164, 98, 0, 0, 200, 70},     // 14: the mouse moves from the centre
        {164, 98, 0, 0, 240, 40},     // 15
        {164, 98, 0, 0, 240, 40},     // 16
        {164, 98, 42, 0, 240, 40},    // 17: left shift pressed
        {164, 98, 42, 1026, 240, 40}, // 18: and held
        {164, 98, 0, 0, 240, 40},     // 19
        {164, 98, 0, 0, 240, 40},     // 20
    };
    ASSERT_EQ(got.size(), (size_t)frames + 1) << text;
    for (int k = 0; k <= frames; k++)
        EXPECT_EQ(got[k], want[k]) << "frame " << k;

    // Each frame's picture shows the sprite and the pointer where the game
    // said they were in that frame.
    for (int f : shots) {
        SCOPED_TRACE("frame " + std::to_string(f));
        picture pic;
        ASSERT_TRUE(read_png(dir.file("f" + std::to_string(f) + ".png"), &pic));
        ASSERT_EQ(pic.w, 320u);
        ASSERT_EQ(pic.h, 200u);
        EXPECT_EQ(colour_area(pic, 0), square_at(want[f].x, want[f].y, 8));
        EXPECT_EQ(colour_area(pic, 1), square_at(want[f].mx, want[f].my, 4));
    }
}

} // namespace
