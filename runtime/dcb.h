// Compiled program ("data code block"): the file's records, the tables the
// loader builds from them, and the lookups between names and identifier codes.
//
// Every count, offset and size of a program file is checked before use: a
// truncated or inconsistent file fails the load with one error line on
// standard error and leaves the previously loaded program (if any) in place.
//
// What the loader guarantees to the interpreter, per procedure:
//   - the code array holds code_size / 4 words plus one END word behind them,
//     so running off the end executes END;
//   - every instruction's operand words lie inside the code;
//   - every jump-like operand (jumps, MN_NCALL, CLONE, MN_EXITHNDLR,
//     MN_ERRHNDLR) and the exit and error handler positions are instruction
//     starts inside the code (0 included);
//   - direct loads (GET_PRIVATE, GET_PUBLIC, GET_LOCAL, GET_REMOTE,
//     GET_GLOBAL) read inside the area plus its 4 spare bytes;
//   - the parameters fit in the private area, every string offset names a
//     whole word inside its area, every variable lies inside its area, and
//     every type descriptor reachable from a variable is well formed.
// What the interpreter must still check at run time: positions popped by
// RETURN from MN_NCALL, script pointers (PTR, LET, INDEX, ARRAY and the
// address instructions), remote ids and GET_REMOTE_PUBLIC offsets (the other
// process's public area), procedure indexes of CALL, PROCESS and TYPE,
// system-function codes, string ids taken from the stack, line-marker file
// indexes, and the evaluation stack's bounds.
#pragma once

#include <cstddef>
#include <cstdint>

struct FILE_HANDLE;

// Record sizes in the file.
constexpr uint32_t DCB_HEADER_SIZE = 140;
constexpr uint32_t DCB_PROC_SIZE = 84;
constexpr uint32_t DCB_ID_SIZE = 64;
constexpr uint32_t DCB_ID_NAME_SIZE = 60;
constexpr uint32_t DCB_TYPEDEF_SIZE = 44;
constexpr uint32_t DCB_VAR_SIZE = 56;
constexpr uint32_t DCB_VARSPACE_SIZE = 8;
constexpr uint32_t DCB_FILE_HEAD_SIZE = 13;
constexpr uint32_t DCB_SYSPROC_HEAD_SIZE = 16;

constexpr uint32_t DCB_MIN_VERSION = 0x0700;
// Packed-file and source-file names, terminator excluded.
constexpr uint32_t DCB_NAME_MAX = 4095;
// Predefined globals (argument count, 32 argument strings, a spare word and
// the operating-system id) and fixed locals every program must hold.
constexpr uint32_t DCB_FIXED_GLOBALS_SIZE = 140;
constexpr uint32_t DCB_FIXED_LOCALS_SIZE = 44;
// Highest code a system-function reference may carry.
constexpr uint32_t DCB_SYSPROC_CODE_MAX = 0xFFFF;
// Deepest nesting of structures inside structures.
constexpr int DCB_STRUCT_DEPTH_MAX = 256;

extern const uint8_t dcb_magic[8]; // "dcb" 0D 0A 1F 00 00

// Type codes of DCB_TYPEDEF levels.
enum {
    TYPE_UNDEFINED = 0,
    TYPE_INT = 1,
    TYPE_DWORD = 2,
    TYPE_SHORT = 3,
    TYPE_WORD = 4,
    TYPE_SBYTE = 5,
    TYPE_BYTE = 6,
    TYPE_CHAR = 8,
    TYPE_FLOAT = 9,
    TYPE_STRING = 16,
    TYPE_ARRAY = 17,
    TYPE_STRUCT = 18,
    TYPE_POINTER = 19,
};

// Bytes of a scalar type code; 0 for arrays, structures and unknown codes.
constexpr uint32_t dcb_scalar_size(uint8_t code)
{
    switch (code) {
    case TYPE_INT:
    case TYPE_DWORD:
    case TYPE_FLOAT:
    case TYPE_STRING:
    case TYPE_POINTER: return 4;
    case TYPE_SHORT:
    case TYPE_WORD: return 2;
    case TYPE_SBYTE:
    case TYPE_BYTE:
    case TYPE_CHAR: return 1;
    default: return 0;
    }
}

constexpr int DCB_TYPE_LEVELS = 8;

// Type descriptor, the same in the file and in memory.
struct DCB_TYPEDEF {
    uint8_t BaseType[DCB_TYPE_LEVELS];
    uint32_t Count[DCB_TYPE_LEVELS];
    uint32_t Members; // varspace of a structure
};
static_assert(sizeof(DCB_TYPEDEF) == DCB_TYPEDEF_SIZE);

struct DCB_VAR {
    DCB_TYPEDEF Type;
    uint32_t ID;
    uint32_t Offset;
    uint32_t Varspace; // not read
};
static_assert(sizeof(DCB_VAR) == DCB_VAR_SIZE);

struct DCB_VARSPACE {
    uint32_t NVars;
    uint32_t OVars;
};

struct DCB_ID {
    char Name[DCB_ID_NAME_SIZE];
    uint32_t Code;
};
static_assert(sizeof(DCB_ID) == DCB_ID_SIZE);

