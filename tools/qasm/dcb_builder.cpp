// Program model helpers and the byte layout of compiled program files.
#include "tools/qasm/dcb_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

// Maps header field names to byte offsets in the header. The row with a null name ends the table,
// and dcbb_field_find runs until it meets it, so new rows go before it.
const dcbb_field_name dcbb_header_fields[] = {
    {"version", DCBB_H_VERSION},
    {"NProcs", DCBB_H_NPROCS},
    {"NFiles", DCBB_H_NFILES},
    {"NID", DCBB_H_NID},
    {"NStrings", DCBB_H_NSTRINGS},
    {"NLocStrings", DCBB_H_NLOCSTRINGS},
    {"NLocVars", DCBB_H_NLOCVARS},
    {"NGloVars", DCBB_H_NGLOVARS},
    {"NVarSpaces", DCBB_H_NVARSPACES},
    {"SGlobal", DCBB_H_SGLOBAL},
    {"SLocal", DCBB_H_SLOCAL},
    {"SText", DCBB_H_STEXT},
    {"NImports", DCBB_H_NIMPORTS},
    {"NSourceFiles", DCBB_H_NSOURCEFILES},
    {"NSysProcsCodes", DCBB_H_NSYSPROCSCODES},
    {"unused_44", DCBB_H_UNUSED_44},
    {"unused_48", DCBB_H_UNUSED_48},
    {"OProcsTab", DCBB_H_OPROCSTAB},
    {"OID", DCBB_H_OID},
    {"OStrings", DCBB_H_OSTRINGS},
    {"OText", DCBB_H_OTEXT},
    {"OGlobal", DCBB_H_OGLOBAL},
    {"OGloVars", DCBB_H_OGLOVARS},
    {"OLocal", DCBB_H_OLOCAL},
    {"OLocVars", DCBB_H_OLOCVARS},
    {"OLocStrings", DCBB_H_OLOCSTRINGS},
    {"OVarSpaces", DCBB_H_OVARSPACES},
    {"OFilesTab", DCBB_H_OFILESTAB},
    {"OImports", DCBB_H_OIMPORTS},
    {"OSourceFiles", DCBB_H_OSOURCEFILES},
    {"OSysProcsCodes", DCBB_H_OSYSPROCSCODES},
    {"unused_84", DCBB_H_UNUSED_84},
    {"unused_88", DCBB_H_UNUSED_88},
    {nullptr, 0},
};

// The same kind of table for a procedure record. Offsets count from the start of the record, not
// of the file.
const dcbb_field_name dcbb_proc_fields[] = {
    {"ID", DCBB_P_ID},
    {"Flags", DCBB_P_FLAGS},
    {"NParams", DCBB_P_NPARAMS},
    {"NPriVars", DCBB_P_NPRIVARS},
    {"NPriStrings", DCBB_P_NPRISTRINGS},
    {"NPubVars", DCBB_P_NPUBVARS},
    {"NPubStrings", DCBB_P_NPUBSTRINGS},
    {"unused_1C", DCBB_P_UNUSED_1C},
    {"SPrivate", DCBB_P_SPRIVATE},
    {"SPublic", DCBB_P_SPUBLIC},
    {"SCode", DCBB_P_SCODE},
    {"OPrivate", DCBB_P_OPRIVATE},
    {"OPriVars", DCBB_P_OPRIVARS},
    {"OPriStrings", DCBB_P_OPRISTRINGS},
    {"OPublic", DCBB_P_OPUBLIC},
    {"OPubVars", DCBB_P_OPUBVARS},
    {"OPubStrings", DCBB_P_OPUBSTRINGS},
    {"OCode", DCBB_P_OCODE},
    {"unused_48", DCBB_P_UNUSED_48},
    {"OExitCode", DCBB_P_OEXITCODE},
    {"OErrorCode", DCBB_P_OERRORCODE},
    {nullptr, 0},
};

// Returns the byte offset of a field, or -1 when no row has that name. Case is ignored, so
// "nprocs" finds "NProcs".
int dcbb_field_find(const dcbb_field_name *table, std::string_view name)
{
    // The lengths are compared first because strncasecmp stops after name.size() characters and
    // would otherwise take "O" for "OID". A string_view also need not end in a NUL.
    for (; table->name; table++)
        if (strlen(table->name) == name.size() && strncasecmp(table->name, name.data(), name.size()) == 0)
            return int(table->offset);
    return -1;
}

// Gives an empty string, not null, for an unknown code; dcbb_type_text tests for that to print the
// raw number instead.
const char *dcbb_type_name(uint8_t code)
{
    switch (code) {
    case DCBB_T_INT: return "INT";
    case DCBB_T_DWORD: return "DWORD";
    case DCBB_T_SHORT: return "SHORT";
    case DCBB_T_WORD: return "WORD";
    case DCBB_T_SBYTE: return "SIGNED BYTE";
    case DCBB_T_BYTE: return "BYTE";
    case DCBB_T_CHAR: return "CHAR";
    case DCBB_T_FLOAT: return "FLOAT";
    case DCBB_T_STRING: return "STRING";
    case DCBB_T_ARRAY: return "ARRAY";
    case DCBB_T_STRUCT: return "STRUCT";
    case DCBB_T_POINTER: return "POINTER";
    default: return "";
    }
}

// ---- names and strings ----------------------------------------------------

