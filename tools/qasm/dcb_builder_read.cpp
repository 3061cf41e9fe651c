// Reading program files back (dcbb_read) and listing them (dcbb_dump).
// Every count, offset and size comes from the file and is checked against it.
#include "tools/qasm/dcb_builder.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace
{

// A bounds-aware window over the raw file, used by both the reader and the listing code below. It
// borrows the bytes, so the caller's buffer must outlive it. The usual pattern is to ask fits
// about a whole table once and then index into it freely.
struct bytes_view {
    const uint8_t *data;
    size_t size;

    // Tells whether `count` records of `elem` bytes lie inside the file from `offset`. It divides
    // the space left instead of multiplying count by elem, so huge counts cannot overflow. With
    // size 100, offset 60 and elem 16, 40 / 16 gives 2, so a count of 3 is refused. A count of 0
    // still needs offset <= size.
    bool fits(uint64_t offset, uint64_t count, uint64_t elem) const
    {
        if (offset > size) return false;
        if (elem && count > (size - offset) / elem) return false;
        return true;
    }
    // Assembles a little-endian word byte by byte, so neither host byte order nor alignment
    // matters: bytes 10 27 00 00 give 0x2710. A read past the end gives 0 instead of failing, so
    // where that differs from a stored 0 the caller must check with fits first.
    uint32_t u32(size_t o) const
    {
        // The second test catches offsets so large that o + 4 wraps round to a small number and
        // would pass the first.
        if (o + 4 > size || o + 4 < o) return 0;
        return uint32_t(data[o]) | uint32_t(data[o + 1]) << 8 | uint32_t(data[o + 2]) << 16 |
               uint32_t(data[o + 3]) << 24;
    }
};

// Text of a NUL-terminated field of `n` bytes (or up to its end).
std::string field_text(const uint8_t *p, size_t n)
{
    size_t len = 0;
    while (len < n && p[len])
        len++;
    return std::string(reinterpret_cast<const char *>(p), len);
}

// Decodes the 44-byte type record: eight base bytes, eight 32-bit counts from byte 8, then the
// members word at byte 40. The base bytes are indexed without a check, so the caller must already
// know that the record fits.
dcbb_type read_type(const bytes_view &v, size_t o)
{
    dcbb_type t;
    for (int i = 0; i < 8; i++)
        t.base[i] = v.data[o + i];
    for (int i = 0; i < 8; i++)
        t.count[i] = v.u32(o + 8 + 4 * i);
    t.members = v.u32(o + 40);
    return t;
}

// A variable record starts with its type, so the fields after it begin at byte 44. It has the same
// precondition as read_type.
dcbb_var read_var(const bytes_view &v, size_t o)
{
    dcbb_var var;
    var.type = read_type(v, o);
    var.id = v.u32(o + 44);
    var.offset = v.u32(o + 48);
    var.unused = v.u32(o + 52);
    return var;
}

// Checked copying for dcbb_read. Each copying method tests the range and returns false through
// fail when it is bad, so calls can be chained with || and the first failure ends the chain.
struct reader {
    bytes_view v;
    std::string error;
    uint64_t taken = 0; // bytes copied so far: sections of a sound file do not overlap

    // Charges bytes against the file size before they are copied. Range checks alone would let
    // many records point at one big region and multiply the memory used. In a 100-byte file two
    // 60-byte sections can each fit, but the second raises the total to 120 and is refused.
    bool take(uint64_t bytes, const char *what)
    {
        taken += bytes;
        if (taken > v.size) return fail("%s: sections overlap (more bytes read than the file holds)", what);
        return true;
    }

    // Records a printf-style message and returns false, so callers can write `return fail(...)`.
    // An earlier message is kept, and text beyond 255 characters is cut off.
    bool fail(const char *fmt, ...)
    {
        if (error.empty()) {
            char buf[256];
            va_list ap;
            va_start(ap, fmt);
            vsnprintf(buf, sizeof buf, fmt, ap);
            va_end(ap);
            error = buf;
        }
        return false;
    }
    // Appends `count` variable records to `out`. The range check comes first, so the product
    // passed to take is no larger than the file and the loop stays in bounds.
    bool vars(uint32_t offset, uint32_t count, std::vector<dcbb_var> &out, const char *what)
    {
        if (!v.fits(offset, count, DCBB_VAR_SIZE))
            return fail("%s: %u descriptors at 0x%X do not fit", what, count, offset);
        if (!take(uint64_t(count) * DCBB_VAR_SIZE, what)) return false;
        for (uint32_t i = 0; i < count; i++)
            out.push_back(read_var(v, offset + size_t(i) * DCBB_VAR_SIZE));
        return true;
    }
    bool words(uint32_t offset, uint32_t count, std::vector<uint32_t> &out, const char *what)
    {
        if (!v.fits(offset, count, 4)) return fail("%s: %u words at 0x%X do not fit", what, count, offset);
        if (!take(uint64_t(count) * 4, what)) return false;
        for (uint32_t i = 0; i < count; i++)
            out.push_back(v.u32(offset + size_t(i) * 4));
        return true;
    }
    // Replaces `out` with a copy of the range, unlike vars and words, which append. An empty
    // section must still have an offset no greater than the file size, because fits checks the
    // offset even for size 0.
    bool data(uint32_t offset, uint32_t size, std::vector<uint8_t> &out, const char *what)
    {
        if (!v.fits(offset, size, 1)) return fail("%s: %u bytes at 0x%X do not fit", what, size, offset);
        if (!take(size, what)) return false;
        out.assign(v.data + offset, v.data + offset + size);
        return true;
    }
    // A length-prefixed name at *pos; advances *pos.
    bool name(uint64_t &pos, uint64_t head, dcbb_file &f, const char *what)
    {
        // `head` is the size of the fixed part before the name, whose first four bytes hold the
        // name's length. The whole fixed part is checked here, so the caller may read its other
        // fields once this returns true.
        if (!v.fits(pos, 1, head)) return fail("%s: entry at 0x%" PRIX64 " does not fit", what, pos);
        uint32_t len = v.u32(pos);
        if (!v.fits(pos + head, len, 1))
            return fail("%s: name of %u bytes at 0x%" PRIX64 " does not fit", what, len, pos + head);
        const uint8_t *n = v.data + pos + head;
        f.name = field_text(n, len);
        // True when the one NUL in the field is its last byte. Length 4 with "abc" and a NUL gives
        // the name "abc" and true; length 4 with "abcd" gives false. The len > 0 test keeps n[len
        // - 1] from reading before the name.
        f.name_nul = len > 0 && n[len - 1] == 0 && f.name.size() == len - 1;
        // Keeps the stored length when the text alone no longer implies it. "ab" followed by two
        // NULs has length 4 but a two-character name, so name_length becomes 4. What follows the
        // first NUL is not kept.
        if (!f.name_nul && f.name.size() != len) f.name_length = len;
        pos += head + len;
        return true;
    }
};

} // namespace

