// Loading a compiled program: every section is read and checked into a
// staged program first; only a program found whole and consistent replaces
// the loaded one and registers its strings and packed files.
#include "runtime/dcb.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/alloc.h"
#include "runtime/dcb_program.h"
#include "runtime/files.h"
#include "runtime/runtime_globals.h"
#include "runtime/string_table.h"
#include "runtime/sysprocs.h"
#include "runtime/vm.h"

const uint8_t dcb_magic[8] = {'d', 'c', 'b', 0x0D, 0x0A, 0x1F, 0x00, 0x00};

DCB_HEADER dcb;
uint8_t *globaldata;
uint8_t *localdata;
int32_t local_size;
int32_t *localstr;
int32_t local_strings;
PROCDEF *procs;
int32_t procdef_count;
PROCDEF *mainproc;
DCB_SYSPROC_CODE *sysproc_code_ref;
FILE_HANDLE *dcb_file;

namespace
{

// file_seek takes a signed 32-bit position.
constexpr uint64_t FILE_POS_LIMIT = INT32_MAX;
// Keeps each request within the int that file_read takes.
constexpr uint32_t READ_CHUNK = 1u << 30;

// Builds the value byte by byte, so the result depends on neither the host's byte order nor
// alignment. The top byte is widened to unsigned first, as shifting it as an int could reach the
// sign bit. All four bytes are read before the result is stored, so tables can be decoded in
// place.
uint32_t le32(const uint8_t *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

// What the steps of one load share. Offsets in the program are relative to base and are tested
// against extent, and error holds the message that dcb_load_from prints.
struct loader {
    FILE_HANDLE *file;
    const char *path;
    uint64_t base;
    uint64_t extent; // readable bytes from base on
    char error[DCB_ERROR_MAX];
};

// Sets the load's error text, cut to its buffer, and gives false so that a step can fail in one
// statement. Arguments must not point into l.error.
bool failf(loader &l, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(l.error, sizeof l.error, fmt, ap);
    va_end(ap);
    return false;
}

// Puts a prefix before the error already set.
bool prefix(loader &l, const char *fmt, uint32_t value)
{
    char why[DCB_ERROR_MAX];
    // l.error is about to be overwritten by the prefix, so the old text is saved first.
    memcpy(why, l.error, sizeof why);
    int n = snprintf(l.error, sizeof l.error, fmt, value);
    // Without room for the separator, the prefix alone remains as the message.
    if (n < 0 || (size_t)n + 2 >= sizeof l.error) return false;
    l.error[n++] = ':';
    l.error[n++] = ' ';
    // Leaves one byte for the NUL; a longer message is cut. "code: cut short" in procedure 3
    // becomes "procedure 3: code: cut short".
    size_t room = sizeof l.error - (size_t)n - 1;
    size_t len = strnlen(why, room);
    memcpy(l.error + n, why, len);
    l.error[n + len] = 0;
    return false;
}

// Subtracts instead of adding, so a huge len cannot wrap past the test. With an extent of 100, off
// 90 and len 20 compare 20 with 10 and fail.
bool fits(const loader &l, uint64_t off, uint64_t len)
{
    return off <= l.extent && len <= l.extent - off;
}

bool read_at(loader &l, uint64_t off, void *buf, uint64_t len, const char *what)
{
    if (!fits(l, off, len)) return failf(l, "%s: beyond the end of the file", what);
    // Returns before the seek, so an empty section never moves the file position.
    if (!len) return true;
    // The cast loses nothing: dcb_load_from caps the extent so that base + off stays within
    // INT32_MAX.
    if (file_seek(l.file, (int32_t)(l.base + off), 0) < 0) return failf(l, "cannot seek to %s", what);
    uint8_t *p = (uint8_t *)buf;
    while (len) {
        uint32_t chunk = len > READ_CHUNK ? READ_CHUNK : (uint32_t)len;
        if (file_read(l.file, p, (int)chunk) != (int)chunk) return failf(l, "%s: cut short", what);
        p += chunk;
        len -= chunk;
    }
    return true;
}

// A zeroed block of len + extra bytes holding len bytes read at off: on the
// host heap, or in the script range for the data areas scripts address.
bool alloc_read(loader &l, uint64_t off, uint64_t len, uint64_t extra, void **out, const char *what,
                bool script_data = false)
{
    *out = nullptr;
    // Tested before allocating, so a false size in a short file fails without claiming the memory.
    if (!fits(l, off, len)) return failf(l, "%s: beyond the end of the file", what);
    // At least one byte is asked for, so a null result means out of memory and not an empty
    // section.
    size_t n = (size_t)(len + extra ? len + extra : 1);
    void *p = script_data ? qnl_calloc(n, 1) : calloc(n, 1);
    if (!p) return failf(l, "out of memory for %s", what);
    *out = p;
    // The block is already in *out when the read fails, so the caller owns it on that path too and
    // must keep or free it.
    return read_at(l, off, p, len, what);
}

// An empty table may carry any offset. For packed files, source files and system-function
// references, record is only the fixed part of an entry, so this is a lower bound and each entry
// is tested again when it is read.
bool table_fits(loader &l, uint64_t off, uint64_t n, uint64_t record, const char *what)
{
    if (n && !fits(l, off, n * record)) return failf(l, "%s: beyond the end of the file", what);
    return true;
}

// The record has 8 code bytes, 8 counts from byte 8 and Members at byte 40, 44 bytes in all.
void decode_typedef(const uint8_t *p, DCB_TYPEDEF &t)
{
    memcpy(t.BaseType, p, DCB_TYPE_LEVELS);
    for (int i = 0; i < DCB_TYPE_LEVELS; i++)
        t.Count[i] = le32(p + 8 + 4 * i);
    t.Members = le32(p + 40);
}

// The three words after the 44-byte type complete a 56-byte record. Types and offsets are taken as
// they are; dcb_check_vars and dcb_check_varspaces test them later.
void decode_vars(const uint8_t *p, uint32_t n, DCB_VAR *out)
{
    for (uint32_t i = 0; i < n; i++, p += DCB_VAR_SIZE) {
        decode_typedef(p, out[i].Type);
        out[i].ID = le32(p + 44);
        out[i].Offset = le32(p + 48);
        out[i].Varspace = le32(p + 52);
    }
}

bool read_vars(loader &l, uint64_t off, uint32_t n, DCB_VAR **out, const char *what)
{
    *out = nullptr;
    if (!n) return true;
    // The bounds test comes first and also keeps n small enough for the cast to int below, as the
    // extent never passes INT32_MAX.
    if (!fits(l, off, (uint64_t)n * DCB_VAR_SIZE)) return failf(l, "%s: beyond the end of the file", what);
    if (file_seek(l.file, (int32_t)(l.base + off), 0) < 0) return failf(l, "cannot seek to %s", what);
    *out = read_and_arrange_varspace(l.file, (int)n);
    if (!*out) return failf(l, "%s: cut short", what);
    return true;
}

// Offsets of string variables, each a whole word inside an area.
bool read_string_offsets(loader &l, uint64_t off, uint32_t n, uint32_t area, int32_t **out, const char *what)
{
    // On failure the array is either freed here or left in *out for the owner, never both.
    void *raw;
    if (!alloc_read(l, off, (uint64_t)n * 4, 16, &raw, what)) {
        // alloc_read may have handed over a block before its read failed; free accepts null when
        // it did not.
        free(raw);
        *out = nullptr;
        return false;
    }
    int32_t *v = (int32_t *)raw;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t o = le32((const uint8_t *)&v[i]);
        // Needs room for the whole 4-byte string reference: in an area of 8 bytes, offset 4 passes
        // and 5 fails.
        if ((uint64_t)o + 4 > area) {
            *out = v;
            return failf(l, "%s: offset %" PRIu32 " lies outside its area", what, o);
        }
        v[i] = (int32_t)o;
    }
    *out = v;
    return true;
}

// A name of length bytes: the text up to a NUL or all of them.
bool read_name(loader &l, uint64_t &cursor, char **out, const char *what)
{
    *out = nullptr;
    uint8_t head[4];
    if (!read_at(l, cursor, head, 4, what)) return false;
    uint32_t len = le32(head);
    if (len > DCB_NAME_MAX) return failf(l, "%s: name of %" PRIu32 " bytes is too long", what, len);
    // The zeroed extra byte ends the name even when its bytes hold no NUL.
    char *name = (char *)calloc(len + 1, 1);
    if (!name) return failf(l, "out of memory for %s", what);
    *out = name;
    // The cursor moves only after a complete read, by the length word and the text: a name of 8
    // bytes moves it by 12.
    if (!read_at(l, cursor + 4, name, len, what)) return false;
    cursor += 4 + (uint64_t)len;
    return true;
}

// The 8 magic bytes are copied unchanged and the 33 words behind them are decoded. The copy relies
// on the structure having the file's field order and no padding, so a field added to one must
// exist in the other.
void decode_header(const uint8_t *p, DCB_HEADER_DATA &h)
{
    uint32_t w[(DCB_HEADER_SIZE - 8) / 4];
    for (uint32_t i = 0; i < (DCB_HEADER_SIZE - 8) / 4; i++)
        w[i] = le32(p + 8 + 4 * i);
    memcpy(h.Header, p, 8);
    memcpy((uint8_t *)&h + 8, w, sizeof w);
}

// All 21 fields are 32-bit words in file order, so the decoded words can be copied over the record
// in one step.
void decode_proc(const uint8_t *p, DCB_PROC_DATA &d)
{
    uint32_t w[DCB_PROC_SIZE / 4];
    for (uint32_t i = 0; i < DCB_PROC_SIZE / 4; i++)
        w[i] = le32(p + 4 * i);
    memcpy(&d, w, sizeof w);
}

// refused separates a file that is not a program of a supported version, for which dcb_load_from
// stays silent, from one that is malformed and gets an error line.
bool load_header(loader &l, dcb_program &s, int &refused)
{
    uint8_t raw[DCB_HEADER_SIZE];
    refused = 0;
    // Only magic and version are read at first. A file too short for these 12 bytes is refused
    // silently, while one that has them but ends before byte 140 is an error.
    if (!fits(l, 0, 12) || !read_at(l, 0, raw, 12, "header") || memcmp(raw, dcb_magic, 8) != 0 ||
        le32(raw + 8) < DCB_MIN_VERSION) {
        refused = 1;
        return false;
    }
    if (!read_at(l, 0, raw, DCB_HEADER_SIZE, "header")) return false;
    decode_header(raw, s.dcb.data);
    const DCB_HEADER_DATA &h = s.dcb.data;
    // These minimum sizes must hold because the predefined globals and the fixed locals lie in
    // these areas whatever the program declares.
    if (h.SGlobal < DCB_FIXED_GLOBALS_SIZE)
        return failf(l, "global area of %" PRIu32 " bytes is smaller than the predefined globals", h.SGlobal);
    if (h.SLocal < DCB_FIXED_LOCALS_SIZE)
        return failf(l, "local area of %" PRIu32 " bytes is smaller than the fixed locals", h.SLocal);
    // The counts are bounded by the file's size here, before later steps allocate arrays from
    // them. The data areas and the string text are tested when alloc_read reads them.
    return table_fits(l, h.OProcsTab, h.NProcs, DCB_PROC_SIZE, "procedures") &&
           table_fits(l, h.OID, h.NID, DCB_ID_SIZE, "identifiers") &&
           table_fits(l, h.OStrings, h.NStrings, 4, "string offsets") &&
           table_fits(l, h.OLocStrings, h.NLocStrings, 4, "local string offsets") &&
           table_fits(l, h.OGloVars, h.NGloVars, DCB_VAR_SIZE, "global variables") &&
           table_fits(l, h.OLocVars, h.NLocVars, DCB_VAR_SIZE, "local variables") &&
           table_fits(l, h.OVarSpaces, h.NVarSpaces, DCB_VARSPACE_SIZE, "varspaces") &&
           table_fits(l, h.OImports, h.NImports, 4, "imports") &&
           table_fits(l, h.OFilesTab, h.NFiles, DCB_FILE_HEAD_SIZE, "packed files") &&
           table_fits(l, h.OSourceFiles, h.NSourceFiles, 4, "source files") &&
           table_fits(l, h.OSysProcsCodes, h.NSysProcsCodes, DCB_SYSPROC_HEAD_SIZE,
                      "system-function references");
}

bool load_areas(loader &l, dcb_program &s)
{
    const DCB_HEADER_DATA &h = s.dcb.data;
    void *p;
    bool ok = alloc_read(l, h.OGlobal, h.SGlobal, 4, &p, "global data", true);
    // Stored before ok is tested, so that a block left by a failed read is still in s when
    // dcb_load_from passes it to dcb_program_free. The other steps keep to the same order.
    s.globaldata = (uint8_t *)p;
    if (!ok) return false;
    ok = alloc_read(l, h.OLocal, h.SLocal, 4, &p, "local data", true);
    s.localdata = (uint8_t *)p;
    if (!ok) return false;
    return read_string_offsets(l, h.OLocStrings, h.NLocStrings, h.SLocal, &s.localstr, "local strings");
}

// The offsets stay as the file's bytes, neither decoded nor compared with the text size in this
// step. The extra byte behind the text gives the last string an end.
bool load_strings(loader &l, dcb_program &s)
{
    const DCB_HEADER_DATA &h = s.dcb.data;
    void *p;
    bool ok = alloc_read(l, h.OStrings, (uint64_t)h.NStrings * 4, 4, &p, "string offsets");
    s.string_offsets = (uint8_t *)p;
    if (!ok) return false;
    ok = alloc_read(l, h.OText, h.SText, 1, &p, "string text");
    s.string_text = (char *)p;
    return ok;
}

bool load_packed_files(loader &l, dcb_program &s)
{
    const DCB_HEADER_DATA &h = s.dcb.data;
    if (!h.NFiles) return true;
    // Zeroed, so after a failure the entries not reached have null names.
    s.packed = (dcb_packed_file *)calloc(h.NFiles, sizeof(dcb_packed_file));
    if (!s.packed) return failf(l, "out of memory for packed files");
    uint64_t cursor = h.OFilesTab;
    for (uint32_t i = 0; i < h.NFiles; i++) {
        uint8_t head[DCB_FILE_HEAD_SIZE];
        if (!read_at(l, cursor, head, sizeof head, "packed file entry")) return false;
        uint32_t len = le32(head);
        if (len > DCB_NAME_MAX) return failf(l, "packed file %" PRIu32 ": name too long", i);
        dcb_packed_file &f = s.packed[i];
        // The 13-byte head has the name length at 0, the size at 5 and the offset at 9; the byte
        // at 4 is not used.
        f.size = le32(head + 5);
        f.offset = le32(head + 9);
        f.name = (char *)calloc(len + 1, 1);
        if (!f.name) return failf(l, "out of memory for packed files");
        if (!read_at(l, cursor + DCB_FILE_HEAD_SIZE, f.name, len, "packed file name")) return false;
        // Only the position of the contents is tested; they are not read during the load.
        if (!fits(l, f.offset, f.size)) return failf(l, "packed file %s: beyond the end of the file", f.name);
        // Entries follow one another without gaps: a name of 10 bytes moves the cursor by 23.
        cursor += DCB_FILE_HEAD_SIZE + (uint64_t)len;
    }
    return true;
}

bool load_imports(loader &l, dcb_program &s)
{
    const DCB_HEADER_DATA &h = s.dcb.data;
    if (!h.NImports) return true;
    void *p;
    bool ok = alloc_read(l, h.OImports, (uint64_t)h.NImports * 4, 0, &p, "imports");
    s.dcb.imports = (uint32_t *)p;
    if (!ok) return false;
    for (uint32_t i = 0; i < h.NImports; i++) {
        // Decoded in place before the test, since the raw bytes need not be in host order.
        s.dcb.imports[i] = le32((const uint8_t *)&s.dcb.imports[i]);
        if (s.dcb.imports[i] >= h.NStrings) return failf(l, "import %" PRIu32 " names no string", i);
    }
    return true;
}

bool load_ids(loader &l, dcb_program &s)
{
    const DCB_HEADER_DATA &h = s.dcb.data;
    if (!h.NID) return true;
    void *p;
    bool ok = alloc_read(l, h.OID, (uint64_t)h.NID * DCB_ID_SIZE, 0, &p, "identifiers");
    s.dcb.id = (DCB_ID *)p;
    if (!ok) return false;
    for (uint32_t i = 0; i < h.NID; i++) {
        DCB_ID &id = s.dcb.id[i];
        // Without a NUL in its 60 bytes, reading the name as a C string would run on into the code
        // and the next record.
        if (!memchr(id.Name, 0, DCB_ID_NAME_SIZE)) return failf(l, "identifier %" PRIu32 " has no end", i);
        id.Code = le32((const uint8_t *)&id.Code);
    }
    return true;
}

bool load_varspaces(loader &l, dcb_program &s)
{
    const DCB_HEADER_DATA &h = s.dcb.data;
    // Descriptors are only read in this step. check_program tests them once the sizes of the
    // varspaces are known.
    if (!read_vars(l, h.OGloVars, h.NGloVars, &s.dcb.glovar, "global variables") ||
        !read_vars(l, h.OLocVars, h.NLocVars, &s.dcb.locvar, "local variables"))
        return false;
    if (!h.NVarSpaces) return true;
    void *p;
    bool ok = alloc_read(l, h.OVarSpaces, (uint64_t)h.NVarSpaces * DCB_VARSPACE_SIZE, 0, &p, "varspaces");
    s.dcb.varspace = (DCB_VARSPACE *)p;
    if (!ok) return false;
    // Both arrays start zeroed: a null member array stands for an empty varspace or one not
    // reached, and the sizes are filled in by dcb_check_varspaces.
    s.dcb.varspace_vars = (DCB_VAR **)calloc(h.NVarSpaces, sizeof(DCB_VAR *));
    s.dcb.varspace_size = (uint32_t *)calloc(h.NVarSpaces, sizeof(uint32_t));
    if (!s.dcb.varspace_vars || !s.dcb.varspace_size) return failf(l, "out of memory for varspaces");
    for (uint32_t i = 0; i < h.NVarSpaces; i++) {
        DCB_VARSPACE &v = s.dcb.varspace[i];
        // NVars and OVars must both be decoded before read_vars uses them to find the members.
        v.NVars = le32((const uint8_t *)&v.NVars);
        v.OVars = le32((const uint8_t *)&v.OVars);
        if (!read_vars(l, v.OVars, v.NVars, &s.dcb.varspace_vars[i], "structure members")) return false;
    }
    return true;
}

bool load_source_names(loader &l, dcb_program &s)
{
    const DCB_HEADER_DATA &h = s.dcb.data;
    if (!h.NSourceFiles) return true;
    s.source_names = (char **)calloc(h.NSourceFiles, sizeof(char *));
    if (!s.source_names) return failf(l, "out of memory for source files");
    uint64_t cursor = h.OSourceFiles;
    // read_name moves the cursor, so each name is looked for where the one before it ended.
    for (uint32_t i = 0; i < h.NSourceFiles; i++)
        if (!read_name(l, cursor, &s.source_names[i], "source file")) return false;
    return true;
}

bool load_sysproc_refs(loader &l, dcb_program &s)
{
    const DCB_HEADER_DATA &h = s.dcb.data;
    if (!h.NSysProcsCodes) return true;
    s.refs = (DCB_SYSPROC_CODE *)calloc(h.NSysProcsCodes, sizeof(DCB_SYSPROC_CODE));
    if (!s.refs) return failf(l, "out of memory for system-function references");
    uint64_t cursor = h.OSysProcsCodes;
    for (uint32_t i = 0; i < h.NSysProcsCodes; i++) {
        uint8_t head[DCB_SYSPROC_HEAD_SIZE];
        if (!read_at(l, cursor, head, sizeof head, "system-function reference")) return false;
        DCB_SYSPROC_CODE &r = s.refs[i];
        r.Id = le32(head);
        r.Type = le32(head + 4);
        r.Params = le32(head + 8);
        r.Code = le32(head + 12);
        // This limit lets check_program use a parameter table with one entry for each code from 0
        // to DCB_SYSPROC_CODE_MAX.
        if (r.Code > DCB_SYSPROC_CODE_MAX)
            return failf(l, "system-function reference %" PRIu32 ": code %" PRIu32 " out of range", i,
                         r.Code);
        void *p;
        // The signature lies directly behind the head, one character a parameter. The extra byte
        // ends it with a NUL, and a reference without parameters gets an empty string.
        bool ok = alloc_read(l, cursor + DCB_SYSPROC_HEAD_SIZE, r.Params, 1, &p, "system-function signature");
        r.ParamTypes = (char *)p;
        if (!ok) return false;
        // A reference with 3 parameters takes 16 + 3 bytes, so the next one starts 19 bytes on.
        cursor += DCB_SYSPROC_HEAD_SIZE + (uint64_t)r.Params;
    }
    return true;
}

bool load_proc(loader &l, dcb_program &s, uint32_t i)
{
    const DCB_PROC_DATA &d = s.dcb.proc[i].data;
    PROCDEF &p = s.procs[i];
    // Tested first because the code is handled as SCode / 4 words from here on.
    if (d.SCode % 4) return failf(l, "code size is not a whole number of words");
    // Parameters take a word each in the private area: 3 of them need at least 12 bytes.
    if ((uint64_t)d.NParams * 4 > d.SPrivate) return failf(l, "parameters do not fit its private area");

    void *q;
    // The 4 extra bytes of both templates are the spare ones that dcb_check_code lets a direct
    // load reach.
    bool ok = alloc_read(l, d.OPrivate, d.SPrivate, 4, &q, "private data", true);
    p.pridata = (uint8_t *)q;
    if (!ok) return false;
    ok = alloc_read(l, d.OPublic, d.SPublic, 4, &q, "public data", true);
    p.pubdata = (uint8_t *)q;
    if (!ok) return false;
    if (d.SCode) {
        // One END word behind the code, outside the script range: no script
        // can rewrite what the loader checked.
        if (!fits(l, d.OCode, d.SCode)) return failf(l, "code: beyond the end of the file");
        p.code = (uint32_t *)dcb_host_alloc((size_t)d.SCode + 4);
        if (!p.code) return failf(l, "out of memory for code");
        if (!read_at(l, d.OCode, p.code, d.SCode, "code")) return false;
        // Decodes the file's words only. The word behind them keeps the zero from dcb_host_alloc
        // and serves as the closing END.
        for (uint32_t w = 0; w < d.SCode / 4; w++)
            p.code[w] = le32((const uint8_t *)&p.code[w]);
        // Taken over untested; check_procs later passes the record's unsigned values to
        // dcb_check_code. A procedure without code keeps 0 for both.
        p.exitcode = (int32_t)d.OExitCode;
        p.errorcode = (int32_t)d.OErrorCode;
    }
    if (!read_string_offsets(l, d.OPriStrings, d.NPriStrings, d.SPrivate, &p.strings, "private strings") ||
        !read_string_offsets(l, d.OPubStrings, d.NPubStrings, d.SPublic, &p.pubstrings, "public strings") ||
        !read_vars(l, d.OPriVars, d.NPriVars, &s.dcb.proc[i].privar, "private variables") ||
        !read_vars(l, d.OPubVars, d.NPubVars, &s.dcb.proc[i].pubvar, "public variables"))
        return false;

    // The sizes and string counts fit in int32_t because their sections have already been found
    // inside the extent, which is at most INT32_MAX.
    p.private_size = (int32_t)d.SPrivate;
    p.public_size = (int32_t)d.SPublic;
    p.code_size = (int32_t)d.SCode;
    p.string_count = (int32_t)d.NPriStrings;
    p.pubstring_count = (int32_t)d.NPubStrings;
    p.has_strings = d.NPriStrings || d.NPubStrings || s.dcb.data.NLocStrings;
    // A count past INT32_MAX takes none, as a negative one always did.
    p.params = std::max((int32_t)d.NParams, 0);
    // Limits the parameters to whole words of the private area, so copying that many words stays
    // inside it.
    p.param_words = std::min(p.params, (int32_t)((uint32_t)p.private_size / 4));
    p.id = (int32_t)d.ID;
    p.type = (int32_t)i;
    p.flags = (int32_t)d.Flags;
    p.breakpoint = 0;
    p.weight = 1; // code has its own, worked out with its checks
    return true;
}

bool load_procs(loader &l, dcb_program &s)
{
    const DCB_HEADER_DATA &h = s.dcb.data;
    // The extra zeroed row closes the table and also keeps the allocation from being empty when
    // the program has no procedures.
    s.dcb.proc = (DCB_PROC *)calloc((size_t)h.NProcs + 1, sizeof(DCB_PROC));
    s.procs = (PROCDEF *)calloc((size_t)h.NProcs + 1, sizeof(PROCDEF));
    if (!s.dcb.proc || !s.procs) return failf(l, "out of memory for procedures");
    if (!h.NProcs) return true;

    void *raw;
    if (!alloc_read(l, h.OProcsTab, (uint64_t)h.NProcs * DCB_PROC_SIZE, 0, &raw, "procedures")) {
        free(raw);
        return false;
    }
    for (uint32_t i = 0; i < h.NProcs; i++)
        decode_proc((const uint8_t *)raw + (size_t)i * DCB_PROC_SIZE, s.dcb.proc[i].data);
    // The records have been decoded into s.dcb.proc, so the raw table is no longer needed while
    // the procedures load.
    free(raw);

    for (uint32_t i = 0; i < h.NProcs; i++)
        if (!load_proc(l, s, i)) return prefix(l, "procedure %" PRIu32, i);
    return true;
}

// Each procedure's variables and code; params: the parameters of the system
// functions by code (vm_sysproc_params).
bool check_procs(loader &l, dcb_program &s, const int32_t *params)
{
    const DCB_HEADER &d = s.dcb;
    const DCB_HEADER_DATA &h = d.data;
    // Must already be filled: check_program runs dcb_check_varspaces before it comes here.
    const uint32_t *sizes = d.varspace_size;
    char err[DCB_ERROR_MAX];
    for (uint32_t i = 0; i < h.NProcs; i++) {
        const DCB_PROC &p = d.proc[i];
        PROCDEF &def = s.procs[i];
        if (!dcb_check_vars(p.privar, p.data.NPriVars, p.data.SPrivate, sizes, h.NVarSpaces, err))
            return failf(l, "procedure %" PRIu32 ": private %s", i, err);
        if (!dcb_check_vars(p.pubvar, p.data.NPubVars, p.data.SPublic, sizes, h.NVarSpaces, err))
            return failf(l, "procedure %" PRIu32 ": public %s", i, err);
        // Private and public sizes are the procedure's own, while local and global sizes are the
        // program's and the same in each round.
        DCB_CODE_LIMITS limits = {p.data.SPrivate, p.data.SPublic, h.SLocal, h.SGlobal};
        // Fills def.starts on success. A procedure without code skips this check and the
        // preparation below.
        if (def.code && !dcb_check_code(def.code, p.data.SCode / 4, p.data.OExitCode, p.data.OErrorCode,
                                        limits, &def.starts, err))
            return failf(l, "procedure %" PRIu32 ": %s", i, err);
        // Comes after dcb_check_code, so it is given only code whose instruction lengths and jump
        // targets have passed. It also gets the whole table of procedures, which load_procs has
        // completed by now.
        if (def.code && !vm_prepare_code(&def, s.procs, (int32_t)h.NProcs, params))
            return failf(l, "procedure %" PRIu32 ": out of memory", i);
    }
    return true;
}

bool check_program(loader &l, dcb_program &s)
{
    DCB_HEADER &d = s.dcb;
    const DCB_HEADER_DATA &h = d.data;
    const uint32_t *sizes = d.varspace_size;
    char err[DCB_ERROR_MAX];
    // Has to be first: it fills varspace_size, from which the checks below take the sizes of
    // structures.
    if (!dcb_check_varspaces(d.varspace, d.varspace_vars, h.NVarSpaces, d.varspace_size, err))
        return failf(l, "%s", err);
    if (!dcb_check_vars(d.glovar, h.NGloVars, h.SGlobal, sizes, h.NVarSpaces, err))
        return failf(l, "global %s", err);
    if (!dcb_check_vars(d.locvar, h.NLocVars, h.SLocal, sizes, h.NVarSpaces, err))
        return failf(l, "local %s", err);
    // Looked up at every system-function call of the code.
    int32_t *params = (int32_t *)malloc((DCB_SYSPROC_CODE_MAX + 1) * sizeof *params);
    if (!params) return failf(l, "out of memory for system-function parameters");
    // The table covers the full range of codes that load_sysproc_refs accepts. It is needed only
    // while the procedures are prepared and is freed on success and failure alike.
    vm_sysproc_params(s.refs, h.NSysProcsCodes, params);
    bool ok = check_procs(l, s, params);
    free(params);
    return ok;
}

// The first step that fails ends the chain, with its message in l.error. The header must come
// first, as the other steps take counts and offsets from it. The check must come last, because it
// joins procedures with varspaces and system-function references that are read after them.
bool stage(loader &l, dcb_program &s, int &refused)
{
    return load_header(l, s, refused) && load_areas(l, s) && load_procs(l, s) && load_strings(l, s) &&
           load_packed_files(l, s) && load_imports(l, s) && load_ids(l, s) && load_varspaces(l, s) &&
           load_source_names(l, s) && load_sysproc_refs(l, s) && check_program(l, s);
}

} // namespace

