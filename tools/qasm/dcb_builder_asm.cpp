// The qasm text format: one statement per line, assembled into a dcbb_program
// through the builder. tools/qasm/README.md describes the format.
#include "tools/qasm/dcb_builder.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#ifndef QNL_QASM_PRELUDE_DIR
// Turns assembler text into entries of a program record, line by line. Control runs from run() to
// assemble_text(), which hands one line at a time to statement(); that tokenizes the line, records
// leading labels and passes the rest to directive(), to a structure member declaration or to
// instruction(). An include re-enters assemble_text() with the same asm_state, so open blocks,
// constants and structures carry across files. Errors travel as thrown asm_error objects and
// become a message and a false result in run(). Variables, constants and structures must come
// before their use, while labels are checked when their procedure closes and called procedures at
// the end of the text.
#define QNL_QASM_PRELUDE_DIR "tools/qasm"
#endif

// The build may define the macro to point elsewhere. The fallback is a relative path, so it
// resolves against the process's current directory.
const char *dcbb_prelude_dir()
{
    return QNL_QASM_PRELUDE_DIR;
}

namespace
{

// fail() throws this without a position, and assemble_text() adds one. Checks made after the
// offending line has passed, as in close_proc() and run(), put the remembered position in the
// message themselves and set `located`.
struct asm_error {
    std::string msg;
    bool located = false; // msg already starts with "file:line: "
};

// Being noreturn lets value-returning functions such as parser::term() end in a call to it without
// a return statement.
[[noreturn]] void fail(const std::string &msg)
{
    throw asm_error{msg};
}

// The cast to unsigned char is required: toupper() is undefined for negative values, which a plain
// char above 127 can be.
std::string upper(std::string_view s)
{
    std::string r(s);
    for (char &c : r)
        c = char(toupper((unsigned char)c));
    return r;
}

// ---- tokens ---------------------------------------------------------------

enum tok_kind { T_WORD, T_INT, T_FLOAT, T_STR, T_PUNCT };

// `i` holds the value of a T_INT and `f` that of a T_FLOAT. `text` is filled for numbers too, so
// that messages can quote them. A character literal is a T_INT whose text is the character itself.
struct token {
    tok_kind kind;
    std::string text; // word (as written), string contents, or punctuation
    int64_t i = 0;
    double f = 0;
};

// Splits one line completely before the parser sees it, so a lexical error is raised before the
// statement has changed the program. A semicolon ends the line except inside quotes, where the
// string and character branches consume it first.
std::vector<token> tokenize(const std::string &line)
{
    std::vector<token> out;
    size_t i = 0, n = line.size();
    // Decodes one escape and moves `k` past it, so the string and character branches pass their
    // own index and simply go on reading from there.
    auto escape = [&](size_t &k) -> char {
        // k is at the character after the backslash
        if (k >= n) fail("unfinished escape");
        char c = line[k++];
        switch (c) {
        case 'n': return '\n';
        case 't': return '\t';
        case 'r': return '\r';
        case '0': return '\0';
        case '\\': return '\\';
        case '"': return '"';
        case '\'': return '\'';
        // Takes one or two hex digits and stops, so "\x414" is the byte 0x41 followed by the
        // character 4.
        case 'x': {
            int v = 0, digits = 0;
            while (k < n && digits < 2 && isxdigit((unsigned char)line[k])) {
                char h = line[k++];
                v = v * 16 + (isdigit((unsigned char)h) ? h - '0' : (tolower(h) - 'a' + 10));
                digits++;
            }
            if (!digits) fail("bad \\x escape");
            return char(v);
        }
        default: fail(std::string("unknown escape \\") + c);
        }
    };
    while (i < n) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            i++;
        } else if (c == ';') {
            break;
        } else if (c == '"') {
            std::string s;
            i++;
            while (true) {
                if (i >= n) fail("unterminated string");
                char d = line[i++];
                if (d == '"') break;
                s += d == '\\' ? escape(i) : d;
            }
            out.push_back({T_STR, s});
        } else if (c == '\'') {
            i++;
            if (i >= n) fail("unterminated character");
            // For an escape, the comma expression first steps over the backslash, because escape()
            // expects the index of the character behind it.
            char ch = line[i] == '\\' ? (i++, escape(i)) : line[i++];
            if (i >= n || line[i] != '\'') fail("unterminated character");
            i++;
            token t{T_INT, std::string(1, ch)};
            // Going through unsigned char makes '\xFF' the number 255; a signed char would give
            // -1.
            t.i = (unsigned char)ch;
            out.push_back(t);
        } else if (isdigit((unsigned char)c)) {
            size_t start = i;
            token t{T_INT, ""};
            if (c == '0' && i + 1 < n && (line[i + 1] == 'x' || line[i + 1] == 'X')) {
                i += 2;
                while (i < n && isxdigit((unsigned char)line[i]))
                    i++;
                if (i == start + 2) fail("bad number");
                t.i = int64_t(strtoull(line.substr(start + 2, i - start - 2).c_str(), nullptr, 16));
            } else {
                bool is_float = false;
                while (i < n && isdigit((unsigned char)line[i]))
                    i++;
                // The dot joins the number only when a digit follows. "1.5" is one float, while
                // "3.X" gives the integer 3 and then the word ".X".
                if (i < n && line[i] == '.' && i + 1 < n && isdigit((unsigned char)line[i + 1])) {
                    is_float = true;
                    i++;
                    while (i < n && isdigit((unsigned char)line[i]))
                        i++;
                }
                if (i < n && (line[i] == 'e' || line[i] == 'E')) {
                    // The exponent is scanned with a separate index, and `i` moves only once a
                    // digit is found. "2e3" becomes the float 2000, while "2e" leaves `i` on the
                    // letter and is refused below as a bad number.
                    size_t k = i + 1;
                    if (k < n && (line[k] == '+' || line[k] == '-')) k++;
                    if (k < n && isdigit((unsigned char)line[k])) {
                        is_float = true;
                        i = k;
                        while (i < n && isdigit((unsigned char)line[i]))
                            i++;
                    }
                }
                std::string text = line.substr(start, i - start);
                if (is_float) {
                    t.kind = T_FLOAT;
                    t.f = strtod(text.c_str(), nullptr);
                } else {
                    // strtoull() sets errno on overflow but does not clear it on success, so a
                    // value left by an earlier call would look like a range error here.
                    errno = 0;
                    t.i = int64_t(strtoull(text.c_str(), nullptr, 10));
                    if (errno) fail("number out of range: " + text);
                }
            }
            // A letter, digit or underscore directly behind a number is an error, so "12AB" is not
            // silently split into a number and a word.
            if (i < n && (isalnum((unsigned char)line[i]) || line[i] == '_'))
                fail("bad number: " + line.substr(start, i - start + 1));
            t.text = line.substr(start, i - start);
            out.push_back(t);
        } else if (isalpha((unsigned char)c) || c == '_' || c == '.') {
            size_t start = i;
            // Dots belong to words, so a directive such as .PROC and a path such as POS.X are
            // single tokens. parser::var_offset() splits paths at the dots later.
            while (i < n && (isalnum((unsigned char)line[i]) || line[i] == '_' || line[i] == '.'))
                i++;
            out.push_back({T_WORD, line.substr(start, i - start)});
        } else if (strchr("[],=@:()+-", c)) {
            // A minus sign is a token of its own, so number tokens carry no sign. Negation is done
            // in parser::term() and, for floats, by the look-ahead in initializer() and
            // instruction().
            out.push_back({T_PUNCT, std::string(1, c)});
            i++;
        } else {
            fail(std::string("unexpected character '") + c + "'");
        }
    }
    return out;
}