// Decodes a whole program file into `out`, stopping at the first problem. `out` is reset at the
// start and filled as sections are read, so after a false return it holds a partial program that
// should not be used. `error` may be null, and is written only on failure.
bool dcbb_read(const uint8_t *data, size_t size, dcbb_program &out, std::string *error)
{
    reader r{{data, size}, {}, 0};
    out = dcbb_program();
    // The failure exits go through here, so the message held by the reader reaches the caller.
    auto done = [&](bool ok) {
        if (!ok && error) *error = r.error;
        return ok;
    };
    if (size < DCBB_HEADER_SIZE) return done(r.fail("file of %zu bytes is shorter than the header", size));
    memcpy(out.magic.data(), data, 8);
    uint32_t h[DCBB_HEADER_WORDS];
    for (uint32_t k = 0; k < DCBB_HEADER_WORDS; k++)
        h[k] = r.v.u32(k * 4);
    // Takes a field's byte offset in the header and turns it into a word index: byte 8 is h[2].
    auto H = [&](uint32_t offset) { return h[offset / 4]; };
    out.version = H(DCBB_H_VERSION);
    // Unused header words that are not zero are kept by word index, so their values are not lost.
    // A zero word leaves no entry.
    for (uint32_t o : {DCBB_H_UNUSED_44, DCBB_H_UNUSED_48, DCBB_H_UNUSED_84, DCBB_H_UNUSED_88})
        if (H(o)) out.header_override[o / 4] = H(o);

    if (!r.data(H(DCBB_H_OGLOBAL), H(DCBB_H_SGLOBAL), out.global_data, "global data") ||
        !r.data(H(DCBB_H_OLOCAL), H(DCBB_H_SLOCAL), out.local_data, "local data") ||
        !r.words(H(DCBB_H_OLOCSTRINGS), H(DCBB_H_NLOCSTRINGS), out.local_strings, "local strings"))
        return done(false);

    uint32_t nid = H(DCBB_H_NID), oid = H(DCBB_H_OID);
    // The table is checked once as a whole, and the loop below then indexes its records directly.
    if (!r.v.fits(oid, nid, DCBB_ID_SIZE))
        return done(r.fail("identifiers: %u records at 0x%X do not fit", nid, oid));
    // Remembers that the file had no identifier table. The system function references below depend
    // on it to choose between a name and a number.
    out.omit_idents = nid == 0;
    for (uint32_t i = 0; i < nid; i++) {
        size_t o = oid + size_t(i) * DCBB_ID_SIZE;
        out.idents.push_back({field_text(data + o, DCBB_ID_NAME_SIZE), r.v.u32(o + DCBB_ID_NAME_SIZE)});
    }

    // Offsets and text are only needed while splitting: the program stores each string as its own
    // text, not as a position in a shared block.
    std::vector<uint32_t> offsets;
    std::vector<uint8_t> text;
    if (!r.words(H(DCBB_H_OSTRINGS), H(DCBB_H_NSTRINGS), offsets, "strings") ||
        !r.data(H(DCBB_H_OTEXT), H(DCBB_H_STEXT), text, "string text"))
        return done(false);
    for (size_t i = 0; i < offsets.size(); i++) {
        // An offset equal to the text size is refused too, since no byte remains there. A string
        // without a NUL runs to the end of the block.
        if (offsets[i] >= text.size())
            return done(r.fail("string %zu: offset %u outside the text block", i, offsets[i]));
        out.strings.push_back(field_text(text.data() + offsets[i], text.size() - offsets[i]));
        if (!r.take(out.strings.back().size(), "strings")) return done(false);
    }

    if (!r.words(H(DCBB_H_OIMPORTS), H(DCBB_H_NIMPORTS), out.imports, "imports") ||
        !r.vars(H(DCBB_H_OGLOVARS), H(DCBB_H_NGLOVARS), out.glovars, "global variables") ||
        !r.vars(H(DCBB_H_OLOCVARS), H(DCBB_H_NLOCVARS), out.locvars, "local variables"))
        return done(false);

    uint32_t nvs = H(DCBB_H_NVARSPACES), ovs = H(DCBB_H_OVARSPACES);
    if (!r.v.fits(ovs, nvs, DCBB_VARSPACE_SIZE))
        return done(r.fail("varspaces: %u records at 0x%X do not fit", nvs, ovs));
    for (uint32_t i = 0; i < nvs; i++) {
        size_t o = ovs + size_t(i) * DCBB_VARSPACE_SIZE;
        // The record holds the member count first and the offset second, the reverse of the
        // argument order here. Several records may point at the same members, which is where the
        // running total in take limits the copying.
        if (!r.vars(r.v.u32(o + 4), r.v.u32(o), out.varspaces.emplace_back(), "varspace members"))
            return done(false);
    }

    uint32_t np = H(DCBB_H_NPROCS), op = H(DCBB_H_OPROCSTAB);
    if (!r.v.fits(op, np, DCBB_PROC_SIZE))
        return done(r.fail("procedures: %u records at 0x%X do not fit", np, op));
    for (uint32_t i = 0; i < np; i++) {
        size_t o = op + size_t(i) * DCBB_PROC_SIZE;
        auto P = [&](uint32_t field) { return r.v.u32(o + field); };
        // The reference stays valid through the loop body because nothing else is added to
        // out.procs before the next pass.
        dcbb_proc &proc = out.procs.emplace_back();
        proc.id = P(DCBB_P_ID);
        // The lookup searches the identifiers in `out`, so they must be read before the
        // procedures. An unknown id leaves an empty name, while proc.id still holds the number.
        const char *name = dcbb_id_name(out, proc.id);
        proc.name = name ? name : "";
        proc.flags = P(DCBB_P_FLAGS);
        proc.nparams = P(DCBB_P_NPARAMS);
        proc.unused_1c = P(DCBB_P_UNUSED_1C);
        proc.unused_48 = P(DCBB_P_UNUSED_48);
        proc.exit_code = P(DCBB_P_OEXITCODE);
        proc.error_code = P(DCBB_P_OERRORCODE);
        // Code size is stored in bytes but read as words. A size of 12 gives 3 words; a size of 10
        // is refused, because dividing would silently drop 2 bytes.
        if (P(DCBB_P_SCODE) % 4)
            return done(r.fail("procedure %u: code size %u is not a multiple of 4", i, P(DCBB_P_SCODE)));
        if (!r.data(P(DCBB_P_OPRIVATE), P(DCBB_P_SPRIVATE), proc.private_data, "private data") ||
            !r.vars(P(DCBB_P_OPRIVARS), P(DCBB_P_NPRIVARS), proc.privars, "private variables") ||
            !r.words(P(DCBB_P_OPRISTRINGS), P(DCBB_P_NPRISTRINGS), proc.private_strings, "private strings") ||
            !r.data(P(DCBB_P_OPUBLIC), P(DCBB_P_SPUBLIC), proc.public_data, "public data") ||
            !r.vars(P(DCBB_P_OPUBVARS), P(DCBB_P_NPUBVARS), proc.pubvars, "public variables") ||
            !r.words(P(DCBB_P_OPUBSTRINGS), P(DCBB_P_NPUBSTRINGS), proc.public_strings, "public strings") ||
            !r.words(P(DCBB_P_OCODE), P(DCBB_P_SCODE) / 4, proc.code, "code"))
            return done(false);
    }

    // A 64-bit position, so adding 32-bit lengths from the file cannot wrap it back to an earlier
    // place. The entries vary in length, so each one's start is known only after the one before it
    // has been read.
    uint64_t pos = H(DCBB_H_OFILESTAB);
    for (uint32_t i = 0; i < H(DCBB_H_NFILES); i++) {
        dcbb_file &f = out.files.emplace_back();
        // The name call moves pos past the entry, so the entry's start is saved for the fixed
        // fields read after it.
        uint64_t head = pos;
        if (!r.name(pos, DCBB_FILE_HEAD_SIZE, f, "packed files")) return done(false);
        f.unused = data[head + 4];
        // These fields follow a single byte at head + 4, so they sit at odd distances from the
        // start of the entry. The contents lie elsewhere in the file, at foff, and do not affect
        // pos.
        uint32_t fsize = r.v.u32(head + 5), foff = r.v.u32(head + 9);
        if (!r.data(foff, fsize, f.data, "packed file contents")) return done(false);
    }
    pos = H(DCBB_H_OSOURCEFILES);
    // The fixed part here is just the 4-byte length. Even an empty name moves pos on by 4, so an
    // inflated count ends at the file's end with an error.
    for (uint32_t i = 0; i < H(DCBB_H_NSOURCEFILES); i++)
        if (!r.name(pos, 4, out.sources.emplace_back(), "source files")) return done(false);

    pos = H(DCBB_H_OSYSPROCSCODES);
    for (uint32_t i = 0; i < H(DCBB_H_NSYSPROCSCODES); i++) {
        if (!r.v.fits(pos, 1, DCBB_SYSPROC_HEAD_SIZE))
            return done(r.fail("system functions: reference at 0x%" PRIX64 " does not fit", pos));
        dcbb_sysproc &s = out.sysprocs.emplace_back();
        uint32_t id = r.v.u32(pos), params = r.v.u32(pos + 8);
        s.type = r.v.u32(pos + 4);
        s.code = r.v.u32(pos + 12);
        const char *name = dcbb_id_name(out, id);
        // A reference keeps either a name or a numeric id. With no identifier table the number is
        // kept whatever the lookup returned.
        if (name && !out.omit_idents)
            s.name = name;
        else
            s.id = id;
        if (!r.v.fits(pos + DCBB_SYSPROC_HEAD_SIZE, params, 1))
            return done(r.fail("system functions: signature of %u bytes does not fit", params));
        // The signature is copied by its stored length, so NUL bytes inside it survive, unlike
        // names read with field_text.
        s.signature.assign(reinterpret_cast<const char *>(data + pos + DCBB_SYSPROC_HEAD_SIZE), params);
        pos += DCBB_SYSPROC_HEAD_SIZE + params;
    }
    return done(true);
}

