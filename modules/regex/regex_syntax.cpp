// The scripts' pattern syntax (POSIX extended with the GNU operators, no
// back-references) read into a tree for the compiler. A pattern is refused
// where the scripts' syntax refuses it, and where it nests too deep.
#include <cstdlib>
#include <cstring>

#include "modules/regex/regex_internal.h"

namespace
{

struct SYNTAX {
    const unsigned char *s;
    size_t len, at;
    bool plus_literal; // + and ? are plain unless after a backslash
    int depth;         // groups and repetitions open around the reader
    REGEX_TREE *tree;
    int32_t byte_sets[256]; // the set of each single byte, once made (-1 not yet)
};

enum SYNTAX_RESULT { SYN_OK, SYN_FAIL };

bool at_end(const SYNTAX *x)
{
    return x->at >= x->len;
}
int peek(const SYNTAX *x, size_t k = 0)
{
    return x->at + k < x->len ? x->s[x->at + k] : -1;
}

void set_add(REGEX_SET *b, int c)
{
    b->bits[c >> 6] |= uint64_t(1) << (c & 63);
}
void set_invert(REGEX_SET *b)
{
    for (uint64_t &w : b->bits)
        w = ~w;
}

// A new node of the kind; -1 when memory runs out.
int32_t node_new(SYNTAX *x, REGEX_NODE_KIND kind)
{
    REGEX_TREE *t = x->tree;
    if (t->count == t->cap) {
        int cap = t->cap ? 2 * t->cap : 64;
        REGEX_NODE *grown = (REGEX_NODE *)realloc(t->nodes, sizeof *grown * (size_t)cap);
        if (!grown) return -1;
        t->nodes = grown;
        t->cap = cap;
    }
    REGEX_NODE &n = t->nodes[t->count];
    n = REGEX_NODE{};
    n.kind = kind;
    n.first = n.next = n.last = -1;
    return t->count++;
}

void node_append(SYNTAX *x, int32_t parent, int32_t child)
{
    REGEX_NODE *n = x->tree->nodes;
    if (n[parent].last < 0)
        n[parent].first = child;
    else
        n[n[parent].last].next = child;
    n[parent].last = child;
}

// A set node over the bytes; -1 when memory runs out.
int32_t set_node(SYNTAX *x, const REGEX_SET *set)
{
    REGEX_TREE *t = x->tree;
    if (t->set_count == t->set_cap) {
        int cap = t->set_cap ? 2 * t->set_cap : 16;
        REGEX_SET *grown = (REGEX_SET *)realloc(t->sets, sizeof *grown * (size_t)cap);
        if (!grown) return -1;
        t->sets = grown;
        t->set_cap = cap;
    }
    int32_t n = node_new(x, RN_SET);
    if (n < 0) return -1;
    t->sets[t->set_count] = *set;
    t->nodes[n].set = t->set_count++;
    return n;
}

// A node for one byte taken literally.
int32_t byte_node(SYNTAX *x, int c)
{
    if (x->byte_sets[c] >= 0) {
        int32_t n = node_new(x, RN_SET);
        if (n >= 0) x->tree->nodes[n].set = x->byte_sets[c];
        return n;
    }
    REGEX_SET set{};
    set_add(&set, c);
    int32_t n = set_node(x, &set);
    if (n >= 0) x->byte_sets[c] = x->tree->nodes[n].set;
    return n;
}

// The character classes of the C locale, by name.
bool is_upper(int c)
{
    return c >= 'A' && c <= 'Z';
}
bool is_lower(int c)
{
    return c >= 'a' && c <= 'z';
}
bool is_digit(int c)
{
    return c >= '0' && c <= '9';
}
bool is_graph(int c)
{
    return c > 0x20 && c < 0x7F;
}
bool is_space(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}
struct CHAR_CLASS {
    const char *name;
    bool (*has)(int c);
};
constexpr CHAR_CLASS char_classes[] = {
    {"alpha", [](int c) { return is_upper(c) || is_lower(c); }},
    {"upper", is_upper},
    {"lower", is_lower},
    {"digit", is_digit},
    {"alnum", [](int c) { return is_upper(c) || is_lower(c) || is_digit(c); }},
    {"xdigit", [](int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }},
    {"space", is_space},
    {"blank", [](int c) { return c == ' ' || c == '\t'; }},
    {"cntrl", [](int c) { return c < 0x20 || c == 0x7F; }},
    {"print", [](int c) { return is_graph(c) || c == ' '; }},
    {"graph", is_graph},
    {"punct", [](int c) { return is_graph(c) && !is_upper(c) && !is_lower(c) && !is_digit(c); }},
};
// The class of that name; none when there is no such class.
const CHAR_CLASS *char_class(const char *name)
{
    for (const CHAR_CLASS &k : char_classes)
        if (!strcmp(k.name, name)) return &k;
    return nullptr;
}

// One element of a bracket: a byte, or a [:class:], [=c=] or [.c.].
struct BRACKET_ELEMENT {
    enum { BYTE, CLASS, EQUIV } kind;
    int c;
    const CHAR_CLASS *cls; // CLASS
    char name[32];
};

// Reads the element at x->at; first tells whether a - may stand alone here.
SYNTAX_RESULT bracket_element(SYNTAX *x, BRACKET_ELEMENT *e, bool hyphen_ok)
{
    int c = peek(x);
    if (c < 0) return SYN_FAIL;
    int c2 = peek(x, 1);
    if (c == '[' && (c2 == '.' || c2 == '=' || c2 == ':')) {
        x->at += 2;
        size_t n = 0;
        for (;;) {
            if (n >= sizeof e->name || at_end(x)) return SYN_FAIL;
            int ch = x->s[x->at++];
            if (at_end(x)) return SYN_FAIL;
            if (ch == c2 && peek(x) == ']') break;
            e->name[n++] = (char)ch;
        }
        x->at++;
        e->name[n] = 0;
        if (c2 == ':') {
            if (!(e->cls = char_class(e->name))) return SYN_FAIL;
            e->kind = BRACKET_ELEMENT::CLASS;
            return SYN_OK;
        }
        // Collating elements and equivalence classes of the C locale are
        // single bytes.
        if (n != 1) return SYN_FAIL;
        e->kind = c2 == '=' ? BRACKET_ELEMENT::EQUIV : BRACKET_ELEMENT::BYTE;
        e->c = (unsigned char)e->name[0];
        return SYN_OK;
    }
    // A - that starts no range stands only before the closing bracket.
    if (c == '-' && !hyphen_ok && c2 != ']') return SYN_FAIL;
    x->at++;
    e->kind = BRACKET_ELEMENT::BYTE;
    e->c = c;
    return SYN_OK;
}

// A bracket expression, x->at just after the [; its node, -1 when it does
// not compile.
int32_t bracket(SYNTAX *x)
{
    REGEX_SET set{};
    bool negate = peek(x) == '^';
    if (negate) x->at++;
    bool first = true;
    for (;;) {
        if (at_end(x)) return -1;
        if (!first && peek(x) == ']') {
            x->at++;
            break;
        }
        BRACKET_ELEMENT start{}, end{};
        if (bracket_element(x, &start, first) != SYN_OK) return -1;
        first = false;
        bool range = false;
        if (start.kind == BRACKET_ELEMENT::BYTE) {
            if (at_end(x)) return -1;
            if (peek(x) == '-') {
                if (peek(x, 1) < 0) return -1;
                if (peek(x, 1) != ']') {
                    x->at++;
                    range = true;
                }
            }
        }
        if (range) {
            if (bracket_element(x, &end, true) != SYN_OK) return -1;
            if (end.kind != BRACKET_ELEMENT::BYTE || start.c > end.c) return -1;
            for (int c = start.c; c <= end.c; c++)
                set_add(&set, c);
        } else if (start.kind == BRACKET_ELEMENT::CLASS) {
            for (int c = 0; c < 256; c++)
                if (start.cls->has(c)) set_add(&set, c);
        } else {
            set_add(&set, start.c);
        }
    }
    if (negate) set_invert(&set);
    return set_node(x, &set);
}

// \w, \W, \s, \S.
int32_t word_node(SYNTAX *x, bool invert, bool space)
{
    REGEX_SET set{};
    for (int c = 0; c < 256; c++)
        if (space ? is_space(c) : regex_is_word(c)) set_add(&set, c);
    if (invert) set_invert(&set);
    return set_node(x, &set);
}

int32_t assert_node(SYNTAX *x, REGEX_ASSERT kind)
{
    int32_t n = node_new(x, RN_ASSERT);
    if (n >= 0) x->tree->nodes[n].assert_kind = kind;
    return n;
}

// A repetition operator at x->at and its bounds (max -1: none). 0: no
// operator here; -1: a malformed interval.
int repetition(SYNTAX *x, int *min, int *max)
{
    int c = peek(x);
    if (c == '\\' && x->plus_literal && (peek(x, 1) == '+' || peek(x, 1) == '?')) {
        c = peek(x, 1);
        x->at++;
    } else if (x->plus_literal && (c == '+' || c == '?')) {
        return 0;
    }
    if (c == '*' || c == '+' || c == '?') {
        x->at++;
        *min = c == '+';
        *max = c == '?' ? 1 : -1;
        return 1;
    }
    if (c != '{') return 0;
    x->at++;
    // {m}, {m,}, {,n}, {m,n}: the numbers in decimal.
    // Inside the braces a backslash before a digit or a comma is dropped.
    auto brace_char = [x](size_t *width) {
        *width = peek(x) == '\\' && peek(x, 1) >= 0 ? 2 : 1;
        int c = peek(x, *width - 1);
        return *width == 2 && !(c == ',' || (c >= '0' && c <= '9')) ? -2 : c;
    };
    auto number = [x, &brace_char](int *n) {
        *n = -1;
        size_t w;
        for (int c; (c = brace_char(&w)) >= '0' && c <= '9'; x->at += w)
            *n = *n < 0 ? c - '0' : (*n > REGEX_COUNT_MAX ? *n : *n * 10 + c - '0');
    };
    int lo, hi;
    size_t w;
    number(&lo);
    if (brace_char(&w) == ',') {
        x->at += w;
        number(&hi);
        if (lo < 0) lo = 0;
    } else {
        if (lo < 0) return -1;
        hi = lo;
    }
    if (peek(x) != '}') return -1;
    x->at++;
    if (hi >= 0 && lo > hi) return -1;
    if (lo > REGEX_COUNT_MAX || hi > REGEX_COUNT_MAX) return -1;
    *min = lo;
    *max = hi;
    return 1;
}

int32_t alternation(SYNTAX *x);

// One atom with its repetitions, or a condition; -1 when it does not compile.
int32_t expression(SYNTAX *x)
{
    int c = x->s[x->at];
    int32_t atom;
    bool condition = false;
    if (c == '\\') {
        if (x->at + 1 >= x->len) return -1; // a trailing backslash
        int e = x->s[x->at + 1];
        x->at += 2;
        condition = strchr("bB`'<>", e) != nullptr;
        switch (e) {
        case 'w': atom = word_node(x, false, false); break;
        case 'W': atom = word_node(x, true, false); break;
        case 's': atom = word_node(x, false, true); break;
        case 'S': atom = word_node(x, true, true); break;
        case 'b': atom = assert_node(x, RA_WORD_EDGE); break;
        case 'B': atom = assert_node(x, RA_NOT_EDGE); break;
        case '`': atom = assert_node(x, RA_TEXT_START); break;
        case '\'': atom = assert_node(x, RA_TEXT_END); break;
        case '<': atom = assert_node(x, RA_WORD_START); break;
        case '>': atom = assert_node(x, RA_WORD_END); break;
        case '+':
        case '?':
            if (x->plus_literal) return -1; // an operator with nothing before it
            atom = byte_node(x, e);
            break;
        default: atom = byte_node(x, e); break;
        }
    } else if (c == '*' || c == '{' || (!x->plus_literal && (c == '+' || c == '?'))) {
        return -1; // an operator with nothing before it
    } else if (c == '^' || c == '$') {
        x->at++;
        atom = assert_node(x, c == '^' ? RA_LINE_START : RA_LINE_END);
        condition = true;
    } else if (c == '.') {
        x->at++;
        REGEX_SET all;
        memset(&all, 0xFF, sizeof all);
        atom = set_node(x, &all);
    } else if (c == '[') {
        x->at++;
        atom = bracket(x);
    } else if (c == '(') {
        x->at++;
        if (++x->depth > REGEX_DEPTH_MAX) return -1;
        int group = ++x->tree->groups;
        atom = node_new(x, RN_GROUP);
        if (atom < 0) return -1;
        x->tree->nodes[atom].group = group;
        int32_t inner = alternation(x);
        if (inner < 0 || peek(x) != ')') return -1;
        x->at++;
        x->depth--;
        x->tree->nodes[atom].first = inner;
    } else {
        x->at++;
        atom = byte_node(x, c);
    }
    // A condition takes no repetition: what follows starts an expression
    // of its own.
    if (atom < 0 || condition) return atom;
    for (int wraps = 0;; wraps++) {
        int min, max;
        int r = repetition(x, &min, &max);
        if (r < 0 || x->depth + wraps >= REGEX_DEPTH_MAX) return -1;
        if (r == 0) break;
        int32_t rep = node_new(x, RN_REPEAT);
        if (rep < 0) return -1;
        REGEX_NODE &n = x->tree->nodes[rep];
        n.first = atom;
        n.min = min;
        n.max = max;
        atom = rep;
    }
    return atom;
}

// Branches separated by |, up to the end or the ) of the enclosing group.
int32_t alternation(SYNTAX *x)
{
    int32_t alt = -1, branch;
    for (;;) {
        branch = node_new(x, RN_SEQUENCE);
        if (branch < 0) return -1;
        while (!at_end(x) && peek(x) != '|' && !(x->depth > 0 && peek(x) == ')')) {
            int32_t e = expression(x);
            if (e < 0) return -1;
            node_append(x, branch, e);
        }
        if (peek(x) != '|') break;
        x->at++;
        if (alt < 0 && (alt = node_new(x, RN_ALTERNATION)) < 0) return -1;
        node_append(x, alt, branch);
    }
    if (alt < 0) return branch;
    node_append(x, alt, branch);
    return alt;
}

} // namespace

bool regex_read(const char *pattern, size_t len, bool plus_literal, REGEX_TREE *tree)
{
    *tree = REGEX_TREE{};
    if (len > REGEX_PATTERN_MAX) return false;
    SYNTAX x{(const unsigned char *)pattern, len, 0, plus_literal, 0, tree, {}};
    for (int32_t &s : x.byte_sets)
        s = -1;
    // Node 0 is the root: the whole pattern as group 0.
    int32_t root = node_new(&x, RN_GROUP);
    if (root < 0) return false;
    int32_t inner = alternation(&x);
    if (inner < 0 || !at_end(&x)) return false;
    tree->nodes[root].first = inner;
    return true;
}

void regex_tree_free(REGEX_TREE *tree)
{
    free(tree->nodes);
    free(tree->sets);
    *tree = REGEX_TREE{};
}
