// Builder of compiled program files (".dcb") for tests and the qasm tool.
//
// A dcbb_program is a plain record of everything a program file holds; fill
// it through the helpers below (or edit its fields directly), then
// dcbb_build() lays it out byte-exact:
//
//     dcbb_program p;
//     dcbb_import(p, "mod_say");
//     uint32_t say = dcbb_sysfunc(p, "SAY", 0, "S");
//     dcbb_proc &m = dcbb_proc_add(p, "MAIN");
//     dcbb_op(m, QNL_MOD_STRING, QNL_OP_PUSH, dcbb_string(p, "hello"));
//     dcbb_op(m, QNL_OP_SYSPROC, say);
//     dcbb_op(m, QNL_OP_END);
//     std::vector<uint8_t> bytes = dcbb_build(p);
//
// The runtime matches names byte for byte and upper-cases the names it looks
// up, so give procedures, variables and system functions upper-case names.
//
// Layout written by dcbb_build (every section starts on a 4-byte boundary;
// an empty section's offset is where it would have started):
//   header, global data, local data, local string offsets, identifiers,
//   string offsets, string text, imports, global vars, local vars, varspace
//   records, varspace members, procedure records, then per procedure its
//   private data, private vars, private string offsets, public data, public
//   vars, public string offsets, code; packed-file entries, packed-file
//   contents, source-file entries, system-function references.
//
// Malformed files: every header word can be overridden (header_override),
// every procedure record word too (dcbb_proc::override), as can a packed
// file's size, offset and name length and a system-function reference's
// parameter count. Raw code words go in with dcbb_word(). The bytes returned
// by dcbb_build() may also be patched with dcbb_put32().
#pragma once

#include "runtime/opcodes.h"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Sizes of the file's records.
constexpr uint32_t DCBB_HEADER_SIZE = 140;
constexpr uint32_t DCBB_PROC_SIZE = 84;
constexpr uint32_t DCBB_ID_SIZE = 64;
constexpr uint32_t DCBB_ID_NAME_SIZE = 60;
constexpr uint32_t DCBB_TYPEDEF_SIZE = 44;
constexpr uint32_t DCBB_VAR_SIZE = 56;
constexpr uint32_t DCBB_VARSPACE_SIZE = 8;
constexpr uint32_t DCBB_FILE_HEAD_SIZE = 13;
constexpr uint32_t DCBB_SYSPROC_HEAD_SIZE = 16;
constexpr uint32_t DCBB_DEFAULT_VERSION = 0x0710;

// Byte offsets of the header's words.
enum dcbb_header_offset : uint32_t {
    DCBB_H_VERSION = 0x08,
    DCBB_H_NPROCS = 0x0C,
    DCBB_H_NFILES = 0x10,
    DCBB_H_NID = 0x14,
    DCBB_H_NSTRINGS = 0x18,
    DCBB_H_NLOCSTRINGS = 0x1C,
    DCBB_H_NLOCVARS = 0x20,
    DCBB_H_NGLOVARS = 0x24,
    DCBB_H_NVARSPACES = 0x28,
    DCBB_H_SGLOBAL = 0x2C,
    DCBB_H_SLOCAL = 0x30,
    DCBB_H_STEXT = 0x34,
    DCBB_H_NIMPORTS = 0x38,
    DCBB_H_NSOURCEFILES = 0x3C,
    DCBB_H_NSYSPROCSCODES = 0x40,
    DCBB_H_UNUSED_44 = 0x44,
    DCBB_H_UNUSED_48 = 0x48,
    DCBB_H_OPROCSTAB = 0x4C,
    DCBB_H_OID = 0x50,
    DCBB_H_OSTRINGS = 0x54,
    DCBB_H_OTEXT = 0x58,
    DCBB_H_OGLOBAL = 0x5C,
    DCBB_H_OGLOVARS = 0x60,
    DCBB_H_OLOCAL = 0x64,
    DCBB_H_OLOCVARS = 0x68,
    DCBB_H_OLOCSTRINGS = 0x6C,
    DCBB_H_OVARSPACES = 0x70,
    DCBB_H_OFILESTAB = 0x74,
    DCBB_H_OIMPORTS = 0x78,
    DCBB_H_OSOURCEFILES = 0x7C,
    DCBB_H_OSYSPROCSCODES = 0x80,
    DCBB_H_UNUSED_84 = 0x84,
    DCBB_H_UNUSED_88 = 0x88,
};
constexpr uint32_t DCBB_HEADER_WORDS = DCBB_HEADER_SIZE / 4; // words 0 and 1 are the magic