// ---- listing --------------------------------------------------------------

namespace
{

// Builds the text listing. Unlike the reader it carries on after damage: a bad section gets a "!!"
// note and the next one is tried. `names` gathers what was decoded, so that code listed later can
// show names beside raw numbers.
struct lister {
    bytes_view v{nullptr, 0};
    std::string out;
    uint32_t h[DCBB_HEADER_WORDS] = {};
    dcbb_program names;     // identifiers, strings and variables gathered for annotations
    size_t budget = 500000; // lines; damaged files may make sections repeat without end
    bool cut = false;

    // Adds one formatted line, cut at 1023 characters, while the budget lasts. The first line over
    // budget adds the closing note and sets `cut`, which the longer loops test so that they stop
    // instead of formatting lines nobody will see.
    void line(const char *fmt, ...)
    {
        if (budget == 0) {
            if (!cut) out += "!! listing cut short\n";
            cut = true;
            return;
        }
        budget--;
        char buf[1024];
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(buf, sizeof buf, fmt, ap);
        va_end(ap);
        out += buf;
        out += '\n';
    }
    uint32_t H(uint32_t offset) const { return h[offset / 4]; }

    // Section heading; false (after a note) when the section does not fit.
    bool section(const char *title, uint32_t offset, uint64_t count, uint64_t elem)
    {
        line("%s (%" PRIu64 ") at 0x%X:", title, count, offset);
        if (!v.fits(offset, count, elem)) {
            line("  !! does not fit in the file (%zu bytes)", v.size);
            return false;
        }
        return true;
    }
    // Prints at most 512 bytes, 16 to a row, labelled by position within the section and not
    // within the file. A size of 600 gives 32 rows and then "88 more bytes". The caller must have
    // checked the range.
    void hex(uint32_t offset, uint32_t size, const char *indent)
    {
        const uint32_t limit = 512;
        for (uint32_t i = 0; i < size && i < limit; i += 16) {
            std::string row;
            char b[8];
            for (uint32_t k = i; k < i + 16 && k < size; k++) {
                snprintf(b, sizeof b, " %02X", v.data[offset + k]);
                row += b;
            }
            line("%s%04X:%s", indent, i, row.c_str());
        }
        if (size > limit) line("%s... (%u more bytes)", indent, size - limit);
    }
    std::string id_text(uint32_t code) const
    {
        const char *n = dcbb_id_name(names, code);
        return n ? n : "(?)";
    }
    std::string quoted(const std::string &s) const
    {
        std::string q = "\"";
        // The unsigned type matters: as a signed char, bytes from 128 up would be negative and
        // print as long sign-extended hex. A newline comes out as \x0A, so the string stays on one
        // line.
        for (unsigned char c : s) {
            if (c == '"' || c == '\\') {
                q += '\\';
                q += char(c);
            } else if (c < 32 || c >= 127) {
                char b[8];
                snprintf(b, sizeof b, "\\x%02X", c);
                q += b;
            } else {
                q += char(c);
            }
        }
        return q + "\"";
    }
    // Lists variable records and, if `keep` is given, collects them for var_at. A section that
    // does not fit leaves `keep` empty, so code using those variables simply gets no notes.
    void vars(const char *title, uint32_t offset, uint32_t count, const char *indent,
              std::vector<dcbb_var> *keep)
    {
        std::string t = std::string(indent) + title;
        if (!section(t.c_str(), offset, count, DCBB_VAR_SIZE)) return;
        for (uint32_t i = 0; i < count && !cut; i++) {
            dcbb_var var = read_var(v, offset + size_t(i) * DCBB_VAR_SIZE);
            line("%s  @%-6u %-12s %s", indent, var.offset, id_text(var.id).c_str(),
                 dcbb_type_text(var.type).c_str());
            if (keep) keep->push_back(var);
        }
    }
    void words(const char *title, uint32_t offset, uint32_t count, const char *indent)
    {
        std::string t = std::string(indent) + title;
        if (!section(t.c_str(), offset, count, 4)) return;
        std::string row;
        for (uint32_t i = 0; i < count && !cut; i++) {
            row += " " + std::to_string(v.u32(offset + size_t(i) * 4));
            // Rows are flushed once they pass 90 characters or the values run out. Single-digit
            // values take two characters each with the space, so such a row holds 46 of them.
            if (row.size() > 90 || i + 1 == count) {
                line("%s %s", indent, row.c_str());
                row.clear();
            }
        }
    }
    void data(const char *title, uint32_t offset, uint32_t size, const char *indent)
    {
        line("%s%s (%u bytes) at 0x%X:", indent, title, size, offset);
        if (!v.fits(offset, size, 1)) {
            line("%s  !! does not fit in the file (%zu bytes)", indent, v.size);
            return;
        }
        std::string in = std::string(indent) + "  ";
        hex(offset, size, in.c_str());
    }
    // Name of a length-prefixed entry; false when it does not fit.
    bool entry_name(uint64_t &pos, uint64_t head, std::string &name)
    {
        if (!v.fits(pos, 1, head)) {
            line("  !! entry at 0x%" PRIX64 " does not fit", pos);
            return false;
        }
        uint32_t len = v.u32(pos);
        if (!v.fits(pos + head, len, 1)) {
            line("  !! name of %u bytes at 0x%" PRIX64 " does not fit", len, pos + head);
            return false;
        }
        name = field_text(v.data + pos + head, len);
        pos += head + len;
        return true;
    }
    // Path of the variable element at an area offset ("POS.X", "TABLE[2]", "V+2").
    std::string var_at(const std::vector<dcbb_var> &vars, uint32_t offset) const
    {
        for (size_t k = 0; k < vars.size() && k < 4096; k++) { // damaged tables may be huge
            const dcbb_var &var = vars[k];
            uint32_t size = dcbb_tsize(names, var.type);
            // The first comparison keeps the unsigned subtraction from wrapping. A variable of
            // size 0 is treated as one unit long, so it is still found at its exact offset.
            if (offset < var.offset || offset - var.offset >= std::max<uint32_t>(size, 1)) continue;
            std::string path = id_text(var.id);
            uint32_t rest = offset - var.offset;
            dcbb_type t = var.type;
            // Walks inward while an offset remains. For an array TABLE at 100 with elements of
            // size 4, offset 108 leaves rest 8, which gives "[2]" and rest 0. Offset 100 stops at
            // once and shows plain "TABLE". The depth limit ends the walk when damaged types refer
            // to each other in circles.
            for (int depth = 0; rest && depth < 16; depth++) {
                if (t.base[0] == DCBB_T_ARRAY) {
                    dcbb_type e = dcbb_t_from(t, 1);
                    uint32_t es = dcbb_tsize(names, e);
                    // An element of size 0 cannot be divided by; the loop ends and the rest is
                    // shown as "+n".
                    if (!es) break;
                    path += "[" + std::to_string(rest / es) + "]";
                    rest %= es;
                    t = e;
                } else if (t.base[0] == DCBB_T_STRUCT && t.members < names.varspaces.size()) {
                    const dcbb_var *in = nullptr;
                    // The search does not stop at a hit, so if members overlap, the last one
                    // covering the offset is used.
                    for (const dcbb_var &m : names.varspaces[t.members])
                        if (rest >= m.offset && rest - m.offset < dcbb_tsize(names, m.type)) in = &m;
                    if (!in) break;
                    path += "." + id_text(in->id);
                    rest -= in->offset;
                    t = in->type;
                } else {
                    break;
                }
            }
            if (rest) path += "+" + std::to_string(rest);
            return path;
        }
        return "";
    }
    // Finds a system function by its code, not by its position in the table. If several references
    // share a code, the first is shown.
    std::string sysfunc_name(uint32_t code) const
    {
        for (const dcbb_sysproc &s : names.sysprocs)
            if (s.code == code) return s.name + " \"" + s.signature + "\"";
        return "";
    }
    // Disassembles one procedure. An instruction is one word, plus an operand word when its opcode
    // takes operands. The first column is the word index, the same unit in which jump operands are
    // checked. The caller must have checked that the words fit.
    void code(uint32_t offset, uint32_t words, const std::vector<dcbb_var> &privars,
              const std::vector<dcbb_var> &pubvars)
    {
        for (uint32_t i = 0; i < words && !cut; i++) {
            uint32_t w = v.u32(offset + size_t(i) * 4);
            const qnl_opcode_info *op = qnl_opcode_get(qnl_code_base(w));
            // An unknown opcode is shown as raw data and decoding resumes at the very next word,
            // so one bad word does not end the listing.
            if (!op) {
                line("    %04u  %08X           .word 0x%X", i, w, w);
                continue;
            }
            std::string name = *op->name ? op->name : ".line";
            const char *mod = qnl_mod_name(qnl_code_mod(w));
            if (*mod)
                name = std::string(mod) + " " + name;
            else if (qnl_code_mod(w))
                name = "MOD" + std::to_string(qnl_code_mod(w)) + " " + name;
            if (!qnl_code_executed(w)) name += "   !! not executed";
            if (op->operands == 0) {
                line("    %04u  %08X           %s", i, w, name.c_str());
                continue;
            }
            if (i + 1 >= words) {
                line("    %04u  %08X           %s   !! operand missing", i, w, name.c_str());
                continue;
            }
            uint32_t n = v.u32(offset + size_t(i + 1) * 4);
            std::string note;
            switch (op->kind) {
            case QNL_OPND_VALUE:
                // A value operand is a string index only under the string modifier; otherwise it
                // is a plain number and gets no note.
                if (qnl_code_mod(w) == QNL_MOD_STRING && n < names.strings.size())
                    note = quoted(names.strings[n]);
                break;
            case QNL_OPND_PROC:
                if (n < names.procs.size()) note = names.procs[n].name;
                break;
            case QNL_OPND_SYSFUNC: note = sysfunc_name(n); break;
            case QNL_OPND_GLOBAL: note = var_at(names.glovars, n); break;
            case QNL_OPND_LOCAL: note = var_at(names.locvars, n); break;
            case QNL_OPND_PRIVATE: note = var_at(privars, n); break;
            case QNL_OPND_PUBLIC: note = var_at(pubvars, n); break;
            case QNL_OPND_LINE:
                note = "file " + std::to_string(qnl_line_file(names.version, n)) + " line " +
                       std::to_string(qnl_line_number(names.version, n));
                break;
            case QNL_OPND_JUMP:
                // Jump targets count words from the start of this procedure's code, so with 10
                // words the valid targets are 0 to 9.
                if (n >= words) note = "!! outside the code";
                break;
            default: break;
            }
            // The operand appears both as raw hex and as a signed number: FFFFFFFF is also shown
            // as -1.
            line("    %04u  %08X %08X  %s %d%s%s", i, w, n, name.c_str(), int32_t(n),
                 note.empty() ? "" : "  ; ", note.c_str());
            // Skips the operand word, in addition to the loop's own step.
            i++;
        }
    }
};

} // namespace