struct DCB_HEADER_DATA {
    uint8_t Header[8];
    uint32_t Version;
    uint32_t NProcs;
    uint32_t NFiles;
    uint32_t NID;
    uint32_t NStrings;
    uint32_t NLocStrings;
    uint32_t NLocVars;
    uint32_t NGloVars;
    uint32_t NVarSpaces;
    uint32_t SGlobal;
    uint32_t SLocal;
    uint32_t SText;
    uint32_t NImports;
    uint32_t NSourceFiles;
    uint32_t NSysProcsCodes;
    uint32_t Unused44, Unused48;
    uint32_t OProcsTab;
    uint32_t OID;
    uint32_t OStrings; // rebased: absolute position in the file
    uint32_t OText;    // rebased
    uint32_t OGlobal;
    uint32_t OGloVars;
    uint32_t OLocal;
    uint32_t OLocVars;
    uint32_t OLocStrings;
    uint32_t OVarSpaces;
    uint32_t OFilesTab;
    uint32_t OImports;
    uint32_t OSourceFiles;
    uint32_t OSysProcsCodes;
    uint32_t Unused84, Unused88;
};
static_assert(sizeof(DCB_HEADER_DATA) == DCB_HEADER_SIZE);

struct DCB_PROC_DATA {
    uint32_t ID;
    uint32_t Flags;
    uint32_t NParams;
    uint32_t NPriVars;
    uint32_t NPriStrings;
    uint32_t NPubVars;
    uint32_t NPubStrings;
    uint32_t Unused1C;
    uint32_t SPrivate;
    uint32_t SPublic;
    uint32_t SCode;
    uint32_t OPrivate;
    uint32_t OPriVars;
    uint32_t OPriStrings;
    uint32_t OPublic;
    uint32_t OPubVars;
    uint32_t OPubStrings;
    uint32_t OCode;
    uint32_t Unused48;
    uint32_t OExitCode;
    uint32_t OErrorCode;
};
static_assert(sizeof(DCB_PROC_DATA) == DCB_PROC_SIZE);

// A procedure record with its variable descriptors (null when none).
struct DCB_PROC {
    DCB_PROC_DATA data;
    DCB_VAR *privar;
    DCB_VAR *pubvar;
};

// A system-function reference of the program.
struct DCB_SYSPROC_CODE {
    uint32_t Id; // identifier code of the name; -1 without identifiers
    uint32_t Type;
    uint32_t Params;
    uint32_t Code;
    char *ParamTypes; // Params characters and a NUL
};

// The lines of one source file: its text as one block, each line ended by a
// NUL in place, and where each line starts in it.
struct DCB_SOURCE_LINES {
    char *text;
    uint32_t *starts;
    const char *operator[](int64_t line) const { return text + starts[line]; }
};

// The loaded program.
struct DCB_HEADER {
    DCB_HEADER_DATA data;
    DCB_ID *id;
    DCB_VAR *glovar;
    DCB_VAR *locvar;
    DCB_PROC *proc;
    DCB_VARSPACE *varspace;
    DCB_VAR **varspace_vars; // member descriptors per varspace, null when empty
    uint32_t *varspace_size; // bytes of the structure of each varspace
    uint32_t *imports;       // string ids of the module names
    char **sourcefiles;      // per source file: its name, null when not read
    int32_t *sourcecount;    // its line count
    // Its lines, line n at [n - 1].
    DCB_SOURCE_LINES *sourcelines;
};

// One procedure, as the interpreter and the instances use it.
struct PROCDEF {
    uint8_t *pridata;      // private template (private_size + 4 bytes)
    uint8_t *pubdata;      // public template (public_size + 4 bytes)
    uint32_t *code;        // code_size / 4 words and a closing END word; null without code
    uint8_t *starts;       // instruction starts of the code and its closing END, one bit a word
    const void **threaded; // the interpreter's handler of each word and the END, then as many trace
                           // entries, then (for a proven procedure) as many handlers without stack checks
    const void **traced;    // the trace entries in threaded
    const void **unchecked; // the handlers without stack checks in threaded; null when not proven
    const void **entry;     // where a run from the start dispatches: unchecked, else threaded
    const void **resumed;   // threaded, where a resumed run may dispatch at once; null for long passes
    uint16_t *handlers;     // long passes: each word's handler (vm_dispatch.h), which counting
                            // starts replace in threaded and unchecked; else null
    int16_t *depths;       // proven stack depth at each word and the END (-1 none); null when not proven
    int32_t max_depth;     // greatest proven stack depth; -1 when not proven
    int32_t exitcode;      // exit handler position in words (0 none)
    int32_t errorcode;     // error handler position
    int32_t weight;        // what a pass through its code counts (vm_weight.h): 1 for short passes
    uint8_t *image;        // a new instance's data block (host memory), made on first use
    uint32_t image_size;   // its bytes: the local, private and public areas, each padded to 8
    uint32_t image_pri;    // offsets of the private and public areas in it
    uint32_t image_pub;
    int32_t *strings;      // private string offsets
    int32_t *pubstrings;   // public string offsets
    int32_t private_size;
    int32_t public_size;
    int32_t code_size; // bytes
    int32_t string_count;
    int32_t pubstring_count;
    bool has_strings; // its instances have string variables, the locals' included
    int32_t params;      // at least 0
    int32_t param_words; // of the parameters, those its private area has room for
    int32_t id;
    int32_t type; // index in procs, the process type of its instances
    int32_t flags;
    const char *name;
    int32_t breakpoint;
};

