// The process listings: the instance tree and the brief list.
#include "modules/debug/console_internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace qnl_dbg
{

namespace
{

constexpr size_t TREE_LINE_MAX = 132;

// The status local holds a waiting flag on top of a base status. This reads the flag and
// base_status strips it, so that the rest can index the name tables.
bool waiting(INSTANCE *i)
{
    return instance_local(i, LOC_STATUS) & STATUS_WAITING_MASK;
}

int base_status(INSTANCE *i)
{
    return instance_local(i, LOC_STATUS) & ~STATUS_WAITING_MASK;
}

// A text that keeps its last byte for the NUL and cuts what does not fit.
struct LINE {
    char text[TREE_LINE_MAX + 1];
    size_t n = 0;

    LINE() { text[0] = 0; }
    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (n >= TREE_LINE_MAX) return;
        va_list ap;
        va_start(ap, fmt);
        int w = vsnprintf(text + n, sizeof text - n, fmt, ap);
        va_end(ap);
        // vsnprintf returns the length it wanted, not what it wrote, so n is capped: at 130 with a
        // 7-character text, n becomes 132 and not 137.
        if (w > 0) n = n + (size_t)w < TREE_LINE_MAX ? n + (size_t)w : TREE_LINE_MAX;
    }
};

void tree_line(INSTANCE *i, int level)
{
    // Indexed by the base status; a running process (2) shows blanks.
    static const char *const tags[] = {"[D]", "[K]", "   ", "[S]", "[F]"};
    LINE line;
    // One bar for each level above the process: none at level 1, two at level 3.
    for (int l = 1; l < level && line.n < TREE_LINE_MAX; l++)
        line.add(" \x03 ");
    line.add(" \x01\x02 %-12s ", instance_display_name(i, true));
    // Pads to a multiple of 4 so that the ids line up: a short name at level 1 ends at column 17
    // and is filled to 20.
    while (line.n % 4 && line.n < TREE_LINE_MAX)
        line.add(" ");
    line.add("%7d", instance_local(i, LOC_ID));
    if (waiting(i)) line.add("[W]");
    int s = base_status(i);
    if (s >= 0 && s <= 4) line.add("%s", tags[s]);
    // No line feed is needed, as console_printf stores at least one line per call.
    console_printf(CON_ESC "07%s", line.text);
}

// One stack entry stands for a whole chain of siblings; next_id moves along it while deeper chains
// lie above it on the stack.
struct TREE_STEP {
    int32_t next_id; // the next child to show, 0 none
    bool from_son;   // named by a son local, else by a bigbro local
    int level;       // of the children
};

// The subtree of a root, walked without recursion; a process met twice
// (a cycle of son and bigbro links) ends the chain that led to it.
void tree_from(INSTANCE *root, std::unordered_set<INSTANCE *> &seen)
{
    if (!seen.insert(root).second) return;
    tree_line(root, 1);
    std::vector<TREE_STEP> stack;
    if (int32_t son = instance_local(root, LOC_SON)) stack.push_back({son, true, 2});
    // The top of the stack is served first, so children come before the next sibling. If 1 has son
    // 2, and 2 has son 4 and bigbro 3, the order is 1, 2, 4, 3.
    while (!stack.empty()) {
        TREE_STEP &step = stack.back();
        if (!step.next_id) {
            stack.pop_back();
            continue;
        }
        INSTANCE *child = instance_by_id(step.next_id);
        if (!child) {
            // A link to a missing process is reported and ends only its own chain; the chains
            // below it on the stack go on.
            console_printf(CON_ESC "02\n**PANIC**\x07 %s %d does not exist" CON_ESC "07",
                           step.from_son ? "SON" : "BIGBRO", step.next_id);
            stack.pop_back();
            continue;
        }
        if (!seen.insert(child).second) {
            stack.pop_back();
            continue;
        }
        int level = step.level;
        tree_line(child, level);
        // The step is moved to the next sibling before the push below, because push_back may move
        // the vector's storage and leave the reference dangling.
        step.next_id = instance_local(child, LOC_BIGBRO);
        step.from_son = false;
        if (int32_t son = instance_local(child, LOC_SON)) stack.push_back({son, true, level + 1});
    }
}

const char *status_text(INSTANCE *i)
{
    static const char *const names[] = {
        CON_ESC "06dead" CON_ESC "07    ", CON_ESC "02killed" CON_ESC "07  ",
        CON_ESC "12running" CON_ESC "07 ", CON_ESC "09sleeping" CON_ESC "07",
        CON_ESC "05frozen" CON_ESC "07  ",
    };
    // The static buffer is overwritten by the next call, so the result must be used before then.
    static char text[64];
    int s = base_status(i);
    // "wait+" takes five visible cells, and five spaces after the name stand in for it otherwise.
    // With names padded to eight cells, the column is 13 wide either way; a status outside 0 to 4
    // has no name and comes out shorter.
    snprintf(text, sizeof text, "%s%s%s", waiting(i) ? CON_ESC "08wait" CON_ESC "07+" : "",
             s >= 0 && s <= 4 ? names[s] : "", waiting(i) ? "" : "     ");
    return text;
}

} // namespace

void console_instances_tree(void)
{
    console_printf(CON_ESC "04INSTANCES TREE" CON_ESC "07\n\n");
    // Shared by all the roots, so no process is printed twice.
    std::unordered_set<INSTANCE *> seen;
    for (INSTANCE *i = first_instance; i; i = instance_next(i)) {
        int32_t father = instance_local(i, LOC_FATHER);
        // A process whose father is gone starts a tree of its own, or it would not be reached.
        if (father == 0 || !instance_by_id(father)) tree_from(i, seen);
    }
    console_printf("\n");
}

void console_instances_brief(void)
{
    console_printf(CON_ESC "04INSTANCES BRIEF LIST" CON_ESC "07\n\n");
    console_printf(CON_ESC "04Id         Father     Status        Name" CON_ESC "07\n");
    for (INSTANCE *i = first_instance; i; i = instance_next(i)) {
        int32_t father = instance_local(i, LOC_FATHER);
        // The father id changes colour when no live process has it, which includes 0.
        console_printf("%-10d %s%-10d" CON_ESC "07 %s " CON_ESC "15%s" CON_ESC "07\n",
                       instance_local(i, LOC_ID), instance_by_id(father) ? "" : CON_ESC "02", father,
                       status_text(i), instance_display_name(i));
    }
    console_printf("\n");
}

void instance_tags(INSTANCE *i, char *out, size_t size)
{
    // Unlike the tree, a running process gets a tag of its own here.
    static const char *const tags[] = {"[D]", "[K]", "[R]", "[S]", "[F]"};
    int s = base_status(i);
    snprintf(out, size, "%s%s", waiting(i) ? "[W]" : "", s >= 0 && s <= 4 ? tags[s] : "");
}

} // namespace qnl_dbg
