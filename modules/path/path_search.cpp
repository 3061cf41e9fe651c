// The path search. Every cost and estimate is a whole number, so the open
// list is one first-in first-out queue per value of f: taking from the
// lowest queue gives the nodes in the order of a list sorted by f that puts
// a new node after the nodes of equal f. A node that a better one replaces
// stays in its queue, marked, and is skipped. Every point keeps its state
// (unseen, open with its node, closed) in a grid around the destination:
// no point farther than WINDOW from it can enter the search, as its
// estimate is above the limit.
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <vector>

#include "engine/grbase/grbase.h"
#include "modules/path/path.h"
#include "runtime/work.h"
#include "runtime/work_bytes.h"

namespace
{

constexpr double WALL = 1073741824.0; // estimate of walls and points off the map
constexpr double LIMIT = 131072.0;    // candidates estimated above this are dropped
constexpr int64_t WINDOW = 362;       // 362 * 362 <= LIMIT < 363 * 363

struct PATH_NODE {
    int32_t x, y;
    double f, g, h;
    int32_t parent; // index, -1 for the start
    int32_t queued; // next node in the same queue, -1 none
    bool open;
};

// The queues by f: first and last node of each, -1 when empty.
struct open_queues {
    std::vector<int32_t> first, last;
    size_t lowest = 0; // no queue below it holds a node
    bool take(std::vector<PATH_NODE> &nodes, int32_t *n)
    {
        while (lowest < first.size() && first[lowest] < 0)
            lowest++;
        if (lowest >= first.size()) return false;
        *n = first[lowest];
        first[lowest] = nodes[*n].queued;
        if (first[lowest] < 0) last[lowest] = -1;
        return true;
    }
    void put(std::vector<PATH_NODE> &nodes, int32_t n)
    {
        size_t f = (size_t)nodes[n].f;
        if (f >= first.size()) {
            first.resize(std::max(f + 1, first.size() * 2), -1);
            last.resize(first.size(), -1);
        }
        nodes[n].queued = -1;
        if (last[f] >= 0)
            nodes[last[f]].queued = n;
        else
            first[f] = n;
        last[f] = n;
        if (f < lowest) lowest = f;
    }
};

constexpr int32_t UNSEEN = -1, CLOSED = -2;

struct search {
    const BITMAP *map;
    int32_t block_if;
    int64_t dx, dy;
    std::vector<PATH_NODE> nodes;
    open_queues open;
    std::vector<int32_t> grid; // per point of the window: UNSEEN, CLOSED or its open node
    int64_t side = 2 * WINDOW + 1;

    double estimate(int64_t x, int64_t y) const
    {
        if (x == dx && y == dy) return 0;
        if (x < 0 || y < 0 || x >= map->width || y >= map->height) return WALL;
        uint8_t v = map->data[(size_t)y * map->pitch + (size_t)x];
        if (v >= block_if) return WALL;
        double ex = (double)(dx - x), ey = (double)(dy - y);
        return ey * ey + ex * ex + v;
    }
    // The point's grid cell; null outside the window.
    int32_t *cell(int64_t x, int64_t y)
    {
        int64_t cx = x - dx + WINDOW, cy = y - dy + WINDOW;
        if (cx < 0 || cy < 0 || cx >= side || cy >= side) return nullptr;
        return &grid[(size_t)(cy * side + cx)];
    }
    void push_open(int32_t n)
    {
        nodes[n].open = true;
        open.put(nodes, n);
        if (int32_t *c = cell(nodes[n].x, nodes[n].y)) *c = n;
    }
    void successor(int32_t from, int64_t x, int64_t y, double cost)
    {
        double h = estimate(x, y);
        if (h > LIMIT) return;
        int32_t *c = cell(x, y);
        if (!c || *c == CLOSED) return;
        double g = nodes[from].g + cost;
        double f = g + h;
        if (*c >= 0) {
            if (!(f < nodes[*c].f)) return;
            nodes[*c].open = false;
        }
        nodes.push_back({(int32_t)x, (int32_t)y, f, g, h, from, -1, false});
        push_open((int32_t)nodes.size() - 1);
    }
};

// Step of a node from its parent: (0, 0) for the start.
void step_of(const search &s, int32_t n, int64_t *sx, int64_t *sy)
{
    const PATH_NODE &p = s.nodes[n];
    *sx = *sy = 0;
    if (p.parent < 0) return;
    *sx = (int64_t)p.x - s.nodes[p.parent].x;
    *sy = (int64_t)p.y - s.nodes[p.parent].y;
}

} // namespace

bool path_search(const BITMAP *map, int32_t block_if, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                 int32_t flags, std::vector<PATH_POINT> *out)
{
    out->clear();
    search s;
    s.map = map;
    s.block_if = block_if;
    s.dx = dx;
    s.dy = dy;
    s.grid.assign((size_t)(s.side * s.side), UNSEEN);
    if (!work_bytes((size_t)s.side * s.side * sizeof(int32_t))) return false;
    s.nodes.push_back({sx, sy, 1, 0, 1, -1, -1, false});
    s.push_open(0);

    static const int8_t moves[8][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {1, 1}, {-1, -1}, {-1, 1}, {1, -1}};
    int moves_tried = (flags & PATH_FLAG_ORTHOGONAL) ? 4 : 8;
    int32_t found = -1;
    int32_t n;
    while (s.open.take(s.nodes, &n)) {
        if (work_done()) return false;
        if (!s.nodes[n].open) continue;
        s.nodes[n].open = false;
        int64_t x = s.nodes[n].x, y = s.nodes[n].y;
        if (x == dx && y == dy) {
            found = n;
            break;
        }
        int64_t lx, ly;
        step_of(s, n, &lx, &ly);
        for (int m = 0; m < moves_tried; m++) {
            int64_t mx = moves[m][0], my = moves[m][1];
            double cost = m >= 4 ? 12 : (mx == lx && my == ly ? 9 : 10);
            s.successor(n, x + mx, y + my, cost);
        }
        if (work_done(moves_tried)) return false;
        if (int32_t *c = s.cell(x, y)) *c = CLOSED;
    }
    if (found < 0) return false;
    for (int32_t n = found; n >= 0; n = s.nodes[n].parent)
        out->push_back({s.nodes[n].x, s.nodes[n].y});
    if (!(flags & PATH_FLAG_REVERSED)) {
        for (size_t i = 0, j = out->size() - 1; i < j; i++, j--)
            std::swap((*out)[i], (*out)[j]);
    }
    return true;
}