// Procedure flag honoured by FRAME: the caller is not released.
constexpr int32_t PROC_FLAG_NO_RELEASE = 0x4;

extern DCB_HEADER dcb;
// SGlobal + 4 bytes; read by the interpreter: direct addressing inside the library.
extern __attribute__((visibility("hidden"))) uint8_t *globaldata;
extern uint8_t *localdata;  // local template, SLocal + 4 bytes
extern int32_t local_size;
extern int32_t *localstr; // offsets of the local string variables
extern int32_t local_strings;
// procs and procdef_count are read at every CALL: direct addressing inside the library.
extern __attribute__((visibility("hidden"))) PROCDEF *procs; // procdef_count rows and a zero row
extern __attribute__((visibility("hidden"))) int32_t procdef_count;
extern PROCDEF *mainproc;
extern DCB_SYSPROC_CODE *sysproc_code_ref; // dcb.data.NSysProcsCodes rows
extern FILE_HANDLE *dcb_file;              // the program's file, kept open by dcb_load

// Loads the program file named by a game path: 0 when there is no such
// file; a file that exists but cannot be opened is fatal (status 1).
int dcb_load(const char *path);
// Loads the program that starts at byte base of an open file; path names the
// container of its packed files. 1 on success; 0 for a wrong magic or
// version (silently) or a malformed program (with an error line).
int dcb_load_from(FILE_HANDLE *file, const char *path, uint32_t base);
// Releases the loaded program's tables (the string table and the packed-file
// table are left as they are).
void dcb_unload(void);

// Reads n variable descriptors from the file's current position into a new
// array; null when n is 0, on a short read or without memory.
DCB_VAR *read_and_arrange_varspace(FILE_HANDLE *file, int n);

// Indexes the loaded program's identifiers for the two lookups below (which
// walk the table when it has no index); dcb_unload frees the index.
void dcb_ids_index(void);
void dcb_ids_free(void);
// Identifier code of the first record named name exactly; -1 when none.
int getid(const char *name);
// Name of the first record with that code; "(?)" when none.
const char *getid_name(uint32_t code);

// The procedure of that index; null outside the table.
inline PROCDEF *procdef_get(int index)
{
    return index >= 0 && index < procdef_count ? &procs[index] : nullptr;
}
PROCDEF *procdef_get_by_name(const char *name);

// ---- the loader's checks (also used by its tests) ----

constexpr size_t DCB_ERROR_MAX = 256;

// Sizes of the structures of n varspaces (members summed, packed) into
// sizes, checking every member's type and offset. False with err set on a
// malformed type, a structure that contains itself, nesting deeper than
// DCB_STRUCT_DEPTH_MAX or a size above INT32_MAX.
bool dcb_check_varspaces(const DCB_VARSPACE *vs, DCB_VAR *const *vars, uint32_t n, uint32_t *sizes,
                         char *err);
// Checks one type against the varspaces and gives its size. False with err
// set on an array count of 0, levels that run past the eighth, a structure
// index out of range or a size above INT32_MAX.
bool dcb_check_type(const DCB_TYPEDEF &type, const uint32_t *vs_sizes, uint32_t nvs, uint32_t *size,
                    char *err);
// Checks n variables of an area of area_size bytes.
bool dcb_check_vars(const DCB_VAR *vars, uint32_t n, uint32_t area_size, const uint32_t *vs_sizes,
                    uint32_t nvs, char *err);

// Sizes of the data areas the code of one procedure reaches directly.
struct DCB_CODE_LIMITS {
    uint32_t private_size;
    uint32_t public_size;
    uint32_t local_size;
    uint32_t global_size;
};
// Checks words of code (see the top of this file) and the handler positions.
// On success *starts is the map of instruction starts (bit i of byte i / 8
// for word i), words + 1 bits: the closing END behind the code is one; the
// caller frees it with dcb_starts_free.
bool dcb_check_code(const uint32_t *code, uint32_t words, uint32_t exitcode, uint32_t errorcode,
                    const DCB_CODE_LIMITS &limits, uint8_t **starts, char *err);
void dcb_starts_free(uint8_t *starts);

// Zeroed blocks outside the script range for what no script may write (code,
// its maps, the threaded code); null when out of memory. Every block stays
// linked from one list until it is freed.
void *dcb_host_alloc(size_t size);
void dcb_host_free(void *block);
// Whether pos is an instruction start in a map of words + 1 bits.
inline bool dcb_is_start(const uint8_t *starts, uint32_t bits, uint32_t pos)
{
    return starts && pos < bits && (starts[pos >> 3] >> (pos & 7) & 1);
}
