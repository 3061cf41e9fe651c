// The dirty-zone grid: 32 x 16 zones over the screen, merged into at most
// 512 update rectangles per frame.
#include "engine/render/render_internal.h"

#include <algorithm>
#include <cstring>

#include "engine/video/video.h"

int32_t zonearray[ZONE_ROWS][ZONE_COLUMNS];
REGION updaterects[MAX_UPDATERECTS];
int32_t updaterects_count = 0;

bool render_zone_grid(ZONE_GRID *g)
{
    if (scr_width <= 0 || scr_height <= 0) return false;
    g->zw = (scr_width + ZONE_COLUMNS - 1) / ZONE_COLUMNS;
    g->zh = (scr_height + ZONE_ROWS - 1) / ZONE_ROWS;
    // With rounded-up zones the last columns or rows may start beyond the
    // screen (120 rows make 15 zones of 8); those are never used.
    g->columns = (scr_width + g->zw - 1) / g->zw;
    g->rows = (scr_height + g->zh - 1) / g->zh;
    return true;
}

// First and last zone of a span, in zone units truncated toward zero; false
// when it marks nothing.
static bool zone_span(int64_t start, int64_t length, int32_t size, int32_t count, int64_t *first,
                      int64_t *last)
{
    int64_t s = length == 0 ? start - 1 : start;
    int64_t e = s + length - 1;
    *first = std::max<int64_t>(s / size, 0);
    *last = std::min<int64_t>(e / size, count - 1);
    return *first <= *last;
}

static void mark(int64_t x, int64_t y, int64_t w, int64_t h)
{
    ZONE_GRID g;
    if (!render_zone_grid(&g)) return;
    int64_t c0, c1, r0, r1;
    if (!zone_span(x, w < 0 ? -w : w, g.zw, g.columns, &c0, &c1)) return;
    if (!zone_span(y, h < 0 ? -h : h, g.zh, g.rows, &r0, &r1)) return;
    for (int64_t r = r0; r <= r1; r++)
        for (int64_t c = c0; c <= c1; c++)
            zonearray[r][c] = 1;
}

void gr_mark_rect(int32_t x, int32_t y, int32_t width, int32_t height)
{
    mark(x, y, width, height);
}

void render_mark_region(const REGION &r)
{
    mark(r.x, r.y, (int64_t)r.x2 - r.x + 1, (int64_t)r.y2 - r.y + 1);
}

void gr_rects_clear(void)
{
    memset(zonearray, 0, sizeof zonearray);
}

int gr_mark_rects(REGION *rects)
{
    ZONE_GRID g;
    if (!render_zone_grid(&g)) {
        gr_rects_clear();
        return 0;
    }
    int count = 0;
    for (int cx = 0; cx < g.columns; cx++) {
        for (int cy = 0; cy < g.rows; cy++) {
            if (!zonearray[cy][cx]) continue;
            zonearray[cy][cx] = 0;
            int cx2 = cx;
            while (cx2 + 1 < g.columns && zonearray[cy][cx2 + 1])
                zonearray[cy][++cx2] = 0;
            int cy2 = cy;
            while (cy2 + 1 < g.rows) {
                const int32_t *row = zonearray[cy2 + 1];
                bool full = std::all_of(row + cx, row + cx2 + 1, [](int32_t z) { return z != 0; });
                if (!full) break;
                cy2++;
                std::fill(zonearray[cy2] + cx, zonearray[cy2] + cx2 + 1, 0);
            }
            REGION &r = rects[count++];
            r.x = cx * g.zw;
            r.y = cy * g.zh;
            r.x2 = std::min((cx2 + 1) * g.zw, scr_width) - 1;
            r.y2 = std::min((cy2 + 1) * g.zh, scr_height) - 1;
        }
    }
    // Zones off the screen (left from a larger mode) are dropped.
    gr_rects_clear();
    return count;
}