// ---- statements -----------------------------------------------------------

struct use_site {
    // A reference to a name that may be defined further on. The position is stored as text because
    // the state's file and line have moved on when the check is made.
    std::string name;
    std::string where; // "file:line"
};

// State shared by the whole run, included files too. The three reference members point into the
// dcbb_program, which is how structures, constants and the list of included files survive into the
// next dcbb_assemble() call. At most one of `proc` and `vs` is open at a time, since .PROC and
// .STRUCT refuse to start inside either block.
struct asm_state {
    dcbb_program &p;
    std::vector<std::string> include_dirs;
    std::map<std::string, uint32_t> &structs;
    std::map<std::string, int64_t> &consts;
    std::set<std::string> &included;

    std::string file{}; // current position for messages
    int line = 0;
    int depth = 0;

    // Null outside a .proc block. It points into dcbb_program::procs, a deque, so it stays valid
    // when procedures are appended.
    dcbb_proc *proc = nullptr;
    std::string proc_where{};
    std::vector<use_site> label_uses{}; // in the open procedure
    std::vector<use_site> proc_uses{};  // whole program
    // Index of the varspace being filled, or -1 when no structure is open. It is 64 bits wide so
    // that -1 cannot collide with a 32-bit index.
    int64_t vs = -1;                    // open .struct
    std::string struct_where{};

    std::string where() const { return file + ":" + std::to_string(line); }
};

// Cursor over the tokens of one statement. The methods consume what they recognise and call fail()
// on a mismatch. `t` is not changed after construction, so references and pointers to tokens stay
// valid while `i` advances.
struct parser {
    asm_state &s;
    std::vector<token> t;
    size_t i = 0;

    bool at_end() const { return i >= t.size(); }
    const token *peek() const { return at_end() ? nullptr : &t[i]; }
    // The kind is compared as well as the text, so a quoted "," is not taken for a separator.
    bool is_punct(const char *p) const { return !at_end() && t[i].kind == T_PUNCT && t[i].text == p; }
    bool accept(const char *p)
    {
        if (is_punct(p)) {
            i++;
            return true;
        }
        return false;
    }
    void expect(const char *p)
    {
        if (!accept(p))
            fail(std::string("expected '") + p + "'" +
                 (at_end() ? " at end of line" : " before " + t[i].text));
    }
    // Called once a statement has taken its operands; without it, surplus tokens at the end of a
    // line would be ignored.
    void end()
    {
        if (!at_end()) fail("unexpected '" + t[i].text + "'");
    }
    const token &next(const char *what)
    {
        if (at_end()) fail(std::string("missing ") + what);
        return t[i++];
    }
    std::string word(const char *what)
    {
        const token &k = next(what);
        if (k.kind != T_WORD) fail(std::string("expected ") + what + ", found '" + k.text + "'");
        return k.text;
    }
    std::string string_lit(const char *what)
    {
        const token &k = next(what);
        if (k.kind != T_STR) fail(std::string("expected ") + what + " in double quotes");
        return k.text;
    }
    // A name: a word (upper-cased) or a string (kept as written).
    std::string name(const char *what)
    {
        const token &k = next(what);
        if (k.kind == T_STR) return k.text;
        if (k.kind != T_WORD) fail(std::string("expected ") + what);
        return upper(k.text);
    }