uint32_t dcbb_id(dcbb_program &p, std::string_view name)
{
    // Names are matched exactly, case included, and a known name keeps its code, so asking twice
    // is harmless.
    for (const dcbb_ident &id : p.idents)
        if (id.name == name) return id.code;
    // A new code is one above the highest in use, and at least DCBB_FIRST_ID_CODE. Gaps are not
    // refilled: with codes first and first + 5 taken, the next is first + 6.
    uint32_t code = DCBB_FIRST_ID_CODE;
    for (const dcbb_ident &id : p.idents)
        if (id.code >= code) code = id.code + 1;
    p.idents.push_back({std::string(name), code});
    return code;
}

// The returned pointer leads into the program's own identifier entry, so don't keep it across
// changes to p.idents. Null means that no identifier has the code.
const char *dcbb_id_name(const dcbb_program &p, uint32_t code)
{
    for (const dcbb_ident &id : p.idents)
        if (id.code == code) return id.name.c_str();
    return nullptr;
}

// Appends even when the same text is already there and returns the new string's number. Use
// dcbb_string_intern to share one entry.
uint32_t dcbb_string(dcbb_program &p, std::string_view text)
{
    p.strings.emplace_back(text);
    return uint32_t(p.strings.size() - 1);
}

uint32_t dcbb_string_intern(dcbb_program &p, std::string_view text)
{
    for (size_t i = 0; i < p.strings.size(); i++)
        if (p.strings[i] == text) return uint32_t(i);
    return dcbb_string(p, text);
}

// The module name is shared through the string table, but the import entry is not: importing a
// module twice gives two entries with the same string number.
uint32_t dcbb_import(dcbb_program &p, std::string_view module)
{
    p.imports.push_back(dcbb_string_intern(p, module));
    return uint32_t(p.imports.size() - 1);
}

// ---- types ----------------------------------------------------------------

dcbb_type dcbb_t(uint8_t base_code)
{
    dcbb_type t;
    t.base[0] = base_code;
    return t;
}

// Puts a new outer level in front of a descriptor (the innermost level drops
// off when all eight are in use).
static dcbb_type push_level(uint8_t code, uint32_t count, const dcbb_type &inner)
{
    // Level 0 is the outermost. An array of 3 arrays of 4 INT becomes the codes ARRAY, ARRAY, INT
    // with 3 and 4 as the first two counts.
    dcbb_type t;
    t.base[0] = code;
    t.count[0] = count;
    for (int i = 1; i < 8; i++) {
        t.base[i] = inner.base[i - 1];
        t.count[i] = inner.count[i - 1];
    }
    // A descriptor has one members number for all its levels, so it moves along unshifted and
    // still belongs to the STRUCT level inside.
    t.members = inner.members;
    return t;
}

dcbb_type dcbb_t_array(uint32_t count, const dcbb_type &element)
{
    return push_level(DCBB_T_ARRAY, count, element);
}

dcbb_type dcbb_t_pointer(const dcbb_type &target)
{
    return push_level(DCBB_T_POINTER, 0, target);
}

// The varspace is named by its number and is looked up when a size or the leaves are needed. Add
// its members before declaring variables of this type, since dcbb_declare reserves the size it
// finds at that moment.
dcbb_type dcbb_t_struct(uint32_t varspace)
{
    dcbb_type t;
    t.base[0] = DCBB_T_STRUCT;
    t.members = varspace;
    return t;
}

// Drops the outer levels: level 1 of an array of INT is plain INT. The freed inner levels keep the
// defaults of a new descriptor.
dcbb_type dcbb_t_from(const dcbb_type &t, int level)
{
    dcbb_type r;
    for (int i = 0; i + level < 8; i++) {
        r.base[i] = t.base[i + level];
        r.count[i] = t.count[i + level];
    }
    r.members = t.members;
    return r;
}

// Size in bytes of the type that starts at the given level. Unknown codes, a struct with an
// invalid varspace number and a type that runs past level 8 count as 0.
static uint64_t tsize_at(const dcbb_program &p, const dcbb_type &t, int level, int depth)
{
    // The depth limit ends the recursion when a struct contains itself through its members.
    if (level >= 8 || depth > 64) return 0;
    switch (t.base[level]) {
    case DCBB_T_INT:
    case DCBB_T_DWORD:
    case DCBB_T_FLOAT:
    case DCBB_T_STRING:
    case DCBB_T_POINTER: return 4;
    case DCBB_T_SHORT:
    case DCBB_T_WORD: return 2;
    case DCBB_T_SBYTE:
    case DCBB_T_BYTE:
    case DCBB_T_CHAR: return 1;
    // The count is the number of elements, not the highest index. An array of 3 structs of an INT
    // and a BYTE takes 3 * (4 + 1) = 15 bytes; no padding is added.
    case DCBB_T_ARRAY: return uint64_t(t.count[level]) * tsize_at(p, t, level + 1, depth + 1);
    case DCBB_T_STRUCT: {
        if (t.members >= p.varspaces.size()) return 0;
        uint64_t sum = 0;
        // Each member has its own descriptor, so its size starts again at level 0. The sizes are
        // summed and the members' offsets play no part here.
        for (const dcbb_var &m : p.varspaces[t.members])
            sum += tsize_at(p, m.type, 0, depth + 1);
        return sum;
    }
    default: return 0;
    }
}

uint32_t dcbb_tsize(const dcbb_program &p, const dcbb_type &t)
{
    return uint32_t(tsize_at(p, t, 0, 0));
}

