// The modules' hook lists.
#include <cstdio>

#include <cstdlib>

#include "runtime/runtime_globals.h"
#include "runtime/sysprocs.h"

HOOK_LIST<MODULE_HOOK> module_initialize_list;
HOOK_LIST<MODULE_HOOK> module_finalize_list;
HOOK_LIST<MODULE_CONFIG_HOOK> module_config_list;
HOOK_LIST<INSTANCE_HOOK> instance_create_hook_list;
HOOK_LIST<INSTANCE_HOOK> instance_destroy_hook_list;
HOOK_LIST<INSTANCE_HOOK> instance_pre_execute_hook_list;
HOOK_LIST<INSTANCE_HOOK> instance_pos_execute_hook_list;
HOOK_LIST<INSTANCE_HOOK> process_exec_hook_list;
HOOK_LIST<HANDLER_HOOK> handler_hook_list;

namespace
{

// The lists grow by this many entries at a time, so few additions need a realloc.
constexpr int HOOK_LIST_STEP = 5;

// Appends one entry, growing the array only when it is full. With count and allocated both 5, the
// sixth entry raises allocated to 10 and lands in slot 5. A null list needs no case of its own, as
// realloc of null allocates.
template <typename T> void add(HOOK_LIST<T> &l, const T &entry)
{
    if (l.count == l.allocated) {
        T *grown = (T *)realloc(l.list, sizeof(T) * (size_t)(l.allocated + HOOK_LIST_STEP));
        if (!grown) {
            qnl_fatal(-1, stderr, "No memory for alloc hook\n");
        }
        l.list = grown;
        l.allocated += HOOK_LIST_STEP;
    }
    l.list[l.count++] = entry;
}

template <typename T> void clear(HOOK_LIST<T> &l)
{
    free(l.list);
    // The whole list is reset, not only its pointer, so a later add cannot write through the freed
    // array.
    l = HOOK_LIST<T>{};
}

} // namespace

void hook_list_add(HOOK_LIST<MODULE_HOOK> &l, MODULE_HOOK f)
{
    add(l, f);
}
void hook_list_add(HOOK_LIST<MODULE_CONFIG_HOOK> &l, MODULE_CONFIG_HOOK f)
{
    add(l, f);
}
void hook_list_add(HOOK_LIST<INSTANCE_HOOK> &l, INSTANCE_HOOK f)
{
    add(l, f);
}
void hook_list_add(HOOK_LIST<HANDLER_HOOK> &l, HANDLER_HOOK h)
{
    add(l, h);
}

void hook_lists_clear(void)
{
    clear(module_initialize_list);
    clear(module_finalize_list);
    clear(module_config_list);
    clear(instance_create_hook_list);
    clear(instance_destroy_hook_list);
    clear(instance_pre_execute_hook_list);
    clear(instance_pos_execute_hook_list);
    clear(process_exec_hook_list);
    clear(handler_hook_list);
}

void hook_list_call(const HOOK_LIST<MODULE_HOOK> &l)
{
    // The count is read again on each pass, so a hook that appends to this same list has its
    // addition called in the same run.
    for (int i = 0; i < l.count; i++)
        l.list[i]();
}

void hook_list_call(const HOOK_LIST<INSTANCE_HOOK> &l, INSTANCE *instance)
{
    for (int i = 0; i < l.count; i++)
        l.list[i](instance);
}

void handler_hooks_call(void)
{
    // Hooks run in list order with no sorting here; priority order holds only if the list was
    // sorted beforehand.
    for (int i = 0; i < handler_hook_list.count; i++)
        handler_hook_list.list[i].hook();
}

int compare_priority(const void *a, const void *b)
{
    int32_t pa = ((const HANDLER_HOOK *)a)->prio, pb = ((const HANDLER_HOOK *)b)->prio;
    // Sorts higher priorities first: for 10 against 3 this gives 0 - 1 = -1, which puts 10 ahead.
    // Comparing instead of subtracting the priorities avoids overflow at the ends of the range.
    return (pa < pb) - (pa > pb);
}
