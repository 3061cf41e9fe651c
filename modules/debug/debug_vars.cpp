// Variable listings of the debug console: type texts, value texts and the
// listing lines of variables and their structure members.
#include <cstdio>
#include <cstring>

#include "modules/debug/debug_internal.h"
#include "runtime/alloc.h"
#include "runtime/string_table.h"
#include "runtime/typed_data.h"

namespace qnl_dbg
{

namespace
{

// Longest array run shown in full before the rest becomes "...".
constexpr size_t ARRAY_TEXT_LIMIT = 30;

// cap is the size of the whole buffer, terminator included, and out must already hold a terminated
// text. What does not fit is cut, and a full buffer stays as it is.
void append(char *out, size_t cap, const char *text)
{
    size_t n = strlen(out);
    if (n + 1 >= cap) return;
    snprintf(out + n, cap - n, "%s", text);
}

// The descriptor from position p on, as a descriptor of its own.
DCB_TYPEDEF type_from(const DCB_TYPEDEF &t, int p)
{
    // The copy keeps the other fields, such as Members, which a structure type still needs after
    // the shift. Levels moved in from past the end repeat the last one, so no read leaves the
    // arrays.
    DCB_TYPEDEF r = t;
    for (int i = 0; i < DCB_TYPE_LEVELS; i++) {
        int from = p + i < DCB_TYPE_LEVELS ? p + i : DCB_TYPE_LEVELS - 1;
        r.BaseType[i] = t.BaseType[from];
        r.Count[i] = t.Count[from];
    }
    return r;
}

// Bytes of the type from position p; -1 for a type outside the list.
int64_t size_from(const DCB_TYPEDEF &t, int p)
{
    if (p < 0 || p >= DCB_TYPE_LEVELS) return -1;
    DCB_TYPEDEF r = type_from(t, p);
    return typed_size(&r, 1);
}

// Whether [addr, addr + size) lies whole in the script range.
bool readable(const uint8_t *addr, int64_t size)
{
    // A size of 0 or -1, as size_from gives for a bad position, counts as unreadable. Otherwise
    // the first and the last byte are tested: a 4-byte value at addr and addr + 3.
    if (!addr || size <= 0) return false;
    return qnl_ptr_in_range(addr) && qnl_ptr_in_range(addr + (size - 1));
}

// Copies the bytes instead of casting the pointer, since script data may lie at an address not
// aligned for T.
template <typename T> T load(const uint8_t *addr)
{
    T v;
    memcpy(&v, addr, sizeof v);
    return v;
}

// Name of the identifier with that code, or null.
const char *id_name(uint32_t code)
{
    if (!dcb.id) return nullptr;
    for (uint32_t i = 0; i < dcb.data.NID; i++)
        if (dcb.id[i].Code == code) return dcb.id[i].Name;
    return nullptr;
}

// Declared ahead because value_at and array_value call each other, one level of the type further
// on each time.
void value_at(char *out, const DCB_TYPEDEF &t, int p, const uint8_t *addr);

void array_value(char *out, const DCB_TYPEDEF &t, int p, const uint8_t *addr)
{
    int q = p;
    // Looks through all nested array levels to the element type: an array of structures, however
    // deep, has no value text, and a type that runs out of levels gives "?".
    while (q < DCB_TYPE_LEVELS && t.BaseType[q] == TYPE_ARRAY)
        q++;
    if (q < DCB_TYPE_LEVELS && t.BaseType[q] == TYPE_STRUCT) {
        out[0] = 0;
        return;
    }
    int64_t esize = size_from(t, p + 1);
    if (q >= DCB_TYPE_LEVELS || esize <= 0) {
        snprintf(out, DBG_TEXT_MAX, "?");
        return;
    }
    snprintf(out, DBG_TEXT_MAX, "= (");
    char elem[DBG_TEXT_MAX];
    for (uint32_t i = 0; i < t.Count[p]; i++) {
        if (i) append(out, DBG_TEXT_MAX, ", ");
        value_at(elem, t, p + 1, addr + (size_t)i * (size_t)esize);
        // The test counts the element with its "= ", which is dropped afterwards. With 10, 20, 30
        // and so on, the seventh element meets 27 + 4 = 31 characters, so the text ends as "= (10,
        // 20, 30, 40, 50, 60, ...)". The break also keeps a huge array from being walked to its
        // end.
        if (strlen(out) + strlen(elem) > ARRAY_TEXT_LIMIT) {
            append(out, DBG_TEXT_MAX, "...");
            break;
        }
        // Only the outermost value keeps its "= ", so a nested array reads "= ((1, 2), (3, 4))". A
        // "?" has no such prefix and goes in whole.
        append(out, DBG_TEXT_MAX, strncmp(elem, "= ", 2) ? elem : elem + 2);
    }
    append(out, DBG_TEXT_MAX, ")");
}

void value_at(char *out, const DCB_TYPEDEF &t, int p, const uint8_t *addr)
{
    // This is also the result for a structure, whose case below writes nothing.
    out[0] = 0;
    if (p < 0 || p >= DCB_TYPE_LEVELS || !readable(addr, size_from(t, p))) {
        snprintf(out, DBG_TEXT_MAX, "?");
        return;
    }
    switch (t.BaseType[p]) {
    case TYPE_INT: snprintf(out, DBG_TEXT_MAX, "= %d", load<int32_t>(addr)); break;
    case TYPE_DWORD: snprintf(out, DBG_TEXT_MAX, "= %u", load<uint32_t>(addr)); break;
    case TYPE_SHORT: snprintf(out, DBG_TEXT_MAX, "= %d", load<int16_t>(addr)); break;
    case TYPE_WORD: snprintf(out, DBG_TEXT_MAX, "= %d", load<uint16_t>(addr)); break;
    case TYPE_SBYTE: snprintf(out, DBG_TEXT_MAX, "= %d", load<int8_t>(addr)); break;
    case TYPE_BYTE: snprintf(out, DBG_TEXT_MAX, "= %d", load<uint8_t>(addr)); break;
    case TYPE_CHAR: {
        uint8_t c = load<uint8_t>(addr);
        // Control characters would upset the console line, a line feed by splitting it, so 10 is
        // shown as '\x0A'.
        if (c < 32) snprintf(out, DBG_TEXT_MAX, "= '\\x%02X'", c);
        else snprintf(out, DBG_TEXT_MAX, "= '%c'", c);
        break;
    }
    case TYPE_FLOAT: snprintf(out, DBG_TEXT_MAX, "= %g", (double)load<float>(addr)); break;
    // The data holds a string's number, not its characters; string_get turns it into the text.
    case TYPE_STRING: snprintf(out, DBG_TEXT_MAX, "= \"%s\"", string_get(load<int32_t>(addr))); break;
    case TYPE_POINTER: snprintf(out, DBG_TEXT_MAX, "= 0x%08X", load<uint32_t>(addr)); break;
    case TYPE_STRUCT: break;
    case TYPE_ARRAY: array_value(out, t, p, addr); break;
    default: snprintf(out, DBG_TEXT_MAX, "?"); break;
    }
}

// A listing line and its members; outside, a variable whose data lies
// outside its area, shows "?" for the values.
void list_var(const DCB_VAR &v, const char *name, const uint8_t *addr, const char *prefix, int indent,
              int depth, bool outside = false)
{
    if (!name) name = id_name(v.ID);
    if (!name) name = "?";
    char type[DBG_TEXT_MAX], value[DBG_TEXT_MAX];
    describe_type(type, v.Type, 0);
    // Three cases: an address shows its value, outside shows "?", and neither leaves the value off
    // the line.
    if (addr || outside) {
        if (outside) snprintf(value, sizeof value, "?");
        else show_value(value, v.Type, 0, addr);
        console_printf("%s%*s %s %s %s\n", prefix, indent, "", type, name, value);
    } else {
        console_printf("%s%*s %s %s\n", prefix, indent, "", type, name);
    }
    if (v.Type.BaseType[0] != TYPE_STRUCT) return;

    uint32_t vs = v.Type.Members;
    // The depth limit ends the recursion even if a structure's member list leads back to itself.
    // The other tests make sure that the tables exist and that vs is a valid index before it is
    // used.
    if (depth < DCB_STRUCT_DEPTH_MAX && dcb.varspace && dcb.varspace_vars && dcb.varspace_size &&
        vs < dcb.data.NVarSpaces && dcb.varspace_vars[vs]) {
        const DCB_VAR *members = dcb.varspace_vars[vs];
        for (uint32_t m = 0; m < dcb.varspace[vs].NVars; m++) {
            // A member that does not fit in its structure shows "?".
            int64_t size = size_from(members[m].Type, 0);
            // Added in 64 bits so that a large offset can't wrap round and seem to fit. In a
            // structure of 10 bytes, a 4-byte member at offset 8 would end at 12 and does not fit.
            bool fits = size >= 0 && (uint64_t)members[m].Offset + (uint64_t)size <= dcb.varspace_size[vs];
            // Once outside is set it passes down to all nested members. Without an address and
            // without outside, the members are listed with no values, like their parent.
            list_var(members[m], nullptr, addr && fits ? addr + members[m].Offset : nullptr, prefix,
                     indent + 3, depth + 1, outside || (addr && !fits));
        }
    }
    console_printf("%s%*s END", prefix, indent, "");
}

} // namespace

char *describe_type(char *out, const DCB_TYPEDEF &t, int p)
{
    out[0] = 0;
    if (p < 0 || p >= DCB_TYPE_LEVELS) return out;
    const char *name = nullptr;
    switch (t.BaseType[p]) {
    case TYPE_INT: name = "INT"; break;
    case TYPE_DWORD: name = "DWORD"; break;
    case TYPE_SHORT: name = "SHORT"; break;
    case TYPE_WORD: name = "WORD"; break;
    case TYPE_SBYTE: name = "SIGNED BYTE"; break;
    case TYPE_BYTE: name = "BYTE"; break;
    case TYPE_CHAR: name = "CHAR"; break;
    case TYPE_FLOAT: name = "FLOAT"; break;
    case TYPE_STRING: name = "STRING"; break;
    case TYPE_STRUCT: name = "STRUCT"; break;
    case TYPE_POINTER:
        // The target type is written first, so a pointer to an array reads "CHAR[9] POINTER".
        describe_type(out, t, p + 1);
        append(out, DBG_TEXT_MAX, " POINTER");
        return out;
    case TYPE_ARRAY: {
        int q = p;
        while (q < DCB_TYPE_LEVELS && t.BaseType[q] == TYPE_ARRAY)
            q++;
        // The element type must come before the dimensions, as this call starts out afresh.
        describe_type(out, t, q);
        for (int i = p; i < q; i++) {
            char dim[24];
            // Shows the highest index, not the count: 3 rows of 4 integers give "INT[2][3]", outer
            // level first. Widening before the subtraction makes a count of 0 read -1 instead of a
            // huge unsigned number.
            snprintf(dim, sizeof dim, "[%lld]", (long long)t.Count[i] - 1);
            append(out, DBG_TEXT_MAX, dim);
        }
        return out;
    }
    default: return out;
    }
    snprintf(out, DBG_TEXT_MAX, "%s", name);
    return out;
}

char *show_value(char *out, const DCB_TYPEDEF &t, int p, const uint8_t *addr)
{
    value_at(out, t, p, addr);
    return out;
}

void show_var(const DCB_VAR &v, const char *name, const uint8_t *addr, const char *prefix, int indent)
{
    // printf takes a negative "*" width as left-justified with the positive width, so an indent of
    // -3 would still pad by 3; it is raised to 0 here.
    list_var(v, name, addr, prefix ? prefix : "", indent < 0 ? 0 : indent, 0);
}

void show_var_in(const DCB_VAR &v, const uint8_t *area, size_t area_size, const char *prefix, int indent)
{
    int64_t size = size_from(v.Type, 0);
    // A null area makes fits false but leaves outside false too, which lists the variable without
    // values. With an area of 16 bytes, 4 bytes at offset 12 fit, and at offset 13 they give "?".
    bool fits = area && size >= 0 && (uint64_t)v.Offset + (uint64_t)size <= area_size;
    list_var(v, nullptr, fits ? area + v.Offset : nullptr, prefix ? prefix : "", indent < 0 ? 0 : indent, 0,
             area && !fits);
}

} // namespace qnl_dbg