// Spells a type from the outside in, such as "ARRAY[3] OF POINTER TO INT". A struct or base type
// ends the text, an unknown code gives "?" and its number, and eight levels without an end give a
// bare "?".
std::string dcbb_type_text(const dcbb_type &t)
{
    std::string s;
    for (int i = 0; i < 8; i++) {
        uint8_t c = t.base[i];
        const char *name = dcbb_type_name(c);
        // ARRAY, POINTER and STRUCT also have names in dcbb_type_name, so they must be tested
        // before the general case, which would end the text there.
        if (c == DCBB_T_ARRAY) {
            s += "ARRAY[" + std::to_string(t.count[i]) + "] OF ";
        } else if (c == DCBB_T_POINTER) {
            s += "POINTER TO ";
        } else if (c == DCBB_T_STRUCT) {
            return s + "STRUCT #" + std::to_string(t.members);
        } else if (*name) {
            return s + name;
        } else {
            return s + "?" + std::to_string(c);
        }
    }
    return s + "?";
}

// Collects the single values inside a type with their offsets. An array of 2 structs with an INT
// at 0 and a STRING at 4, placed at 100, gives 100, 104, 108 and 112. False means the walk was cut
// short; the leaves found until then stay in out.
static bool leaves_at(const dcbb_program &p, const dcbb_type &t, int level, uint64_t base,
                      std::vector<dcbb_leaf> &out, size_t limit, int depth)
{
    // The limit counts what out already held on entry. It is tested before each step, so reaching
    // it exactly on the last leaf still returns true.
    if (level >= 8 || depth > 64 || out.size() >= limit || base > UINT32_MAX) return false;
    uint8_t c = t.base[level];
    switch (c) {
    case DCBB_T_ARRAY: {
        // The element size is worked out once, before the loop, and is the distance between
        // elements.
        uint64_t esize = tsize_at(p, t, level + 1, 0);
        for (uint32_t i = 0; i < t.count[level]; i++)
            if (!leaves_at(p, t, level + 1, base + i * esize, out, limit, depth + 1)) return false;
        return true;
    }
    case DCBB_T_STRUCT: {
        if (t.members >= p.varspaces.size()) return true;
        // Members are placed by their stored offsets, unlike in tsize_at, which adds up sizes.
        for (const dcbb_var &m : p.varspaces[t.members])
            if (!leaves_at(p, m.type, 0, base + m.offset, out, limit, depth + 1)) return false;
        return true;
    }
    default:
        // A pointer ends up here and is a leaf of its own; its target is not followed. Codes
        // without a size add nothing but do not stop the walk.
        if (tsize_at(p, t, level, 0) == 0) return true;
        out.push_back({uint32_t(base), c});
        return true;
    }
}

bool dcbb_leaves(const dcbb_program &p, const dcbb_type &t, uint32_t base, std::vector<dcbb_leaf> &out,
                 size_t limit)
{
    return leaves_at(p, t, 0, base, out, limit, 0);
}

// ---- varspaces and variables ----------------------------------------------

uint32_t dcbb_varspace(dcbb_program &p)
{
    p.varspaces.emplace_back();
    return uint32_t(p.varspaces.size() - 1);
}

// Adds a member behind the existing ones and returns its offset in the struct. A varspace number
// past the end creates the varspaces up to it.
uint32_t dcbb_member(dcbb_program &p, uint32_t varspace, std::string_view name, const dcbb_type &t)
{
    if (varspace >= p.varspaces.size()) p.varspaces.resize(varspace + 1);
    // The new offset is the furthest end of any member, not the end of the last one added. After
    // an INT at 0 and a SHORT at 4 it is 6, with no alignment.
    uint32_t offset = 0;
    for (const dcbb_var &m : p.varspaces[varspace])
        offset = std::max<uint32_t>(offset, m.offset + dcbb_tsize(p, m.type));
    dcbb_var v;
    v.type = t;
    v.id = dcbb_id(p, name);
    v.offset = offset;
    p.varspaces[varspace].push_back(v);
    return offset;
}

// Declares a variable in one of the four data areas and returns its offset there. It keeps three
// things in step: the area's initial bytes, its variable list and, except for globals, its list of
// string offsets.
uint32_t dcbb_declare(dcbb_program &p, dcbb_area area, dcbb_proc *proc, std::string_view name,
                      const dcbb_type &t, int64_t offset, const std::vector<uint8_t> &init)
{
    std::vector<uint8_t> *data = nullptr;
    std::vector<dcbb_var> *vars = nullptr;
    std::vector<uint32_t> *strings = nullptr;
    switch (area) {
    case DCBB_GLOBAL: data = &p.global_data, vars = &p.glovars; break;
    case DCBB_LOCAL: data = &p.local_data, vars = &p.locvars, strings = &p.local_strings; break;
    case DCBB_PRIVATE:
        // Private and public areas belong to a procedure. Without one nothing is declared, and the
        // 0 returned looks the same as a valid first offset.
        if (!proc) return 0;
        data = &proc->private_data, vars = &proc->privars, strings = &proc->private_strings;
        break;
    case DCBB_PUBLIC:
        if (!proc) return 0;
        data = &proc->public_data, vars = &proc->pubvars, strings = &proc->public_strings;
        break;
    }
    // Appending places the variable right at the end of the data without alignment: an INT after a
    // single BYTE lands at offset 1. An explicit offset may overlap earlier variables.
    uint32_t at = offset == DCBB_APPEND ? uint32_t(data->size()) : uint32_t(offset);
    uint32_t size = dcbb_tsize(p, t);
    // The area grows with zero bytes and never shrinks, so a variable laid over older data keeps
    // the bytes that init does not cover.
    if (data->size() < size_t(at) + size) data->resize(size_t(at) + size);
    // Initial bytes beyond the variable's size are dropped, so they cannot spill into a neighbour.
    for (size_t i = 0; i < init.size() && i < size; i++)
        (*data)[at + i] = init[i];
    dcbb_var v;
    v.type = t;
    v.id = dcbb_id(p, name);
    v.offset = at;
    vars->push_back(v);
    if (strings) {
        // Strings nested in arrays and structs are listed one by one: an array of 3 strings at
        // offset 8 records 8, 12 and 16.
        std::vector<dcbb_leaf> leaves;
        dcbb_leaves(p, t, at, leaves);
        for (const dcbb_leaf &l : leaves)
            if (l.code == DCBB_T_STRING) strings->push_back(l.offset);
    }
    return at;
}

