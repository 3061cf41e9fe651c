// The demos' asset files, made byte for byte from integer formulas
// (no floating point, no compressor), so every build makes the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct demo_asset {
    std::string name;           // file name inside demos/assets/
    std::vector<uint8_t> bytes; // the whole file
};

// The 8-bit palette of the graphic library, 8-bit components per entry.
struct demo_rgb {
    uint8_t r, g, b;
};
demo_rgb demo_palette(int index);

// Palette indexes and sizes of the library's graphs, for the demo's tests.
enum : int {
    DEMO_HULL = 1,
    DEMO_HULL_EDGE = 2,
    DEMO_COCKPIT = 3,
    DEMO_FLAME = 4,
    DEMO_FLAME_CORE = 5,
    DEMO_BALL_FIRST = 16, // 16 shades, highlight first
    DEMO_STAR = 32,
    DEMO_STAR_CORE = 33,
    DEMO_BLOCK = 40,
    DEMO_BLOCK_EDGE = 41,
    DEMO_GHOST = 42,
};

// Library codes: 1 ship (32 x 32, nose to the right), 2 ball (24 x 24),
// 3 star (16 x 16; its two middle rows are 16 pixels wide), 4 block
// (40 x 40, no transparent pixel, a 3-pixel edge), 5 ghost (48 x 24).
// gem.png: 48 x 48 RGBA diamond; its middle is DEMO_GEM_CORE.
extern const demo_rgb DEMO_GEM_CORE;

// spin.flc, the animation demo's FLC file.
enum : int { FLIC_DEMO_WIDTH = 64, FLIC_DEMO_HEIGHT = 48, FLIC_DEMO_FRAMES = 24 };

// sprites.fpg, gem.png, blip.wav, song.wav, spin.flc.
std::vector<demo_asset> demo_assets(void);
