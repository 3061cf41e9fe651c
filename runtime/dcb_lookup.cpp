// Lookups between names, identifier codes and procedures.
#include "runtime/dcb.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{

// The identifiers' places in order of code and in order of name, ties in
// the table's order, so that a search finds the first record as a walk
// would: the loader names every procedure and system function through
// them, and a program may hold hundreds of thousands of each. Good for the
// table and count it was made for only.
struct ID_INDEX {
    const DCB_ID *table;
    uint32_t count;
    uint32_t *by_code, *by_name;
};
ID_INDEX ids;

bool indexed(void)
{
    return ids.by_code && ids.table == dcb.id && ids.count == dcb.data.NID;
}

} // namespace

void dcb_ids_index(void)
{
    dcb_ids_free();
    uint32_t n = dcb.data.NID;
    if (!n || !dcb.id) return;
    uint32_t *by_code = (uint32_t *)malloc((size_t)n * sizeof *by_code);
    uint32_t *by_name = (uint32_t *)malloc((size_t)n * sizeof *by_name);
    if (!by_code || !by_name) {
        free(by_code);
        free(by_name);
        return; // the lookups walk the table
    }
    const DCB_ID *t = dcb.id;
    for (uint32_t i = 0; i < n; i++)
        by_code[i] = by_name[i] = i;
    std::sort(by_code, by_code + n,
              [t](uint32_t a, uint32_t b) { return t[a].Code != t[b].Code ? t[a].Code < t[b].Code : a < b; });
    std::sort(by_name, by_name + n, [t](uint32_t a, uint32_t b) {
        int c = strcmp(t[a].Name, t[b].Name);
        return c ? c < 0 : a < b;
    });
    ids = ID_INDEX{t, n, by_code, by_name};
}

void dcb_ids_free(void)
{
    free(ids.by_code);
    free(ids.by_name);
    ids = ID_INDEX{};
}

int getid(const char *name)
{
    if (!name) return -1;
    if (indexed()) {
        const DCB_ID *t = ids.table;
        const uint32_t *end = ids.by_name + ids.count;
        const uint32_t *at =
            std::lower_bound((const uint32_t *)ids.by_name, end, name,
                             [t](uint32_t i, const char *key) { return strcmp(t[i].Name, key) < 0; });
        return at < end && !strcmp(t[*at].Name, name) ? (int)t[*at].Code : -1;
    }
    for (uint32_t i = 0; i < dcb.data.NID; i++)
        if (!strcmp(dcb.id[i].Name, name)) return (int)dcb.id[i].Code;
    return -1;
}

const char *getid_name(uint32_t code)
{
    if (indexed()) {
        const DCB_ID *t = ids.table;
        const uint32_t *end = ids.by_code + ids.count;
        const uint32_t *at = std::lower_bound((const uint32_t *)ids.by_code, end, code,
                                              [t](uint32_t i, uint32_t key) { return t[i].Code < key; });
        return at < end && t[*at].Code == code ? t[*at].Name : "(?)";
    }
    for (uint32_t i = 0; i < dcb.data.NID; i++)
        if (dcb.id[i].Code == code) return dcb.id[i].Name;
    return "(?)";
}

PROCDEF *procdef_get_by_name(const char *name)
{
    if (!name) return nullptr;
    for (int32_t i = 0; i < procdef_count; i++)
        if (!strcmp(procs[i].name, name)) return &procs[i];
    return nullptr;
}