// Byte offsets of a procedure record's words.
enum dcbb_proc_offset : uint32_t {
    DCBB_P_ID = 0x00,
    DCBB_P_FLAGS = 0x04,
    DCBB_P_NPARAMS = 0x08,
    DCBB_P_NPRIVARS = 0x0C,
    DCBB_P_NPRISTRINGS = 0x10,
    DCBB_P_NPUBVARS = 0x14,
    DCBB_P_NPUBSTRINGS = 0x18,
    DCBB_P_UNUSED_1C = 0x1C,
    DCBB_P_SPRIVATE = 0x20,
    DCBB_P_SPUBLIC = 0x24,
    DCBB_P_SCODE = 0x28,
    DCBB_P_OPRIVATE = 0x2C,
    DCBB_P_OPRIVARS = 0x30,
    DCBB_P_OPRISTRINGS = 0x34,
    DCBB_P_OPUBLIC = 0x38,
    DCBB_P_OPUBVARS = 0x3C,
    DCBB_P_OPUBSTRINGS = 0x40,
    DCBB_P_OCODE = 0x44,
    DCBB_P_UNUSED_48 = 0x48,
    DCBB_P_OEXITCODE = 0x4C,
    DCBB_P_OERRORCODE = 0x50,
};
constexpr uint32_t DCBB_PROC_WORDS = DCBB_PROC_SIZE / 4;

// Names of the header and procedure-record words, for listings and the
// assembler's overrides; nullptr ends each table.
struct dcbb_field_name {
    const char *name;
    uint32_t offset;
};
extern const dcbb_field_name dcbb_header_fields[];
extern const dcbb_field_name dcbb_proc_fields[];
// Offset of a field by name (case-insensitive), or -1.
int dcbb_field_find(const dcbb_field_name *table, std::string_view name);

// Type codes of type descriptors.
enum dcbb_type_code : uint8_t {
    DCBB_T_INT = 1,
    DCBB_T_DWORD = 2,
    DCBB_T_SHORT = 3,
    DCBB_T_WORD = 4,
    DCBB_T_SBYTE = 5,
    DCBB_T_BYTE = 6,
    DCBB_T_CHAR = 8,
    DCBB_T_FLOAT = 9,
    DCBB_T_STRING = 16,
    DCBB_T_ARRAY = 17,
    DCBB_T_STRUCT = 18,
    DCBB_T_POINTER = 19,
};
// Name of a type code ("INT", "SIGNED BYTE", "ARRAY", ...) or "" when unknown.
const char *dcbb_type_name(uint8_t code);

// A type descriptor: one code per level, the count of each array level, and
// the varspace of the (innermost) structure.
struct dcbb_type {
    std::array<uint8_t, 8> base{};
    std::array<uint32_t, 8> count{};
    uint32_t members = 0;
};

// A variable descriptor. `unused` is the record's last, unread word.
struct dcbb_var {
    dcbb_type type;
    uint32_t id = 0;
    uint32_t offset = 0;
    uint32_t unused = 0;
};

struct dcbb_ident {
    std::string name; // at most 60 bytes (60 leaves no NUL)
    uint32_t code = 0;
};

// Code operands resolved when the program is built.
enum dcbb_fixup_kind : uint8_t {
    DCBB_FIX_LABEL,    // position of a label of the same procedure
    DCBB_FIX_PROC,     // index of the procedure of that name
    DCBB_FIX_LINE,     // line marker in the encoding of the program's version
    DCBB_FIX_LINE_OLD, // line marker, 8-bit file index and 24-bit line
    DCBB_FIX_LINE_NEW, // line marker, 12-bit file index and 20-bit line
};
struct dcbb_fixup {
    uint32_t pos = 0; // word to fill
    dcbb_fixup_kind kind = DCBB_FIX_LABEL;
    std::string name;  // label or procedure name
    uint32_t file = 0; // line markers
    uint32_t line = 0;
};