    // Integer expression: terms joined by + and -.
    int64_t expr()
    {
        // Evaluates from left to right, so 10 - 3 - 2 is 5. It stops at the first token other than
        // + or - and leaves it to the caller, which lets two expressions stand side by side, as in
        // .LINE.
        int64_t v = term();
        while (true) {
            if (accept("+"))
                v += term();
            else if (accept("-"))
                v -= term();
            else
                return v;
        }
    }
    int64_t term()
    {
        // The minus applies to one term, so -2 + 5 is 3 and -(2 + 5) is -7.
        if (accept("-")) return -term();
        if (accept("(")) {
            int64_t v = expr();
            expect(")");
            return v;
        }
        const token &k = next("number");
        if (k.kind == T_INT) return k.i;
        if (k.kind == T_FLOAT) fail("float where an integer is needed: " + k.text);
        if (k.kind == T_WORD) {
            std::string w = upper(k.text);
            // SIZEOF is tested before the constants, so a constant of that name is not reachable
            // in an expression. Array dimensions may follow the type: SIZEOF(SHORT[3]) asks for
            // the size of the whole array.
            if (w == "SIZEOF") {
                expect("(");
                dcbb_type ty = type();
                ty = dims(ty);
                expect(")");
                return dcbb_tsize(s.p, ty);
            }
            // The value is fetched while the line is being read, so a constant must be defined
            // earlier in the text.
            auto c = s.consts.find(w);
            if (c != s.consts.end()) return c->second;
            fail("unknown name " + k.text);
        }
        fail("expected a number, found '" + k.text + "'");
    }
    uint32_t u32_expr()
    {
        // Accepts both signed and unsigned 32-bit values, from -2147483648 to 4294967295. A
        // negative value becomes its two's complement form, so -1 gives 0xFFFFFFFF.
        int64_t v = expr();
        if (v < INT32_MIN || v > int64_t(UINT32_MAX)) fail("value out of 32-bit range: " + std::to_string(v));
        return uint32_t(v);
    }
    bool next_is_word() const { return !at_end() && t[i].kind == T_WORD; }
    // A word that starts a constant expression rather than a symbol.
    bool word_is_expr() const
    {
        // Also true for a number, a sign, a bracket or the end of the line. Callers then go to
        // u32_expr(), which reports what is missing. As constants are checked here first, a
        // constant hides a label, variable or procedure of the same name.
        if (!next_is_word()) return true;
        std::string w = upper(t[i].text);
        return w == "SIZEOF" || s.consts.count(w);
    }

    // ---- types and declarations ----

    dcbb_type type()
    {
        // Each leading POINTER adds one pointer level around the type that follows. Dimensions are
        // read later by dims(), behind the variable name, so "POINTER INT P[3]" is an array of
        // three pointers and not a pointer to an array.
        int pointers = 0;
        std::string w = upper(word("type"));
        while (w == "POINTER") {
            pointers++;
            w = upper(word("type"));
        }
        dcbb_type ty;
        static const struct {
            const char *name;
            uint8_t code;
        } bases[] = {{"INT", DCBB_T_INT},   {"DWORD", DCBB_T_DWORD}, {"SHORT", DCBB_T_SHORT},
                     {"WORD", DCBB_T_WORD}, {"SBYTE", DCBB_T_SBYTE}, {"BYTE", DCBB_T_BYTE},
                     {"CHAR", DCBB_T_CHAR}, {"FLOAT", DCBB_T_FLOAT}, {"STRING", DCBB_T_STRING}};
        bool found = false;
        // SIGNED BYTE is a two-word spelling of SBYTE. `w` still holds SIGNED afterwards, so
        // `found` is what keeps the table and the structure lookup from being tried.
        if (w == "SIGNED") {
            if (upper(word("BYTE")) != "BYTE") fail("SIGNED must be followed by BYTE");
            ty = dcbb_t(DCBB_T_SBYTE);
            found = true;
        }
        for (const auto &b : bases)
            if (!found && w == b.name) {
                ty = dcbb_t(b.code);
                found = true;
            }
        if (!found) {
            // Structures come after the built-in names, so a structure that shares one of those
            // names cannot be reached here.
            auto st = s.structs.find(w);
            if (st == s.structs.end()) fail("unknown type " + w);
            ty = dcbb_t_struct(st->second);
        }
        for (int k = 0; k < pointers; k++)
            ty = dcbb_t_pointer(ty);
        return ty;
    }
    dcbb_type dims(dcbb_type ty)
    {
        std::vector<uint32_t> d;
        while (accept("[")) {
            d.push_back(u32_expr());
            expect("]");
        }
        // Wraps from the last dimension to the first. For A[2][3] the 3 is applied first and the 2
        // around it, giving an array of 2 whose elements are arrays of 3, so the first index
        // written steps over whole rows.
        for (size_t k = d.size(); k-- > 0;)
            ty = dcbb_t_array(d[k], ty);
        return ty;
    }

    struct decl {
        dcbb_type type;
        std::string name;
        int64_t offset = DCBB_APPEND;
        std::vector<uint8_t> init;
    };

    // Reads type, name, dimensions, then an optional @offset and an optional = value list, in that
    // order. Where a caller forbids the last two, their sign is left unread and end() rejects it.
    decl declaration(bool allow_offset, bool allow_init)
    {
        decl d;
        d.type = type();
        d.name = upper(word("variable name"));
        // var_offset() cuts paths at dots, so a variable with a dot in its name could not be found
        // again.
        if (d.name.find('.') != std::string::npos) fail("variable name with '.': " + d.name);
        d.type = dims(d.type);
        // u32_expr() returns an unsigned value, so a written offset cannot be mistaken for
        // DCBB_APPEND, which is -1.
        if (allow_offset && accept("@")) d.offset = u32_expr();
        if (allow_init && accept("=")) d.init = initializer(d.type);
        end();
        return d;
    }

