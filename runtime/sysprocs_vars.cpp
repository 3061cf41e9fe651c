// Resolution of the modules' variable paths ("mouse.x", "timer[3]") against
// the program's variable descriptors, and type sizes.
#include <cstdio>
#include <cstring>

#include "runtime/chartables.h"
#include "runtime/sysprocs.h"

namespace
{

// Gives the type of one element by dropping the outermost level: ARRAY 3 of ARRAY 4 of INT becomes
// ARRAY 4 of INT. Members stays as it is, so an element that is a structure still names its
// varspace.
DCB_TYPEDEF shifted(const DCB_TYPEDEF &t)
{
    DCB_TYPEDEF r = t;
    memmove(r.BaseType, r.BaseType + 1, DCB_TYPE_LEVELS - 1);
    memmove(r.Count, r.Count + 1, sizeof(uint32_t) * (DCB_TYPE_LEVELS - 1));
    r.BaseType[DCB_TYPE_LEVELS - 1] = 0;
    r.Count[DCB_TYPE_LEVELS - 1] = 0;
    return r;
}

bool is_char(const VAR_TOKEN &t, char c)
{
    return t.kind == VAR_TOKEN_OTHER && t.name[0] == c && !t.name[1];
}

} // namespace

// Multiplies the array counts down to the first level that is not an array, then by that element's
// size: ARRAY 3 of ARRAY 4 of INT is 3 * 4 * 4 = 48. A null type, a total above INT32_MAX and a
// chain with no closing element all give 0.
int32_t tsize(const DCB_TYPEDEF *type)
{
    if (!type) return 0;
    uint64_t mult = 1;
    for (int level = 0; level < DCB_TYPE_LEVELS; level++) {
        uint8_t code = type->BaseType[level];
        if (code == TYPE_ARRAY) {
            mult *= type->Count[level];
            // Testing at each level keeps mult below 2^31 before the next 32-bit count multiplies
            // it, so the 64-bit product cannot wrap.
            if (mult > INT32_MAX) return 0;
            continue;
        }
        uint64_t elem = dcb_scalar_size(code);
        if (code == TYPE_STRUCT)
            elem = type->Members < dcb.data.NVarSpaces && dcb.varspace_size ? dcb.varspace_size[type->Members]
                                                                            : 0;
        uint64_t total = mult * elem;
        return total > INT32_MAX ? 0 : (int32_t)total;
    }
    return 0;
}

// Reads one token and moves the caller's pointer past it; "timer[3]" comes out as TIMER, [, 3 and
// ]. At the end of the text the kind stays VAR_TOKEN_NONE.
void get_token(const char **text, VAR_TOKEN *token)
{
    const unsigned char *p = (const unsigned char *)*text;
    while (*p && (c_type[*p] & QNL_CT_SPACE))
        p++;
    token->kind = VAR_TOKEN_NONE;
    token->name[0] = 0;
    token->code = -1;
    token->number = 0;
    if (!*p) {
        *text = (const char *)p;
        return;
    }
    size_t n = 0;
    if (c_type[*p] & QNL_CT_DIGIT) {
        int64_t v = 0;
        for (; *p && (c_type[*p] & QNL_CT_DIGIT); p++) {
            v = v * 10 + (*p - '0');
            // Holding v at the limit keeps the next v * 10 within 64 bits, however many digits
            // follow.
            if (v > INT32_MAX) v = INT32_MAX;
        }
        token->kind = VAR_TOKEN_NUMBER;
        token->number = (int32_t)v;
        snprintf(token->name, sizeof token->name, "%d", token->number);
    } else {
        bool ident = c_type[*p] & QNL_CT_IDCHAR;
        // The first character is taken whatever its class, so punctuation becomes a token of one
        // character and the pointer moves on.
        token->name[n++] = (char)c_upper[*p++];
        if (ident)
            for (; *p && (c_type[*p] & QNL_CT_IDCHAR); p++)
                if (n < VAR_TOKEN_MAX - 1) token->name[n++] = (char)c_upper[*p];
        token->name[n] = 0;
        token->code = getid(token->name);
        token->kind = token->code != -1 ? VAR_TOKEN_IDENTIFIER : VAR_TOKEN_OTHER;
    }
    *text = (const char *)p;
}

// Follows the path one index or member at a time, adding up the offset and narrowing the type.
// Every early return leaves the row unresolved, with null data and -1 in size and elements.
void get_var_info(VAR_FIXUP *row, const DCB_VAR *vars, int count, uint8_t *base)
{
    row->data = nullptr;
    row->size = -1;
    row->elements = -1;
    if (!row->var) return;

    const char *p = row->var;
    VAR_TOKEN t;
    get_token(&p, &t);
    if (t.kind != VAR_TOKEN_IDENTIFIER) return;
    const DCB_VAR *var = nullptr;
    for (int i = 0; i < count && !var; i++)
        if ((int32_t)vars[i].ID == t.code) var = &vars[i];
    if (!var) return;

    uint64_t offset = var->Offset;
    DCB_TYPEDEF type = var->Type;
    for (;;) {
        const char *before = p;
        get_token(&p, &t);
        if (is_char(t, '[')) {
            if (type.BaseType[0] != TYPE_ARRAY) return;
            get_token(&p, &t);
            // Count is the number of elements, so index 3 needs a Count of at least 4.
            if (t.kind != VAR_TOKEN_NUMBER || (uint32_t)t.number >= type.Count[0]) return;
            type = shifted(type);
            // The type is already shifted, so tsize gives the size of one element: index 3 in an
            // array of INT adds 12.
            offset += (uint64_t)t.number * (uint64_t)tsize(&type);
            before = p;
            get_token(&p, &t);
            // The closing bracket is optional; another token is put back for the next pass.
            if (!is_char(t, ']')) p = before;
        } else if (is_char(t, '.')) {
            if (type.BaseType[0] != TYPE_STRUCT || type.Members >= dcb.data.NVarSpaces) return;
            get_token(&p, &t);
            if (t.kind != VAR_TOKEN_IDENTIFIER) return;
            const DCB_VAR *members = dcb.varspace_vars[type.Members];
            const DCB_VAR *member = nullptr;
            for (uint32_t i = 0; i < dcb.varspace[type.Members].NVars && !member; i++)
                if ((int32_t)members[i].ID == t.code) member = &members[i];
            if (!member) return;
            offset += member->Offset;
            type = member->Type;
        } else {
            p = before;
            break;
        }
    }

    int64_t elements = type.BaseType[0] == TYPE_ARRAY ? type.Count[0] : 1;
    if (elements <= 0 || elements > INT32_MAX) return;
    row->data = (void *)((uintptr_t)base + (uintptr_t)offset);
    row->elements = (int32_t)elements;
    // Only the outermost array counts as elements, and size is that of one of them: ARRAY 3 of
    // ARRAY 4 of INT gives 3 elements of 48 / 3 = 16 bytes.
    row->size = (int32_t)(tsize(&type) / elements);
}
