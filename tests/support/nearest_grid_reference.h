// The nearest grid built the plain way, one candidate and one half at a
// time on one thread: the reference of the grid's tests. Cells and lists
// come out as the engine lays them out, so the two compare byte for byte.
#pragma once

#include "engine/grbase/nearest/nearest.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace nearest_grid_reference
{

struct CUBE {
    int lo[3], hi[3];
};

struct GRID {
    int32_t rgb[256][3], norm[256];
    std::vector<NEAREST_CELL> cells;
    std::vector<uint8_t> list;
};

// True when entry e is nowhere farther than k over the cube (nowhere as
// far, when k comes first).
inline bool beats(const GRID &grid, const CUBE &cube, int e, int k)
{
    int64_t most = grid.norm[e] - grid.norm[k];
    for (int ch = 0; ch < 3; ch++) {
        int d = grid.rgb[e][ch] - grid.rgb[k][ch];
        most -= 2 * (int64_t)d * (d > 0 ? cube.lo[ch] : cube.hi[ch]);
    }
    return e < k ? most <= 0 : most < 0;
}

inline CUBE octant_cube(const int *lo, int half, int o)
{
    CUBE sub;
    for (int ch = 0; ch < 3; ch++) {
        sub.lo[ch] = lo[ch] + ((o >> (2 - ch)) & 1) * half;
        sub.hi[ch] = sub.lo[ch] + half - 1;
    }
    return sub;
}

// Per half, the candidates that neither of the two whose farthest corners
// are nearest (the lower index first on ties) beats.
inline std::vector<uint8_t> keep(const GRID &grid, const CUBE &sub, const std::vector<uint8_t> &in)
{
    uint64_t first = UINT64_MAX, second = UINT64_MAX;
    for (int x : in) {
        int64_t far = 0;
        for (int ch = 0; ch < 3; ch++) {
            int a = grid.rgb[x][ch] - sub.lo[ch], b = sub.hi[ch] - grid.rgb[x][ch];
            far += (int64_t)(a > b ? a : b) * (a > b ? a : b);
        }
        uint64_t key = (uint64_t)far << 8 | (uint64_t)x;
        if (key < first)
            second = first, first = key;
        else if (key < second)
            second = key;
    }
    int e = (int)(first & 0xFF), e2 = in.size() > 1 ? (int)(second & 0xFF) : e;
    std::vector<uint8_t> out;
    for (int x : in)
        if (x == e || (!beats(grid, sub, e, x) && (x == e2 || !beats(grid, sub, e2, x))))
            out.push_back((uint8_t)x);
    return out;
}

inline NEAREST_CELL cell_of(const GRID &grid, std::vector<uint8_t> &list, const std::vector<uint8_t> &cand)
{
    NEAREST_CELL cell{};
    if (cand.size() <= 2) {
        int a = cand.front(), b = cand.back();
        for (int ch = 0; ch < 3; ch++)
            cell.step[ch] = (int16_t)(grid.rgb[b][ch] - grid.rgb[a][ch]);
        cell.a = (uint8_t)a, cell.b = (uint8_t)b;
        return cell;
    }
    uint32_t at = (uint32_t)list.size();
    cell.step[0] = NEAREST_MANY;
    cell.step[1] = (int16_t)(at & 0xFFFF);
    cell.step[2] = (int16_t)(at >> 16);
    cell.a = (uint8_t)(cand.size() - 1);
    list.insert(list.end(), cand.begin(), cand.end());
    return cell;
}

inline void file(GRID &grid, const CUBE &cube, int side, const std::vector<uint8_t> &cand)
{
    constexpr int CELL = 1 << NEAREST_GRID_CELL_BITS, AXIS = 256 / CELL;
    if (cand.size() == 1 || side == CELL) {
        NEAREST_CELL cell = cell_of(grid, grid.list, cand);
        for (int x = cube.lo[0] / CELL; x <= cube.hi[0] / CELL; x++)
            for (int y = cube.lo[1] / CELL; y <= cube.hi[1] / CELL; y++)
                for (int z = cube.lo[2] / CELL; z <= cube.hi[2] / CELL; z++)
                    grid.cells[(x * AXIS + y) * AXIS + z] = cell;
        return;
    }
    for (int o = 0; o < 8; o++) {
        CUBE sub = octant_cube(cube.lo, side / 2, o);
        file(grid, sub, side / 2, keep(grid, sub, cand));
    }
}

inline void make(GRID &grid, const uint8_t *rgb)
{
    constexpr int CELLS = 1 << (3 * (8 - NEAREST_GRID_CELL_BITS));
    std::vector<uint8_t> cand;
    for (int i = 0; i < 256; i++) {
        const uint8_t *c = rgb + i * 3;
        for (int ch = 0; ch < 3; ch++)
            grid.rgb[i][ch] = c[ch];
        grid.norm[i] = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
        bool seen = false;
        for (int k : cand)
            seen = seen || !memcmp(rgb + k * 3, c, 3);
        if (!seen) cand.push_back((uint8_t)i);
    }
    grid.cells.assign(CELLS, NEAREST_CELL{});
    grid.list.clear();
    file(grid, CUBE{{0, 0, 0}, {255, 255, 255}}, 256, cand);
}

// The eight halves of the cell at of several, their lists added to list.
inline void split(const GRID &grid, int at, NEAREST_CELL *eight, std::vector<uint8_t> &list)
{
    constexpr int CELL = 1 << NEAREST_GRID_CELL_BITS, AXIS = 256 / CELL;
    const NEAREST_CELL &cell = grid.cells[at];
    uint32_t place = (uint16_t)cell.step[1] | (uint32_t)(uint16_t)cell.step[2] << 16;
    std::vector<uint8_t> cand(grid.list.begin() + place, grid.list.begin() + place + cell.a + 1);
    int lo[3] = {at / (AXIS * AXIS) * CELL, at / AXIS % AXIS * CELL, at % AXIS * CELL};
    for (int o = 0; o < 8; o++)
        eight[o] = cell_of(grid, list, keep(grid, octant_cube(lo, CELL / 2, o), cand));
}

} // namespace nearest_grid_reference
