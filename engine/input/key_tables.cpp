// The scan code of each key symbol and the key symbols of each scan code.
#include "engine/input/input_internal.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>

// Builds two lookups from one list of pairs: sdl_equiv gives the scan code of a key symbol, and
// key_table gives a linked chain of symbols for a scan code. key_tables_build fills both, and
// key_scan_held walks a chain against keystate, so it finds nothing until the build has run. The
// chain heads sit inside key_table itself; just the further links are on the heap, which is why
// key_tables_free resets heads but frees links.
int32_t sdl_equiv[KEY_SYMBOLS];
key_equiv key_table[KEY_SCAN_CODES];

namespace
{

struct equiv_pair {
    int32_t sdlk, scan;
};

// Grouped by scan code; a key listed twice keeps its later scan code in
// sdl_equiv but stays in both chains.
constexpr equiv_pair equivs[] = {
    {27, 1},   {49, 2},   {257, 2},  {50, 3},   {258, 3},  {51, 4},   {259, 4},  {52, 5},   {260, 5},
    {53, 6},   {261, 6},  {54, 7},   {262, 7},  {55, 8},   {263, 8},  {56, 9},   {264, 9},  {57, 10},
    {265, 10}, {48, 11},  {256, 11}, {45, 12},  {61, 13},  {8, 14},   {9, 15},   {113, 16}, {119, 17},
    {101, 18}, {114, 19}, {116, 20}, {121, 21}, {117, 22}, {105, 23}, {111, 24}, {112, 25}, {91, 26},
    {93, 27},  {13, 28},  {271, 28}, {306, 29}, {305, 29}, {97, 30},  {115, 31}, {100, 32}, {102, 33},
    {103, 34}, {104, 35}, {106, 36}, {107, 37}, {108, 38}, {59, 39},  {39, 40},  {96, 41},  {304, 42},
    {92, 43},  {122, 44}, {120, 45}, {99, 46},  {118, 47}, {98, 48},  {110, 49}, {109, 50}, {44, 51},
    {46, 52},  {266, 52}, {47, 53},  {267, 53}, {303, 54}, {268, 55}, {317, 55}, {308, 56}, {307, 56},
    {313, 56}, {309, 56}, {310, 56}, {32, 57},  {301, 58}, {282, 59}, {283, 60}, {284, 61}, {285, 62},
    {286, 63}, {287, 64}, {288, 65}, {289, 66}, {290, 67}, {291, 68}, {300, 69}, {302, 70}, {278, 71},
    {273, 72}, {280, 73}, {269, 74}, {276, 75}, {275, 77}, {270, 78}, {279, 79}, {274, 80}, {281, 81},
    {277, 82}, {127, 83}, {292, 87}, {293, 88}, {60, 89},  {43, 90},  {62, 91},  {63, 92},  {307, 93},
    {313, 93}, {94, 93},  {305, 94}, {308, 95}, {19, 95},  {306, 96}, {319, 97}, {311, 98}, {312, 99},
    {314, 99}, {-1, -1},
};
static_assert(sizeof equivs / sizeof equivs[0] == 119, "118 pairs and the end marker");

// Symbol 0 marks an empty head, so 0 cannot be stored as a key. For scan code 2, symbol 49 fills
// the head and 257 goes into an allocated link after it.
void append_to_chain(int32_t scan, int32_t sdlk)
{
    key_equiv *e = &key_table[scan];
    if (e->sdlk == 0) {
        e->sdlk = sdlk;
        return;
    }
    while (e->next)
        e = e->next;
    key_equiv *n = (key_equiv *)malloc(sizeof(key_equiv));
    // Without memory the symbol is missing from the chain, though sdl_equiv already holds its scan
    // code.
    if (!n) return;
    n->sdlk = sdlk;
    n->next = nullptr;
    e->next = n;
}

} // namespace

void key_tables_free(void)
{
    for (key_equiv &head : key_table) {
        key_equiv *e = head.next;
        while (e) {
            // The link has to be read before its entry is freed.
            key_equiv *next = e->next;
            free(e);
            e = next;
        }
        head = key_equiv{0, nullptr};
    }
}

void key_tables_build(void)
{
    // Emptying the chains first lets the build run again without leaking links or listing symbols
    // twice.
    key_tables_free();
    memset(sdl_equiv, 0, sizeof sdl_equiv);
    for (const equiv_pair *p = equivs; p->sdlk != -1; p++) {
        // Symbol 307 appears under 56 and later under 93: sdl_equiv[307] ends as 93, while
        // key_scan_held sees the key under both codes.
        sdl_equiv[p->sdlk] = p->scan;
        append_to_chain(p->scan, p->sdlk);
    }
}

int key_scan_held(int32_t scan_code)
{
    if (!keystate || scan_code < 0 || scan_code >= KEY_SCAN_CODES) return 0;
    // An unused scan code has a head with symbol 0, which the test below rejects.
    for (const key_equiv *e = &key_table[scan_code]; e; e = e->next)
        if (e->sdlk > 0 && e->sdlk < SDLK_LAST && keystate[e->sdlk]) return 1;
    return 0;
}