uint32_t dcbb_global(dcbb_program &p, std::string_view name, const dcbb_type &t,
                     const std::vector<uint8_t> &init)
{
    return dcbb_declare(p, DCBB_GLOBAL, nullptr, name, t, DCBB_APPEND, init);
}

uint32_t dcbb_local(dcbb_program &p, std::string_view name, const dcbb_type &t,
                    const std::vector<uint8_t> &init)
{
    return dcbb_declare(p, DCBB_LOCAL, nullptr, name, t, DCBB_APPEND, init);
}

uint32_t dcbb_private(dcbb_program &p, dcbb_proc &proc, std::string_view name, const dcbb_type &t,
                      const std::vector<uint8_t> &init)
{
    return dcbb_declare(p, DCBB_PRIVATE, &proc, name, t, DCBB_APPEND, init);
}

uint32_t dcbb_public(dcbb_program &p, dcbb_proc &proc, std::string_view name, const dcbb_type &t,
                     const std::vector<uint8_t> &init)
{
    return dcbb_declare(p, DCBB_PUBLIC, &proc, name, t, DCBB_APPEND, init);
}

// A parameter is a private variable that is also counted. The procedure record stores the count
// alone, not which variables are meant.
uint32_t dcbb_param(dcbb_program &p, dcbb_proc &proc, std::string_view name, const dcbb_type &t)
{
    proc.nparams++;
    return dcbb_private(p, proc, name, t);
}

uint32_t dcbb_global_int(dcbb_program &p, std::string_view name, int32_t value)
{
    return dcbb_global(p, name, dcbb_t(DCBB_T_INT), dcbb_i32(value));
}

// The variable's four bytes hold the number of the string in the string table, not its text.
uint32_t dcbb_global_string(dcbb_program &p, std::string_view name, std::string_view text)
{
    return dcbb_global(p, name, dcbb_t(DCBB_T_STRING), dcbb_i32(int32_t(dcbb_string_intern(p, text))));
}