// Lists a file as text, damaged or not. The order is partly forced: identifiers and strings come
// first, then variables, varspaces and system functions, because the code listing looks names up
// in all of them.
std::string dcbb_dump(const uint8_t *data, size_t size)
{
    lister L;
    L.v = {data, size};
    L.line("file: %zu bytes", size);
    // Only a note at this point: header words beyond the end read as 0, so what there is of a
    // short header is still listed before the early return.
    if (size < DCBB_HEADER_SIZE) L.line("!! shorter than the %u-byte header", DCBB_HEADER_SIZE);
    for (uint32_t k = 0; k < DCBB_HEADER_WORDS; k++)
        L.h[k] = L.v.u32(k * 4);
    L.names.version = L.H(DCBB_H_VERSION);

    // Header.
    L.line("header:");
    {
        std::string m;
        char b[8];
        for (size_t i = 0; i < 8 && i < size; i++) {
            snprintf(b, sizeof b, " %02X", data[i]);
            m += b;
        }
        // The size test comes first so that memcmp never reads past a very short file. The
        // expected bytes come from a default-constructed program.
        bool ok = size >= 8 && memcmp(data, dcbb_program().magic.data(), 8) == 0;
        L.line("  %-15s%s%s", "magic", m.c_str(), ok ? "" : "   !! not the program magic");
    }
    for (const dcbb_field_name *f = dcbb_header_fields; f->name; f++) {
        uint32_t val = L.H(f->offset);
        // Fields whose names start with O hold file offsets and are easier to follow in hex, as is
        // the version; the others print as decimal.
        bool hexa = f->name[0] == 'O' || f->offset == DCBB_H_VERSION;
        if (hexa)
            L.line("  %-15s0x%08X%s", f->name, val,
                   f->offset == DCBB_H_VERSION && val < QNL_LINE_OLD_VERSION ? "   !! below 0x0700" : "");
        else
            L.line("  %-15s%u", f->name, val);
    }
    if (size < DCBB_HEADER_SIZE) return L.out;

    // Gather names for annotations first.
    uint32_t nid = L.H(DCBB_H_NID), oid = L.H(DCBB_H_OID);
    // A table that does not fit is passed over quietly here, because the section call below makes
    // the same check and reports it.
    if (L.v.fits(oid, nid, DCBB_ID_SIZE))
        for (uint32_t i = 0; i < nid; i++) {
            size_t o = oid + size_t(i) * DCBB_ID_SIZE;
            L.names.idents.push_back(
                {field_text(data + o, DCBB_ID_NAME_SIZE), L.v.u32(o + DCBB_ID_NAME_SIZE)});
        }
    uint32_t ns = L.H(DCBB_H_NSTRINGS), ost = L.H(DCBB_H_OSTRINGS);
    uint32_t stext = L.H(DCBB_H_STEXT), otext = L.H(DCBB_H_OTEXT);
    bool text_ok = L.v.fits(otext, stext, 1);
    if (L.v.fits(ost, ns, 4))
        for (uint32_t i = 0; i < ns; i++) {
            uint32_t so = L.v.u32(ost + size_t(i) * 4);
            // Listed up to 256 bytes: damaged tables may point many strings at one long text.
            L.names.strings.push_back(text_ok && so < stext
                                          ? field_text(data + otext + so, std::min<uint32_t>(stext - so, 256))
                                          : std::string("!! outside the text block"));
        }

    // section repeats the fits test used when gathering, so if it passes, names.idents has an
    // entry for every i below nid.
    if (L.section("identifiers", oid, nid, DCBB_ID_SIZE))
        for (uint32_t i = 0; i < nid; i++)
            L.line("  #%-4u code %-6u %s", i, L.names.idents[i].code, L.names.idents[i].name.c_str());

    if (L.section("strings", ost, ns, 4)) {
        if (!text_ok) L.line("  !! text block of %u bytes at 0x%X does not fit", stext, otext);
        for (uint32_t i = 0; i < ns; i++)
            L.line("  %-5u %s", i, L.quoted(L.names.strings[i]).c_str());
    }

    uint32_t ni = L.H(DCBB_H_NIMPORTS), oi = L.H(DCBB_H_OIMPORTS);
    if (L.section("imports", oi, ni, 4))
        for (uint32_t i = 0; i < ni; i++) {
            uint32_t sid = L.v.u32(oi + size_t(i) * 4);
            L.line("  #%-4u string %-5u %s", i, sid,
                   sid < L.names.strings.size() ? L.quoted(L.names.strings[sid]).c_str()
                                                : "!! no such string");
        }

    L.data("global data", L.H(DCBB_H_OGLOBAL), L.H(DCBB_H_SGLOBAL), "");
    // The decoded variables are kept for the notes beside global operands; the local variables
    // below are kept in the same way.
    L.vars("global variables", L.H(DCBB_H_OGLOVARS), L.H(DCBB_H_NGLOVARS), "", &L.names.glovars);
    L.data("local data", L.H(DCBB_H_OLOCAL), L.H(DCBB_H_SLOCAL), "");
    L.words("local string offsets", L.H(DCBB_H_OLOCSTRINGS), L.H(DCBB_H_NLOCSTRINGS), "");
    L.vars("local variables", L.H(DCBB_H_OLOCVARS), L.H(DCBB_H_NLOCVARS), "", &L.names.locvars);

    uint32_t nvs = L.H(DCBB_H_NVARSPACES), ovs = L.H(DCBB_H_OVARSPACES);
    if (L.section("varspaces", ovs, nvs, DCBB_VARSPACE_SIZE))
        for (uint32_t i = 0; i < nvs && !L.cut; i++) {
            size_t o = ovs + size_t(i) * DCBB_VARSPACE_SIZE;
            std::string t = "#" + std::to_string(i) + " members";
            // One entry is added per record, even when its members do not fit, so index i stays
            // the number that a struct type's `members` refers to.
            L.vars(t.c_str(), L.v.u32(o + 4), L.v.u32(o), "  ", &L.names.varspaces.emplace_back());
        }

    // System-function references (before the code, which names them).
    std::vector<std::string> sys_lines;
    {
        uint64_t pos = L.H(DCBB_H_OSYSPROCSCODES);
        uint32_t n = L.H(DCBB_H_NSYSPROCSCODES);
        for (uint32_t i = 0; i < n; i++) {
            if (!L.v.fits(pos, 1, DCBB_SYSPROC_HEAD_SIZE)) {
                char buf[80];
                snprintf(buf, sizeof buf, "  !! reference at 0x%" PRIX64 " does not fit", pos);
                sys_lines.push_back(buf);
                // Without a readable length the next reference cannot be located, so the walk ends
                // here with the note as its last line.
                break;
            }
            uint32_t id = L.v.u32(pos), type = L.v.u32(pos + 4), params = L.v.u32(pos + 8),
                     code = L.v.u32(pos + 12);
            if (!L.v.fits(pos + DCBB_SYSPROC_HEAD_SIZE, params, 1)) {
                sys_lines.push_back("  !! signature of " + std::to_string(params) + " bytes does not fit");
                break;
            }
            dcbb_sysproc s;
            // An id with all bits set is shown as having no identifier, without a lookup; the "(id
            // %d)" at the end of its line then reads -1.
            s.name = id == 0xFFFFFFFF ? "(no identifier)" : L.id_text(id);
            s.type = type;
            s.code = code;
            s.signature.assign(reinterpret_cast<const char *>(data + pos + DCBB_SYSPROC_HEAD_SIZE), params);
            L.names.sysprocs.push_back(s);
            char buf[256];
            snprintf(buf, sizeof buf, "  code %-5u %-20s type %-3u %s  (id %d)", code, s.name.c_str(), type,
                     L.quoted(s.signature).c_str(), int32_t(id));
            sys_lines.push_back(buf);
            pos += DCBB_SYSPROC_HEAD_SIZE + params;
        }
    }

    uint32_t np = L.H(DCBB_H_NPROCS), op = L.H(DCBB_H_OPROCSTAB);
    if (L.section("procedures", op, np, DCBB_PROC_SIZE)) {
        // Names are collected for all procedures before the first code is listed, so a call to a
        // later procedure can be named as well.
        for (uint32_t i = 0; i < np; i++) {
            dcbb_proc &proc = L.names.procs.emplace_back();
            proc.name = L.id_text(L.v.u32(op + size_t(i) * DCBB_PROC_SIZE + DCBB_P_ID));
        }
        for (uint32_t i = 0; i < np && !L.cut; i++) {
            size_t o = op + size_t(i) * DCBB_PROC_SIZE;
            auto P = [&](uint32_t f) { return L.v.u32(o + f); };
            L.line("  #%u %s  id %u  flags 0x%X  params %u  exit %u  error %u", i,
                   L.names.procs[i].name.c_str(), P(DCBB_P_ID), P(DCBB_P_FLAGS), P(DCBB_P_NPARAMS),
                   P(DCBB_P_OEXITCODE), P(DCBB_P_OERRORCODE));
            // Private and public variables belong to one procedure, so these lists start empty on
            // each pass and are handed to the code listing of that procedure alone.
            std::vector<dcbb_var> privars, pubvars;
            L.data("private data", P(DCBB_P_OPRIVATE), P(DCBB_P_SPRIVATE), "    ");
            L.vars("private variables", P(DCBB_P_OPRIVARS), P(DCBB_P_NPRIVARS), "    ", &privars);
            L.words("private string offsets", P(DCBB_P_OPRISTRINGS), P(DCBB_P_NPRISTRINGS), "    ");
            L.data("public data", P(DCBB_P_OPUBLIC), P(DCBB_P_SPUBLIC), "    ");
            L.vars("public variables", P(DCBB_P_OPUBVARS), P(DCBB_P_NPUBVARS), "    ", &pubvars);
            L.words("public string offsets", P(DCBB_P_OPUBSTRINGS), P(DCBB_P_NPUBSTRINGS), "    ");
            uint32_t scode = P(DCBB_P_SCODE), ocode = P(DCBB_P_OCODE);
            // Sizes that are not a multiple of 4 are rounded down and noted: 10 bytes are listed
            // as 2 words. dcbb_read rejects such a file.
            L.line("    code (%u words) at 0x%X:%s", scode / 4, ocode,
                   scode % 4 ? "   !! size not a multiple of 4" : "");
            if (!L.v.fits(ocode, scode / 4, 4))
                L.line("      !! does not fit in the file (%zu bytes)", size);
            else
                L.code(ocode, scode / 4, privars, pubvars);
        }
    }

    uint32_t nf = L.H(DCBB_H_NFILES);
    uint64_t pos = L.H(DCBB_H_OFILESTAB);
    L.line("packed files (%u) at 0x%X:", nf, L.H(DCBB_H_OFILESTAB));
    for (uint32_t i = 0; i < nf; i++) {
        uint64_t head = pos;
        std::string name;
        if (!L.entry_name(pos, DCBB_FILE_HEAD_SIZE, name)) break;
        // Only the size and place of the contents are listed, not the bytes. A range that does not
        // fit is noted on the same line, and the walk goes on because pos depends on the name
        // alone.
        uint32_t fsize = L.v.u32(head + 5), foff = L.v.u32(head + 9);
        L.line("  #%-4u %s  size %u at 0x%X%s", i, L.quoted(name).c_str(), fsize, foff,
               L.v.fits(foff, fsize, 1) ? "" : "   !! does not fit in the file");
    }
    uint32_t nsrc = L.H(DCBB_H_NSOURCEFILES);
    pos = L.H(DCBB_H_OSOURCEFILES);
    L.line("source files (%u) at 0x%X:", nsrc, L.H(DCBB_H_OSOURCEFILES));
    for (uint32_t i = 0; i < nsrc; i++) {
        std::string name;
        if (!L.entry_name(pos, 4, name)) break;
        L.line("  #%-4u %s", i, L.quoted(name).c_str());
    }
    L.line("system functions (%u) at 0x%X:", L.H(DCBB_H_NSYSPROCSCODES), L.H(DCBB_H_OSYSPROCSCODES));
    // These lines were prepared before the code listing and are added directly, so they appear
    // even when the line budget is used up.
    for (const std::string &s : sys_lines)
        L.out += s + "\n";
    return L.out;
}