    // Flattens the type into its scalars and fills them in memory order, so nested arrays and
    // structures take one plain comma-separated list. Scalars without a value stay zero. For SHORT
    // A[3] = 1, -2 the scalars lie at offsets 0, 2 and 4, and the bytes are 01 00 FE FF 00 00.
    std::vector<uint8_t> initializer(const dcbb_type &ty)
    {
        std::vector<dcbb_leaf> leaves;
        if (!dcbb_leaves(s.p, ty, 0, leaves)) fail("type too large to initialise");
        std::vector<uint8_t> out(dcbb_tsize(s.p, ty));
        size_t leaf = 0;
        auto put = [&](int64_t v, double f, bool is_float) {
            if (leaf >= leaves.size()) fail("too many initial values");
            const dcbb_leaf &l = leaves[leaf++];
            uint32_t bits;
            // A float element also accepts an integer and converts its value, so 1 is stored as
            // the bit pattern of 1.0, which is 0x3F800000.
            if (l.code == DCBB_T_FLOAT) {
                float x = is_float ? float(f) : float(v);
                memcpy(&bits, &x, 4);
            } else {
                if (is_float) fail("float value for an integer element");
                bits = uint32_t(v);
            }
            // Four bytes cover the remaining codes: 32-bit integers, floats, string ids and
            // pointers. Bytes are written lowest first, and a narrow element keeps just the low
            // ones.
            uint32_t width = l.code == DCBB_T_SHORT || l.code == DCBB_T_WORD                            ? 2
                             : l.code == DCBB_T_SBYTE || l.code == DCBB_T_BYTE || l.code == DCBB_T_CHAR ? 1
                                                                                                        : 4;
            for (uint32_t k = 0; k < width; k++)
                out[l.offset + k] = uint8_t(bits >> (8 * k));
        };
        do {
            const token *k = peek();
            if (!k) fail("missing initial value");
            if (k->kind == T_STR) {
                i++;
                // A string element receives the id of the text. For other elements the text is
                // spread over them, one byte each, with no terminator added: CHAR N[4] = "AB"
                // gives 41 42 00 00, the zeros coming from the cleared buffer.
                if (leaf < leaves.size() && leaves[leaf].code == DCBB_T_STRING) {
                    put(dcbb_string_intern(s.p, k->text), 0, false);
                } else {
                    for (unsigned char c : k->text)
                        put(c, 0, false);
                }
            } else if (k->kind == T_FLOAT ||
                       (is_punct("-") && i + 1 < t.size() && t[i + 1].kind == T_FLOAT)) {
                // A float is a single literal with an optional minus, because expr() works on
                // integers and refuses floats. "1.5 + 2" therefore stops at the plus sign as
                // unexpected.
                bool neg = accept("-");
                double f = t[i++].f;
                put(0, neg ? -f : f, true);
            } else {
                put(expr(), 0, false);
            }
        } while (accept(","));
        return out;
    }

    // ---- operands ----

    // Byte offset of a variable path (name, [index], .member) plus any + / - terms.
    uint32_t var_offset(const std::vector<dcbb_var> &vars, const char *area)
    {
        if (word_is_expr()) return u32_expr();
        // Walks the path while keeping the current type and offset in step. For PTS[2].Y with PTS
        // at offset 100, elements of 8 bytes and Y at offset 4 in the structure, the tokens are
        // PTS, [, 2, ] and .Y, and the result is 100 + 2 * 8 + 4 = 120.
        std::string path = upper(word("variable"));
        std::vector<std::string> parts;
        size_t start = 0;
        // Runs one step past the end so that the last part, which has no dot behind it, is stored
        // as well.
        for (size_t k = 0; k <= path.size(); k++)
            if (k == path.size() || path[k] == '.') {
                parts.push_back(path.substr(start, k - start));
                start = k + 1;
            }
        const dcbb_var *v = find_var(vars, parts[0]);
        if (!v) fail(std::string("unknown ") + area + " variable " + parts[0]);
        uint64_t off = v->offset;
        dcbb_type ty = v->type;
        size_t part = 1;
        while (true) {
            if (part < parts.size()) {
                if (parts[part].empty()) fail("bad variable path " + path);
                member(ty, off, parts[part++]);
                continue;
            }
            if (accept("[")) {
                uint32_t idx = u32_expr();
                expect("]");
                if (ty.base[0] != DCBB_T_ARRAY) fail("index of a variable that is not an array");
                // Indexes count from 0. An index of -1 arrives as 4294967295 and is refused by the
                // same test. The check matters because the offset is fixed now and goes into the
                // code as a plain number.
                if (idx >= ty.count[0]) fail("index " + std::to_string(idx) + " outside the array");
                ty = dcbb_t_from(ty, 1);
                off += uint64_t(idx) * dcbb_tsize(s.p, ty);
                continue;
            }
            // A member behind a closing bracket is a new word beginning with a dot. Splitting
            // starts at character 1 to avoid an empty first part, and `part` restarts at 0 because
            // there is no variable name in front this time.
            if (next_is_word() && t[i].text[0] == '.') {
                path = upper(t[i++].text);
                parts.clear();
                start = 1;
                for (size_t k = 1; k <= path.size(); k++)
                    if (k == path.size() || path[k] == '.') {
                        parts.push_back(path.substr(start, k - start));
                        start = k + 1;
                    }
                part = 0;
                continue;
            }
            break;
        }
        if (accept("+"))
            off += expr();
        else if (accept("-"))
            off -= expr();
        return uint32_t(off);
    }
    // Variables store an identifier code, not a name. Identifiers are all searched, not just the
    // first match, because .IDENT with a code can add the same name several times under different
    // codes.
    const dcbb_var *find_var(const std::vector<dcbb_var> &vars, const std::string &name)
    {
        for (const dcbb_ident &id : s.p.idents)
            if (id.name == name)
                for (const dcbb_var &v : vars)
                    if (v.id == id.code) return &v;
        return nullptr;
    }
    // Replaces `ty` by the member's type and adds the member's offset to `off`. Pointers are not
    // followed: what they point to is not known while assembling, so a member of one is an error.
    void member(dcbb_type &ty, uint64_t &off, const std::string &name)
    {
        if (ty.base[0] != DCBB_T_STRUCT || ty.members >= s.p.varspaces.size())
            fail("member " + name + " of a variable that is not a structure");
        const dcbb_var *m = find_var(s.p.varspaces[ty.members], name);
        if (!m) fail("no member " + name);
        off += m->offset;
        ty = m->type;
    }
};

