// The module record of mod_path: PATH_FIND, PATH_GETXY and PATH_WALL over
// one search state for the whole program.
#include <vector>

#include "engine/grbase/grbase.h"
#include "modules/path/path.h"
#include "runtime/sysfunc.h"

namespace
{

constexpr int32_t START_BLOCK_IF = 1;

int32_t block_if = START_BLOCK_IF;
// The points of the last path found and the next one to hand out; the
// points are counted, so any coordinate (also -1) is handed out.
std::vector<PATH_POINT> path_result;
size_t path_next = 0;

int32_t path_find(int32_t file, int32_t graph, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t flags)
{
    const BITMAP *map = bitmap_get(file, graph);
    if (!map || !map->format || map->format->depth != 8) return 0;
    path_next = 0;
    if (!path_search(map, block_if, sx, sy, dx, dy, flags, &path_result)) {
        path_result.clear();
        return 0;
    }
    return 1;
}

// The next point through two script pointers; a null pointer is not
// written, the point is handed out all the same.
int32_t path_getxy(qnl::Ptr<int32_t> px, qnl::Ptr<int32_t> py)
{
    if (path_next >= path_result.size()) return 0;
    const PATH_POINT &p = path_result[path_next++];
    if (!px.null()) px.store(p.x);
    if (!py.null()) py.store(p.y);
    return 1;
}

int32_t path_wall(int32_t n)
{
    if (n > 0) block_if = n;
    return block_if;
}

// A game after a game: the threshold and the result as at start.
void path_finalize(void)
{
    block_if = START_BLOCK_IF;
    std::vector<PATH_POINT>().swap(path_result);
    path_next = 0;
}

FUNCTION_EXPORT exports[] = {
    qnl::fn<&path_find>("PATH_FIND"),
    qnl::fn<&path_getxy>("PATH_GETXY"),
    qnl::fn<&path_wall>("PATH_WALL"),
    qnl::end_of_exports(),
};

const char *dependency[] = {"libgrbase", nullptr};

} // namespace

extern const DL_MODULE mod_path_module = {
    .name = "mod_path",
    .functions_exports = exports,
    .module_finalize = path_finalize,
    .modules_dependency = dependency,
};
