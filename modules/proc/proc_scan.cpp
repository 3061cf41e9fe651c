// GET_ID, GET_STATUS and EXISTS: finding processes by id and by type.
//
// A typed scan keeps its place in the caller's context local as the id of
// the next process to look at (0xFFFFFFFF after the last one), never as a
// record address: the local is the script's to write, and the process it
// names may be gone by the next call. A name that no longer leads to a
// process of the scanned type ends the scan.
#include "modules/proc/proc_internal.h"

namespace
{

constexpr int32_t SCAN_END = -1; // 0xFFFFFFFF

int32_t id_of(INSTANCE *i)
{
    return instance_local(i, LOC_ID);
}

int32_t scan_all(INSTANCE *my)
{
    int32_t *id_scan = proc_local(my, PL_ID_SCAN);
    if (int32_t *type_scan = proc_local(my, PL_TYPE_SCAN)) *type_scan = 0;
    int32_t last = id_scan ? *id_scan : 0;
    INSTANCE *from = first_instance;
    if (last) {
        INSTANCE *i = instance_get(last);
        if (!i) return 0;
        from = instance_next(i);
    }
    for (INSTANCE *i = from; i; i = instance_next(i))
        if (proc_alive(i)) {
            if (id_scan) *id_scan = id_of(i);
            return id_of(i);
        }
    return 0;
}

} // namespace

int32_t proc_get_id(INSTANCE *my, int32_t type)
{
    if (!my) return 0;
    if (type == 0) return scan_all(my);
    if (int32_t *id_scan = proc_local(my, PL_ID_SCAN)) *id_scan = 0;
    int32_t *type_scan = proc_local(my, PL_TYPE_SCAN);
    int32_t *context = proc_local(my, PL_CONTEXT);
    int32_t place = 0;
    if (type_scan && *type_scan == type && context) {
        place = *context;
    } else if (type_scan) {
        *type_scan = type;
    }

    INSTANCE *cursor = nullptr;
    if (place == SCAN_END) {
        cursor = instance_scan_end();
    } else if (place) {
        cursor = instance_get(place);
        if (!cursor) {
            if (context) *context = 0;
            return 0;
        }
    }
    // Without the context local every call starts again: the first one.
    INSTANCE *found;
    while ((found = instance_get_by_type(type, &cursor)) && !proc_alive(found)) {
    }
    if (context) {
        if (!found || !cursor)
            *context = 0;
        else
            *context = cursor == instance_scan_end() ? SCAN_END : id_of(cursor);
    }
    return found ? id_of(found) : 0;
}

int32_t proc_get_status(int32_t id)
{
    INSTANCE *i = instance_get(id);
    return i ? instance_local(i, LOC_STATUS) : 0;
}

int32_t proc_exists(int32_t what)
{
    if (what == 0) return 0;
    if (what >= PROC_FIRST_ID) {
        INSTANCE *i = instance_get(what);
        return i && proc_alive(i) ? 1 : 0;
    }
    INSTANCE *cursor = nullptr;
    while (INSTANCE *i = instance_get_by_type(what, &cursor))
        if (proc_alive(i)) return 1;
    return 0;
}