// Declared ahead because include_file() and assemble_text() call each other.
void assemble_text(asm_state &s, const std::string &text);

// A bare file name has no parent path; "." makes its neighbours resolve against the current
// directory.
std::string dir_of(const std::string &path)
{
    std::filesystem::path p(path);
    return p.has_parent_path() ? p.parent_path().string() : std::string(".");
}

bool read_file(const std::string &path, std::string &out)
{
    // Binary mode keeps the bytes as they are, which .BINFILE contents depend on.
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[65536];
    size_t n;
    out.clear();
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    // fread() returns 0 both at the end of the file and on an error; ferror() tells them apart.
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

// A relative name is tried in the including file's folder, then in the include directories in
// order, then in the prelude folder, and the first regular file wins. An absolute name is tried as
// it stands.
void include_file(asm_state &s, const std::string &name)
{
    std::vector<std::string> dirs;
    if (!std::filesystem::path(name).is_absolute()) {
        dirs.push_back(dir_of(s.file));
        dirs.insert(dirs.end(), s.include_dirs.begin(), s.include_dirs.end());
        dirs.push_back(dcbb_prelude_dir());
    } else {
        dirs.push_back("");
    }
    for (const std::string &d : dirs) {
        std::string path = d.empty() ? name : (std::filesystem::path(d) / name).string();
        std::error_code ec;
        // With an error_code the test does not throw, so a missing folder just moves the search on
        // to the next one.
        if (!std::filesystem::is_regular_file(path, ec)) continue;
        std::string key = std::filesystem::weakly_canonical(path, ec).string();
        // The canonical path is the key, so different spellings of one file count as the same. It
        // is recorded before the file is assembled, which makes a file that includes itself,
        // directly or in a circle, a silent no-op the second time.
        if (s.included.count(key)) return; // each file once
        s.included.insert(key);
        std::string text;
        if (!read_file(path, text)) fail("cannot read " + path);
        if (s.depth > 32) fail("includes nested too deeply");
        // The position is saved and put back so that later messages name the including file again.
        // When an error is thrown it is not put back, which does no harm because the nested
        // assemble_text() has already added the position.
        std::string file = s.file;
        int line = s.line;
        s.file = path;
        s.depth++;
        assemble_text(s, text);
        s.depth--;
        s.file = file;
        s.line = line;
        return;
    }
    fail("include file not found: " + name);
}

// Needs an open procedure. Label uses are checked here rather than where they occur, so a jump may
// go forward. The error names the line of the use, not the line of .END.
void close_proc(asm_state &s)
{
    dcbb_proc &proc = *s.proc;
    for (const use_site &u : s.label_uses) {
        bool found = false;
        for (const dcbb_label_def &l : proc.labels)
            found |= l.name == u.name;
        if (!found) throw asm_error{u.where + ": undefined label " + u.name, true};
    }
    s.label_uses.clear();
    s.proc = nullptr;
}

// Expects `d` in upper case with its token already consumed. Opening .PROC or .STRUCT changes the
// state that decides how statement() reads the following lines.
void directive(asm_state &s, parser &ps, const std::string &d)
{
    dcbb_program &p = s.p;
    std::string shown = d; // as messages show it
    for (char &c : shown)
        c = char(tolower((unsigned char)c));
    auto need_proc = [&]() -> dcbb_proc & {
        if (!s.proc) fail(shown + " outside a .proc");
        return *s.proc;
    };
    auto no_proc = [&]() {
        if (s.proc) fail(shown + " inside a .proc");
        if (s.vs >= 0) fail(shown + " inside a .struct");
    };
    if (d == ".INCLUDE") {
        std::string name = ps.string_lit("file name");
        // The line is checked to its end first, so a stray token is reported before anything from
        // the other file takes effect.
        ps.end();
        include_file(s, name);
    } else if (d == ".VERSION") {
        p.version = ps.u32_expr();
        ps.end();
    } else if (d == ".HEADER") {
        int off;
        // The word may be named or given as a byte offset; a constant's name counts as an offset.
        // Offsets below 8 belong to the magic, which .MAGIC sets. Dividing by 4 gives the array
        // index, so offset 12 is entry 3.
        if (ps.next_is_word() && !ps.word_is_expr()) {
            std::string f = ps.word("header field");
            off = dcbb_field_find(dcbb_header_fields, f);
            if (off < 0) fail("unknown header field " + f);
        } else {
            int64_t v = ps.expr();
            if (v < 8 || v >= DCBB_HEADER_SIZE || v % 4)
                fail("header offset must be a multiple of 4 from 8 to 136");
            off = int(v);
        }
        p.header_override[off / 4] = ps.u32_expr();
        ps.end();
    } else if (d == ".MAGIC") {
        std::vector<uint8_t> m;
        if (!ps.at_end() && ps.peek()->kind == T_STR) {
            std::string t = ps.string_lit("magic");
            m.assign(t.begin(), t.end());
        } else {
            do
                m.push_back(uint8_t(ps.u32_expr()));
            while (ps.accept(","));
        }
        ps.end();
        if (m.size() > 8) fail("magic longer than 8 bytes");
        // Cleared first, so a shorter magic is padded with zero bytes and keeps nothing of the
        // default.
        p.magic = {};
        for (size_t k = 0; k < m.size(); k++)
            p.magic[k] = m[k];
    } else if (d == ".NOIDENTS") {
        ps.end();
        p.omit_idents = true;
    } else if (d == ".IDENT") {
        std::string name = ps.name("identifier");
        // Without a code the name goes through dcbb_id(), which reuses an existing entry. With a
        // code the entry is appended unchecked, so duplicate names or codes can be produced on
        // purpose.
        if (ps.at_end()) {
            dcbb_id(p, name);
        } else {
            uint32_t code = ps.u32_expr();
            p.idents.push_back({name, code});
        }
        ps.end();
    } else if (d == ".CONST") {
        std::string name = upper(ps.word("constant name"));
        int64_t v = ps.expr();
        ps.end();
        // A second .CONST replaces the value for the lines that follow. Earlier uses keep the old
        // one, as their numbers have already been computed.
        s.consts[name] = v;
    } else if (d == ".IMPORT") {
        std::string name =
            ps.peek() && ps.peek()->kind == T_WORD ? ps.word("module") : ps.string_lit("module");
        ps.end();
        dcbb_import(p, name);
    } else if (d == ".STRING") {
        std::string text = ps.string_lit("string");
        ps.end();
        // Adds a new entry even if the text exists already, unlike string operands and initial
        // values, which share an entry through dcbb_string_intern().
        dcbb_string(p, text);
    } else if (d == ".SYSFUNC") {
        std::string name = ps.name("function name");
        uint32_t type = ps.u32_expr();
        std::string sig = ps.string_lit("signature");
        int64_t code = ps.at_end() ? int64_t(-1) : int64_t(ps.u32_expr());
        ps.end();
        dcbb_sysfunc(p, name, type, sig, code);
    } else if (d == ".SOURCE") {
        std::string name = ps.string_lit("source file name");
        ps.end();
        dcbb_source_file(p, name);
    } else if (d == ".FILE" || d == ".BINFILE") {
        std::string name = ps.string_lit("packed file name");
        std::string content = ps.string_lit(d == ".FILE" ? "contents" : "host file");
        ps.end();
        if (d == ".BINFILE") {
            std::string path = content;
            // A relative path starts from the folder of the file holding this directive. The
            // include directories are not searched.
            if (!std::filesystem::path(path).is_absolute())
                path = (std::filesystem::path(dir_of(s.file)) / path).string();
            if (!read_file(path, content)) fail("cannot read " + path);
        }
        dcbb_packed_file(p, name, std::vector<uint8_t>(content.begin(), content.end()));
    } else if (d == ".STRUCT") {
        no_proc();
        std::string name = upper(ps.word("structure name"));
        ps.end();
        if (s.structs.count(name)) fail("structure " + name + " defined twice");
        s.vs = dcbb_varspace(p);
        // The name is registered before any member is read, so a structure can hold a pointer to
        // its own type.
        s.structs[name] = uint32_t(s.vs);
        s.struct_where = s.where();
    } else if (d == ".GLOBAL" || d == ".LOCAL") {
        if (s.vs >= 0) fail(shown + " inside a .struct");
        parser::decl v = ps.declaration(true, true);
        dcbb_declare(p, d == ".GLOBAL" ? DCBB_GLOBAL : DCBB_LOCAL, nullptr, v.name, v.type, v.offset, v.init);
    } else if (d == ".PRIVATE" || d == ".PUBLIC" || d == ".PARAM") {
        dcbb_proc &proc = need_proc();
        parser::decl v = ps.declaration(d != ".PARAM", d != ".PARAM");
        if (d == ".PARAM") {
            // Parameters are the first private variables, and nparams is just their count. The two
            // numbers agree only while nothing but parameters has been declared: after two
            // parameters and one private variable they are 2 and 3, and a further .PARAM is
            // refused.
            if (proc.privars.size() != proc.nparams) fail(".param after .private");
            proc.nparams++;
        }
        dcbb_declare(p, d == ".PUBLIC" ? DCBB_PUBLIC : DCBB_PRIVATE, &proc, v.name, v.type, v.offset, v.init);
    } else if (d == ".PROC") {
        no_proc();
        std::string name = ps.name("procedure name");
        uint32_t flags = ps.at_end() ? 0 : ps.u32_expr();
        ps.end();
        s.proc = &dcbb_proc_add(p, name, flags);
        s.proc_where = s.where();
    } else if (d == ".END") {
        ps.end();
        if (s.vs >= 0)
            s.vs = -1;
        else if (s.proc)
            close_proc(s);
        else
            fail(".end without .proc or .struct");
    } else if (d == ".FLAGS") {
        need_proc().flags = ps.u32_expr();
        ps.end();
    } else if (d == ".EXIT" || d == ".ERROR") {
        dcbb_proc &proc = need_proc();
        std::string &label = d == ".EXIT" ? proc.exit_label : proc.error_label;
        uint32_t &pos = d == ".EXIT" ? proc.exit_code : proc.error_code;
        if (ps.word_is_expr()) {
            // A label takes precedence over the number when the program is built, so one set by an
            // earlier directive has to be removed for the number to count.
            label.clear();
            pos = ps.u32_expr();
        } else {
            label = upper(ps.word("label"));
            s.label_uses.push_back({label, s.where()});
        }
        ps.end();
    } else if (d == ".OVERRIDE") {
        dcbb_proc &proc = need_proc();
        std::string f = ps.word("procedure field");
        int off = dcbb_field_find(dcbb_proc_fields, f);
        if (off < 0) fail("unknown procedure field " + f);
        proc.override[off / 4] = ps.u32_expr();
        ps.end();
    } else if (d == ".LINE") {
        dcbb_proc &proc = need_proc();
        uint32_t file = ps.u32_expr();
        uint32_t line = ps.u32_expr();
        // By default the encoding follows the program's version, which may still change, so the
        // range is not checked here. A forced encoding is checked at once: file 300 does not fit
        // the old one, which ends at 255, but fits the new one, which ends at 4095.
        dcbb_fixup_kind enc = DCBB_FIX_LINE;
        if (!ps.at_end()) {
            std::string e = upper(ps.word("old or new"));
            if (e == "OLD")
                enc = DCBB_FIX_LINE_OLD;
            else if (e == "NEW")
                enc = DCBB_FIX_LINE_NEW;
            else
                fail("line encoding must be old or new");
        }
        ps.end();
        bool old = enc == DCBB_FIX_LINE_OLD;
        if (enc != DCBB_FIX_LINE && (file >= (old ? 256u : 4096u) || line >= (old ? 1u << 24 : 1u << 20)))
            fail("file index or line does not fit the line-marker encoding");
        dcbb_line(proc, file, line, enc);
    } else if (d == ".WORD") {
        dcbb_proc &proc = need_proc();
        do {
            if (!ps.word_is_expr()) {
                std::string label = upper(ps.word("label"));
                // A zero is written as a placeholder, and the fixup points at the word just added.
                // Its kind keeps the default, DCBB_FIX_LABEL, so dcbb_build() fills in the label's
                // position.
                dcbb_word(proc, 0);
                dcbb_fixup f;
                f.pos = dcbb_pos(proc) - 1;
                f.name = label;
                proc.fixups.push_back(f);
                s.label_uses.push_back({label, s.where()});
            } else {
                dcbb_word(proc, ps.u32_expr());
            }
        } while (ps.accept(","));
        ps.end();
    } else {
        fail("unknown directive " + shown);
    }
}

// Reads an optional modifier, the instruction name and at most one operand. The instruction table
// decides which modifiers are accepted and how the operand is parsed: as a value, a variable path,
// a label, a procedure or a system function.
void instruction(asm_state &s, parser &ps)
{
    if (!s.proc) fail("instruction outside a .proc");
    dcbb_proc &proc = *s.proc;
    std::string w = upper(ps.word("instruction"));
    int mod = qnl_mod_find(w);
    if (mod >= 0)
        w = upper(ps.word("instruction"));
    else
        mod = 0;
    const qnl_opcode_info *op = qnl_opcode_find(w);
    if (!op) fail("unknown instruction " + w);
    if (!op->mods) fail(w + " is not executed by the interpreter (use .word)");
    // `mods` has one bit per accepted modifier. With no modifier written, `mod` is 0 and is
    // checked in the same way, so an instruction that requires one is refused without it.
    if (!(op->mods & qnl_modbit(uint8_t(mod))))
        fail(w + " does not take the modifier " + qnl_mod_name(uint8_t(mod)));
    uint32_t code = qnl_code(op->code, uint8_t(mod));
    if (op->operands == 0) {
        ps.end();
        dcbb_op(proc, code);
        return;
    }
    if (ps.at_end()) fail(w + " needs an operand");
    switch (op->kind) {
    case QNL_OPND_VALUE: {
        const token &k = *ps.peek();
        if (k.kind == T_STR) {
            ps.i++;
            dcbb_op(proc, code, dcbb_string_intern(s.p, k.text));
        } else if (k.kind == T_FLOAT ||
                   (ps.is_punct("-") && ps.i + 1 < ps.t.size() && ps.t[ps.i + 1].kind == T_FLOAT)) {
            bool neg = ps.accept("-");
            dcbb_op_f(proc, code, float(neg ? -ps.t[ps.i].f : ps.t[ps.i].f));
            ps.i++;
        } else {
            dcbb_op(proc, code, ps.u32_expr());
        }
        break;
    }
    case QNL_OPND_COUNT:
    case QNL_OPND_ELEMENT: dcbb_op(proc, code, ps.u32_expr()); break;
    // Variable operands become offsets right here, so the variable must be declared above this
    // line. Labels and procedures are resolved later and may follow their use.
    case QNL_OPND_GLOBAL: dcbb_op(proc, code, ps.var_offset(s.p.glovars, "global")); break;
    case QNL_OPND_LOCAL: dcbb_op(proc, code, ps.var_offset(s.p.locvars, "local")); break;
    case QNL_OPND_PRIVATE: dcbb_op(proc, code, ps.var_offset(proc.privars, "private")); break;
    case QNL_OPND_PUBLIC: {
        // Another procedure's public variable: PROC::VAR is written PROC : : VAR.
        const std::vector<dcbb_var> *vars = &proc.pubvars;
        if (ps.next_is_word() && ps.i + 2 < ps.t.size() && ps.t[ps.i + 1].text == ":" &&
            ps.t[ps.i + 2].text == ":") {
            std::string pname = upper(ps.word("procedure"));
            ps.i += 2;
            // Looked up at once, since its variables are needed for the offset. The other
            // procedure must therefore already exist, unlike the target of a call.
            int idx = dcbb_proc_index(s.p, pname);
            if (idx < 0) fail("unknown procedure " + pname);
            vars = &s.p.procs[size_t(idx)].pubvars;
        }
        dcbb_op(proc, code, ps.var_offset(*vars, "public"));
        break;
    }
    case QNL_OPND_JUMP:
        if (ps.word_is_expr()) {
            dcbb_op(proc, code, ps.u32_expr());
        } else {
            std::string label = upper(ps.word("label"));
            s.label_uses.push_back({label, s.where()});
            dcbb_jump(proc, code, label);
        }
        break;
    case QNL_OPND_PROC:
        if (ps.word_is_expr()) {
            dcbb_op(proc, code, ps.u32_expr());
        } else {
            std::string name = ps.name("procedure");
            // Remembered for the check at the end of run(), because a procedure may be called
            // before it is defined.
            s.proc_uses.push_back({name, s.where()});
            dcbb_call(proc, code, name);
        }
        break;
    case QNL_OPND_SYSFUNC:
        if (ps.word_is_expr()) {
            dcbb_op(proc, code, ps.u32_expr());
        } else {
            std::string name = ps.name("system function");
            bool with_sig = !ps.at_end() && ps.peek()->kind == T_STR;
            std::string sig = with_sig ? ps.string_lit("signature") : "";
            const dcbb_sysproc *found = nullptr;
            for (const dcbb_sysproc &f : s.p.sysprocs) {
                if (f.name != name || (with_sig && f.signature != sig)) continue;
                // Several declarations may share a name. That is accepted when they have the same
                // code; otherwise the operand must include the signature to pick one.
                if (found && found->code != f.code)
                    fail("system function " + name + " is overloaded: give its signature");
                found = &f;
            }
            if (!found) fail("undeclared system function " + name + (with_sig ? " \"" + sig + "\"" : ""));
            dcbb_op(proc, code, found->code);
        }
        break;
    case QNL_OPND_LINE: // .line
    case QNL_OPND_NONE: fail("use .line for line markers");
    }
    ps.end();
}

// Handles labels first, then directives, then the open structure, and treats what is left as an
// instruction. Directives come before structure members so that .END can close the structure.
void statement(asm_state &s, const std::string &text)
{
    parser ps{s, tokenize(text)};
    if (ps.at_end()) return;
    // Labels: NAME: at the start of a line.
    while (ps.t.size() - ps.i >= 2 && ps.t[ps.i].kind == T_WORD && ps.t[ps.i + 1].text == ":" &&
           ps.t[ps.i].text[0] != '.' && !(ps.t.size() - ps.i >= 3 && ps.t[ps.i + 2].text == ":")) {
        if (!s.proc) fail("label outside a .proc");
        std::string name = upper(ps.t[ps.i].text);
        for (const dcbb_label_def &l : s.proc->labels)
            if (l.name == name) fail("label " + name + " defined twice");
        // The label takes the current code position, which is that of the next word appended.
        // Several labels may stand before one instruction and then share its position.
        dcbb_label(*s.proc, name);
        ps.i += 2;
    }
    if (ps.at_end()) return;
    const token &first = *ps.peek();
    if (first.kind == T_WORD && first.text[0] == '.') {
        ps.i++;
        directive(s, ps, upper(first.text));
        return;
    }
    if (s.vs >= 0) {
        parser::decl v = ps.declaration(false, false);
        dcbb_member(s.p, uint32_t(s.vs), v.name, v.type);
        return;
    }
    instruction(s, ps);
}

void assemble_text(asm_state &s, const std::string &text)
{
    size_t pos = 0;
    int line = 0;
    // The comparison includes the end of the text, so empty text still counts as one line. The
    // last line needs no newline: its end is taken as the text size, and the next position then
    // lies beyond it.
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        s.line = ++line;
        try {
            statement(s, text.substr(pos, nl - pos));
        } catch (asm_error &e) {
            // The innermost call adds the position, while the state still names the included file.
            // The flag stops the outer calls from adding theirs as the error passes through them.
            if (!e.located) {
                e.msg = s.where() + ": " + e.msg;
                e.located = true;
            }
            throw;
        }
        pos = nl + 1;
    }
}