DCB_VAR *read_and_arrange_varspace(FILE_HANDLE *file, int n)
{
    // Keeps the byte count within the int of file_read: with 56 bytes a record, at most 38347922
    // records are taken.
    if (n <= 0 || (uint64_t)n * DCB_VAR_SIZE > INT32_MAX) return nullptr;
    uint8_t *raw = (uint8_t *)malloc((size_t)n * DCB_VAR_SIZE);
    DCB_VAR *vars = (DCB_VAR *)calloc((size_t)n, sizeof(DCB_VAR));
    // Either both allocations and the full read succeed, or both blocks are freed and the result
    // is null. The caller owns the array returned.
    if (raw && vars && file_read(file, raw, n * (int)DCB_VAR_SIZE) == n * (int)DCB_VAR_SIZE) {
        decode_vars(raw, (uint32_t)n, vars);
        free(raw);
        return vars;
    }
    free(raw);
    free(vars);
    return nullptr;
}

// Builds the program in a local dcb_program and hands it to dcb_program_install only when each
// stage has passed, so a failed stage leaves the globals alone. The file is not closed here on
// failure; that is left to the caller.
int dcb_load_from(FILE_HANDLE *file, const char *path, uint32_t base)
{
    if (!file) return 0;
    loader l{};
    l.file = file;
    l.path = path ? path : "";
    l.base = base;
    int64_t size = file_size(file);
    // An unknown size counts as an empty file, which load_header then refuses silently.
    uint64_t end = size < 0 ? 0 : (uint64_t)size;
    // In a larger file, sections past this position are reported as beyond the end, because
    // file_seek could not reach them.
    if (end > FILE_POS_LIMIT) end = FILE_POS_LIMIT;
    // A base at or behind the end gives an extent of 0 instead of a wrapped difference.
    l.extent = end > base ? end - base : 0;

    dcb_program s{};
    int refused = 0;
    bool ok = stage(l, s, refused);
    // Writes its own failure into the same error buffer, so the message below serves both steps.
    if (ok) ok = dcb_program_install(s, file, l.path, base, l.error);
    if (!ok) {
        dcb_program_free(s);
        // A wrong magic or version prints nothing, so a caller can try a file without knowing
        // whether it holds a program.
        if (!refused)
            fprintf(stderr, "ERROR: Runtime error - Invalid program file (%s): %s\n", l.path, l.error);
        return 0;
    }
    return 1;
}

int dcb_load(const char *path)
{
    // A missing file is an ordinary result for the caller, unlike one that exists and cannot be
    // opened, which ends the run below.
    if (!file_exists(path)) return 0;
    FILE_HANDLE *file = file_open(path, "rb0");
    if (!file) {
        qnl_fatal(1, stderr, "ERROR: Runtime error - Could not open file (%s)\n", path);
    }
    if (!dcb_load_from(file, path, 0)) {
        // dcb_load_from leaves the handle open when it fails, so it is closed here; dcb_file still
        // names the earlier program's file.
        file_close(file);
        return 0;
    }
    // The earlier program's file is closed only after the new program has loaded. The comparison
    // keeps the handle just loaded from being closed if dcb_file already names it.
    if (dcb_file && dcb_file != file) file_close(dcb_file);
    dcb_file = file;
    return 1;
}
