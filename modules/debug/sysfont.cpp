// The console's 6 x 8 font: 104 glyphs, "X" a set pixel; column 5 and row 7
// stay clear but for the line glyphs, the slashes and the descenders.
#include "modules/debug/console_internal.h"

namespace qnl_dbg
{

// clang-format off
const char *const sysfont[SYSFONT_GLYPHS][GLYPH_H] = {
    {"      ", "      ", "      ", "      ", "      ", "      ", "      ", "      "}, // 0 space
    {" XXX  ", "X   X ", "X   X ", "XXXXX ", "X   X ", "X   X ", "X   X ", "      "}, // 1 "A"
    {"XXXX  ", "X   X ", "X   X ", "XXXX  ", "X   X ", "X   X ", "XXXX  ", "      "}, // 2 "B"
    {" XXX  ", "X   X ", "X     ", "X     ", "X     ", "X   X ", " XXX  ", "      "}, // 3 "C"
    {"XXXX  ", "X   X ", "X   X ", "X   X ", "X   X ", "X   X ", "XXXX  ", "      "}, // 4 "D"
    {"XXXXX ", "X     ", "X     ", "XXXX  ", "X     ", "X     ", "XXXXX ", "      "}, // 5 "E"
    {"XXXXX ", "X     ", "X     ", "XXXX  ", "X     ", "X     ", "X     ", "      "}, // 6 "F"
    {" XXX  ", "X   X ", "X     ", "X XXX ", "X   X ", "X   X ", " XXXX ", "      "}, // 7 "G"
    {"X   X ", "X   X ", "X   X ", "XXXXX ", "X   X ", "X   X ", "X   X ", "      "}, // 8 "H"
    {" XXX  ", "  X   ", "  X   ", "  X   ", "  X   ", "  X   ", " XXX  ", "      "}, // 9 "I"
    {"  XXX ", "   X  ", "   X  ", "   X  ", "   X  ", "X  X  ", " XX   ", "      "}, // 10 "J"
    {"X   X ", "X  X  ", "X X   ", "XX    ", "X X   ", "X  X  ", "X   X ", "      "}, // 11 "K"
    {"X     ", "X     ", "X     ", "X     ", "X     ", "X     ", "XXXXX ", "      "}, // 12 "L"
    {"X   X ", "XX XX ", "X X X ", "X X X ", "X   X ", "X   X ", "X   X ", "      "}, // 13 "M"
    {"X   X ", "X   X ", "XX  X ", "X X X ", "X  XX ", "X   X ", "X   X ", "      "}, // 14 "N"
    {" XXX  ", "X   X ", "X   X ", "X   X ", "X   X ", "X   X ", " XXX  ", "      "}, // 15 "O"
    {"XXXX  ", "X   X ", "X   X ", "XXXX  ", "X     ", "X     ", "X     ", "      "}, // 16 "P"
    {" XXX  ", "X   X ", "X   X ", "X   X ", "X X X ", "X  X  ", " XX X ", "      "}, // 17 "Q"
    {"XXXX  ", "X   X ", "X   X ", "XXXX  ", "X X   ", "X  X  ", "X   X ", "      "}, // 18 "R"
    {" XXXX ", "X     ", "X     ", " XXX  ", "    X ", "    X ", "XXXX  ", "      "}, // 19 "S"
    {"XXXXX ", "  X   ", "  X   ", "  X   ", "  X   ", "  X   ", "  X   ", "      "}, // 20 "T"
    {"X   X ", "X   X ", "X   X ", "X   X ", "X   X ", "X   X ", " XXX  ", "      "}, // 21 "U"
    {"X   X ", "X   X ", "X   X ", "X   X ", "X   X ", " X X  ", "  X   ", "      "}, // 22 "V"
    {"X   X ", "X   X ", "X   X ", "X X X ", "X X X ", "X X X ", " X X  ", "      "}, // 23 "W"
    {"X   X ", "X   X ", " X X  ", "  X   ", " X X  ", "X   X ", "X   X ", "      "}, // 24 "X"
    {"X   X ", "X   X ", " X X  ", "  X   ", "  X   ", "  X   ", "  X   ", "      "}, // 25 "Y"
    {"XXXXX ", "    X ", "   X  ", "  X   ", " X    ", "X     ", "XXXXX ", "      "}, // 26 "Z"
    {" XXX  ", "X   X ", "X  XX ", "X X X ", "XX  X ", "X   X ", " XXX  ", "      "}, // 27 "0"
    {"  X   ", " XX   ", "  X   ", "  X   ", "  X   ", "  X   ", " XXX  ", "      "}, // 28 "1"
    {" XXX  ", "X   X ", "    X ", "   X  ", "  X   ", " X    ", "XXXXX ", "      "}, // 29 "2"
    {"XXXXX ", "   X  ", "  X   ", "   X  ", "    X ", "X   X ", " XXX  ", "      "}, // 30 "3"
    {"   X  ", "  XX  ", " X X  ", "X  X  ", "XXXXX ", "   X  ", "   X  ", "      "}, // 31 "4"
    {"XXXXX ", "X     ", "XXXX  ", "    X ", "    X ", "X   X ", " XXX  ", "      "}, // 32 "5"
    {"  XX  ", " X    ", "X     ", "XXXX  ", "X   X ", "X   X ", " XXX  ", "      "}, // 33 "6"
    {"XXXXX ", "    X ", "   X  ", "  X   ", " X    ", " X    ", " X    ", "      "}, // 34 "7"
    {" XXX  ", "X   X ", "X   X ", " XXX  ", "X   X ", "X   X ", " XXX  ", "      "}, // 35 "8"
    {" XXX  ", "X   X ", "X   X ", " XXXX ", "    X ", "   X  ", " XX   ", "      "}, // 36 "9"
    {"      ", "      ", "      ", "      ", "      ", " XX   ", " XX   ", "      "}, // 37 "."
    {"      ", " XX   ", " XX   ", "      ", " XX   ", " XX   ", "      ", "      "}, // 38 ":"
    {"      ", " XX   ", " XX   ", "      ", " XX   ", " XX   ", "  X   ", " X    "}, // 39 ";"
    {"      ", "      ", "XXXXX ", "      ", "XXXXX ", "      ", "      ", "      "}, // 40 "="
    {"XX    ", "XX  X ", "   X  ", "  X   ", " X    ", "X  XX ", "   XX ", "      "}, // 41 "%"
    {"      ", "      ", " XXX  ", "    X ", " XXXX ", "X   X ", " XXXX ", "      "}, // 42 "a"
    {"X     ", "X     ", "X XX  ", "XX  X ", "X   X ", "X   X ", "XXXX  ", "      "}, // 43 "b"
    {"      ", "      ", " XXX  ", "X     ", "X     ", "X   X ", " XXX  ", "      "}, // 44 "c"
    {"    X ", "    X ", " XX X ", "X  XX ", "X   X ", "X   X ", " XXXX ", "      "}, // 45 "d"
    {"      ", "      ", " XXX  ", "X   X ", "XXXXX ", "X     ", " XXX  ", "      "}, // 46 "e"
    {"  XX  ", " X  X ", " X    ", "XXX   ", " X    ", " X    ", " X    ", "      "}, // 47 "f"
    {"      ", "      ", " XXXX ", "X   X ", "X   X ", " XXXX ", "    X ", " XXX  "}, // 48 "g"
    {"X     ", "X     ", "X XX  ", "XX  X ", "X   X ", "X   X ", "X   X ", "      "}, // 49 "h"
    {"  X   ", "      ", " XX   ", "  X   ", "  X   ", "  X   ", " XXX  ", "      "}, // 50 "i"
    {"   X  ", "      ", "  XX  ", "   X  ", "   X  ", "   X  ", "X  X  ", " XX   "}, // 51 "j"
    {"X     ", "X     ", "X  X  ", "X X   ", "XX    ", "X X   ", "X  X  ", "      "}, // 52 "k"
    {" XX   ", "  X   ", "  X   ", "  X   ", "  X   ", "  X   ", " XXX  ", "      "}, // 53 "l"
    {"      ", "      ", "XX X  ", "X X X ", "X X X ", "X   X ", "X   X ", "      "}, // 54 "m"
    {"      ", "      ", "X XX  ", "XX  X ", "X   X ", "X   X ", "X   X ", "      "}, // 55 "n"
    {"      ", "      ", " XXX  ", "X   X ", "X   X ", "X   X ", " XXX  ", "      "}, // 56 "o"
    {"      ", "      ", "XXXX  ", "X   X ", "X   X ", "XXXX  ", "X     ", "X     "}, // 57 "p"
    {"      ", "      ", " XXXX ", "X   X ", "X   X ", " XXXX ", "    X ", "    X "}, // 58 "q"
    {"      ", "      ", "X XX  ", "XX  X ", "X     ", "X     ", "X     ", "      "}, // 59 "r"
    {"      ", "      ", " XXXX ", "X     ", " XXX  ", "    X ", "XXXX  ", "      "}, // 60 "s"
    {" X    ", " X    ", "XXX   ", " X    ", " X    ", " X  X ", "  XX  ", "      "}, // 61 "t"
    {"      ", "      ", "X   X ", "X   X ", "X   X ", "X  XX ", " XX X ", "      "}, // 62 "u"
    {"      ", "      ", "X   X ", "X   X ", "X   X ", " X X  ", "  X   ", "      "}, // 63 "v"
    {"      ", "      ", "X   X ", "X   X ", "X X X ", "X X X ", " X X  ", "      "}, // 64 "w"
    {"      ", "      ", "X   X ", " X X  ", "  X   ", " X X  ", "X   X ", "      "}, // 65 "x"
    {"      ", "      ", "X   X ", "X   X ", "X   X ", " XXXX ", "    X ", " XXX  "}, // 66 "y"
    {"      ", "      ", "XXXXX ", "   X  ", "  X   ", " X    ", "XXXXX ", "      "}, // 67 "z"
    {" XXX  ", " X    ", " X    ", " X    ", " X    ", " X    ", " XXX  ", "      "}, // 68 "["
    {" XXX  ", "   X  ", "   X  ", "   X  ", "   X  ", "   X  ", " XXX  ", "      "}, // 69 "]"
    {"   X  ", "  X   ", " X    ", " X    ", " X    ", "  X   ", "   X  ", "      "}, // 70 "("
    {" X    ", "  X   ", "   X  ", "   X  ", "   X  ", "  X   ", " X    ", "      "}, // 71 ")"
    {"   XX ", "  X   ", "  X   ", " X    ", "  X   ", "  X   ", "   XX ", "      "}, // 72 "{"
    {"XX    ", "  X   ", "  X   ", "   X  ", "  X   ", "  X   ", "XX    ", "      "}, // 73 "}"
    {"      ", "      ", "      ", "XXXXX ", "      ", "      ", "      ", "      "}, // 74 "-"
    {" X    ", "  X   ", "   X  ", "    X ", "   X  ", "  X   ", " X    ", "      "}, // 75 ">"
    {"   X  ", "  X   ", " X    ", "X     ", " X    ", "  X   ", "   X  ", "      "}, // 76 "<"
    {"      ", "      ", "      ", "      ", "      ", "      ", "XXXXX ", "      "}, // 77 "_"
    {"      ", "      ", "      ", "      ", "      ", " XX   ", "  X   ", " X    "}, // 78 ","
    {"X     ", " X    ", "  X   ", "  X   ", "   X  ", "    X ", "     X", "      "}, // 79 backslash
    {"     X", "    X ", "   X  ", "  X   ", "  X   ", " X    ", "X     ", "      "}, // 80 "/"
    {"      ", "  X   ", "  X   ", "XXXXX ", "  X   ", "  X   ", "      ", "      "}, // 81 "+"
    {"      ", "X X X ", " XXX  ", "XXXXX ", " XXX  ", "X X X ", "      ", "      "}, // 82 "*"
    {"  X   ", "  X   ", "  X   ", "  X   ", "  X   ", "      ", "  X   ", "      "}, // 83 "!"
    {"  X   ", "      ", "  X   ", "  X   ", "  X   ", "  X   ", "  X   ", "      "}, // 84 0xA1
    {" XXX  ", "X   X ", "    X ", "   X  ", "  X   ", "      ", "  X   ", "      "}, // 85 "?"
    {"  X   ", "      ", "  X   ", " X    ", "X     ", "X   X ", " XXX  ", "      "}, // 86 0xBF
    {" X X  ", " X X  ", " X X  ", "      ", "      ", "      ", "      ", "      "}, // 87 double quote
    {"  X   ", "  X   ", "  X   ", "      ", "      ", "      ", "      ", "      "}, // 88 "'"
    {"  X   ", "  X   ", "  X   ", "  X   ", "  XXXX", "  X   ", "  X   ", "  X   "}, // 89 0x01
    {"      ", "      ", "      ", "      ", "XXXXXX", "      ", "      ", "      "}, // 90 0x02
    {"  X   ", "  X   ", "  X   ", "  X   ", "  X   ", "  X   ", "  X   ", "  X   "}, // 91 0x03
    {"   X  ", " XXX  ", "X   X ", "X   X ", "XXXXX ", "X   X ", "X   X ", "      "}, // 92 0xC1
    {"   X  ", "XXXXX ", "X     ", "XXXX  ", "X     ", "X     ", "XXXXX ", "      "}, // 93 0xC9
    {"   X  ", " XXX  ", "  X   ", "  X   ", "  X   ", "  X   ", " XXX  ", "      "}, // 94 0xCD
    {"   X  ", " XXX  ", "X   X ", "X   X ", "X   X ", "X   X ", " XXX  ", "      "}, // 95 0xD3
    {"   X  ", "X   X ", "X   X ", "X   X ", "X   X ", "X   X ", " XXX  ", "      "}, // 96 0xDA
    {" X X  ", "X X   ", "X   X ", "XX  X ", "X X X ", "X  XX ", "X   X ", "      "}, // 97 0xD1
    {"   X  ", "  X   ", " XXX  ", "    X ", " XXXX ", "X   X ", " XXXX ", "      "}, // 98 0xE1
    {"   X  ", "  X   ", " XXX  ", "X   X ", "XXXXX ", "X     ", " XXX  ", "      "}, // 99 0xE9
    {"   X  ", "  X   ", "      ", " XX   ", "  X   ", "  X   ", " XXX  ", "      "}, // 100 0xED
    {"   X  ", "  X   ", " XXX  ", "X   X ", "X   X ", "X   X ", " XXX  ", "      "}, // 101 0xF3
    {"   X  ", "  X   ", "X   X ", "X   X ", "X   X ", "X  XX ", " XX X ", "      "}, // 102 0xFA
    {" X X  ", "X X   ", "      ", "XXXX  ", "X   X ", "X   X ", "X   X ", "      "}, // 103 0xF1
};
// clang-format on

namespace
{

// The characters of the glyphs, in glyph order.
const unsigned char glyph_chars[SYSFONT_GLYPHS] = {
    0x20, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E,
    0x4F, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x30, 0x31, 0x32,
    0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x2E, 0x3A, 0x3B, 0x3D, 0x25, 0x61, 0x62, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72,
    0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x5B, 0x5D, 0x28, 0x29, 0x7B, 0x7D, 0x2D,
    0x3E, 0x3C, 0x5F, 0x2C, 0x5C, 0x2F, 0x2B, 0x2A, 0x21, 0xA1, 0x3F, 0xBF, 0x22, 0x27, 0x01,
    0x02, 0x03, 0xC1, 0xC9, 0xCD, 0xD3, 0xDA, 0xD1, 0xE1, 0xE9, 0xED, 0xF3, 0xFA, 0xF1,
};

// Reverse table from a byte to a glyph number. glyph_chars runs the other way, from glyph to
// character, and is in no numeric order, so finding a character there would take a search of up to
// 104 entries for each cell drawn; here it is one array read. The struct around the array lets
// make_map return it by value, which a bare array does not allow.
struct GLYPH_MAP {
    // One slot for each value of an unsigned char, 0 to 255, so a lookup needs no bounds check. A
    // slot holds a row number of sysfont. uint8_t has room for the present 0 to 103 and for up to
    // 256 glyphs; beyond that the cast in make_map would wrap and give characters the wrong
    // shapes.
    uint8_t index[256];
};

// Inverts glyph_chars. The position in that list is the glyph number, so it must stay in step with
// the rows of sysfont: entry 1 is 0x41 and row 1 draws "A", giving index[0x41] = 1. An insertion
// in the middle of one list alone shifts the shapes of all later characters. A new glyph takes a
// row, a character at the same position and a larger SYSFONT_GLYPHS; raising the constant alone
// still compiles, but leaves a row of null pointers and a character 0 that maps to it.
GLYPH_MAP make_map(void)
{
    // The braces zero the whole table, which gives every unlisted byte a defined result: glyph 0,
    // the blank. "#", "@" and "|" have no entry, so each is drawn as an empty cell that still
    // takes its 6 pixels, and columns of text stay aligned. Without the zeroing those slots would
    // be indeterminate, and a number above 103 would index past the end of sysfont. It also ties
    // the space to row 0: any other glyph put there would appear for each unlisted character.
    GLYPH_MAP m{};
    // Going down from the last glyph lets the lowest number win if a character is listed twice, as
    // a search from the front would: for one at 5 and 90, the slot gets 90 first and then 5. The
    // present list has no duplicates, so the direction changes nothing in the result now. The
    // counter is signed because i >= 0 must turn false after glyph 0; an unsigned one would wrap
    // and never end the loop.
    for (int i = SYSFONT_GLYPHS - 1; i >= 0; i--)
        m.index[glyph_chars[i]] = (uint8_t)i;
    return m;
}

} // namespace

// The result is a valid row of sysfont for any byte, with no error value, so systext_putchar
// indexes the font with it directly. A caller can't tell an unlisted character from a space, as
// both give 0. The parameter type matters above 0x7F: where char is signed, 0xC1 is held as -63,
// and the conversion to unsigned char makes it 193 again, which is glyph 92.
int sysfont_glyph(unsigned char c)
{
    // Built on the first call and then kept; C++ runs the initialiser of a local static once, even
    // if several threads arrive together. Being local, it is also ready for a call made while
    // other files' globals are still being initialised, when a map at namespace scope might not be
    // filled yet. It depends only on constant tables, so no reset between programs is needed.
    static const GLYPH_MAP map = make_map();
    // Sample results: 0x20 gives 0, 0x30 gives 27, 0x61 gives 42, and the bytes 0x01 to 0x03 give
    // the line glyphs 89 to 91. Byte 0 is not in the list and gives the blank.
    return map.index[c];
}

} // namespace qnl_dbg