struct dcbb_label_def {
    std::string name;
    uint32_t pos = 0;
};

struct dcbb_proc {
    std::string name; // identifier name ("MAIN" for the main procedure)
    uint32_t id = 0;  // identifier code (dcbb_proc_add sets it from the name)
    uint32_t flags = 0;
    uint32_t nparams = 0;
    std::vector<uint8_t> private_data;
    std::vector<dcbb_var> privars;
    std::vector<uint32_t> private_strings; // offsets of string variables
    std::vector<uint8_t> public_data;
    std::vector<dcbb_var> pubvars;
    std::vector<uint32_t> public_strings;
    std::vector<uint32_t> code;
    std::vector<dcbb_label_def> labels;
    std::vector<dcbb_fixup> fixups;
    uint32_t exit_code = 0;  // exit handler position in words (0 = none)
    uint32_t error_code = 0; // error handler position
    std::string exit_label;  // when set, replaces exit_code by the label's position
    std::string error_label;
    uint32_t unused_1c = 0, unused_48 = 0;
    // Replacement of any record word, indexed by byte offset / 4.
    std::array<std::optional<uint32_t>, DCBB_PROC_WORDS> override{};
    std::string error; // first misuse of the code helpers, reported by dcbb_build
};

// A packed-file entry or a source-file entry's name and, for packed files,
// its contents.
struct dcbb_file {
    std::string name;
    bool name_nul = true;                 // write a NUL after the name (counted in the length)
    std::optional<uint32_t> name_length;  // replaces the written name length
    uint8_t unused = 0;                   // the unread byte at +4
    std::vector<uint8_t> data;            // contents, written after the entries
    std::optional<uint32_t> size, offset; // replace the written size and offset
};

struct dcbb_sysproc {
    std::string name;
    uint32_t type = 0;          // return type code
    std::string signature;      // parameter characters
    uint32_t code = 0;          // operand of SYSCALL / SYSPROC
    std::optional<uint32_t> id; // replaces the identifier code (default: the name's; -1 without identifiers)
    std::optional<uint32_t>
        params; // replaces the written parameter count (the signature is still written whole)
};

struct dcbb_program {
    std::array<uint8_t, 8> magic = {'d', 'c', 'b', 0x0D, 0x0A, 0x1F, 0x00, 0x00};
    uint32_t version = DCBB_DEFAULT_VERSION;
    // Replacement of any header word, indexed by byte offset / 4 (2 .. 34).
    std::array<std::optional<uint32_t>, DCBB_HEADER_WORDS> header_override{};

    std::vector<dcbb_ident> idents;
    bool omit_idents = false; // write NID 0 and no identifier records
    std::vector<std::string> strings;
    std::vector<uint32_t> imports; // string ids of module names
    std::vector<uint8_t> global_data;
    std::vector<dcbb_var> glovars;
    std::vector<uint8_t> local_data;
    std::vector<dcbb_var> locvars;
    std::vector<uint32_t> local_strings;
    std::vector<std::vector<dcbb_var>> varspaces;
    std::deque<dcbb_proc> procs; // a deque: references stay valid while procedures are added
    std::vector<dcbb_file> files;
    std::vector<dcbb_file> sources; // names only
    std::vector<dcbb_sysproc> sysprocs;

    // Assembler state kept between dcbb_assemble calls on the same program:
    // structure names, constants and the files already included.
    std::map<std::string, uint32_t> asm_structs;
    std::map<std::string, int64_t> asm_consts;
    std::set<std::string> asm_included;
};

// Identifier codes are handed out from here upward, in order of first use,
// so that codes differ from table indexes.
constexpr uint32_t DCBB_FIRST_ID_CODE = 256;

// ---- names and strings ----------------------------------------------------

// Code of an identifier, added when the program has none of that name.
uint32_t dcbb_id(dcbb_program &p, std::string_view name);
// Name of an identifier code, or nullptr.
const char *dcbb_id_name(const dcbb_program &p, uint32_t code);
// Adds a static string and returns its id (always a new entry).
uint32_t dcbb_string(dcbb_program &p, std::string_view text);
// Id of the first static string with that text, added when absent.
uint32_t dcbb_string_intern(dcbb_program &p, std::string_view text);
// Imports a module by name (adds its name string); returns the import's index.
uint32_t dcbb_import(dcbb_program &p, std::string_view module);