// Works directly on `p`, so after a failure the declarations made before the error are still in
// it.
bool run(dcbb_program &p, const std::string &text, const std::string &filename, std::string *error,
         const std::vector<std::string> &include_dirs)
{
    asm_state s{p, include_dirs, p.asm_structs, p.asm_consts, p.asm_included};
    s.file = filename;
    try {
        std::error_code ec;
        // The text's own file counts as included, so an include that leads back to it does
        // nothing. A made-up name such as <prelude> is not a regular file and is skipped.
        if (std::filesystem::is_regular_file(filename, ec))
            s.included.insert(std::filesystem::weakly_canonical(filename, ec).string());
        assemble_text(s, text);
        s.line = 0;
        if (s.vs >= 0) throw asm_error{s.struct_where + ": .struct without .end", true};
        if (s.proc) throw asm_error{s.proc_where + ": .proc without .end", true};
        // Checked against the finished program, so calls may refer to procedures defined later in
        // the text or already present in `p`.
        for (const use_site &u : s.proc_uses)
            if (dcbb_proc_index(p, u.name) < 0)
                throw asm_error{u.where + ": unknown procedure " + u.name, true};
        // The code helpers record their first misuse in the procedure instead of throwing. Reading
        // it here reports the problem now rather than at build time.
        for (const dcbb_proc &proc : p.procs)
            if (!proc.error.empty()) throw asm_error{filename + ": " + proc.error, true};
    } catch (asm_error &e) {
        if (error) *error = e.msg;
        return false;
    }
    return true;
}

} // namespace

bool dcbb_assemble(dcbb_program &p, std::string_view text, const std::string &filename, std::string *error,
                   const std::vector<std::string> &include_dirs)
{
    return run(p, std::string(text), filename, error, include_dirs);
}

// The path also serves as the file name in messages and as the starting point for relative
// includes.
bool dcbb_assemble_file(dcbb_program &p, const std::string &path, std::string *error,
                        const std::vector<std::string> &include_dirs)
{
    std::string text;
    if (!read_file(path, text)) {
        if (error) *error = path + ": cannot read the file";
        return false;
    }
    return run(p, text, path, error, include_dirs);
}

// Goes through an include line instead of assembling the file directly, so the prelude enters the
// list of included files. A second call on the same program, or a later include of the same file,
// then adds nothing.
bool dcbb_prelude(dcbb_program &p, std::string *error)
{
    std::string path = (std::filesystem::path(dcbb_prelude_dir()) / "prelude.qasm").string();
    return dcbb_assemble(p, ".include \"" + path + "\"\n", "<prelude>", error);
}
