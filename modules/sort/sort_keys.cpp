// The key of typed data: where it lies in an element and its base type.
#include "modules/sort/sort_internal.h"

DCB_TYPEDEF sort_type_tail(const DCB_TYPEDEF &type)
{
    DCB_TYPEDEF tail{};
    for (int i = 0; i + 1 < DCB_TYPE_LEVELS; i++) {
        tail.BaseType[i] = type.BaseType[i + 1];
        tail.Count[i] = type.Count[i + 1];
    }
    tail.Members = type.Members;
    return tail;
}

bool sort_key_of(DCB_TYPEDEF type, uint32_t offset, SORT_KEY *key)
{
    // The loader refuses structures that contain themselves, so the chain of
    // first members ends within the nesting limit.
    for (int depth = 0; depth <= DCB_STRUCT_DEPTH_MAX + 1; depth++) {
        int level = 0;
        while (level < DCB_TYPE_LEVELS && type.BaseType[level] == TYPE_ARRAY)
            level++;
        if (level == DCB_TYPE_LEVELS) return false;
        uint8_t code = type.BaseType[level];
        if (code != TYPE_STRUCT) {
            key->offset = offset;
            key->type = code;
            return true;
        }
        uint32_t vs = type.Members;
        if (vs >= dcb.data.NVarSpaces || !dcb.varspace || !dcb.varspace_vars || !dcb.varspace[vs].NVars ||
            !dcb.varspace_vars[vs])
            return false;
        const DCB_VAR &first = dcb.varspace_vars[vs][0];
        if ((uint64_t)offset + first.Offset > UINT32_MAX) return false;
        offset += first.Offset;
        type = first.Type;
    }
    return false;
}