// Low byte first, whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
std::vector<uint8_t> dcbb_i32(int32_t v)
{
    uint32_t u = uint32_t(v);
    return {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
}

// Copies the bit pattern instead of converting the value, so 1.0 gives 00 00 80 3F.
std::vector<uint8_t> dcbb_f32(float v)
{
    int32_t u;
    memcpy(&u, &v, 4);
    return dcbb_i32(u);
}

std::vector<uint8_t> dcbb_i32s(std::initializer_list<int32_t> v)
{
    std::vector<uint8_t> out;
    for (int32_t x : v) {
        std::vector<uint8_t> b = dcbb_i32(x);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// ---- procedures and code --------------------------------------------------

dcbb_proc &dcbb_proc_add(dcbb_program &p, std::string_view name, uint32_t flags)
{
    dcbb_proc &proc = p.procs.emplace_back();
    proc.name = std::string(name);
    proc.id = dcbb_id(p, name);
    proc.flags = flags;
    return proc;
}

// The index is the position in p.procs, which is also what calls are resolved to. With two
// procedures of one name the first is found.
int dcbb_proc_index(const dcbb_program &p, std::string_view name)
{
    for (size_t i = 0; i < p.procs.size(); i++)
        if (p.procs[i].name == name) return int(i);
    return -1;
}

// Keeps the first error and drops later ones. Nothing stops here; dcbb_build reports the error and
// then returns no file.
static void proc_error(dcbb_proc &proc, const std::string &msg)
{
    if (proc.error.empty()) proc.error = "procedure " + proc.name + ": " + msg;
}

// Checks that an instruction takes `operands` operand words.
static void check_operands(dcbb_proc &proc, uint32_t code, int operands)
{
    // The table is looked up by the base opcode, without the modifier that qnl_code puts into the
    // same word.
    const qnl_opcode_info *op = qnl_opcode_get(qnl_code_base(code));
    char buf[64];
    if (!op) {
        snprintf(buf, sizeof buf, "unknown opcode 0x%02X", unsigned(qnl_code_base(code)));
        proc_error(proc, buf);
    } else if (op->operands != operands) {
        snprintf(buf, sizeof buf, "%s takes %d operand(s)", *op->name ? op->name : "line marker",
                 int(op->operands));
        proc_error(proc, buf);
    }
}

void dcbb_op(dcbb_proc &proc, uint32_t code)
{
    // A mismatch is noted in proc.error, yet the word is still added, so the positions of later
    // code and labels stay consistent.
    check_operands(proc, code, 0);
    proc.code.push_back(code);
}

// The operand takes a whole word of its own after the instruction, so this adds two words.
void dcbb_op(dcbb_proc &proc, uint32_t code, uint32_t operand)
{
    check_operands(proc, code, 1);
    proc.code.push_back(code);
    proc.code.push_back(operand);
}

void dcbb_op(dcbb_proc &proc, qnl_mod mod, qnl_op op)
{
    dcbb_op(proc, qnl_code(op, mod));
}

void dcbb_op(dcbb_proc &proc, qnl_mod mod, qnl_op op, uint32_t operand)
{
    dcbb_op(proc, qnl_code(op, mod), operand);
}

void dcbb_op_f(dcbb_proc &proc, uint32_t code, float operand)
{
    uint32_t u;
    memcpy(&u, &operand, 4);
    dcbb_op(proc, code, u);
}

// Writes 0 as the operand and notes where it is, so the label may be defined later. dcbb_build
// fills it in.
void dcbb_jump(dcbb_proc &proc, uint32_t code, std::string_view label)
{
    dcbb_op(proc, code, 0);
    dcbb_fixup f;
    // The operand is the last word written: for a jump at word 5 the operand is word 6, the
    // position after it is 7, and the fixup gets 7 - 1.
    f.pos = dcbb_pos(proc) - 1;
    f.kind = DCBB_FIX_LABEL;
    f.name = std::string(label);
    proc.fixups.push_back(f);
}

// Works like dcbb_jump, but the name is looked up among the procedures, so one may be called
// before it is added. The operand becomes its index in p.procs, not its identifier code.
void dcbb_call(dcbb_proc &proc, uint32_t code, std::string_view procedure)
{
    dcbb_op(proc, code, 0);
    dcbb_fixup f;
    f.pos = dcbb_pos(proc) - 1;
    f.kind = DCBB_FIX_PROC;
    f.name = std::string(procedure);
    proc.fixups.push_back(f);
}

void dcbb_label(dcbb_proc &proc, std::string_view name)
{
    // A second definition is an error and leaves the first position in force. Labels belong to one
    // procedure, so another may reuse the name.
    for (const dcbb_label_def &l : proc.labels)
        if (l.name == name) {
            proc_error(proc, "label " + std::string(name) + " defined twice");
            return;
        }
    proc.labels.push_back({std::string(name), dcbb_pos(proc)});
}

// Adds a line marker whose operand is encoded in resolve_code, because the encoding can depend on
// the program's version. Any other fixup kind is treated as DCBB_FIX_LINE.
void dcbb_line(dcbb_proc &proc, uint32_t file, uint32_t line, dcbb_fixup_kind encoding)
{
    if (encoding != DCBB_FIX_LINE && encoding != DCBB_FIX_LINE_OLD && encoding != DCBB_FIX_LINE_NEW)
        encoding = DCBB_FIX_LINE;
    proc.code.push_back(QNL_OP_LINE);
    proc.code.push_back(0);
    dcbb_fixup f;
    f.pos = dcbb_pos(proc) - 1;
    f.kind = encoding;
    f.file = file;
    f.line = line;
    proc.fixups.push_back(f);
}

// Adds a raw word without the operand check that dcbb_op makes.
void dcbb_word(dcbb_proc &proc, uint32_t word)
{
    proc.code.push_back(word);
}

// ---- system functions, packed and source files ----------------------------

uint32_t dcbb_sysfunc(dcbb_program &p, std::string_view name, uint32_t type, std::string_view signature,
                      int64_t code)
{
    // A negative code asks for a choice: an entry with the same name, type and signature gives its
    // code back, otherwise the next code is one above the highest, so 0 and 7 lead to 8. An
    // explicit code is taken as it is and adds an entry even if the code is in use.
    if (code < 0) {
        for (const dcbb_sysproc &s : p.sysprocs)
            if (s.name == name && s.type == type && s.signature == signature) return s.code;
        uint32_t next = 0;
        for (const dcbb_sysproc &s : p.sysprocs)
            if (s.code >= next) next = s.code + 1;
        code = next;
    }
    // Registers the name as an identifier so that dcbb_build can find a code for the function's
    // record.
    dcbb_id(p, name);
    dcbb_sysproc s;
    s.name = std::string(name);
    s.type = type;
    s.signature = std::string(signature);
    s.code = uint32_t(code);
    p.sysprocs.push_back(s);
    return uint32_t(code);
}

// The caller can use the returned entry to set its optional size, offset and name length, which
// dcbb_build writes in place of the computed ones.
dcbb_file &dcbb_packed_file(dcbb_program &p, std::string_view name, const std::vector<uint8_t> &data)
{
    dcbb_file &f = p.files.emplace_back();
    f.name = std::string(name);
    f.data = data;
    return f;
}

dcbb_file &dcbb_source_file(dcbb_program &p, std::string_view name)
{
    dcbb_file &f = p.sources.emplace_back();
    f.name = std::string(name);
    return f;
}

// ---- output ---------------------------------------------------------------

uint32_t dcbb_get32(const std::vector<uint8_t> &b, size_t o)
{
    // Reads low byte first, and bytes past the end count as 0: the two bytes 34 12 alone read as
    // 0x1234.
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = v << 8 | (o + i < b.size() ? b[o + i] : 0);
    return v;
}

// Writes low byte first and grows the buffer with zeros when the word does not fit.
void dcbb_put32(std::vector<uint8_t> &b, size_t o, uint32_t v)
{
    if (b.size() < o + 4) b.resize(o + 4);
    for (int i = 0; i < 4; i++)
        b[o + i] = uint8_t(v >> (8 * i));
}

namespace
{

// Output buffer for dcbb_build. As the header's space is reserved first, a position in out is also
// an offset in the finished file. The first error is kept and writing goes on.
struct writer {
    std::vector<uint8_t> out;
    std::string error;

    uint32_t pos() const { return uint32_t(out.size()); }
    void align()
    {
        while (out.size() % 4)
            out.push_back(0);
    }
    // Pads to a multiple of four and returns where the next section begins. The write_* helpers
    // that return an offset get it here, so even an empty section has a valid one.
    uint32_t start()
    {
        align();
        return pos();
    }
    void u8(uint8_t v) { out.push_back(v); }
    void u32(uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            out.push_back(uint8_t(v >> (8 * i)));
    }
    void bytes(const void *data, size_t n)
    {
        const uint8_t *b = static_cast<const uint8_t *>(data);
        out.insert(out.end(), b, b + n);
    }
    void fail(const std::string &msg)
    {
        if (error.empty()) error = msg;
    }
};

// A descriptor takes 44 bytes: eight codes, eight counts of four bytes and the members number.
void write_type(writer &w, const dcbb_type &t)
{
    w.bytes(t.base.data(), 8);
    for (uint32_t c : t.count)
        w.u32(c);
    w.u32(t.members);
}

uint32_t write_vars(writer &w, const std::vector<dcbb_var> &vars)
{
    uint32_t at = w.start();
    for (const dcbb_var &v : vars) {
        write_type(w, v.type);
        w.u32(v.id);
        w.u32(v.offset);
        w.u32(v.unused);
    }
    return at;
}

uint32_t write_words(writer &w, const std::vector<uint32_t> &words)
{
    uint32_t at = w.start();
    for (uint32_t v : words)
        w.u32(v);
    return at;
}

uint32_t write_data(writer &w, const std::vector<uint8_t> &data)
{
    uint32_t at = w.start();
    w.bytes(data.data(), data.size());
    return at;
}

// Writes the length that belongs to write_name_bytes, with the closing NUL counted if there is
// one: "abc" gives 4 with it and 3 without. An explicit name_length changes this number but not
// the bytes that follow.
void write_name_entry(writer &w, const dcbb_file &f)
{
    uint32_t len = uint32_t(f.name.size() + (f.name_nul ? 1 : 0));
    w.u32(f.name_length.value_or(len));
}

void write_name_bytes(writer &w, const dcbb_file &f)
{
    w.bytes(f.name.data(), f.name.size());
    if (f.name_nul) w.u8(0);
}

// Code of a procedure with its fixups resolved.
std::vector<uint32_t> resolve_code(const dcbb_program &p, const dcbb_proc &proc, uint32_t version, writer &w)
{
    // Works on a copy, so the program stays unchanged and can be built again.
    std::vector<uint32_t> code = proc.code;
    for (const dcbb_fixup &f : proc.fixups) {
        if (f.pos >= code.size()) continue;
        switch (f.kind) {
        case DCBB_FIX_LABEL: {
            bool found = false;
            for (const dcbb_label_def &l : proc.labels)
                if (l.name == f.name) {
                    // Label positions count words from the start of the procedure's code, not
                    // bytes.
                    code[f.pos] = l.pos;
                    found = true;
                    break;
                }
            if (!found) w.fail("procedure " + proc.name + ": undefined label " + f.name);
            break;
        }
        case DCBB_FIX_PROC: {
            int i = dcbb_proc_index(p, f.name);
            if (i < 0)
                w.fail("procedure " + proc.name + ": unknown procedure " + f.name);
            else
                code[f.pos] = uint32_t(i);
            break;
        }
        // This kind follows the version of the file being built. The next two fix the encoding by
        // passing QNL_LINE_OLD_VERSION or the version after it.
        case DCBB_FIX_LINE: code[f.pos] = qnl_line_encode(version, f.file, f.line); break;
        case DCBB_FIX_LINE_OLD: code[f.pos] = qnl_line_encode(QNL_LINE_OLD_VERSION, f.file, f.line); break;
        case DCBB_FIX_LINE_NEW:
            code[f.pos] = qnl_line_encode(QNL_LINE_OLD_VERSION + 1, f.file, f.line);
            break;
        }
    }
    return code;
}

// Finds the label named for the exit or error code. The 0 returned on a miss never gets out,
// because the failure makes dcbb_build discard the file.
uint32_t label_pos(const dcbb_proc &proc, const std::string &name, writer &w)
{
    for (const dcbb_label_def &l : proc.labels)
        if (l.name == name) return l.pos;
    w.fail("procedure " + proc.name + ": undefined label " + name);
    return 0;
}

} // namespace

// Lays out the file in one pass: space for the header, then the sections in turn, each one's
// offset noted in h, and the header last, once all offsets are known. Errors do not stop the pass;
// they are checked at the end. An empty result means failure.
std::vector<uint8_t> dcbb_build(const dcbb_program &p, std::string *error)
{
    writer w;
    uint32_t h[DCBB_HEADER_WORDS] = {};
    // The DCBB_H_ constants are byte offsets while h is an array of 32-bit words, hence the
    // division by 4.
    auto set = [&](uint32_t offset, uint32_t v) { h[offset / 4] = v; };
    // An overridden version counts here too, so that line markers are encoded for the version the
    // header will show.
    uint32_t version = p.header_override[DCBB_H_VERSION / 4].value_or(p.version);

    for (const dcbb_proc &proc : p.procs)
        if (!proc.error.empty()) w.fail(proc.error);
    if (!p.omit_idents)
        for (const dcbb_ident &id : p.idents)
            if (id.name.size() > DCBB_ID_NAME_SIZE)
                w.fail("identifier name longer than 60 bytes: " + id.name);

    // Must come before the first section, or the offsets taken from the writer would be too small
    // by the header's size.
    w.out.resize(DCBB_HEADER_SIZE);

    set(DCBB_H_SGLOBAL, uint32_t(p.global_data.size()));
    set(DCBB_H_OGLOBAL, write_data(w, p.global_data));
    set(DCBB_H_SLOCAL, uint32_t(p.local_data.size()));
    set(DCBB_H_OLOCAL, write_data(w, p.local_data));
    set(DCBB_H_NLOCSTRINGS, uint32_t(p.local_strings.size()));
    set(DCBB_H_OLOCSTRINGS, write_words(w, p.local_strings));

    set(DCBB_H_OID, w.start());
    // Without identifiers the count stays 0, though the section's offset is still set.
    if (!p.omit_idents) {
        set(DCBB_H_NID, uint32_t(p.idents.size()));
        for (const dcbb_ident &id : p.idents) {
            char name[DCBB_ID_NAME_SIZE] = {};
            // A name that is too long has been reported but the pass goes on, so the copy must be
            // cut to fit the buffer. A name of exactly the full size has no closing NUL.
            memcpy(name, id.name.data(), std::min<size_t>(id.name.size(), DCBB_ID_NAME_SIZE));
            w.bytes(name, sizeof name);
            w.u32(id.code);
        }
    }

    set(DCBB_H_NSTRINGS, uint32_t(p.strings.size()));
    // Offsets count from the start of the text section, not of the file. The strings "ab" and "c"
    // get 0 and 3, and the text is 5 bytes long.
    std::vector<uint32_t> string_offsets;
    std::string text;
    for (const std::string &s : p.strings) {
        string_offsets.push_back(uint32_t(text.size()));
        text += s;
        text += '\0';
    }
    set(DCBB_H_OSTRINGS, write_words(w, string_offsets));
    set(DCBB_H_STEXT, uint32_t(text.size()));
    set(DCBB_H_OTEXT, w.start());
    w.bytes(text.data(), text.size());

    set(DCBB_H_NIMPORTS, uint32_t(p.imports.size()));
    set(DCBB_H_OIMPORTS, write_words(w, p.imports));

    set(DCBB_H_NGLOVARS, uint32_t(p.glovars.size()));
    set(DCBB_H_OGLOVARS, write_vars(w, p.glovars));
    set(DCBB_H_NLOCVARS, uint32_t(p.locvars.size()));
    set(DCBB_H_OLOCVARS, write_vars(w, p.locvars));

    // Varspace records, then each one's members.
    set(DCBB_H_NVARSPACES, uint32_t(p.varspaces.size()));
    uint32_t ovarspaces = w.start();
    set(DCBB_H_OVARSPACES, ovarspaces);
    // The records are reserved as zeros first because the offset of each member list is known only
    // once it is written.
    w.out.resize(w.out.size() + p.varspaces.size() * DCBB_VARSPACE_SIZE);
    for (size_t i = 0; i < p.varspaces.size(); i++) {
        uint32_t at = write_vars(w, p.varspaces[i]);
        // Each record is the member count followed by the offset of the members. It is addressed
        // by position, since writing members can move the buffer's memory.
        dcbb_put32(w.out, ovarspaces + i * DCBB_VARSPACE_SIZE, uint32_t(p.varspaces[i].size()));
        dcbb_put32(w.out, ovarspaces + i * DCBB_VARSPACE_SIZE + 4, at);
    }

    // Procedure records, filled in once each procedure's sections are out.
    set(DCBB_H_NPROCS, uint32_t(p.procs.size()));
    uint32_t oprocs = w.start();
    set(DCBB_H_OPROCSTAB, oprocs);
    w.out.resize(w.out.size() + p.procs.size() * DCBB_PROC_SIZE);
    for (size_t i = 0; i < p.procs.size(); i++) {
        const dcbb_proc &proc = p.procs[i];
        uint32_t r[DCBB_PROC_WORDS] = {};
        // As with set, the offsets are in bytes, here from the start of the record.
        auto rset = [&](uint32_t offset, uint32_t v) { r[offset / 4] = v; };
        rset(DCBB_P_ID, proc.id);
        rset(DCBB_P_FLAGS, proc.flags);
        rset(DCBB_P_NPARAMS, proc.nparams);
        rset(DCBB_P_NPRIVARS, uint32_t(proc.privars.size()));
        rset(DCBB_P_NPRISTRINGS, uint32_t(proc.private_strings.size()));
        rset(DCBB_P_NPUBVARS, uint32_t(proc.pubvars.size()));
        rset(DCBB_P_NPUBSTRINGS, uint32_t(proc.public_strings.size()));
        rset(DCBB_P_UNUSED_1C, proc.unused_1c);
        rset(DCBB_P_SPRIVATE, uint32_t(proc.private_data.size()));
        rset(DCBB_P_SPUBLIC, uint32_t(proc.public_data.size()));
        // The order of these calls is the order of the sections in the file.
        rset(DCBB_P_OPRIVATE, write_data(w, proc.private_data));
        rset(DCBB_P_OPRIVARS, write_vars(w, proc.privars));
        rset(DCBB_P_OPRISTRINGS, write_words(w, proc.private_strings));
        rset(DCBB_P_OPUBLIC, write_data(w, proc.public_data));
        rset(DCBB_P_OPUBVARS, write_vars(w, proc.pubvars));
        rset(DCBB_P_OPUBSTRINGS, write_words(w, proc.public_strings));
        std::vector<uint32_t> code = resolve_code(p, proc, version, w);
        // The size is in bytes although jump targets count words: five words of code give 20.
        rset(DCBB_P_SCODE, uint32_t(code.size() * 4));
        rset(DCBB_P_OCODE, write_words(w, code));
        rset(DCBB_P_UNUSED_48, proc.unused_48);
        // A label name, when given, wins over the numeric position; the same goes for the error
        // code below.
        rset(DCBB_P_OEXITCODE,
             proc.exit_label.empty() ? proc.exit_code : label_pos(proc, proc.exit_label, w));
        rset(DCBB_P_OERRORCODE,
             proc.error_label.empty() ? proc.error_code : label_pos(proc, proc.error_label, w));
        // Overrides come last so that they replace computed values. They change the record alone,
        // not the sections it describes.
        for (uint32_t k = 0; k < DCBB_PROC_WORDS; k++) {
            if (proc.override[k]) r[k] = *proc.override[k];
            dcbb_put32(w.out, oprocs + i * DCBB_PROC_SIZE + k * 4, r[k]);
        }
    }

    // Packed files: the entries, then their contents.
    set(DCBB_H_NFILES, uint32_t(p.files.size()));
    set(DCBB_H_OFILESTAB, w.start());
    // Entries vary in length with their names, so the start of each is remembered for filling in
    // its offset later.
    std::vector<size_t> file_heads;
    for (const dcbb_file &f : p.files) {
        file_heads.push_back(w.out.size());
        write_name_entry(w, f);
        w.u8(f.unused);
        w.u32(f.size.value_or(uint32_t(f.data.size())));
        w.u32(0); // offset, below
        write_name_bytes(w, f);
    }
    for (size_t i = 0; i < p.files.size(); i++) {
        const dcbb_file &f = p.files[i];
        // The contents of each file start on a multiple of four, while the entries above follow
        // one another without padding.
        uint32_t at = w.start();
        w.bytes(f.data.data(), f.data.size());
        uint32_t off = f.offset.value_or(at);
        // The offset lies 9 bytes into the entry, after the name length (4), the unused byte (1)
        // and the size (4).
        for (int k = 0; k < 4; k++)
            w.out[file_heads[i] + 9 + k] = uint8_t(off >> (8 * k));
    }

    set(DCBB_H_NSOURCEFILES, uint32_t(p.sources.size()));
    set(DCBB_H_OSOURCEFILES, w.start());
    // A source file is stored as a name only; its data is not written.
    for (const dcbb_file &f : p.sources) {
        write_name_entry(w, f);
        write_name_bytes(w, f);
    }

    set(DCBB_H_NSYSPROCSCODES, uint32_t(p.sysprocs.size()));
    set(DCBB_H_OSYSPROCSCODES, w.start());
    for (const dcbb_sysproc &s : p.sysprocs) {
        // An explicit id wins, then the identifier of the same name. All bits set means that
        // neither was found, which is also the case when identifiers are omitted and no id is
        // given.
        uint32_t id = 0xFFFFFFFF;
        if (s.id)
            id = *s.id;
        else if (!p.omit_idents)
            for (const dcbb_ident &i : p.idents)
                if (i.name == s.name) {
                    id = i.code;
                    break;
                }
        w.u32(id);
        w.u32(s.type);
        // One signature character stands for one parameter, so the count is also the length of the
        // text that follows without a NUL. An override changes the number and not the text.
        w.u32(s.params.value_or(uint32_t(s.signature.size())));
        w.u32(s.code);
        w.bytes(s.signature.data(), s.signature.size());
    }

    set(DCBB_H_VERSION, p.version);
    // The first two words are skipped because they hold the eight magic bytes copied below;
    // overrides for them have no effect.
    for (uint32_t k = 2; k < DCBB_HEADER_WORDS; k++) {
        if (p.header_override[k]) h[k] = *p.header_override[k];
        dcbb_put32(w.out, k * 4, h[k]);
    }
    memcpy(w.out.data(), p.magic.data(), 8);

    // The message goes to the caller's string, or to stderr if none was passed.
    if (!w.error.empty()) {
        if (error)
            *error = w.error;
        else
            fprintf(stderr, "dcbb_build: %s\n", w.error.c_str());
        return {};
    }
    return w.out;
}

bool dcbb_write(const dcbb_program &p, const std::string &path, std::string *error)
{
    std::string err;
    std::vector<uint8_t> bytes = dcbb_build(p, &err);
    // A successful build contains at least the header, so an empty result can only be a failure.
    if (bytes.empty()) {
        if (error) *error = err;
        return false;
    }
    // The file is opened after the build has succeeded, so a program with errors leaves an
    // existing file untouched.
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) {
        if (error) *error = "cannot open " + path + " for writing";
        return false;
    }
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // because buffered data may fail to reach the disk only at this point.
    ok = fclose(f) == 0 && ok;
    if (!ok && error) *error = "cannot write " + path;
    return ok;
}
