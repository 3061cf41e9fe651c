// Lookups between names, identifier codes and procedures.
#include "runtime/dcb.h"

#include <cstring>

int getid(const char *name)
{
    if (!name) return -1;
    for (uint32_t i = 0; i < dcb.data.NID; i++)
        if (!strcmp(dcb.id[i].Name, name)) return (int)dcb.id[i].Code;
    return -1;
}

const char *getid_name(uint32_t code)
{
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