// ---- types ----------------------------------------------------------------

dcbb_type dcbb_t(uint8_t base_code); // INT, FLOAT, STRING...
dcbb_type dcbb_t_array(uint32_t count, const dcbb_type &element);
dcbb_type dcbb_t_pointer(const dcbb_type &target);
dcbb_type dcbb_t_struct(uint32_t varspace);
// Size in bytes, as the runtime computes it.
uint32_t dcbb_tsize(const dcbb_program &p, const dcbb_type &t);
// Descriptor from one level on (element type of an array, target of a pointer).
dcbb_type dcbb_t_from(const dcbb_type &t, int level);
// Text form: "INT", "ARRAY[3] OF BYTE", "POINTER TO STRUCT #1"...
std::string dcbb_type_text(const dcbb_type &t);

// A scalar inside a type: its byte offset and type code (pointers are scalars).
struct dcbb_leaf {
    uint32_t offset;
    uint8_t code;
};
// Scalars of a type in memory order (at most `limit`); false on a runaway type.
bool dcbb_leaves(const dcbb_program &p, const dcbb_type &t, uint32_t base, std::vector<dcbb_leaf> &out,
                 size_t limit = 1u << 20);

// ---- varspaces and variables ----------------------------------------------

// New empty varspace (structure member list); returns its index.
uint32_t dcbb_varspace(dcbb_program &p);
// Appends a member behind the last one; returns its offset in the structure.
uint32_t dcbb_member(dcbb_program &p, uint32_t varspace, std::string_view name, const dcbb_type &t);

enum dcbb_area : uint8_t { DCBB_GLOBAL, DCBB_LOCAL, DCBB_PRIVATE, DCBB_PUBLIC };
constexpr int64_t DCBB_APPEND = -1;

// Declares a variable in an area (proc needed for private and public):
// places it at `offset`, or behind the area's end with DCBB_APPEND, grows the
// area's data to cover it, copies `init` (at most the variable's size) into
// it, and lists every string element of a local, private or public variable
// among the area's string offsets. Returns the offset.
uint32_t dcbb_declare(dcbb_program &p, dcbb_area area, dcbb_proc *proc, std::string_view name,
                      const dcbb_type &t, int64_t offset = DCBB_APPEND,
                      const std::vector<uint8_t> &init = {});
uint32_t dcbb_global(dcbb_program &p, std::string_view name, const dcbb_type &t,
                     const std::vector<uint8_t> &init = {});
uint32_t dcbb_local(dcbb_program &p, std::string_view name, const dcbb_type &t,
                    const std::vector<uint8_t> &init = {});
uint32_t dcbb_private(dcbb_program &p, dcbb_proc &proc, std::string_view name, const dcbb_type &t,
                      const std::vector<uint8_t> &init = {});
uint32_t dcbb_public(dcbb_program &p, dcbb_proc &proc, std::string_view name, const dcbb_type &t,
                     const std::vector<uint8_t> &init = {});
// A parameter: a private variable counted in nparams (declare parameters first).
uint32_t dcbb_param(dcbb_program &p, dcbb_proc &proc, std::string_view name, const dcbb_type &t);
// Shorthands: 32-bit integer and string variables with an initial value.
uint32_t dcbb_global_int(dcbb_program &p, std::string_view name, int32_t value);
uint32_t dcbb_global_string(dcbb_program &p, std::string_view name, std::string_view text);

// Initial-value bytes.
std::vector<uint8_t> dcbb_i32(int32_t v);
std::vector<uint8_t> dcbb_f32(float v);
std::vector<uint8_t> dcbb_i32s(std::initializer_list<int32_t> v);

// ---- procedures and code --------------------------------------------------

// New procedure (its name becomes an identifier).
dcbb_proc &dcbb_proc_add(dcbb_program &p, std::string_view name, uint32_t flags = 0);
// Index of the first procedure of that name, or -1.
int dcbb_proc_index(const dcbb_program &p, std::string_view name);

