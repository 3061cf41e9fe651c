// Scroll functions: starting, stopping and moving the scroll planes. Every
// function returns 1, also for plane numbers that do nothing.
#include "engine/scroll/scroll.h"
#include "runtime/sysfunc.h"

namespace
{

// Thin script entry points that pass their arguments straight to the scroll engine and keep no
// state of their own. The start without a destination passes 0 for both destfile and destgraph.
int32_t modscroll_start(int32_t n, int32_t file, int32_t graph, int32_t backgraph, int32_t region,
                        int32_t flags)
{
    scroll_start(n, file, graph, backgraph, region, flags, 0, 0);
    return 1;
}

// The same start, with the destination graph chosen by the script.
int32_t modscroll_start_into(int32_t n, int32_t file, int32_t graph, int32_t backgraph, int32_t region,
                             int32_t flags, int32_t destfile, int32_t destgraph)
{
    scroll_start(n, file, graph, backgraph, region, flags, destfile, destgraph);
    return 1;
}

int32_t modscroll_stop(int32_t n)
{
    scroll_stop(n);
    return 1;
}

int32_t modscroll_move(int32_t n)
{
    scroll_update(n);
    return 1;
}

// Both starts share a script name and differ in argument count, 6 against 8, so each name needs
// two rows.
FUNCTION_EXPORT mod_scroll_functions_exports[] = {
    qnl::fn<&modscroll_start>("SCROLL_START"),
    qnl::fn<&modscroll_start_into>("SCROLL_START"),
    qnl::fn<&modscroll_stop>("SCROLL_STOP"),
    qnl::fn<&modscroll_move>("SCROLL_MOVE"),
    qnl::fn<&modscroll_start>("START_SCROLL"),
    qnl::fn<&modscroll_start_into>("START_SCROLL"),
    qnl::fn<&modscroll_stop>("STOP_SCROLL"),
    qnl::fn<&modscroll_move>("MOVE_SCROLL"),
    qnl::end_of_exports(),
};

// The null pointer ends the list.
const char *mod_scroll_modules_dependency[] = {"libscroll", nullptr};

} // namespace

extern const DL_MODULE mod_scroll_module = {
    .name = "mod_scroll",
    .functions_exports = mod_scroll_functions_exports,
    .modules_dependency = mod_scroll_modules_dependency,
};