// Appends an instruction. `code` is a base opcode, optionally with a
// modifier (qnl_code()); the operand count must match the instruction table.
// Modifiers are not checked here, so codes the interpreter refuses can be made.
void dcbb_op(dcbb_proc &proc, uint32_t code);
void dcbb_op(dcbb_proc &proc, uint32_t code, uint32_t operand);
void dcbb_op(dcbb_proc &proc, qnl_mod mod, qnl_op op);
void dcbb_op(dcbb_proc &proc, qnl_mod mod, qnl_op op, uint32_t operand);
// Float operand (PUSH of a float's bit pattern).
void dcbb_op_f(dcbb_proc &proc, uint32_t code, float operand);
// Instruction whose operand is a label's position (defined before or after).
void dcbb_jump(dcbb_proc &proc, uint32_t code, std::string_view label);
// Instruction whose operand is the index of the named procedure (CALL, PROCESS, TYPE).
void dcbb_call(dcbb_proc &proc, uint32_t code, std::string_view procedure);
// Defines a label at the current position.
void dcbb_label(dcbb_proc &proc, std::string_view name);
// Line marker; DCBB_FIX_LINE takes the encoding from the program's version
// (a version override included), the other two force one.
void dcbb_line(dcbb_proc &proc, uint32_t file, uint32_t line, dcbb_fixup_kind encoding = DCBB_FIX_LINE);
// Raw word.
void dcbb_word(dcbb_proc &proc, uint32_t word);
// Position of the next word.
inline uint32_t dcbb_pos(const dcbb_proc &proc)
{
    return uint32_t(proc.code.size());
}

// ---- system functions, packed and source files ----------------------------

// Reference to a system function by name, return type and signature; returns
// its code. The same name, type and signature again gives the same code. Codes
// count up from 0 unless `code` is given.
uint32_t dcbb_sysfunc(dcbb_program &p, std::string_view name, uint32_t type, std::string_view signature,
                      int64_t code = -1);
dcbb_file &dcbb_packed_file(dcbb_program &p, std::string_view name, const std::vector<uint8_t> &data);
dcbb_file &dcbb_source_file(dcbb_program &p, std::string_view name);

// ---- output ---------------------------------------------------------------

// Lays the program out. On an error (undefined label, unknown procedure,
// misused helper, identifier name too long...) returns an empty vector and
// sets *error (or prints it to standard error when error is nullptr).
std::vector<uint8_t> dcbb_build(const dcbb_program &p, std::string *error = nullptr);
// dcbb_build and write to a file; false with *error set on failure.
bool dcbb_write(const dcbb_program &p, const std::string &path, std::string *error = nullptr);

// Little-endian access to built bytes (reads past the end give 0, writes past it grow the vector).
uint32_t dcbb_get32(const std::vector<uint8_t> &bytes, size_t offset);
void dcbb_put32(std::vector<uint8_t> &bytes, size_t offset, uint32_t value);

// ---- assembler (qasm text, see tools/qasm/README.md) ----------------------

// Assembles text into p (which may already hold declarations). `filename`
// names the text in messages and anchors relative includes; include_dirs are
// searched after the including file's folder, and the folder holding the
// standard prelude last. On an error returns false with *error set to
// "file:line: message".
bool dcbb_assemble(dcbb_program &p, std::string_view text, const std::string &filename, std::string *error,
                   const std::vector<std::string> &include_dirs = {});
bool dcbb_assemble_file(dcbb_program &p, const std::string &path, std::string *error,
                        const std::vector<std::string> &include_dirs = {});
// Folder of the standard prelude (prelude.qasm).
const char *dcbb_prelude_dir();
// Declares the standard prelude (fixed locals, predefined globals) in p.
bool dcbb_prelude(dcbb_program &p, std::string *error = nullptr);

// ---- reading and listing --------------------------------------------------

// Lists a program file: header, sections, variables and code. Every count,
// offset and size is bounds-checked; problems are listed, not fatal.
std::string dcbb_dump(const uint8_t *data, size_t size);
inline std::string dcbb_dump(const std::vector<uint8_t> &bytes)
{
    return dcbb_dump(bytes.data(), bytes.size());
}

// Reads a program file back into a dcbb_program (identifiers, strings,
// imports, areas, variables, varspaces, procedures with their code as words,
// packed and source files, system-function references). Labels are not
// recovered. False with *error set when a count, offset or size does not fit
// the file.
bool dcbb_read(const uint8_t *data, size_t size, dcbb_program &out, std::string *error = nullptr);
